/*
 * Finds where a finger lies on an 8-bit greyscale image by marking 8 x 8-pixel cells that show a
 * clear ridge direction. ridge_code lets a grid of samples vote through sample_vote and
 * direction_sums. analyse resizes the analyser's two maps, clears them, then runs coarse_pass,
 * fine_pass, finger_box, clear_isolated_cells and count_cells in that order. The coarse flag map
 * written by coarse_pass decides which cells fine_pass may test.
 */
#include "api/imaging/finger_region.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "api/imaging/imaging_tuning.h"
#include "api/imaging/spot_means.h"

namespace scancore::imaging {

namespace {

// Smallest image the ridge test's samples fit into.
inline constexpr int kRidgeMinSide = kRidgeNearInset + kRidgeFarInset;

// Holds the sum for each direction, indexed 0 horizontal, 1 rising, 2 vertical, 3 falling.
struct DirectionSums {
    int sums[kRidgeDirections];
};

// The four directional sums of four pixels each around `p`, which lies 4 pixels or more inside.
DirectionSums direction_sums(const uint8_t* p, int width) {
    // Widening the width to ptrdiff_t makes the row offsets such as f * w pointer-sized instead of
    // int.
    const ptrdiff_t w = width;
    const int n = kRidgeNearOffset;
    const int f = kRidgeFarOffset;
    DirectionSums d;
    d.sums[0] = p[-n] + p[n] + p[-f] + p[f];
    // Right-and-up pairs with left-and-down, so this is the rising diagonal.
    d.sums[1] = p[n - n * w] + p[f - f * w] + p[-n + n * w] + p[-f + f * w];
    d.sums[2] = p[-n * w] + p[n * w] + p[-f * w] + p[f * w];
    d.sums[3] = p[n + n * w] + p[f + f * w] + p[-n - n * w] + p[-f - f * w];
    return d;
}

// The direction one sample votes for, or -1.
int sample_vote(const uint8_t* p, int width) {
    const DirectionSums d = direction_sums(p, width);
    int strongest = 0;
    int weakest = 0;
    int total = d.sums[0];
    for (int k = 1; k < kRidgeDirections; ++k) {
        if (d.sums[k] > d.sums[strongest]) strongest = k;
        if (d.sums[k] < d.sums[weakest]) weakest = k;
        total += d.sums[k];
    }
    const int s = d.sums[strongest];
    const int u = d.sums[weakest];
    // A sample casts no vote when the gap between its strongest and weakest directions is small
    // compared with the strongest sum.
    if ((s - u) * kRidgeContrastFactor < s) return -1;
    // When the weighted weakest, centre and strongest values fall below the scaled total, the
    // sample counts as a valley and votes for its weakest direction. Otherwise it votes for its
    // strongest.
    const bool valley = kRidgeValleyLeft * (u + kRidgeCentreWeight * p[0] + s) < kRidgeValleyRight * total;
    return valley ? weakest : strongest;
}

}  // namespace

int ridge_code(const uint8_t* image, int width, int height, int x, int y) {
    // Clamping the start keeps every sample and its offsets inside the image. This needs width and
    // height of at least kRidgeMinSide, which analyse checks.
    const int x0 = std::min(std::max(x, kRidgeNearInset), width - kRidgeFarInset);
    const int y0 = std::min(std::max(y, kRidgeNearInset), height - kRidgeFarInset);
    int votes[kRidgeDirections] = {};
    for (int j = 0; j < kRidgeSamplesPerSide; ++j) {
        const uint8_t* row = image + static_cast<ptrdiff_t>(y0 + kRidgeSampleStep * j) * width;
        for (int i = 0; i < kRidgeSamplesPerSide; ++i) {
            const int vote = sample_vote(row + x0 + kRidgeSampleStep * i, width);
            if (vote >= 0) ++votes[vote];
        }
    }
    // Directions are checked in index order, so on a tie the lowest one wins. The +1 keeps 0 free
    // to mean no direction.
    for (int k = 0; k < kRidgeDirections; ++k)
        if (votes[k] > kRidgeVotesNeeded) return k + 1;
    return 0;
}

bool FingerRegionAnalyser::resize(int width, int height) {
    if (width == width_ && height == height_ && !codes_.empty()) return true;
    // Sizes are zeroed first, so a failed allocation leaves the analyser unsized and the next call
    // retries.
    width_ = height_ = 0;
    cells_x_ = width / kCellSide;
    cells_y_ = height / kCellSide;
    // Rounds up so that a partial block still gets a column. For example, 25 cells at 4 cells per
    // block give (25 + 3) / 4 = 7 blocks.
    const int blocks_x = (cells_x_ + kCellsPerCoarseBlock - 1) / kCellsPerCoarseBlock;
    const int blocks_y = (cells_y_ + kCellsPerCoarseBlock - 1) / kCellsPerCoarseBlock;
    // One extra block on each side lets coarse_pass mark neighbours at dx = -1 or +1 without
    // bounds checks.
    coarse_x_ = blocks_x + 2;
    try {
        coarse_.assign(static_cast<size_t>(coarse_x_) * static_cast<size_t>(blocks_y + 2), 0);
        codes_.assign(static_cast<size_t>(cells_x_) * static_cast<size_t>(cells_y_), 0);
    } catch (const std::bad_alloc&) {
        coarse_.clear();
        codes_.clear();
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

void FingerRegionAnalyser::coarse_pass(const uint8_t* image) {
    for (int y = kCoarseFirst; y < height_ - kCoarseBorder; y += kCoarseBlockSide) {
        for (int x = kCoarseFirst; x < width_ - kCoarseBorder; x += kCoarseBlockSide) {
            const int code = ridge_code(image, width_, height_, x, y);
            if (code == 0) continue;
            // A hit is stored in the cell that contains the sampled pixel, so fine_pass skips that
            // cell later.
            codes_[static_cast<size_t>((y / kCellSide) * cells_x_ + x / kCellSide)] = static_cast<uint8_t>(code);
            // The +1 moves block indices into the bordered coarse map.
            const int bx = x / kCoarseBlockSide + 1;
            const int by = y / kCoarseBlockSide + 1;
            // Marks the hit's block and its eight neighbours, so that fine_pass also tests cells
            // just outside the hit block.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) coarse_[static_cast<size_t>((by + dy) * coarse_x_ + bx + dx)] = 1;
        }
    }
}

void FingerRegionAnalyser::fine_pass(const uint8_t* image, int background) {
    for (int cy = 0; cy < cells_y_; ++cy) {
        const int by = cy / kCellsPerCoarseBlock + 1;
        for (int cx = 0; cx < cells_x_; ++cx) {
            if (coarse_[static_cast<size_t>(by * coarse_x_ + cx / kCellsPerCoarseBlock + 1)] == 0) continue;
            uint8_t& code = codes_[static_cast<size_t>(cy * cells_x_ + cx)];
            if (code != 0) continue;
            const int x = cx * kCellSide;
            const int y = cy * kCellSide;
            const int found = ridge_code(image, width_, height_, x, y);
            if (found == 0) continue;
            // A cell that is not darker than the background by at least kCellBrightMargin stays 0,
            // even when it has a ridge.
            code = spot_mean(image, width_, x, y) > background - kCellBrightMargin ? 0 : static_cast<uint8_t>(found);
        }
    }
}

CellBox FingerRegionAnalyser::finger_box() const {
    // The box starts inverted, so the first finger cell sets all four edges. With no finger cell
    // the box stays empty and a default CellBox is returned.
    CellBox box{cells_x_, cells_y_, -1, -1};
    for (int cy = 0; cy < cells_y_; ++cy) {
        for (int cx = 0; cx < cells_x_; ++cx) {
            if (codes_[static_cast<size_t>(cy * cells_x_ + cx)] == 0) continue;
            box.left = std::min(box.left, cx);
            box.right = std::max(box.right, cx);
            box.top = std::min(box.top, cy);
            box.bottom = std::max(box.bottom, cy);
        }
    }
    return box.empty() ? CellBox{} : box;
}

void FingerRegionAnalyser::clear_isolated_cells(const CellBox& limits) {
    // Callers must keep limits at least one cell inside the map, because each cell reads its four
    // neighbours.
    auto at = [&](int cx, int cy) -> uint8_t& { return codes_[static_cast<size_t>(cy * cells_x_ + cx)]; };
    // A cleared cell had no finger neighbour, so clearing in place changes no other cell's test.
    for (int cy = limits.top; cy <= limits.bottom; ++cy)
        for (int cx = limits.left; cx <= limits.right; ++cx)
            if (at(cx, cy) != 0 && at(cx - 1, cy) == 0 && at(cx, cy - 1) == 0 && at(cx, cy + 1) == 0 &&
                at(cx + 1, cy) == 0)
                at(cx, cy) = 0;
}

int FingerRegionAnalyser::count_cells(const CellBox& box) const {
    int count = 0;
    for (int cy = box.top; cy <= box.bottom; ++cy)
        for (int cx = box.left; cx <= box.right; ++cx) count += codes_[static_cast<size_t>(cy * cells_x_ + cx)] != 0;
    return count;
}

FingerRegion FingerRegionAnalyser::analyse(const uint8_t* image, int width, int height) {
    FingerRegion result;
    result.background = spot_brightness(image, width, height);
    if (image == nullptr || width < kRidgeMinSide || height < kRidgeMinSide || !resize(width, height)) return result;
    // Only the allocations are kept: every call starts from an empty map.
    std::fill(coarse_.begin(), coarse_.end(), uint8_t{0});
    std::fill(codes_.begin(), codes_.end(), uint8_t{0});

    coarse_pass(image);
    // With no coarse hit, the result keeps an empty box and 0 cells.
    if (std::find_if(codes_.begin(), codes_.end(), [](uint8_t c) { return c != 0; }) == codes_.end()) return result;
    fine_pass(image, result.background);

    const CellBox box = finger_box();
    // A box too narrow or short is reported with 0 cells.
    if (box.width() <= kFingerMinSpanCells || box.height() <= kFingerMinSpanCells) {
        result.box = box;
        return result;
    }
    // Keeps the isolation test one cell away from every map edge.
    const CellBox limits{std::max(box.left, 1), std::max(box.top, 1), std::min(box.right, cells_x_ - 2),
                         std::min(box.bottom, cells_y_ - 2)};
    clear_isolated_cells(limits);
    // Counts after isolated cells are cleared, over the box found before clearing.
    const int count = count_cells(box);
    result.box = finger_box();
    // A map with too few cells reports 0 cells, but the box still describes it.
    result.cells = count < kFingerMinCells ? 0 : count;
    return result;
}

}  // namespace scancore::imaging
