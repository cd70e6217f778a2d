// The stream of a running lyrasim with synthetic fingers: one transfer per frame (a header packet plus
// the frame), frames at the set frame rate (6, 15 and 30 per second within 5 %), the platen visible.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "lyra_protocol.h"
#include "sim_fixture.h"

namespace p = lyra::proto;
using namespace simtest;

namespace {

constexpr uint32_t kPacket = 512;  // the scanner's bulk packet, also the header packet
constexpr uint32_t kTransfer = kPacket + 640 * 640;

struct RateCase {
    const char* product;
    int fps;
};

// Starts a lyrasim of its own (with its synthetic platen, not the test pattern) on a private link
// directory and stops it at the end.
class StreamTiming : public ::testing::TestWithParam<RateCase> {
protected:
    void start_sim(const std::vector<std::string>& args) {
        env_ = std::make_unique<ScopedLinkDir>(dir_.path());
        lyrasim::SimProcess::Options o;
        o.linkDirectory = dir_.path();
        o.args = args;
        o.args.push_back("--quiet");
        std::string error;
        sim_ = lyrasim::SimProcess::start(o, &error);
        ASSERT_TRUE(sim_) << error;
    }
    void TearDown() override {
        if (sim_) {
            EXPECT_EQ(sim_->stop(), 0) << "lyrasim ends cleanly";
        }
    }
    std::unique_ptr<LinkHandle> open() {
        uint32_t error = 0;
        return cvp::devlink::open_link("CvLyra-0", &error);
    }
    std::string command(const std::string& line) { return sim_->command(line); }

    lyrasim::TempLinkDir dir_;
    std::unique_ptr<ScopedLinkDir> env_;
    std::unique_ptr<lyrasim::SimProcess> sim_;
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_P(StreamTiming, FramesArriveAtTheFrameRate) {
    if (kSanitized) GTEST_SKIP() << "frame timing means nothing in a sanitizer build";
    const RateCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_sim({"--product", c.product}));
    auto link = open();
    ASSERT_TRUE(link);
    ASSERT_TRUE(select_alt(*link, 1).ok);
    ASSERT_TRUE(vendor_out(*link, p::kCmdSetFrameRate, static_cast<uint16_t>(c.fps), 0, {0, 0}).ok);
    ASSERT_EQ(vendor_in(*link, p::kCmdGetFrameRate, 0, 0, 1).data.at(0), c.fps);
    const std::string reply = command("finger target");
    ASSERT_EQ(reply.rfind("ok", 0), 0u) << reply;
    ASSERT_TRUE(vendor_in(*link, p::kCmdStreamStart, 0, 0, 1).r.ok);

    // A window of two seconds after two frames to settle. The simulator skips frames it falls behind on
    // (as a scanner does), so a pause of the whole machine costs frames; such a window is measured again,
    // up to three times. A wrong frame clock misses in every window.
    std::vector<uint8_t> buf(kTransfer);
    using Clock = std::chrono::steady_clock;
    const int reads = 2 + c.fps * 2;
    int darkPixels = 0;
    double bestRate = 0;
    std::string bestWindow;
    for (int window = 0; window < 3; ++window) {
        Clock::time_point firstTime{}, lastTime{};
        uint32_t firstNo = 0, lastNo = 0;
        for (int i = 0; i < reads; ++i) {
            const IoctlResult r = pipe_read(*link, 0, buf, 3000);
            ASSERT_TRUE(r.ok) << r.error;
            ASSERT_EQ(r.bytesReturned, kTransfer) << "one transfer holds the header packet and the whole frame";
            ASSERT_TRUE(std::equal(p::kSyncMarker, p::kSyncMarker + 4, buf.begin()));
            ASSERT_EQ(p::get_u16(&buf[p::kFrameHeaderWidthOffset]), 640);
            ASSERT_EQ(p::get_u16(&buf[p::kFrameHeaderHeightOffset]), 640);
            const Clock::time_point now = Clock::now();
            const uint32_t no = p::get_u32(&buf[4]);
            if (i == 2) {
                firstTime = now;
                firstNo = no;
            }
            lastTime = now;
            lastNo = no;
            darkPixels = static_cast<int>(std::count_if(buf.begin() + kPacket, buf.end(), [](uint8_t v) { return v < 100; }));
        }
        const double seconds = std::chrono::duration<double>(lastTime - firstTime).count();
        ASSERT_GT(lastNo, firstNo);
        const double rate = (lastNo - firstNo) / seconds;
        if (std::abs(rate - c.fps) < std::abs(bestRate - c.fps)) {
            bestRate = rate;
            bestWindow = std::to_string(lastNo - firstNo) + " frames in " + std::to_string(seconds) + " s";
        }
        if (std::abs(rate - c.fps) <= c.fps * 0.05) break;
    }
    EXPECT_NEAR(bestRate, c.fps, c.fps * 0.05) << bestWindow;
    EXPECT_GT(darkPixels, 5000) << "the dots of the target on the platen are in the frames";
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamTiming,
                         ::testing::Values(RateCase{"0x1008", 6}, RateCase{"0x1008", 15}, RateCase{"0x1004", 30}),
                         [](const auto& param) { return std::to_string(param.param.fps) + "fps"; });
