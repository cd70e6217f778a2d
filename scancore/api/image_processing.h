// Frame image processing as the library runs it: the correction data read from the scanner's system area
// (the shading table at LIVESCAN_Init, the calibration grid at capture start), and the steps a delivered
// image goes through (geometric correction, shading adapted to the background level, the image mark is
// imaging::write_mark). The pixel work itself is in imaging/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/imaging/finger_region.h"
#include "api/library_state.h"

namespace scancore {

// Reads the shading header and base table and installs them (the old ones are released first). True when
// the tables are usable; the base table's own read is not checked.
bool load_shading(LibraryState& state, int channel);

// Reads the calibration header and table and builds the correction map (and its plan for 672 x 672 raw
// frames). True when the map was built. A header that cannot be read or is invalid leaves `calibrated` as
// it was; a table that cannot be read, holds a value out of range, or a map that cannot be built clears it.
bool load_calibration(LibraryState& state, int channel);

// Geometric correction of `raw_bytes` of raw frame into the 640 x 640 image `out`, with the plan prepared
// for that frame size (made again when the size changed). False, with nothing written, without a map.
// Caller holds frame_work_mutex.
bool correct_frame(LibraryState& state, const uint8_t* raw, size_t raw_bytes, uint8_t* out);

// Correction and shading of a frame into the full 640 x 640 image (window 0, 0, 640 x 640) in one banded
// pass: the bytes of correct_frame followed by shade_image, with less traffic through the caches. False,
// with nothing written, when there is no map or no plan for the frame size; the caller then runs the two
// steps. Caller holds frame_work_mutex.
bool correct_and_shade_frame(LibraryState& state, const uint8_t* raw, size_t raw_bytes, uint8_t* out);

// Shading of an image of the capture window: measures its background level, rebuilds the working table
// when the level differs from the last one, and adds the table. Caller holds frame_work_mutex.
void shade_image(LibraryState& state, uint8_t* image, const CaptureWindow& window);

// The finger-region analysis of an image (width x height); remembers its background brightness.
imaging::FingerRegion finger_region(LibraryState& state, const uint8_t* image, int width, int height);

// Grows `buffer` to at least `bytes` (never shrinks it). False when memory runs out.
bool ensure_buffer(std::vector<uint8_t>& buffer, size_t bytes);

}  // namespace scancore
