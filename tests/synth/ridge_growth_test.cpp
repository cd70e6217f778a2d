// Ridge growth: a dislocation planted before the growth survives it as exactly one added ridge (a ridge
// ending or bifurcation), and plain seeds grow into defect-free ridges. Defects are counted by the phase
// winding of the ridge wave around a loop: the wave demodulated by the tuned orientation and period
// turns by a whole turn for every ridge that ends or splits inside the loop.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "ridge_growth.h"

using namespace lyra::synth;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSide = 160;
constexpr int kLoopInset = 14;  // the loop runs just outside every place a seed can be put

struct Field {
    double theta;   // ridge orientation, radians
    double period;  // pixels
};

// The local complex amplitude of the ridge wave at (x, y): the pattern times the conjugate tuned wave,
// summed over a box somewhat larger than a period.
std::complex<double> local_wave(const FloatPlane& p, const Field& f, int x, int y) {
    const double c = std::cos(f.theta), s = std::sin(f.theta);
    std::complex<double> sum = 0;
    constexpr int r = 6;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            const double across = -(x + dx) * s + (y + dy) * c;
            sum += static_cast<double>(p.at(x + dx, y + dy)) * std::polar(1.0, -2 * kPi * across / f.period);
        }
    }
    return sum;
}

// Whole turns of the wave's phase around the rectangle (x0, y0) - (x1, y1).
int phase_winding(const FloatPlane& p, const Field& f, int x0, int y0, int x1, int y1) {
    std::vector<std::pair<int, int>> loop;
    for (int x = x0; x < x1; ++x) loop.emplace_back(x, y0);
    for (int y = y0; y < y1; ++y) loop.emplace_back(x1, y);
    for (int x = x1; x > x0; --x) loop.emplace_back(x, y1);
    for (int y = y1; y > y0; --y) loop.emplace_back(x0, y);
    double turned = 0;
    std::complex<double> previous = local_wave(p, f, loop.back().first, loop.back().second);
    for (const auto& [x, y] : loop) {
        const std::complex<double> here = local_wave(p, f, x, y);
        turned += std::arg(here / previous);
        previous = here;
    }
    return static_cast<int>(std::lround(turned / (2 * kPi)));
}

// Grows a uniform field over the whole canvas and returns the winding around a loop that encloses every
// place a seed or a planted dislocation can be put.
int grown_winding(const Field& f, uint64_t seed, int seeds, int minutiae) {
    const FloatPlane orientation(kSide, kSide, static_cast<float>(f.theta));
    const FloatPlane period(kSide, kSide, static_cast<float>(f.period));
    const GrayImage region(kSide, kSide, 1);
    GrowthInput in;
    in.orientation = &orientation;
    in.period = &period;
    in.region = &region;
    in.seed = seed;
    in.seedCount = seeds;
    in.minutiaCount = minutiae;
    const FloatPlane ridges = grow_ridges(in);
    // The ridges must have filled the canvas, or there is no wave to follow around the loop.
    int inside = 0, filled = 0;
    for (int y = kLoopInset; y <= kSide - 1 - kLoopInset; ++y) {
        for (int x = kLoopInset; x <= kSide - 1 - kLoopInset; ++x, ++inside) filled += std::abs(ridges.at(x, y)) > 0.05f;
    }
    EXPECT_GT(filled, inside * 9 / 10) << "the growth filled the canvas";
    if (filled <= inside * 9 / 10) return 99;
    return phase_winding(ridges, f, kLoopInset, kLoopInset, kSide - 1 - kLoopInset, kSide - 1 - kLoopInset);
}

const Field kFields[] = {{0.0, 9.0}, {kPi / 6, 8.0}, {2 * kPi / 3, 11.0}};

TEST(RidgeGrowth, PlainSeedsGrowDefectFreeRidges) {
    for (const Field& f : kFields)
        for (uint64_t seed = 1; seed <= 3; ++seed)
            EXPECT_EQ(grown_winding(f, seed, 1, 0), 0) << f.theta << " " << f.period << " seed " << seed;
}

TEST(RidgeGrowth, APlantedDislocationSurvivesAsOneAddedRidgeOfEitherSense) {
    std::set<int> senses;
    for (const Field& f : kFields) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            const int winding = grown_winding(f, seed, 0, 1);
            EXPECT_EQ(std::abs(winding), 1) << f.theta << " " << f.period << " seed " << seed;
            senses.insert(winding);
        }
    }
    EXPECT_TRUE(senses.count(1) && senses.count(-1)) << "the sense of the added ridge is drawn at random";
}

}  // namespace
