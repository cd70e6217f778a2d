// The correction data as the library loads it from lyrasim's factory storage, and the shading of
// delivered images: it flattens the background at the reference level and is rebuilt for a changed
// background level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "api/attributes.h"
#include "api/frame_reads.h"
#include "api/image_processing.h"
#include "api/imaging/warp_map.h"
#include "api/lifecycle.h"
#include "capture_session.h"
#include "device/return_codes.h"

namespace scancore::testing {
namespace {

// Largest minus smallest 8 x 8 block mean of a 640 x 640 image.
int block_mean_spread(const std::vector<uint8_t>& im) {
    int lo = 255, hi = 0;
    for (int by = 0; by < 80; ++by)
        for (int bx = 0; bx < 80; ++bx) {
            int sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) sum += im[size_t(by * 8 + y) * 640 + size_t(bx * 8 + x)];
            lo = std::min(lo, sum / 64);
            hi = std::max(hi, sum / 64);
        }
    return hi - lo;
}

TEST(ImageProcessing, CorrectionDataComeFromTheScanner) {
    struct Case {
        const char* factory_data;
        bool usable;
    };
    for (const Case c : {Case{"present", true}, Case{"invalid", false}, Case{"absent", false}}) {
        CaptureSession session;
        ASSERT_TRUE(session.start({"--factory-data", c.factory_data}));
        EXPECT_EQ(session.state.shading_valid.load(), c.usable) << c.factory_data;
        EXPECT_EQ(session.state.calibrated.load(), c.usable) << c.factory_data;
        const Geometry g = session.state.geometry_snapshot();
        EXPECT_EQ(g.raw_width, c.usable ? 672 : 640) << c.factory_data;
        EXPECT_EQ(g.frame_bytes, size_t(g.raw_width) * size_t(g.raw_height));
    }
}

TEST(ImageProcessing, ShadingFlattensTheBackgroundAndFollowsItsLevel) {
    CaptureSession session;
    ASSERT_TRUE(session.start({}, 15));
    LibraryState& state = session.state;
    std::vector<uint8_t> shaded(640 * 640), raw(672 * 672), unshaded(640 * 640);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(get_fp_raw_data(state, 0, shaded.data()), kOk);
    ASSERT_EQ(get_raw_frame(state, 0, raw.data()), kOk);

    std::lock_guard work(state.frame_work_mutex);  // the test reads the tables; no other reader runs
    const int reference = state.shading.header.reference;
    const int level = state.last_background_level;
    EXPECT_NEAR(level, reference, 9) << "blank platen at the factory settings";
    EXPECT_EQ(state.shading.working, state.shading.base) << "no adaptation needed there";
    ASSERT_TRUE(state.warp_map);
    scancore::imaging::correct_geometry(*state.warp_map, raw.data(), raw.size(), unshaded.data());
    EXPECT_LT(block_mean_spread(shaded) * 3, block_mean_spread(unshaded))
        << "shaded " << block_mean_spread(shaded) << ", unshaded " << block_mean_spread(unshaded);

    // A much darker background: the working table is the base table scaled by sqrt(L / R).
    ASSERT_EQ(set_brightness(state, 0, 60), kOk);
    int darker = level;
    for (int i = 0; i < 20 && darker > level - 20; ++i) {
        state.frame_work_mutex.unlock();
        const int r = get_fp_raw_data(state, 0, shaded.data());
        state.frame_work_mutex.lock();
        ASSERT_EQ(r, kOk);
        darker = state.last_background_level;
    }
    ASSERT_LT(darker, level - 20);
    const double gain = std::sqrt(double(darker) / reference);
    size_t changed = 0;
    for (size_t i = 0; i < state.shading.base.size(); ++i) {
        EXPECT_EQ(state.shading.working[i], int8_t(int(state.shading.base[i] * gain))) << "entry " << i;
        changed += state.shading.working[i] != state.shading.base[i];
    }
    EXPECT_GT(changed, 100u);
}

}  // namespace
}  // namespace scancore::testing
