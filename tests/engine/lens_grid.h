// The calibration grid of a lens like the scanner's, shared by the image tests and the frame processing
// benchmark.
#pragma once

#include <cstddef>

#include "api/imaging/warp_map.h"

namespace lens_grid {

// 13 x 13 points over a 672 x 672 frame with a barrel distortion of about 15 pixels in the corners.
// `shear` (0 for none) also tilts the rows of the right part of the frame, steeply enough to leave
// groups of the correction plan to its exact path.
inline scancore::imaging::CalibrationGrid barrel(float shear = 0.0f) {
    scancore::imaging::CalibrationGrid g;
    g.columns = g.rows = 13;
    for (int k = 0; k < 13; ++k) {
        g.idealX.push_back(56.0f * float(k));
        g.idealY.push_back(56.0f * float(k));
    }
    for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 13; ++c) {
            const float x = g.idealX[size_t(c)] - 336.0f, y = g.idealY[size_t(r)] - 336.0f;
            const float s = 15.0f * (x * x + y * y) / (2.0f * 336.0f * 336.0f) / 336.0f;
            g.measuredX.push_back(g.idealX[size_t(c)] + x * s);
            g.measuredY.push_back(g.idealY[size_t(r)] + y * s + (x > 100.0f ? x * shear : 0.0f));
        }
    return g;
}

}  // namespace lens_grid
