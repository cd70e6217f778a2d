/*
 * Turns a master print into a simulated flat impression. ink_table builds once a lookup from
 * pressure level and skin height to ink, which the frame renderer also uses. flat_contact derives
 * the contact ellipse from the rolled width and the placement offsets and angle. place_flat
 * resamples the skin through that rotation, rim-only random distortion and a slight stretch.
 * render_impression inks the result under the ellipse pressure, optionally cuts part of the
 * contact away, adds grey noise and draws scratches. All randomness comes from seeds derived from
 * p.seed, so equal parameters give equal images.
 */
#include "impression.h"

#include <algorithm>
#include <cmath>

#include "ridge_maps.h"
#include "synth_rng.h"
#include "tuning.h"

namespace lyra::synth {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kImpressionBackground = 222.0;
constexpr double kImpressionRidge = 48.0;

static_assert(tuning::kPressureLevels == 64, "InkTable holds 64 pressure levels");

// Returns 0 off the image and on the last row and column, which lack a neighbour; rounds to
// nearest.
uint8_t sample_bilinear(const GrayImage& img, double x, double y) {
    if (x < 0 || y < 0 || x >= img.width - 1 || y >= img.height - 1) return 0;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const double fx = x - ix, fy = y - iy;
    const uint8_t* p0 = img.row(iy) + ix;
    const uint8_t* p1 = img.row(iy + 1) + ix;
    const double top = p0[0] + (p0[1] - p0[0]) * fx;
    const double bottom = p1[0] + (p1[1] - p1[0]) * fx;
    return static_cast<uint8_t>(top + (bottom - top) * fy + 0.5);
}

double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

}  // namespace

InkTable::InkTable() {
    for (int level = 0; level < tuning::kPressureLevels; ++level) {
        const double p = static_cast<double>(level) / (tuning::kPressureLevels - 1);
        // Level 0 uses the light-touch threshold and depth kInkLightTouch; the top level uses the
        // firm threshold and depth 1.
        const double threshold = tuning::kInkThresholdLight + (tuning::kInkThresholdFirm - tuning::kInkThresholdLight) * p;
        for (int h = 0; h < 256; ++h) {
            const double depth = tuning::kInkLightTouch + (1.0 - tuning::kInkLightTouch) * p;
            // Ink rises smoothly from 0 to depth over a height band kInkSoftness wide, centred on
            // the threshold; higher skin takes more ink.
            const double ink = depth * smoothstep(threshold - tuning::kInkSoftness / 2, threshold + tuning::kInkSoftness / 2, h);
            table_[static_cast<size_t>(level) * 256 + static_cast<size_t>(h)] = static_cast<uint8_t>(std::lround(ink * 255.0));
        }
    }
}

int InkTable::level(double pressure) {
    // Rounds to the nearest level and clamps: 0.5 gives 32, −0.2 gives 0, and 1.3 gives 63.
    return std::clamp(static_cast<int>(pressure * (tuning::kPressureLevels - 1) + 0.5), 0, tuning::kPressureLevels - 1);
}

const InkTable& ink_table() {
    // Built on first use; C++ guarantees the local static is initialised once.
    static const InkTable t;
    return t;
}

ContactEllipse flat_contact(const MasterPrint& m, const ImpressionParams& p, int outW, int outH) {
    ContactEllipse e;
    e.cx = outW / 2.0 + p.dx;
    e.cy = outH / 2.0 + p.dy;
    e.rx = 0.5 * tuning::kFlatWidthRatio * m.pattern.rolledWidth;
    e.ry = e.rx * tuning::kFlatHeightRatio;
    // Degrees are converted to radians for cos and sin.
    e.angle = p.rotationDeg * kPi / 180.0;
    return e;
}

double ellipse_pressure(const ContactEllipse& e, double x, double y) {
    const double c = std::cos(e.angle), s = std::sin(e.angle);
    const double u = ((x - e.cx) * c + (y - e.cy) * s) / e.rx;
    const double v = (-(x - e.cx) * s + (y - e.cy) * c) / e.ry;
    // Same profile as the renderer's flat contact: full inside about two-thirds of the radius, 0
    // at the rim and beyond.
    return std::clamp(1.8 * (1.0 - u * u - v * v), 0.0, 1.0);
}

GrayImage place_flat(const MasterPrint& m, const ImpressionParams& p, int outW, int outH) {
    const ContactEllipse e = flat_contact(m, p, outW, outH);
    const double skinCx = m.pattern.centreX;
    // The skin point that lands on the ellipse centre, a fixed depth below the fingertip.
    const double skinCy = m.pattern.topY + tuning::kFlatCentreDepth * m.pattern.rolledWidth;
    // Smooth random displacement field, zero in the rigid centre and full towards the rim.
    const int grid = tuning::kDistortionGrid;
    const FloatPlane fieldX = smooth_noise(p.seed * 2 + 11, grid, outW, outH);
    const FloatPlane fieldY = smooth_noise(p.seed * 2 + 12, grid, outW, outH);
    const double c = std::cos(e.angle), s = std::sin(e.angle);
    GrayImage out(outW, outH, 0);
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            const double qx = x - e.cx, qy = y - e.cy;
            // Undo the rotation: output offset -> skin offset.
            double ux = qx * c + qy * s;
            // Inverse rotation: output offsets are turned back into skin-frame offsets before
            // sampling.
            double uy = -qx * s + qy * c;
            const double r = std::hypot(ux, uy);
            // 0 within kRigidRadius of the centre and 1 beyond kRigidRadius + kDistortionRamp, so
            // distortion is confined to the rim.
            const double ramp = smoothstep(tuning::kRigidRadius, tuning::kRigidRadius + tuning::kDistortionRamp, r);
            ux += ramp * p.distortion * fieldX.at(x, y);
            uy += ramp * p.distortion * fieldY.at(x, y);
            // Pressing flat stretches the skin outwards a little beyond the rigid centre.
            const double stretch = 1.0 - 0.015 * ramp * p.pressure;
            out.at(x, y) = sample_bilinear(m.skin, skinCx + ux * stretch, skinCy + uy * stretch);
        }
    }
    apply_dryness(out, p.dryness, p.seed * 2 + 13);
    return out;
}

GrayImage render_impression(const MasterPrint& m, const ImpressionParams& p, int outW, int outH) {
    const GrayImage heights = place_flat(m, p, outW, outH);
    const ContactEllipse e = flat_contact(m, p, outW, outH);
    const InkTable& inks = ink_table();
    Rng rng(p.seed * 2 + 14);
    const double pa = p.partialAngleDeg * kPi / 180.0;
    const double pc = std::cos(pa), ps = std::sin(pa);
    const double reach = std::max(e.rx, e.ry);
    // Cut line distance along the partial direction: partial 0 gives reach (nothing cut), 0.5
    // gives the centre, and the 0.9 clamp gives −0.8 × reach.
    const double cut = reach * (1.0 - 2.0 * std::clamp(p.partial, 0.0, 0.9));
    GrayImage out(outW, outH, 0);
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            // Even pressure 0 keeps 35 % of the ellipse profile.
            double pressure = ellipse_pressure(e, x, y) * (0.35 + 0.65 * p.pressure);
            // The reversed edges make the factor fall from 1 at cut − 25 to 0 at cut + 25 along
            // the direction pa.
            if (p.partial > 0) pressure *= smoothstep(cut + 25.0, cut - 25.0, (x - e.cx) * pc + (y - e.cy) * ps);
            const double ink = inks.ink(InkTable::level(pressure), heights.at(x, y)) / 255.0;
            // No ink leaves the background grey 222 and full ink gives 48, before noise.
            const double grey = kImpressionBackground - ink * (kImpressionBackground - kImpressionRidge) +
                                p.noise * 6.0 * rng.normal();
            out.at(x, y) = static_cast<uint8_t>(std::clamp(std::lround(grey), 0L, 255L));
        }
    }
    for (int k = 0; k < p.scratches; ++k) {
        double x = rng.uniform(0, outW), y = rng.uniform(0, outH);
        const double a = rng.uniform(0, kPi);
        const int len = static_cast<int>(rng.uniform(80, 400));
        // Half the scratches are lighter than the background and half are mid-grey; each pixel
        // they cross is averaged with that level.
        const double level = rng.uniform() < 0.5 ? kImpressionBackground + 10 : 120.0;
        for (int i = 0; i < len; ++i, x += std::cos(a), y += std::sin(a)) {
            // Steps that leave the image are skipped, but the scratch keeps going and may
            // re-enter.
            if (!out.inside(static_cast<int>(x), static_cast<int>(y))) continue;
            uint8_t& px = out.at(static_cast<int>(x), static_cast<int>(y));
            px = static_cast<uint8_t>((px + level) / 2);
        }
    }
    return out;
}

}  // namespace lyra::synth
