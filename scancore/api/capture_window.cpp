/*
 * Keeps the capture window in the library's geometry: the part of the 640 x 640 image that frame
 * reads return. The getters check the channel and every non-null output pointer before writing any
 * of them, so a bad pointer leaves all outputs untouched. The setter validates the window, stores
 * it under geometry_mutex and makes sure the window work buffer exists.
 */
#include "api/capture_window.h"

#include <initializer_list>
#include <new>

#include "api/lifecycle.h"
#include "api/writable_memory.h"
#include "device/return_codes.h"

namespace scancore {

namespace {

// Null pointers are skipped; any other pointer must be writable.
bool outputs_writable(std::initializer_list<int*> outputs) {
    for (int* p : outputs)
        if (p != nullptr && !is_writable(p, sizeof *p)) return false;
    return true;
}

void store(int* target, int value) {
    if (target != nullptr) *target = value;
}

}  // namespace

// Example: the default 120, 200, 400 x 400 passes, since 120 + 400 = 520 and 200 + 400 = 600 are
// both within 640 and 400 is a multiple of 4. A width of 402 fails the multiple-of-4 rule.
bool is_valid_capture_window(const CaptureWindow& w) {
    return w.width >= kWindowMinSide && w.width <= kImageSide && w.height >= kWindowMinSide &&
           w.height <= kImageSide && w.x >= 0 && w.y >= 0 && w.x + w.width <= kImageSide &&
           w.y + w.height <= kImageSide && w.width % kWindowWidthGranule == 0;
}

int get_max_image_size(LibraryState& state, int channel, int* width, int* height) {
    const int checked = select_channel(state, channel);
    if (checked != kOk) return checked;
    if (!outputs_writable({width, height})) return kErrParameter;
    store(width, kImageSide);
    store(height, kImageSide);
    return kOk;
}

int get_capture_window(LibraryState& state, int channel, int* x, int* y, int* width, int* height) {
    const int checked = select_channel(state, channel);
    if (checked != kOk) return checked;
    if (!outputs_writable({x, y, width, height})) return kErrParameter;
    const CaptureWindow w = state.geometry_snapshot().window;
    store(x, w.x);
    store(y, w.y);
    store(width, w.width);
    store(height, w.height);
    return kOk;
}

int set_capture_window(LibraryState& state, int channel, int x, int y, int width, int height) {
    const int checked = select_channel(state, channel);
    if (checked != kOk) return checked;
    // Only the library's geometry changes here; the scanner's own image window is not written.
    const CaptureWindow window{x, y, width, height};
    if (!is_valid_capture_window(window)) return kErrParameter;
    {
        std::lock_guard lock(state.geometry_mutex);
        state.geometry.window = window;
    }
    std::lock_guard lock(state.frame_work_mutex);
    // The buffer is made once, zero-filled, and kept for later windows.
    if (state.window_buffer.empty()) {
        try {
            state.window_buffer.assign(kCaptureWindowBufferBytes, 0);
        } catch (const std::bad_alloc&) {
            // Not reported: the frame read finds the buffer missing.
        }
    }
    return kOk;
}

int set_default_image_capture(LibraryState& state, int channel) {
    const CaptureWindow& w = kDefaultImageCaptureWindow;
    return set_capture_window(state, channel, w.x, w.y, w.width, w.height);
}

int get_image_size(LibraryState& state, int* width, int* height) {
    // Uses the channel of the last capture start, which is 0 until a capture has started.
    return get_capture_window(state, state.active_channel, nullptr, nullptr, width, height);
}

}  // namespace scancore
