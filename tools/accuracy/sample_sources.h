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

// Impressions of fingers 0..fingers-1, each moved, turned, pressed and dried differently (seeded).
// False with a reason when the generator is not part of this build.
bool synthetic_samples(int fingers, int impressions, int side, uint64_t seed, std::vector<Sample>& samples,
                       std::string& error);

// Every PGM or 8-bit BMP file of `folder`; the finger is the part of the file name before the last '_'
// (FVC-style "101_3.bmp"), or the whole name before the extension when there is none.
bool folder_samples(const std::string& folder, int side, std::vector<Sample>& samples, std::string& error);

}  // namespace accuracy
