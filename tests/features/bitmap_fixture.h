// Bitmap file images for the extraction tests: the 1078-byte header and grey palette of an 8-bit
// bitmap, followed by side x side pixels.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "features/bitmap_input.h"

namespace fixture {

inline void put32(std::vector<uint8_t>& bytes, std::size_t at, int32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

inline void put16(std::vector<uint8_t>& bytes, std::size_t at, int16_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A bottom-up 8-bit bitmap of side x side pixels, each set by pixel(column, stored row).
inline std::vector<uint8_t> bitmap(int side, const std::function<uint8_t(int, int)>& pixel) {
    const std::size_t pixels = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    std::vector<uint8_t> bytes(scancore::features::kPixelDataOffset + pixels, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(bytes, 2, static_cast<int32_t>(bytes.size()));
    put32(bytes, 10, static_cast<int32_t>(scancore::features::kPixelDataOffset));
    put32(bytes, 14, 40);
    put32(bytes, 18, side);
    put32(bytes, 22, side);
    put16(bytes, 26, 1);
    put16(bytes, 28, 8);
    put32(bytes, 34, static_cast<int32_t>(pixels));
    put32(bytes, 46, 256);
    for (int level = 0; level < 256; ++level) {
        uint8_t* entry = bytes.data() + 54 + 4 * level;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(level);
    }
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            bytes[scancore::features::kPixelDataOffset + static_cast<std::size_t>(row) * side + column] = pixel(column, row);
        }
    }
    return bytes;
}

inline std::vector<uint8_t> uniform_bitmap(int side, uint8_t grey) {
    return bitmap(side, [grey](int, int) { return grey; });
}

}  // namespace fixture
