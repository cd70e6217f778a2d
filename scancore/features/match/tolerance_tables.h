// Distance and angular tolerance tables of the matcher, built once per process.
#pragma once

#include <array>
#include <cstdint>

#include "features/feature_tuning.h"

namespace scancore::features {

struct ToleranceTables {
    // T1[d]: how far (pixels) a neighbour at distance d may move and still match.
    std::array<int16_t, tuning::kDistanceRows> distance{};
    // T2[d][k]: the largest angle, seen from a minutia, between two points at distances d and d + k
    // that lie within T1[d] pixels of each other (radians, single precision).
    std::array<std::array<float, tuning::kRadialSteps>, tuning::kDistanceRows> angle{};
    // T2[d][k] + 8 degrees, the candidate search's acceptance bound (the same single-precision sum).
    std::array<std::array<float, tuning::kRadialSteps>, tuning::kDistanceRows> angle_with_margin{};
    // The largest acceptance bound a gallery neighbour at distance d can meet: the candidate search
    // uses row min(D, d), and a probe neighbour at D > d examines d only when d < D + T1[D], so the
    // row lies within d - 14..d (or the bound is T2 = 1e-7 + 8 degrees, for the first neighbour
    // beyond the tolerance).
    std::array<float, tuning::kDistanceRows> screen_reach{};
    // Running maxima of the acceptance bound around a distance d, for the candidate screen:
    // reach_below[d][j] = max over i = 0..j of angle_with_margin[d - i][i] (rows below 0 left out),
    // reach_above[d][j] = max over i = 0..j of angle_with_margin[d][i].
    std::array<std::array<float, tuning::kRadialSteps>, tuning::kDistanceRows> reach_below{};
    std::array<std::array<float, tuning::kRadialSteps>, tuning::kDistanceRows> reach_above{};
};

// T1 for one distance (0..349).
int distance_tolerance(int distance);

ToleranceTables build_tolerance_tables();

// The process-wide tables: built on first use (thread-safe), read-only afterwards.
const ToleranceTables& tolerance_tables();

}  // namespace scancore::features
