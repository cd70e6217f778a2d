// Input: [u8 level][u8 window selector][16 bytes shading header][shading table bytes up to the first
// stream chunk] ... then the stream as chunks, each [u16 length][length bytes], served as transfers the
// way the scanner's bulk pipe serves them (a read takes at most what is left of one transfer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "api/frame_stream_parser.h"
#include "api/imaging/shading.h"
#include "protocol/lyra_protocol.h"

namespace {

class ChunkPipe final : public scancore::BulkSource {
public:
    std::deque<std::vector<uint8_t>> transfers;
    size_t offset = 0;
    uint32_t read(uint8_t* buffer, uint32_t length) override {
        if (transfers.empty()) return 0;
        const std::vector<uint8_t>& t = transfers.front();
        const size_t n = std::min<size_t>(length, t.size() - offset);
        if (n > 0) std::memcpy(buffer, t.data() + offset, n);
        offset += n;
        if (offset >= t.size()) {
            transfers.pop_front();
            offset = 0;
        }
        return static_cast<uint32_t>(n);
    }
};

class Sink final : public scancore::FrameHandOver {
public:
    std::vector<uint8_t> frame = std::vector<uint8_t>(1280 * 1024 + 1024);
    void offer(const uint8_t* pixels, size_t bytes) override {
        if (bytes > frame.size()) __builtin_trap();
        std::memcpy(frame.data(), pixels, bytes);
    }
    void frame_complete() override {}
    void device_removed() override {}
};

void fuzz_shading(const uint8_t* data, size_t size) {
    if (size < 18) return;
    const int level = data[0];
    const uint8_t selector = data[1];
    const auto header = scancore::imaging::decode_shading_header(data + 2);
    if (!header) return;
    scancore::imaging::ShadingTables tables;
    if (!scancore::imaging::allocate_shading_tables(*header, tables)) return;
    const size_t available = std::min(tables.base.size(), size - 18);
    std::memcpy(tables.base.data(), data + 18, available);
    scancore::imaging::adapt_shading(tables, level);
    // A capture window: 240-640 wide (a multiple of 4) and high, inside the 640 x 640 image.
    const int width = 240 + 4 * (selector % 101);
    const int height = 240 + (selector * 7) % 401;
    const int x = (selector * 13) % (641 - width);
    const int y = (selector * 29) % (641 - height);
    std::vector<uint8_t> image(size_t(width) * size_t(height), uint8_t(level));
    scancore::imaging::apply_shading(tables, image.data(), x, y, width, height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_shading(data, size);

    ChunkPipe pipe;
    size_t at = std::min<size_t>(size, 18);
    while (at + 2 <= size && pipe.transfers.size() < 64) {
        const size_t length = std::min<size_t>(lyra::proto::get_u16(data + at), size - at - 2);
        pipe.transfers.emplace_back(data + at + 2, data + at + 2 + length);
        at += 2 + length;
    }
    static Sink sink;
    static std::vector<uint8_t> receive(1280 * 1024 + 1024);
    // A small starting frame (32 x 16, packets of 64) lets short inputs complete frames too.
    scancore::FrameStreamParser parser(pipe, sink, receive, 32, 16, 64);
    for (int step = 0; step < 80 && !pipe.transfers.empty(); ++step) parser.step();
    return 0;
}
