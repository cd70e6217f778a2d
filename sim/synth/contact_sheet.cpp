/*
 * Renders pictures of synthetic fingers: a finger's rolled print built from its roll heights and
 * ink table, and scanner frames got by stepping PlatenPhysics through a command. It also builds a
 * contact sheet that halves these pictures and centres each in a cell of a 5 x 3 grid.
 * render_frame keeps a fixed order: one render, then the command, then further renders covering
 * the requested time. make_contact_sheet reuses one PlatenPhysics for all its frames, so each
 * frame's command is applied after the previous ones on the same physics.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <cmath>

#include "tuning.h"

namespace lyra::synth {
namespace {

constexpr int kSheetCell = 336;  // fits half a 672 x 672 raw frame
constexpr int kSheetGap = 8;
constexpr uint8_t kSheetBackground = 255;

}  // namespace

// Each output pixel maps into roll coordinates shifted so the finger centre lands at column 320,
// starting 8 rows above the roll's top. Outside the roll, pressure and height stay 0. Brightness
// is a background at 0.97 of the sensor gain minus the ridge darkness times the ink value.
GrayImage render_rolled_print(const FingerAssets& a) {
    const FingerPattern& f = a.master->pattern;
    const InkTable& inks = ink_table();
    const SensorResponse response = sensor_response(128, 128, static_cast<uint8_t>(tuning::kReferenceExposure));
    const double background = response.offset + response.gain * 0.97;
    const double dark = (1.0 - tuning::kRidgeReflectance) * response.gain;
    GrayImage out(640, 640);
    const double ox = f.centreX - 320.0, oy = -8.0;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const int sx = static_cast<int>(x + ox), sy = static_cast<int>(y + oy);
            double pressure = 0;
            uint8_t h = 0;
            if (a.roll.inside(sx, sy)) {
                h = a.roll.at(sx, sy);
                // Lighter towards the nail edges, where the roll starts and ends.
                const double side = std::abs(sx - f.centreX) / (0.5 * f.rolledWidth);
                // bottom fades over 40 rows up to the lower edge at topY + kRollStripHeightRatio *
                // rolledWidth: 0 at that edge, 1 from 40 rows above it.
                const double bottom = std::clamp((f.topY + tuning::kRollStripHeightRatio * f.rolledWidth - sy) / 40.0, 0.0, 1.0);
                // 1.5 * (1 - side²) reaches 1 while side is below about 0.577, so pressure is full
                // across the middle and falls to 0 at the nail edges.
                pressure = (0.35 + 0.65 * a.placement.pressure) * std::clamp(1.5 * (1.0 - side * side), 0.0, 1.0) * bottom;
            }
            const double ink = inks.ink(InkTable::level(pressure), h) / 255.0;
            out.at(x, y) = static_cast<uint8_t>(std::clamp(std::lround(background - dark * ink), 0L, 255L));
        }
    }
    return out;
}

lyrasim::SensorState default_sensor_state(bool raw672) {
    lyrasim::SensorState s;
    s.sensorWidth = tuning::kDefaultSensorSide;
    s.sensorHeight = tuning::kDefaultSensorSide;
    const int side = raw672 ? 672 : 640;
    // Centring: a sensor side of 800 with a 640 window would give windowX 80.
    s.windowX = static_cast<uint16_t>((s.sensorWidth - side) / 2);
    s.windowY = static_cast<uint16_t>((s.sensorHeight - side) / 2);
    s.windowWidth = static_cast<uint16_t>(side);
    s.windowHeight = static_cast<uint16_t>(side);
    s.exposure = static_cast<uint8_t>(tuning::kReferenceExposure);
    return s;
}

// The first render uses frame index 0, and every later one writes into the same buffer, so only
// the last survives. frameRate 0 falls back to 15 fps. For example, time 1.5 at 15 fps gives
// llround(22.5) = 23 further frames.
GrayImage render_frame(PlatenPhysics& physics, const FrameRequest& r) {
    GrayImage frame(r.state.windowWidth, r.state.windowHeight);
    uint64_t index = 0;
    physics.render(r.state, index, frame.data.data());
    std::string reply;
    if (!r.command.empty()) physics.control(r.command, reply);
    const int rate = r.state.frameRate ? r.state.frameRate : 15;
    const auto frames = static_cast<uint64_t>(std::llround(r.time * rate));
    for (uint64_t k = 0; k < frames; ++k) physics.render(r.state, ++index, frame.data.data());
    return frame;
}

// Each output pixel is the rounded mean of a 2 x 2 block, (a + b + c + d + 2) / 4; an odd last row
// or column is dropped.
GrayImage half_size(const GrayImage& img) {
    GrayImage out(img.width / 2, img.height / 2);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.at(x, y) = static_cast<uint8_t>((img.at(2 * x, 2 * y) + img.at(2 * x + 1, 2 * y) + img.at(2 * x, 2 * y + 1) +
                                                 img.at(2 * x + 1, 2 * y + 1) + 2) / 4);
    return out;
}

// Source pixels landing outside dst are skipped, so a picture overhanging the sheet is clipped
// rather than written out of bounds.
void paste(GrayImage& dst, const GrayImage& src, int x0, int y0) {
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            if (dst.inside(x0 + x, y0 + y)) dst.at(x0 + x, y0 + y) = src.at(x, y);
}

namespace {

// Pastes `src` centred in the sheet cell whose top-left corner is (x0, y0).
void paste_in_cell(GrayImage& sheet, const GrayImage& src, int x0, int y0) {
    // A 320-pixel half of a 640 frame sits 8 pixels in from each side of a 336 cell, while a half
    // of a 672 frame fills the cell exactly.
    paste(sheet, src, x0 + (kSheetCell - src.width) / 2, y0 + (kSheetCell - src.height) / 2);
}

}  // namespace

GrayImage make_contact_sheet(uint64_t person) {
    const int step = kSheetCell + kSheetGap;
    // step is 344, so the sheet is 5 * 344 + 8 = 1728 by 3 * 344 + 8 = 1040 pixels.
    GrayImage sheet(5 * step + kSheetGap, 3 * step + kSheetGap, kSheetBackground);
    PhysicsOptions options;
    options.person = person;
    options.prefetch = false;
    PlatenPhysics physics(options);

    // Rows 1 and 2: the ten rolled prints, left hand above, right hand below.
    std::shared_ptr<const FingerAssets> assets[kFingerCount];
    for (int f = 0; f < kFingerCount; ++f) {
        assets[f] = make_finger_assets(person, f, nullptr);
        // Column f % 5 and row f / 5 put fingers 0 to 4 in the first row and 5 to 9 in the second.
        paste_in_cell(sheet, half_size(render_rolled_print(*assets[f])), kSheetGap + (f % 5) * step, kSheetGap + (f / 5) * step);
    }
    // Row 3: frames as the scanner streams them.
    const int row3 = kSheetGap + 2 * step;
    FrameRequest flat{{"finger", "place", "6"}, 1.5, default_sensor_state()};
    paste_in_cell(sheet, half_size(render_frame(physics, flat)), kSheetGap, row3);
    FrameRequest roll{{"finger", "roll", "7", "ltr", "1.0"}, 1.6, default_sensor_state()};
    paste_in_cell(sheet, half_size(render_frame(physics, roll)), kSheetGap + step, row3);
    FrameRequest rawFlat{{"finger", "place", "1"}, 1.5, default_sensor_state(true)};
    rawFlat.state.brightness = 150;
    paste_in_cell(sheet, half_size(render_frame(physics, rawFlat)), kSheetGap + 2 * step, row3);
    FrameRequest target{{"finger", "target"}, 0.2, default_sensor_state(true)};
    paste_in_cell(sheet, half_size(render_frame(physics, target)), kSheetGap + 3 * step, row3);
    // The last cell skips the physics and renders finger 2's master print directly, with the
    // parameters from placement_for changed as set below.
    ImpressionParams partial = placement_for(person, 2);
    partial.partial = 0.35;
    partial.partialAngleDeg = 200;
    partial.dryness = 0.6;
    partial.noise = 0.5;
    partial.scratches = 2;
    paste_in_cell(sheet, half_size(render_impression(*assets[2]->master, partial)), kSheetGap + 4 * step, row3);
    return sheet;
}

}  // namespace lyra::synth
