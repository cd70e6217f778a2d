#include "features/match/vector_screen.h"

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

PlaneSpan add_screen_planes(const CandidateScreen& screen, std::vector<ScreenPlane>& store) {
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
        for (int d = 0; d < kPlaneExaminedKeys; ++d) out.examined[static_cast<std::size_t>(d)] = plane_byte(screen.examined(d), plane);
    }
    return span;
}

#ifdef SCANCORE_VECTOR_SCREEN

namespace {

// Entry keys[i] of a 64-byte table, for all 64 lanes.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookup64(const uint8_t* table, __m512i keys) {
    // (The zero-masking form with every lane selected: the plain one trips a false uninitialised-value
    // warning in GCC 12's header.)
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, keys, _mm512_load_si512(table));
}

// Entry keys[i] of a 128-byte table, for all 64 lanes.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookup128(const uint8_t* table, __m512i keys) {
    return _mm512_permutex2var_epi8(_mm512_load_si512(table), keys, _mm512_load_si512(table + kScreenLanes));
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt"))) bool may_enter_top_by_planes(
    const ProbeScreenKeys& keys, const ScreenPlane* planes, int plane_count, int needed, PlaneAgreement& agreement) {
    agreement.planes = 0;
    if (keys.length < needed) return false;
    const __m512i distance = _mm512_loadu_si512(keys.distance.data());
    const __m512i direction = _mm512_loadu_si512(keys.direction.data());
    const __m512i angle = _mm512_loadu_si512(keys.angle.data());
    __m512i agreeing = _mm512_setzero_si512();
    for (int plane = 0; plane < plane_count; ++plane) {
        const ScreenPlane& p = planes[plane];
        const __m512i by_direction = lookup64(p.direction.data(), direction);
        const __m512i by_angle = lookup64(p.angle.data(), angle);
        const __m512i by_distance = lookup128(p.examined.data(), distance);
        const __m512i in_plane = _mm512_ternarylogic_epi64(by_direction, by_angle, by_distance, 0x80);  // AND of three
        _mm512_store_si512(agreement.lanes[static_cast<std::size_t>(plane)].data(), in_plane);
        agreeing = _mm512_or_si512(agreeing, in_plane);
    }
    agreement.planes = plane_count;
    const uint64_t hit = _mm512_test_epi8_mask(agreeing, agreeing);
    return _mm_popcnt_u64(hit) >= static_cast<unsigned>(needed);
}

#else

bool may_enter_top_by_planes(const ProbeScreenKeys&, const ScreenPlane*, int, int, PlaneAgreement& agreement) {
    agreement.planes = 0;
    return false;
}

#endif

}  // namespace scancore::features
