// Synthetic prints: determinism, pattern classes in natural proportions, cores and deltas where the
// class puts them, the ridge period, and what each impression parameter does to the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "impression.h"
#include "master_print.h"
#include "ridge_maps.h"

using namespace lyra::synth;

namespace {

// Orientations repeat every kPi, so kPi is both the folding period and the unit of the returned
// index.
constexpr double kPi = 3.14159265358979323846;

// Builds one master print per suite and shares it, read-only, with every TEST_F case.
class Prints : public ::testing::Test {
protected:
    // The determinism test rebuilds make_master_print(7, 3) and compares the result with this one,
    // so both calls need the same arguments.
    static void SetUpTestSuite() { master_ = make_master_print(7, 3); }
    static void TearDownTestSuite() { master_.reset(); }
    static std::shared_ptr<const MasterPrint> master_;
};
std::shared_ptr<const MasterPrint> Prints::master_;

// Poincare index (in half turns) of the orientation field around the square cell at (x, y).
int poincare_half_turns(const FingerPattern& f, double x, double y, double side) {
    // The first corner is repeated so that edge k always runs from pts[k] to pts[k + 1] and the
    // walk closes on its start.
    const double pts[5][2] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
    double total = 0;
    for (int k = 0; k < 4; ++k) {
        // Walk each edge in small steps; orientation differences folded into (-pi/2, pi/2].
        for (int s = 0; s < 8; ++s) {
            // Each edge takes eight steps, so the cell gets 32 in all. Short steps keep each true
            // change of orientation well under pi/2, where the folding below would misread it.
            const double t0 = s / 8.0, t1 = (s + 1) / 8.0;
            const double a = orientation_at(f, pts[k][0] + (pts[k + 1][0] - pts[k][0]) * t0, pts[k][1] + (pts[k + 1][1] - pts[k][1]) * t0);
            const double b = orientation_at(f, pts[k][0] + (pts[k + 1][0] - pts[k][0]) * t1, pts[k][1] + (pts[k + 1][1] - pts[k][1]) * t1);
            // Example: a = 3.0 and b = 0.2 give d = -2.8, which folds to about 0.34, the small
            // turn the line really made.
            double d = b - a;
            while (d > kPi / 2) d -= kPi;
            while (d <= -kPi / 2) d += kPi;
            total += d;
        }
    }
    // The total comes to about pi per half turn. The test below counts 1 as a core and -1 as a
    // delta, and lround absorbs the sampling error.
    return static_cast<int>(std::lround(total / kPi));
}

double dark_fraction(const GrayImage& img, int threshold = 128) {
    size_t n = 0;
    for (uint8_t v : img.data) n += v < threshold;
    return static_cast<double>(n) / static_cast<double>(img.data.size());
}

// Zeroes distortion, noise, dryness and rotation and fixes the seed, so a test that changes one
// field sees only that field's effect.
ImpressionParams clean_params() {
    ImpressionParams p;
    p.distortion = 0;
    p.noise = 0;
    p.dryness = 0;
    p.rotationDeg = 0;
    p.seed = 5;
    return p;
}

}  // namespace

TEST_F(Prints, SameSeedGivesTheSamePrintAndOtherSeedsDiffer) {
    auto again = make_master_print(7, 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->skin.data, master_->skin.data);
    EXPECT_EQ(again->ridges.data, master_->ridges.data);

    // Changing only the finger or only the person must alter over a fifth of the ridge pixels by
    // more than 60 grey levels. master_ is indexed with other's size, so both prints must be the
    // same size.
    for (auto [person, finger] : {std::pair<uint64_t, int>{7, 4}, {8, 3}}) {
        auto other = make_master_print(person, finger);
        size_t differ = 0;
        for (size_t i = 0; i < other->ridges.data.size(); ++i) differ += std::abs(other->ridges.data[i] - master_->ridges.data[i]) > 60;
        EXPECT_GT(differ, other->ridges.data.size() / 5) << person << "/" << finger;
    }
}

TEST(PatternClasses, OddsFollowNaturalProportionsAndTheHand) {
    double whorl = 0, loops = 0, arches = 0;
    for (int f = 0; f < kFingerCount; ++f) {
        const PatternOdds o = pattern_odds(f);
        EXPECT_NEAR(o.p[0] + o.p[1] + o.p[2] + o.p[3] + o.p[4], 1.0, 1e-9) << f;
        // Ulnar loops dominate: right loops on the right hand, left loops on the left.
        if (is_right_hand(f)) {
            EXPECT_GT(o.p[3], o.p[2]) << f;
        } else {
            EXPECT_GT(o.p[2], o.p[3]) << f;
        }
        // Indices 0 and 1 count as arches, 2 and 3 as loops and 4 as whorl. Dividing by
        // kFingerCount turns the sums into means over the fingers.
        arches += (o.p[0] + o.p[1]) / kFingerCount;
        loops += (o.p[2] + o.p[3]) / kFingerCount;
        whorl += o.p[4] / kFingerCount;
    }
    EXPECT_NEAR(arches, 0.066, 0.03);
    EXPECT_NEAR(loops, 0.65, 0.06);
    EXPECT_NEAR(whorl, 0.28, 0.05);

    // The classes drawn for many people match the odds.
    std::map<PatternClass, int> seen;
    // With 3000 draws, a share near 0.5 has a standard deviation of about 0.009, so the 0.03
    // tolerance spans roughly three deviations.
    const int people = 3000;
    for (int p = 0; p < people; ++p) seen[make_finger_pattern(static_cast<uint64_t>(p), 6).pattern]++;
    const PatternOdds o = pattern_odds(6);
    for (int c = 0; c < 5; ++c) EXPECT_NEAR(seen[static_cast<PatternClass>(c)] / double(people), o.p[c], 0.03) << c;
}

TEST(PatternClasses, OrientationFieldHasTheClassesCoresAndDeltas) {
    // Expected (cores, deltas) inside the finger for each class.
    const std::map<PatternClass, std::pair<int, int>> expected = {
        {PatternClass::kArch, {0, 0}}, {PatternClass::kTentedArch, {1, 1}}, {PatternClass::kLeftLoop, {1, 1}},
        {PatternClass::kRightLoop, {1, 1}}, {PatternClass::kWhorl, {2, 2}}};
    std::map<PatternClass, bool> checked;
    // Checks the first print of each class among persons 1 to 399 on finger 1, and stops once all
    // five classes have been seen.
    for (uint64_t person = 1; person < 400 && checked.size() < expected.size(); ++person) {
        const FingerPattern f = make_finger_pattern(person, 1);
        if (checked.count(f.pattern)) continue;
        checked[f.pattern] = true;
        int cores = 0, deltas = 0;
        const double side = 6.3;
        for (double y = f.topY + 20; y < 690; y += side) {
            for (double x = 20.17; x < 620; x += side) {
                // Cells with inside_distance under 20 are skipped, so only singular points well
                // inside the finger are counted.
                if (f.inside_distance(x, y) < 20) continue;
                const int index = poincare_half_turns(f, x, y, side);
                cores += index == 1;
                deltas += index == -1;
            }
        }
        EXPECT_EQ(cores, expected.at(f.pattern).first) << pattern_name(f.pattern);
        EXPECT_EQ(deltas, expected.at(f.pattern).second) << pattern_name(f.pattern);
    }
    EXPECT_EQ(checked.size(), expected.size()) << "every class was drawn";
}

TEST_F(Prints, RidgePeriodIsAboutNinePixels) {
    const MasterPrint& m = *master_;
    const FloatPlane orientation = orientation_field(m.pattern, m.ridges.width, m.ridges.height);
    std::vector<double> periods;
    for (int y = 120; y < 640; y += 23) {
        for (int x = 60; x < 580; x += 23) {
            if (m.pattern.inside_distance(x, y) < 50) continue;
            // Count crossings of the mid level along 64 px across the ridges.
            const double theta = orientation.at(x, y);
            // (nx, ny) is the normal to the ridge direction, so the 64-step walk centred on (x, y)
            // goes straight across the ridges.
            const double nx = -std::sin(theta), ny = std::cos(theta);
            int crossings = 0;
            bool above = m.ridges.at(x, y) > 127;
            for (int s = 1; s <= 64; ++s) {
                const int px = static_cast<int>(std::lround(x + nx * (s - 32))), py = static_cast<int>(std::lround(y + ny * (s - 32)));
                if (!m.ridges.inside(px, py)) break;
                const bool a = m.ridges.at(px, py) > 127;
                crossings += a != above;
                above = a;
            }
            // Each period crosses the mid level twice, so 14 crossings in 64 px give 2 * 64 / 14,
            // about 9.1 px.
            if (crossings > 0) periods.push_back(2.0 * 64 / crossings);
        }
    }
    ASSERT_GT(periods.size(), 100u);
    // After sorting, the median must be 9 ± 1.2 px and the 5th and 95th percentiles must lie
    // within 6 to 13.5 px.
    std::sort(periods.begin(), periods.end());
    EXPECT_NEAR(periods[periods.size() / 2], 9.0, 1.2);
    EXPECT_GE(periods[periods.size() / 20], 6.0);
    EXPECT_LE(periods[periods.size() * 19 / 20], 13.5);
}

TEST_F(Prints, ImpressionTranslationMovesTheRidges) {
    const GrayImage a = render_impression(*master_, clean_params());
    ImpressionParams moved = clean_params();
    // The moved print should show at (x + 20, y - 12) what the baseline shows at (x, y). The
    // central window keeps both reads inside the image.
    moved.dx = 20;
    moved.dy = -12;
    const GrayImage b = render_impression(*master_, moved);
    long diff = 0, count = 0;
    for (int y = 250; y < 390; ++y)
        for (int x = 250; x < 390; ++x, ++count) diff += std::abs(a.at(x, y) - b.at(x + 20, y - 12));
    EXPECT_LT(static_cast<double>(diff) / count, 3.0);
}

TEST_F(Prints, PressureThickensRidgesAndDrynessOrPartialContactRemovesInk) {
    // previous starts at 0, so even the lowest pressure must darken over 2 % of the pixels, and
    // each higher pressure must add 0.02 more.
    double previous = 0;
    for (double pressure : {0.2, 0.5, 0.9}) {
        ImpressionParams p = clean_params();
        p.pressure = pressure;
        const double dark = dark_fraction(render_impression(*master_, p));
        EXPECT_GT(dark, previous + 0.02) << pressure;
        previous = dark;
    }
    // Measured against this baseline, dryness 0.8 must remove over 15 % of the dark pixels and
    // partial contact 0.5 over 25 %.
    const double full = dark_fraction(render_impression(*master_, clean_params()));
    ImpressionParams dry = clean_params();
    dry.dryness = 0.8;
    EXPECT_LT(dark_fraction(render_impression(*master_, dry)), full * 0.85);
    ImpressionParams partial = clean_params();
    partial.partial = 0.5;
    EXPECT_LT(dark_fraction(render_impression(*master_, partial)), full * 0.75);
}

TEST_F(Prints, RotationAndDistortionChangeTheGeometryButNotTheCentre) {
    const GrayImage straight = render_impression(*master_, clean_params());
    ImpressionParams turned = clean_params();
    turned.rotationDeg = 12;
    const GrayImage rotated = render_impression(*master_, turned);
    ImpressionParams elastic = clean_params();
    elastic.distortion = 8;
    const GrayImage distorted = render_impression(*master_, elastic);
    auto mean_diff = [&](const GrayImage& other, int x0, int y0, int side) {
        long d = 0;
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x) d += std::abs(straight.at(x, y) - other.at(x, y));
        return static_cast<double>(d) / (side * side);
    };
    // The 40 px window at (300, 300) must stay within 2 grey levels of the straight print after an
    // elastic distortion of 8.
    EXPECT_LT(mean_diff(distorted, 300, 300, 40), 2.0) << "the centre of the contact stays rigid";
    // Four windows inside the contact, towards its rim. How much one window differs depends on where the
    // turned ridges happen to fall, so the turn is judged over all four.
    double rim = 0, turnedRim = 0;
    for (int sx : {-1, 1}) {
        for (int sy : {-1, 1}) {
            // The windows sit 105 px from (300, 300) along the diagonals. One displaced window is
            // enough for distortion, hence the maximum, while rotation is judged by the mean of
            // all four.
            rim = std::max(rim, mean_diff(distorted, 300 + sx * 105, 300 + sy * 105, 40));
            turnedRim += mean_diff(rotated, 300 + sx * 105, 300 + sy * 105, 40) / 4;
        }
    }
    EXPECT_GT(rim, 15.0) << "towards the rim the skin is displaced";
    EXPECT_GT(turnedRim, 30.0) << "away from the centre a turned finger differs";
}
