/*
 * Renders one sensor frame from a platen scene. prepare caches, per streamed window, the platen
 * point and illumination under each pixel, the largest lens displacement and a noise table, and
 * caches, per brightness, contrast and exposure, the light per pixel. render then fills the whole
 * window with bare lit platen plus row noise. Only the rectangle that can hold contact is redrawn
 * with ink looked up from pressure and skin height, or with target dots. The device faults are
 * applied last, so the inversion also covers the dead columns.
 */
#include "frame_renderer.h"

#include <algorithm>
#include <cmath>

#include "lyra_protocol.h"
#include "synth_rng.h"
#include "tuning.h"

namespace lyra::synth {
namespace {

// Marker for window pixels past the sensor edge; these get no light and are skipped when the lens
// margin is measured.
constexpr float kOutsideSensor = -1.0e6f;

// Contact pressure at a platen point for the scene, with the scene's constants hoisted out of the loop.
struct ContactField {
    PlatenScene::Kind kind;
    float level;
    // These four coefficients rotate by the ellipse angle and divide by the radii, so u² + v² = 1
    // exactly on the rim.
    float cx, cy, a, b, c, d;  // ellipse: u = a dx + b dy, v = c dx + d dy
    float stripCentre, stripInvHalf, stripBottom;

    explicit ContactField(const PlatenScene& s) : kind(s.kind), level(static_cast<float>(s.level)) {
        const double cs = std::cos(s.ellipse.angle), sn = std::sin(s.ellipse.angle);
        cx = static_cast<float>(s.ellipse.cx);
        cy = static_cast<float>(s.ellipse.cy);
        // Radii are floored at 1 to keep a degenerate ellipse from dividing by zero.
        a = static_cast<float>(cs / std::max(1.0, s.ellipse.rx));
        b = static_cast<float>(sn / std::max(1.0, s.ellipse.rx));
        c = static_cast<float>(-sn / std::max(1.0, s.ellipse.ry));
        d = static_cast<float>(cs / std::max(1.0, s.ellipse.ry));
        stripCentre = static_cast<float>(s.stripCentreX);
        stripInvHalf = static_cast<float>(1.0 / std::max(1.0, s.stripHalfWidth));
        stripBottom = static_cast<float>(s.stripBottomY);
    }
    float pressure(float x, float y) const {
        if (kind == PlatenScene::Kind::kFlat) {
            const float dx = x - cx, dy = y - cy;
            const float u = a * dx + b * dy, v = c * dx + d * dy;
            // The profile is 1.8 × (1 − r²), clipped to 1, so it is full inside about two-thirds
            // of the radius (r² ≤ 0.444) and falls to 0 at the rim; e.g. r² = 0.75 gives 0.45.
            return level * std::clamp(1.8f * (1.0f - u * u - v * v), 0.0f, 1.0f);
        }
        // For a roll, pressure depends on the distance across the strip. 1.6 × (1 − u²) stays full
        // for |u| ≤ 0.61.
        const float u = (x - stripCentre) * stripInvHalf;
        // Fades over the 40 rows above stripBottom: 20 rows above gives 0.5, and rows below it
        // give 0.
        const float fade = std::clamp((stripBottom - y) * (1.0f / 40.0f), 0.0f, 1.0f);
        return level * fade * std::clamp(1.6f * (1.0f - u * u), 0.0f, 1.0f);
    }
};

inline uint8_t sample_heights(const GrayImage& h, float x, float y) {
    // Negative or NaN coordinates give 0, as do points on the last row or column, which lack a
    // neighbour to interpolate with.
    if (!(x >= 0.0f && y >= 0.0f)) return 0;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    if (ix >= h.width - 1 || iy >= h.height - 1) return 0;
    // Fixed-point bilinear sampling with 8-bit fractions; the four weights sum to 65536, hence the
    // shift by 16.
    const int fx = static_cast<int>((x - static_cast<float>(ix)) * 256.0f);
    const int fy = static_cast<int>((y - static_cast<float>(iy)) * 256.0f);
    const uint8_t* p0 = h.row(iy) + ix;
    const uint8_t* p1 = p0 + h.width;
    const int top = p0[0] * (256 - fx) + p0[1] * fx;
    const int bottom = p1[0] * (256 - fx) + p1[1] * fx;
    // E.g. fx = fy = 128 with top pixels 100 and 200 and the same below: top = bottom = 38400, and
    // (38400 × 256) >> 16 = 150.
    return static_cast<uint8_t>((top * (256 - fy) + bottom * fy) >> 16);
}

// Dark round dots of the calibration target, anti-aliased over one pixel.
inline float target_ink(const PlatenScene& s, float x, float y) {
    const float pitch = static_cast<float>(s.targetPitch);
    const float gx = (x - static_cast<float>(s.targetX0)) / pitch;
    const float gy = (y - static_cast<float>(s.targetY0)) / pitch;
    // Rounding the grid coordinates finds the nearest dot centre, so dx and dy are the offsets to
    // it in pixels.
    const float dx = (gx - std::round(gx)) * pitch, dy = (gy - std::round(gy)) * pitch;
    const float r = std::sqrt(dx * dx + dy * dy);
    // Full ink up to radius − 0.5 and none beyond radius + 0.5, linear in between.
    return 255.0f * std::clamp(static_cast<float>(s.targetRadius) + 0.5f - r, 0.0f, 1.0f);
}

}  // namespace

SensorResponse sensor_response(uint8_t brightness, uint8_t contrast, uint8_t exposure) {
    SensorResponse r;
    // Brightness 128 gives exactly kDarkLevel; each step away moves the offset by kBrightnessStep.
    r.offset = tuning::kDarkLevel + (brightness - 128.0) * tuning::kBrightnessStep;
    // Gain doubles every kContrastOctave steps of contrast above 128 and grows linearly with
    // exposure plus bias. Contrast 128 at the reference exposure gives kFullScale.
    r.gain = tuning::kFullScale * std::pow(2.0, (contrast - 128.0) / tuning::kContrastOctave) *
             (exposure + tuning::kExposureBias) / (tuning::kReferenceExposure + tuning::kExposureBias);
    return r;
}

// A zero size from the state means the default side.
int sensor_width_of(const lyrasim::SensorState& s) { return s.sensorWidth ? s.sensorWidth : tuning::kDefaultSensorSide; }
int sensor_height_of(const lyrasim::SensorState& s) { return s.sensorHeight ? s.sensorHeight : tuning::kDefaultSensorSide; }

void FrameRenderer::prepare(const lyrasim::SensorState& s) {
    const int sw = sensor_width_of(s), sh = sensor_height_of(s);
    // A new lens is needed only when the sensor size changes.
    if (!lens_ || lens_->sensor_width() != sw || lens_->sensor_height() != sh) {
        lens_ = std::make_unique<LensModel>(sw, sh);
        // Zeroing the cached width forces the window tables below to be rebuilt against the new
        // lens.
        windowW_ = 0;
    }
    if (s.windowX != windowX_ || s.windowY != windowY_ || s.windowWidth != windowW_ || s.windowHeight != windowH_) {
        windowX_ = s.windowX;
        windowY_ = s.windowY;
        windowW_ = s.windowWidth;
        windowH_ = s.windowHeight;
        const size_t n = static_cast<size_t>(windowW_) * static_cast<size_t>(windowH_);
        platenX_.resize(n);
        platenY_.resize(n);
        illumination_.resize(n);
        light_.resize(n);
        size_t i = 0;
        for (int y = 0; y < windowH_; ++y) {
            for (int x = 0; x < windowW_; ++x, ++i) {
                const int sx = windowX_ + x, sy = windowY_ + y;
                // Window pixels beyond the sensor are marked outside and left unlit.
                if (sx >= sw || sy >= sh) {
                    platenX_[i] = platenY_[i] = kOutsideSensor;
                    illumination_[i] = 0.0f;
                    continue;
                }
                const Point2 p = lens_->sensor_to_platen(sx, sy);
                platenX_[i] = static_cast<float>(p.x);
                platenY_[i] = static_cast<float>(p.y);
                illumination_[i] = static_cast<float>(lens_->illumination(sx, sy));
            }
        }
        // The margin is the largest x or y gap between a pixel and the platen point it shows;
        // contact_rect widens its bounds by it.
        lensMargin_ = 0;
        for (int y = 0; y < windowH_; ++y)
            for (int x = 0; x < windowW_; ++x) {
                const size_t k = static_cast<size_t>(y) * static_cast<size_t>(windowW_) + static_cast<size_t>(x);
                if (platenX_[k] == kOutsideSensor) continue;
                lensMargin_ = std::max({lensMargin_, std::abs(platenX_[k] - static_cast<double>(windowX_ + x)),
                                        std::abs(platenY_[k] - static_cast<double>(windowY_ + y))});
            }
        rowNoise_.resize(static_cast<size_t>(windowH_));
        // Gaussian sensor noise long enough for a row from any start, then one row of zeros for frames
        // without noise.
        const size_t noisy = kNoiseTableSize + static_cast<size_t>(windowW_);
        // The table only grows. A smaller window reuses it, because its last windowW_ entries
        // still fall inside the zero tail.
        if (noiseTable_.size() < noisy + static_cast<size_t>(windowW_)) {
            // The seed is fixed, so the noise pattern is the same on every run.
            Rng rng(0x5EED);
            noiseTable_.assign(noisy + static_cast<size_t>(windowW_), 0.0f);
            for (size_t k = 0; k < noisy; ++k) noiseTable_[k] = static_cast<float>(tuning::kNoiseSigma * rng.normal());
        }
        // Row starts are masked below kNoiseTableSize, so start + windowW_ never reaches past the
        // noisy part into the zeros.
        quietRow_ = noiseTable_.size() - static_cast<size_t>(windowW_);
        // light_ was just resized, so the light levels must be recomputed even if the settings are
        // unchanged.
        levelsValid_ = false;
    }
    if (!levelsValid_ || s.brightness != brightness_ || s.contrast != contrast_ || s.exposure != exposure_) {
        brightness_ = s.brightness;
        contrast_ = s.contrast;
        exposure_ = s.exposure;
        const SensorResponse r = sensor_response(brightness_, contrast_, exposure_);
        offset_ = static_cast<float>(r.offset);
        for (size_t i = 0; i < light_.size(); ++i) light_[i] = static_cast<float>(r.gain) * illumination_[i];
        levelsValid_ = true;
    }
}

// Window rectangle (x0, y0, x1, y1 exclusive) that can hold contact: the scene's platen bounds moved
// into the window and widened by the lens's largest displacement.
FrameRenderer::Rect FrameRenderer::contact_rect(const PlatenScene& scene) const {
    // A target keeps these unbounded values, which clamp to the whole window.
    double left = -1e9, right = 1e9, top = -1e9, bottom = 1e9;
    if (scene.kind == PlatenScene::Kind::kFlat) {
        // A square of the larger radius contains the ellipse at any rotation.
        const double r = std::max(scene.ellipse.rx, scene.ellipse.ry);
        left = scene.ellipse.cx - r;
        right = scene.ellipse.cx + r;
        top = scene.ellipse.cy - r;
        bottom = scene.ellipse.cy + r;
    } else if (scene.kind == PlatenScene::Kind::kRoll) {
        left = scene.stripCentreX - scene.stripHalfWidth;
        right = scene.stripCentreX + scene.stripHalfWidth;
        // A roll strip has no top bound, so it reaches from window row 0 down to the fade-out row.
        bottom = scene.stripBottomY;
    } else if (scene.kind == PlatenScene::Kind::kEmpty) {
        return {0, 0, 0, 0};
    }
    // The extra 2 pixels cover the bilinear neighbour and rounding.
    const double m = lensMargin_ + 2.0;
    auto clampTo = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(hi))); };
    return {clampTo(left - windowX_ - m, windowW_), clampTo(top - windowY_ - m, windowH_),
            clampTo(right - windowX_ + m + 1, windowW_), clampTo(bottom - windowY_ + m + 1, windowH_)};
}

void FrameRenderer::render(const lyrasim::SensorState& s, const PlatenScene& scene, uint64_t frameIndex, uint8_t* pixels) {
    prepare(s);
    const InkTable& inks = ink_table();
    const ContactField contact(scene);
    // Full ink (255) scales the light to kRidgeReflectance, since 1 − (1 − R) = R.
    const float inkToDark = (1.0f - static_cast<float>(tuning::kRidgeReflectance)) / 255.0f;
    // The generator is seeded from the frame index, so a frame is reproducible. The OR keeps the
    // seed odd and never zero.
    FastNoise rng{static_cast<uint32_t>(splitmix64(frameIndex) | 1u)};
    const bool finger = scene.kind == PlatenScene::Kind::kFlat || scene.kind == PlatenScene::Kind::kRoll;
    const float ox = static_cast<float>(scene.originX), oy = static_cast<float>(scene.originY);
    const size_t w = static_cast<size_t>(windowW_);

    // Each row takes its noise from the precomputed table at a random start.
    for (int y = 0; y < windowH_; ++y) rowNoise_[static_cast<size_t>(y)] = noise_ ? (rng.next() & (kNoiseTableSize - 1)) : quietRow_;

    // Pass 1: the bare platen everywhere.
    for (int y = 0; y < windowH_; ++y) {
        const float* light = light_.data() + static_cast<size_t>(y) * w;
        const float* noise = noiseTable_.data() + rowNoise_[static_cast<size_t>(y)];
        uint8_t* out = pixels + static_cast<size_t>(y) * w;
        // Pixel = offset + light + noise, rounded and clipped to 0 ... 255.
        for (size_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(std::clamp(offset_ + light[x] + noise[x] + 0.5f, 0.0f, 255.0f));
    }

    // Pass 2: where something touches the platen, the light it takes away.
    const Rect touch = contact_rect(scene);
    // Pass 2 reads the same per-row noise start as pass 1, so redrawn pixels keep the noise their
    // bare value had.
    for (int y = touch.y0; y < touch.y1; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        const float* noise = noiseTable_.data() + rowNoise_[static_cast<size_t>(y)];
        uint8_t* out = pixels + row;
        for (int x = touch.x0; x < touch.x1; ++x) {
            const size_t i = row + static_cast<size_t>(x);
            float ink = 0.0f;
            if (finger) {
                const float p = contact.pressure(platenX_[i], platenY_[i]);
                // Without pressure or without heights, the pass-1 value stands.
                if (!(p > 0.0f) || scene.heights == nullptr) continue;
                const uint8_t h = sample_heights(*scene.heights, platenX_[i] - ox, platenY_[i] - oy);
                // Rounds pressure to the nearest ink row; e.g. 0.5 × 63 + 0.5 = 32.
                ink = inks.row(static_cast<int>(p * (tuning::kPressureLevels - 1) + 0.5f))[h];
            } else {
                ink = target_ink(scene, platenX_[i], platenY_[i]);
            }
            // Pixels with no ink keep their pass-1 value.
            if (ink == 0.0f) continue;
            const float v = offset_ + light_[i] * (1.0f - inkToDark * ink) + noise[x];
            out[x] = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
        }
    }

    // Sensor types 1-3 have two dead columns at the right edge of every row they stream.
    if (s.sensorType >= 1 && s.sensorType <= 3 && windowW_ >= 3) {
        // These draws follow the row-noise draws from the same generator, so the defect values
        // also repeat per frame.
        for (int y = 0; y < windowH_; ++y) {
            uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(windowW_);
            const uint32_t r = rng.next();
            // Each dead column is kEdgeDefectLevel plus 0 ... 7, taken from separate 3-bit fields
            // of one random word.
            row[windowW_ - 2] = static_cast<uint8_t>(tuning::kEdgeDefectLevel + (r & 7));
            row[windowW_ - 1] = static_cast<uint8_t>(tuning::kEdgeDefectLevel + ((r >> 3) & 7));
        }
    }
    // Product 0x100A delivers its pixels inverted.
    if (s.productId == lyra::proto::kProductId100A) {
        // Runs after the dead columns are written, so they are inverted too.
        const size_t n = static_cast<size_t>(windowW_) * static_cast<size_t>(windowH_);
        for (size_t k = 0; k < n; ++k) pixels[k] = static_cast<uint8_t>(255 - pixels[k]);
    }
}

}  // namespace lyra::synth
