// Geometric correction and shading of a whole 640 x 640 image, band by band.
//
// The shading depends on the background level, which is measured on the corrected image. So the bands
// (a few block rows each) that hold the five background areas are corrected first, the level is measured
// and the working table adapted; then every band is shaded in turn, the others right after their
// correction while their rows are still in the first-level cache. Most of the image is thus shaded
// without being read back from the outer caches.
#pragma once

#include <cstdint>

#include "api/imaging/shading.h"
#include "api/imaging/warp_map.h"

namespace scancore::imaging {

// The same bytes as apply_correction_plan(plan, raw, image), then measure_background over the image,
// adapt_shading when the level differs from `last_level` (which then takes the new level), and
// apply_shading over the whole image (0, 0, 640 x 640; nothing when the tables are not usable). `raw`
// holds plan.rawBytes() bytes. Nothing is done with an empty plan.
void correct_and_shade(const CorrectionPlan& plan, const uint8_t* raw, ShadingTables& tables, int& last_level,
                       uint8_t* image, CorrectionKernel kernel = CorrectionKernel::kFastest);

}  // namespace scancore::imaging
