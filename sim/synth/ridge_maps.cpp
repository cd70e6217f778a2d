/*
 * Builds the two maps that steer ridge growth. The orientation field sums an arch-shaped
 * background angle with half-angle terms from each core and delta. The period map combines four
 * parts: a per-person mean, smooth local noise, a wider period towards the tip and a wider period
 * towards the sides. The smooth noise is a Catmull-Rom interpolation of a grid of normal random
 * control points.
 */
#include "ridge_maps.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth_rng.h"
#include "tuning.h"

namespace lyra::synth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Slope of the arch flow: constant `top` down to the core, then linear to kArchStrengthBottom at
// 1.15 rolled widths below the tip. With topY 36 and rolledWidth 540, coreY is 306 and bottom is
// 657, so y = 481.5 gives t = 0.5 and a strength of 0.7.
double arch_strength(const FingerPattern& f, double y) {
    const double coreY = f.topY + tuning::kCoreDepth * f.rolledWidth;
    const double top = f.pattern == PatternClass::kArch ? tuning::kPlainArchStrength : tuning::kArchStrengthTop;
    if (y <= coreY) return top;
    const double bottom = f.topY + 1.15 * f.rolledWidth;
    const double t = std::clamp((y - coreY) / (bottom - coreY), 0.0, 1.0);
    return top + (tuning::kArchStrengthBottom - top) * t;
}

// Catmull-Rom weights.
void cubic_weights(double t, double w[4]) {
    // The weights sum to 1, and at t = 0 they are (0, 1, 0, 0), so the curve passes through the
    // second control point.
    const double t2 = t * t;
    const double t3 = t2 * t;
    w[0] = 0.5 * (-t3 + 2 * t2 - t);
    w[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5 * (t3 - t2);
}

}  // namespace

float orientation_at(const FingerPattern& f, double x, double y) {
    const double s = tuning::kArchWidth * f.rolledWidth;
    const double u = (x - f.centreX) / s;
    // u is in arch widths; u * exp(-u²/2) is largest at |u| = 1, so the arch tilts most one arch
    // width beside the centre, fades farther out and is flat at the centre.
    double theta = std::atan(arch_strength(f, y) * u * std::exp(-0.5 * u * u));
    // Zero-pole model: each delta adds half its angle, each core takes half its angle away.
    // Rows grow downwards, which mirrors the angles of the usual formulation.
    for (const auto& c : f.cores) theta += 0.5 * std::atan2(y - c.y, x - c.x);
    for (const auto& d : f.deltas) theta -= 0.5 * std::atan2(y - d.y, x - d.x);
    // fmod keeps the sign of the angle, so a negative result is shifted up by pi: -0.3 becomes
    // about 2.84.
    theta = std::fmod(theta, kPi);
    if (theta < 0) theta += kPi;
    return static_cast<float>(theta);
}

FloatPlane orientation_field(const FingerPattern& f, int width, int height) {
    FloatPlane o(width, height);
    for (int y = 0; y < height; ++y) {
        float* row = o.row(y);
        for (int x = 0; x < width; ++x) row[x] = orientation_at(f, x, y);
    }
    return o;
}

FloatPlane smooth_noise(uint64_t seed, int grid, int width, int height) {
    Rng rng(seed);
    // With grid 6, n is 9; ix stays at most 5 and reads points ix to ix+3, so index 8 is the last
    // one used.
    const int n = grid + 3;  // one extra control point before and two after for the cubic
    std::vector<double> ctrl(static_cast<size_t>(n * n));
    for (auto& v : ctrl) v = rng.normal();
    FloatPlane out(width, height);
    for (int y = 0; y < height; ++y) {
        const double gy = static_cast<double>(y) / height * grid;
        const int iy = static_cast<int>(gy);
        double wy[4];
        cubic_weights(gy - iy, wy);
        for (int x = 0; x < width; ++x) {
            const double gx = static_cast<double>(x) / width * grid;
            const int ix = static_cast<int>(gx);
            double wx[4];
            cubic_weights(gx - ix, wx);
            double v = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) v += wy[j] * wx[i] * ctrl[static_cast<size_t>((iy + j) * n + ix + i)];
            out.at(x, y) = static_cast<float>(v);
        }
    }
    return out;
}

FloatPlane period_map(const FingerPattern& f, uint64_t person, int finger, int width, int height) {
    // Finger 0 is used for every finger, so all ten fingers of a person share personMean; only the
    // local noise uses the real finger.
    Rng rng(derive_seed(person, 0, tuning::kSeedFrequency));
    const double personMean = tuning::kPeriodMean + tuning::kPeriodPersonSpread * rng.normal();
    FloatPlane local = smooth_noise(derive_seed(person, finger, tuning::kSeedFrequency), tuning::kPeriodNoiseGrid,
                                    width, height);
    const double coreY = f.topY + tuning::kCoreDepth * f.rolledWidth;
    for (int y = 0; y < height; ++y) {
        // tip is 1 at topY, falls to 0 at the core and stays 0 below it. side is 0 on the centre
        // line and 1 at half a rolled width. At the tip centre the period gains 0.9 px; at the
        // edge below the core it gains 0.45 px.
        const double tip = std::clamp((coreY - y) / (coreY - f.topY), 0.0, 1.0);
        float* row = local.row(y);
        for (int x = 0; x < width; ++x) {
            const double side = std::clamp(std::abs(x - f.centreX) / (0.5 * f.rolledWidth), 0.0, 1.0);
            double p = personMean + tuning::kPeriodLocalSpread * row[x] + tuning::kPeriodTipIncrease * tip * tip +
                       0.5 * tuning::kPeriodTipIncrease * side * side;
            row[x] = static_cast<float>(std::clamp(p, tuning::kPeriodMin, tuning::kPeriodMax));
        }
    }
    return local;
}

}  // namespace lyra::synth
