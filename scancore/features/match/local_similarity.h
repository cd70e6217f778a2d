// Local similarity of two neighbour descriptors: how well the neighbourhood of a probe minutia agrees
// with the neighbourhood of a gallery minutia, after a rotation voted for by their neighbours.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "features/match/candidate_screen.h"
#include "features/match/distance_index.h"
#include "features/match/neighbour_descriptor.h"
#include "features/match/tolerance_tables.h"
#include "features/match/vector_screen.h"

namespace scancore::features {

// A gallery minutia's near descriptor with what the candidate search derives from it.
struct GalleryNeighbourhood {
    NeighbourDescriptor descriptor;
    const DistanceIndex& index;
    const CandidateScreen& screen;
};

// A probe descriptor's neighbours as the candidate screen reads them: gathered once per
// representative, then read against every gallery minutia it is compared with.
// The arrays have room for a whole vector of neighbours (vector_screen.h); entries past `length` hold
// keys that agree with nothing.
struct ProbeScreenKeys {
    int length = 0;  // the neighbours that take part: the first 59
    bool fits_planes = false;  // every distance key is below kPlaneExaminedKeys
    alignas(64) std::array<uint8_t, kScreenLanes> distance{};   // CandidateScreen::distance_key
    // For the vector screen (only where fits_planes): the distance keys D - T1[D] (at least 0) and
    // D + T1[D] (at most kPlaneExaminedKeys - 1), the ends of the examined distances.
    alignas(64) std::array<uint8_t, kScreenLanes> distance_below{};
    alignas(64) std::array<uint8_t, kScreenLanes> distance_above{};
    alignas(64) std::array<uint8_t, kScreenLanes> direction{};  // screen buckets
    alignas(64) std::array<uint8_t, kScreenLanes> angle{};
};

ProbeScreenKeys probe_screen_keys(const NeighbourDescriptor& probe);

// The fewest pairs for which h exceeds the top-five entry level (0.2) with g probe and n gallery
// neighbours; more than min(g, n) when no number of pairs does. Looked up in a table built once.
class PairsNeededForTopEntry {
public:
    static const PairsNeededForTopEntry& table();
    int operator()(int probe_length, int gallery_length) const {
        return pairs_[static_cast<std::size_t>(probe_length)][static_cast<std::size_t>(gallery_length)];
    }

private:
    PairsNeededForTopEntry();
    std::array<std::array<uint8_t, kMaxNeighbours + 1>, tuning::kMaxProbeNeighbours + 1> pairs_{};
};

// A quick necessary condition for h to exceed the top-five entry level against a gallery descriptor
// with a usable screen: at least `needed` (PairsNeededForTopEntry) probe neighbours have a gallery
// position the screen lets through. Every pair needs such a neighbour and h grows with the number of
// pairs, so when this is false h is at most the entry level and the search may skip the comparison.
inline bool may_enter_top(const ProbeScreenKeys& keys, const CandidateScreen& screen, int needed) {
    const int misses_allowed = keys.length - needed;
    if (misses_allowed < 0) return false;
    const auto misses_at = [&](int p) {
        const auto pa = static_cast<std::size_t>(p);
        const uint64_t positions = screen.examined_at[keys.distance[pa]] & screen.direction[keys.direction[pa]] &
                                   screen.angle[keys.angle[pa]];
        return positions == 0 ? 1 : 0;
    };
    // Four at a time between checks: the answer depends only on the total.
    int misses = 0;
    int p = 0;
    for (; p + 4 <= keys.length; p += 4) {
        misses += misses_at(p) + misses_at(p + 1) + misses_at(p + 2) + misses_at(p + 3);
        if (misses > misses_allowed) return false;
    }
    for (; p < keys.length; ++p) misses += misses_at(p);
    return misses <= misses_allowed;
}

// h for `probe` (any descriptor; only its first 59 neighbours take part) against a gallery
// neighbourhood; 0 when fewer than two neighbours pair up.
//
// A caller that ignores every h not above `wanted_above` may say so: the search then stops, reporting
// 0, as soon as too few probe neighbours are left to pair for h to exceed it. h only grows with the
// number of pairs, and every pair needs a probe neighbour with a candidate, so nothing above
// `wanted_above` is ever lost.
//
// `agreement`, when given, is what the vector screen found for this probe and gallery descriptor (with
// the probe's screen keys); the search then reads the positions to examine from it instead of the
// gallery's screen.
double local_similarity(const NeighbourDescriptor& probe, const GalleryNeighbourhood& gallery,
                        const ToleranceTables& tables, double wanted_above = std::numeric_limits<double>::lowest(),
                        const PlaneAgreement* agreement = nullptr);

// The similarity of `pairs` paired neighbours out of g probe and n gallery neighbours (pairs >= 2):
// m / norm + 0.04 m - 0.02 min(g - pairs, n - pairs), m = pairs + 1 counting the two centres, and
// norm = ((n + 1)^2 + (g + 1)^2) / ((n + 1) + (g + 1)) in integers.
double similarity_from_pairs(int pairs, int probe_length, int gallery_length);

// Relative direction difference in steps of 10 degrees, rounded to the nearest integer with halves
// toward zero (15 -> 1, 16 -> 2, -15 -> -1).
int vote_step(int direction_difference);

}  // namespace scancore::features
