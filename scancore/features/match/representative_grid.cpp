/*
 * Lays a grid over the set's bounding box and, in one pass over the set, keeps for each cell the
 * minutia nearest that cell's centre.
 */
#include "features/match/representative_grid.h"

#include <algorithm>

namespace scancore::features {

RepresentativeGrid build_representative_grid(const MinutiaSet& set) {
    RepresentativeGrid grid;
    grid.cells.fill(RepresentativeGrid::kEmpty);
    if (set.count == 0) return grid;

    const auto first = set.minutiae.begin();
    const auto last = first + set.count;
    const auto [min_x, max_x] = std::minmax_element(first, last, [](auto& a, auto& b) { return a.x < b.x; });
    const auto [min_y, max_y] = std::minmax_element(first, last, [](auto& a, auto& b) { return a.y < b.y; });
    const int left = min_x->x;
    const int top = min_y->y;
    // Integer division plus one keeps the width at least 1 and every cell index below kGridCells.
    // For example, a box 300 wide with 8 cells gives 300 / 8 + 1 = 38, so the rightmost minutia
    // falls in column 300 / 38 = 7.
    const int width = (max_x->x - left) / tuning::kGridCells + 1;
    const int height = (max_y->y - top) / tuning::kGridCells + 1;

    std::array<int64_t, kGridCellCount> best{};
    for (int i = 0; i < set.count; ++i) {
        const TemplateMinutia& m = set.minutiae[static_cast<std::size_t>(i)];
        const int column_cell = (m.x - left) / width;
        const int row_cell = (m.y - top) / height;
        const int64_t dx = int64_t{m.x} - (column_cell * width + width / 2 + left);
        const int64_t dy = int64_t{m.y} - (row_cell * height + height / 2 + top);
        const int64_t squared = dx * dx + dy * dy;
        const auto at = static_cast<std::size_t>(RepresentativeGrid::cell(column_cell, row_cell));
        // Strict less-than keeps the lower index on a tie; best is compared only once the cell
        // holds a representative.
        if (grid.cells[at] == RepresentativeGrid::kEmpty || squared < best[at]) {
            grid.cells[at] = static_cast<int8_t>(i);
            best[at] = squared;
        }
    }
    return grid;
}

}  // namespace scancore::features
