// Binarisation: ridges (darker than their surroundings) become 0, everything else 255, against box means
// of one or two window sizes; then a majority clean-up and the mask of the loose foreground.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/window_sums.h"

namespace scancore::features::extract {
namespace {

// The per-pixel loops below run in fixed blocks of kBlock over restrict pointers so that the compiler
// vectorises them; each is a plain loop over its pixels.

void threshold_by_two_means(const uint8_t* __restrict w, const uint8_t* __restrict near,
                            const uint8_t* __restrict far, uint8_t* __restrict out, size_t n) {
    const auto pixel = [](uint8_t v, uint8_t a, uint8_t b) {
        const int threshold = (int{a} + int{b}) / 2;
        return v >= threshold ? kWhite : kRidge;
    };
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        for (size_t j = 0; j < kBlock; ++j) out[i + j] = pixel(w[i + j], near[i + j], far[i + j]);
    }
    for (; i < n; ++i) out[i] = pixel(w[i], near[i], far[i]);
}

void threshold_by_density(uint8_t* __restrict w, const uint8_t* __restrict density,
                          const uint8_t* __restrict dense, const uint8_t* __restrict medium,
                          const uint8_t* __restrict sparse, size_t n) {
    const auto pixel = [](uint8_t v, uint8_t d, uint8_t a, uint8_t b, uint8_t c) {
        const uint8_t threshold = d > kDenseAbove ? a : d > kSparseAtMost ? b : c;
        return v >= threshold ? kWhite : kRidge;
    };
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        for (size_t j = 0; j < kBlock; ++j)
            w[i + j] = pixel(w[i + j], density[i + j], dense[i + j], medium[i + j], sparse[i + j]);
    }
    for (; i < n; ++i) w[i] = pixel(w[i], density[i], dense[i], medium[i], sparse[i]);
}

// Majority of the 3 x 3 pixels around out[1..n-2]; the row pointers point at column 0.
void majority_row(const uint8_t* __restrict up, const uint8_t* __restrict mid, const uint8_t* __restrict down,
                  uint8_t* __restrict out, int n) {
    int c = 1;
#if defined(__SSE2__)
    // Sixteen pixels at a time: 16-bit sums (at most 9 * 255), white exactly where the sum reaches the limit.
    static_assert(kWhite == 0xFF && kRidge == 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i below = _mm_set1_epi16(kMajorityWhiteSum - 1);
    for (; c + 16 <= n - 1; c += 16) {
        __m128i lo = zero, hi = zero;
        for (const uint8_t* row : {up, mid, down}) {
            for (int dc = -1; dc <= 1; ++dc) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c + dc));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
            }
        }
        const __m128i white = _mm_packs_epi16(_mm_cmpgt_epi16(lo, below), _mm_cmpgt_epi16(hi, below));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), white);
    }
#endif
    for (; c < n - 1; ++c) {
        const int sum = up[c - 1] + up[c] + up[c + 1] + mid[c - 1] + mid[c] + mid[c + 1] + down[c - 1] + down[c] +
                        down[c + 1];
        out[c] = sum >= kMajorityWhiteSum ? kWhite : kRidge;
    }
}

}  // namespace

void binarise_two_windows(const Plane& W, const Plane& out, const Plane& spare1, const Plane& spare2,
                          ScratchLines& lines) {
    const int radii[] = {kBinariseNearRadius, kBinariseFarRadius};
    const Plane means[] = {spare1, spare2};
    box_means(W, radii, means, 2, lines);
    threshold_by_two_means(W.px, spare1.px, spare2.px, out.px, W.size());
}

void binarise_by_density(const Plane& W, const Plane& H, const Plane& spare1, const Plane& spare2,
                         const Plane& spare3, ScratchLines& lines) {
    const int radii[] = {kDenseRadius, kMediumRadius, kSparseRadius};
    const Plane means[] = {spare1, spare2, spare3};
    box_means(W, radii, means, 3, lines);
    threshold_by_density(W.px, H.px, spare1.px, spare2.px, spare3.px, W.size());
}

void clean_by_majority(const Plane& W, const Plane& spare) {
    const int n = W.side;
    std::memcpy(spare.px, W.px, W.size());
    for (int r = 1; r < n - 1; ++r) majority_row(spare.row(r - 1), spare.row(r), spare.row(r + 1), W.row(r), n);
    std::memset(W.row(0), kWhite, static_cast<size_t>(n));
    std::memset(W.row(n - 1), kWhite, static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) W.at(r, 0) = W.at(r, n - 1) = kWhite;
}

void mask_to_foreground(const Plane& W, const Plane& O) {
    // Branch-free so that the compiler vectorises it: the background bit spread over the byte is all ones.
    static_assert(kBackgroundBit == 0x80 && kWhite == 0xFF);
    const size_t n = W.size();
    uint8_t* __restrict w = W.px;
    const uint8_t* __restrict o = O.px;
    for (size_t i = 0; i < n; ++i)
        w[i] = static_cast<uint8_t>(w[i] | static_cast<uint8_t>(static_cast<int8_t>(o[i]) >> 7));
}

}  // namespace scancore::features::extract
