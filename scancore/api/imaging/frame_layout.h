// Raw frame fix-ups and window cuts over packed 8-bit images: the right-edge repair of sensors whose last
// two columns are dead, the pixel inversion of scanners that send inverted pixels, and cutting a
// rectangle out of an image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scancore::imaging {

// For each of `rows` rows of `row_length` bytes: the last two pixels take the value of the third pixel
// from the right. Rows shorter than three pixels are left alone.
void repair_right_edge(uint8_t* frame, int row_length, int rows);

// Every pixel v becomes 255 - v.
void invert_pixels(uint8_t* pixels, size_t count);

// A rectangle of an image: origin and size in pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Whether `rect` (non-empty, origin not negative) lies wholly inside a source_width x source_height image.
bool rect_inside(const PixelRect& rect, int source_width, int source_height);

// Copies `rect` of a source image (rows of source_stride bytes, source_rows of them) into `out`, packed
// (rect.width bytes a row). Nothing is copied, and false is returned, when the rectangle does not lie
// inside a source_stride x source_rows image.
bool cut_rect(const uint8_t* source, int source_stride, int source_rows, const PixelRect& rect, uint8_t* out);

}  // namespace scancore::imaging
