// LIVESCAN_BeginCapture: prepares the scanner (centred image window, geometric calibration, the image
// pipe), creates the acquisition engine, starts its thread and the scanner's stream.
#pragma once

#include "api/library_state.h"

namespace scancore {

// 1; the channel check's code; -2 (no latest-frame buffer); -101 (no thread); -102 (a scanner request
// failed, no image pipe, or no engine could be made). With an engine already there (capture begun
// before on this link) only the capture state is set again.
int begin_capture(LibraryState& state, int channel);

}  // namespace scancore
