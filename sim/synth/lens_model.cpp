/*
 * Implements the lens geometry and light falloff for a sensor size fixed at construction; every
 * call is a pure function of that size and constants from tuning. sensor_to_platen applies a
 * radial polynomial about an offset optical centre, then a keystone factor on x and an aspect
 * factor on y. platen_to_sensor inverts that forward map numerically with Newton steps.
 * illumination multiplies vignetting, a linear tilt and a Gaussian hot spot.
 */
#include "lens_model.h"

#include <cmath>

#include "tuning.h"

namespace lyra::synth {

// The optical centre is shifted from the geometric centre by tuning offsets, so the distortion is
// not symmetric about the sensor middle.
LensModel::LensModel(int sensorWidth, int sensorHeight)
    : width_(sensorWidth),
      height_(sensorHeight),
      cx_(sensorWidth / 2.0 + tuning::kLensCentreX),
      cy_(sensorHeight / 2.0 + tuning::kLensCentreY) {}

Point2 LensModel::sensor_to_platen(double sx, double sy) const {
    const double nx = (sx - cx_) / tuning::kLensNormRadius;
    const double ny = (sy - cy_) / tuning::kLensNormRadius;
    const double r2 = nx * nx + ny * ny;
    // The radial factor grows with r² and r⁴; at the optical centre r2 is 0, f is 1 and the point
    // maps to itself.
    const double f = 1.0 + tuning::kLensRadial * r2 + tuning::kLensRadial2 * r2 * r2;
    return {cx_ + (sx - cx_) * f * (1.0 + tuning::kLensKeystone * ny), cy_ + (sy - cy_) * f * tuning::kLensAspect};
}

Point2 LensModel::platen_to_sensor(double px, double py) const {
    double sx = px, sy = py;
    // Starts from the platen point itself and returns the last estimate after 20 steps even if the
    // error is still above the tolerance.
    for (int i = 0; i < 20; ++i) {
        const Point2 p = sensor_to_platen(sx, sy);
        const double ex = p.x - px, ey = p.y - py;
        if (std::abs(ex) < 1e-7 && std::abs(ey) < 1e-7) break;
        // Numerical Jacobian; the mapping is close to the identity, so this converges in a few steps.
        const double h = 0.01;
        const Point2 px1 = sensor_to_platen(sx + h, sy);
        const Point2 py1 = sensor_to_platen(sx, sy + h);
        const double a = (px1.x - p.x) / h, b = (py1.x - p.x) / h;
        const double c = (px1.y - p.y) / h, d = (py1.y - p.y) / h;
        // Multiplying the error by the inverse of the 2x2 Jacobian [a b; c d] gives the Newton
        // correction for both coordinates at once.
        const double det = a * d - b * c;
        sx -= (d * ex - b * ey) / det;
        sy -= (-c * ex + a * ey) / det;
    }
    return {sx, sy};
}

double LensModel::illumination(double sx, double sy) const {
    const double nx = (sx - cx_) / tuning::kLensNormRadius;
    const double ny = (sy - cy_) / tuning::kLensNormRadius;
    const double vignette = 1.0 - tuning::kVignetting * (nx * nx + ny * ny);
    const double tilt = 1.0 + tuning::kIlluminationTilt * nx;
    const double hx = sx - (width_ / 2.0 + tuning::kHotSpotX), hy = sy - (height_ / 2.0 + tuning::kHotSpotY);
    const double hot = 1.0 + tuning::kHotSpotGain *
                                 std::exp(-(hx * hx + hy * hy) / (2.0 * tuning::kHotSpotRadius * tuning::kHotSpotRadius));
    // At the hot-spot centre hot equals 1 + gain, so the division leaves vignette * tilt there;
    // the 0.05 floor keeps far corners from going fully dark.
    return std::max(0.05, vignette * tilt * hot / (1.0 + tuning::kHotSpotGain));
}

}  // namespace lyra::synth
