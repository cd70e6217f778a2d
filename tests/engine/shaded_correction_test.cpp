// The one-pass correction and shading gives exactly what correcting the whole image, cutting the capture
// window, measuring its background level, adapting the table and shading the window step by step give:
// the same window bytes, the same level kept and the same working table, over a run of frames whose
// levels rise, fall and repeat. Windows smaller than the image and too small to be measured, block sizes
// that do not divide 640, entries that saturate, a map with groups left to the exact path, both plan
// layouts with their vector and portable loops, and no shading at all.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "api/imaging/frame_layout.h"
#include "api/imaging/shaded_correction.h"
#include "api/imaging/shading.h"
#include "api/imaging/spot_means.h"
#include "api/imaging/warp_map.h"

namespace img = scancore::imaging;

namespace {

constexpr int kRaw = 672;
constexpr int kSide = 640;

// A 13 x 13 grid over the 672-pixel map whose measured points are the ideal ones moved by `shift`.
template <class Shift>
img::WarpMap map_from(Shift shift) {
    img::CalibrationGrid g;
    g.columns = g.rows = 13;
    for (int k = 0; k < 13; ++k) {
        g.idealX.push_back(56.0f * float(k));
        g.idealY.push_back(56.0f * float(k));
    }
    for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 13; ++c) {
            const auto [dx, dy] = shift(g.idealX[size_t(c)], g.idealY[size_t(r)]);
            g.measuredX.push_back(g.idealX[size_t(c)] + dx);
            g.measuredY.push_back(g.idealY[size_t(r)] + dy);
        }
    img::WarpMap map;
    img::build_warp_map(g, kRaw, kRaw, map);
    return map;
}

// The scanner's lens: a barrel distortion of about 15 pixels in the corners; every group fits a window.
img::WarpMap lens_map() {
    return map_from([](float x, float y) {
        const float cx = x - 336.0f, cy = y - 336.0f;
        const float s = 15.0f * (cx * cx + cy * cy) / (2.0f * 336.0f * 336.0f) / 336.0f;
        return std::pair{cx * s, cy * s};
    });
}

// Rows sheared by more than a source row per group: many groups take the exact path.
img::WarpMap sheared_map() {
    return map_from([](float x, float) { return std::pair{0.0f, (x - 336.0f) * 0.3f}; });
}

// A raw frame around `brightness`, falling off towards the corners, with noise and a dark finger-like
// blot, and a few pixels at 0 and 255 so that the shading saturates both ways.
std::vector<uint8_t> raw_frame(int brightness, unsigned seed) {
    std::vector<uint8_t> f(size_t(kRaw) * kRaw);
    std::mt19937 rng(seed);
    for (int y = 0; y < kRaw; ++y)
        for (int x = 0; x < kRaw; ++x) {
            const int d = ((x - 336) * (x - 336) + (y - 336) * (y - 336)) / 4000;
            const bool blot = (x - 300) * (x - 300) + (y - 360) * (y - 360) < 120 * 120 && (x / 4) % 2 == 0;
            int v = brightness - d + int(rng() % 9) - 4 - (blot ? brightness / 2 : 0);
            if (rng() % 97 == 0) v = (rng() % 2) ? 255 : 0;
            f[size_t(y) * kRaw + size_t(x)] = uint8_t(std::clamp(v, 0, 255));
        }
    return f;
}

img::ShadingTables tables_for(int bw, int bh, int reference, unsigned seed) {
    img::ShadingTables t;
    EXPECT_TRUE(img::allocate_shading_tables(img::ShadingHeader{kSide, kSide, bw, bh, reference}, t));
    std::mt19937 rng(seed);
    for (auto& e : t.base) e = int8_t(int(rng() % 256) - 128);
    return t;
}

// What a read does step by step: the whole corrected image, the window cut from it, its level, the table
// adapted when the level changed, the window shaded.
std::vector<uint8_t> step_by_step(const img::WarpMap& map, const std::vector<uint8_t>& raw, img::ShadingTables* t,
                                  int& last_level, const img::PixelRect& w) {
    std::vector<uint8_t> image(size_t(kSide) * kSide);
    img::correct_geometry(map, raw.data(), raw.size(), image.data());
    std::vector<uint8_t> window(size_t(w.width) * size_t(w.height));
    img::cut_rect(image.data(), kSide, kSide, w, window.data());
    if (t == nullptr) return window;
    const int level = img::measure_background(window.data(), w.width, w.height);
    if (level != last_level) {
        img::adapt_shading(*t, level);
        last_level = level;
    }
    img::apply_shading(*t, window.data(), w.x, w.y, w.width, w.height);
    return window;
}

struct ShadingCase {
    const char* name;
    int bw, bh, reference;
    img::PixelRect window;
};

const ShadingCase kShadingCases[] = {
    {"factory_blocks_full_window", 8, 8, 210, {0, 0, kSide, kSide}},
    {"blocks_not_dividing_640_in_a_window", 7, 13, 120, {17, 33, 400, 300}},
    {"one_row_blocks_at_the_right_edge", 640, 1, 250, {240, 5, 400, 633}},
    {"one_column_blocks_at_the_bottom", 1, 640, 30, {3, 440, 637, 200}},
    {"wide_blocks_reference_255", 33, 9, 255, {100, 0, 540, 640}},
    {"window_too_small_to_measure", 8, 8, 60, {64, 64, 320, 199}},
    {"narrow_window", 16, 4, 180, {600, 100, 40, 500}},
};

class ShadedCorrection : public ::testing::TestWithParam<ShadingCase> {};

TEST_P(ShadedCorrection, MatchesTheStepsFrameAfterFrame) {
    const ShadingCase& c = GetParam();
    const img::PixelRect& w = c.window;
    struct MapCase {
        const char* name;
        img::WarpMap map;
    };
    const MapCase maps[] = {{"lens", lens_map()}, {"sheared", sheared_map()}};
    const int brightness[] = {230, 230, 90, 250, 160};
    for (const MapCase& m : maps) {
        for (auto layout : {img::CorrectionKernel::kAvx2, img::CorrectionKernel::kAvx512}) {
            img::CorrectionPlan plan;
            ASSERT_TRUE(img::build_correction_plan(m.map, size_t(kRaw) * kRaw, plan, layout));
            for (auto loop : {img::CorrectionKernel::kFastest, img::CorrectionKernel::kPortable}) {
                const std::string what = std::string(m.name) + (layout == img::CorrectionKernel::kAvx2 ? ", AVX2" : ", AVX-512") +
                                         " layout, " + (loop == img::CorrectionKernel::kFastest ? "vector" : "portable") +
                                         " loop";
                img::ShadingTables expected_tables = tables_for(c.bw, c.bh, c.reference, 4);
                img::ShadingTables tables = expected_tables;
                int expected_level = -1, level = -1;
                for (size_t f = 0; f < std::size(brightness); ++f) {
                    const std::vector<uint8_t> raw = raw_frame(brightness[f], unsigned(f + 1));
                    const std::vector<uint8_t> expected = step_by_step(m.map, raw, &expected_tables, expected_level, w);
                    std::vector<uint8_t> image(size_t(kSide) * kSide, 7);
                    ASSERT_TRUE(img::correct_and_shade(plan, raw.data(), &tables, level, w, image.data(), loop));
                    std::vector<uint8_t> window(size_t(w.width) * size_t(w.height));
                    img::cut_rect(image.data(), kSide, kSide, w, window.data());
                    EXPECT_EQ(level, expected_level) << what << ", frame " << f;
                    EXPECT_EQ(tables.working, expected_tables.working) << what << ", frame " << f;
                    ASSERT_EQ(window, expected) << what << ", frame " << f;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ShadedCorrection, ::testing::ValuesIn(kShadingCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Without tables the pass is the correction alone, over the whole image; tables that were never loaded
// (unusable) shade nothing but the level is still taken, as apply_shading and adapt_shading do.
TEST(ShadedCorrectionWithout, TablesOrUsableTables) {
    const img::WarpMap map = lens_map();
    img::CorrectionPlan plan;
    ASSERT_TRUE(img::build_correction_plan(map, size_t(kRaw) * kRaw, plan));
    const std::vector<uint8_t> raw = raw_frame(200, 9);
    std::vector<uint8_t> direct(size_t(kSide) * kSide);
    img::correct_geometry(map, raw.data(), raw.size(), direct.data());

    std::vector<uint8_t> image(size_t(kSide) * kSide, 7);
    int level = 33;
    ASSERT_TRUE(img::correct_and_shade(plan, raw.data(), nullptr, level, {50, 60, 300, 300}, image.data()));
    EXPECT_EQ(image, direct);
    EXPECT_EQ(level, 33) << "no shading, no level";

    img::ShadingTables never_loaded;
    std::fill(image.begin(), image.end(), 7);
    ASSERT_TRUE(img::correct_and_shade(plan, raw.data(), &never_loaded, level, {0, 0, kSide, kSide}, image.data()));
    EXPECT_EQ(image, direct);
    EXPECT_EQ(level, img::measure_background(direct.data(), kSide, kSide));
}

// Windows reaching out of the image and empty plans are left to the step-by-step path, untouched.
TEST(ShadedCorrectionWithout, WhatItCannotServe) {
    const img::WarpMap map = lens_map();
    img::CorrectionPlan plan;
    ASSERT_TRUE(img::build_correction_plan(map, size_t(kRaw) * kRaw, plan));
    const std::vector<uint8_t> raw = raw_frame(200, 9);
    img::ShadingTables tables = tables_for(8, 8, 200, 1);
    std::vector<uint8_t> image(size_t(kSide) * kSide, 7);
    int level = -1;
    for (const img::PixelRect w : {img::PixelRect{1, 0, kSide, kSide}, img::PixelRect{0, 500, 640, 141},
                                   img::PixelRect{-1, 0, 100, 100}, img::PixelRect{0, 0, 0, 10}}) {
        EXPECT_FALSE(img::correct_and_shade(plan, raw.data(), &tables, level, w, image.data()));
    }
    EXPECT_FALSE(img::correct_and_shade(img::CorrectionPlan{}, raw.data(), &tables, level, {0, 0, 640, 640},
                                        image.data()));
    EXPECT_EQ(image, std::vector<uint8_t>(size_t(kSide) * kSide, 7));
    EXPECT_EQ(level, -1);
}

}  // namespace
