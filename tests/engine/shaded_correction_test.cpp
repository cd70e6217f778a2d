// Correcting and shading in one pass gives the bytes of the three separate steps (correction, background
// level and table adaptation, shading), for block shapes that do and do not divide the image, maps with
// groups left to the exact path, both loops, and a background that changes between frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "api/imaging/shaded_correction.h"
#include "api/imaging/shading.h"
#include "api/imaging/spot_means.h"
#include "api/imaging/warp_map.h"
#include "lens_grid.h"

namespace img = scancore::imaging;

namespace {

// The barrel lens, plus an optional shear steep enough to leave groups to the exact path.
img::WarpMap lens_map(float shear) {
    const img::CalibrationGrid g = lens_grid::barrel(shear);
    img::WarpMap map;
    EXPECT_TRUE(img::build_warp_map(g, 672, 672, map));
    return map;
}

// A raw frame of background `level` with noise and a dark "finger" in the middle.
std::vector<uint8_t> raw_frame(int level, unsigned seed) {
    std::vector<uint8_t> f(672 * 672);
    std::mt19937 rng(seed);
    for (int y = 0; y < 672; ++y)
        for (int x = 0; x < 672; ++x) {
            const bool finger = (x - 336) * (x - 336) + (y - 300) * (y - 300) < 150 * 150;
            const int v = (finger ? level / 3 : level) + int(rng() % 21) - 10;
            f[size_t(y) * 672 + size_t(x)] = uint8_t(std::clamp(v, 0, 255));
        }
    return f;
}

img::ShadingTables tables_of(int block_width, int block_height, unsigned seed) {
    img::ShadingTables t;
    EXPECT_TRUE(img::allocate_shading_tables(img::ShadingHeader{640, 640, block_width, block_height, 200}, t));
    std::mt19937 rng(seed);
    for (auto& e : t.base) e = int8_t(int(rng() % 256) - 128);  // every entry, -128 included
    t.working = t.base;
    return t;
}

struct BlockCase {
    int width;
    int height;
};

class CorrectAndShade : public ::testing::TestWithParam<BlockCase> {};

TEST_P(CorrectAndShade, GivesTheBytesOfTheSeparateSteps) {
    const BlockCase block = GetParam();
    // Background levels that leave the table as it is, darken it and brighten it, then one repeated.
    const int levels[] = {200, 120, 240, 240};
    for (const float shear : {0.0f, 0.4f}) {
        const img::WarpMap map = lens_map(shear);
        for (auto kernel : {img::CorrectionKernel::kFastest, img::CorrectionKernel::kPortable}) {
            img::CorrectionPlan plan;
            ASSERT_TRUE(img::build_correction_plan(map, 672 * 672, plan));
            if (shear > 0.0f) {
                ASSERT_FALSE(plan.exact.empty()) << "the shear should leave groups to the exact path";
            }
            img::ShadingTables separate_tables = tables_of(block.width, block.height, 7);
            img::ShadingTables fused_tables = separate_tables;
            int separate_level = -1, fused_level = -1;
            unsigned seed = 1;
            for (const int level : levels) {
                const std::vector<uint8_t> raw = raw_frame(level, seed++);
                std::vector<uint8_t> separate(640 * 640, 1), fused(640 * 640, 2);

                img::apply_correction_plan(plan, raw.data(), separate.data(), kernel);
                const int measured = img::measure_background(separate.data(), 640, 640);
                if (measured != separate_level) {
                    img::adapt_shading(separate_tables, measured);
                    separate_level = measured;
                }
                img::apply_shading(separate_tables, separate.data(), 0, 0, 640, 640);

                img::correct_and_shade(plan, raw.data(), fused_tables, fused_level, fused.data(), kernel);

                const std::string what = "blocks " + std::to_string(block.width) + "x" + std::to_string(block.height) +
                                         ", shear " + std::to_string(shear) + ", level " + std::to_string(level) +
                                         (kernel == img::CorrectionKernel::kPortable ? ", portable" : ", vector");
                EXPECT_EQ(fused_level, separate_level) << what;
                EXPECT_EQ(fused_tables.working, separate_tables.working) << what;
                ASSERT_EQ(fused, separate) << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, CorrectAndShade,
                         ::testing::Values(BlockCase{8, 8}, BlockCase{16, 16}, BlockCase{7, 5}, BlockCase{64, 3},
                                           BlockCase{1, 1}, BlockCase{640, 640}, BlockCase{33, 300}),
                         [](const auto& p) {
                             return std::to_string(p.param.width) + "x" + std::to_string(p.param.height);
                         });

// Without usable tables nothing is shaded: the image is the corrected one.
TEST(CorrectAndShadeWithoutTables, OnlyCorrects) {
    const img::WarpMap map = lens_map(0.0f);
    img::CorrectionPlan plan;
    ASSERT_TRUE(img::build_correction_plan(map, 672 * 672, plan));
    const std::vector<uint8_t> raw = raw_frame(200, 3);
    std::vector<uint8_t> corrected(640 * 640), fused(640 * 640);
    img::apply_correction_plan(plan, raw.data(), corrected.data());
    img::ShadingTables none;
    int level = -1;
    img::correct_and_shade(plan, raw.data(), none, level, fused.data());
    EXPECT_EQ(fused, corrected);
    EXPECT_EQ(level, img::measure_background(corrected.data(), 640, 640));
}

}  // namespace
