// What the simulated scanner shows its sensor: the seam between lyrasim's device model (USB, requests,
// storage, stream) and the physical model behind the platen (fingers, optics, lighting, noise).
// The device model owns one ScannerPhysics per link and calls it from its stream thread (render) and
// from its control thread (control); implementations guard their own state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lyrasim {

// Everything about the sensor that a frame depends on, as the device model currently holds it.
struct SensorState {
    uint16_t productId = 0x1008;
    uint8_t sensorType = 2;
    uint16_t sensorWidth = 0;   // whole sensor area, pixels
    uint16_t sensorHeight = 0;
    uint16_t windowX = 0;       // streamed window inside the sensor area
    uint16_t windowY = 0;
    uint16_t windowWidth = 640;
    uint16_t windowHeight = 640;
    uint8_t brightness = 128;
    uint8_t contrast = 128;
    uint8_t exposure = 128;
    uint8_t frameRate = 15;
    uint16_t blackLevel = 0;    // from the sensor registers, where the model has one
};

class ScannerPhysics {
public:
    virtual ~ScannerPhysics() = default;

    // Renders the frame with the given index (frame clock: index / frameRate seconds since the stream
    // started) into `pixels`, windowWidth x windowHeight bytes, rows top to bottom, exactly as the
    // sensor delivers it (distortion, lighting, defects, inversion included).
    virtual void render(const SensorState& state, uint64_t frameIndex, uint8_t* pixels) = 0;

    // Fills the plain (untransformed) system area, 10240 bytes, with the factory data that belongs to
    // this scanner's optics (calibration header and grid, shading header and base table).
    virtual void write_factory_data(const SensorState& state, std::vector<uint8_t>& systemArea) = 0;

    // A control command addressed to the platen ("finger place 3", "finger roll 3 ltr 1.0", "finger lift",
    // ...). Returns false with a message in `reply` when the command is unknown or malformed.
    virtual bool control(const std::vector<std::string>& words, std::string& reply) = 0;
};

}  // namespace lyrasim
