// A quick screen in front of the candidate search: for a gallery descriptor, bitmasks of the neighbour
// positions that could agree with a probe neighbour whose relative direction (or angle) falls into a
// given 6-degree bucket. One AND of two masks and the examined range dismisses most probe neighbours;
// the masks are a superset of what the exact test accepts, so the search finds the same candidates.
#pragma once

#include <array>
#include <cstdint>

#include "features/feature_tuning.h"
#include "features/match/distance_index.h"
#include "features/match/tolerance_tables.h"

namespace scancore::features {

// A value the buckets do not cover (a relative direction outside 0..359 or an angle outside 0..2pi,
// which only malformed templates produce): such a neighbour is screened as agreeing with everything.
inline constexpr uint8_t kAnyBucket = tuning::kScreenBuckets;

uint8_t direction_bucket(int relative_direction);
uint8_t angle_bucket(float theta);

struct CandidateScreen {
    static constexpr int kMaxPositions = 64;
    // A near list holds distances up to 120, so every probe distance from 120 + 14 + 1 on examines
    // the same positions: the examined ranges are kept for distances 0..135, the last standing for
    // all larger ones.
    static constexpr int kFarthestListed = 120;
    static constexpr int kDistances = kFarthestListed + tuning::kFarDistanceTolerance + 2;

    bool usable = false;  // a near descriptor of at most 64 neighbours
    int length = 0;       // the descriptor's list length
    // Per bucket (and kAnyBucket, all positions) the positions that may agree.
    std::array<uint64_t, tuning::kScreenBuckets + 1> direction{};
    std::array<uint64_t, tuning::kScreenBuckets + 1> angle{};
    // Per probe distance (capped at kDistances - 1) the positions lowest..highest a probe neighbour at
    // that distance examines, as a ready mask: one load in the hot loop instead of two shifts.
    std::array<uint64_t, kDistances> examined_at{};

    static int distance_key(int probe_distance) { return probe_distance < kDistances ? probe_distance : kDistances - 1; }

    uint64_t examined(int probe_distance) const {
        return examined_at[static_cast<std::size_t>(distance_key(probe_distance))];
    }

    // Positions that may agree with a probe neighbour of these buckets.
    uint64_t agreeing(uint8_t direction_bucket_of_probe, uint8_t angle_bucket_of_probe) const {
        return direction[direction_bucket_of_probe] & angle[angle_bucket_of_probe];
    }
};

// The gallery neighbours a probe neighbour at `distance` examines, in order: `first` (the first
// neighbour at least as far as the probe neighbour), then first - j while j < down and first + j
// while j < up.
struct ExaminedRange {
    int first;
    int down;
    int up;
    int lowest() const { return first - down + 1; }
    int highest() const { return first + up - 1 > first ? first + up - 1 : first; }
};
inline ExaminedRange examined_range(int distance, const DistanceIndex& index, const ToleranceTables& tables) {
    const int tolerance = tables.distance[static_cast<std::size_t>(distance)];
    const int first = index[static_cast<std::size_t>(distance)];
    const int up = index[static_cast<std::size_t>(distance + tolerance)] - first;
    const int low = distance - tolerance > 0 ? distance - tolerance : 0;
    const int down = first - index[static_cast<std::size_t>(low)] + 1;
    return ExaminedRange{first, down, up};
}

void build_candidate_screen(const NeighbourDescriptor& gallery, const DistanceIndex& index,
                            const ToleranceTables& tables, CandidateScreen& screen);

}  // namespace scancore::features
