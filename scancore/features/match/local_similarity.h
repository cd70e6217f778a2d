// Local similarity of two neighbour descriptors: how well the neighbourhood of a probe minutia agrees
// with the neighbourhood of a gallery minutia, after a rotation voted for by their neighbours.
#pragma once

#include <limits>

#include "features/match/candidate_screen.h"
#include "features/match/distance_index.h"
#include "features/match/neighbour_descriptor.h"
#include "features/match/tolerance_tables.h"

namespace scancore::features {

// A gallery minutia's near descriptor with what the candidate search derives from it.
struct GalleryNeighbourhood {
    NeighbourDescriptor descriptor;
    const DistanceIndex& index;
    const CandidateScreen& screen;
};

// h for `probe` (any descriptor; only its first 59 neighbours take part) against a gallery
// neighbourhood; 0 when fewer than two neighbours pair up.
//
// A caller that ignores every h not above `wanted_above` may say so: the search then stops, reporting
// 0, as soon as too few probe neighbours are left to pair for h to exceed it. h only grows with the
// number of pairs, and every pair needs a probe neighbour with a candidate, so nothing above
// `wanted_above` is ever lost.
double local_similarity(const NeighbourDescriptor& probe, const GalleryNeighbourhood& gallery,
                        const ToleranceTables& tables, double wanted_above = std::numeric_limits<double>::lowest());

// The similarity of `pairs` paired neighbours out of g probe and n gallery neighbours (pairs >= 2):
// m / norm + 0.04 m - 0.02 min(g - pairs, n - pairs), m = pairs + 1 counting the two centres, and
// norm = ((n + 1)^2 + (g + 1)^2) / ((n + 1) + (g + 1)) in integers.
double similarity_from_pairs(int pairs, int probe_length, int gallery_length);

// Relative direction difference in steps of 10 degrees, rounded to the nearest integer with halves
// toward zero (15 -> 1, 16 -> 2, -15 -> -1).
int vote_step(int direction_difference);

}  // namespace scancore::features
