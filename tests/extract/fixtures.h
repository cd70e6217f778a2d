// Small hand-made images for the extraction stage tests: flat fields, ridge patterns of a known period,
// and drawn one-pixel lines.
#pragma once

#include <cstdint>
#include <vector>

#include "features/extract/image_plane.h"
#include "features/extract/wide_vectors.h"

namespace extract_test {

using scancore::features::extract::Plane;
using scancore::features::extract::VectorForms;

// Every vector form of the row kernels, widest first (a form the processor lacks runs the next narrower).
inline constexpr VectorForms kVectorForms[] = {VectorForms::Widest, VectorForms::Wide, VectorForms::Narrow};
inline const char* form_name(VectorForms form) {
    return form == VectorForms::Widest ? "AVX-512" : form == VectorForms::Wide ? "AVX2" : "SSE2";
}

// A side x side image with its own storage.
struct Image {
    explicit Image(int n, uint8_t value = 0)
        : side(n), pixels(static_cast<size_t>(n) * static_cast<size_t>(n), value) {}
    Plane plane() { return Plane{pixels.data(), side}; }
    uint8_t& at(int r, int c) { return pixels[static_cast<size_t>(r) * side + c]; }
    uint8_t at(int r, int c) const { return pixels[static_cast<size_t>(r) * side + c]; }
    int side;
    std::vector<uint8_t> pixels;
};

// Grey ridges (dark) as a cosine of the given period, running along the angle (degrees, 0 = along rows,
// increasing toward the falling diagonal as the orientation codes do), inside a disc of radius
// `discRadius` around the centre on a light background (discRadius <= 0: the whole image).
Image ridge_stripes(int side, double period, double angleDegrees, double discRadius = 0);

// Concentric dark rings of the given period around the centre, inside a disc, on a light background.
Image ridge_rings(int side, double period, double discRadius);

// A white image (255) with one-pixel ridges (0) drawn between the given points.
Image white(int side);
void draw_line(Image& image, int r0, int c0, int r1, int c1, uint8_t value = 0);
void fill_rect(Image& image, int r0, int c0, int r1, int c1, uint8_t value = 0);

}  // namespace extract_test
