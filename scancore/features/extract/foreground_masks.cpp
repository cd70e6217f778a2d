// Foreground masks and the usable-foreground test. A pixel is foreground when its neighbourhood holds few
// flat pixels (anisotropy 255) and many counted ones (directional, or flat); elsewhere its orientation
// value becomes background (255).

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/window_sums.h"

namespace scancore::features::extract {
namespace {

// The window counts stay below 2^16 (at most 49 x 49), so column counts, row window sums and the tests run
// on 16-bit values, sixteen or eight at a time.
static_assert((2 * kMaskRadius + 1) * (2 * kMaskRadius + 1) < 32768);

// Adds (or takes away) one row's directional (A below the threshold) and flat (A = 255) pixels to the
// column counts.
template <bool Add>
void count_row(const uint8_t* __restrict aniso, int n, uint8_t threshold, uint16_t* __restrict directional,
               uint16_t* __restrict flat) {
    int c = 0;
#if defined(__SSE2__)
    if (threshold > 0) {
        const __m128i belowThreshold = _mm_set1_epi8(static_cast<char>(threshold - 1));
        const __m128i white = _mm_set1_epi8(static_cast<char>(kFlatAnisotropy));
        for (; c + 16 <= n; c += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aniso + c));
            count_pixels16<Add>(directional + c, _mm_cmpeq_epi8(_mm_min_epu8(a, belowThreshold), a));
            count_pixels16<Add>(flat + c, _mm_cmpeq_epi8(a, white));
        }
    }
#endif
    for (; c < n; ++c) {
        count_pixel<Add>(directional[c], aniso[c] < threshold);
        count_pixel<Add>(flat[c], aniso[c] == kFlatAnisotropy);
    }
}

// Background (255) into every pixel of the row whose window fails the foreground test.
void mark_row(const uint16_t* directional, const uint16_t* flat, int n, uint8_t* out) {
    int c = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: the counts stay below 2^15, so signed comparisons are exact.
    const __m128i flatLimit = _mm_set1_epi16(kMaskMaxFlatPixels + 1);
    const __m128i countedLimit = _mm_set1_epi16(kMaskMinCountedPixels);
    static_assert(kBackground == 0xFF);
    for (; c + 16 <= n; c += 16) {
        __m128i foreground[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(directional + c + 8 * k));
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flat + c + 8 * k));
            foreground[k] = _mm_and_si128(_mm_cmplt_epi16(q, flatLimit),
                                          _mm_cmpgt_epi16(_mm_add_epi16(p, q), countedLimit));
        }
        const __m128i keep = _mm_packs_epi16(foreground[0], foreground[1]);
        const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c),
                         _mm_or_si128(values, _mm_andnot_si128(keep, _mm_set1_epi8(-1))));
    }
#endif
    for (; c < n; ++c) {
        const bool foreground = flat[c] <= kMaskMaxFlatPixels && directional[c] + flat[c] > kMaskMinCountedPixels;
        if (!foreground) out[c] = kBackground;
    }
}

}  // namespace

void mask_background(const Plane& anisotropy, const Plane& orientation, uint8_t anisotropyThreshold,
                     ScratchLines& lines) {
    const int n = anisotropy.side;
    sweep_two_counts(
        n, kMaskRadius, lines,
        [&](int i, uint16_t* colP, uint16_t* colQ) {
            count_row<true>(anisotropy.row(i), n, anisotropyThreshold, colP, colQ);
        },
        [&](int i, uint16_t* colP, uint16_t* colQ) {
            count_row<false>(anisotropy.row(i), n, anisotropyThreshold, colP, colQ);
        },
        [&](int r, const uint16_t* winP, const uint16_t* winQ) { mark_row(winP, winQ, n, orientation.row(r)); });
}

int counted_anisotropy_mean(const Plane& W, const Plane& anisotropy, const Plane& strictOrientation) {
    const int n = W.side;
    uint64_t levelSum = 0;
    for (int r = 0; r < n - kForegroundSampleStep; r += kForegroundSampleStep) {
        for (int c = 0; c < n - kForegroundSampleStep; c += kForegroundSampleStep) levelSum += W.at(r, c);
    }
    const int64_t samples = int64_t{n - kForegroundSampleStep} * (n - kForegroundSampleStep) /
                            (kForegroundSampleStep * kForegroundSampleStep);
    const int64_t level = samples > 0 ? static_cast<int64_t>(levelSum) / samples : 0;

    // A pixel counts when it is foreground, or its A is not 255, or its W is below the level; a background
    // pixel with A = 255 counts as 255, which is its A: so every counted pixel adds its own A.
    uint64_t sum = 0, counted = 0;
    const size_t area = W.size();
    size_t i = 0;
#if defined(__SSE2__)
    if (level > 0) {
        const __m128i white = _mm_set1_epi8(static_cast<char>(kFlatAnisotropy));
        const __m128i belowLevel =
            _mm_set1_epi8(static_cast<char>(level - 1));  // v < level: max(v, level-1) = level-1
        const __m128i zero = _mm_setzero_si128();
        __m128i sums = zero, counts = zero;
        for (; i + 16 <= area; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(anisotropy.px + i));
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(strictOrientation.px + i));
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W.px + i));
            const __m128i notCounted = _mm_and_si128(
                _mm_and_si128(_mm_cmpeq_epi8(o, white), _mm_cmpeq_epi8(a, white)),
                _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(w, belowLevel), belowLevel), _mm_set1_epi8(-1)));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_andnot_si128(notCounted, a), zero));
            counts =
                _mm_add_epi64(counts, _mm_sad_epu8(_mm_andnot_si128(notCounted, _mm_set1_epi8(1)), zero));
        }
        alignas(16) uint64_t lanes[2][2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), counts);
        sum = lanes[0][0] + lanes[0][1];
        counted = lanes[1][0] + lanes[1][1];
    }
#endif
    for (; i < area; ++i) {
        const uint8_t a = anisotropy.px[i];
        if (strictOrientation.px[i] != kBackground || a != kFlatAnisotropy) {
            sum += a, ++counted;
        } else if (W.px[i] < level) {
            sum += kFlatAnisotropy, ++counted;
        }
    }
    return counted == 0 ? kFlatAnisotropy : static_cast<int>(sum / counted);
}

bool has_usable_foreground(const Plane& W, const Plane& anisotropy, const Plane& strictOrientation) {
    return counted_anisotropy_mean(W, anisotropy, strictOrientation) != kFlatAnisotropy;
}

}  // namespace scancore::features::extract
