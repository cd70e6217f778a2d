// Image attributes: brightness, contrast, exposure and frame rate, their cache, ranges and stored
// default blocks, and the black level.
#pragma once

#include <cstdint>

#include "api/library_state.h"

namespace scancore {

// LIVESCAN_SetBright / LIVESCAN_SetContrast: value 0-255 (checked before the channel), not clamped to
// the ranges. 1, -1, -4, -5, -102.
int set_brightness(LibraryState& state, int channel, int value);
int set_contrast(LibraryState& state, int channel, int value);
// LIVESCAN_GetBright / LIVESCAN_GetContrast: the scanner's current value; the cache is not changed.
int get_brightness(LibraryState& state, int channel, int* value);
int get_contrast(LibraryState& state, int channel, int* value);

// CVLS_GetImgAttrib: the cached attributes, read from the scanner first when the cache is empty. 1 or 0.
int get_image_attributes(LibraryState& state, int channel, ImageAttributes* attributes);
// CVLS_SetImgAttrib: for exposure, contrast, brightness, frame rate in this order, each value that
// differs from the cache is clamped to its range (written back to the caller), sent and cached. 1 or 0
// (the attributes before a failed one stay changed).
int set_image_attributes(LibraryState& state, int channel, ImageAttributes* attributes);
// CVLS_GetImgAttribRange: reads the 18-byte range record and refreshes the library's copy.
int get_attribute_ranges(LibraryState& state, int channel, void* ranges);
// CVLS_GetDefaultAttr / CVLS_SetDefaultAttr: a 23-byte default attribute block.
int get_default_attributes(LibraryState& state, int channel, uint8_t* block, int set);
int set_default_attributes(LibraryState& state, int channel, const uint8_t* block, int set);

// CVLS_SetBlackLevel (1 or 0, or the result of writing the saved defaults) and CVLS_GetBlackLevel
// (the level, or -1). Both need a capture start on a scanner with sensor type 2.
int set_black_level(LibraryState& state, int channel, int level);
int get_black_level(LibraryState& state, int channel);

// The black-level fields a level gives: marker, level + 256, level + 256 + reg 0x63 - reg 0x60 (16-bit).
void encode_black_level(uint8_t* block, int level, uint16_t register60, uint16_t register63);
// The level from sensor registers 0x62 and 0x60.
int decode_black_level(uint16_t register62, uint16_t register60);

}  // namespace scancore
