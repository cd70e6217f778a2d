// Distance index of a neighbour list: entry d is the list position of the first neighbour whose
// distance is at least d, so the candidate search jumps straight to the neighbours near a distance.
#pragma once

#include <array>
#include <cstdint>

#include "features/feature_tuning.h"
#include "features/match/neighbour_descriptor.h"

namespace scancore::features {

using DistanceIndex = std::array<uint8_t, tuning::kDistanceRows>;

// Entries past the largest neighbour distance repeat the last position written (0 for an empty list).
void build_distance_index(const NeighbourDescriptor& descriptor, DistanceIndex& index);

}  // namespace scancore::features
