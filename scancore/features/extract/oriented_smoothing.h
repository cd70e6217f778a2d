// Smoothing along the ridge direction: every pixel becomes the weighted mean of its kernel row for the
// direction code at that pixel, or the mean of its 3 x 3 neighbourhood where it has no direction. Near the
// border only pixels inside the image take part, divided by their own count or weight sum.
#pragma once

#include <array>
#include <cstdint>

#include "features/extract/extract_tuning.h"
#include "features/extract/image_plane.h"
#include "features/extract/smoothing_kernels.h"

namespace scancore::features::extract {

class DirectionalSmoother {
  public:
    explicit DirectionalSmoother(int side);

    // Smoothed value of pixel (r, c) of src along `direction` (an orientation map value; bit 7 ignored).
    uint8_t pixel(const Plane& src, int r, int c, uint8_t direction) const;

    // dst <- src smoothed along `directions`; dst and src are distinct.
    void plane(const Plane& src, const Plane& dst, const Plane& directions) const;

    // out[k] <- pixel (r, c + k) of src smoothed along directions[k], for k < length (within row r).
    void segment(const Plane& src, int r, int c, int length, const uint8_t* directions, uint8_t* out) const;

  private:
    bool interior(int r, int c) const {
        return r >= kKernelInteriorMargin && c >= kKernelInteriorMargin &&
               r < side_ - kKernelInteriorMargin && c < side_ - kKernelInteriorMargin;
    }
    uint8_t interior_pixel(const uint8_t* p, uint8_t direction) const;
    void interior_row(const uint8_t* in, const uint8_t* dir, uint8_t* out, int length) const;
    int interior_row_wide(const uint8_t* in, const uint8_t* dir, uint8_t* out, int length) const;
    int interior_row_widest(const uint8_t* in, const uint8_t* dir, uint8_t* out, int length) const;
    uint8_t border_pixel(const Plane& src, int r, int c, uint8_t direction) const;

    int side_;
    const KernelTable& kernels_;
    std::array<std::array<int, kKernelMaxTaps>, kDirectionCodes> offsets_{};  // dr * side + dc per tap
    std::array<int, kDirectionCodes> rowReach_{};                             // largest |dr| of a code's taps
    std::array<int, kDirectionCodes> columnReach_{};                          // largest |dc| of a code's taps
    // Weights two terms at a time as (low, high) 16-bit pairs: the centre with tap 0, then taps 1 and 2,
    // 3 and 4, ...; a missing last partner weighs 0.
    static constexpr int kWeightPairs = (kKernelMaxTaps + 2) / 2;
    std::array<std::array<int32_t, kWeightPairs>, kDirectionCodes> weightPairs_{};
};

}  // namespace scancore::features::extract
