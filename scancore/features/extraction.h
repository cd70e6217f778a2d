// Feature extraction from a bitmap in memory: the checks, the stage sequence, template assembly and the
// image quality score — everything LIVESCAN_FeatureExtractMem does after its channel check.
#pragma once

#include <cstdint>

namespace scancore::features {

// Runs the extraction stages on the side x side pixels (rows in stored order) and, when they find
// foreground, writes the template and replaces the pixels with the thinned ridge image. Otherwise
// (side below 32, no foreground, allocation failure, a fault in a stage) the template and the pixels
// stay as they are. Throws nothing.
void extract_features(uint8_t* pixels, int side, uint8_t* feature_template) noexcept;

// The whole extraction call minus the channel check. Returns -1, touching nothing, for a null pointer
// or a bitmap accept_bitmap() refuses; otherwise zeroes the template's count and core x, extracts, and
// returns the quality score of the (possibly rewritten) pixels: 0..108, or -1 when side is outside
// 160..2500. `feature_template` must hold 808 bytes.
int extract_template(uint8_t* bitmap, int64_t length, uint8_t* feature_template) noexcept;

}  // namespace scancore::features
