// Front end: local normalisation, orientation field, foreground masks and the usable-foreground test.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <random>

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/window_sums.h"
#include "features/extract/wide_vectors.h"
#include "fixtures.h"

namespace extract_test {
namespace {

namespace ex = scancore::features::extract;

// The front end as the pipeline runs it, on a workspace.
struct FrontEnd {
    // Runs the front end in pipeline order, each stage reading the previous stage's plane. The
    // input is copied into W and smoothed. Its local mean goes into H, and H is replaced by the
    // normalised image. That image is smoothed twice and copied back into W, because
    // orientation_field reads W. Directions go into O and anisotropy into A. The loose mask is
    // then applied to O and the strict one to a copy in O2. The usable test runs last.
    explicit FrontEnd(const Image& input) : ws(input.side) {
        std::memcpy(ws.W().px, input.pixels.data(), input.pixels.size());
        // Pre-smoothing happens in place on W, so the local mean on the next line is taken over
        // the smoothed pixels rather than the raw input.
        ex::box_mean_in_place(ws.W(), ws.T1(), ex::kPreSmoothRadius, ws.lines());
        // H holds the mean going in; normalise_locally reads it from that plane and overwrites it
        // with the normalised result, as the LocalNormalisation test below relies on when it
        // compares its second plane.
        ex::box_mean(ws.W(), ws.H(), ex::kLocalMeanRadius, ws.lines());
        // T1 and T2 are only working planes here; the normalised image ends up in H, not W.
        ex::normalise_locally(ws.W(), ws.H(), ws.T1(), ws.T2(), ws.lines());
        // Two radius-1 passes smooth the normalised image a little before directions are measured.
        ex::box_mean_in_place(ws.H(), ws.T1(), 1, ws.lines());
        ex::box_mean_in_place(ws.H(), ws.T1(), 1, ws.lines());
        // orientation_field reads W, so the smoothed normalised image must be copied from H into W
        // first.
        std::memcpy(ws.W().px, ws.H().px, ws.W().size());
        // The local Plane is passed by pointer; the anisotropy it receives is later read back
        // through ws.A(), so it refers to the workspace's A storage.
        const ex::Plane a = ws.A();
        // The final true is the flat limit, the same flag that orientation_from_sums takes in the
        // tests below.
        ex::orientation_field(ws.W(), ex::kOrientationRadius, ws.O(), &a, true, ws.lines());
        // The copy must come before either mask runs, so that both masks start from the same
        // unmasked directions.
        std::memcpy(ws.O2().px, ws.O().px, ws.W().size());
        // The loose limit is applied to O and the strict limit to O2; the ridge-disc test checks
        // that the strict foreground lies inside the loose one.
        ex::mask_background(ws.A(), ws.O(), ex::kLooseMaskAnisotropy, ws.lines());
        ex::mask_background(ws.A(), ws.O2(), ex::kStrictMaskAnisotropy, ws.lines());
        // The usable decision is taken on the strict mask, together with the normalised image and
        // the anisotropy.
        usable = ex::has_usable_foreground(ws.W(), ws.A(), ws.O2());
    }
    // Owns every plane the stages read and write; the tests inspect results directly through it.
    ex::Workspace ws;
    bool usable = false;
};

// Compares every pixel of the plane, so a single differing value anywhere makes it false.
bool all_equal(const ex::Plane& p, uint8_t value) {
    for (size_t i = 0; i < p.size(); ++i) {
        if (p.px[i] != value) return false;
    }
    return true;
}

// The grey levels include both extremes, so neither a black nor a white flat image may produce
// directions, foreground or a usable verdict.
TEST(FrontEnd, UniformImageHasNoForeground) {
    for (const uint8_t grey : {0, 90, 128, 255}) {
        FrontEnd f(Image(96, grey));
        EXPECT_TRUE(all_equal(f.ws.A(), ex::kFlatAnisotropy)) << int{grey};
        EXPECT_TRUE(all_equal(f.ws.O(), ex::kBackground)) << int{grey};
        EXPECT_TRUE(all_equal(f.ws.O2(), ex::kBackground)) << int{grey};
        EXPECT_FALSE(f.usable) << int{grey};
    }
}

TEST(ForegroundMask, EqualsPlainCountsOverTheClippedWindow) {
    // Patches of flat, directional and in-between anisotropy, so both sides of every limit occur.
    std::mt19937 rng(3);
    const int side = 150;
    Image anisotropy(side), orientation(side);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            // Rows are split into bands of 23 and columns into bands of 19, and each block gets a
            // patch number from 0 to 4. For example, r = 23, c = 0 gives (1·7 + 0) % 5 = 2. Patch
            // 0 is entirely flat (255).
            const uint32_t patch = (static_cast<uint32_t>(r / 23) * 7 + static_cast<uint32_t>(c / 19) * 3) % 5;
            const uint32_t pick = rng() % 10;
            // In patch p, a pixel has a p-in-10 chance of a random value 0..199, then a value
            // 180..255 up to pick 7, and otherwise 255. Higher patches are therefore more
            // directional, and the 180..255 range places values around the thresholds.
            anisotropy.at(r, c) = patch == 0   ? 255
                                  : pick < patch ? static_cast<uint8_t>(rng() % 200)
                                  : pick < 8     ? static_cast<uint8_t>(180 + rng() % 76)
                                                 : 255;
            // Random direction values that the mask must either keep unchanged or replace by
            // kBackground.
            orientation.at(r, c) = static_cast<uint8_t>(rng() % 120);
        }
    }
    // A threshold of 0 is included because nothing is below 0: the directional count is then
    // always 0, and only the flat count decides.
    for (const uint8_t threshold : {ex::kLooseMaskAnisotropy, ex::kStrictMaskAnisotropy, uint8_t{0}}) {
        // Each vector form must give exactly the plain result; the form is set back to Widest
        // afterwards so that later tests run with the default.
        for (const VectorForms form : kVectorForms) {
            Image masked = orientation;
            ex::ScratchLines lines(side);
            ex::allow_vector_forms(form);
            ex::mask_background(anisotropy.plane(), masked.plane(), threshold, lines);
            ex::allow_vector_forms(VectorForms::Widest);
            int background = 0;
            for (int r = 0; r < side; ++r) {
                for (int c = 0; c < side; ++c) {
                    int directional = 0, flat = 0;
                    // The window is clipped at the image edges, so border pixels count fewer
                    // neighbours than interior ones.
                    for (int rr = std::max(0, r - ex::kMaskRadius);
                         rr <= std::min(side - 1, r + ex::kMaskRadius); ++rr) {
                        for (int cc = std::max(0, c - ex::kMaskRadius);
                             cc <= std::min(side - 1, c + ex::kMaskRadius); ++cc) {
                            directional += anisotropy.at(rr, cc) < threshold;
                            flat += anisotropy.at(rr, cc) == ex::kFlatAnisotropy;
                        }
                    }
                    // A pixel stays foreground only if the window has few enough flat pixels and
                    // enough pixels counted as either directional or flat.
                    const bool foreground =
                        flat <= ex::kMaskMaxFlatPixels && directional + flat > ex::kMaskMinCountedPixels;
                    // Foreground pixels must keep their original direction value, and all others
                    // must become kBackground.
                    ASSERT_EQ(masked.at(r, c), foreground ? orientation.at(r, c) : ex::kBackground)
                        << r << "," << c << " threshold " << int{threshold};
                    background += !foreground;
                }
            }
            // Every threshold must give some background. The check for some foreground is skipped
            // at threshold 0, where only flat pixels count and all-background can occur.
            EXPECT_GT(background, 0);
            if (threshold != 0) {
                EXPECT_LT(background, side * side);
            }
        }
    }
}

// Points near the middle of a 160-pixel image must survive the strict mask, and points near the
// corners must be dropped.
TEST(FrontEnd, RidgeDiscIsForegroundAndCornersAreBackground) {
    FrontEnd f(ridge_rings(160, 9.0, 70));
    EXPECT_TRUE(f.usable);
    EXPECT_NE(f.ws.O2().at(80, 80), ex::kBackground);
    EXPECT_NE(f.ws.O2().at(80, 40), ex::kBackground);
    EXPECT_EQ(f.ws.O().at(2, 2), ex::kBackground);
    EXPECT_EQ(f.ws.O2().at(157, 157), ex::kBackground);
    // The strict mask lies inside the loose one.
    for (size_t i = 0; i < f.ws.W().size(); ++i) {
        if (f.ws.O2().px[i] != ex::kBackground) {
            // Fails at the first pixel that the strict mask keeps but the loose mask drops.
            ASSERT_NE(f.ws.O().px[i], ex::kBackground) << i;
        }
    }
}

// orientation_field is run alone, with no masking, on rings, stripes and a flat grey image. Every
// output must be a real direction code or kNoDirection, never kBackground.
TEST(FrontEnd, DirectionsAreCodesOrNoDirectionAndBackgroundComesOnlyFromTheMasks) {
    for (const Image& image : {ridge_rings(128, 9.0, 60), ridge_stripes(96, 8.0, 33.0), Image(64, 77)}) {
        ex::Workspace ws(image.side);
        std::memcpy(ws.W().px, image.pixels.data(), image.pixels.size());
        const ex::Plane a = ws.A();
        ex::orientation_field(ws.W(), ex::kOrientationRadius, ws.O(), &a, true, ws.lines());
        for (size_t i = 0; i < ws.O().size(); ++i) {
            const uint8_t d = ws.O().px[i];
            ASSERT_TRUE(d < ex::kDirectionCodes || d == ex::kNoDirection) << int{d} << " at " << i;
        }
    }
}

// Direction codes wrap around. For example, codes 1 and kDirectionCodes − 1 give d =
// kDirectionCodes − 2, and the result is min(d, 2) = 2.
int circular_code_distance(int a, int b) {
    const int d = std::abs(a - b) % ex::kDirectionCodes;
    return std::min(d, ex::kDirectionCodes - d);
}

// A stripe angle in degrees and the direction code expected for it; in the cases below the code
// grows by two for every three degrees.
struct StripeCase {
    double angleDegrees;
    int code;
};

class OrientationOfStripes : public ::testing::TestWithParam<StripeCase> {};

TEST_P(OrientationOfStripes, CodeFollowsTheRidgeAngle) {
    const StripeCase c = GetParam();
    const Image image = ridge_stripes(96, 9.0, c.angleDegrees);
    ex::Workspace ws(96);
    const ex::Plane a = ws.A();
    std::memcpy(ws.W().px, image.pixels.data(), image.pixels.size());
    ex::orientation_field(ws.W(), ex::kOrientationRadius, ws.O(), &a, true, ws.lines());
    // Only the centre pixel is checked, and it may be off by up to two codes counted around the
    // circle.
    EXPECT_LE(circular_code_distance(ws.O().at(48, 48), c.code), 2) << "got " << int{ws.O().at(48, 48)};
    // The same centre pixel must also have low anisotropy, so the direction comes from a strongly
    // directional neighbourhood.
    EXPECT_LT(ws.A().at(48, 48), 100);  // clearly directional
}

// 0 along the rows, 30 along the diagonal through [r-1][c-1], 60 along the columns, 90 the other diagonal.
INSTANTIATE_TEST_SUITE_P(Angles, OrientationOfStripes,
                         ::testing::Values(StripeCase{0, 0}, StripeCase{22.5, 15}, StripeCase{45, 30},
                                           StripeCase{67.5, 45}, StripeCase{90, 60}, StripeCase{120, 80},
                                           StripeCase{135, 90}, StripeCase{165, 110}));

TEST(UsableForeground, MeanAnisotropyEqualsThePlainCountOfForegroundDirectionalAndDarkPixels) {
    // Random maps where every case is common: foreground or background, A = 255 or not, W just below, at and
    // just above the sampled level; sides that leave tails after the sixteen-pixel steps.
    for (const int side : {40, 67}) {
        std::mt19937 rng(static_cast<uint32_t>(side));
        Image w(side), a(side), o2(side);
        for (size_t i = 0; i < w.pixels.size(); ++i) {
            // W lies in 115..125, close to the level computed below, so pixels fall below, on and
            // above it.
            w.pixels[i] = static_cast<uint8_t>(120 + static_cast<int>(rng() % 11) - 5);
            // About half the pixels are flat (255); the rest get a random value 0..254, which is
            // never flat.
            a.pixels[i] = rng() % 2 == 0 ? ex::kFlatAnisotropy : static_cast<uint8_t>(rng() % 255);
            // About half the pixels are background; the rest get a value 0..119.
            o2.pixels[i] = rng() % 2 == 0 ? ex::kBackground : static_cast<uint8_t>(rng() % 120);
        }
        // The level: W sampled every 8th row and column, divided by (side - 8)^2 / 64 (not the sample count).
        uint64_t levelSum = 0;
        // The loops stop before side − 8. For side 40 that gives 4 × 4 = 16 samples and a divisor
        // of 32·32/64 = 16. For side 67 it gives 8 × 8 = 64 samples but a divisor of 59·59/64 =
        // 54, which raises the level.
        for (int r = 0; r < side - 8; r += 8) {
            for (int c = 0; c < side - 8; c += 8) levelSum += w.at(r, c);
        }
        const int64_t level = static_cast<int64_t>(levelSum) / ((side - 8) * (side - 8) / 64);
        uint64_t sum = 0, counted = 0;
        for (size_t i = 0; i < w.pixels.size(); ++i) {
            // A pixel that is foreground or not flat adds its own anisotropy. A flat background
            // pixel adds kFlatAnisotropy only where W is below the level. Any other pixel is left
            // out of both the sum and the count.
            if (o2.pixels[i] != ex::kBackground || a.pixels[i] != ex::kFlatAnisotropy) {
                sum += a.pixels[i], ++counted;
            } else if (w.pixels[i] < level) {
                sum += ex::kFlatAnisotropy, ++counted;
            }
        }
        // The expected value is the truncated integer mean, compared at both sides.
        EXPECT_EQ(ex::counted_anisotropy_mean(w.plane(), a.plane(), o2.plane()),
                  static_cast<int>(sum / counted))
            << side;
    }
}

TEST(OrientationFromSums, EqualSumsHaveNoDirection) {
    // The diagonal sums are scaled by 71/100 first, which makes these four sums equal.
    const ex::Orientation o = ex::orientation_from_sums(100000, 140846, 100000, 140846, true);
    EXPECT_EQ(o.direction, ex::kNoDirection);
    EXPECT_EQ(o.anisotropy, ex::kFlatAnisotropy);
    // All-zero sums must also give no direction; the anisotropy is not checked here.
    const ex::Orientation zero = ex::orientation_from_sums(0, 0, 0, 0, false);
    EXPECT_EQ(zero.direction, ex::kNoDirection);
}

// The same sums give direction 0 with or without the flat limit; the limit changes only the
// anisotropy, raising it to kFlatAnisotropy.
TEST(OrientationFromSums, WeakNeighbourhoodIsFlatOnlyWithTheLimit) {
    const ex::Orientation weak = ex::orientation_from_sums(1000, 20000, 30000, 20000, true);
    EXPECT_EQ(weak.direction, 0);
    EXPECT_EQ(weak.anisotropy, ex::kFlatAnisotropy);
    const ex::Orientation unlimited = ex::orientation_from_sums(1000, 20000, 30000, 20000, false);
    EXPECT_EQ(unlimited.direction, 0);
    EXPECT_LT(unlimited.anisotropy, 50);
}

TEST(OrientationFromSums, RowFunctionAgreesWithThePixelFunction) {
    // Random sums up to the largest a 41 x 41 window reaches, often tied or near-tied, and small ones.
    std::mt19937 rng(7);
    // 4099 is odd, so whatever the vector width, the row function is left with a tail of elements.
    constexpr int kCount = 4099;
    std::vector<uint32_t> sums[4];
    for (auto& s : sums) s.resize(kCount);
    for (int i = 0; i < kCount; ++i) {
        // Entries cycle through four magnitude ranges, so large, medium, tiny and small sums all
        // occur at every offset.
        const int kind = i % 4;
        const uint32_t top = kind == 0 ? 857310u : kind == 1 ? 70000u : kind == 2 ? 20u : 3000u;
        const uint32_t shared = rng() % (top + 1);
        // Each of the four sums takes the shared value with probability one in three, which often
        // produces exact ties.
        for (auto& s : sums) s[static_cast<size_t>(i)] = (rng() % 3 == 0) ? shared : rng() % (top + 1);
    }
    for (const VectorForms form : kVectorForms) {
        for (const bool flatLimit : {true, false}) {
            // directionsOnly receives the output of a call with a null anisotropy pointer, which
            // covers the path that writes directions only.
            std::vector<uint8_t> directions(kCount), anisotropy(kCount), directionsOnly(kCount);
            ex::allow_vector_forms(form);
            ex::orientations_from_sums(sums[0].data(), sums[1].data(), sums[2].data(), sums[3].data(), kCount,
                                       flatLimit, directions.data(), anisotropy.data());
            ex::orientations_from_sums(sums[0].data(), sums[1].data(), sums[2].data(), sums[3].data(), kCount,
                                       flatLimit, directionsOnly.data(), nullptr);
            ex::allow_vector_forms(VectorForms::Widest);
            for (size_t i = 0; i < kCount; ++i) {
                const ex::Orientation o =
                    ex::orientation_from_sums(sums[0][i], sums[1][i], sums[2][i], sums[3][i], flatLimit);
                ASSERT_EQ(directions[i], o.direction) << i << " form " << form_name(form);
                ASSERT_EQ(anisotropy[i], o.anisotropy) << i << " form " << form_name(form);
                ASSERT_EQ(directionsOnly[i], o.direction) << i << " form " << form_name(form);
            }
        }
    }
}

TEST(OrientationFromSums, RowFunctionAgreesWhereQuotientsAreWholeNumbersOrJustBeside) {
    // With the diagonals 0 the interpolation quotient is exactly 15 whatever the two axis sums are; small
    // diagonals (around the 71/100 steps) and axis sums one apart move it just off the whole number, with
    // divisors up to the largest the 41 x 41 window reaches: where a rounded quotient would truncate wrongly.
    std::vector<uint32_t> sums[4];
    // There are 4 big values × 7 others × 7 diagonals × 3 other diagonals × 2 orderings, giving
    // 1176 entries in all.
    for (const uint32_t big : {857310u, 524287u, 65536u, 999u}) {
        for (const uint32_t other : {0u, 1u, 2u, big / 3, big / 3 + 1, big - 1, big}) {
            for (const uint32_t diagonal : {0u, 1u, 2u, 141u, 142u, 143u, big / 2}) {
                for (const uint32_t otherDiagonal : {0u, 2u, 142u}) {
                    // The second ordering swaps the first and third sums and the second and
                    // fourth, so each combination is tested on both axes.
                    const uint32_t quad[2][4] = {{other, diagonal, big, otherDiagonal},
                                                 {big, otherDiagonal, other, diagonal}};
                    for (const auto& q : quad) {
                        for (size_t k = 0; k < 4; ++k) sums[k].push_back(q[k]);
                    }
                }
            }
        }
    }
    // The single count covers all entries, so they are processed in one row call.
    const int count = static_cast<int>(sums[0].size());
    for (const VectorForms form : kVectorForms) {
        std::vector<uint8_t> directions(sums[0].size()), anisotropy(sums[0].size());
        ex::allow_vector_forms(form);
        ex::orientations_from_sums(sums[0].data(), sums[1].data(), sums[2].data(), sums[3].data(), count,
                                   false, directions.data(), anisotropy.data());
        ex::allow_vector_forms(VectorForms::Widest);
        for (size_t i = 0; i < sums[0].size(); ++i) {
            const ex::Orientation o =
                ex::orientation_from_sums(sums[0][i], sums[1][i], sums[2][i], sums[3][i], false);
            ASSERT_EQ(directions[i], o.direction) << i << " form " << form_name(form);
            ASSERT_EQ(anisotropy[i], o.anisotropy) << i << " form " << form_name(form);
        }
    }
}

TEST(OrientationField, EqualsPlainWindowSumsOfTheFourDifferences) {
    // Plain per-pixel differences summed over each clipped window, through the per-pixel orientation.
    std::mt19937 rng(17);
    const int side = 61;
    Image image = ridge_stripes(side, 9.0, 30.0);
    // Noise of ±20 is added and clamped to 0..255, so the differences are not a clean stripe
    // pattern.
    for (auto& p : image.pixels) p = static_cast<uint8_t>(std::clamp(int{p} + static_cast<int>(rng() % 41) - 20, 0, 255));
    std::vector<uint32_t> diff[4];
    for (auto& d : diff) d.assign(static_cast<size_t>(side) * side, 0);
    // Only interior pixels get differences; border pixels keep 0 in all four sums.
    for (int r = 1; r < side - 1; ++r) {
        for (int c = 1; c < side - 1; ++c) {
            const int v = image.at(r, c);
            const auto ad = [&](int rr, int cc) { return static_cast<uint32_t>(std::abs(v - image.at(rr, cc))); };
            const size_t i = static_cast<size_t>(r) * side + c;
            // The four sums use the row neighbours, the diagonal through [r-1][c-1], the column
            // neighbours and the other diagonal, in that order.
            diff[0][i] = ad(r, c - 1) + ad(r, c + 1);
            diff[1][i] = ad(r - 1, c - 1) + ad(r + 1, c + 1);
            diff[2][i] = ad(r + 1, c) + ad(r - 1, c);
            diff[3][i] = ad(r + 1, c - 1) + ad(r - 1, c + 1);
        }
    }
    // A radius of 40 on a side of 61 gives windows of 81 pixels, wider than the image, so every
    // window is clipped.
    for (const int radius : {12, 20, 40}) {
        for (const VectorForms form : kVectorForms) {
            Image directions(side), anisotropy(side);
            const Plane anisotropyPlane = anisotropy.plane();
            ex::ScratchLines lines(side);
            ex::allow_vector_forms(form);
            ex::orientation_field(image.plane(), radius, directions.plane(), &anisotropyPlane, true, lines);
            ex::allow_vector_forms(VectorForms::Widest);
            for (int r = 0; r < side; ++r) {
                for (int c = 0; c < side; ++c) {
                    uint32_t sums[4] = {0, 0, 0, 0};
                    for (int rr = std::max(0, r - radius); rr <= std::min(side - 1, r + radius); ++rr) {
                        for (int cc = std::max(0, c - radius); cc <= std::min(side - 1, c + radius); ++cc) {
                            for (int k = 0; k < 4; ++k) sums[k] += diff[k][static_cast<size_t>(rr) * side + cc];
                        }
                    }
                    // The flat limit is true, matching the orientation_field call above.
                    const ex::Orientation o = ex::orientation_from_sums(sums[0], sums[1], sums[2], sums[3], true);
                    ASSERT_EQ(directions.at(r, c), o.direction) << r << "," << c << " radius " << radius;
                    ASSERT_EQ(anisotropy.at(r, c), o.anisotropy) << r << "," << c << " radius " << radius;
                }
            }
        }
    }
}

TEST(LocalNormalisation, StretchesByThePlainMeanAbsoluteDeviationOverTheClippedWindow) {
    std::mt19937 rng(23);
    const int side = 70;
    Image w(side), mean(side);
    for (size_t i = 0; i < w.pixels.size(); ++i) {
        // W is random, and the mean is W plus up to ±30, clamped, so deviations are small but not
        // zero.
        w.pixels[i] = static_cast<uint8_t>(rng() & 0xFF);
        mean.pixels[i] =
            static_cast<uint8_t>(std::clamp(int{w.pixels[i]} + static_cast<int>(rng() % 61) - 30, 0, 255));
    }
    Image deviation(side);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            int sum = 0, count = 0;
            // The deviation is the mean absolute difference between mean and W over the clipped
            // kDeviationRadius window, truncated to an integer.
            for (int rr = std::max(0, r - ex::kDeviationRadius);
                 rr <= std::min(side - 1, r + ex::kDeviationRadius); ++rr) {
                for (int cc = std::max(0, c - ex::kDeviationRadius);
                     cc <= std::min(side - 1, c + ex::kDeviationRadius); ++cc) {
                    sum += std::abs(int{mean.at(rr, cc)} - int{w.at(rr, cc)}), ++count;
                }
            }
            deviation.at(r, c) = static_cast<uint8_t>(sum / count);
        }
    }
    Image expected(side);
    // The expected output comes from the row stretch, which is itself checked exhaustively against
    // the plain rule in the next test.
    ex::stretch_row(w.pixels.data(), mean.pixels.data(), deviation.pixels.data(), expected.pixels.data(),
                    w.pixels.size());
    // normalised starts as a copy of the mean, because normalise_locally reads the mean from that
    // plane and writes its output there.
    Image normalised = mean, spare1(side), spare2(side);
    ex::ScratchLines lines(side);
    ex::normalise_locally(w.plane(), normalised.plane(), spare1.plane(), spare2.plane(), lines);
    EXPECT_EQ(normalised.pixels, expected.pixels);
}

// All 256³ combinations of value, mean and deviation are tried for every vector form.
TEST(LocalNormalisation, RowStretchEqualsThePlainRuleForEveryValueMeanAndDeviation) {
    const auto plain = [](int v, int mean, int deviation) {
        // lo and hi are clamped to 0..255. For example, mean 70 and deviation 30 give lo = 40, hi
        // = 100 and spread = 60. The threshold for hi = 100 is 80, so v = 55 falls through to the
        // last rule and gives 15·255/60 = 63.
        const int lo = std::max(mean - deviation, 0), hi = std::min(mean + deviation, 255), spread = hi - lo;
        const int threshold = ex::normalisation_threshold(hi);
        // The order matters. A value at or above the threshold with a small spread turns white
        // first. A zero spread below the threshold keeps the value. Only after that are values
        // clamped to 0 or 255 at lo and hi, or scaled linearly.
        if (v >= threshold && spread <= ex::kFlatSpreadLimit) return 255;
        if (v < threshold && spread == 0) return v;
        if (v <= lo) return 0;
        if (v >= hi) return 255;
        return (v - lo) * 255 / spread;
    };
    std::vector<uint8_t> values(256), means(256), deviations(256), out(256);
    for (int v = 0; v < 256; ++v) values[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
    for (const VectorForms form : kVectorForms) {
        for (int mean = 0; mean < 256; ++mean) {
            for (int deviation = 0; deviation < 256; ++deviation) {
                std::fill(means.begin(), means.end(), static_cast<uint8_t>(mean));
                std::fill(deviations.begin(), deviations.end(), static_cast<uint8_t>(deviation));
                ex::allow_vector_forms(form);
                ex::stretch_row(values.data(), means.data(), deviations.data(), out.data(), values.size());
                ex::allow_vector_forms(VectorForms::Widest);
                for (int v = 0; v < 256; ++v)
                    ASSERT_EQ(out[static_cast<size_t>(v)], plain(v, mean, deviation))
                        << v << " " << mean << " " << deviation << " form " << form_name(form);
            }
        }
    }
}

struct NormalisationCase {
    uint8_t grey;
    uint8_t expected;
};

class FlatNormalisation : public ::testing::TestWithParam<NormalisationCase> {};

// A flat image has no deviation: bright enough for its threshold it turns white, darker it is kept.
TEST_P(FlatNormalisation, KeepsOrWhitensByTheThresholdOfItsLevel) {
    // Both W and the mean are the same flat grey, so the deviation is 0 and hi equals the grey
    // level.
    const auto [grey, expected] = GetParam();
    ex::Workspace ws(40);
    Image w(40, grey), mean(40, grey);
    std::memcpy(ws.W().px, w.pixels.data(), w.pixels.size());
    std::memcpy(ws.H().px, mean.pixels.data(), mean.pixels.size());
    ex::normalise_locally(ws.W(), ws.H(), ws.T1(), ws.T2(), ws.lines());
    EXPECT_TRUE(all_equal(ws.H(), expected));
}

// The threshold is 70 at both 0 and 90, so 0 and 69 are kept and 70 and above turn white.
INSTANTIATE_TEST_SUITE_P(Levels, FlatNormalisation,
                         ::testing::Values(NormalisationCase{0, 0}, NormalisationCase{69, 69},
                                           NormalisationCase{70, 255}, NormalisationCase{90, 255},
                                           NormalisationCase{200, 255}));

TEST(LocalNormalisation, StretchesLowContrastRidgesToFullRange) {
    Image image = ridge_stripes(96, 9.0, 30.0);
    for (auto& p : image.pixels) p = static_cast<uint8_t>(100 + p / 12);  // 100..121
    ex::Workspace ws(96);
    std::memcpy(ws.W().px, image.pixels.data(), image.pixels.size());
    // Unlike FrontEnd, this test skips pre-smoothing: the mean is taken directly from the raw
    // low-contrast stripes.
    ex::box_mean(ws.W(), ws.H(), ex::kLocalMeanRadius, ws.lines());
    ex::normalise_locally(ws.W(), ws.H(), ws.T1(), ws.T2(), ws.lines());
    uint8_t lo = 255, hi = 0;
    // Only a 36 × 36 central region is checked, which keeps away from the clipped windows at the
    // edges.
    for (int r = 30; r < 66; ++r) {
        for (int c = 30; c < 66; ++c) lo = std::min(lo, ws.H().at(r, c)), hi = std::max(hi, ws.H().at(r, c));
    }
    EXPECT_LE(lo, 10);
    EXPECT_GE(hi, 245);
}

TEST(NormalisationThreshold, StepsByTenAboveNinety) {
    const std::pair<int, int> cases[] = {{0, 70},    {90, 70},   {91, 80},   {100, 80},  {101, 90},
                                         {180, 160}, {181, 170}, {250, 230}, {251, 240}, {255, 240}};
    // Each step is checked on both sides of its boundary, for example 90 → 70 and 91 → 80. From
    // 251 up the result stays at 240.
    for (const auto& [hi, e] : cases) EXPECT_EQ(ex::normalisation_threshold(hi), e) << hi;
}

}  // namespace
}  // namespace extract_test
