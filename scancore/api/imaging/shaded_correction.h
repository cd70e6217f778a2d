// The corrected and shaded image of one frame in a single pass over it: the background level is measured
// on the window's five areas, corrected alone first, and each block row is then corrected and shaded
// while its rows are still in the cache, instead of correcting the whole image and shading it afterwards.
#pragma once

#include <cstdint>

#include "api/imaging/frame_layout.h"
#include "api/imaging/shading.h"
#include "api/imaging/warp_map.h"

namespace scancore::imaging {

// Corrects `raw` (plan.rawBytes() bytes) with the plan into the 640 x 640 image `out`; when `tables` is
// given, the part of `out` that is the capture window `window` ends up as apply_shading leaves the
// window's own corrected image: its background level (measure_background of the window's corrected
// image) rebuilds the working table when it differs from `last_level`, which then takes it, and the
// table is added. False, with nothing done, when the plan is empty or the window does not lie inside
// the image; the caller then corrects and shades step by step.
bool correct_and_shade(const CorrectionPlan& plan, const uint8_t* raw, ShadingTables* tables, int& last_level,
                       const PixelRect& window, uint8_t* out, CorrectionKernel kernel = CorrectionKernel::kFastest);

}  // namespace scancore::imaging
