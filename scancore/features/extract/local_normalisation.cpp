// Local normalisation: each pixel is stretched over the range mean +- mean absolute deviation of its
// neighbourhood, so ridges and valleys reach full contrast whatever the local brightness.
#include <array>
#include <cstdlib>

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/wide_vectors.h"
#include "features/extract/window_sums.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace scancore::features::extract {
namespace {

const std::array<uint8_t, 256> kThresholdByHigh = [] {
    std::array<uint8_t, 256> table{};
    for (int hi = 0; hi < 256; ++hi) table[hi] = normalisation_threshold(hi);
    return table;
}();

// (v - lo) * 255 / w for 0 < v - lo < w <= 255.
const std::array<ExactDivider, 256> kDivideBySpread = [] {
    std::array<ExactDivider, 256> table{};
    for (uint32_t w = 1; w < 256; ++w) table[w] = ExactDivider(w);
    return table;
}();

void absolute_differences(const Plane& a, const Plane& b, const Plane& out) {
    const size_t n = a.size();
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time: |x - y| is the larger of the two saturating differences (the other is 0).
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.px + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.px + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.px + i),
                         _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)));
    }
#endif
    for (; i < n; ++i) out.px[i] = static_cast<uint8_t>(std::abs(int{a.px[i]} - int{b.px[i]}));
}

uint8_t stretch(int v, int mean, int deviation) {
    const int lo = mean < deviation ? 0 : mean - deviation;
    const int hi = mean > 255 - deviation ? 255 : mean + deviation;
    const int spread = hi - lo;
    const int threshold = kThresholdByHigh[static_cast<size_t>(hi)];
    if (v >= threshold && spread <= kFlatSpreadLimit) return kWhite;
    if (v < threshold && spread == 0) return static_cast<uint8_t>(v);
    if (v <= lo) return 0;
    if (v >= hi) return kWhite;
    return static_cast<uint8_t>(
        kDivideBySpread[static_cast<size_t>(spread)](static_cast<uint32_t>((v - lo) * 255)));
}

#if defined(__SSE2__)

// stretch() for sixteen pixels. All values fit signed 16-bit lanes; the quotient is taken in single
// precision, exact here: numerator (below 2^16) and spread are exact floats, and the rounding error of a
// quotient below 255 stays under its distance 1 / spread to the next integer.
__m128i stretch16(__m128i v8, __m128i mean8, __m128i deviation8) {
    const __m128i zero = _mm_setzero_si128();
    const auto select = [](__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    };
    const auto half = [&](__m128i v, __m128i mean, __m128i deviation) {
        const __m128i low = _mm_max_epi16(_mm_sub_epi16(mean, deviation), zero);
        const __m128i high = _mm_min_epi16(_mm_add_epi16(mean, deviation), _mm_set1_epi16(255));
        const __m128i spread = _mm_sub_epi16(high, low);
        // normalisation_threshold(high): 70 up to 90, then 80 + 10 * ((high - 91) / 10).
        static_assert(normalisation_threshold(90) == 70 && normalisation_threshold(91) == 80 &&
                      normalisation_threshold(255) == 240);
        const __m128i above = _mm_max_epi16(_mm_sub_epi16(high, _mm_set1_epi16(91)), zero);
        const __m128i tens = _mm_mulhi_epu16(above, _mm_set1_epi16(6554));  // exact x / 10 for x < 16384
        const __m128i threshold = select(_mm_cmpgt_epi16(high, _mm_set1_epi16(90)),
                                         _mm_add_epi16(_mm_set1_epi16(80), _mm_mullo_epi16(tens, _mm_set1_epi16(10))),
                                         _mm_set1_epi16(70));
        const __m128i numerator = _mm_mullo_epi16(_mm_sub_epi16(v, low), _mm_set1_epi16(255));  // as unsigned
        const __m128i divisor = _mm_max_epi16(spread, _mm_set1_epi16(1));
        const auto quotient4 = [&](__m128i n16, __m128i d16) {
            return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n16), _mm_cvtepi32_ps(d16)));
        };
        const __m128i q = _mm_packs_epi32(
            quotient4(_mm_unpacklo_epi16(numerator, zero), _mm_unpacklo_epi16(divisor, zero)),
            quotient4(_mm_unpackhi_epi16(numerator, zero), _mm_unpackhi_epi16(divisor, zero)));
        const __m128i white = _mm_set1_epi16(kWhite);
        const __m128i belowThreshold = _mm_cmpgt_epi16(threshold, v);
        __m128i r = q;
        r = select(_mm_cmpgt_epi16(high, v), r, white);  // v >= high: white
        r = select(_mm_cmpgt_epi16(v, low), r, zero);    // v <= low: 0
        r = select(_mm_and_si128(belowThreshold, _mm_cmpeq_epi16(spread, zero)), v, r);
        r = select(_mm_andnot_si128(belowThreshold, _mm_cmpgt_epi16(_mm_set1_epi16(kFlatSpreadLimit + 1), spread)),
                   white, r);
        return r;
    };
    const __m128i lo = half(_mm_unpacklo_epi8(v8, zero), _mm_unpacklo_epi8(mean8, zero),
                            _mm_unpacklo_epi8(deviation8, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(v8, zero), _mm_unpackhi_epi8(mean8, zero),
                            _mm_unpackhi_epi8(deviation8, zero));
    return _mm_packus_epi16(lo, hi);
}

#endif

#if defined(EXTRACT_HAVE_AVX2)

#pragma GCC push_options
#pragma GCC target("avx2")

namespace wide {

inline __m256i widen(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i select(__m256i mask, __m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_and_si256(mask, a), _mm256_andnot_si256(mask, b));
}
// Truncated n / d for eight 16-bit numerators and divisors, as 32-bit lanes (exact as in stretch16).
inline __m256i quotient8(__m128i n16, __m128i d16) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(n16)),
                                             _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(d16))));
}

// stretch16 with the sixteen pixels in one register of 16-bit lanes, for processors with AVX2.
__m128i stretch16(const uint8_t* w, const uint8_t* mean8, const uint8_t* deviation8) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i v = widen(w), mean = widen(mean8), deviation = widen(deviation8);
    const __m256i low = _mm256_max_epi16(_mm256_sub_epi16(mean, deviation), zero);
    const __m256i high = _mm256_min_epi16(_mm256_add_epi16(mean, deviation), _mm256_set1_epi16(255));
    const __m256i spread = _mm256_sub_epi16(high, low);
    const __m256i above = _mm256_max_epi16(_mm256_sub_epi16(high, _mm256_set1_epi16(91)), zero);
    const __m256i tens = _mm256_mulhi_epu16(above, _mm256_set1_epi16(6554));  // exact x / 10 for x < 16384
    const __m256i threshold =
        select(_mm256_cmpgt_epi16(high, _mm256_set1_epi16(90)),
               _mm256_add_epi16(_mm256_set1_epi16(80), _mm256_mullo_epi16(tens, _mm256_set1_epi16(10))),
               _mm256_set1_epi16(70));
    const __m256i numerator =
        _mm256_mullo_epi16(_mm256_sub_epi16(v, low), _mm256_set1_epi16(255));  // unsigned
    const __m256i divisor = _mm256_max_epi16(spread, _mm256_set1_epi16(1));
    // Packing works within 128-bit halves; the permutation restores pixel order.
    const __m256i q = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(
            quotient8(_mm256_castsi256_si128(numerator), _mm256_castsi256_si128(divisor)),
            quotient8(_mm256_extracti128_si256(numerator, 1), _mm256_extracti128_si256(divisor, 1))),
        0xD8);
    const __m256i white = _mm256_set1_epi16(kWhite);
    const __m256i belowThreshold = _mm256_cmpgt_epi16(threshold, v);
    __m256i r = q;
    r = select(_mm256_cmpgt_epi16(high, v), r, white);  // v >= high: white
    r = select(_mm256_cmpgt_epi16(v, low), r, zero);    // v <= low: 0
    r = select(_mm256_and_si256(belowThreshold, _mm256_cmpeq_epi16(spread, zero)), v, r);
    r = select(_mm256_andnot_si256(belowThreshold,
                                   _mm256_cmpgt_epi16(_mm256_set1_epi16(kFlatSpreadLimit + 1), spread)),
               white, r);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08));
}

size_t stretch_row(const uint8_t* w, const uint8_t* mean, const uint8_t* deviation, uint8_t* out, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), stretch16(w + i, mean + i, deviation + i));
    return i;
}

}  // namespace wide

#pragma GCC pop_options

#endif

}  // namespace

void stretch_row(const uint8_t* w, const uint8_t* mean, const uint8_t* deviation, uint8_t* out, size_t n) {
    size_t i = 0;
#if defined(EXTRACT_HAVE_AVX2)
    if (use_wide_vectors()) i = wide::stretch_row(w, mean, deviation, out, n);
#endif
#if defined(__SSE2__)
    const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; i + 16 <= n; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), stretch16(load(w + i), load(mean + i), load(deviation + i)));
    }
#endif
    for (; i < n; ++i) out[i] = stretch(w[i], mean[i], deviation[i]);
}

void normalise_locally(const Plane& W, const Plane& H, const Plane& spare1, const Plane& spare2,
                       ScratchLines& lines) {
    absolute_differences(H, W, spare1);
    box_mean(spare1, spare2, kDeviationRadius, lines);  // spare2: mean absolute deviation
    stretch_row(W.px, H.px, spare2.px, H.px, W.size());
}

}  // namespace scancore::features::extract
