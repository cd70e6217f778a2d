// The two maps that steer ridge growth: the orientation field (cores and deltas in a zero-pole model
// over an arch-shaped background flow) and the ridge period map (about 9 px, smoothly varying, 6-13).
#pragma once

#include <cstdint>

#include "finger_pattern.h"
#include "gray_image.h"

namespace lyra::synth {

// Ridge direction in radians, [0, pi), 0 along the rows, growing clockwise on screen (rows grow down).
float orientation_at(const FingerPattern& f, double x, double y);
FloatPlane orientation_field(const FingerPattern& f, int width, int height);

// Ridge period in pixels.
FloatPlane period_map(const FingerPattern& f, uint64_t person, int finger, int width, int height);

// Smooth random field of unit spread on a grid of `grid` x `grid` control points, bicubic in between.
FloatPlane smooth_noise(uint64_t seed, int grid, int width, int height);

}  // namespace lyra::synth
