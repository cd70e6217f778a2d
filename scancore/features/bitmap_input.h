// The bitmap handed to feature extraction: a BMP file image in memory whose square 8-bit pixel data
// (side S taken from the width field, S rows of S bytes) starts at the fixed offset 1078.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace scancore::features {

inline constexpr std::size_t kSignatureOffset = 0;
inline constexpr std::size_t kWidthOffset = 18;
inline constexpr std::size_t kBitsPerPixelOffset = 28;
inline constexpr std::size_t kPixelDataOffset = 1078;  // 14 + 40 header bytes and a 256-entry palette
inline constexpr int kRequiredBitsPerPixel = 8;
inline constexpr int64_t kMinBitmapLength = 1078 + 64 * 64;      // 5174
inline constexpr int64_t kMaxBitmapLength = 1078 + 2500 * 2500;  // 6251078

struct BitmapPixels {
    uint8_t* pixels = nullptr;  // S rows of S bytes, rows in stored order
    int side = 0;               // S, the width field; may be zero or negative (then nothing is read)
};

// Accepts a bitmap of `length` bytes when it is within 5174..6251078 bytes, starts with "BM", has
// 8 bits per pixel, and holds all S x S pixels it declares (1078 + S^2 <= length for S > 0). The
// height field is not consulted. Returns nothing for a rejected bitmap.
std::optional<BitmapPixels> accept_bitmap(uint8_t* bitmap, int64_t length);

}  // namespace scancore::features
