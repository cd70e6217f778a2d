#include "features/extract/window_sums.h"

#include <cstring>

namespace scancore::features::extract {

void horizontal_window_sums(const uint32_t* columnSums, int n, int radius, uint32_t* out) {
    uint32_t sum = 0;
    for (int c = 0; c <= radius && c < n; ++c) sum += columnSums[c];
    // Runs without tests: the window grows at the left, slides, stays whole (narrow images), shrinks.
    const int lastEntering = n - radius - 1;  // columns c < lastEntering still take a column in
    int c = 0;
    for (const int end = std::min(radius, lastEntering); c < end; ++c) {
        out[c] = sum;
        sum += columnSums[c + radius + 1];
    }
    for (; c < lastEntering; ++c) {
        out[c] = sum;
        sum += columnSums[c + radius + 1];
        sum -= columnSums[c - radius];
    }
    for (const int end = std::min(radius, n); c < end; ++c) out[c] = sum;
    for (; c < n; ++c) {
        out[c] = sum;
        sum -= columnSums[c - radius];
    }
}

void divide_by_window_area(const uint32_t* sums, int n, int radius, int rowsInWindow, uint8_t* out) {
    const int full = 2 * radius + 1;
    const int interiorBegin = full <= n ? radius : n;
    const int interiorEnd = full <= n ? n - radius : n;  // exclusive
    for (int c = 0; c < interiorBegin; ++c) {
        out[c] = static_cast<uint8_t>(sums[c] / static_cast<uint32_t>(rowsInWindow * clipped_extent(c, radius, n)));
    }
    const ExactDivider divide(static_cast<uint32_t>(rowsInWindow * full));
    for (int c = interiorBegin; c < interiorEnd; ++c) out[c] = static_cast<uint8_t>(divide(sums[c]));
    for (int c = std::max(interiorEnd, interiorBegin); c < n; ++c) {
        out[c] = static_cast<uint8_t>(sums[c] / static_cast<uint32_t>(rowsInWindow * clipped_extent(c, radius, n)));
    }
}

void box_mean(const Plane& src, const Plane& dst, int radius, ScratchLines& lines) {
    const int n = src.side;
    uint32_t* columns = lines.line(0);
    uint32_t* sums = lines.line(1);
    std::memset(columns, 0, sizeof(uint32_t) * static_cast<size_t>(n));
    sweep_rows(
        n, radius, [&](int i) { add_row(columns, src.row(i), n); },
        [&](int i) { subtract_row(columns, src.row(i), n); },
        [&](int r, int rows) {
            horizontal_window_sums(columns, n, radius, sums);
            divide_by_window_area(sums, n, radius, rows, dst.row(r));
        });
}

void box_mean_in_place(const Plane& image, const Plane& spare, int radius, ScratchLines& lines) {
    std::memcpy(spare.px, image.px, image.size());
    box_mean(spare, image, radius, lines);
}

}  // namespace scancore::features::extract
