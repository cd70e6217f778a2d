// Geometric correction of the scanner's optics: the calibration grid stored in the scanner (header at
// system-area address 128, table at 144), the piecewise bilinear WarpMap built from it, and the
// fixed-point bilinear resampling that turns a raw 672 x 672 frame into the 640 x 640 image.
// Pure functions over plain buffers; shared by the scanner library and the simulated scanner's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scancore::imaging {

inline constexpr size_t kCalibrationHeaderBytes = 16;
inline constexpr uint16_t kCalibrationMagic = 0x4241;  // the characters A, B
inline constexpr uint16_t kCalibrationVersion = 256;
inline constexpr uint16_t kCalibrationTableLimit = 5000;  // table length must stay below this
inline constexpr uint16_t kCalibrationMinGrid = 4;
inline constexpr uint16_t kCalibrationMaxGrid = 99;
inline constexpr uint16_t kCalibrationMinMapWidth = 501;
inline constexpr uint16_t kCalibrationMaxMapWidth = 1024;
inline constexpr uint16_t kCalibrationMinMapHeight = 501;
// No frame is taller than this; a taller map would only be an allocation that nothing can use.
inline constexpr uint16_t kCalibrationMaxMapHeight = 1024;
inline constexpr int kCorrectedSide = 640;  // the corrected image is always 640 x 640

// The 16-byte calibration header, little-endian u16 fields in this order.
struct CalibrationHeader {
    uint16_t magic = 0;
    uint16_t version = 0;
    uint16_t tableBytes = 0;
    uint16_t columns = 0;
    uint16_t rows = 0;
    uint16_t mapWidth = 0;
    uint16_t mapHeight = 0;
    uint16_t unused = 0;
};

CalibrationHeader decode_calibration_header(const uint8_t* bytes);
void encode_calibration_header(const CalibrationHeader& header, uint8_t* bytes);

// The header's own acceptance rules: magic, version 256, table length below 5000 and at least
// 2 x (columns + rows x (columns + 1)), 4 to 99 columns and rows, map width 501 to 1024, map height
// above 500 (and, here, at most 1024).
bool calibration_header_valid(const CalibrationHeader& header);

// Number of signed 16-bit values the table holds: columns x rows points (x, y), then columns ideal x,
// then rows ideal y.
size_t calibration_table_values(const CalibrationHeader& header);

// The grid in pixels (table values scaled by 0.1).
struct CalibrationGrid {
    int columns = 0;
    int rows = 0;
    std::vector<float> measuredX;  // rows x columns, row by row: where each grid point lies in the raw frame
    std::vector<float> measuredY;
    std::vector<float> idealX;     // columns values
    std::vector<float> idealY;     // rows values
};

enum class CalibrationResult {
    kOk,
    kTableTooShort,  // the bytes read do not hold every value the header announces
    kValueOutOfRange,  // a value outside 0 ... 10 x map width
    kNoMemory,
};

// Reads the table bytes (tableBytes long) for a header that passed calibration_header_valid.
CalibrationResult decode_calibration_table(const CalibrationHeader& header, const uint8_t* table,
                                           size_t tableBytes, CalibrationGrid& grid);

// Writes the grid as table values in tenths of a pixel (rounded to nearest); `table` must hold
// calibration_table_values() x 2 bytes. Values are clamped to the signed 16-bit range.
void encode_calibration_table(const CalibrationGrid& grid, uint8_t* table);

// For every map pixel, the source column and row in the raw frame in 24.8 fixed point.
struct WarpMap {
    int width = 0;
    int height = 0;
    std::vector<int32_t> sourceX;
    std::vector<int32_t> sourceY;
    bool empty() const { return sourceX.empty(); }
};

// Builds the piecewise bilinear mesh over the grid cells. Map pixels that no cell covers map onto
// themselves. Returns false (and leaves `map` empty) when memory runs out or the sizes are unusable.
bool build_warp_map(const CalibrationGrid& grid, int mapWidth, int mapHeight, WarpMap& map);

// Resamples the raw frame (rows of map-width bytes, rawBytes in all) into the 640 x 640 image `out`.
// Does nothing when the map is empty or the frame holds fewer than two rows. Source coordinates are kept
// inside the raw frame, and map entries are looked up inside the map.
void correct_geometry(const WarpMap& map, const uint8_t* raw, size_t rawBytes, uint8_t* out);

// One output pixel of correct_geometry from a source position already kept inside a frame of `width` x
// `rows` bytes (24.8 fixed point, 0 <= sx <= (width - 1) x 256, 0 <= sy <= (rows - 1) x 256).
uint8_t corrected_pixel(const uint8_t* raw, int width, int rows, int32_t sx, int32_t sy);

// correct_geometry for raw frames of one size, prepared once so that a frame costs a few vector steps
// per run of output pixels and no lookups into the map.
//
// Output rows are cut into groups of 8, 16 or 32 pixels. Within a group the warp moves the source by about
// one column per pixel and by at most one row, so a group reads a window of 16, 32 or 64 bytes on three
// consecutive frame rows: for each pixel the window column of its left source pixel, which of the first
// two window rows is its upper row, and its two 8-bit fractions. 32 pixels form a CorrectionQuad laid
// out for the vector loops; groups that do not fit a window (sources clamped at the frame's last row,
// windows that would leave the frame, steep warps) are redone exactly from their source positions.
inline constexpr int kPlanQuadPixels = 32;
inline constexpr int kPlanWindowRows = 3;
inline constexpr int kExactGroupPixels = 8;

// Which loop applies a plan. kAvx2: 8-pixel groups in 16-byte windows picked with byte shuffles.
// kAvx512: a whole quad per 512-bit register, picked with two-table byte permutes and blended with word
// multiply-accumulates (AVX-512 BW, VBMI and VNNI): one 32-pixel group in a 64-byte window where it fits
// (its second window entry is then the first plus 32), else two 16-pixel groups in 32-byte windows.
// kPortable: one pixel at a time. kFastest: the best this processor runs. All give the same bytes.
enum class CorrectionKernel { kFastest, kAvx2, kAvx512, kPortable };

// True when this processor runs the kernel's loop (kPortable and kFastest always).
bool correction_kernel_available(CorrectionKernel kernel);

struct CorrectionQuad {
    int32_t window[4];  // raw offset of each group's window on its first row (groups of 16 or 32: two)
    // Per pixel its window column (plus the layout's row and group bits), its 8-bit column fraction and
    // its 8-bit row fraction, arranged for the layout's vector loop. kAvx2: 32 column bytes, 32 fractionX
    // bytes (both in lane order: bytes 0-7 pixels 0-7, 8-15 pixels 16-23, 16-23 pixels 8-15, 24-31 pixels
    // 24-31, so that unpacking the halves of both 128-bit lanes gives pixels 0-15 and 16-31), then 32
    // fractionY bytes in pixel order. kAvx512: column and fractionY byte of each pixel side by side, pixel
    // after pixel (a 16-bit lane holds both), then 32 fractionX bytes in pixel order; here the column
    // byte's top bit says the right source pixel is the next column, and a pixel with a column fraction
    // of 0 (one column read twice) stores 128 as its fractionX.
    uint8_t bytes[3 * kPlanQuadPixels];
};

// Eight pixels outside the window pattern: where their output goes and their source positions, kept
// inside the frame (24.8).
struct ExactGroup {
    int32_t output = 0;  // index of the first pixel in the 640 x 640 image
    int32_t sourceX[kExactGroupPixels] = {};
    int32_t sourceY[kExactGroupPixels] = {};
};

struct CorrectionPlan {
    int rawWidth = 0;
    int rawRows = 0;
    CorrectionKernel kernel = CorrectionKernel::kAvx2;  // the layout: kAvx2 or kAvx512
    std::vector<CorrectionQuad> quads;                  // 640 / 32 per output row, rows in order
    std::vector<ExactGroup> exact;
    bool empty() const { return quads.empty(); }
    size_t rawBytes() const { return static_cast<size_t>(rawWidth) * static_cast<size_t>(rawRows); }
};

// Prepares the correction of raw frames of rawBytes bytes (rows of map-width bytes) in the layout of
// `kernel` (kFastest: of the best kernel this processor runs; kPortable: that of kAvx2). False (plan
// empty) when the map is empty, the frame holds fewer than two rows, or memory runs out;
// correct_geometry then does the same work directly.
bool build_correction_plan(const WarpMap& map, size_t rawBytes, CorrectionPlan& plan,
                           CorrectionKernel kernel = CorrectionKernel::kFastest);

// The same result as correct_geometry(map, raw, plan.rawBytes(), out) for the map the plan was built
// from. `raw` must hold plan.rawBytes() bytes; nothing outside them is read. kPortable runs the portable
// loop; any other value runs the plan's own vector loop when this processor has it, else the portable one.
void apply_correction_plan(const CorrectionPlan& plan, const uint8_t* raw, uint8_t* out,
                           CorrectionKernel kernel = CorrectionKernel::kFastest);

// The same for output rows firstRow .. endRow - 1 only, written to their place in `image` (the whole
// 640 x 640 image); nothing else is written.
void apply_correction_plan_rows(const CorrectionPlan& plan, const uint8_t* raw, uint8_t* image, int firstRow,
                                int endRow, CorrectionKernel kernel = CorrectionKernel::kFastest);

}  // namespace scancore::imaging
