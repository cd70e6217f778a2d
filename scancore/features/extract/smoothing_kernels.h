// The directional smoothing kernels: one row per direction code, each a weighted line of half-length 5
// through the centre pixel along the code's angle, weights summing to kKernelWeightSum.
#pragma once

#include <array>
#include <cstdint>

#include "features/extract/extract_tuning.h"

namespace scancore::features::extract {

struct KernelTap {
    int dr = 0;  // row offset; the tap is used at (+dr, +dc) and (-dr, -dc)
    int dc = 0;
    int weight = 0;
};

struct KernelRow {
    int centre = 0;
    int taps = 0;
    std::array<KernelTap, kKernelMaxTaps> tap{};
};

using KernelTable = std::array<KernelRow, kDirectionCodes>;

// The table, built on first use. Rows 0, 15 and 30 are fixed data; rows 1..14 and 16..29 weight each
// pixel by its area inside a strip of width 1 and half-length kKernelHalfLength along the code's angle;
// rows 31..119 are the mirror images of rows 0..30.
const KernelTable& smoothing_kernels();

// Weight of the pixel at (dr, dc) on the sampled line of direction `code` (area rule, before rounding).
double line_coverage(int code, int dr, int dc);

}  // namespace scancore::features::extract
