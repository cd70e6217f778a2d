// Pictures for people: a finger's complete rolled print, single frames of the simulated scanner, and
// the contact sheet that shows a person's ten fingers, a flat impression, a roll in progress and raw
// frames side by side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gray_image.h"
#include "platen_physics.h"

namespace lyra::synth {

// The whole rolled print of a finger (nail to nail) as a 640 x 640 picture, as a mosaic of a clean
// roll would show it.
GrayImage render_rolled_print(const FingerAssets& assets);

struct FrameRequest {
    std::vector<std::string> command;  // e.g. {"finger", "roll", "3", "ltr", "1.0"}; empty: nothing
    double time = 0;                    // seconds after the command
    lyrasim::SensorState state;         // window, settings, product, sensor type
};
// Renders the frame the simulated scanner streams `time` seconds after the command.
GrayImage render_frame(PlatenPhysics& physics, const FrameRequest& request);

// A centred 640 x 640 window (or 672 x 672 with `raw672`) on the default sensor, default settings.
lyrasim::SensorState default_sensor_state(bool raw672 = false);

GrayImage make_contact_sheet(uint64_t person);

GrayImage half_size(const GrayImage& img);
void paste(GrayImage& dst, const GrayImage& src, int x, int y);

}  // namespace lyra::synth
