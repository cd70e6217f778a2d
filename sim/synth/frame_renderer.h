// Renders what the sensor sees: the platen scene (skin heights under a contact pressure, or a dot-grid
// target) through the lens, lit unevenly, answered by the sensor's gain (contrast, exposure) and offset
// (brightness) with noise, clipped to 8 bits, then the sensor's own faults: the two dead right-hand
// columns of sensor types 1-3 and the inverted pixels of product 0x100A. The streamed window is cut
// from the sensor area. Per-window lens tables and per-setting light levels are computed when the
// window or the settings change; a frame itself allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gray_image.h"
#include "impression.h"
#include "lens_model.h"
#include "scanner_physics.h"

namespace lyra::synth {

// What lies on the platen at one instant, in platen coordinates.
struct PlatenScene {
    enum class Kind { kEmpty, kFlat, kRoll, kTarget };
    Kind kind = Kind::kEmpty;
    const GrayImage* heights = nullptr;  // skin heights (flat or roll)
    double originX = 0;                  // platen position of heights pixel (0, 0)
    double originY = 0;
    double level = 0;                    // overall pressure, 0 ... 1
    ContactEllipse ellipse;              // kFlat: contact area
    double stripCentreX = 0;             // kRoll: contact strip
    double stripHalfWidth = 1;
    double stripBottomY = 0;             // the strip fades out towards this row
    double targetPitch = 32;             // kTarget: dark dots on a square grid
    double targetX0 = 0;
    double targetY0 = 0;
    double targetRadius = 3;
};

// The sensor's response to its settings: output = offset + gain x light, light 0 ... 1.
struct SensorResponse {
    double offset = 0;
    double gain = 0;
};
SensorResponse sensor_response(uint8_t brightness, uint8_t contrast, uint8_t exposure);

// Sensor area used for a state: the device model's, or the default when it gives none.
int sensor_width_of(const lyrasim::SensorState& s);
int sensor_height_of(const lyrasim::SensorState& s);

class FrameRenderer {
public:
    // Renders the window of `state` into `pixels` (windowWidth x windowHeight bytes).
    void render(const lyrasim::SensorState& state, const PlatenScene& scene, uint64_t frameIndex, uint8_t* pixels);
    void set_noise(bool on) { noise_ = on; }
    const LensModel* lens() const { return lens_.get(); }

private:
    struct Rect {
        int x0, y0, x1, y1;
    };
    static constexpr size_t kNoiseTableSize = 1u << 16;

    void prepare(const lyrasim::SensorState& state);
    Rect contact_rect(const PlatenScene& scene) const;

    std::unique_ptr<LensModel> lens_;
    int windowX_ = -1, windowY_ = -1, windowW_ = 0, windowH_ = 0;
    uint8_t brightness_ = 0, contrast_ = 0, exposure_ = 0;
    bool levelsValid_ = false;
    std::vector<float> platenX_;
    std::vector<float> platenY_;
    std::vector<float> illumination_;
    std::vector<float> light_;  // gain x illumination, per window pixel
    float offset_ = 0;
    double lensMargin_ = 0;           // largest distance between a pixel and the platen point it shows
    std::vector<float> noiseTable_;   // Gaussian noise, then one row of zeros
    size_t quietRow_ = 0;             // start of the zeros
    std::vector<size_t> rowNoise_;    // per row of this frame: start in noiseTable_
    bool noise_ = true;
};

}  // namespace lyra::synth
