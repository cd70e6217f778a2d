#include "api/imaging/shaded_correction.h"

#include <algorithm>
#include <cstdint>

#include "api/imaging/imaging_tuning.h"
#include "api/imaging/spot_means.h"

namespace scancore::imaging {
namespace {

// True when rows first .. end - 1 hold rows of a background area.
bool holds_background(int first, int end) {
    for (const BackgroundArea& area : background_areas(kCorrectedSide, kCorrectedSide))
        if (area.y < end && area.y + kBackgroundAreaSide > first) return true;
    return false;
}

}  // namespace

void correct_and_shade(const CorrectionPlan& plan, const uint8_t* raw, ShadingTables& tables, int& last_level,
                       uint8_t* image, CorrectionKernel kernel) {
    if (plan.empty() || raw == nullptr || image == nullptr) return;
    // A band is whole block rows, so each block row is shaded by the band that holds it.
    const int block_height = tables.usable() ? tables.header.block_height : kCorrectedSide;
    const int band = block_height * std::max(1, kShadedBandRows / block_height);

    // The bands with background areas first, unshaded, to measure the level on.
    for (int row = 0; row < kCorrectedSide; row += band) {
        const int end = std::min(row + band, kCorrectedSide);
        if (holds_background(row, end)) apply_correction_plan_rows(plan, raw, image, row, end, kernel);
    }
    const int level = measure_background(image, kCorrectedSide, kCorrectedSide);
    if (level != last_level) {
        adapt_shading(tables, level);
        last_level = level;
    }

    // Then every band shaded, the others corrected just before.
    for (int row = 0; row < kCorrectedSide; row += band) {
        const int end = std::min(row + band, kCorrectedSide);
        if (!holds_background(row, end)) apply_correction_plan_rows(plan, raw, image, row, end, kernel);
        apply_shading_rows(tables, image, 0, 0, kCorrectedSide, kCorrectedSide, row, end);
    }
}

}  // namespace scancore::imaging
