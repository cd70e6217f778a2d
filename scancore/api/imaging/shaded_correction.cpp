#include "api/imaging/shaded_correction.h"

#include <algorithm>
#include <cstddef>

#include "api/imaging/imaging_tuning.h"
#include "api/imaging/spot_means.h"

namespace scancore::imaging {

namespace {

// The window's background level: its five areas are corrected (unshaded) first, then measured in place.
int window_background(const CorrectionPlan& plan, const uint8_t* raw, const PixelRect& window, uint8_t* out,
                      CorrectionKernel kernel) {
    int corners[kBackgroundAreaCount][2];
    if (!background_areas(window.width, window.height, corners)) return 0;
    for (const auto& corner : corners) {
        const PlanBand area{window.y + corner[1], window.y + corner[1] + kBackgroundAreaSide,
                            window.x + corner[0], window.x + corner[0] + kBackgroundAreaSide};
        apply_correction_plan_band(plan, raw, out, area, nullptr, nullptr, kernel);
    }
    const uint8_t* origin = out + static_cast<size_t>(window.y) * kCorrectedSide + static_cast<size_t>(window.x);
    return measure_background_strided(origin, kCorrectedSide, window.width, window.height);
}

}  // namespace

bool correct_and_shade(const CorrectionPlan& plan, const uint8_t* raw, ShadingTables* tables, int& last_level,
                       const PixelRect& window, uint8_t* out, CorrectionKernel kernel) {
    if (plan.empty() || raw == nullptr || out == nullptr) return false;
    if (!rect_inside(window, kCorrectedSide, kCorrectedSide)) return false;
    if (tables == nullptr) {
        apply_correction_plan_band(plan, raw, out, PlanBand{}, nullptr, nullptr, kernel);
        return true;
    }
    const int level = window_background(plan, raw, window, out, kernel);
    if (level != last_level) {
        adapt_shading(*tables, level);
        last_level = level;
    }
    // Rows above the window, each block row of the window (shaded where apply_shading shades it), the rest.
    apply_correction_plan_band(plan, raw, out, PlanBand{0, window.y}, nullptr, nullptr, kernel);
    const int block_height = tables->usable() ? tables->header.block_height : window.height;
    uint8_t lift[kCorrectedSide];
    uint8_t drop[kCorrectedSide];
    int r = 0;
    for (; r < window.height; r += block_height) {
        if (!shading_block_row(*tables, window.x, window.y, window.width, window.height, r, lift, drop)) break;
        const int top = window.y + r;
        apply_correction_plan_band(plan, raw, out, PlanBand{top, std::min(top + block_height, kCorrectedSide)},
                                   lift, drop, kernel);
    }
    apply_correction_plan_band(plan, raw, out, PlanBand{window.y + r, kCorrectedSide}, nullptr, nullptr, kernel);
    return true;
}

}  // namespace scancore::imaging
