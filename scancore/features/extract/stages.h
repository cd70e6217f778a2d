// The stages of minutia extraction, in pipeline order. Each works on the planes it is given; tests and
// benchmarks call them one by one, the pipeline (extract_pipeline.cpp) runs them as a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "features/extract/extract_stages.h"
#include "features/extract/image_plane.h"
#include "features/extract/oriented_smoothing.h"

namespace scancore::features::extract {

// ---- Preparation --------------------------------------------------------------------------------------

// H <- mean absolute deviation stretch of W around its local mean (H holds the local mean on entry and
// the normalised image on return). `spare1`, `spare2` are temporaries.
void normalise_locally(const Plane& W, const Plane& H, const Plane& spare1, const Plane& spare2,
                       ScratchLines& lines);

// out[i] <- w[i] stretched over mean[i] +- deviation[i] (the per-pixel rule of normalise_locally); out may
// be mean.
void stretch_row(const uint8_t* w, const uint8_t* mean, const uint8_t* deviation, uint8_t* out, size_t n);

// Direction code and anisotropy of one pixel from its four directional difference sums (along the rows,
// the falling diagonal, the columns, the rising diagonal). With `flatLimit`, a neighbourhood whose
// largest sum is at most kFlatEnergyLimit gets anisotropy 255.
struct Orientation {
    uint8_t direction;
    uint8_t anisotropy;
};
Orientation orientation_from_sums(uint32_t along0, uint32_t along30, uint32_t along60, uint32_t along90,
                                  bool flatLimit);

// orientation_from_sums for the n pixels of a row of sums; anisotropy may be null (then only directions).
void orientations_from_sums(const uint32_t* along0, const uint32_t* along30, const uint32_t* along60,
                            const uint32_t* along90, int n, bool flatLimit, uint8_t* directions,
                            uint8_t* anisotropy);

// Orientation field of `image` over windows of the given radius: codes into `directions`, anisotropy
// into `anisotropy` when it is not null. `image` must differ from both outputs. The row sums of the
// differences (at most 510 each) are kept in 16 bits, which bounds the radius; a larger one does nothing.
inline constexpr int kSixteenBitDifferenceRadius = (65535 / 510 - 1) / 2;
static_assert(kOrientationRadius <= kSixteenBitDifferenceRadius &&
              kRidgeFlowRadius <= kSixteenBitDifferenceRadius);
void orientation_field(const Plane& image, int radius, const Plane& directions, const Plane* anisotropy,
                       bool flatLimit, ScratchLines& lines);

// Marks background in one orientation map: every pixel whose 49 x 49 neighbourhood in `anisotropy` has
// too many flat pixels or too few directional ones gets 255.
void mask_background(const Plane& anisotropy, const Plane& orientation, uint8_t anisotropyThreshold,
                     ScratchLines& lines);

// False when the image has no usable foreground (the mean anisotropy over the counted pixels is 255).
bool has_usable_foreground(const Plane& W, const Plane& anisotropy, const Plane& strictOrientation);
// That mean: 255 when no pixel counts.
int counted_anisotropy_mean(const Plane& W, const Plane& anisotropy, const Plane& strictOrientation);

// ---- Ridge enhancement and binarisation ------------------------------------------------------------------

// dst <- src smoothed along `directions` (3 x 3 mean where a pixel has no direction). dst != src.
void smooth_along(const Plane& src, const Plane& dst, const Plane& directions);

// out <- 255 where W >= mean of its 7 x 7 and 15 x 15 box means, else 0.
void binarise_two_windows(const Plane& W, const Plane& out, const Plane& spare1, const Plane& spare2,
                          ScratchLines& lines);

// H (binary on entry) <- ridge density: share of near-ridge pixels among the foreground pixels of the
// 33 x 33 neighbourhood, weighted by the direction factor. `spare` is a temporary.
void measure_ridge_density(const Plane& H, const Plane& O, const Plane& spare, ScratchLines& lines);
// The per-pixel part of measure_ridge_density over n pixels: out <- near * 255 / mask (foreground pixels
// of the window, and those near a ridge) times the direction factor of the orientation, / 100; 0 where the
// orientation is background or mask is 0.
void ridge_densities(const uint16_t* maskCounts, const uint16_t* nearCounts, const uint8_t* orientation, int n,
                     uint8_t* out);

// W <- 255 where W >= its box mean over the window chosen by the density in H, else 0.
void binarise_by_density(const Plane& W, const Plane& H, const Plane& spare1, const Plane& spare2,
                         const Plane& spare3, ScratchLines& lines);

// Two rounds of: orientation field of W over 25 x 25, then smoothing of W along it.
void smooth_along_ridge_flow(const Plane& W, const Plane& field, const Plane& spare, ScratchLines& lines);

// O <- fresh 25 x 25 orientation of W (background bit kept); low bits of H <- smoothing counters.
void refresh_orientation_and_counters(const Plane& W, const Plane& O, const Plane& H, const Plane& spare1,
                                      const Plane& spare2, ScratchLines& lines);
// Smoothing counter of a pixel with anisotropy b: 0..4.
uint8_t smoothing_counter(int anisotropy);
// The per-pixel part of refresh_orientation_and_counters over n pixels: o <- direction with o's background
// bit; low bits of h <- smoothing counter of the anisotropy (0 in the background).
void merge_orientation_and_counters(uint8_t* o, uint8_t* h, const uint8_t* direction,
                                    const uint8_t* anisotropy, size_t n);

// Passes of smoothing along O over the pixels whose counter in H is non-zero, each pass counting them
// down, until a pass smooths nothing. Returns the number of passes that smoothed something.
struct CounterSmoothingScratch {
    std::vector<uint32_t> pending;  // pixels whose counter is still running
    std::vector<uint8_t> values;    // their smoothed values of the current pass
};
int smooth_by_counters(const Plane& W, const Plane& O, const Plane& H, CounterSmoothingScratch& scratch);

// Interior pixels <- 255 when five or more of their 3 x 3 pixels are white, else 0; border rows and
// columns <- 255. `spare` is a temporary.
void clean_by_majority(const Plane& W, const Plane& spare);

// W <- 255 wherever O marks background.
void mask_to_foreground(const Plane& W, const Plane& O);

// ---- Thinning and minutia detection ---------------------------------------------------------------------

// Thins the ridges (0) of W to one pixel; the outer frame is not touched. Returns the number of rounds.
// `spare` is a temporary.
int thin_ridges(const Plane& W, const Plane& spare);

// Number of white-to-ridge changes walking once around the 8 neighbours of (r, c) in W.
int crossing_count(const Plane& W, int r, int c);

// Angle of the vector from (fromRow, fromCol) to (toRow, toCol) as gap bridging measures it, 0..359.
int bridging_angle(int fromRow, int fromCol, int toRow, int toCol);

// Joins pairs of ridge ends that face each other across a small gap. Returns the number of joins.
int bridge_gaps(const Plane& W, const Plane& O);

// Classification, screening, directions and recording over the thinned image W. `code` and `flags` are
// temporaries; the result is in recording order (rows from the last down, columns up), at most
// kMaxDetectedMinutiae.
void detect_minutiae(const Plane& W, const Plane& strictOrientation, const Plane& anisotropy,
                     const Plane& code, const Plane& flags, std::vector<int16_t>& directions,
                     std::vector<DetectedMinutia>& minutiae);

// Clarity class 1..8 from the mean anisotropy around (x, y).
int clarity_class(const Plane& anisotropy, int x, int y);

}  // namespace scancore::features::extract
