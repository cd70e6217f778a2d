#include "features/extract/window_sums.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scancore::features::extract {

namespace {

// out[j] = high[j] - low[j]: the interior windows as differences of prefix sums.
void prefix_differences(const uint32_t* __restrict high, const uint32_t* __restrict low,
                        uint32_t* __restrict out, int count) {
    int j = 0;
    for (; j + kBlock <= count; j += kBlock) {
        for (int k = 0; k < kBlock; ++k) out[j + k] = high[j + k] - low[j + k];
    }
    for (; j < count; ++j) out[j] = high[j] - low[j];
}

// prefix[0] = 0, prefix[c + 1] = values[0] + ... + values[c]; returns the total.
uint32_t prefix_sums(const uint32_t* __restrict values, int n, uint32_t* __restrict prefix) {
    prefix[0] = 0;
    int c = 0;
    uint32_t running = 0;
#if defined(__SSE2__)
    __m128i carry = _mm_setzero_si128();
    for (; c + 4 <= n; c += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + c));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi32(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + c + 1), x);
        carry = _mm_shuffle_epi32(x, 0xFF);
    }
    running = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
#endif
    for (; c < n; ++c) {
        running += values[c];
        prefix[c + 1] = running;
    }
    return running;
}

}  // namespace

void horizontal_window_sums(const uint32_t* columnSums, int n, int radius, uint32_t* prefix, uint32_t* out) {
    // Prefix sums, then each window sum as the difference of two of them (wrapping arithmetic is exact).
    const uint32_t running = prefix_sums(columnSums, n, prefix);
    const int left = std::min(radius, n);              // windows clipped at the left
    const int right = std::max(left, n - radius - 1);  // windows clipped at the right from here
    for (int c = 0; c < left; ++c) out[c] = prefix[std::min(n, c + radius + 1)];
    if (right > left)
        prefix_differences(prefix + left + radius + 1, prefix + left - radius, out + left, right - left);
    for (int c = right; c < n; ++c) out[c] = running - prefix[c - radius];
}

void divide_by_window_area(const uint32_t* sums, int n, int radius, int rowsInWindow, uint8_t* out) {
    const int full = 2 * radius + 1;
    const int interiorBegin = full <= n ? radius : n;
    const int interiorEnd = full <= n ? n - radius : n;  // exclusive
    for (int c = 0; c < interiorBegin; ++c) {
        out[c] = static_cast<uint8_t>(sums[c] /
                                      static_cast<uint32_t>(rowsInWindow * clipped_extent(c, radius, n)));
    }
    const ExactDivider divide(static_cast<uint32_t>(rowsInWindow * full));
    for (int c = interiorBegin; c < interiorEnd; ++c) out[c] = static_cast<uint8_t>(divide(sums[c]));
    for (int c = std::max(interiorEnd, interiorBegin); c < n; ++c) {
        out[c] = static_cast<uint8_t>(sums[c] /
                                      static_cast<uint32_t>(rowsInWindow * clipped_extent(c, radius, n)));
    }
}

void box_mean(const Plane& src, const Plane& dst, int radius, ScratchLines& lines) {
    const int n = src.side;
    uint32_t* columns = lines.line(0);
    uint32_t* sums = lines.line(1);
    uint32_t* prefix = lines.line(2);
    std::memset(columns, 0, sizeof(uint32_t) * static_cast<size_t>(n));
    sweep_rows(
        n, radius, [&](int i) { add_row(columns, src.row(i), n); },
        [&](int i) { subtract_row(columns, src.row(i), n); },
        [&](int r, int rows) {
            horizontal_window_sums(columns, n, radius, prefix, sums);
            divide_by_window_area(sums, n, radius, rows, dst.row(r));
        });
}

void box_mean_in_place(const Plane& image, const Plane& spare, int radius, ScratchLines& lines) {
    std::memcpy(spare.px, image.px, image.size());
    box_mean(spare, image, radius, lines);
}

}  // namespace scancore::features::extract
