// The preview and setup exports as far as this library provides them so far: their checks and the
// preview callbacks they store. The live preview, the BMP buffer and the setup dialog are not provided
// yet and answer -3 ("function isn't achieved") once their checks have passed. (Capture itself:
// capture_start.h and frame_reads.h.)
#pragma once

#include "api/library_state.h"
#include "livescan.h"

namespace scancore {

// LIVESCAN_SetBeginVideo / LIVESCAN_SetEndVideo: 1, or -5 when not initialised; null removes.
int set_begin_video(LibraryState& state, LIVESCAN_BeginVideoCallback callback);
int set_end_video(LibraryState& state, LIVESCAN_EndVideoCallback callback);
// LIVESCAN_SetVideoWindow: 1 for "no window" (0 or -1), else -3.
int set_video_window(LibraryState& state, LIVESCAN_WINDOW window);
// LIVESCAN_GetFPBmpData: the channel check's code, -1 for a null buffer, else -3.
int get_fp_bmp_data(LibraryState& state, int channel, unsigned char* buffer);
// LIVESCAN_Setup: -5, the channel check's code on the capture channel, else -3.
int setup_dialog(LibraryState& state);

}  // namespace scancore
