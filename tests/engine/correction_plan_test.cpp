// The prepared geometric correction gives exactly the pixels of the direct correction from the map, with
// either loop, for frames of the expected size, frames with fewer rows, grids whose sources fall outside
// the frame or far from their own position, warps too steep for a window, and maps of arbitrary entries
// (the frame is an exact-size allocation, so a read past it shows under ASan).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "api/imaging/warp_map.h"

namespace img = scancore::imaging;

namespace {

// A 13 x 13 grid over a map of `side` pixels whose measured points are the ideal ones moved by
// `shift(x, y)` (pixels).
template <class Shift>
img::CalibrationGrid grid_over(int side, Shift shift) {
    img::CalibrationGrid g;
    g.columns = g.rows = 13;
    const float pitch = float(side) / 12.0f;
    for (int k = 0; k < 13; ++k) {
        g.idealX.push_back(pitch * float(k));
        g.idealY.push_back(pitch * float(k));
    }
    for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 13; ++c) {
            const auto [dx, dy] = shift(g.idealX[size_t(c)], g.idealY[size_t(r)]);
            g.measuredX.push_back(g.idealX[size_t(c)] + dx);
            g.measuredY.push_back(g.idealY[size_t(r)] + dy);
        }
    return g;
}

// Barrel distortion about the centre: up to about 15 pixels in the corners, like the scanner's lens.
std::pair<float, float> barrel(float x, float y) {
    const float cx = x - 336.0f, cy = y - 336.0f;
    const float k = 15.0f / (2.0f * 336.0f * 336.0f);
    const float r2 = cx * cx + cy * cy;
    return {cx * r2 * k / 336.0f, cy * r2 * k / 336.0f};
}

// Every plan layout with every loop that runs here gives the bytes of the direct correction.
void expect_plans_match(const img::WarpMap& map, const std::vector<uint8_t>& raw, const std::string& what) {
    std::vector<uint8_t> direct(640 * 640, 1);
    img::correct_geometry(map, raw.data(), raw.size(), direct.data());
    for (auto layout : {img::CorrectionKernel::kAvx2, img::CorrectionKernel::kAvx512}) {
        img::CorrectionPlan plan;
        ASSERT_TRUE(img::build_correction_plan(map, raw.size(), plan, layout)) << what;
        EXPECT_EQ(plan.rawBytes(), raw.size());
        for (auto loop : {img::CorrectionKernel::kFastest, img::CorrectionKernel::kPortable}) {
            std::vector<uint8_t> planned(640 * 640, 2);
            img::apply_correction_plan(plan, raw.data(), planned.data(), loop);
            EXPECT_EQ(planned, direct)
                << what << (layout == img::CorrectionKernel::kAvx2 ? ", AVX2" : ", AVX-512") << " layout, "
                << (loop == img::CorrectionKernel::kFastest ? "vector" : "portable") << " loop"
                << (img::correction_kernel_available(layout) ? "" : " (not on this processor)");
        }
    }
}

struct PlanCase {
    const char* name;
    int map_side;
    int raw_rows;
    std::pair<float, float> (*shift)(float, float);
};

class CorrectionPlanMatchesTheMap : public ::testing::TestWithParam<PlanCase> {};

TEST_P(CorrectionPlanMatchesTheMap, PixelForPixel) {
    const PlanCase& c = GetParam();
    img::WarpMap map;
    ASSERT_TRUE(img::build_warp_map(grid_over(c.map_side, c.shift), c.map_side, c.map_side, map));
    std::vector<uint8_t> raw(size_t(c.map_side) * size_t(c.raw_rows));
    std::mt19937 rng(3);
    for (auto& p : raw) p = uint8_t(rng());

    expect_plans_match(map, raw, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CorrectionPlanMatchesTheMap,
    ::testing::Values(
        PlanCase{"lens_672", 672, 672, barrel}, PlanCase{"fewer_rows_than_the_map", 672, 600, barrel},
        PlanCase{"three_rows", 672, 3, barrel}, PlanCase{"two_rows", 672, 2, barrel},
        PlanCase{"sources_outside_the_frame", 672, 672,
                 [](float x, float y) {
                     return std::pair{(x - 336.0f) * 0.15f, (y - 336.0f) * 0.15f};
                 }},
        PlanCase{"sources_far_from_their_position", 672, 672,
                 [](float, float) {
                     return std::pair{200.0f, -150.0f};
                 }},
        // A turn of about 10 degrees: the source row changes inside many groups of eight.
        PlanCase{"turned", 672, 672,
                 [](float x, float y) {
                     return std::pair{-(y - 336.0f) * 0.17f, (x - 336.0f) * 0.17f};
                 }},
        // Rows sheared by more than one source row per eight pixels: those groups take the exact path.
        PlanCase{"steep_shear", 672, 672,
                 [](float x, float) {
                     return std::pair{0.0f, (x - 336.0f) * 0.3f};
                 }},
        // Columns squeezed or stretched beyond what a 16-byte window holds for eight pixels.
        PlanCase{"stretched_columns", 672, 672,
                 [](float x, float) {
                     return std::pair{(x - 336.0f) * 0.9f, 0.0f};
                 }},
        // Whole-pixel sources: every fraction 0, the last column and row reached exactly.
        PlanCase{"whole_pixels", 672, 672,
                 [](float, float) {
                     return std::pair{0.0f, 0.0f};
                 }},
        PlanCase{"map_as_wide_as_the_image", 640, 640,
                 [](float, float) {
                     return std::pair{0.3f, -0.7f};
                 }}),
    [](const auto& p) { return std::string(p.param.name); });

// Maps built directly, not from a grid: entries anywhere (most clamped at an edge of the frame), and the
// identity moved by up to two pixels at random per entry, so that neighbouring groups alternate between
// windows and the exact path and window rows and columns change inside groups.
TEST(CorrectionPlan, MatchesTheMapForArbitraryEntries) {
    struct MapCase {
        const char* name;
        int raw_rows;
        int32_t (*x)(std::mt19937&, int col);
        int32_t (*y)(std::mt19937&, int row);
    };
    const MapCase cases[] = {
        {"anywhere", 672, [](std::mt19937& r, int) { return int32_t(r() % 200000) - 20000; },
         [](std::mt19937& r, int) { return int32_t(r() % 200000) - 20000; }},
        {"jittered", 672, [](std::mt19937& r, int c) { return c * 256 + int32_t(r() % 1025) - 512; },
         [](std::mt19937& r, int row) { return row * 256 + int32_t(r() % 1025) - 512; }},
        {"gently_jittered_short_frame", 500,
         [](std::mt19937& r, int c) { return c * 256 + int32_t(r() % 97) - 48; },
         [](std::mt19937& r, int row) { return row * 256 + int32_t(r() % 97) - 48; }},
    };
    for (const MapCase& c : cases) {
        img::WarpMap map;
        map.width = map.height = 672;
        std::mt19937 rng(11);
        for (int row = 0; row < 672; ++row)
            for (int col = 0; col < 672; ++col) {
                map.sourceX.push_back(c.x(rng, col));
                map.sourceY.push_back(c.y(rng, row));
            }
        std::vector<uint8_t> raw(size_t(672) * size_t(c.raw_rows));
        for (auto& p : raw) p = uint8_t(rng());
        expect_plans_match(map, raw, c.name);
    }
}

// The scanner's own lens leaves no group to the exact path: every pixel goes through the windows.
TEST(CorrectionPlan, LensFitsTheWindowsEverywhere) {
    img::WarpMap map;
    ASSERT_TRUE(img::build_warp_map(grid_over(672, barrel), 672, 672, map));
    for (auto layout : {img::CorrectionKernel::kAvx2, img::CorrectionKernel::kAvx512}) {
        img::CorrectionPlan plan;
        ASSERT_TRUE(img::build_correction_plan(map, 672 * 672, plan, layout));
        EXPECT_TRUE(plan.exact.empty()) << plan.exact.size() << " groups left to the exact path";
    }
}

// Row ranges write exactly their rows, exact groups included (a shear leaves some), and nothing else; a
// plan cut short corrects only the rows it still holds.
TEST(CorrectionPlan, RowRangesWriteTheirRowsOnly) {
    img::WarpMap map;
    ASSERT_TRUE(img::build_warp_map(grid_over(672, [](float x, float) { return std::pair{0.0f, (x - 336.0f) * 0.3f}; }),
                                    672, 672, map));
    std::vector<uint8_t> raw(672 * 672);
    std::mt19937 rng(5);
    for (auto& p : raw) p = uint8_t(rng());
    std::vector<uint8_t> direct(640 * 640);
    img::correct_geometry(map, raw.data(), raw.size(), direct.data());
    img::CorrectionPlan plan;
    ASSERT_TRUE(img::build_correction_plan(map, raw.size(), plan));
    ASSERT_FALSE(plan.exact.empty());
    auto rows_equal = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int first, int end) {
        return std::equal(a.begin() + first * 640, a.begin() + end * 640, b.begin() + first * 640);
    };
    const std::pair<int, int> ranges[] = {{0, 1}, {5, 21}, {300, 301}, {624, 640}, {630, 700}, {-3, 2}, {7, 7}};
    for (const auto& [first, end] : ranges) {
        std::vector<uint8_t> out(640 * 640, 7);
        img::apply_correction_plan_rows(plan, raw.data(), out.data(), first, end);
        const int f = std::clamp(first, 0, 640), e = std::clamp(end, f, 640);
        EXPECT_TRUE(rows_equal(out, direct, f, e)) << first << ".." << end;
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + f * 640, [](uint8_t v) { return v == 7; }));
        EXPECT_TRUE(std::all_of(out.begin() + e * 640, out.end(), [](uint8_t v) { return v == 7; }));
    }
    plan.quads.resize(100 * 20);
    std::vector<uint8_t> out(640 * 640, 7);
    img::apply_correction_plan(plan, raw.data(), out.data());
    EXPECT_TRUE(rows_equal(out, direct, 0, 100));
    EXPECT_TRUE(std::all_of(out.begin() + 100 * 640, out.end(), [](uint8_t v) { return v == 7; }));
}

TEST(CorrectionPlan, RefusesWhatItCannotHold) {
    img::WarpMap map;
    ASSERT_TRUE(img::build_warp_map(grid_over(672, barrel), 672, 672, map));
    img::CorrectionPlan plan;
    EXPECT_FALSE(img::build_correction_plan(map, 672, plan)) << "one row is no frame";
    EXPECT_TRUE(plan.empty());
    EXPECT_FALSE(img::build_correction_plan(img::WarpMap{}, 672 * 672, plan));
}

}  // namespace
