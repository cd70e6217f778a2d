/*
 * Computes the simulated scanner's factory data from a LensModel and a FactoryReference and writes
 * it into the system area. The calibration grid sends an ideal grid over the raw window through
 * the lens. The shading table comes from a noise-free blank corrected frame: background_level
 * measures its level as the library does, and each block stores that level minus the block's mean.
 * write_factory_data encodes the headers and tables at the protocol addresses, and the
 * static_asserts keep the tables from running into the next area.
 */
#include "factory_data.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "frame_renderer.h"
#include "lyra_protocol.h"
#include "tuning.h"

namespace lyra::synth {
namespace {

namespace img = scancore::imaging;
constexpr int kSide = 640;
// Two measured values per grid point plus the idealX and idealY lists, n each, at 2 bytes per
// value as the first static_assert counts them.
constexpr int kGridValues = 2 * tuning::kCalibrationGridSide * tuning::kCalibrationGridSide + 2 * tuning::kCalibrationGridSide;
static_assert(proto::kCalibrationTableAddress + 2 * kGridValues <= proto::kShadingHeaderAddress,
              "the calibration table must end before the shading header");
static_assert(proto::kShadingTableAddress + (kSide / tuning::kShadingBlock) * (kSide / tuning::kShadingBlock) <=
              proto::kSystemAreaBytes, "the shading table must fit in the system area");

// Samples every other column of an 8 x 8 spot: 4 x 8 = 32 values, so >> 5 divides by 32. The
// caller must keep x + 6 and y + 7 inside the image.
int spot_mean(const uint8_t* image, int width, int x, int y) {
    int sum = 0;
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = image + static_cast<size_t>(y + r) * static_cast<size_t>(width) + x;
        sum += row[0] + row[2] + row[4] + row[6];
    }
    return sum >> 5;
}

}  // namespace

FactoryReference factory_reference(const lyrasim::SensorState& s) {
    FactoryReference r;
    r.sensorWidth = sensor_width_of(s);
    r.sensorHeight = sensor_height_of(s);
    r.windowX = s.windowX;
    r.windowY = s.windowY;
    r.brightness = s.brightness;
    r.contrast = s.contrast;
    r.exposure = s.exposure;
    return r;
}

Point2 corrected_pixel_on_platen(const FactoryReference& ref, double j, double i) {
    // Output pixel (i, j) reads map entry (15 + i, 15 + j), and map pixel (u, v) is the ideal point
    // (u, v) of the raw window.
    const int margin = (tuning::kCalibrationMapSide - kSide) / 2 - 1;
    // raw_x() is windowX - 16, so with the margin of 15 output column 0 reads raw column windowX -
    // 1.
    return {ref.raw_x() + margin + j, ref.raw_y() + margin + i};
}

img::CalibrationGrid factory_calibration_grid(const LensModel& lens, const FactoryReference& ref) {
    img::CalibrationGrid g;
    const int n = tuning::kCalibrationGridSide;
    // Ideal points span 0 to the map side inclusive, rounded to one decimal; for instance, a side
    // of 672 with n 8 gives pitch 96.
    const double pitch = static_cast<double>(tuning::kCalibrationMapSide) / (n - 1);
    g.columns = n;
    g.rows = n;
    for (int k = 0; k < n; ++k) {
        g.idealX.push_back(static_cast<float>(std::round(k * pitch * 10.0) / 10.0));
        g.idealY.push_back(static_cast<float>(std::round(k * pitch * 10.0) / 10.0));
    }
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            // Points are stored row by row, and measured positions are kept relative to the raw
            // window's origin, like the ideal ones.
            const Point2 s = lens.platen_to_sensor(ref.raw_x() + g.idealX[static_cast<size_t>(c)],
                                                   ref.raw_y() + g.idealY[static_cast<size_t>(r)]);
            g.measuredX.push_back(static_cast<float>(s.x - ref.raw_x()));
            g.measuredY.push_back(static_cast<float>(s.y - ref.raw_y()));
        }
    }
    return g;
}

GrayImage blank_corrected_frame(const LensModel& lens, const FactoryReference& ref) {
    const SensorResponse response = sensor_response(ref.brightness, ref.contrast, ref.exposure);
    GrayImage out(kSide, kSide);
    for (int i = 0; i < kSide; ++i) {
        for (int j = 0; j < kSide; ++j) {
            // Each corrected pixel is traced back through the platen to the sensor, and its value
            // is the sensor response to the lens illumination there.
            const Point2 p = corrected_pixel_on_platen(ref, j, i);
            const Point2 s = lens.platen_to_sensor(p.x, p.y);
            const double v = response.offset + response.gain * lens.illumination(s.x, s.y);
            out.at(j, i) = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
}

int background_level(const uint8_t* image, int w, int h) {
    // Below 200 pixels the areas, which reach 72 pixels in from the edges, would not fit.
    if (w < 200 || h < 200) return 0;
    const int corners[5][2] = {{8, 8}, {w - 72, h / 2}, {w - 72, h - 72}, {8, h / 2}, {w / 2, 8}};
    int areas[5];
    for (int a = 0; a < 5; ++a) {
        int means[64];
        for (int by = 0; by < 8; ++by)
            for (int bx = 0; bx < 8; ++bx) means[by * 8 + bx] = spot_mean(image, w, corners[a][0] + bx * 8, corners[a][1] + by * 8);
        // Each of the five 64 x 64 areas keeps the mean of its 8 brightest spot means. The darkest
        // area is then dropped and the other four are averaged, so one dark area does not lower
        // the level.
        std::partial_sort(means, means + 8, means + 64, std::greater<int>());
        int sum = 0;
        for (int k = 0; k < 8; ++k) sum += means[k];
        areas[a] = sum / 8;
    }
    std::partial_sort(areas, areas + 4, areas + 5, std::greater<int>());
    return (areas[0] + areas[1] + areas[2] + areas[3]) / 4;
}

ShadingData factory_shading(const LensModel& lens, const FactoryReference& ref) {
    ShadingData d;
    d.blockWidth = tuning::kShadingBlock;
    d.blockHeight = tuning::kShadingBlock;
    const GrayImage blank = blank_corrected_frame(lens, ref);
    const int level = background_level(blank.data.data(), blank.width, blank.height);
    d.reference = static_cast<uint8_t>(level);
    // Ceiling division: with 640 and a block of 8, 80 x 80 = 6400 entries.
    const int cols = (kSide + d.blockWidth - 1) / d.blockWidth;
    const int rows = (kSide + d.blockHeight - 1) / d.blockHeight;
    d.base.assign(static_cast<size_t>(cols * rows), 0);
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < cols; ++bx) {
            int sum = 0, count = 0;
            for (int y = by * d.blockHeight; y < std::min(kSide, (by + 1) * d.blockHeight); ++y)
                for (int x = bx * d.blockWidth; x < std::min(kSide, (bx + 1) * d.blockWidth); ++x, ++count) sum += blank.at(x, y);
            const long mean = std::lround(static_cast<double>(sum) / count);
            // The entry is what brings the block to the level: level 200 with a block mean of 185
            // stores +15, clamped to the int8 range.
            d.base[static_cast<size_t>(by * cols + bx)] = static_cast<int8_t>(std::clamp(level - mean, -128L, 127L));
        }
    }
    return d;
}

void write_factory_data(const LensModel& lens, const FactoryReference& ref, FactoryDataMode mode,
                        std::vector<uint8_t>& area) {
    // kAbsent leaves the area untouched, including its size.
    if (mode == FactoryDataMode::kAbsent) return;
    // Short areas grow to the system area size with zero fill, while longer ones keep their extra
    // bytes.
    if (area.size() < proto::kSystemAreaBytes) area.resize(proto::kSystemAreaBytes, 0);

    const img::CalibrationGrid grid = factory_calibration_grid(lens, ref);
    img::CalibrationHeader h;
    h.magic = img::kCalibrationMagic;
    // kInvalid changes only the version and the shading width; the grid and tables written are
    // still the measured ones.
    h.version = mode == FactoryDataMode::kInvalid ? img::kCalibrationVersion + 1 : img::kCalibrationVersion;
    h.columns = static_cast<uint16_t>(grid.columns);
    h.rows = static_cast<uint16_t>(grid.rows);
    h.tableBytes = static_cast<uint16_t>(img::calibration_table_values(h) * 2);
    h.mapWidth = tuning::kCalibrationMapSide;
    h.mapHeight = tuning::kCalibrationMapSide;
    img::encode_calibration_header(h, area.data() + proto::kCalibrationHeaderAddress);
    img::encode_calibration_table(grid, area.data() + proto::kCalibrationTableAddress);

    const ShadingData s = factory_shading(lens, ref);
    uint8_t* sh = area.data() + proto::kShadingHeaderAddress;
    std::copy(std::begin(kShadingMagic), std::end(kShadingMagic), sh);
    // The width field is 600 for kInvalid and 640 otherwise, and the height is always 640.
    proto::put_u16(sh + 4, mode == FactoryDataMode::kInvalid ? 600 : kSide);
    proto::put_u16(sh + 6, kSide);
    proto::put_u16(sh + 8, static_cast<uint16_t>(s.blockWidth));
    proto::put_u16(sh + 10, static_cast<uint16_t>(s.blockHeight));
    sh[12] = s.reference;
    sh[13] = sh[14] = sh[15] = 0;
    // Each int8 entry is stored as its byte value, row by row.
    for (size_t k = 0; k < s.base.size(); ++k) area[proto::kShadingTableAddress + k] = static_cast<uint8_t>(s.base[k]);
}

}  // namespace lyra::synth
