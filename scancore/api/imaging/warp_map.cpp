/*
 * Decodes and validates the scanner's calibration header and table, builds a per-pixel warp map
 * from the resulting grid, and resamples raw frames through that map. The usual path is
 * decode_calibration_header, then calibration_header_valid, then decode_calibration_table into a
 * CalibrationGrid, then build_warp_map into a WarpMap of 24.8 fixed-point source positions.
 * correct_geometry then calls corrected_pixel for each of the 640 x 640 output pixels. The encode
 * functions write the same little-endian layouts back. Out-of-range values and allocation failures
 * reset the grid, and build_warp_map empties the map before doing anything, so no failure leaves
 * partly filled output.
 */
#include "api/imaging/warp_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace scancore::imaging {
namespace {

// Little-endian: the bytes 0x34, 0x12 give 0x1234.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// "Rounded by adding 0.5 and truncating", as the stored format and the map conversion both define it.
int32_t round_half_up_truncating(float v) {
    // The clamp keeps the float inside the int32 range before the cast. Truncation goes toward
    // zero, so 2.5 gives 3 but -2.5 gives -2.
    const float limited = std::clamp(v, -8.0e6f, 8.0e6f);
    return static_cast<int32_t>(limited + 0.5f);
}

// Fills the source-x map over one grid cell: down the left and right edges first, then along each row.
void fill_cell_x(const CalibrationGrid& g, int r, int c, int ix0, int iy0, float dx, float dy, int width,
                 int height, std::vector<float>& fx) {
    const int cols = g.columns;
    const float x00 = g.measuredX[static_cast<size_t>(r * cols + c)];
    const float x01 = g.measuredX[static_cast<size_t>(r * cols + c + 1)];
    const float x10 = g.measuredX[static_cast<size_t>((r + 1) * cols + c)];
    const float x11 = g.measuredX[static_cast<size_t>((r + 1) * cols + c + 1)];
    // Both edges are included: dy = 10.0 fills 11 rows, and a later cell writes over any row it
    // shares. A negative dy fills nothing, because 0 <= dy fails at once.
    for (int j = 0; static_cast<float>(j) <= dy; ++j) {
        const int row = iy0 + j;
        if (row >= height) break;
        // When dy is 0 only j = 0 runs, and t = 0 avoids a division by zero.
        const float t = dy > 0.0f ? static_cast<float>(j) / dy : 0.0f;
        const float left = x00 + (x10 - x00) * t;
        const float right = x01 + (x11 - x01) * t;
        float* out = fx.data() + static_cast<size_t>(row) * static_cast<size_t>(width);
        // Example: x00 = 100, x01 = 120 and dx = 4 give 100, 105, 110, 115, 120 along the top row.
        for (int i = 0; static_cast<float>(i) <= dx; ++i) {
            const int col = ix0 + i;
            if (col >= width) break;
            const float s = dx > 0.0f ? static_cast<float>(i) / dx : 0.0f;
            out[col] = left + (right - left) * s;
        }
    }
}

// Fills the source-y map over one grid cell: along the top and bottom edges first, then down each column.
void fill_cell_y(const CalibrationGrid& g, int r, int c, int ix0, int iy0, float dx, float dy, int width,
                 int height, std::vector<float>& fy) {
    const int cols = g.columns;
    const float y00 = g.measuredY[static_cast<size_t>(r * cols + c)];
    const float y01 = g.measuredY[static_cast<size_t>(r * cols + c + 1)];
    const float y10 = g.measuredY[static_cast<size_t>((r + 1) * cols + c)];
    const float y11 = g.measuredY[static_cast<size_t>((r + 1) * cols + c + 1)];
    // Same bilinear interpolation as fill_cell_x with the loops swapped; writes are clipped at
    // width and height in the same way.
    for (int i = 0; static_cast<float>(i) <= dx; ++i) {
        const int col = ix0 + i;
        if (col >= width) break;
        const float s = dx > 0.0f ? static_cast<float>(i) / dx : 0.0f;
        const float top = y00 + (y01 - y00) * s;
        const float bottom = y10 + (y11 - y10) * s;
        for (int j = 0; static_cast<float>(j) <= dy; ++j) {
            const int row = iy0 + j;
            if (row >= height) break;
            const float t = dy > 0.0f ? static_cast<float>(j) / dy : 0.0f;
            fy[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col)] =
                top + (bottom - top) * t;
        }
    }
}

// Borders: the last row of x copies the row above and its last column is width - 1; the last row of y
// is height - 1 and its last column copies the column to its left.
void close_borders(int width, int height, std::vector<float>& fx, std::vector<float>& fy) {
    const size_t w = static_cast<size_t>(width);
    // Needs height >= 2 and width >= 2 so that row last - w and column w - 2 exist; build_warp_map
    // checks both before calling. Because each column is written after its row, the bottom-right
    // corner gets x = width - 1 and y = height - 1.
    const size_t last = static_cast<size_t>(height - 1) * w;
    std::copy_n(fx.begin() + static_cast<std::ptrdiff_t>(last - w), w, fx.begin() + static_cast<std::ptrdiff_t>(last));
    for (int row = 0; row < height; ++row) fx[static_cast<size_t>(row) * w + w - 1] = static_cast<float>(width - 1);
    std::fill_n(fy.begin() + static_cast<std::ptrdiff_t>(last), w, static_cast<float>(height - 1));
    for (int row = 0; row < height; ++row) fy[static_cast<size_t>(row) * w + w - 1] = fy[static_cast<size_t>(row) * w + w - 2];
}

// At least 2 x 2 points give at least one cell, and matching vector sizes keep every index in
// fill_cell_x and fill_cell_y inside the vectors.
bool grid_consistent(const CalibrationGrid& g) {
    if (g.columns < 2 || g.rows < 2) return false;
    const size_t points = static_cast<size_t>(g.columns) * static_cast<size_t>(g.rows);
    return g.measuredX.size() == points && g.measuredY.size() == points &&
           g.idealX.size() == static_cast<size_t>(g.columns) && g.idealY.size() == static_cast<size_t>(g.rows);
}

}  // namespace

CalibrationHeader decode_calibration_header(const uint8_t* bytes) {
    CalibrationHeader h;
    h.magic = get16(bytes + 0);
    h.version = get16(bytes + 2);
    h.tableBytes = get16(bytes + 4);
    h.columns = get16(bytes + 6);
    h.rows = get16(bytes + 8);
    h.mapWidth = get16(bytes + 10);
    h.mapHeight = get16(bytes + 12);
    // Copied as well, so encoding a decoded header reproduces all 16 bytes.
    h.unused = get16(bytes + 14);
    return h;
}

void encode_calibration_header(const CalibrationHeader& h, uint8_t* bytes) {
    put16(bytes + 0, h.magic);
    put16(bytes + 2, h.version);
    put16(bytes + 4, h.tableBytes);
    put16(bytes + 6, h.columns);
    put16(bytes + 8, h.rows);
    put16(bytes + 10, h.mapWidth);
    put16(bytes + 12, h.mapHeight);
    put16(bytes + 14, h.unused);
}

bool calibration_header_valid(const CalibrationHeader& h) {
    if (h.magic != kCalibrationMagic || h.version != kCalibrationVersion) return false;
    if (h.columns < kCalibrationMinGrid || h.columns > kCalibrationMaxGrid) return false;
    if (h.rows < kCalibrationMinGrid || h.rows > kCalibrationMaxGrid) return false;
    // The arithmetic is unsigned. Together with the 5000 limit this bounds the grid: 49 x 49 needs
    // 2 x (49 + 49 x 50) = 4998 bytes and passes, while 50 x 50 needs 5200 and fails.
    const unsigned minTable = 2u * (h.columns + h.rows * (h.columns + 1u));
    if (h.tableBytes >= kCalibrationTableLimit || h.tableBytes < minTable) return false;
    if (h.mapWidth < kCalibrationMinMapWidth || h.mapWidth > kCalibrationMaxMapWidth) return false;
    if (h.mapHeight < kCalibrationMinMapHeight || h.mapHeight > kCalibrationMaxMapHeight) return false;
    return true;
}

size_t calibration_table_values(const CalibrationHeader& h) {
    const size_t c = h.columns;
    const size_t r = h.rows;
    // Example: a 4 x 4 grid holds 2 x 16 + 4 + 4 = 40 values, which is 80 bytes.
    return 2 * c * r + c + r;
}

CalibrationResult decode_calibration_table(const CalibrationHeader& h, const uint8_t* table, size_t tableBytes,
                                           CalibrationGrid& grid) {
    const size_t values = calibration_table_values(h);
    // The header's own minimum length is smaller than the table it announces; never read past the bytes
    // that were actually read.
    if (table == nullptr || tableBytes < values * 2) return CalibrationResult::kTableTooShort;
    // The limit is in tenths of a pixel and applies to y values as well as x. A map width of 672
    // allows raw values 0 to 6720, that is 0.0 to 672.0 px.
    const int limit = 10 * h.mapWidth;
    const size_t points = static_cast<size_t>(h.columns) * h.rows;
    try {
        grid.columns = h.columns;
        grid.rows = h.rows;
        grid.measuredX.resize(points);
        grid.measuredY.resize(points);
        grid.idealX.resize(h.columns);
        grid.idealY.resize(h.rows);
    } catch (const std::bad_alloc&) {
        grid = CalibrationGrid{};
        return CalibrationResult::kNoMemory;
    }
    auto value = [&](size_t index, float& out) {
        // The value is sign-extended. It is stored scaled even when it is out of range; the
        // returned flag carries the range check.
        const int v = static_cast<int16_t>(get16(table + 2 * index));
        out = static_cast<float>(v) * 0.1f;
        return v >= 0 && v <= limit;
    };
    // Every value is decoded before the range result is acted on. The order is x and y of each
    // point interleaved, then ideal x, then ideal y, so k ends at exactly `values`, which the
    // length check has covered.
    bool inRange = true;
    size_t k = 0;
    for (size_t p = 0; p < points; ++p) {
        inRange &= value(k++, grid.measuredX[p]);
        inRange &= value(k++, grid.measuredY[p]);
    }
    for (auto& x : grid.idealX) inRange &= value(k++, x);
    for (auto& y : grid.idealY) inRange &= value(k++, y);
    if (!inRange) {
        grid = CalibrationGrid{};
        return CalibrationResult::kValueOutOfRange;
    }
    return CalibrationResult::kOk;
}

void encode_calibration_table(const CalibrationGrid& grid, uint8_t* table) {
    size_t k = 0;
    auto put = [&](float pixels) {
        // Rounds to the nearest tenth, so 12.34 px is stored as 123 and decodes back as 12.3. The
        // number of points written follows the vector sizes, not grid.columns.
        const long tenths = std::lround(static_cast<double>(pixels) * 10.0);
        put16(table + 2 * k++, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(tenths, -32768L, 32767L))));
    };
    for (size_t p = 0; p < grid.measuredX.size(); ++p) {
        put(grid.measuredX[p]);
        put(grid.measuredY[p]);
    }
    for (float x : grid.idealX) put(x);
    for (float y : grid.idealY) put(y);
}

bool build_warp_map(const CalibrationGrid& grid, int mapWidth, int mapHeight, WarpMap& map) {
    // Reset first, so every false return leaves the map empty.
    map = WarpMap{};
    if (mapWidth < 2 || mapHeight < 2 || !grid_consistent(grid)) return false;
    try {
        const size_t size = static_cast<size_t>(mapWidth) * static_cast<size_t>(mapHeight);
        std::vector<float> fx(size);
        std::vector<float> fy(size);
        // Entries outside every cell map onto themselves, which keeps them inside the frame.
        for (int row = 0; row < mapHeight; ++row) {
            for (int col = 0; col < mapWidth; ++col) {
                fx[static_cast<size_t>(row * mapWidth + col)] = static_cast<float>(col);
                fy[static_cast<size_t>(row * mapWidth + col)] = static_cast<float>(row);
            }
        }
        // Each cell lies between consecutive ideal grid lines. Its ideal coordinates place it in
        // the map, and its four measured corners give the raw-frame positions that are
        // interpolated inside it.
        for (int r = 0; r + 1 < grid.rows; ++r) {
            for (int c = 0; c + 1 < grid.columns; ++c) {
                const float x0 = grid.idealX[static_cast<size_t>(c)];
                const float y0 = grid.idealY[static_cast<size_t>(r)];
                const float dx = grid.idealX[static_cast<size_t>(c + 1)] - x0;
                const float dy = grid.idealY[static_cast<size_t>(r + 1)] - y0;
                // Only the start is rounded and clamped into the map; dx and dy stay fractional.
                // For example, an idealX of 31.6 gives ix0 = 32.
                const int ix0 = std::clamp(round_half_up_truncating(x0), 0, mapWidth - 1);
                const int iy0 = std::clamp(round_half_up_truncating(y0), 0, mapHeight - 1);
                fill_cell_x(grid, r, c, ix0, iy0, dx, dy, mapWidth, mapHeight, fx);
                fill_cell_y(grid, r, c, ix0, iy0, dx, dy, mapWidth, mapHeight, fy);
            }
        }
        // Runs after all cells, so the border values override whatever the cells wrote there.
        close_borders(mapWidth, mapHeight, fx, fy);
        map.sourceX.resize(size);
        map.sourceY.resize(size);
        for (size_t i = 0; i < size; ++i) {
            // Converts to 24.8 fixed point: 100.25 px times 256 is 25664.
            map.sourceX[i] = round_half_up_truncating(fx[i] * 256.0f);
            map.sourceY[i] = round_half_up_truncating(fy[i] * 256.0f);
        }
        map.width = mapWidth;
        map.height = mapHeight;
        return true;
    } catch (const std::bad_alloc&) {
        map = WarpMap{};
        return false;
    }
}

uint8_t corrected_pixel(const uint8_t* raw, int width, int rows, int32_t sx, int32_t sy) {
    // Example: sx = 25664 gives x = 100 and fx = 64, a quarter of the way toward column 101.
    int x = sx >> 8;
    int y = sy >> 8;
    int32_t fx = sx & 0xFF;
    int32_t fy = sy & 0xFF;
    // On the last column or row, blend fully towards it from the one before.
    if (x >= width - 1) {
        x = width - 2;
        fx = 256;
    }
    if (y >= rows - 1) {
        y = rows - 2;
        fy = 256;
    }
    const uint8_t* p0 = raw + static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    const uint8_t* p1 = p0 + width;
    // Each weighted row sum is at most 256 x 255. The final shift by 16 divides by 256 x 256, so
    // the result never exceeds 255.
    const int32_t top = (256 - fx) * p0[0] + fx * p0[1];
    const int32_t bottom = (256 - fx) * p1[0] + fx * p1[1];
    return static_cast<uint8_t>(((256 - fy) * top + fy * bottom) >> 16);
}

void correct_geometry(const WarpMap& map, const uint8_t* raw, size_t rawBytes, uint8_t* out) {
    // Also requires a width of at least 2, which corrected_pixel's two-column blend needs.
    if (map.empty() || raw == nullptr || out == nullptr || map.width < 2) return;
    const int w = map.width;
    // Raw rows are map-width bytes long; a partial trailing row is ignored.
    const size_t rawRows = rawBytes / static_cast<size_t>(w);
    if (rawRows < 2) return;
    // Capping at 2^20 rows keeps (rows - 1) x 256 below 2^28, well inside int32.
    const int rows = static_cast<int>(std::min<size_t>(rawRows, 1u << 20));
    // Centres the 640 output rows in the map, one row up. A map height of 672 gives r0 = 15, so
    // map rows 15 to 654 are used. A map smaller than 640 gives a negative start, and the clamp
    // below then repeats the edge rows.
    const int r0 = (map.height - kCorrectedSide) / 2 - 1;
    const int c0 = (map.width - kCorrectedSide) / 2 - 1;
    // Clamping each source position to these bounds meets corrected_pixel's precondition even when
    // a map entry points outside the frame.
    const int32_t maxX = (w - 1) * 256;
    const int32_t maxY = (rows - 1) * 256;
    for (int i = 0; i < kCorrectedSide; ++i) {
        const int mr = std::clamp(r0 + i, 0, map.height - 1);
        const int32_t* sxRow = map.sourceX.data() + static_cast<size_t>(mr) * static_cast<size_t>(w);
        const int32_t* syRow = map.sourceY.data() + static_cast<size_t>(mr) * static_cast<size_t>(w);
        // Output rows are 640 bytes apart, so `out` must hold 640 x 640 bytes.
        uint8_t* o = out + static_cast<size_t>(i) * kCorrectedSide;
        for (int j = 0; j < kCorrectedSide; ++j) {
            const int mc = std::clamp(c0 + j, 0, w - 1);
            o[j] =
                corrected_pixel(raw, w, rows, std::clamp(sxRow[mc], 0, maxX), std::clamp(syRow[mc], 0, maxY));
        }
    }
}

}  // namespace scancore::imaging
