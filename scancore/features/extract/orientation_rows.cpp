// Direction codes and anisotropy for a whole row of directional sums: four pixels at a time with SSE2
// (every x86-64 processor has it), eight with AVX2, sixteen with AVX-512, with exactly the integer results
// of orientation_from_sums.
#include <cstring>

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/wide_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace scancore::features::extract {
namespace {

#if defined(__SSE2__)

inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i max32(__m128i a, __m128i b) {
    return select(_mm_cmpgt_epi32(a, b), a, b);
}
inline __m128i times3(__m128i x) {
    return _mm_add_epi32(_mm_add_epi32(x, x), x);
}
inline __m128i times15(__m128i x) {
    return _mm_sub_epi32(_mm_slli_epi32(x, 4), x);
}
static_assert(kDiagonalScalePercent == 71);
inline __m128i times71(__m128i x) {
    return _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(x, 6), _mm_slli_epi32(x, 3)), x);
}
inline __m128i times255(__m128i x) {
    return _mm_sub_epi32(_mm_slli_epi32(x, 8), x);
}

// Truncated a / b per lane (b != 0, |a| < 2^31). Double division is exact here: the rounding error of
// the quotient stays below its distance to the next integer.
inline __m128i quotient(__m128i a, __m128i b) {
    const __m128d lo = _mm_div_pd(_mm_cvtepi32_pd(a), _mm_cvtepi32_pd(b));
    const __m128d hi =
        _mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(a, 0x0E)), _mm_cvtepi32_pd(_mm_shuffle_epi32(b, 0x0E)));
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

// High 32 bits of the unsigned products a * m per lane.
inline __m128i mulhi_u32(__m128i a, uint32_t m) {
    const __m128i factor = _mm_set1_epi32(static_cast<int>(m));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a, factor), 32);
    const __m128i odd =
        _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(a, 32), factor), _mm_set_epi32(-1, 0, -1, 0));
    return _mm_or_si128(even, odd);
}
// Low 32 bits of the products a * b per lane (non-negative lanes).
inline __m128i mullo_u32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}
// Unsigned x / 100 and x / 30 by multiplication (exact for every 32-bit x).
inline __m128i divide_by_100(__m128i x) {
    return _mm_srli_epi32(mulhi_u32(x, 0x51EB851Fu), 5);
}
inline __m128i divide_by_30(__m128i x) {
    return _mm_srli_epi32(mulhi_u32(x, 0x88888889u), 4);
}

inline void store4(uint8_t* out, __m128i values) {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(values, values), _mm_setzero_si128());
    const int32_t word = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &word, 4);
}

inline __m128i load4(const uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void four_orientations(const uint32_t* along0, const uint32_t* along30, const uint32_t* along60,
                       const uint32_t* along90, bool flatLimit, uint8_t* directions, uint8_t* anisotropy) {
    const __m128i h0 = load4(along0);
    const __m128i d1 = divide_by_100(times71(load4(along30)));
    const __m128i v = load4(along60);
    const __m128i d2 = divide_by_100(times71(load4(along90)));
    const __m128i largest = max32(max32(h0, d1), max32(v, d2));

    __m128i base = _mm_set1_epi32(kBaseCode30_60), best = _mm_add_epi32(v, d1), m = v, o = d1, t = d2, u = h0;
    const auto consider = [&](__m128i sum, int code, __m128i nm, __m128i no, __m128i nt, __m128i nu) {
        const __m128i smaller = _mm_cmplt_epi32(sum, best);
        best = select(smaller, sum, best);
        base = select(smaller, _mm_set1_epi32(code), base);
        m = select(smaller, nm, m), o = select(smaller, no, o), t = select(smaller, nt, t),
        u = select(smaller, nu, u);
    };
    consider(_mm_add_epi32(v, d2), kBaseCode60_90, d2, v, h0, d1);
    consider(_mm_add_epi32(h0, d2), kBaseCode90_120, h0, d2, d1, v);
    consider(_mm_add_epi32(h0, d1), kBaseCode0_30, d1, h0, v, d2);

    const __m128i q =
        _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(t, m), _mm_add_epi32(o, u)), _mm_slli_epi32(largest, 2));
    const __m128i flat = _mm_cmpeq_epi32(q, _mm_setzero_si128());
    const __m128i one = _mm_set1_epi32(1);
    const __m128i numerator =
        times15(_mm_sub_epi32(_mm_add_epi32(times3(t), m), _mm_add_epi32(times3(u), o)));
    const __m128i s = quotient(numerator, select(flat, one, q));
    __m128i direction = _mm_add_epi32(base, s);
    direction = _mm_andnot_si128(_mm_cmpeq_epi32(direction, _mm_set1_epi32(kDirectionCodes)), direction);
    direction = select(flat, _mm_set1_epi32(kNoDirection), direction);
    store4(directions, direction);
    if (anisotropy == nullptr) return;

    const __m128i swap = _mm_cmplt_epi32(m, o);
    o = select(swap, m, o);
    t = select(swap, u, t);
    const __m128i sign = _mm_srai_epi32(s, 31);
    const __m128i absS = _mm_sub_epi32(_mm_xor_si128(s, sign), sign);
    static_assert(2 * kInterpolationSpan == 30);
    const __m128i s2 =
        divide_by_30(mullo_u32(_mm_sub_epi32(_mm_set1_epi32(kInterpolationSpan), absS), _mm_sub_epi32(t, o)));
    o = _mm_andnot_si128(_mm_cmplt_epi32(o, s2), _mm_sub_epi32(o, s2));
    t = _mm_add_epi32(t, s2);
    const __m128i zeroT = _mm_cmpeq_epi32(t, _mm_setzero_si128());
    const __m128i white = _mm_set1_epi32(kFlatAnisotropy);
    __m128i a = select(zeroT, white, quotient(times255(o), select(zeroT, one, t)));
    if (flatLimit)
        a = select(_mm_cmplt_epi32(largest, _mm_set1_epi32(static_cast<int>(kFlatEnergyLimit) + 1)), white,
                   a);
    store4(anisotropy, select(flat, white, a));
}

#endif

#if defined(EXTRACT_HAVE_AVX2)

// The same arithmetic eight pixels at a time, for processors with AVX2.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace wide {

// a where mask is set, else b (three single-cycle operations: fewer micro-operations than a byte blend).
inline __m256i select(__m256i mask, __m256i a, __m256i b) {
    return _mm256_xor_si256(b, _mm256_and_si256(_mm256_xor_si256(a, b), mask));
}
// Products by the constant factors as shifts and adds (a multiplication takes ten cycles, these two or
// three).
inline __m256i times3(__m256i x) {
    return _mm256_add_epi32(_mm256_add_epi32(x, x), x);
}
inline __m256i times15(__m256i x) {
    return _mm256_sub_epi32(_mm256_slli_epi32(x, 4), x);
}
inline __m256i times71(__m256i x) {
    return _mm256_sub_epi32(_mm256_add_epi32(_mm256_slli_epi32(x, 6), _mm256_slli_epi32(x, 3)), x);
}
inline __m256i times255(__m256i x) {
    return _mm256_sub_epi32(_mm256_slli_epi32(x, 8), x);
}

// Truncated a / b per lane (b != 0), exactly, in double precision: the slow form of quotient().
inline __m256i exact_quotient(__m256i a, __m256i b) {
    const __m256d lo = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(a)),
                                     _mm256_cvtepi32_pd(_mm256_castsi256_si128(b)));
    const __m256d hi = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1)),
                                     _mm256_cvtepi32_pd(_mm256_extracti128_si256(b, 1)));
    return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo));
}

// Truncated a / b per lane (b != 0, |a| < 2^30). The single-precision quotient of the converted values is
// within |a / b| * 3 * 2^-24 of the true one, so the true quotient lies between that estimate shrunk and
// grown by 2^-20; truncation being monotonic, where both bounds truncate alike that is the answer. Only
// lanes within about 2^-20 (relative) of a non-zero whole number differ, and send the eight lanes to the
// exact double-precision form.
inline __m256i quotient(__m256i a, __m256i b) {
    const __m256 estimate = _mm256_div_ps(_mm256_cvtepi32_ps(a), _mm256_cvtepi32_ps(b));
    const __m256i low = _mm256_cvttps_epi32(_mm256_mul_ps(estimate, _mm256_set1_ps(1.0f - 1.0f / (1 << 20))));
    const __m256i high =
        _mm256_cvttps_epi32(_mm256_mul_ps(estimate, _mm256_set1_ps(1.0f + 1.0f / (1 << 20))));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(low, high)) != -1) return exact_quotient(a, b);
    return low;
}

inline __m256i mulhi_u32(__m256i a, uint32_t m) {
    const __m256i factor = _mm256_set1_epi32(static_cast<int>(m));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a, factor), 32);
    const __m256i odd = _mm256_and_si256(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), factor),
                                         _mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
    return _mm256_or_si256(even, odd);
}
inline __m256i divide_by_100(__m256i x) {
    return _mm256_srli_epi32(mulhi_u32(x, 0x51EB851Fu), 5);
}
inline __m256i divide_by_30(__m256i x) {
    return _mm256_srli_epi32(mulhi_u32(x, 0x88888889u), 4);
}
inline void store8(uint8_t* out, __m256i values) {
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}
inline __m256i load8(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

void eight_orientations(const uint32_t* along0, const uint32_t* along30, const uint32_t* along60,
                        const uint32_t* along90, bool flatLimit, uint8_t* directions, uint8_t* anisotropy) {
    const __m256i h0 = load8(along0);
    const __m256i d1 = divide_by_100(times71(load8(along30)));
    const __m256i v = load8(along60);
    const __m256i d2 = divide_by_100(times71(load8(along90)));
    const __m256i largest = _mm256_max_epi32(_mm256_max_epi32(h0, d1), _mm256_max_epi32(v, d2));

    // The adjacent pair of least change, the first in the order (V, D1'), (V, D2'), (H0, D2'), (H0, D1') on
    // ties; for pair k its numerator 3 (t - u) + (m - o) in terms of the four sums.
    const __m256i sumVD1 = _mm256_add_epi32(v, d1), sumVD2 = _mm256_add_epi32(v, d2);
    const __m256i sumHD2 = _mm256_add_epi32(h0, d2), sumHD1 = _mm256_add_epi32(h0, d1);
    const __m256i pickVD2 = _mm256_cmpgt_epi32(sumVD1, sumVD2);
    const __m256i best2 = _mm256_min_epi32(sumVD1, sumVD2);
    const __m256i pickHD2 = _mm256_cmpgt_epi32(best2, sumHD2);
    const __m256i pickHD1 = _mm256_cmpgt_epi32(_mm256_min_epi32(best2, sumHD2), sumHD1);
    const __m256i a = _mm256_sub_epi32(d2, h0), b = _mm256_sub_epi32(v, d1);
    const __m256i c = _mm256_sub_epi32(h0, d1), e = _mm256_sub_epi32(d2, v);
    const __m256i zero = _mm256_setzero_si256();
    __m256i turn = _mm256_add_epi32(times3(a), b);                 // (V, D1'): t = D2', u = H0
    turn = select(pickVD2, _mm256_add_epi32(times3(c), e), turn);  // (V, D2'): t = H0, u = D1'
    turn = select(pickHD2, _mm256_sub_epi32(zero, _mm256_add_epi32(times3(b), a)),
                  turn);  // (H0, D2'): t = D1', u = V
    turn = select(pickHD1, _mm256_sub_epi32(zero, _mm256_add_epi32(times3(e), c)),
                  turn);  // (H0, D1'): t = V, u = D2'
    __m256i base = select(pickVD2, _mm256_set1_epi32(kBaseCode60_90), _mm256_set1_epi32(kBaseCode30_60));
    base = select(pickHD2, _mm256_set1_epi32(kBaseCode90_120), base);
    base = select(pickHD1, _mm256_set1_epi32(kBaseCode0_30), base);

    const __m256i q = _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(h0, d1), _mm256_add_epi32(v, d2)),
                                       _mm256_slli_epi32(largest, 2));
    const __m256i flat = _mm256_cmpeq_epi32(q, zero);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i numerator = times15(turn);
    const __m256i s = quotient(numerator, select(flat, one, q));
    __m256i direction = _mm256_add_epi32(base, s);
    direction = _mm256_andnot_si256(_mm256_cmpeq_epi32(direction, _mm256_set1_epi32(kDirectionCodes)), direction);
    direction = select(flat, _mm256_set1_epi32(kNoDirection), direction);
    store8(directions, direction);
    if (anisotropy == nullptr) return;

    // m, o: the chosen pair's sums; t, u: the sums of the perpendicular directions.
    __m256i m = v, o = d1, t = d2, u = h0;
    m = select(pickVD2, d2, m), o = select(pickVD2, v, o), t = select(pickVD2, h0, t),
    u = select(pickVD2, d1, u);
    m = select(pickHD2, h0, m), o = select(pickHD2, d2, o), t = select(pickHD2, d1, t),
    u = select(pickHD2, v, u);
    m = select(pickHD1, d1, m), o = select(pickHD1, h0, o), t = select(pickHD1, v, t),
    u = select(pickHD1, d2, u);
    const __m256i swap = _mm256_cmpgt_epi32(o, m);
    o = select(swap, m, o);
    t = select(swap, u, t);
    const __m256i s2 = divide_by_30(_mm256_mullo_epi32(
        _mm256_sub_epi32(_mm256_set1_epi32(kInterpolationSpan), _mm256_abs_epi32(s)), _mm256_sub_epi32(t, o)));
    o = _mm256_andnot_si256(_mm256_cmpgt_epi32(s2, o), _mm256_sub_epi32(o, s2));
    t = _mm256_add_epi32(t, s2);
    const __m256i zeroT = _mm256_cmpeq_epi32(t, zero);
    const __m256i white = _mm256_set1_epi32(kFlatAnisotropy);
    __m256i ratio = select(zeroT, white, quotient(times255(o), select(zeroT, one, t)));
    if (flatLimit)
        ratio = select(_mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(kFlatEnergyLimit) + 1), largest),
                       white, ratio);
    store8(anisotropy, select(flat, white, ratio));
}

// Returns the number of pixels done (a multiple of eight).
int orientations_of_row(const uint32_t* along0, const uint32_t* along30, const uint32_t* along60,
                        const uint32_t* along90, int n, bool flatLimit, uint8_t* directions, uint8_t* anisotropy) {
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        eight_orientations(along0 + c, along30 + c, along60 + c, along90 + c, flatLimit, directions + c,
                           anisotropy != nullptr ? anisotropy + c : nullptr);
    }
    return c;
}

}  // namespace wide

#pragma GCC pop_options

#endif


#if defined(EXTRACT_HAVE_AVX512)

// The same arithmetic sixteen pixels at a time, for processors with AVX-512: lane masks replace the
// compare-and-select sequences.
EXTRACT_WIDEST_KERNELS_BEGIN

namespace widest {


inline __m512i times3(__m512i x) {
    return _mm512_add_epi32(_mm512_add_epi32(x, x), x);
}
inline __m512i times15(__m512i x) {
    return _mm512_sub_epi32(_mm512_slli_epi32(x, 4), x);
}
inline __m512i times255(__m512i x) {
    return _mm512_sub_epi32(_mm512_slli_epi32(x, 8), x);
}

// Truncated a / b per lane (b != 0), exactly, in double precision.
inline __m512i exact_quotient(__m512i a, __m512i b) {
    const __m512d lo = _mm512_div_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(a)),
                                     _mm512_cvtepi32_pd(_mm512_castsi512_si256(b)));
    const __m512d hi = _mm512_div_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(a, 1)),
                                     _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(b, 1)));
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi), 1);
}

// Truncated a / b per lane (b != 0, |a| < 2^30): the single-precision estimate with the bounds check of
// the AVX2 form, the exact form where the bounds disagree.
inline __m512i quotient(__m512i a, __m512i b) {
    const __m512 estimate = _mm512_div_ps(_mm512_cvtepi32_ps(a), _mm512_cvtepi32_ps(b));
    const __m512i low = _mm512_cvttps_epi32(_mm512_mul_ps(estimate, _mm512_set1_ps(1.0f - 1.0f / (1 << 20))));
    const __m512i high =
        _mm512_cvttps_epi32(_mm512_mul_ps(estimate, _mm512_set1_ps(1.0f + 1.0f / (1 << 20))));
    if (_mm512_cmpneq_epi32_mask(low, high) != 0) return exact_quotient(a, b);
    return low;
}

// High 32 bits of the unsigned products a * m per lane.
inline __m512i mulhi_u32(__m512i a, uint32_t m) {
    const __m512i factor = _mm512_set1_epi32(static_cast<int>(m));
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(a, factor), 32);
    const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(a, 32), factor);
    return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}
// x * 71 / 100 (the scaled diagonal sum) as the high half of x * ceil(0.71 * 2^32): that is 0.71 x plus
// less than x * 0.84 * 2^-32, which stays below the 1/100 that separates 0.71 x from the next whole number
// for every x below 51 million (orientation sums stay below 510 * 127 * 127, about 8.2 million).
constexpr uint32_t kDiagonalScaleMultiplier = 3049426781u;
static_assert(kDiagonalScalePercent == 71 && kDiagonalScaleMultiplier == 3049426781u);
static_assert(510 * (2 * kSixteenBitDifferenceRadius + 1) * (2 * kSixteenBitDifferenceRadius + 1) < 51000000);
inline __m512i scale_diagonal(__m512i x) {
    return mulhi_u32(x, kDiagonalScaleMultiplier);
}
inline __m512i divide_by_30(__m512i x) {
    return _mm512_srli_epi32(mulhi_u32(x, 0x88888889u), 4);
}
// Sixteen values to bytes, saturated to 0..255 as the packing of the narrower forms does.
inline void store16(uint8_t* out, __m512i values) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm512_cvtusepi32_epi8(_mm512_max_epi32(values, _mm512_setzero_si512())));
}
inline __m512i load16(const uint32_t* p) {
    return _mm512_loadu_si512(p);
}

void sixteen_orientations(const uint32_t* along0, const uint32_t* along30, const uint32_t* along60,
                          const uint32_t* along90, bool flatLimit, uint8_t* directions, uint8_t* anisotropy) {
    const __m512i h0 = load16(along0);
    const __m512i d1 = scale_diagonal(load16(along30));
    const __m512i v = load16(along60);
    const __m512i d2 = scale_diagonal(load16(along90));
    const __m512i largest = _mm512_max_epi32(_mm512_max_epi32(h0, d1), _mm512_max_epi32(v, d2));

    // The adjacent pair of least change, the first in the order (V, D1'), (V, D2'), (H0, D2'), (H0, D1') on
    // ties; for pair k its numerator 3 (t - u) + (m - o) in terms of the four sums.
    const __m512i sumVD1 = _mm512_add_epi32(v, d1), sumVD2 = _mm512_add_epi32(v, d2);
    const __m512i sumHD2 = _mm512_add_epi32(h0, d2), sumHD1 = _mm512_add_epi32(h0, d1);
    const __mmask16 pickVD2 = _mm512_cmpgt_epi32_mask(sumVD1, sumVD2);
    const __m512i best2 = _mm512_min_epi32(sumVD1, sumVD2);
    const __mmask16 pickHD2 = _mm512_cmpgt_epi32_mask(best2, sumHD2);
    const __mmask16 pickHD1 = _mm512_cmpgt_epi32_mask(_mm512_min_epi32(best2, sumHD2), sumHD1);
    // The numerator is 3 x + y with (x, y) = (t - u, m - o) of the chosen pair: (a, b), (c, e), (-b, -a) or
    // (-e, -c) in the order above; x and y are picked first, so that it is formed once.
    const __m512i a = _mm512_sub_epi32(d2, h0), b = _mm512_sub_epi32(v, d1);
    const __m512i c = _mm512_sub_epi32(h0, d1), e = _mm512_sub_epi32(d2, v);
    const __m512i zero = _mm512_setzero_si512();
    __m512i x = _mm512_mask_mov_epi32(a, pickVD2, c), y = _mm512_mask_mov_epi32(b, pickVD2, e);
    x = _mm512_mask_sub_epi32(x, pickHD2, zero, b), y = _mm512_mask_sub_epi32(y, pickHD2, zero, a);
    x = _mm512_mask_sub_epi32(x, pickHD1, zero, e), y = _mm512_mask_sub_epi32(y, pickHD1, zero, c);
    const __m512i turn = _mm512_add_epi32(times3(x), y);
    __m512i base = _mm512_mask_mov_epi32(_mm512_set1_epi32(kBaseCode30_60), pickVD2, _mm512_set1_epi32(kBaseCode60_90));
    base = _mm512_mask_mov_epi32(base, pickHD2, _mm512_set1_epi32(kBaseCode90_120));
    base = _mm512_mask_mov_epi32(base, pickHD1, _mm512_set1_epi32(kBaseCode0_30));

    const __m512i q = _mm512_sub_epi32(_mm512_add_epi32(sumVD1, sumHD2), _mm512_slli_epi32(largest, 2));
    const __mmask16 flat = _mm512_cmpeq_epi32_mask(q, zero);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i s = quotient(times15(turn), _mm512_mask_mov_epi32(q, flat, one));
    __m512i direction = _mm512_add_epi32(base, s);
    direction = _mm512_mask_mov_epi32(direction, _mm512_cmpeq_epi32_mask(direction, _mm512_set1_epi32(kDirectionCodes)),
                                      zero);
    direction = _mm512_mask_mov_epi32(direction, flat, _mm512_set1_epi32(kNoDirection));
    // Narrowed by truncation, as the per-pixel code casts it (codes are 0..127).
    _mm_storeu_si128(reinterpret_cast<__m128i*>(directions), _mm512_cvtepi32_epi8(direction));
    if (anisotropy == nullptr) return;

    // m, o: the chosen pair's sums; t, u: the sums of the perpendicular directions.
    __m512i m = _mm512_mask_mov_epi32(v, pickVD2, d2), o = _mm512_mask_mov_epi32(d1, pickVD2, v);
    __m512i t = _mm512_mask_mov_epi32(d2, pickVD2, h0), u = _mm512_mask_mov_epi32(h0, pickVD2, d1);
    m = _mm512_mask_mov_epi32(m, pickHD2, h0), o = _mm512_mask_mov_epi32(o, pickHD2, d2);
    t = _mm512_mask_mov_epi32(t, pickHD2, d1), u = _mm512_mask_mov_epi32(u, pickHD2, v);
    m = _mm512_mask_mov_epi32(m, pickHD1, d1), o = _mm512_mask_mov_epi32(o, pickHD1, h0);
    t = _mm512_mask_mov_epi32(t, pickHD1, v), u = _mm512_mask_mov_epi32(u, pickHD1, d2);
    const __mmask16 swap = _mm512_cmpgt_epi32_mask(o, m);
    o = _mm512_mask_mov_epi32(o, swap, m);
    t = _mm512_mask_mov_epi32(t, swap, u);
    const __m512i s2 = divide_by_30(_mm512_mullo_epi32(
        _mm512_sub_epi32(_mm512_set1_epi32(kInterpolationSpan), _mm512_abs_epi32(s)), _mm512_sub_epi32(t, o)));
    o = _mm512_mask_mov_epi32(_mm512_sub_epi32(o, s2), _mm512_cmpgt_epi32_mask(s2, o), zero);
    t = _mm512_add_epi32(t, s2);
    const __mmask16 zeroT = _mm512_cmpeq_epi32_mask(t, zero);
    const __m512i white = _mm512_set1_epi32(kFlatAnisotropy);
    __mmask16 whiteLanes = zeroT | flat;
    if (flatLimit)
        whiteLanes |= _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(static_cast<int>(kFlatEnergyLimit) + 1), largest);
    const __m512i ratio = quotient(times255(o), _mm512_mask_mov_epi32(t, zeroT, one));
    store16(anisotropy, _mm512_mask_mov_epi32(ratio, whiteLanes, white));
}

// Returns the number of pixels done (a multiple of sixteen).
int orientations_of_row(const uint32_t* along0, const uint32_t* along30, const uint32_t* along60,
                        const uint32_t* along90, int n, bool flatLimit, uint8_t* directions, uint8_t* anisotropy) {
    int c = 0;
    for (; c + 16 <= n; c += 16) {
        sixteen_orientations(along0 + c, along30 + c, along60 + c, along90 + c, flatLimit, directions + c,
                             anisotropy != nullptr ? anisotropy + c : nullptr);
    }
    return c;
}

}  // namespace widest

EXTRACT_WIDEST_KERNELS_END

#endif

}  // namespace

void orientations_from_sums(const uint32_t* along0, const uint32_t* along30, const uint32_t* along60,
                            const uint32_t* along90, int n, bool flatLimit, uint8_t* directions,
                            uint8_t* anisotropy) {
    int c = 0;
#if defined(EXTRACT_HAVE_AVX512)
    if (use_widest_vectors())
        c = widest::orientations_of_row(along0, along30, along60, along90, n, flatLimit, directions, anisotropy);
#endif
#if defined(EXTRACT_HAVE_AVX2)
    if (use_wide_vectors())
        c += wide::orientations_of_row(along0 + c, along30 + c, along60 + c, along90 + c, n - c, flatLimit,
                                       directions + c, anisotropy != nullptr ? anisotropy + c : nullptr);
#endif
#if defined(__SSE2__)
    for (; c + 4 <= n; c += 4) {
        four_orientations(along0 + c, along30 + c, along60 + c, along90 + c, flatLimit, directions + c,
                          anisotropy != nullptr ? anisotropy + c : nullptr);
    }
#endif
    for (; c < n; ++c) {
        const Orientation o = orientation_from_sums(along0[c], along30[c], along60[c], along90[c], flatLimit);
        directions[c] = o.direction;
        if (anisotropy != nullptr) anisotropy[c] = o.anisotropy;
    }
}

}  // namespace scancore::features::extract
