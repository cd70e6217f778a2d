// The directional smoothing kernel table.
#include "features/extract/smoothing_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

namespace extract_test {
namespace {

namespace ex = scancore::features::extract;

using TapMap = std::map<std::pair<int, int>, int>;

// Taps keyed by their canonical half ((dr, dc) with dr < 0, or dr == 0 and dc < 0).
TapMap taps_of(const ex::KernelRow& row) {
    // Folds every tap onto the canonical half and adds weights that land on the same key, so two
    // tables compare equal when they have the same weight at each offset pair, whichever of the
    // two mirror offsets each one lists.
    TapMap taps;
    for (int i = 0; i < row.taps; ++i) {
        ex::KernelTap t = row.tap[static_cast<size_t>(i)];
        // A tap at (2, -1) becomes (-2, 1) and (0, 3) becomes (0, -3); a tap with dr < 0, or dr ==
        // 0 and dc < 0, is kept as it is, and (0, 0) is never flipped.
        if (t.dr > 0 || (t.dr == 0 && t.dc > 0)) t.dr = -t.dr, t.dc = -t.dc;
        taps[{t.dr, t.dc}] += t.weight;
    }
    return taps;
}

TEST(SmoothingKernels, EveryRowSumsToTheWeightSumWithinReach) {
    for (int code = 0; code < ex::kDirectionCodes; ++code) {
        const ex::KernelRow& row = ex::smoothing_kernels()[static_cast<size_t>(code)];
        // The centre counts once and each listed tap counts twice, since a tap stands for its
        // offset and the point mirror of it. Row 60 below gives 10201 + 2 * 5 * 10201 = 112211,
        // which must equal kKernelWeightSum.
        int sum = row.centre;
        ASSERT_LE(row.taps, ex::kKernelMaxTaps) << code;
        for (int i = 0; i < row.taps; ++i) {
            const ex::KernelTap& t = row.tap[static_cast<size_t>(i)];
            ASSERT_GT(t.weight, 0) << code;
            // Each tap lies within kKernelReach in both row and column.
            ASSERT_LE(std::max(std::abs(t.dr), std::abs(t.dc)), ex::kKernelReach) << code;
            sum += 2 * t.weight;
        }
        EXPECT_EQ(sum, ex::kKernelWeightSum) << code;
    }
}

TEST(SmoothingKernels, ColumnAndRisingDiagonalRowsAreTheFixedOnes) {
    // Row 60 has eleven equal weights in one column: the centre and five taps straight up, each
    // doubled by its mirror below.
    const ex::KernelRow& columns = ex::smoothing_kernels()[60];
    EXPECT_EQ(columns.centre, 10201);
    EXPECT_EQ(
        taps_of(columns),
        (TapMap{{{-5, 0}, 10201}, {{-4, 0}, 10201}, {{-3, 0}, 10201}, {{-2, 0}, 10201}, {{-1, 0}, 10201}}));
    const ex::KernelRow& rising = ex::smoothing_kernels()[90];
    EXPECT_EQ(rising.centre, 9343);
    EXPECT_EQ(taps_of(rising), (TapMap{{{-4, 3}, 2550},
                                       {{-4, 4}, 3106},
                                       {{-3, 2}, 2550},
                                       {{-3, 3}, 9242},
                                       {{-3, 4}, 2550},
                                       {{-2, 1}, 2550},
                                       {{-2, 2}, 9343},
                                       {{-2, 3}, 2550},
                                       {{-1, 0}, 2550},
                                       {{-1, 1}, 9343},
                                       {{-1, 2}, 2550},
                                       {{0, -1}, 2550}}));
}

// Only offsets present in the fixed row are checked, each within 3 of the fixed weight. Computed
// coverage at any other offset is not looked at.
TEST(SmoothingKernels, AreaRuleReproducesTheFixedRowBetweenRowsAndDiagonal) {
    // The computed rows use the rule that produced the fixed row 15.
    const TapMap fixed = taps_of(ex::smoothing_kernels()[15]);
    for (const auto& [offset, weight] : fixed) {
        const double computed = ex::line_coverage(15, offset.first, offset.second) * ex::kKernelUnitWeight;
        EXPECT_NEAR(computed, weight, 3.0) << offset.first << "," << offset.second;
    }
}

TEST(SmoothingKernels, MirrorCodesHaveMirroredTaps) {
    const auto& table = ex::smoothing_kernels();
    // Compares codes 1 to 29 with codes 119 down to 91. Code 0 and codes from 30 up are not paired
    // here.
    for (int code = 1; code < 30; ++code) {
        TapMap mirrored;
        for (const auto& [offset, weight] : taps_of(table[static_cast<size_t>(code)])) {
            // Negating dc reflects left and right. The result is then put back into canonical
            // form, because a key (0, -a) turns into (0, a), which is not canonical; it folds back
            // to (0, -a).
            int dr = offset.first, dc = -offset.second;  // code -> 120 - code mirrors the columns
            if (dr > 0 || (dr == 0 && dc > 0)) dr = -dr, dc = -dc;
            // Reflecting distinct canonical keys and folding them again yields distinct keys, so
            // plain assignment drops no weight.
            mirrored[{dr, dc}] = weight;
        }
        EXPECT_EQ(taps_of(table[static_cast<size_t>(120 - code)]), mirrored) << code;
    }
}

}  // namespace
}  // namespace extract_test
