// The quick screen of may_enter_top() for 64 probe neighbours at once, on processors with 64-byte
// byte-permute instructions (x86-64 AVX-512 VBMI). A gallery descriptor's direction and angle masks are
// cut into byte planes (plane k holds gallery positions 8k..8k+7), so that each of these lookups of a
// probe neighbour becomes one byte lookup per plane, done for every probe neighbour by one permute.
// The examined range of each probe neighbour comes from the descriptor's distance index, looked up once
// for all planes, and is cut into each plane's byte by arithmetic. The answer is the same as the scalar
// screen's: a probe neighbour counts when the AND of its three masks has any bit set, which is when
// some plane's AND has one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "features/match/candidate_screen.h"
#include "features/match/distance_index.h"
#include "features/match/gallery_memory.h"

namespace scancore::features {

struct ProbeScreenKeys;

inline constexpr int kScreenLanes = 64;         // probe neighbours per vector
inline constexpr int kBucketTableSize = 64;     // entries of a one-register byte lookup
inline constexpr int kPlaneExaminedKeys = 128;  // distance keys 0..127 are held in the planes (two registers)
inline constexpr uint8_t kNoAgreementKey = kBucketTableSize - 1;  // a bucket key whose masks are empty
static_assert(tuning::kScreenBuckets + 1 < kNoAgreementKey, "the buckets and the any-bucket must fit below the empty key");

// One byte plane of a gallery descriptor's screen.
struct alignas(64) ScreenPlane {
    std::array<uint8_t, kBucketTableSize> direction{};  // buckets and the any-bucket, zero beyond
    std::array<uint8_t, kBucketTableSize> angle{};
};

// The first kPlaneExaminedKeys entries of a gallery descriptor's distance index. A usable screen's list
// ends at distance 120, so every later entry repeats entry 127: a probe neighbour's examined range
// (examined_range()) is read from these entries at its clamped distance keys.
struct alignas(64) PlaneIndex {
    std::array<uint8_t, kPlaneExaminedKeys> first_at{};
};

// Where a gallery descriptor's planes are in its template's plane store: planes first..first+count-1.
struct PlaneSpan {
    uint16_t first = 0;
    uint8_t count = 0;   // 0: no planes (the screen is not usable); the scalar screen decides
    uint8_t length = 0;  // the descriptor's list length, kept here so that the search reads one place
};

// What the vector screen found, kept for the candidate search that may follow: lanes[k][p] is the
// byte of gallery positions 8k..8k+7 let through for probe neighbour p.
struct PlaneAgreement {
    static constexpr int kMaxPlanes = CandidateScreen::kMaxPositions / 8;
    int planes = 0;
    // The gallery descriptor's plane index: the candidate search finds where to start examining in it
    // (its probe distances are all below kPlaneExaminedKeys) without reading the full distance index.
    const PlaneIndex* index = nullptr;
    uint64_t lanes_agreeing = 0;  // bit p: probe neighbour p has a position let through
    alignas(64) std::array<std::array<uint8_t, kScreenLanes>, kMaxPlanes> lanes;

    // The gallery positions let through for probe neighbour p, as the scalar screen gives them.
    uint64_t positions(int p) const {
        uint64_t mask = 0;
        for (int k = 0; k < planes; ++k) mask |= uint64_t{lanes[static_cast<std::size_t>(k)][static_cast<std::size_t>(p)]} << (8 * k);
        return mask;
    }
};

// Whether this processor runs the vector screen. Decided once.
bool vector_screen_available();

// Appends the planes of a usable screen to `store`; returns where they are.
PlaneSpan add_screen_planes(const CandidateScreen& screen, GalleryVector<ScreenPlane>& store);

// The entries of `index` the vector screen reads.
PlaneIndex plane_index(const DistanceIndex& index);

// may_enter_top() on the planes of a gallery descriptor and its plane index. Only for keys whose
// distance keys are all below kPlaneExaminedKeys, on a processor where vector_screen_available().
// Leaves in `agreement` what it found.
bool may_enter_top_by_planes(const ProbeScreenKeys& keys, const PlaneIndex& index, const ScreenPlane* planes,
                             int plane_count, int needed, PlaneAgreement& agreement);

}  // namespace scancore::features
