/*
 * Draws the synthetic test images: cosine ridge stripes and concentric rings sharing one grey
 * mapping, a white field, straight lines and filled rectangles. Pattern pixels take the grey of a
 * cosine phase, and pixels outside the disc keep the light background 230.
 */
#include "fixtures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace extract_test {
namespace {

// Phase 0 gives 228 (light) and phase pi gives 28 (dark), so the greys stay within 28..228, below
// the 230 background.
uint8_t ridge_grey(double phase) {
    return static_cast<uint8_t>(std::lround(128 + 100 * std::cos(phase)));
}

}  // namespace

Image ridge_stripes(int side, double period, double angleDegrees, double discRadius) {
    Image image(side, 230);
    const double a = angleDegrees * std::numbers::pi / 180.0;
    // Ridges run along (dr, dc) = (-sin a, -cos a); the phase advances across them.
    const double nr = -std::cos(a), nc = std::sin(a);
    const double centre = (side - 1) / 2.0;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            // A discRadius of zero or less skips this test, so the whole image is patterned.
            if (discRadius > 0 && std::hypot(r - centre, c - centre) > discRadius) continue;
            image.at(r, c) = ridge_grey(2 * std::numbers::pi * (r * nr + c * nc) / period);
        }
    }
    return image;
}

Image ridge_rings(int side, double period, double discRadius) {
    Image image(side, 230);
    const double centre = (side - 1) / 2.0;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const double d = std::hypot(r - centre, c - centre);
            if (d <= discRadius) image.at(r, c) = ridge_grey(2 * std::numbers::pi * d / period);
        }
    }
    return image;
}

Image white(int side) {
    return Image(side, 255);
}

void draw_line(Image& image, int r0, int c0, int r1, int c1, uint8_t value) {
    // With the larger span as the step count each step moves at most one pixel per axis, so the
    // line has no gaps. Equal endpoints give steps 0 and t 0, which draws a single pixel. Both
    // endpoints must lie inside the image.
    const int steps = std::max(std::abs(r1 - r0), std::abs(c1 - c0));
    for (int i = 0; i <= steps; ++i) {
        const double t = steps == 0 ? 0.0 : static_cast<double>(i) / steps;
        image.at(static_cast<int>(std::lround(r0 + t * (r1 - r0))),
                 static_cast<int>(std::lround(c0 + t * (c1 - c0)))) = value;
    }
}

// Both corners are inclusive and r0 <= r1, c0 <= c1 is needed for any pixel to be filled.
void fill_rect(Image& image, int r0, int c0, int r1, int c1, uint8_t value) {
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) image.at(r, c) = value;
    }
}

}  // namespace extract_test
