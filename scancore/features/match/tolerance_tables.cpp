/*
 * Builds the distance tolerance for each distance and, from it, the angular tolerances with and
 * without margin and their maxima, once, into a function-local static that every later call
 * returns.
 */
#include "features/match/tolerance_tables.h"

#include <algorithm>
#include <cmath>

namespace scancore::features {

namespace t = tuning;

int distance_tolerance(int distance) {
    // The first band in table order whose bound exceeds the distance decides; past every band the
    // far tolerance applies.
    for (const t::DistanceBand& band : t::kDistanceBands) {
        if (distance < band.below) return band.tolerance;
    }
    return t::kFarDistanceTolerance;
}

namespace {

// Largest angle between points at distances d and r = d + k that are within `tolerance` of each
// other (law of cosines), bounded to [1e-7, pi/4].
float angular_tolerance(int d, int k, int tolerance) {
    const float df = static_cast<float>(d);
    const float r = static_cast<float>(d + k);
    const float tf = static_cast<float>(tolerance);
    const float b = (r * r + df * df - tf * tf) / (2.0f * df * r);
    // With k <= tolerance, as build_tolerance_tables passes, b cannot exceed 1; b < -1 means the
    // tolerance circle contains the centre, so any angle fits. Example: d 10, k 0, tolerance 5
    // gives b = 175 / 200 = 0.875, about 0.505 radians.
    if (std::fabs(b) > 1.0f) return t::kMaxAngularTolerance;
    const float c = std::acos(b);
    if (c > t::kMaxAngularTolerance) return t::kMaxAngularTolerance;
    if (c < t::kMinAngularTolerance) return t::kMinAngularTolerance;
    return c;
}

}  // namespace

ToleranceTables build_tolerance_tables() {
    ToleranceTables tables;
    for (int d = 0; d < t::kDistanceRows; ++d) {
        const int tolerance = distance_tolerance(d);
        auto& row = tables.angle[static_cast<std::size_t>(d)];
        tables.distance[static_cast<std::size_t>(d)] = static_cast<int16_t>(tolerance);
        for (int k = 0; k < t::kRadialSteps; ++k) {
            float value = t::kMinAngularTolerance;
            // A neighbour at the centre has no line angle, so row 0 accepts up to the maximum. A
            // radial step beyond the tolerance can never match and keeps the minimum.
            if (d == 0) {
                value = t::kMaxAngularTolerance;
            } else if (k <= tolerance) {
                value = angular_tolerance(d, k, tolerance);
            }
            row[static_cast<std::size_t>(k)] = value;
            tables.angle_with_margin[static_cast<std::size_t>(d)][static_cast<std::size_t>(k)] = value + t::kAngleMargin;
        }
    }
    for (int d = 0; d < t::kDistanceRows; ++d) {
        float reach = t::kMinAngularTolerance + t::kAngleMargin;
        // Rows d - kFarDistanceTolerance through d, clamped at 0; every step of each row counts.
        for (int row = std::max(d - t::kFarDistanceTolerance, 0); row <= d; ++row) {
            for (const float bound : tables.angle_with_margin[static_cast<std::size_t>(row)]) reach = std::max(reach, bound);
        }
        tables.screen_reach[static_cast<std::size_t>(d)] = reach;
    }
    for (int d = 0; d < t::kDistanceRows; ++d) {
        const auto at = static_cast<std::size_t>(d);
        float below = 0.0f;
        float above = 0.0f;
        for (int i = 0; i < t::kRadialSteps; ++i) {
            const auto step = static_cast<std::size_t>(i);
            // Once d - i drops below 0, below keeps the maximum reached so far.
            if (d - i >= 0) below = std::max(below, tables.angle_with_margin[static_cast<std::size_t>(d - i)][step]);
            above = std::max(above, tables.angle_with_margin[at][step]);
            tables.reach_below[at][step] = below;
            tables.reach_above[at][step] = above;
        }
    }
    return tables;
}

const ToleranceTables& tolerance_tables() {
    static const ToleranceTables tables = build_tolerance_tables();
    return tables;
}

}  // namespace scancore::features
