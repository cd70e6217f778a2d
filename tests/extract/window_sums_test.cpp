// Running window sums against a brute-force clipped mean; exact division by multiplication.
#include "features/extract/window_sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "features/extract/wide_vectors.h"
#include "fixtures.h"

namespace extract_test {
namespace {

using scancore::features::extract::box_mean;
using scancore::features::extract::ExactDivider;
using scancore::features::extract::ScratchLines;

// Averages only the pixels that fall inside the image and divides by their count, truncating. For
// example, radius 1 at corner (0, 0) averages 4 pixels, not 9.
uint8_t clipped_mean(const Image& image, int r, int c, int radius) {
    int sum = 0, count = 0;
    for (int rr = std::max(0, r - radius); rr <= std::min(image.side - 1, r + radius); ++rr) {
        for (int cc = std::max(0, c - radius); cc <= std::min(image.side - 1, c + radius); ++cc) {
            sum += image.at(rr, cc), ++count;
        }
    }
    // count is at least 1 because the window always holds (r, c), so the division is always
    // defined.
    return static_cast<uint8_t>(sum / count);
}

struct WindowCase {
    int side;
    int radius;
};

class BoxMeanTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(BoxMeanTest, EqualsTheMeanOverTheClippedWindow) {
    const auto [side, radius] = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(side * 100 + radius));
    Image src(side), dst(side);
    for (auto& p : src.pixels) p = static_cast<uint8_t>(rng() & 0xFF);
    ScratchLines lines(side);
    // For each vector form, the in-place result must equal the out-of-place one, and both must
    // equal the brute-force mean. Widest is restored after each form so that later code runs with
    // the default.
    for (const VectorForms form : kVectorForms) {
        Image inPlace = src, spare(side);
        scancore::features::extract::allow_vector_forms(form);
        box_mean(src.plane(), dst.plane(), radius, lines);
        // box_mean_in_place writes its result back into inPlace and uses spare as scratch.
        scancore::features::extract::box_mean_in_place(inPlace.plane(), spare.plane(), radius, lines);
        scancore::features::extract::allow_vector_forms(VectorForms::Widest);
        ASSERT_EQ(inPlace.pixels, dst.pixels) << "in place, form " << form_name(form);
        for (int r = 0; r < side; ++r) {
            for (int c = 0; c < side; ++c)
                ASSERT_EQ(dst.at(r, c), clipped_mean(src, r, c, radius)) << r << "," << c << " form " << form_name(form);
        }
    }
}

// Radii of the pipeline, windows wider than the image, and rows that end in a part of every vector step.
INSTANTIATE_TEST_SUITE_P(Windows, BoxMeanTest,
                         ::testing::Values(WindowCase{5, 1}, WindowCase{32, 3}, WindowCase{41, 12},
                                           WindowCase{70, 16}, WindowCase{24, 32}, WindowCase{9, 7},
                                           WindowCase{1, 2}, WindowCase{100, 32}, WindowCase{40, 70},
                                           WindowCase{150, 130}, WindowCase{90, 12}, WindowCase{57, 4}));

TEST(BoxMeans, EachRadiusEqualsItsOwnBoxMean) {
    // Several radii over one pass, including more than fit one pass, windows wider than the image and one
    // too wide for 16-bit row sums.
    const std::vector<int> radii = {3, 5, 7, 1, 40, 16, 130};
    for (const int side : {23, 64}) {
        std::mt19937 rng(static_cast<uint32_t>(side));
        Image src(side);
        for (auto& p : src.pixels) p = static_cast<uint8_t>(rng() & 0xFF);
        ScratchLines lines(side);
        std::vector<Image> together(radii.size(), Image(side));
        std::vector<scancore::features::extract::Plane> planes;
        for (auto& image : together) planes.push_back(image.plane());
        // box_means fills one plane per radius in a single call. Each plane must equal what
        // box_mean gives for that radius alone, using the same ScratchLines.
        scancore::features::extract::box_means(src.plane(), radii.data(), planes.data(),
                                               static_cast<int>(radii.size()), lines);
        for (size_t k = 0; k < radii.size(); ++k) {
            Image alone(side);
            box_mean(src.plane(), alone.plane(), radii[k], lines);
            ASSERT_EQ(together[k].pixels, alone.pixels) << "side " << side << " radius " << radii[k];
        }
    }
}

TEST(BoxMean, BrightImageKeepsItsLevelUpToTheCorners) {
    // Windows clipped at the border, not padded: the first rows and columns are not darkened.
    for (const int radius : {1, 3, 12, 16, 32}) {
        // For a constant image, the mean over a clipped window is the constant itself. A window
        // padded with zeros would instead darken the rows and columns near the border.
        Image src(48, 200), dst(48);
        ScratchLines lines(48);
        box_mean(src.plane(), dst.plane(), radius, lines);
        for (const uint8_t v : dst.pixels) ASSERT_EQ(v, 200) << "radius " << radius;
    }
}

TEST(DivideByWindowArea, MatchesIntegerDivisionAroundEveryMultipleOfTheArea) {
    // Interior columns of full windows divide by rows * (2 * radius + 1): sums one below, at and one above
    // every multiple of the area up to 255 times it, at every position of a row wider than the vector steps.
    for (const int radius : {1, 3, 5, 7, 12, 16, 20, 32}) {
        // The row is one full window plus 53 columns, so there are 54 interior columns from radius
        // to n - radius - 1.
        const int n = 2 * radius + 1 + 53;
        for (const int rows : {1, radius + 1, 2 * radius + 1}) {
            // For example, radius 3 with 7 rows gives an area of 7 * 7 = 49.
            const auto area = static_cast<uint32_t>(rows * (2 * radius + 1));
            std::vector<uint32_t> sums(static_cast<size_t>(n));
            std::vector<uint8_t> out(static_cast<size_t>(n));
            for (uint32_t q = 0; q <= 255; ++q) {
                for (const int delta : {-1, 0, 1}) {
                    for (int c = 0; c < n; ++c) {
                        // Every third column also adds half the area, so sums fall in the middle
                        // of a quotient's range as well as at its edges.
                        const int64_t value = int64_t{q} * area + delta + (c % 3 == 0 ? int64_t{area} / 2 : 0);
                        // Clamping to [0, 255 * area] removes the -1 from q = 0 and the overshoot
                        // above 255 * area, so every expected quotient lies between 0 and 255.
                        sums[static_cast<size_t>(c)] =
                            static_cast<uint32_t>(std::clamp<int64_t>(value, 0, int64_t{255} * area));
                    }
                    for (const VectorForms form : kVectorForms) {
                        scancore::features::extract::allow_vector_forms(form);
                        scancore::features::extract::divide_by_window_area(sums.data(), n, radius, rows,
                                                                           out.data());
                        scancore::features::extract::allow_vector_forms(VectorForms::Widest);
                        // Only interior columns are checked. Those are the columns whose window is
                        // full, so the divisor there is the whole area.
                        for (int c = radius; c < n - radius; ++c) {
                            ASSERT_EQ(out[static_cast<size_t>(c)], sums[static_cast<size_t>(c)] / area)
                                << radius << " " << rows << " " << c << " form " << form_name(form);
                        }
                    }
                }
            }
        }
    }
}

TEST(ExactDivider, MatchesIntegerDivisionAroundEveryMultiple) {
    // The divisors run up to 65 * 65, the area of a full radius-32 window. For each quotient q, n
    // - 1 and n + d - 1 test the two ends of the range of sums that must give q.
    for (uint32_t d = 1; d <= 65 * 65; ++d) {
        const ExactDivider divide(d);
        for (uint32_t q = 0; q <= 255; ++q) {
            // The largest sum tried, 256 * 4225 - 1, fits easily in uint32_t.
            const uint32_t n = q * d;
            ASSERT_EQ(divide(n), q) << n << "/" << d;
            if (n > 0) {
                ASSERT_EQ(divide(n - 1), q - 1) << n - 1 << "/" << d;
            }
            ASSERT_EQ(divide(n + d - 1), q) << n + d - 1 << "/" << d;
        }
    }
}

}  // namespace
}  // namespace extract_test
