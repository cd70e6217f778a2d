/*
 * Hides the fixed eight-byte tag in bit 0 of the first 64 pixels and reads it back; both functions
 * use the same bit order, so a marked image yields kMarkTag.
 */
#include "api/imaging/image_mark.h"

#include "api/imaging/imaging_tuning.h"

namespace scancore::imaging {

void write_mark(uint8_t* pixels) {
    for (int k = 0; k < kMarkPixels; ++k) {
        const uint8_t bit = (kMarkTag[k / 8] >> (k % 8)) & 1u;
        pixels[k] = static_cast<uint8_t>((pixels[k] & ~1u) | bit);
    }
}

void read_mark(const uint8_t* pixels, uint8_t* tag) {
    // Zeroed first because the loop below only ORs bits in.
    for (size_t b = 0; b < kMarkTagBytes; ++b) tag[b] = 0;
    for (int k = 0; k < kMarkPixels; ++k) tag[k / 8] = static_cast<uint8_t>(tag[k / 8] | ((pixels[k] & 1u) << (k % 8)));
}

}  // namespace scancore::imaging
