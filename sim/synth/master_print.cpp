/*
 * Builds a finger's master print deterministically from (person, finger). The finger pattern
 * supplies orientation and period maps and a growth region, ridge growth turns them into a
 * profile, and ridge_heights maps that profile to 0-255 heights faded toward the outline and the
 * bottom of the canvas. Pores and creases are then drawn on a copy of the ridges with an Rng
 * seeded from the same pair, so each call produces the same skin texture. apply_dryness is left to
 * callers, which lower the heights with their own seed.
 */
#include "master_print.h"

#include <algorithm>
#include <cmath>

#include "ridge_growth.h"
#include "ridge_maps.h"
#include "synth_rng.h"
#include "tuning.h"

namespace lyra::synth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Pixels up to kGrowthMargin outside the outline count as inside, so ridges grow slightly past the
// edge that ridge_heights later fades away.
GrayImage growth_region(const FingerPattern& f, int w, int h) {
    GrayImage region(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) region.at(x, y) = f.inside_distance(x, y) > -tuning::kGrowthMargin ? 1 : 0;
    return region;
}

GrayImage ridge_heights(const FloatPlane& profile, const FingerPattern& f) {
    GrayImage out(profile.width, profile.height, 0);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // The canvas rows nearest the bottom never grow; let the skin fade out above them.
            const double bottom = std::clamp((out.height - tuning::kGaborRadius - 2 - y) / tuning::kOutlineFade, 0.0, 1.0);
            const double edge = bottom * std::clamp(f.inside_distance(x, y) / tuning::kOutlineFade, 0.0, 1.0);
            // A profile of -1 maps to 0 and +1 maps to 1 before the edge factor: profile 0.5 at
            // edge 0.4 gives 0.75 * 0.4 = 0.3, stored as 77.
            const double v = (profile.at(x, y) + 1.0) * 0.5 * edge;
            out.at(x, y) = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        }
    }
    return out;
}

// Sweat pores: small round dips on the ridge crests.
void add_pores(GrayImage& skin, const FloatPlane& period, Rng& rng) {
    const double density = 1.0 / (tuning::kPoreSpacing * tuning::kPeriodMean);
    // Twice the expected pore count is tried, because attempts that land off a crest are skipped.
    const int attempts = static_cast<int>(skin.width * skin.height * density * 2.0);
    for (int i = 0; i < attempts; ++i) {
        // The 2-pixel margin keeps the 5x5 stamp inside the image, so at() needs no bounds check.
        const int x = 2 + rng.below(skin.width - 4);
        const int y = 2 + rng.below(skin.height - 4);
        if (skin.at(x, y) < 215) continue;
        // The radius follows the local ridge period: at the mean period r is 1.15, and it is
        // capped by the 5x5 stamp.
        const double r = 0.9 + 0.25 * period.at(x, y) / tuning::kPeriodMean;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const double d = std::sqrt(double(dx * dx + dy * dy));
                if (d > r + 0.5) continue;
                // Soft edge: the weight is 1 out to d = r - 0.5 and falls linearly to 0 at d = r +
                // 0.5.
                const double k = std::clamp(r + 0.5 - d, 0.0, 1.0);
                uint8_t& p = skin.at(x + dx, y + dy);
                p = static_cast<uint8_t>(std::max(0.0, p - k * tuning::kPoreDepth));
            }
        }
    }
}

// Fine creases: thin gently curved lines where the skin does not reach the platen.
void add_creases(GrayImage& skin, const FingerPattern& f, int count, Rng& rng) {
    for (int c = 0; c < count; ++c) {
        // Starts within ±35% of the rolled width from the centre line and 0.25 to 1 rolled widths
        // below the top.
        double x = f.centreX + rng.uniform(-0.35, 0.35) * f.rolledWidth;
        double y = f.topY + rng.uniform(0.25, 1.0) * f.rolledWidth;
        // The direction lies within ±0.6 rad of horizontal; adding pi half the time makes the walk
        // run leftwards.
        double a = rng.uniform(-0.6, 0.6) + (rng.uniform() < 0.5 ? 0.0 : kPi);
        const double bend = rng.uniform(-0.006, 0.006);
        const double width = rng.uniform(0.8, 1.8);
        const int length = static_cast<int>(rng.uniform(60, 220));
        // Walks in unit steps, turning by bend each step to curve gently; stamps that overlap
        // darken a pixel again on each step.
        for (int s = 0; s < length; ++s) {
            a += bend;
            x += std::cos(a);
            y += std::sin(a);
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const int px = static_cast<int>(x) + dx, py = static_cast<int>(y) + dy;
                    if (!skin.inside(px, py)) continue;
                    const double d = std::hypot(px - x, py - y);
                    if (d <= width) skin.at(px, py) = static_cast<uint8_t>(skin.at(px, py) * 0.15);
                }
            }
        }
    }
}

}  // namespace

void apply_dryness(GrayImage& skin, double dryness, uint64_t seed) {
    // Zero or negative dryness leaves the heights untouched.
    if (dryness <= 0.0) return;
    // Noise cells scale with the image width, with at least 4 grid cells.
    const int grid = std::max(4, static_cast<int>(skin.width / tuning::kDrynessBlobScale / 2.0));
    const FloatPlane blobs = smooth_noise(seed, grid, skin.width, skin.height);
    const double depth = 150.0 * dryness;
    // As dryness rises the bias falls and more of the noise field dips: at dryness 1 the bias is
    // -0.3 and depth is 150, so a blob value of -0.2 lowers a height by 0.5 * 150 = 75. At dryness
    // 0.2 only values below -0.82 dip at all.
    const double bias = 1.1 - 1.4 * dryness;
    for (size_t i = 0; i < skin.data.size(); ++i) {
        const double dip = std::max(0.0, -(blobs.data[i] + bias)) * depth;
        skin.data[i] = static_cast<uint8_t>(std::max(0.0, skin.data[i] - dip));
    }
}

std::shared_ptr<const MasterPrint> make_master_print(uint64_t person, int finger, int creaseCount,
                                                     const std::atomic<bool>* cancel) {
    auto m = std::make_shared<MasterPrint>();
    m->person = person;
    m->finger = finger;
    m->pattern = make_finger_pattern(person, finger);
    const int w = tuning::kMasterWidth, h = tuning::kMasterHeight;

    const FloatPlane orientation = orientation_field(m->pattern, w, h);
    const FloatPlane period = period_map(m->pattern, person, finger, w, h);
    const GrayImage region = growth_region(m->pattern, w, h);
    double area = 0;
    // area is the number of region pixels, because growth_region stores 0 or 1.
    for (uint8_t v : region.data) area += v;

    GrowthInput in;
    in.orientation = &orientation;
    in.period = &period;
    in.region = &region;
    in.seed = derive_seed(person, finger, tuning::kSeedGrowth);
    // Seeds and planted minutiae scale with the area; at least 3 seeds are used even for a tiny
    // region.
    in.seedCount = std::max(3, static_cast<int>(area / (tuning::kSeedSpacing * tuning::kSeedSpacing)));
    in.minutiaCount = static_cast<int>(area / (tuning::kPlantedMinutiaSpacing * tuning::kPlantedMinutiaSpacing));
    const FloatPlane profile = grow_ridges(in, cancel);
    // An empty profile means growth was cancelled, so no partial print is returned.
    if (profile.empty()) return nullptr;
    // Read right after grow_ridges, whose run it reports.
    m->growthIterations = last_growth_iterations();
    m->ridges = ridge_heights(profile, m->pattern);

    Rng rng(derive_seed(person, finger, tuning::kSeedSkin));
    m->skin = m->ridges;
    add_pores(m->skin, period, rng);
    // Pores draw from the same Rng first, so the crease count and crease shapes depend on those
    // draws; any negative creaseCount lets the Rng pick 0 to kCreaseCountMax.
    const int creases = creaseCount >= 0 ? creaseCount : rng.below(tuning::kCreaseCountMax + 1);
    add_creases(m->skin, m->pattern, creases, rng);
    return m;
}

}  // namespace lyra::synth
