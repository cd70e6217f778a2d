// Ridge enhancement and binarisation stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "features/extract/extract_pipeline.h"
#include "features/extract/extract_tuning.h"
#include "features/extract/smoothing_kernels.h"
#include "features/extract/stages.h"
#include "features/extract/wide_vectors.h"
#include "fixtures.h"

namespace extract_test {
namespace {

namespace ex = scancore::features::extract;

// Row and column terms plus a (r*c)%7 term keep neighbouring pixels unequal, so 3 x 3 means differ
// from the centre. For example, (1, 2) gives 37 + 22 + 2 * 13 = 85, and the & 0xFF wraps larger
// sums.
Image gradient(int side) {
    Image image(side);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c)
            image.at(r, c) = static_cast<uint8_t>((r * 37 + c * 11 + (r * c) % 7 * 13) & 0xFF);
    }
    return image;
}

// Only neighbours inside the image count, so a corner divides by 4 and an edge pixel by 6. The
// division truncates, and the count is never zero for an (r, c) inside the image.
uint8_t clipped_3x3_mean(const Image& image, int r, int c) {
    int sum = 0, count = 0;
    for (int rr = r - 1; rr <= r + 1; ++rr) {
        for (int cc = c - 1; cc <= c + 1; ++cc) {
            if (rr >= 0 && cc >= 0 && rr < image.side && cc < image.side) sum += image.at(rr, cc), ++count;
        }
    }
    return static_cast<uint8_t>(sum / count);
}

TEST(OrientedSmoothing, PixelWithoutDirectionOrInBackgroundTakesTheThreeByThreeMean) {
    Image image = gradient(32);
    const ex::DirectionalSmoother smoother(32);
    const std::pair<int, int> places[] = {{0, 0}, {0, 17}, {3, 31}, {16, 16}, {31, 31}, {10, 5}};
    // Both special codes must fall back to the clipped 3 x 3 mean at corners, edges and interior
    // pixels alike.
    for (const uint8_t direction : {ex::kNoDirection, ex::kBackground}) {
        for (const auto& [r, c] : places) {
            EXPECT_EQ(smoother.pixel(image.plane(), r, c, direction), clipped_3x3_mean(image, r, c))
                << int{direction} << " at " << r << "," << c;
        }
    }
}

TEST(OrientedSmoothing, FlatImageStaysFlatForEveryDirectionUpToTheBorder) {
    // Near the border the kernel divides by the weights of the pixels inside the image.
    Image flat(24, 173), out(24);
    Image directions(24);
    // Every direction code is tried as a uniform map. Output other than exactly 173 anywhere would
    // show weights left out of the divisor or rounding drift at the border.
    for (int code = 0; code < ex::kDirectionCodes; ++code) {
        std::fill(directions.pixels.begin(), directions.pixels.end(), static_cast<uint8_t>(code));
        ex::smooth_along(flat.plane(), out.plane(), directions.plane());
        for (const uint8_t v : out.pixels) ASSERT_EQ(v, 173) << "code " << code;
    }
}

TEST(OrientedSmoothing, WholeImageEqualsPixelByPixelForRunsOfEveryLength) {
    // The image pass smooths runs of equal codes in blocks; each pixel must come out as on its own.
    std::mt19937 rng(11);
    const int side = 120;
    Image image(side), directions(side), out(side);
    for (auto& p : image.pixels) p = static_cast<uint8_t>(rng() & 0xFF);
    // Directions come in runs of 1 to 40 equal codes, so the block pass sees short, long and
    // row-crossing runs.
    for (size_t i = 0; i < directions.pixels.size();) {
        const size_t run = 1 + rng() % 40;
        const uint32_t pick = rng() % 130;
        // Most picks are plain codes, every third of them with 0x80 also set, and the rest are 127
        // or 255, so the runs mix ordinary and out-of-range codes.
        const uint8_t code = pick < 120   ? static_cast<uint8_t>(pick | (pick % 3 == 0 ? 0x80 : 0))
                             : pick < 125 ? 127
                                          : 255;
        for (size_t k = 0; k < run && i < directions.pixels.size(); ++k) directions.pixels[i++] = code;
    }
    const ex::DirectionalSmoother smoother(side);
    for (const VectorForms form : kVectorForms) {
        // Each vector form is forced for the image pass only, then Widest is restored so the
        // reference loop and later tests run with the default setting.
        ex::allow_vector_forms(form);
        smoother.plane(image.plane(), out.plane(), directions.plane());
        ex::allow_vector_forms(VectorForms::Widest);
        for (int r = 0; r < side; ++r) {
            for (int c = 0; c < side; ++c) {
                ASSERT_EQ(out.at(r, c), smoother.pixel(image.plane(), r, c, directions.at(r, c)))
                    << r << "," << c << " form " << form_name(form);
            }
        }
    }
}

// Plain per-pixel smoothing straight from the kernel table: taps outside the image left out, the sum
// divided by the weights of the taps inside.
uint8_t reference_smoothed(const Image& image, int r, int c, uint8_t direction) {
    // Only the direction bits choose the kernel, and a code past the table falls back to the
    // clipped 3 x 3 mean.
    const int code = direction & ex::kDirectionBits;
    if (code >= ex::kDirectionCodes) return clipped_3x3_mean(image, r, c);
    const ex::KernelRow& row = ex::smoothing_kernels()[static_cast<size_t>(code)];
    const auto inside = [&](int rr, int cc) { return rr >= 0 && cc >= 0 && rr < image.side && cc < image.side; };
    // The sums are held in 64 bits so the reference itself cannot overflow. Each tap is applied at
    // both +(dr, dc) and -(dr, dc), each side on its own only when inside. For example, when a
    // mirrored tap falls outside, the divisor is the centre weight plus that tap weight once.
    int64_t acc = int64_t{row.centre} * image.at(r, c), weights = row.centre;
    for (int i = 0; i < row.taps; ++i) {
        const ex::KernelTap& t = row.tap[static_cast<size_t>(i)];
        for (const int sign : {1, -1}) {
            const int rr = r + sign * t.dr, cc = c + sign * t.dc;
            if (inside(rr, cc)) acc += int64_t{t.weight} * image.at(rr, cc), weights += t.weight;
        }
    }
    // Truncating division, the rounding the image pass must reproduce.
    return static_cast<uint8_t>(acc / weights);
}

TEST(OrientedSmoothing, WholeImageEqualsPlainKernelSumsForMixedAndExtremeCodes) {
    // Eight-pixel blocks mixing every code, blocks of one code, and extreme values (all 0 / all 255 runs
    // reach the largest sums the vector arithmetic must divide exactly).
    std::mt19937 rng(5);
    // Sides 37 and 101 are not multiples of eight, so rows end in partial blocks, while 64 splits
    // evenly.
    for (const int side : {37, 64, 101}) {
        Image image(side), directions(side), out(side);
        for (size_t i = 0; i < image.pixels.size(); ++i) {
            // One pixel in eight is 0 and one in eight is 255, besides random greys.
            const uint32_t pick = rng() % 8;
            image.pixels[i] = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<uint8_t>(rng() & 0xFF);
        }
        for (int r = 0; r < side; ++r) {
            // Two rows in three get a random code per pixel, and every third row one code
            // throughout, giving both mixed and uniform blocks.
            const bool mixed = r % 3 != 0;
            const auto rowCode = static_cast<uint8_t>(rng() % 256);
            for (int c = 0; c < side; ++c)
                directions.at(r, c) = mixed ? static_cast<uint8_t>(rng() % 256) : rowCode;
        }
        // On the 64 side the top half is all 255, long runs that reach the largest weighted sums.
        if (side == 64) std::fill(image.pixels.begin(), image.pixels.begin() + side * side / 2, uint8_t{255});
        for (const VectorForms form : kVectorForms) {
            ex::allow_vector_forms(form);
            ex::smooth_along(image.plane(), out.plane(), directions.plane());
            ex::allow_vector_forms(VectorForms::Widest);
            for (int r = 0; r < side; ++r) {
                for (int c = 0; c < side; ++c) {
                    ASSERT_EQ(out.at(r, c), reference_smoothed(image, r, c, directions.at(r, c)))
                        << side << ": " << r << "," << c << " direction " << int{directions.at(r, c)} << " form "
                        << form_name(form);
                }
            }
        }
    }
}

TEST(OrientedSmoothing, KernelWeightsFitSixteenBits) {
    // The image pass multiplies 16-bit pixel sums by 16-bit weights.
    for (const ex::KernelRow& row : ex::smoothing_kernels()) {
        // The centre weight must fit a signed 16-bit lane like the tap weights.
        ASSERT_LE(row.centre, INT16_MAX);
        for (int i = 0; i < row.taps; ++i) ASSERT_LE(row.tap[static_cast<size_t>(i)].weight, INT16_MAX);
    }
}

TEST(OrientedSmoothing, SmoothsAlongTheDirectionNotAcrossIt) {
    Image line = white(40), out(40), directions(40);
    // The dark line is row 20 across every column, on a white field.
    draw_line(line, 20, 0, 20, 39);  // a dark line along the rows
    // Code 0 smooths along rows, so the line pixel stays 0 and the row above stays 255; no row is
    // mixed into another.
    std::fill(directions.pixels.begin(), directions.pixels.end(), uint8_t{0});
    ex::smooth_along(line.plane(), out.plane(), directions.plane());
    EXPECT_EQ(out.at(20, 20), 0);
    EXPECT_EQ(out.at(19, 20), 255);
    // Code 60 smooths along the column, crossing the line. The expected 2550 / 11 = 231 matches
    // eleven equally weighted pixels, one of them dark.
    std::fill(directions.pixels.begin(), directions.pixels.end(), uint8_t{60});
    ex::smooth_along(line.plane(), out.plane(), directions.plane());
    EXPECT_EQ(out.at(20, 20), 255 * 10 / 11);  // one dark pixel of eleven on the column
}

// density is written to every H pixel; expected is the binarised value wanted at the centre.
struct DensityCase {
    uint8_t density;
    uint8_t expected;
};

class DensityWindow : public ::testing::TestWithParam<DensityCase> {};

// Centre 100 on black; white only at Chebyshev distance 4..5: the 7 x 7 mean is 2, the 11 x 11 mean 152,
// the 15 x 15 mean 82. Dense neighbourhoods use 7 x 7, medium 11 x 11, sparse 15 x 15.
TEST_P(DensityWindow, PicksTheWindowByDensity) {
    const auto [density, expected] = GetParam();
    ex::Workspace ws(41);
    Image w(41, 0);
    // Inside rows and columns 15..25, pixels at Chebyshev distance 4 or 5 from (20, 20) are white,
    // and the rest of the image stays black.
    for (int r = 15; r <= 25; ++r) {
        for (int c = 15; c <= 25; ++c) {
            if (std::max(std::abs(r - 20), std::abs(c - 20)) >= 4) w.at(r, c) = 255;
        }
    }
    w.at(20, 20) = 100;
    // W holds the grey image and H the density map that binarise_by_density reads; T1..T3 and
    // lines are its scratch.
    std::memcpy(ws.W().px, w.pixels.data(), w.pixels.size());
    std::memset(ws.H().px, density, ws.H().size());
    ex::binarise_by_density(ws.W(), ws.H(), ws.T1(), ws.T2(), ws.T3(), ws.lines());
    // The centre 100 turns white only when the chosen window's mean is at most 100, which holds
    // for the 7 x 7 (2) and 15 x 15 (82) windows but not the 11 x 11 (152).
    EXPECT_EQ(ws.W().at(20, 20), expected);
}

// The pairs 130/129 and 115/114 sit on either side of the two density limits: 130 and 255 are
// dense, 115..129 medium, and 114 or less sparse.
INSTANTIATE_TEST_SUITE_P(Densities, DensityWindow,
                         ::testing::Values(DensityCase{255, 255}, DensityCase{130, 255}, DensityCase{129, 0},
                                           DensityCase{115, 0}, DensityCase{114, 255}, DensityCase{0, 255}));

TEST(RidgeDensity, EqualsPlainCountsOverTheClippedWindow) {
    // A random binary image with sparse and dense parts and background patches in the orientation map.
    std::mt19937 rng(9);
    const int side = 90;
    Image binary(side), orientation(side);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            // Mostly two-level, with some grey values (the test is a weighted sum, exact for any values).
            const uint32_t odds = c < side / 2 ? 3u : 40u;
            binary.at(r, c) = rng() % odds == 0 ? 0
                              : rng() % 9 == 0  ? static_cast<uint8_t>(200 + rng() % 56)
                                                : 255;
            // Background patches come in blocks of 15 rows by 20 columns wherever (r/15 + c/20) %
            // 4 is 0.
            const bool background = (r / 15 + c / 20) % 4 == 0;
            orientation.at(r, c) = background ? ex::kBackground : static_cast<uint8_t>(rng() % 128);
        }
    }
    // The near-ridge test is a weighted 3 x 3 sum: centre times 4, the four edge neighbours once
    // each, and a quarter of the diagonals (truncated), minus 9. All white gives 1020 + 1020 + 255
    // - 9 = 2286, and all black gives -9. Pixels on the border never count.
    const auto near_ridge = [&](int r, int c) {
        if (r < 1 || c < 1 || r >= side - 1 || c >= side - 1) return false;
        const int diagonals =
            binary.at(r - 1, c - 1) + binary.at(r - 1, c + 1) + binary.at(r + 1, c - 1) + binary.at(r + 1, c + 1);
        return 4 * binary.at(r, c) + binary.at(r, c - 1) + binary.at(r, c + 1) + binary.at(r - 1, c) +
                   binary.at(r + 1, c) + diagonals / 4 - 9 <=
               ex::kNearRidgeLimit;
    };
    // A pixel enters the window counts only inside the one-pixel border and with the background
    // bit clear.
    const auto counted = [&](int r, int c) {
        return r >= 1 && c >= 1 && r < side - 1 && c < side - 1 && (orientation.at(r, c) & ex::kBackgroundBit) == 0;
    };
    // The density is measured in place, so the plane starts as a copy of the binary image.
    Image density = binary, spare(side);
    ex::ScratchLines lines(side);
    ex::measure_ridge_density(density.plane(), orientation.plane(), spare.plane(), lines);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            uint32_t mask = 0, near = 0;
            // The window has radius kDensityRadius and is clipped to the image, not padded.
            for (int rr = std::max(0, r - ex::kDensityRadius); rr <= std::min(side - 1, r + ex::kDensityRadius); ++rr) {
                for (int cc = std::max(0, c - ex::kDensityRadius); cc <= std::min(side - 1, c + ex::kDensityRadius);
                     ++cc) {
                    if (!counted(rr, cc)) continue;
                    ++mask;
                    near += near_ridge(rr, cc);
                }
            }
            const uint8_t o = orientation.at(r, c);
            const uint8_t expected =
                (o & ex::kBackgroundBit) != 0 || mask == 0
                    ? 0
                    : static_cast<uint8_t>(near * 255 / mask * ex::kDirectionFactor[o & ex::kDirectionBits] / 100);
            ASSERT_EQ(density.at(r, c), expected) << r << "," << c;
        }
    }
}

TEST(RidgeDensity, RowRuleEqualsThePlainQuotientsForEveryCountAndDirection) {
    // Every pair of window counts a 33 x 33 window can hold (whole-number and nearly whole shares among
    // them), each with a direction code, no direction or background in turn.
    std::vector<uint16_t> mask, near;
    std::vector<uint8_t> orientation;
    constexpr int kArea = (2 * ex::kDensityRadius + 1) * (2 * ex::kDensityRadius + 1);
    // m = 0 is included so that empty windows are covered, and k runs up to m, the all-near share.
    for (int m = 0; m <= kArea; ++m) {
        for (int k = 0; k <= m; ++k) {
            mask.push_back(static_cast<uint16_t>(m));
            near.push_back(static_cast<uint16_t>(k));
            // (m*7 + k) % 256 spreads the orientation bytes over direction codes, high-bit codes
            // and background.
            orientation.push_back(static_cast<uint8_t>((m * 7 + k) % 256));
        }
    }
    const int count = static_cast<int>(mask.size());
    for (const VectorForms form : kVectorForms) {
        std::vector<uint8_t> out(mask.size());
        ex::allow_vector_forms(form);
        ex::ridge_densities(mask.data(), near.data(), orientation.data(), count, out.data());
        ex::allow_vector_forms(VectorForms::Widest);
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t o = orientation[i];
            const uint8_t expected =
                (o & ex::kBackgroundBit) != 0 || mask[i] == 0
                    ? 0
                    : static_cast<uint8_t>(near[i] * 255u / mask[i] * ex::kDirectionFactor[o & ex::kDirectionBits] / 100);
            ASSERT_EQ(out[i], expected) << mask[i] << " " << near[i] << " " << int{o} << " form " << form_name(form);
        }
    }
}

// Like clipped_3x3_mean for any radius; the window is clipped to the image and the mean truncated.
uint8_t clipped_mean(const Image& image, int r, int c, int radius) {
    int sum = 0, count = 0;
    for (int rr = std::max(0, r - radius); rr <= std::min(image.side - 1, r + radius); ++rr) {
        for (int cc = std::max(0, c - radius); cc <= std::min(image.side - 1, c + radius); ++cc)
            sum += image.at(rr, cc), ++count;
    }
    return static_cast<uint8_t>(sum / count);
}

TEST(Binarisation, EveryThresholdAndTheMajorityEqualPlainPerPixelRules) {
    std::mt19937 rng(21);
    const int side = 53;
    Image grey(side), density(side);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            // Where (r*13 + c*7) % 9 < 4 the grey is dark (0..119), otherwise light (120..255), so
            // both windows see mixed contrast.
            grey.at(r, c) = static_cast<uint8_t>((r * 13 + c * 7) % 9 < 4 ? rng() % 120 : 120 + rng() % 136);
            density.at(r, c) = static_cast<uint8_t>(100 + rng() % 45);  // around both density limits
        }
    }
    ex::Workspace ws(side);
    std::memcpy(ws.W().px, grey.pixels.data(), grey.pixels.size());
    // The result goes to H: a pixel is white when it is at least the truncated average of the near
    // and far clipped means.
    ex::binarise_two_windows(ws.W(), ws.H(), ws.T1(), ws.T2(), ws.lines());
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const int threshold = (clipped_mean(grey, r, c, ex::kBinariseNearRadius) +
                                   clipped_mean(grey, r, c, ex::kBinariseFarRadius)) / 2;
            ASSERT_EQ(ws.H().at(r, c), grey.at(r, c) >= threshold ? ex::kWhite : ex::kRidge) << r << "," << c;
        }
    }

    // H is then overwritten with the density map, and binarise_by_density writes its binary result
    // over W.
    std::memcpy(ws.H().px, density.pixels.data(), density.pixels.size());
    ex::binarise_by_density(ws.W(), ws.H(), ws.T1(), ws.T2(), ws.T3(), ws.lines());
    Image binary(side);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const int d = density.at(r, c);
            // Density above kDenseAbove picks the dense radius, above kSparseAtMost the medium
            // one, and otherwise the sparse one; a pixel is white when at least its window mean.
            const int radius = d > ex::kDenseAbove ? ex::kDenseRadius : d > ex::kSparseAtMost ? ex::kMediumRadius
                                                                                            : ex::kSparseRadius;
            binary.at(r, c) = grey.at(r, c) >= clipped_mean(grey, r, c, radius) ? ex::kWhite : ex::kRidge;
            ASSERT_EQ(ws.W().at(r, c), binary.at(r, c)) << r << "," << c;
        }
    }

    // The majority pass reads the binary W, with T1 as scratch. Interior pixels turn white when 5
    // or more of their 9 neighbours (centre included) are white, and the frame is forced white.
    ex::clean_by_majority(ws.W(), ws.T1());
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            int white = 0;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    white += rr >= 0 && cc >= 0 && rr < side && cc < side && binary.at(rr, cc) == ex::kWhite;
                }
            }
            const bool frame = r == 0 || c == 0 || r == side - 1 || c == side - 1;
            ASSERT_EQ(ws.W().at(r, c), frame || white >= 5 ? ex::kWhite : ex::kRidge) << r << "," << c;
        }
    }
}

TEST(CounterSmoothing, RefreshKeepsTheBackgroundBitAndSetsCountersOnlyInTheForeground) {
    // Against the plain per-pixel rule over a fresh orientation field of the same image.
    const int side = 72;
    Image w = ridge_rings(side, 9.0, 30);
    std::mt19937 rng(13);
    Image o(side), h(side);
    for (size_t i = 0; i < o.pixels.size(); ++i) {
        // A third of O is background and the rest are direction codes 0..119; H gets random bytes
        // so that its non-counter bits are checked.
        o.pixels[i] = static_cast<uint8_t>(rng() % 3 == 0 ? ex::kBackground : rng() % 120);
        h.pixels[i] = static_cast<uint8_t>(rng() & 0xFF);
    }
    Image directions(side), anisotropy(side);
    const Plane anisotropyPlane = anisotropy.plane();
    ex::ScratchLines lines(side);
    // A fresh orientation field of the same image, with its anisotropy, gives the expected values.
    ex::orientation_field(w.plane(), ex::kRidgeFlowRadius, directions.plane(), &anisotropyPlane, false, lines);
    Image refreshedO = o, refreshedH = h, spare1(side), spare2(side);
    ex::refresh_orientation_and_counters(w.plane(), refreshedO.plane(), refreshedH.plane(), spare1.plane(),
                                         spare2.plane(), lines);
    int counted = 0;
    for (size_t i = 0; i < o.pixels.size(); ++i) {
        const uint8_t background = o.pixels[i] & ex::kBackgroundBit;
        // O takes the new direction but keeps the old background bit.
        ASSERT_EQ(refreshedO.pixels[i], directions.pixels[i] | background) << i;
        const uint8_t counter = background != 0 ? 0 : ex::smoothing_counter(anisotropy.pixels[i]);
        // H keeps its bits outside kCounterBits, and the counter comes from the anisotropy in the
        // foreground and is 0 in the background.
        ASSERT_EQ(refreshedH.pixels[i], (h.pixels[i] & ~ex::kCounterBits) | counter) << i;
        counted += counter != 0;
    }
    // At least one nonzero counter shows that the foreground branch was exercised.
    EXPECT_GT(counted, 0);
}

TEST(CounterSmoothing, MergeGivesEveryAnisotropyItsCounterInTheForegroundOnly) {
    // Every anisotropy value in the foreground and in the background, next to varied H bits, over a length
    // that leaves a tail after the sixteen-pixel steps.
    std::vector<uint8_t> o, h, direction, anisotropy;
    for (int b = 0; b < 256; ++b) {
        // Old O values: plain code 17, 17 with 0x80, background and 119.
        for (const uint8_t oldO : {uint8_t{17}, uint8_t{0x80 | 17}, ex::kBackground, uint8_t{119}}) {
            anisotropy.push_back(static_cast<uint8_t>(b));
            o.push_back(oldO);
            direction.push_back(static_cast<uint8_t>((b * 7) % 120));
            h.push_back(static_cast<uint8_t>(b * 13 + oldO));
        }
    }
    // Five extra pixels make 256 * 4 + 5 = 1029, which leaves 5 after the sixteen-pixel steps.
    for (int extra = 0; extra < 5; ++extra) {
        anisotropy.push_back(static_cast<uint8_t>(25 + extra)), o.push_back(3), direction.push_back(9),
            h.push_back(0xFF);
    }
    std::vector<uint8_t> mergedO = o, mergedH = h;
    ex::merge_orientation_and_counters(mergedO.data(), mergedH.data(), direction.data(), anisotropy.data(),
                                       o.size());
    for (size_t i = 0; i < o.size(); ++i) {
        const uint8_t background = o[i] & ex::kBackgroundBit;
        ASSERT_EQ(mergedO[i], direction[i] | background) << i;
        const uint8_t counter = background != 0 ? 0 : ex::smoothing_counter(anisotropy[i]);
        ASSERT_EQ(mergedH[i], (h[i] & ~ex::kCounterBits) | counter)
            << i << " anisotropy " << int{anisotropy[i]};
    }
}

TEST(SmoothingCounter, RunsFromZeroToFourAboveAnisotropyTwentyOne) {
    const std::pair<int, int> cases[] = {{0, 0},  {20, 0}, {21, 0}, {22, 1}, {23, 1},
                                         {24, 2}, {27, 3}, {30, 4}, {31, 4}, {255, 4}};
    // Anisotropy 21 or below gives 0, 22..23 give 1, 24 gives 2, 27 gives 3, and 30 and above give
    // 4.
    for (const auto& [b, counter] : cases) EXPECT_EQ(ex::smoothing_counter(b), counter) << b;
}

TEST(CounterSmoothing, SmoothsEachPixelAsOftenAsItsCounterAndKeepsTheDensity) {
    // Every O is kNoDirection, so each smoothing is the clipped 3 x 3 mean. H is 0xA8 with
    // counters 3 at (10, 10) and 1 at (4, 15), two pixels too far apart to affect each other.
    Image w = gradient(20), o(20, ex::kNoDirection), h(20, 0xA8);
    h.at(10, 10) = 0xA8 | 3;
    h.at(4, 15) = 0xA8 | 1;
    Image expected = w;
    Image pass = w;
    for (int k = 0; k < 3; ++k) {  // only (10, 10) changes after the first pass
        const uint8_t v = clipped_3x3_mean(pass, 10, 10);
        if (k == 0) expected.at(4, 15) = clipped_3x3_mean(pass, 4, 15);
        pass.at(10, 10) = v;
        if (k == 0) pass.at(4, 15) = expected.at(4, 15);
    }
    expected.at(10, 10) = pass.at(10, 10);
    ex::CounterSmoothingScratch scratch;
    // The return value is the number of passes, here the largest counter, 3. Afterwards every H
    // byte is 0xA8 again, so the counters run down to zero while the other bits stay.
    EXPECT_EQ(ex::smooth_by_counters(w.plane(), o.plane(), h.plane(), scratch), 3);
    EXPECT_EQ(w.pixels, expected.pixels);
    for (const uint8_t v : h.pixels) ASSERT_EQ(v, 0xA8);
}

TEST(CounterSmoothing, RunsOfCountedPixelsEqualPixelByPixelPasses) {
    // Counters in runs of every length, across row ends and the border band, over random directions; the
    // passes done pixel by pixel from the values before each pass.
    std::mt19937 rng(21);
    const int side = 70;
    Image w(side), o(side), h(side);
    for (auto& p : w.pixels) p = static_cast<uint8_t>(rng() & 0xFF);
    for (auto& p : o.pixels) p = static_cast<uint8_t>(rng() % 4 == 0 ? ex::kBackground : rng() % 128);
    for (size_t i = 0; i < h.pixels.size();) {
        const size_t run = 1 + rng() % 50;
        // A third of the runs have counter 0 and the rest 1..4, and the upper bits (& 0xF8) are
        // random so that they are checked unchanged.
        const auto counter = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : 1 + rng() % 4);
        for (size_t k = 0; k < run && i < h.pixels.size(); ++k, ++i)
            h.pixels[i] = static_cast<uint8_t>((rng() & 0xF8) | counter);
    }
    Image expectedW = w, expectedH = h;
    const ex::DirectionalSmoother smoother(side);
    int expectedPasses = 0;
    // Each reference pass computes every pending pixel from W as it was before the pass, then
    // writes all of them and decrements their counters. The passes stop when no counter is left,
    // which takes as many passes as the largest counter.
    for (;;) {
        std::vector<size_t> pending;
        for (size_t i = 0; i < expectedH.pixels.size(); ++i) {
            if ((expectedH.pixels[i] & ex::kCounterBits) != 0) pending.push_back(i);
        }
        if (pending.empty()) break;
        std::vector<uint8_t> values;
        for (const size_t i : pending) {
            // O serves as the direction, so background pixels take the 3 x 3 mean.
            values.push_back(smoother.pixel(expectedW.plane(), static_cast<int>(i) / side,
                                            static_cast<int>(i) % side, o.pixels[i]));
        }
        for (size_t k = 0; k < pending.size(); ++k) {
            expectedW.pixels[pending[k]] = values[k];
            --expectedH.pixels[pending[k]];
        }
        ++expectedPasses;
    }
    for (const VectorForms form : kVectorForms) {
        Image formW = w, formH = h;
        ex::CounterSmoothingScratch scratch;
        ex::allow_vector_forms(form);
        const int passes = ex::smooth_by_counters(formW.plane(), o.plane(), formH.plane(), scratch);
        ex::allow_vector_forms(VectorForms::Widest);
        EXPECT_EQ(passes, expectedPasses) << form_name(form);
        EXPECT_EQ(formW.pixels, expectedW.pixels) << form_name(form);
        EXPECT_EQ(formH.pixels, expectedH.pixels) << form_name(form);
    }
}

TEST(MajorityCleanUp, FiveWhitePixelsOfNineMakeWhiteAndTheFrameTurnsWhite) {
    for (int whites = 0; whites <= 9; ++whites) {
        Image w(5, 0), spare(5);
        // The first `whites` pixels of the 3 x 3 around (2, 2), row by row, are made white.
        for (int k = 0; k < whites; ++k) w.at(1 + k / 3, 1 + k % 3) = 255;
        ex::clean_by_majority(w.plane(), spare.plane());
        EXPECT_EQ(w.at(2, 2), whites >= 5 ? 255 : 0) << whites;
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(w.at(0, i), 255);
            ASSERT_EQ(w.at(4, i), 255);
            ASSERT_EQ(w.at(i, 0), 255);
            ASSERT_EQ(w.at(i, 4), 255);
        }
    }
}

// A copy of each reported stage image, keyed by stage name.
struct StageCapture {
    std::map<std::string, std::vector<uint8_t>> images;
};

// The stage callback copies side * side bytes under the stage name, replacing any earlier image of
// that name.
void capture(void* context, const char* stage, const uint8_t* pixels, int side) noexcept {
    auto* c = static_cast<StageCapture*>(context);
    c->images[stage].assign(pixels, pixels + static_cast<size_t>(side) * static_cast<size_t>(side));
}

TEST(Binarisation, CleanImageIsTwoLevelWithWhiteFrameAndWhiteBackground) {
    const int side = 200;
    Image image = ridge_rings(side, 9.0, 85);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c)
            image.at(r, c) = static_cast<uint8_t>(image.at(r, c) / 2 + (r * 7 + c * 3) % 40);
    }
    StageCapture stages;
    ex::ExtractionWorkspace workspace(side);
    std::vector<scancore::features::DetectedMinutia> minutiae;
    ASSERT_EQ(ex::run_extraction(image.pixels.data(), side, minutiae, workspace, {capture, &stages}),
              scancore::features::ExtractStatus::Ok);
    // .at throws if the pipeline did not report these stages.
    const std::vector<uint8_t>& binary = stages.images.at("clean_binary");
    const std::vector<uint8_t>& looseMask = stages.images.at("loose_mask");
    int ridge = 0;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const size_t i = static_cast<size_t>(r) * side + c;
            ASSERT_TRUE(binary[i] == 0 || binary[i] == 255) << r << "," << c;
            const bool frame = r == 0 || c == 0 || r == side - 1 || c == side - 1;
            // The frame and every pixel the loose mask marks as background must come out white.
            if (frame || looseMask[i] == ex::kBackground) {
                ASSERT_EQ(binary[i], 255) << r << "," << c;
            }
            ridge += binary[i] == 0;
        }
    }
    // More than 200 * 200 / 10 = 4000 ridge pixels.
    EXPECT_GT(ridge, side * side / 10);  // the rings are there
}

}  // namespace
}  // namespace extract_test
