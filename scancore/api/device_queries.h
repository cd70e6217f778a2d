// The small device exports: hardware information, the raw frame size and the scanner's image window.
#pragma once

#include <cstdint>

#include "api/library_state.h"

namespace scancore {

// CVLS_GetHardwareInfo: the 12-byte block. 1, -1, -5, -102.
int get_hardware_info(LibraryState& state, int channel, uint8_t* info);
// CVLS_GetFPRawSize: the window size the scanner streams. 1, -1, -5, -101.
int get_raw_size(LibraryState& state, int channel, int* width, int* height);
// CVLS_AccessImageSize: reads (mode != 0) or sets (mode 0) the scanner's image window. With correction
// active, a 640 x 640 request becomes a 672 x 672 window 16 pixels further up and left, and a read
// reports the 640 x 640 part. 1, -1, -5, -102.
int access_image_size(LibraryState& state, int channel, int* x, int* y, int* width, int* height, int mode);

}  // namespace scancore
