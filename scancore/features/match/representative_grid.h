// Representative grid: the probe's bounding box cut into 8 x 8 cells, each represented by the minutia
// nearest its centre, so that a few well-spread minutiae stand for the whole probe.
#pragma once

#include <array>
#include <cstdint>

#include "features/feature_tuning.h"
#include "features/match/minutia_set.h"

namespace scancore::features {

inline constexpr int kGridCellCount = tuning::kGridCells * tuning::kGridCells;

struct RepresentativeGrid {
    static constexpr int8_t kEmpty = -1;
    // cells[I * 8 + J]: the representative of column cell I and row cell J, or kEmpty.
    std::array<int8_t, kGridCellCount> cells{};

    static int cell(int column_cell, int row_cell) { return column_cell * tuning::kGridCells + row_cell; }
};

RepresentativeGrid build_representative_grid(const MinutiaSet& set);

}  // namespace scancore::features
