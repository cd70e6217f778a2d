/*
 * Provides helpers for 8-bit frames: repairing the last two columns of each row, inverting pixels,
 * checking that a rectangle fits, and copying a rectangle into a packed buffer.
 */
#include "api/imaging/frame_layout.h"

#include <cstring>

namespace scancore::imaging {

namespace {

inline constexpr int kRepairedColumns = 2;
inline constexpr int kRepairSourceFromEnd = 3;

}  // namespace

void repair_right_edge(uint8_t* frame, int row_length, int rows) {
    // The row count is not checked. A row must have at least 3 pixels so that the source pixel
    // stays in the row.
    if (frame == nullptr || row_length < kRepairSourceFromEnd) return;
    uint8_t* end = frame + row_length;  // one past the end of the first row
    for (int r = 0; r < rows; ++r, end += row_length) {
        // For example, with a row length of 10, columns 8 and 9 take column 7's value.
        const uint8_t good = end[-kRepairSourceFromEnd];
        for (int k = 1; k <= kRepairedColumns; ++k) end[-k] = good;
    }
}

void invert_pixels(uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) pixels[i] = static_cast<uint8_t>(~pixels[i]);
}

bool rect_inside(const PixelRect& r, int source_width, int source_height) {
    // Subtracting instead of adding x + width avoids int overflow, which the positive-size checks
    // make valid.
    return r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0 && r.x <= source_width - r.width &&
           r.y <= source_height - r.height;
}

bool cut_rect(const uint8_t* source, int source_stride, int source_rows, const PixelRect& rect, uint8_t* out) {
    // The stride is used as the source width, so the rectangle must fit within the stride.
    if (source == nullptr || out == nullptr || !rect_inside(rect, source_stride, source_rows)) return false;
    const uint8_t* from = source + static_cast<size_t>(rect.y) * static_cast<size_t>(source_stride) +
                          static_cast<size_t>(rect.x);
    for (int r = 0; r < rect.height; ++r) {
        std::memcpy(out, from, static_cast<size_t>(rect.width));
        // Output rows are packed, with rect.width bytes per row.
        out += rect.width;
        from += source_stride;
    }
    return true;
}

}  // namespace scancore::imaging
