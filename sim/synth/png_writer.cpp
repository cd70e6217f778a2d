/*
 * Encodes an 8-bit grey image as a PNG in memory and then writes it out in one call. Each row gets
 * a leading filter byte of 0 and the rows are deflated together with zlib. The signature and the
 * IHDR, IDAT and IEND chunks are then appended, each framed by put_chunk. The file is opened only
 * after compression has succeeded.
 */
#include "png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace lyra::synth {
namespace {

// Most significant byte first, as PNG lengths and sizes require: 640 becomes 00 00 02 80.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so it starts just after the length
    // bytes.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    put_be32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool write_png(const std::string& path, const GrayImage& image, std::string& error) {
    if (image.empty()) {
        error = "empty image";
        return false;
    }
    std::vector<uint8_t> raw;
    // One filter byte plus `width` pixels per row.
    raw.reserve(static_cast<size_t>(image.height) * (static_cast<size_t>(image.width) + 1));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // filter type none
        raw.insert(raw.end(), image.row(y), image.row(y) + image.width);
    }
    // compressBound is the worst-case size; compress2 overwrites packedSize with the real size,
    // which the resize below keeps.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        error = "compression failed";
        return false;
    }
    packed.resize(packedSize);

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, static_cast<uint32_t>(image.width));
    put_be32(ihdr, static_cast<uint32_t>(image.height));
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8 bits, greyscale, deflate, no filter, no interlace
    put_chunk(file, "IHDR", ihdr);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});

    // The deleter closes the file on every return path, including the write failure.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) {
        error = "cannot create " + path;
        return false;
    }
    if (std::fwrite(file.data(), 1, file.size(), f.get()) != file.size()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace lyra::synth
