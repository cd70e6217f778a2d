// Input: a 16-byte calibration header followed by the table bytes, as read from the scanner.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/imaging/warp_map.h"

namespace img = scancore::imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < img::kCalibrationHeaderBytes) return 0;
    const img::CalibrationHeader h = img::decode_calibration_header(data);
    if (!img::calibration_header_valid(h)) return 0;
    const size_t available = size - img::kCalibrationHeaderBytes;
    const size_t tableBytes = available < h.tableBytes ? available : h.tableBytes;
    img::CalibrationGrid grid;
    if (img::decode_calibration_table(h, data + img::kCalibrationHeaderBytes, tableBytes, grid) != img::CalibrationResult::kOk)
        return 0;
    img::WarpMap map;
    if (!img::build_warp_map(grid, h.mapWidth, h.mapHeight, map)) return 0;
    // A raw frame of the map's width and a height taken from the input, possibly shorter than the map.
    const size_t rows = 2 + data[0] % 700;
    std::vector<uint8_t> raw(static_cast<size_t>(h.mapWidth) * rows, 128);
    std::vector<uint8_t> out(640 * 640);
    img::correct_geometry(map, raw.data(), raw.size(), out.data());
    return 0;
}
