// Block-wise shading correction: the factory table stored in the scanner (header at system-area address
// 872, base table at 888), the working table adapted to the background level of the current images, and
// the step that adds each block's entry to the pixels of a delivered image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace scancore::imaging {

// The 16-byte shading header: "BK10", image width and height (both 640), block width and height
// (1 to 640), reference level R.
struct ShadingHeader {
    int image_width = 0;
    int image_height = 0;
    int block_width = 0;
    int block_height = 0;
    int reference = 0;
};

// The header, or nothing when a field is outside its accepted values.
std::optional<ShadingHeader> decode_shading_header(const uint8_t* bytes);

// ceil(640 / bw) x ceil(640 / bh): the entries of each table.
size_t shading_table_entries(const ShadingHeader& header);

// The base table as read from the scanner and the working table derived from it for one background
// level. Table rows are addressed with a stride of 640 / bw entries.
struct ShadingTables {
    ShadingHeader header;
    std::vector<int8_t> base;
    std::vector<int8_t> working;

    bool usable() const;
    int stride() const { return header.block_width > 0 ? header.image_width / header.block_width : 0; }
};

// Allocates both tables for `header` (working table zeroed). False when memory runs out.
bool allocate_shading_tables(const ShadingHeader& header, ShadingTables& tables);

// Rebuilds the working table for background level `level` (0-255). With R the reference level (255 taken
// as 254): a level within 9 below R or within 2 above it copies the base table; darker levels scale
// every entry by sqrt(L / R); brighter levels lift positive entries by (L - R) / 8 (8-bit wrap-around)
// and turn the others into b x sqrt((255 - L) / (255 - R)) + (L - R) / 8. Truncation toward zero
// throughout.
void adapt_shading(ShadingTables& tables, int level);

// Adds the working table to an image of the capture window (width x height bytes, packed rows, window
// origin x, y in the 640 x 640 image): whole block rows only; a block's table row is
// (bh x (y / bh) + r) / bh, its column x / bw plus one per bw image columns; results clamped to 0-255.
void apply_shading(const ShadingTables& tables, uint8_t* image, int x, int y, int width, int height);

// The same for the block rows that start in image rows firstRow .. endRow - 1 (each is shaded whole), so
// that an image made band by band can be shaded while its rows are still in the first-level cache.
void apply_shading_rows(const ShadingTables& tables, uint8_t* image, int x, int y, int width, int height,
                        int firstRow, int endRow);

// Adds a signed offset to each pixel of one row, saturating at 0 and 255: pixel i becomes
// clamp(row[i] + lift[i] - drop[i]), where at most one of lift[i], drop[i] is non-zero.
void add_saturating(uint8_t* row, const uint8_t* lift, const uint8_t* drop, int count);

}  // namespace scancore::imaging
