// Readers of both kinds and capture start and end cycles at once, then Close while the readers still
// read: every call answers a code of its interface, the readers get frames, and Close ends the thread.
// (Run under ThreadSanitizer to check the hand-over.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "capture_session.h"
#include "sim_harness.h"

namespace scancore::testing {
namespace {

using Stress = ScancoreSimTest;

TEST_F(Stress, ReadersBeginEndCyclesThenClose) {
    ASSERT_TRUE(sim.start({"--product", "0x1004"}));  // 30 frames a second
    ASSERT_EQ(api.Init(), 1);
    ASSERT_EQ(api.BeginCapture(0), 1);

    std::atomic<bool> done{false};
    std::atomic<int> standard_frames{0}, raw_frames{0};
    std::set<int> standard_codes, raw_codes;  // each written by its reader only
    std::thread standard([&] {
        std::vector<uint8_t> image(640 * 640);
        while (!done) {
            const int r = api.GetFPRawData(0, image.data());
            standard_codes.insert(r);
            if (r == 1) ++standard_frames;
        }
    });
    const auto raw_read = lib.fn<int (*)(int, unsigned char*)>("CVLS_GetFPRawData");
    ASSERT_NE(raw_read, nullptr);
    std::thread raw([&] {
        std::vector<uint8_t> frame(672 * 672);
        while (!done) {
            const int got = raw_read(0, frame.data());
            raw_codes.insert(got);
            if (got == 1) ++raw_frames;
        }
    });

    for (int cycle = 0; cycle < 40; ++cycle) {
        EXPECT_EQ(api.EndCapture(0), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(api.BeginCapture(0), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    EXPECT_EQ(api.Close(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the readers meet the closed library
    done = true;
    standard.join();
    raw.join();

    EXPECT_GT(standard_frames.load(), 0);
    EXPECT_GT(raw_frames.load(), 0);
    for (int code : standard_codes) EXPECT_TRUE(code == 1 || code == -7 || code == -5 || code == -102) << code;
    for (int code : raw_codes) EXPECT_TRUE(code == 1 || code == -5 || code == -102) << code;
    EXPECT_EQ(acquisition_threads(), 0);
    EXPECT_EQ(api.EngineObject(), nullptr);
}

}  // namespace
}  // namespace scancore::testing
