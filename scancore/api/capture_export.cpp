// C exports of capture, frame reads, preview and setup.
#include "api/capture_gate.h"
#include "api/capture_start.h"
#include "api/export_guard.h"
#include "api/frame_reads.h"
#include "device/return_codes.h"
#include "livescan.h"

using namespace scancore;

// Passes kErrDevice to guarded, like the frame reads below.
CVLYRA_API int CVLYRA_CALL LIVESCAN_BeginCapture(int channel) {
    return guarded(kErrDevice, [&](LibraryState& s) { return begin_capture(s, channel); });
}

// Waits on the Standard frame event, so it never takes a signal meant for CVLS_GetFPRawData
// readers; each completed frame signals both events once.
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetFPRawData(int channel, unsigned char* buffer) {
    return guarded(kErrDevice, [&](LibraryState& s) { return get_fp_raw_data(s, channel, buffer); });
}

// Passes kErrNotCapturing to guarded, unlike the kErrDevice of the other capture calls.
CVLYRA_API int CVLYRA_CALL LIVESCAN_EndCapture(int channel) {
    return guarded(kErrNotCapturing, [&](LibraryState& s) { return end_capture(s, channel); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetFPRawDataEx(int channel, unsigned char* buffer, int x, int y, int width,
                                                   int height) {
    return guarded(kErrDevice,
                   [&](LibraryState& s) { return get_fp_raw_data_ex(s, channel, buffer, x, y, width, height); });
}

// Reads through the Extension frame event, independent of the waits in LIVESCAN_GetFPRawData.
CVLYRA_API int CVLYRA_CALL CVLS_GetFPRawData(int channel, unsigned char* buffer) {
    return guarded(kErrDevice, [&](LibraryState& s) { return get_raw_frame(s, channel, buffer); });
}

// The two callback setters pass kErrNotInitialised to guarded and forward the callback unchanged.
CVLYRA_API int CVLYRA_CALL LIVESCAN_SetBeginVideo(LIVESCAN_BeginVideoCallback callback) {
    return guarded(kErrNotInitialised, [&](LibraryState& s) { return set_begin_video(s, callback); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_SetEndVideo(LIVESCAN_EndVideoCallback callback) {
    return guarded(kErrNotInitialised, [&](LibraryState& s) { return set_end_video(s, callback); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_SetVideoWindow(LIVESCAN_WINDOW window) {
    return guarded(kErrParameter, [&](LibraryState& s) { return set_video_window(s, window); });
}

// Passes kErrParameter to guarded, unlike the raw-data reads, which pass kErrDevice.
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetFPBmpData(int channel, unsigned char* buffer) {
    return guarded(kErrParameter, [&](LibraryState& s) { return get_fp_bmp_data(s, channel, buffer); });
}

// Takes no channel, so the lambda captures nothing and only forwards the library state.
CVLYRA_API int CVLYRA_CALL LIVESCAN_Setup(void) {
    return guarded(kErrNotInitialised, [](LibraryState& s) { return setup_dialog(s); });
}
