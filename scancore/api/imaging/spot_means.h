// Brightness measures built from spot means: the brightness of the seven reference spots (the background
// brightness of the finger-region analysis) and the background level that drives the shading.
#pragma once

#include <array>
#include <cstdint>

#include "api/imaging/imaging_tuning.h"

namespace scancore::imaging {

// Mean of the 32 pixels in rows y .. y+7 at columns x, x+2, x+4, x+6 (sum shifted right by 5). The
// caller keeps those pixels inside the image.
int spot_mean(const uint8_t* image, int width, int x, int y);

// The mean of the three brightest of seven spot means taken 32 px in from the corners, in the middle of
// the left and right edges and in the centre. 0 for an image too small to hold the spots.
int spot_brightness(const uint8_t* image, int width, int height);

// The background level 0-255 of an image (width x height bytes, packed rows): in each of five 64 x 64
// areas the mean of its 8 brightest block spot means, then the mean of the 4 brightest areas. 0 when the
// image is narrower or lower than 200 pixels.
int measure_background(const uint8_t* image, int width, int height);

// The top-left corners of the five areas (kBackgroundAreaSide square) that measure_background reads in an
// image of width x height; nothing outside them affects the level.
struct BackgroundArea {
    int x;
    int y;
};
std::array<BackgroundArea, kBackgroundAreas> background_areas(int width, int height);

}  // namespace scancore::imaging
