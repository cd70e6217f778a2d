// The built-in stand-in for the optics: a deterministic moving pattern instead of fingerprints. It
// writes no factory data (the system area stays empty, so the library finds no calibration or shading)
// and knows no finger commands.
#pragma once

#include "scanner_physics.h"

namespace lyrasim {

// Pixel (x, y) of the window (window coordinates) of frame `frameIndex`: diagonal stripes in sensor
// coordinates that move two pixels a frame, through brightness and contrast, inverted on the product
// that streams inverted pixels (0x100A).
uint8_t test_pattern_pixel(const SensorState& s, uint64_t frameIndex, int x, int y);

class TestPatternPhysics final : public ScannerPhysics {
public:
    void render(const SensorState& state, uint64_t frameIndex, uint8_t* pixels) override;
    void write_factory_data(const SensorState& state, std::vector<uint8_t>& systemArea) override;
    bool control(const std::vector<std::string>& words, std::string& reply) override;
};

}  // namespace lyrasim
