// Orientation field: for every pixel, the sums of grey-level differences along four directions (rows,
// falling diagonal, columns, rising diagonal) over a square window give a ridge direction code 0..119
// (interpolated between the two directions of least change) and an anisotropy value (low: strongly
// directional ridges; 255: flat or undefined).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "features/extract/extract_tuning.h"
#include "features/extract/stages.h"
#include "features/extract/wide_vectors.h"
#include "features/extract/window_sums.h"

namespace scancore::features::extract {
namespace {

inline uint8_t absdiff(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::max(a, b) - std::min(a, b));
}

// The four directional differences of one row; border rows and columns are 0.
struct DifferenceRows {
    uint16_t* along0;
    uint16_t* along30;
    uint16_t* along60;
    uint16_t* along90;
};

void differences_of_row(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                        const uint8_t* __restrict down, int n, uint16_t* __restrict d0,
                        uint16_t* __restrict d30, uint16_t* __restrict d60, uint16_t* __restrict d90,
                        int c = 1) {
    for (; c + kBlock <= n - 1; c += kBlock) {
        for (int k = 0; k < kBlock; ++k) {
            const int j = c + k;
            const uint8_t v = mid[j];
            d0[j] = static_cast<uint16_t>(absdiff(v, mid[j - 1]) + absdiff(v, mid[j + 1]));
            d30[j] = static_cast<uint16_t>(absdiff(v, up[j - 1]) + absdiff(v, down[j + 1]));
            d60[j] = static_cast<uint16_t>(absdiff(v, down[j]) + absdiff(v, up[j]));
            d90[j] = static_cast<uint16_t>(absdiff(v, down[j - 1]) + absdiff(v, up[j + 1]));
        }
    }
    for (; c < n - 1; ++c) {
        const uint8_t v = mid[c];
        d0[c] = static_cast<uint16_t>(absdiff(v, mid[c - 1]) + absdiff(v, mid[c + 1]));
        d30[c] = static_cast<uint16_t>(absdiff(v, up[c - 1]) + absdiff(v, down[c + 1]));
        d60[c] = static_cast<uint16_t>(absdiff(v, down[c]) + absdiff(v, up[c]));
        d90[c] = static_cast<uint16_t>(absdiff(v, down[c - 1]) + absdiff(v, up[c + 1]));
    }
}

#if defined(EXTRACT_HAVE_AVX2)

#pragma GCC push_options
#pragma GCC target("avx2")

// differences_of_row 32 columns at a time, for processors with AVX2; returns the first column not done.
namespace wide {

inline __m256i load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline __m256i absdiff32(__m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}
// out[0..31] <- x + y as 16-bit values.
inline void store_sum(uint16_t* out, __m256i x, __m256i y) {
    const __m256i low = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(x)),
                                         _mm256_cvtepu8_epi16(_mm256_castsi256_si128(y)));
    const __m256i high = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(x, 1)),
                                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(y, 1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), high);
}

int differences_of_row(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                       const uint8_t* __restrict down, int n, uint16_t* __restrict d0,
                       uint16_t* __restrict d30, uint16_t* __restrict d60, uint16_t* __restrict d90) {
    const auto block = [&](int c) {
        const __m256i v = load32(mid + c);
        store_sum(d0 + c, absdiff32(v, load32(mid + c - 1)), absdiff32(v, load32(mid + c + 1)));
        store_sum(d30 + c, absdiff32(v, load32(up + c - 1)), absdiff32(v, load32(down + c + 1)));
        store_sum(d60 + c, absdiff32(v, load32(down + c)), absdiff32(v, load32(up + c)));
        store_sum(d90 + c, absdiff32(v, load32(down + c - 1)), absdiff32(v, load32(up + c + 1)));
    };
    int c = 1;
    for (; c + 32 <= n - 1; c += 32) block(c);
    // The columns left over: one more block ending at the last column, over some already done (each
    // column's differences depend only on the image).
    if (c < n - 1 && c > 1) {
        block(n - 1 - 32);
        c = n - 1;
    }
    return c;
}

}  // namespace wide

#pragma GCC pop_options

#endif

void compute_differences(const Plane& g, int r, const DifferenceRows& out) {
    const int n = g.side;
    const size_t bytes = sizeof(uint16_t) * static_cast<size_t>(n);
    if (r <= 0 || r >= n - 1) {
        std::memset(out.along0, 0, bytes), std::memset(out.along30, 0, bytes);
        std::memset(out.along60, 0, bytes), std::memset(out.along90, 0, bytes);
        return;
    }
    int c = 1;
#if defined(EXTRACT_HAVE_AVX2)
    if (use_wide_vectors())
        c = wide::differences_of_row(g.row(r - 1), g.row(r), g.row(r + 1), n, out.along0, out.along30,
                                     out.along60, out.along90);
#endif
    differences_of_row(g.row(r - 1), g.row(r), g.row(r + 1), n, out.along0, out.along30, out.along60,
                       out.along90, c);
    out.along0[0] = out.along30[0] = out.along60[0] = out.along90[0] = 0;
    out.along0[n - 1] = out.along30[n - 1] = out.along60[n - 1] = out.along90[n - 1] = 0;
}

}  // namespace

namespace {

// Sums stay below 2^20 (510 per pixel over at most 41 x 41 pixels), so every product below fits 32 bits.
Orientation orientation_of(uint32_t along0, uint32_t along30, uint32_t along60, uint32_t along90,
                           bool flatLimit) {
    const int32_t h0 = static_cast<int32_t>(along0);
    const int32_t d1 = static_cast<int32_t>(along30 * kDiagonalScalePercent / 100);
    const int32_t v = static_cast<int32_t>(along60);
    const int32_t d2 = static_cast<int32_t>(along90 * kDiagonalScalePercent / 100);
    const int32_t largest = std::max(std::max(h0, d1), std::max(v, d2));

    // The adjacent pair of least change; m, o its sums, t, u the sums of the perpendicular directions.
    int32_t base = kBaseCode30_60, best = v + d1, m = v, o = d1, t = d2, u = h0;
    if (v + d2 < best) best = v + d2, base = kBaseCode60_90, m = d2, o = v, t = h0, u = d1;
    if (h0 + d2 < best) best = h0 + d2, base = kBaseCode90_120, m = h0, o = d2, t = d1, u = v;
    if (h0 + d1 < best) best = h0 + d1, base = kBaseCode0_30, m = d1, o = h0, t = v, u = d2;

    const int32_t q = t + m + o + u - 4 * largest;
    if (q == 0) return {kNoDirection, kFlatAnisotropy};
    const int32_t s = (3 * t + m - 3 * u - o) * kInterpolationSpan / q;
    int32_t direction = base + s;
    if (direction == kDirectionCodes) direction = 0;

    if (m < o) o = m, t = u;
    const int32_t s2 = (kInterpolationSpan - std::abs(s)) * (t - o) / (2 * kInterpolationSpan);
    o = o < s2 ? 0 : o - s2;
    t = t + s2;
    int32_t anisotropy = t == 0 ? kFlatAnisotropy : o * 255 / t;
    if (flatLimit && largest <= static_cast<int32_t>(kFlatEnergyLimit)) anisotropy = kFlatAnisotropy;
    return {static_cast<uint8_t>(direction), static_cast<uint8_t>(anisotropy)};
}

}  // namespace

Orientation orientation_from_sums(uint32_t along0, uint32_t along30, uint32_t along60, uint32_t along90,
                                  bool flatLimit) {
    return orientation_of(along0, along30, along60, along90, flatLimit);
}

void orientation_field(const Plane& image, int radius, const Plane& directions, const Plane* anisotropy,
                       bool flatLimit, ScratchLines& lines) {
    if (radius > kSixteenBitDifferenceRadius) return;  // row sums would not fit their 16-bit ring
    const int n = image.side;
    const auto stride = static_cast<size_t>(n);
    // Each entering row's four difference rows are summed along the row (16 bits) into the ring, where they
    // stay until the row leaves the window; the column sums of the ring rows (32 bits) are then the window
    // sums themselves.
    const int windowRows = std::min(2 * radius + 2, n);  // the entering row is added before one leaves
    uint16_t* ring = lines.ring_rows((static_cast<size_t>(windowRows) * 4 + 5) * stride + 1 + kPrefixLineOffset);
    const auto slot = [&](int r) {
        uint16_t* base = ring + static_cast<size_t>(r % windowRows) * 4 * stride;
        return DifferenceRows{base, base + n, base + 2 * n, base + 3 * n};
    };
    uint16_t* entering = ring + static_cast<size_t>(windowRows) * 4 * stride;
    const DifferenceRows differences{entering, entering + n, entering + 2 * n, entering + 3 * n};
    uint16_t* prefix = entering + 4 * stride + kPrefixLineOffset;
    uint32_t* col[4] = {lines.line(0), lines.line(1), lines.line(2), lines.line(3)};
    for (uint32_t* c : col) std::memset(c, 0, sizeof(uint32_t) * stride);
    const auto rows_of = [](const DifferenceRows& d) {
        return std::array<uint16_t*, 4>{d.along0, d.along30, d.along60, d.along90};
    };
    // Where the row sums stay below 2^15 (radius 31 or less, as in the pipeline) a row's change fits 16 bits.
    const bool changeFitsSixteenBits = (2 * radius + 1) * 510 < 32768;
    sweep_rows_paired(
        n, radius,
        [&](int i) {
            compute_differences(image, i, differences);
            const auto in = rows_of(differences);
            const auto sums = rows_of(slot(i));
            for (size_t k = 0; k < 4; ++k) row_window_sums16(in[k], n, radius, prefix, sums[k]);
        },
        [&](int enteringRow, int leavingRow) {
            const auto in = rows_of(slot(std::max(enteringRow, 0)));
            const auto out = rows_of(slot(std::max(leavingRow, 0)));
            for (size_t k = 0; k < 4; ++k) {
                if (leavingRow < 0) {
                    add_row(col[k], in[k], n);
                } else if (enteringRow < 0) {
                    subtract_row(col[k], out[k], n);
                } else if (changeFitsSixteenBits) {
                    replace_row(col[k], in[k], out[k], n);
                } else {
                    add_row(col[k], in[k], n);
                    subtract_row(col[k], out[k], n);
                }
            }
        },
        [&](int r, int /*rows*/) {
            orientations_from_sums(col[0], col[1], col[2], col[3], n, flatLimit, directions.row(r),
                                   anisotropy != nullptr ? anisotropy->row(r) : nullptr);
        });
}

}  // namespace scancore::features::extract
