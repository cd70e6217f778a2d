// Frame delivery: the common frame read and the three exports built on it, and the end of a capture.
//
// read_frame waits (in 150 ms slices, at most about 1050 ms) on one of the engine's frame events, then
// copies frame_bytes of the newest frame under the engine's frame lock, repairs the dead right edge of
// sensor types 1-3 and inverts the pixels of scanners that send them inverted.
#pragma once

#include <cstdint>

#include "api/acquisition_engine.h"
#include "api/library_state.h"

namespace scancore {

// The common frame read: 1; -1 (channel < 0, no destination); -5 (not initialised, another channel, no
// engine, or the engine stopped while waiting); -102 (no frame within about 1050 ms). `destination`
// receives frame_bytes bytes.
int read_frame(LibraryState& state, int channel, FrameEvent event, uint8_t* destination);

// LIVESCAN_GetFPRawData: the capture window of the corrected, shaded and marked image (window width x
// height bytes). 1, -1, -5, -7, -102.
int get_fp_raw_data(LibraryState& state, int channel, uint8_t* buffer);

// CVLS_GetFPRawData: the frame as the scanner sent it (frame_bytes bytes), after the right-edge repair and
// inversion only; capture need not have been begun. 1, -1, -5, -102.
int get_raw_frame(LibraryState& state, int channel, uint8_t* buffer);

// LIVESCAN_GetFPRawDataEx: a rectangle of the image, in image coordinates. Rectangles at least 50 pixels
// inside every edge are cut from the raw frame (as CVLS_GetFPRawData reads it); while the correction is
// active that frame's 16-pixel margin is added to the coordinates, so the rectangle covers the same part
// of the sensor, uncorrected. All other rectangles are cut from the image LIVESCAN_GetFPRawData delivers
// and must lie inside the capture window. 1, -1, -2, or the read's own result.
int get_fp_raw_data_ex(LibraryState& state, int channel, uint8_t* buffer, int x, int y, int width, int height);

// LIVESCAN_EndCapture: ends the caller's capture; the thread keeps streaming. 1, -5, -7.
int end_capture(LibraryState& state, int channel);

}  // namespace scancore
