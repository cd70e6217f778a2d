// The factory data of the simulated scanner, as the factory would have measured it for this lens and
// this light: the calibration grid (where an ideal grid over the 672 x 672 raw window lands in the raw
// frame) and the shading table (per 8 x 8 block, what to add to flatten a blank frame's background at
// the reference settings). Both are written into the plain system area in the stored formats.
#pragma once

#include <cstdint>
#include <vector>

#include "api/imaging/warp_map.h"
#include "gray_image.h"
#include "lens_model.h"
#include "scanner_physics.h"

namespace lyra::synth {

enum class FactoryDataMode { kPresent, kAbsent, kInvalid };

// The sensor geometry and settings the factory calibrated with.
struct FactoryReference {
    int sensorWidth = 0;
    int sensorHeight = 0;
    int windowX = 0;  // the 640 x 640 window the library centres at capture start
    int windowY = 0;
    uint8_t brightness = 128;
    uint8_t contrast = 128;
    uint8_t exposure = 128;

    // Origin of the 672 x 672 raw window used while geometric correction is active.
    int raw_x() const { return windowX - 16; }
    int raw_y() const { return windowY - 16; }
};
FactoryReference factory_reference(const lyrasim::SensorState& state);

// Platen point shown by pixel (column j, row i) of the geometrically corrected 640 x 640 image.
Point2 corrected_pixel_on_platen(const FactoryReference& ref, double j, double i);

scancore::imaging::CalibrationGrid factory_calibration_grid(const LensModel& lens, const FactoryReference& ref);

inline constexpr uint8_t kShadingMagic[4] = {0x42, 0x4B, 0x31, 0x30};  // B K 1 0
inline constexpr size_t kShadingHeaderBytes = 16;

struct ShadingData {
    int blockWidth = 8;
    int blockHeight = 8;
    uint8_t reference = 0;
    std::vector<int8_t> base;  // ceil(640 / bw) x ceil(640 / bh), rows of 640 / bw entries
};

// Noise-free blank frame after geometric correction, at the reference settings.
GrayImage blank_corrected_frame(const LensModel& lens, const FactoryReference& ref);
ShadingData factory_shading(const LensModel& lens, const FactoryReference& ref);

// The background level the scanner library measures on a delivered image (brightest block means in
// five 64 x 64 areas along the border; 0 for images under 200 pixels on a side).
int background_level(const uint8_t* image, int width, int height);

// Writes the calibration header and grid table (addresses 128, 144) and the shading header and base
// table (872, 888) into the plain system area (10240 bytes). kAbsent writes nothing; kInvalid writes
// headers that the library rejects (calibration version 257, shading image width 600).
void write_factory_data(const LensModel& lens, const FactoryReference& ref, FactoryDataMode mode,
                        std::vector<uint8_t>& systemArea);

}  // namespace lyra::synth
