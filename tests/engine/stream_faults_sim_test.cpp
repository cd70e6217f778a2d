// The image stream's faults injected by lyrasim, seen through the real acquisition engine: headers at
// the end or in the middle of a transfer, announced frame sizes that are adopted or ignored, empty reads
// and their one removal notice, and a scanner unplugged while streaming.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/frame_reads.h"
#include "api/lifecycle.h"
#include "capture_session.h"
#include "device/return_codes.h"

namespace scancore::testing {
namespace {

// Transfers that completed no frame.
uint64_t lost_transfers(const EngineStats& s) { return s.stream.transfers - s.stream.frames; }

class StreamFaults : public ::testing::Test {
protected:
    CaptureSession session;
    // Frames going and the counters settled on a frame boundary.
    EngineStats steady() {
        EXPECT_TRUE(session.wait_frames(3));
        return session.stats();
    }
};

TEST_F(StreamFaults, HeaderAtTheEndOfATransferStillCompletesTheFrame) {
    ASSERT_TRUE(session.start({}, 15));
    const EngineStats before = steady();
    session.sim.command("header-at-end 3");
    ASSERT_TRUE(session.wait_frames(6));
    const EngineStats after = session.stats();
    EXPECT_EQ(lost_transfers(after), lost_transfers(before));
    EXPECT_EQ(after.stream.discards, before.stream.discards);
}

TEST_F(StreamFaults, HeadersInTheMiddleCostOneTransferEach) {
    ASSERT_TRUE(session.start({}, 15));
    const EngineStats before = steady();
    session.sim.command("header-mid 2");
    ASSERT_TRUE(session.wait_for([&](const EngineStats& s) { return s.stream.discards >= before.stream.discards + 2; }));
    ASSERT_TRUE(session.wait_frames(3));
    const EngineStats after = session.stats();
    // Each faulty transfer is read to its end and the next one completes a frame again.
    EXPECT_EQ(after.stream.discards, before.stream.discards + 2);
    EXPECT_EQ(lost_transfers(after), lost_transfers(before) + 2);
    std::vector<uint8_t> image(640 * 640);
    EXPECT_EQ(get_fp_raw_data(session.state, 0, image.data()), kOk);
}

TEST_F(StreamFaults, AnnouncedSizes) {
    ASSERT_TRUE(session.start({}, 15));
    const EngineStats before = steady();
    // 200 x 200 is outside the sizes a header may set: those frames are frames of the current size.
    session.sim.command("header-size 200x200 3");
    ASSERT_TRUE(session.wait_frames(6));
    EngineStats now = session.stats();
    EXPECT_EQ(now.stream.size_changes, before.stream.size_changes);
    EXPECT_EQ(lost_transfers(now), lost_transfers(before));

    // 1280 x 1024 is adopted (and the real size again from the next header).
    session.sim.command("header-size 1280x1024 1");
    ASSERT_TRUE(session.wait_for([&](const EngineStats& s) { return s.stream.size_changes >= now.stream.size_changes + 2; }));
    ASSERT_TRUE(session.wait_frames(3));
    const EngineStats after = session.stats();
    EXPECT_EQ(after.stream.size_changes, now.stream.size_changes + 2);
    EXPECT_EQ(after.width, 672);
    EXPECT_EQ(after.height, 672);
    std::vector<uint8_t> image(640 * 640);
    EXPECT_EQ(get_fp_raw_data(session.state, 0, image.data()), kOk);
}

TEST_F(StreamFaults, OneRemovalNoticeAfterTheEighthEmptyRead) {
    ASSERT_TRUE(session.start({}, 15));
    const uint64_t empties = steady().stream.empty_reads;
    const struct {
        int injected;
        int notices;
    } steps[] = {{7, 0}, {1, 1}, {20, 1}};
    uint64_t total = empties;
    for (const auto& step : steps) {
        session.sim.command("empty-reads " + std::to_string(step.injected));
        total += uint64_t(step.injected);
        ASSERT_TRUE(session.wait_for([&](const EngineStats& s) { return s.stream.empty_reads >= total; }));
        EXPECT_EQ(session.removal_notices.load(), step.notices) << "after " << total << " empty reads";
    }
    EXPECT_TRUE(session.wait_frames(2)) << "frames flow again";
}

TEST_F(StreamFaults, UnpluggedWhileStreaming) {
    ASSERT_TRUE(session.start({}, 15));
    steady();
    session.sim.command("unplug 0");
    // Both kinds of reader get no frame within their wait (what was signalled before is taken first).
    std::vector<uint8_t> image(640 * 640), raw(672 * 672);
    int standard = kOk, extension = kOk;
    for (int i = 0; i < 3 && standard == kOk; ++i) standard = get_fp_raw_data(session.state, 0, image.data());
    for (int i = 0; i < 3 && extension == kOk; ++i) extension = get_raw_frame(session.state, 0, raw.data());
    EXPECT_EQ(standard, kErrDevice);
    EXPECT_EQ(extension, kErrDevice);
    EXPECT_EQ(session.removal_notices.load(), 1);
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(close(session.state), kOk);
    RecordProperty("close_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - closing).count()));
    EXPECT_EQ(acquisition_threads(), 0) << "the acquisition thread has ended";
}

}  // namespace
}  // namespace scancore::testing
