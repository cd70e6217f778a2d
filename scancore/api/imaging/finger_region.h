// Finger-region analysis: where on an image a finger lies, in 8 x 8-pixel cells. A ridge test looks for
// a dominant ridge direction around a cell; a coarse pass tests one cell per 32 x 32 block, a fine pass
// every cell near a coarse hit, and the resulting finger map is checked for size.
#pragma once

#include <cstdint>
#include <vector>

namespace scancore::imaging {

// A box of cells, both ends included; empty when right < left.
struct CellBox {
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;
    bool empty() const { return right < left || bottom < top; }
    int width() const { return empty() ? 0 : right - left + 1; }
    int height() const { return empty() ? 0 : bottom - top + 1; }
};

struct FingerRegion {
    int cells = 0;         // finger cells; 0 when the image shows no finger
    CellBox box;           // bounding box of the final finger map (multiply by 8 for pixels)
    int background = 0;    // spot_brightness of the image
};

// The ridge test of the cell whose top-left pixel is (x, y): 1 + the lowest direction (0 horizontal,
// 1 rising, 2 vertical, 3 falling) that more than 2 of 16 samples vote for, or 0. The image must be at
// least 17 pixels wide and high.
int ridge_code(const uint8_t* image, int width, int height, int x, int y);

// The analysis keeps its coarse flag map and cell codes between calls (reallocated when the image size
// changes), so repeated calls allocate nothing. One analyser serves one thread at a time.
class FingerRegionAnalyser {
public:
    FingerRegion analyse(const uint8_t* image, int width, int height);

private:
    bool resize(int width, int height);
    void coarse_pass(const uint8_t* image);
    void fine_pass(const uint8_t* image, int background);
    CellBox finger_box() const;
    void clear_isolated_cells(const CellBox& limits);
    int count_cells(const CellBox& box) const;

    int width_ = 0;
    int height_ = 0;
    int cells_x_ = 0;
    int cells_y_ = 0;
    int coarse_x_ = 0;  // coarse map columns, one block of border on each side
    std::vector<uint8_t> coarse_;
    std::vector<uint8_t> codes_;  // one ridge code per cell
};

}  // namespace scancore::imaging
