// The image geometry: the 640 x 640 image and the capture window cut from it.
#pragma once

#include "api/library_state.h"

namespace scancore {

inline constexpr int kWindowMinSide = 240;
inline constexpr int kWindowWidthGranule = 4;
inline constexpr CaptureWindow kDefaultImageCaptureWindow{120, 200, 400, 400};

// The rules a window set by the caller must keep: 240-640 wide and high, width a multiple of 4, origin
// not negative, wholly inside the 640 x 640 image.
bool is_valid_capture_window(const CaptureWindow& window);

// LIVESCAN_GetMaxImageSize: 640 x 640 to each pointer that is not null.
int get_max_image_size(LibraryState& state, int channel, int* width, int* height);
// LIVESCAN_GetCaptWindow: the window to each pointer that is not null.
int get_capture_window(LibraryState& state, int channel, int* x, int* y, int* width, int* height);
// LIVESCAN_SetCaptWindow: 1, -1 (a rule broken), or the channel check's code.
int set_capture_window(LibraryState& state, int channel, int x, int y, int width, int height);
// LIVESCAN_SetDefaultImageCapture: the window 120, 200, 400 x 400.
int set_default_image_capture(LibraryState& state, int channel);
// LIVESCAN_GetImageSize: the window's width and height, on the channel of the last capture start.
int get_image_size(LibraryState& state, int* width, int* height);

}  // namespace scancore
