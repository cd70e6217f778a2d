// Impressions of a master print: where the finger lies and how it is pressed. The geometry (translation,
// rotation, elastic distortion of the skin around a rigid centre) turns the skin into a height image in
// platen coordinates; pressure turns heights into ink (ridge contact), thicker where the finger presses
// harder; dryness, noise, scratches and partial contact finish a stand-alone impression.
#pragma once

#include <array>
#include <cstdint>

#include "gray_image.h"
#include "master_print.h"

namespace lyra::synth {

struct ImpressionParams {
    double dx = 0;            // contact centre offset from the image centre, pixels
    double dy = 0;
    double rotationDeg = 0;   // clockwise on screen
    double distortion = 4;    // elastic displacement at the contact edge, pixels
    double pressure = 0.65;   // 0 lightest touch ... 1 firm (thick ridges)
    double dryness = 0.2;     // 0 moist ... 1 dry (broken ridges)
    double noise = 0.3;       // 0 clean ... 1 noisy sensor
    int scratches = 0;        // thin lines through the picture
    double partial = 0;       // 0 full contact ... 0.7 most of one side missing
    double partialAngleDeg = 0;
    uint64_t seed = 1;        // noise, scratches and distortion field
};

// Elliptic contact area of a flat finger in output coordinates.
struct ContactEllipse {
    double cx = 0, cy = 0;    // centre
    double rx = 0, ry = 0;    // half axes
    double angle = 0;         // radians, clockwise on screen
};

ContactEllipse flat_contact(const MasterPrint& m, const ImpressionParams& p, int outW, int outH);

// The skin heights of the finger pressed flat, warped into an outW x outH image (dryness applied).
GrayImage place_flat(const MasterPrint& m, const ImpressionParams& p, int outW, int outH);

// Pressure (0 ... 1) inside a contact ellipse: a plateau in the middle falling to 0 at the rim.
double ellipse_pressure(const ContactEllipse& e, double x, double y);

// Ink (0 no contact ... 255 full ridge contact) for a pressure level and a skin height.
class InkTable {
public:
    InkTable();
    uint8_t ink(int pressureLevel, uint8_t height) const { return table_[static_cast<size_t>(pressureLevel) * 256 + height]; }
    static int level(double pressure);
    const uint8_t* row(int pressureLevel) const { return table_.data() + static_cast<size_t>(pressureLevel) * 256; }

private:
    std::array<uint8_t, 256 * 64> table_{};
};
const InkTable& ink_table();

// A complete impression as a scanner would deliver it after correction: outW x outH grey, light
// background, dark ridges.
GrayImage render_impression(const MasterPrint& m, const ImpressionParams& p, int outW = 640, int outH = 640);

}  // namespace lyra::synth
