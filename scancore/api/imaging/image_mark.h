// The image mark: the library's 8-byte maker tag written into bit 0 of the first 64 pixels of every image
// it delivers through LIVESCAN_GetFPRawData.
#pragma once

#include <cstdint>

namespace scancore::imaging {

// Sets bit 0 of pixel k (k = 0 .. 63) to bit k mod 8 of tag byte k / 8; every other bit is kept.
void write_mark(uint8_t* pixels);

// Reads the 8 tag bytes back from bit 0 of the first 64 pixels.
void read_mark(const uint8_t* pixels, uint8_t* tag);

}  // namespace scancore::imaging
