/*
 * Checks an in-memory 8-bit BMP and returns a view of its square pixel data. Length bounds, the
 * "BM" signature and the bit depth are tested before the width field is read. A positive width
 * must fit its S x S bytes inside the buffer.
 */
#include "features/bitmap_input.h"

#include <cstring>

namespace scancore::features {

namespace {

int32_t read_le32(const uint8_t* at) {
    uint32_t bits = 0;
    std::memcpy(&bits, at, sizeof bits);  // x86-64 and the bitmap are both little-endian
    return static_cast<int32_t>(bits);
}

uint16_t read_le16u(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

std::optional<BitmapPixels> accept_bitmap(uint8_t* bitmap, int64_t length) {
    // The minimum length also keeps the header reads below, at offsets up to 29, inside the
    // buffer.
    if (bitmap == nullptr || length < kMinBitmapLength || length > kMaxBitmapLength) return std::nullopt;
    if (bitmap[kSignatureOffset] != 'B' || bitmap[kSignatureOffset + 1] != 'M') return std::nullopt;
    if (read_le16u(bitmap + kBitsPerPixelOffset) != kRequiredBitsPerPixel) return std::nullopt;
    const int32_t side = read_le32(bitmap + kWidthOffset);
    if (side > 0) {
        // S * S is formed in 64 bits, so no 32-bit width can overflow it; side 2500 needs 1078 +
        // 6250000 = 6251078 bytes, exactly the largest length accepted.
        const int64_t needed = static_cast<int64_t>(kPixelDataOffset) + int64_t{side} * side;
        if (needed > length) return std::nullopt;  // would read past the caller's buffer
    }
    return BitmapPixels{bitmap + kPixelDataOffset, side};
}

}  // namespace scancore::features
