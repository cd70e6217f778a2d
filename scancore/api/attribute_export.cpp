// C exports of the image attributes and the capture window.
#include "api/attributes.h"
#include "api/capture_window.h"
#include "api/export_guard.h"
#include "device/return_codes.h"
#include "livescan.h"

using namespace scancore;

// The value must lie in 0-255 and is checked before the channel. It is sent to the scanner without
// clamping to the ranges; on success the cached brightness and the dialog slider follow it.
CVLYRA_API int CVLYRA_CALL LIVESCAN_SetBright(int channel, int value) {
    return guarded(kErrDevice, [&](LibraryState& s) { return set_brightness(s, channel, value); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_SetContrast(int channel, int value) {
    return guarded(kErrDevice, [&](LibraryState& s) { return set_contrast(s, channel, value); });
}

// Reports the scanner's current value on every call rather than the cached one, and leaves the
// cache unchanged.
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetBright(int channel, int* value) {
    return guarded(kErrDevice, [&](LibraryState& s) { return get_brightness(s, channel, value); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetContrast(int channel, int* value) {
    return guarded(kErrDevice, [&](LibraryState& s) { return get_contrast(s, channel, value); });
}

// The guarded calls for sizes and the capture window pass kErrParameter where the attribute
// setters and getters pass kErrDevice.
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetMaxImageSize(int channel, int* width, int* height) {
    return guarded(kErrParameter, [&](LibraryState& s) { return get_max_image_size(s, channel, width, height); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetCaptWindow(int channel, int* x, int* y, int* width, int* height) {
    return guarded(kErrParameter,
                   [&](LibraryState& s) { return get_capture_window(s, channel, x, y, width, height); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_SetCaptWindow(int channel, int x, int y, int width, int height) {
    return guarded(kErrParameter,
                   [&](LibraryState& s) { return set_capture_window(s, channel, x, y, width, height); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_SetDefaultImageCapture(int channel) {
    return guarded(kErrParameter, [&](LibraryState& s) { return set_default_image_capture(s, channel); });
}

CVLYRA_API int CVLYRA_CALL LIVESCAN_GetImageSize(int* width, int* height) {
    return guarded(kErrParameter, [&](LibraryState& s) { return get_image_size(s, width, height); });
}

// Passes 0 to guarded rather than a LIVESCAN error code; get_image_attributes itself answers only
// 1 or 0.
CVLYRA_API int CVLYRA_CALL CVLS_GetImgAttrib(int channel, CVLS_ImageAttributes* attributes) {
    return guarded(0, [&](LibraryState& s) { return get_image_attributes(s, channel, attributes); });
}

// The channel is ignored. The caller's structure is written to, because each changed value is
// clamped to its range in place before it is sent.
CVLYRA_API int CVLYRA_CALL CVLS_SetImgAttrib(int channel, CVLS_ImageAttributes* attributes) {
    return guarded(0, [&](LibraryState& s) { return set_image_attributes(s, channel, attributes); });
}

// The buffer must be writable for the full 18-byte range record, and that record becomes the
// library's clamping limits.
CVLYRA_API int CVLYRA_CALL CVLS_GetImgAttribRange(int channel, void* ranges) {
    return guarded(kErrDevice, [&](LibraryState& s) { return get_attribute_ranges(s, channel, ranges); });
}

// Any nonzero set reads block 1 and zero reads block 0; CVLS_SetDefaultAttr instead passes set on
// as its low 16 bits.
CVLYRA_API int CVLYRA_CALL CVLS_GetDefaultAttr(int channel, unsigned char* block, int set) {
    return guarded(kErrDevice, [&](LibraryState& s) { return get_default_attributes(s, channel, block, set); });
}

CVLYRA_API int CVLYRA_CALL CVLS_SetDefaultAttr(int channel, unsigned char* block, int set) {
    return guarded(kErrDevice, [&](LibraryState& s) { return set_default_attributes(s, channel, block, set); });
}

// Levels outside 0-256, and scanners whose engine sensor type is not 2, get 0.
CVLYRA_API int CVLYRA_CALL CVLS_SetBlackLevel(int channel, int level) {
    return guarded(0, [&](LibraryState& s) { return set_black_level(s, channel, level); });
}

// Passes -1 because 0 is a valid answer: get_black_level returns -1 on any failure and otherwise
// the decoded level, which can be zero or negative.
CVLYRA_API int CVLYRA_CALL CVLS_GetBlackLevel(int channel) {
    return guarded(-1, [&](LibraryState& s) { return get_black_level(s, channel); });
}
