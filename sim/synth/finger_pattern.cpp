#include "finger_pattern.h"

#include <algorithm>
#include <cmath>

#include "synth_rng.h"
#include "tuning.h"

namespace lyra::synth {

std::string_view pattern_name(PatternClass c) {
    switch (c) {
        case PatternClass::kArch: return "arch";
        case PatternClass::kTentedArch: return "tented arch";
        case PatternClass::kLeftLoop: return "left loop";
        case PatternClass::kRightLoop: return "right loop";
        case PatternClass::kWhorl: return "whorl";
    }
    return "?";
}

PatternOdds pattern_odds(int finger) {
    // Per finger kind on the right hand: arch, tented arch, radial loop, ulnar loop, whorl. Averaged over
    // the ten fingers this gives about 4 % arches, 3 % tented arches, 62 % loops and 31 % whorls.
    static constexpr double kRight[5][5] = {
        {0.02, 0.01, 0.02, 0.50, 0.45},  // thumb
        {0.09, 0.09, 0.15, 0.36, 0.31},  // index
        {0.05, 0.03, 0.03, 0.69, 0.20},  // middle
        {0.01, 0.01, 0.01, 0.49, 0.48},  // ring
        {0.01, 0.01, 0.01, 0.82, 0.15},  // little
    };
    const double* k = kRight[finger_kind(finger)];
    // Ulnar loops open towards the little finger: to the right on the right hand, to the left on the left.
    if (is_right_hand(finger)) return {{k[0], k[1], k[2], k[3], k[4]}};
    return {{k[0], k[1], k[3], k[2], k[4]}};
}

double FingerPattern::half_width_at(double y) const {
    const double a = rolledWidth / 2.0;
    const double cap = a * tuning::kTipCapRatio;
    if (y < topY) return 0.0;
    if (y >= topY + cap) return a;
    const double t = (topY + cap - y) / cap;  // 1 at the tip, 0 where the sides begin
    return a * std::sqrt(std::max(0.0, 1.0 - t * t));
}

double FingerPattern::inside_distance(double x, double y) const {
    const double a = rolledWidth / 2.0;
    const double cap = a * tuning::kTipCapRatio;
    const double dx = std::abs(x - centreX);
    if (y >= topY + cap) return a - dx;
    // Ellipse cap: scale to a circle for an approximate distance.
    const double ny = (topY + cap - y) / cap;
    const double nx = dx / a;
    const double r = std::sqrt(nx * nx + ny * ny);
    return (1.0 - r) * std::min(a, cap);
}

FingerPattern make_finger_pattern(uint64_t person, int finger) {
    Rng rng(derive_seed(person, finger, tuning::kSeedPattern));
    FingerPattern f;
    const PatternOdds odds = pattern_odds(finger);
    double u = rng.uniform();
    int chosen = 4;
    for (int i = 0; i < 5; ++i) {
        if (u < odds.p[i]) {
            chosen = i;
            break;
        }
        u -= odds.p[i];
    }
    f.pattern = static_cast<PatternClass>(chosen);

    Rng shape(derive_seed(person, finger, tuning::kSeedShape));
    const double w = tuning::kRolledWidth[finger_kind(finger)] * (1.0 + tuning::kRolledWidthSpread * shape.normal());
    f.rolledWidth = std::clamp(w, 420.0, 620.0);
    f.centreX = tuning::kMasterWidth / 2.0 + shape.uniform(-6.0, 6.0);
    f.topY = tuning::kFingerTopY + shape.uniform(-6.0, 10.0);

    const double W = f.rolledWidth;
    const double jx = shape.normal() * tuning::kCoreJitter * W;
    const double jy = shape.normal() * tuning::kCoreJitter * W;
    const double coreY = f.topY + tuning::kCoreDepth * W + jy;
    const double cx = f.centreX + jx * 0.6;
    switch (f.pattern) {
        case PatternClass::kArch:
            break;
        case PatternClass::kTentedArch:
            f.cores.push_back({cx, coreY});
            f.deltas.push_back({cx + shape.uniform(-8.0, 8.0), coreY + shape.uniform(0.11, 0.16) * W});
            break;
        case PatternClass::kLeftLoop:
        case PatternClass::kRightLoop: {
            // The delta lies on the side the loop does not open to.
            const double side = f.pattern == PatternClass::kRightLoop ? -1.0 : 1.0;
            f.cores.push_back({cx - side * 0.03 * W, coreY});
            f.deltas.push_back({cx + side * shape.uniform(0.22, 0.30) * W, coreY + shape.uniform(0.22, 0.30) * W});
            break;
        }
        case PatternClass::kWhorl: {
            const double tilt = shape.uniform(-0.05, 0.05) * W;
            const double gap = shape.uniform(0.04, 0.09) * W;
            f.cores.push_back({cx - tilt, coreY - gap});
            f.cores.push_back({cx + tilt, coreY + gap});
            const double dy = shape.uniform(0.24, 0.32) * W;
            f.deltas.push_back({cx - shape.uniform(0.26, 0.33) * W, coreY + dy + shape.uniform(-0.03, 0.03) * W});
            f.deltas.push_back({cx + shape.uniform(0.26, 0.33) * W, coreY + dy + shape.uniform(-0.03, 0.03) * W});
            break;
        }
    }
    return f;
}

}  // namespace lyra::synth
