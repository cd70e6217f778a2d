/*
 * Implements the preview and setup exports. The preview callbacks are stored on the library state
 * once it is initialised. A window is accepted only as one of the two "no window" values. The BMP
 * read and the setup dialog run their channel and argument checks and then answer kErrNotProvided.
 */
#include "api/capture_gate.h"

#include "api/lifecycle.h"
#include "device/return_codes.h"

namespace scancore {

namespace {

inline constexpr LIVESCAN_WINDOW kNoWindow = 0;
// The all-ones handle also counts as "no window", next to 0.
inline constexpr LIVESCAN_WINDOW kNoWindowAlternative = static_cast<LIVESCAN_WINDOW>(-1);

}  // namespace

int set_begin_video(LibraryState& state, LIVESCAN_BeginVideoCallback callback) {
    if (!state.initialised) return kErrNotInitialised;
    state.begin_video = callback;
    return kOk;
}

int set_end_video(LibraryState& state, LIVESCAN_EndVideoCallback callback) {
    if (!state.initialised) return kErrNotInitialised;
    state.end_video = callback;
    return kOk;
}

int set_video_window(LibraryState& /*state*/, LIVESCAN_WINDOW window) {
    return window == kNoWindow || window == kNoWindowAlternative ? kOk : kErrNotProvided;
}

int get_fp_bmp_data(LibraryState& state, int channel, unsigned char* buffer) {
    const int checked = select_channel(state, channel);
    if (checked != kOk) return checked;
    if (buffer == nullptr) return kErrParameter;
    return kErrNotProvided;
}

int setup_dialog(LibraryState& state) {
    if (!state.initialised) return kErrNotInitialised;
    // Checks the channel of the last capture start, so setup gives that check's code if that
    // channel can no longer be used.
    const int checked = select_channel(state, state.active_channel);
    if (checked != kOk) return checked;
    return kErrNotProvided;
}

}  // namespace scancore
