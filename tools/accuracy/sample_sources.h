// The images of an accuracy run: F fingers x N impressions from the synthetic print generator, or the
// images of a folder, grouped into fingers by their file names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace accuracy {

struct Sample {
    int finger = 0;
    std::string name;
    std::vector<uint8_t> pixels;  // side x side, rows top to bottom
};

// How much impressions of one finger differ: each is shifted, turned and cut by up to these amounts
// (uniformly, seeded), besides its own pressure, dryness, noise and skin distortion.
struct Variation {
    double maxShift = 40;     // pixels, along each axis
    double maxRotation = 15;  // degrees either way
    double maxPartial = 0.3;  // share of the contact missing on one side
};

// Impressions of fingers 0..fingers-1. False with a reason when the generator is not part of this build.
bool synthetic_samples(int fingers, int impressions, int side, uint64_t seed, const Variation& variation,
                       std::vector<Sample>& samples, std::string& error);

// Every PGM or 8-bit BMP file of `folder`; the finger is the part of the file name before the last '_'
// (FVC-style "101_3.bmp"), or the whole name before the extension when there is none.
bool folder_samples(const std::string& folder, int side, std::vector<Sample>& samples, std::string& error);

}  // namespace accuracy
