#include "features/match/vector_screen.h"

#include <algorithm>

#include "features/match/local_similarity.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SCANCORE_VECTOR_SCREEN 1
#include <immintrin.h>
#endif

namespace scancore::features {

namespace {

uint8_t plane_byte(uint64_t mask, int plane) { return static_cast<uint8_t>(mask >> (8 * plane)); }

}  // namespace

bool vector_screen_available() {
#ifdef SCANCORE_VECTOR_SCREEN
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("popcnt");
    return available;
#else
    return false;
#endif
}

PlaneSpan add_screen_planes(const CandidateScreen& screen, GalleryVector<ScreenPlane>& store) {
    PlaneSpan span;
    if (!screen.usable || screen.length == 0) return span;
    span.first = static_cast<uint16_t>(store.size());
    span.count = static_cast<uint8_t>((screen.length + 7) / 8);
    span.length = static_cast<uint8_t>(screen.length);
    for (int plane = 0; plane < span.count; ++plane) {
        ScreenPlane& out = store.emplace_back();
        for (std::size_t b = 0; b < screen.direction.size(); ++b) {
            out.direction[b] = plane_byte(screen.direction[b], plane);
            out.angle[b] = plane_byte(screen.angle[b], plane);
        }
    }
    return span;
}

PlaneIndex plane_index(const DistanceIndex& index) {
    PlaneIndex kept;
    std::copy_n(index.begin(), kPlaneExaminedKeys, kept.first_at.begin());
    return kept;
}

#ifdef SCANCORE_VECTOR_SCREEN

namespace {

// Entry keys[i] of a 64-byte table, for all 64 lanes.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookup64(__m512i table, __m512i keys) {
    // (The zero-masking form with every lane selected: the plain one trips a false uninitialised-value
    // warning in GCC 12's header.)
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, keys, table);
}

// Entry keys[i] of a 128-byte table, for all 64 lanes.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookup128(const uint8_t* table, __m512i keys) {
    return _mm512_permutex2var_epi8(_mm512_load_si512(table), keys, _mm512_load_si512(table + kScreenLanes));
}

// Of the 8 gallery positions of a plane, those at or past `start` (counted from the plane's first
// position; 8 or more: none): byte j of the table has bits j..7 set.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i positions_from(__m512i start) {
    const __m512i from_table = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(0x80C0E0F0F8FCFEFFULL));
    return lookup64(from_table, _mm512_min_epu8(start, _mm512_set1_epi8(8)));
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt"))) bool may_enter_top_by_planes(
    const ProbeScreenKeys& keys, const PlaneIndex& index, const ScreenPlane* planes, int plane_count, int needed,
    PlaneAgreement& agreement) {
    agreement.planes = 0;
    if (keys.length < needed) return false;
    const __m512i direction = _mm512_load_si512(keys.direction.data());
    const __m512i angle = _mm512_load_si512(keys.angle.data());
    // Each probe neighbour's examined positions run from index[max(D - T1[D], 0)] to
    // max(index[D + T1[D]] - 1, index[D]), as in the scalar screen's examined masks.
    const __m512i lowest = lookup128(index.first_at.data(), _mm512_load_si512(keys.distance_below.data()));
    const __m512i at = lookup128(index.first_at.data(), _mm512_load_si512(keys.distance.data()));
    const __m512i beyond = lookup128(index.first_at.data(), _mm512_load_si512(keys.distance_above.data()));
    const __m512i plane_width = _mm512_set1_epi8(8);
    const __m512i one = _mm512_set1_epi8(1);
    // Counted from the current plane's first position: the first examined position and the one past
    // the last (saturating at 0 once the plane has passed them).
    __m512i first = lowest;
    __m512i past = _mm512_add_epi8(_mm512_max_epu8(_mm512_subs_epu8(beyond, one), at), one);
    __m512i agreeing = _mm512_setzero_si512();
    for (int plane = 0; plane < plane_count; ++plane) {
        const ScreenPlane& p = planes[plane];
        const __m512i by_direction = lookup64(_mm512_load_si512(p.direction.data()), direction);
        const __m512i by_angle = lookup64(_mm512_load_si512(p.angle.data()), angle);
        // by_direction & by_angle & positions from `first` & ~positions from `past`
        const __m512i in_plane = _mm512_ternarylogic_epi64(_mm512_and_si512(by_direction, by_angle), positions_from(first),
                                                           positions_from(past), 0x40);
        _mm512_store_si512(agreement.lanes[static_cast<std::size_t>(plane)].data(), in_plane);
        agreeing = _mm512_or_si512(agreeing, in_plane);
        first = _mm512_subs_epu8(first, plane_width);
        past = _mm512_subs_epu8(past, plane_width);
    }
    agreement.planes = plane_count;
    agreement.index = &index;
    agreement.lanes_agreeing = _mm512_test_epi8_mask(agreeing, agreeing);
    return _mm_popcnt_u64(agreement.lanes_agreeing) >= static_cast<unsigned>(needed);
}

#else

bool may_enter_top_by_planes(const ProbeScreenKeys&, const PlaneIndex&, const ScreenPlane*, int, int, PlaneAgreement& agreement) {
    agreement.planes = 0;
    return false;
}

#endif

}  // namespace scancore::features
