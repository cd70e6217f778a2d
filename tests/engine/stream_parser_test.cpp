// The acquisition thread's handling of the image stream, transfer by transfer, against scripted
// transfers that behave as the scanner's bulk pipe does (a read takes at most what is left of the
// transfer being read and never spans two transfers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "api/frame_stream_parser.h"
#include "protocol/lyra_protocol.h"

namespace {

using scancore::FrameStreamParser;
namespace proto = lyra::proto;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t P = 512;
constexpr size_t F = 640 * 640;

Bytes header(uint16_t width, uint16_t height) {
    Bytes h(P, 0);
    std::memcpy(h.data(), proto::kSyncMarker, 4);
    proto::put_u16(h.data() + proto::kFrameHeaderWidthOffset, width);
    proto::put_u16(h.data() + proto::kFrameHeaderHeightOffset, height);
    return h;
}

Bytes pixels(size_t n, uint8_t value) { return Bytes(n, value); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The scanner's bulk pipe, scripted: each entry is one transfer; an empty entry is an empty read.
class ScriptedPipe final : public scancore::BulkSource {
public:
    explicit ScriptedPipe(std::vector<Bytes> transfers) : transfers_(transfers.begin(), transfers.end()) {}
    uint32_t read(uint8_t* buffer, uint32_t length) override {
        requests.push_back(length);
        if (transfers_.empty()) return 0;
        Bytes& t = transfers_.front();
        const size_t n = std::min<size_t>(length, t.size() - offset_);
        if (n > 0) std::memcpy(buffer, t.data() + offset_, n);
        offset_ += n;
        if (offset_ >= t.size()) {
            transfers_.pop_front();
            offset_ = 0;
        }
        return static_cast<uint32_t>(n);
    }
    std::vector<uint32_t> requests;

private:
    std::deque<Bytes> transfers_;
    size_t offset_ = 0;
};

// What the parser hands over, as short words: "offer <bytes> <first pixel>", "frame", "removed".
class Recorder final : public scancore::FrameHandOver {
public:
    void offer(const uint8_t* px, size_t bytes) override {
        events.push_back("offer " + std::to_string(bytes) + " " + std::to_string(bytes ? px[0] : -1));
    }
    void frame_complete() override { events.push_back("frame"); }
    void device_removed() override { events.push_back("removed"); }
    std::vector<std::string> events;
};

struct ParserRun {
    ScriptedPipe pipe;
    Recorder out;
    std::vector<uint8_t> receive = std::vector<uint8_t>(1280 * 1024 + 1024);
    FrameStreamParser parser{pipe, out, receive, 640, 640, P};
    explicit ParserRun(std::vector<Bytes> transfers) : pipe(std::move(transfers)) {}
    std::vector<FrameStreamParser::Step> steps(int n) {
        std::vector<FrameStreamParser::Step> s;
        for (int i = 0; i < n; ++i) s.push_back(parser.step());
        return s;
    }
};

constexpr auto kParsed = FrameStreamParser::Step::Parsed;
constexpr auto kIdle = FrameStreamParser::Step::Idle;
const std::string kFrameOffer = "offer " + std::to_string(F);

struct StreamCase {
    const char* name;
    std::vector<Bytes> transfers;
    int steps;
    std::vector<uint32_t> requests;   // read lengths asked, in order
    std::vector<std::string> events;
};

class StreamCases : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamCases, TransferByTransfer) {
    const StreamCase& c = GetParam();
    ParserRun run(c.transfers);
    const auto steps = run.steps(c.steps);
    EXPECT_EQ(run.pipe.requests, c.requests);
    EXPECT_EQ(run.out.events, c.events);
    EXPECT_TRUE(std::all_of(steps.begin(), steps.end(), [](auto s) { return s == kParsed; }));
}

const size_t kLead = (F / 2) / P * P;  // a frame tail before the header, in whole packets

INSTANTIATE_TEST_SUITE_P(
    Transfers, StreamCases,
    ::testing::Values(
        StreamCase{"header_at_the_start", {header(640, 640) + pixels(F, 1)}, 1, {F + P}, {kFrameOffer + " 1", "frame"}},
        StreamCase{"header_at_the_end", {pixels(F, 2) + header(640, 640)}, 1, {F + P}, {kFrameOffer + " 2", "frame"}},
        // The rest of the frame that began mid-transfer is read away; the next transfer starts at a header.
        StreamCase{"header_in_the_middle_recovers_at_the_next_transfer",
                   {pixels(kLead, 9) + header(640, 640) + pixels(F, 3), header(640, 640) + pixels(F, 4)},
                   2,
                   {F + P, uint32_t(kLead), F + P},
                   {kFrameOffer + " 4", "frame"}},
        // A real change to 720 x 720: adopted, the rest of that frame read away, the next frame complete.
        StreamCase{"new_frame_size_adopted",
                   {header(720, 720) + pixels(720 * 720, 5), header(720, 720) + pixels(720 * 720, 6)},
                   2,
                   {F + P, 720 * 720 - F, 720 * 720 + P},
                   {"offer " + std::to_string(720 * 720) + " 6", "frame"}},
        // A header announcing 1280 x 1024 over 640 x 640 pixels: adopted (the discard takes the next
        // transfer), and the real size is adopted back from the header after it.
        StreamCase{"announced_1280x1024_adopted",
                   {header(1280, 1024) + pixels(F, 1), header(640, 640) + pixels(F, 2), header(640, 640) + pixels(F, 3),
                    header(640, 640) + pixels(F, 4)},
                   3,
                   {F + P, 1280 * 1024 - F, 1280 * 1024 + P, F + P},
                   {kFrameOffer + " 4", "frame"}},
        StreamCase{"announced_200x200_is_a_frame_of_the_current_size",
                   {header(200, 200) + pixels(F, 7)}, 1, {F + P}, {kFrameOffer + " 7", "frame"}},
        StreamCase{"announced_1281x1024_is_a_frame_of_the_current_size",
                   {header(1281, 1024) + pixels(F, 7)}, 1, {F + P}, {kFrameOffer + " 7", "frame"}},
        StreamCase{"announced_640x359_is_a_frame_of_the_current_size",
                   {header(640, 359) + pixels(F, 7)}, 1, {F + P}, {kFrameOffer + " 7", "frame"}},
        // Only packet starts are examined: a marker inside a packet is pixel data.
        StreamCase{"marker_inside_a_packet_is_pixels",
                   {pixels(100, 8) + header(640, 640) + pixels(F - 100 - P, 8) + header(640, 640)},
                   1,
                   {F + P},
                   {kFrameOffer + " 8", "frame"}},
        // A transfer that ends early leaves the frame incomplete; a transfer without any header adds
        // nothing; the next whole frame completes.
        StreamCase{"short_frame_then_no_header_then_a_whole_frame",
                   {header(640, 640) + pixels(F / 2, 1), pixels(F, 2), header(640, 640) + pixels(F, 3)},
                   3,
                   {F + P, F + P, F + P},
                   {"offer " + std::to_string(F / 2) + " 1", kFrameOffer + " 3", "frame"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StreamParser, AdoptedSizeSetsTheNextTransferLength) {
    ParserRun run({header(1280, 1024) + pixels(F, 1)});
    run.parser.step();
    EXPECT_EQ(run.parser.width(), 1280);
    EXPECT_EQ(run.parser.height(), 1024);
    EXPECT_EQ(run.parser.transfer_length(), 1280u * 1024u + P);
    EXPECT_EQ(run.parser.counters().size_changes, 1u);
    EXPECT_EQ(run.parser.counters().discards, 1u);
}

TEST(StreamParser, OneRemovalNoticeAtTheEighthEmptyRead) {
    for (int empties : {7, 8, 30}) {
        ParserRun run{std::vector<Bytes>(static_cast<size_t>(empties))};
        const auto steps = run.steps(empties);
        EXPECT_TRUE(std::all_of(steps.begin(), steps.end(), [](auto s) { return s == kIdle; }));
        const auto notices = std::count(run.out.events.begin(), run.out.events.end(), "removed");
        EXPECT_EQ(notices, empties >= 8 ? 1 : 0) << empties << " empty reads";
        EXPECT_EQ(run.parser.counters().empty_reads, uint64_t(empties));
    }
    // Reads that bring no more than a packet pause the thread but are not empty.
    ParserRun shorts(std::vector<Bytes>(12, pixels(P, 0)));
    const auto steps = shorts.steps(12);
    EXPECT_TRUE(std::all_of(steps.begin(), steps.end(), [](auto s) { return s == kIdle; }));
    EXPECT_TRUE(shorts.out.events.empty());
}

TEST(StreamParser, FramesAfterFailedReadsStillCount) {
    std::vector<Bytes> transfers(9);  // nine failed reads, then frames again
    transfers.push_back(header(640, 640) + pixels(F, 1));
    ParserRun run(transfers);
    run.steps(10);
    EXPECT_EQ(run.out.events, (std::vector<std::string>{"removed", kFrameOffer + " 1", "frame"}));
    EXPECT_EQ(run.parser.counters().frames, 1u);
}

}  // namespace
