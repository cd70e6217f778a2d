// Fingerprint images from a folder: 8-bit PGM (P5) and 8-bit BMP files, brought to a square of a
// given side by cutting the middle or padding with white.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace accuracy {

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // rows top to bottom
};

// Reads a PGM (P5, maxval 255) or an uncompressed 8-bit BMP. False with a reason on failure.
bool read_grey_image(const std::string& path, GreyImage& image, std::string& error);

// The side x side middle of the image, padded with 255 where it is smaller.
std::vector<uint8_t> to_square(const GreyImage& image, int side);

// Writes side x side bytes as a PGM file.
bool write_pgm(const std::string& path, const uint8_t* pixels, int side);

}  // namespace accuracy
