// Running window sums: per-column sums over the rows of the window, kept up to date as the window moves
// down one row (the entering row added, the leaving row subtracted), then a sliding sum along each row.
// Windows are clipped at the image borders, never padded. Cost per pixel does not depend on the radius.
#pragma once

#include <algorithm>
#include <cstdint>

#include "features/extract/image_plane.h"
#include "features/extract/wide_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scancore::features::extract {

// Column counts of pixels with some property, kept as the window moves: Add counts a row in, !Add takes
// it out again. 16-bit counts, so the window must hold fewer than 2^16 pixels.
template <bool Add>
inline void count_pixel(uint16_t& count, unsigned counted) {
    if constexpr (Add) {
        count = static_cast<uint16_t>(count + counted);
    } else {
        count = static_cast<uint16_t>(count - counted);
    }
}

#if defined(__SSE2__)
// The same for sixteen columns at once: a byte lane of `counted` is -1 where the pixel counts, 0 where not
// (subtracting -1 adds one).
template <bool Add>
inline void count_pixels16(uint16_t* counts, __m128i counted) {
    const auto update = [](uint16_t* p, __m128i lanes) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), Add ? _mm_sub_epi16(value, lanes) : _mm_add_epi16(value, lanes));
    };
    update(counts, _mm_unpacklo_epi8(counted, counted));
    update(counts + 8, _mm_unpackhi_epi8(counted, counted));
}
#endif

// Number of positions i-radius..i+radius that lie inside 0..n-1.
inline int clipped_extent(int i, int radius, int n) {
    return std::min(n - 1, i + radius) - std::max(0, i - radius) + 1;
}

// Element-wise loops over rows run in fixed blocks of kBlock so the compiler can vectorise them.
inline constexpr int kBlock = 16;

#if defined(EXTRACT_HAVE_AVX2)
// add_row and subtract_row eight values at a time, for processors with AVX2 (window_sums.cpp).
void add_row_wide(uint32_t* columnSums, const uint8_t* row, int n);
void add_row_wide(uint32_t* columnSums, const uint16_t* row, int n);
void subtract_row_wide(uint32_t* columnSums, const uint8_t* row, int n);
void subtract_row_wide(uint32_t* columnSums, const uint16_t* row, int n);
#endif

template <typename T>
inline void add_row(uint32_t* __restrict columnSums, const T* __restrict row, int n) {
#if defined(EXTRACT_HAVE_AVX2)
    if (use_wide_vectors()) return add_row_wide(columnSums, row, n);
#endif
    int c = 0;
    for (; c + kBlock <= n; c += kBlock) {
        for (int j = 0; j < kBlock; ++j) columnSums[c + j] += row[c + j];
    }
    for (; c < n; ++c) columnSums[c] += row[c];
}

template <typename T>
inline void subtract_row(uint32_t* __restrict columnSums, const T* __restrict row, int n) {
#if defined(EXTRACT_HAVE_AVX2)
    if (use_wide_vectors()) return subtract_row_wide(columnSums, row, n);
#endif
    int c = 0;
    for (; c + kBlock <= n; c += kBlock) {
        for (int j = 0; j < kBlock; ++j) columnSums[c + j] -= row[c + j];
    }
    for (; c < n; ++c) columnSums[c] -= row[c];
}

// out[c] = sum of columnSums over c-radius..c+radius (clipped). `prefix` holds n + 1 values of scratch.
void horizontal_window_sums(const uint32_t* columnSums, int n, int radius, uint32_t* prefix, uint32_t* out);

// out[c] = sum of row over c-radius..c+radius (clipped), in wrapping 16-bit arithmetic: exact when every
// window sum is below 2^16. `prefix` holds n + 1 values of scratch.
void row_window_sums16(const uint8_t* row, int n, int radius, uint16_t* prefix, uint16_t* out);
void row_window_sums16(const uint16_t* row, int n, int radius, uint16_t* prefix, uint16_t* out);

// Largest radius whose row window sums of 8-bit values fit 16 bits.
inline constexpr int kSixteenBitByteRadius = (65535 / 255 - 1) / 2;

// columnSums[c] += entering[c] - leaving[c]: one row entering a window as another leaves it, the change
// taken in 16 bits. Exact when every value is below 2^15.
void replace_row(uint32_t* columnSums, const uint16_t* entering, const uint16_t* leaving, int n);

// sweep_rows for filters that keep each row's values until the row leaves: calls enter(i) for each row
// entering the window, then update(entering, leaving) once a step with the rows that entered and left
// (-1 for none), then emit(r, rowsInWindow) for row r.
template <class Enter, class Update, class Emit>
void sweep_rows_paired(int side, int radius, Enter&& enter, Update&& update, Emit&& emit) {
    for (int i = 0; i <= radius && i < side; ++i) {
        enter(i);
        update(i, -1);
    }
    for (int r = 0; r < side; ++r) {
        if (r > 0) {
            const int entering = r + radius < side ? r + radius : -1;
            const int leaving = r - radius - 1;  // -1 or less: none
            if (entering >= 0) enter(entering);
            if (entering >= 0 || leaving >= 0) update(entering, std::max(leaving, -1));
        }
        emit(r, clipped_extent(r, radius, side));
    }
}

// Moves a vertical window of the given radius down the rows 0..side-1: calls enter(i) for each row
// entering the window, leave(i) for each row leaving it, then emit(r, rowsInWindow) for row r.
template <class Enter, class Leave, class Emit>
void sweep_rows(int side, int radius, Enter&& enter, Leave&& leave, Emit&& emit) {
    for (int i = 0; i <= radius && i < side; ++i) enter(i);
    for (int r = 0; r < side; ++r) {
        if (r > 0) {
            const int entering = r + radius;
            if (entering < side) enter(entering);
            const int leaving = r - radius - 1;
            if (leaving >= 0) leave(leaving);
        }
        emit(r, clipped_extent(r, radius, side));
    }
}

// Two 16-bit column counts of a square window (radius each way), moved down the rows: add(i, countsA,
// countsB) counts row i in, remove(i, countsA, countsB) takes it out again, and emit(r, windowA, windowB)
// gets row r's two window sums. The lines are carved from `lines`, so a sweep allocates nothing.
template <class Add, class Remove, class Emit>
void sweep_two_counts(int side, int radius, ScratchLines& lines, Add&& add, Remove&& remove, Emit&& emit) {
    const auto stride = static_cast<size_t>(side) + 1;
    uint16_t* countsA = lines.ring_rows(5 * stride);
    uint16_t* countsB = countsA + stride;
    uint16_t* windowA = countsB + stride;
    uint16_t* windowB = windowA + stride;
    uint16_t* prefix = windowB + stride;
    std::fill(countsA, countsA + 2 * stride, uint16_t{0});
    sweep_rows(
        side, radius, [&](int i) { add(i, countsA, countsB); }, [&](int i) { remove(i, countsA, countsB); },
        [&](int r, int /*rows*/) {
            row_window_sums16(countsA, side, radius, prefix, windowA);
            row_window_sums16(countsB, side, radius, prefix, windowB);
            emit(r, windowA, windowB);
        });
}

// Truncating division by a fixed divisor as a multiplication: exact for numerators n with
// n * divisor <= 2^40, which covers every mean of 8-bit values over a window of up to 65 536 pixels.
class ExactDivider {
  public:
    ExactDivider() = default;
    explicit ExactDivider(uint32_t divisor)
        : multiplier_(((uint64_t{1} << kShift) + divisor - 1) / divisor) {}
    uint32_t operator()(uint64_t n) const { return static_cast<uint32_t>((n * multiplier_) >> kShift); }

  private:
    static constexpr int kShift = 40;
    uint64_t multiplier_ = 0;
};

// out[c] = sums[c] / (pixels of the clipped window at column c), for a row whose window spans
// rowsInWindow rows. The sums must be sums of 8-bit values.
void divide_by_window_area(const uint32_t* sums, int n, int radius, int rowsInWindow, uint8_t* out);

// Box mean of the given radius from src into dst: the integer quotient of the sum of the pixels inside
// the clipped window by their number. dst may be src when radius <= kSixteenBitByteRadius.
void box_mean(const Plane& src, const Plane& dst, int radius, ScratchLines& lines);

// Box means of src for `count` radii into dsts[0..count), kMaxBoxMeans at a time sharing each row's prefix
// sums. The outputs must differ from src (a single radius may write over it).
inline constexpr int kMaxBoxMeans = 3;
void box_means(const Plane& src, const int* radii, const Plane* dsts, int count, ScratchLines& lines);

// Box mean of `image` in place, using `spare` as the unfiltered copy.
void box_mean_in_place(const Plane& image, const Plane& spare, int radius, ScratchLines& lines);

}  // namespace scancore::features::extract
