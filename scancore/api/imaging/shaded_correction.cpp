#include "api/imaging/shaded_correction.h"

#include <algorithm>
#include <cstddef>

#include "api/imaging/imaging_tuning.h"
#include "api/imaging/spot_means.h"

namespace scancore::imaging {

namespace {

// Per output row, the quad columns whose corrected pixels the background areas already put in place.
using DoneQuads = uint32_t[kCorrectedSide];

// The window's background level: its five areas are corrected (unshaded) first, then measured in place.
// `done` records what they corrected.
int window_background(const CorrectionPlan& plan, const uint8_t* raw, const PixelRect& window, uint8_t* out,
                      CorrectionKernel kernel, DoneQuads& done) {
    int corners[kBackgroundAreaCount][2];
    if (!background_areas(window.width, window.height, corners)) return 0;
    for (const auto& corner : corners) {
        const int top = window.y + corner[1];
        const int left = window.x + corner[0];
        const PlanBand area{top, top + kBackgroundAreaSide, left, left + kBackgroundAreaSide};
        apply_correction_plan_band(plan, raw, out, area, nullptr, nullptr, kernel);
        const int first = left / kPlanQuadPixels;
        const int end = (left + kBackgroundAreaSide + kPlanQuadPixels - 1) / kPlanQuadPixels;
        const uint32_t quads = ((end >= 32 ? 0u : (1u << end)) - 1u) & ~((1u << first) - 1u);
        for (int row = top; row < top + kBackgroundAreaSide; ++row) done[row] |= quads;
    }
    const uint8_t* origin = out + static_cast<size_t>(window.y) * kCorrectedSide + static_cast<size_t>(window.x);
    return measure_background_strided(origin, kCorrectedSide, window.width, window.height);
}

// Corrects rows top .. bottom - 1 with the offsets lift and drop (null: none), leaving the quads the areas
// corrected as they are but for the offsets: runs of rows with the same such quads go to the plan together.
void correct_rows(const CorrectionPlan& plan, const uint8_t* raw, uint8_t* out, int top, int bottom,
                  const uint8_t* lift, const uint8_t* drop, const DoneQuads& done, CorrectionKernel kernel) {
    top = std::max(top, 0);
    bottom = std::min(bottom, kCorrectedSide);
    while (top < bottom) {
        int end = top + 1;
        while (end < bottom && done[end] == done[top]) ++end;
        PlanBand band{top, end};
        band.done = done[top];
        apply_correction_plan_band(plan, raw, out, band, lift, drop, kernel);
        top = end;
    }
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
    DoneQuads done{};
    const int level = window_background(plan, raw, window, out, kernel, done);
    if (level != last_level) {
        adapt_shading(*tables, level);
        last_level = level;
    }
    // Rows above the window, each block row of the window (shaded where apply_shading shades it), the rest.
    correct_rows(plan, raw, out, 0, window.y, nullptr, nullptr, done, kernel);
    const int block_height = tables->usable() ? tables->header.block_height : window.height;
    uint8_t lift[kCorrectedSide];
    uint8_t drop[kCorrectedSide];
    int r = 0;
    for (; r < window.height; r += block_height) {
        if (!shading_block_row(*tables, window.x, window.y, window.width, window.height, r, lift, drop)) break;
        const int top = window.y + r;
        correct_rows(plan, raw, out, top, top + block_height, lift, drop, done, kernel);
    }
    correct_rows(plan, raw, out, window.y + r, kCorrectedSide, nullptr, nullptr, done, kernel);
    return true;
}

}  // namespace scancore::imaging
