/*
 * Implements the hardware-info, raw-size and image-window queries over the device link. Reading
 * the window reports it and records its size as the raw frame geometry. Writing it checks the
 * fields, widens a 640 x 640 request to the corrected raw window when correction tables are on,
 * and writes it. It then records the image and raw sizes and resizes the raw copy to one frame.
 * Frame reads and engine setup take their sizes from the geometry recorded here.
 */
#include "api/device_queries.h"

#include <initializer_list>
#include <new>

#include "api/writable_memory.h"
#include "device/return_codes.h"
#include "device/vendor_commands.h"
#include "protocol/lyra_protocol.h"

namespace scancore {

namespace proto = lyra::proto;

namespace {

// Window fields are cast to uint16_t, so 0xFFFF is the largest value that survives unchanged.
inline constexpr int kMaxWindowValue = 0xFFFF;

// A link alone is not enough: the library must also be initialised.
bool has_link(LibraryState& state) { return state.initialised && state.device.has_link(); }

bool outputs_writable(std::initializer_list<int*> outputs) {
    for (int* p : outputs)
        if (p != nullptr && !is_writable(p, sizeof *p)) return false;
    return true;
}

bool fits_window_field(int value) { return value >= 0 && value <= kMaxWindowValue; }

// Records the scanner's window as the raw frame size.
void record_raw_size(LibraryState& state, int width, int height) {
    std::lock_guard lock(state.geometry_mutex);
    state.geometry.raw_width = width;
    state.geometry.raw_height = height;
    // Computed in size_t, so 672 x 672 gives 451584 bytes.
    state.geometry.frame_bytes = size_t(width) * size_t(height);
}

int read_image_size(LibraryState& state, int* x, int* y, int* width, int* height) {
    if (!outputs_writable({x, y, width, height})) return kErrParameter;
    device::ImageWindow window;
    if (!device::read_image_window(state.device, window)) return kErrDevice;
    const Geometry g = state.geometry_snapshot();
    // Example: a 640 x 640 image with a 672-wide window at x 70 is reported as x 86 and width 640.
    const bool corrected = g.image_width == kImageSide && g.image_height == kImageSide &&
                           window.width == kCorrectedRawSide && window.height == kCorrectedRawSide;
    if (x != nullptr) *x = window.x + (corrected ? (window.width - kImageSide) / 2 : 0);
    if (y != nullptr) *y = window.y + (corrected ? (window.height - kImageSide) / 2 : 0);
    if (width != nullptr) *width = corrected ? kImageSide : window.width;
    if (height != nullptr) *height = corrected ? kImageSide : window.height;
    // The recorded raw size is the scanner's full window, even when 640 x 640 is reported.
    record_raw_size(state, window.width, window.height);
    return kOk;
}

int write_image_size(LibraryState& state, const int* x, const int* y, const int* width, const int* height) {
    // Width and height must be given; a missing x or y counts as 0.
    if (width == nullptr || height == nullptr) return kErrParameter;
    const int wanted_x = x != nullptr ? *x : 0;
    const int wanted_y = y != nullptr ? *y : 0;
    if (!fits_window_field(wanted_x) || !fits_window_field(wanted_y) || !fits_window_field(*width) ||
        !fits_window_field(*height))
        return kErrParameter;

    device::ImageWindow window{static_cast<uint16_t>(wanted_x), static_cast<uint16_t>(wanted_y),
                               static_cast<uint16_t>(*width), static_cast<uint16_t>(*height)};
    if (*width == kImageSide && *height == kImageSide && state.correction_tables) {
        // The correction needs a margin of 16 pixels around the image on every side.
        if (wanted_x < kCorrectionMargin || wanted_y < kCorrectionMargin) return kErrParameter;
        window = device::ImageWindow{static_cast<uint16_t>(wanted_x - kCorrectionMargin),
                                     static_cast<uint16_t>(wanted_y - kCorrectionMargin), kCorrectedRawSide,
                                     kCorrectedRawSide};
    }
    // The scanner is written before any state changes, so a failed write leaves the geometry
    // untouched.
    if (!device::write_image_window(state.device, window)) return kErrDevice;
    {
        std::lock_guard lock(state.geometry_mutex);
        state.geometry.image_width = *width;
        state.geometry.image_height = *height;
    }
    record_raw_size(state, window.width, window.height);
    std::lock_guard lock(state.frame_work_mutex);
    try {
        // The swap releases the old buffer instead of only resizing it. If the allocation fails
        // the copy is left empty, and the write still reports kOk.
        std::vector<uint8_t>(size_t(window.width) * window.height, 0).swap(state.raw_copy);
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(state.raw_copy);
    }
    return kOk;
}

}  // namespace

int get_hardware_info(LibraryState& state, int /*channel*/, uint8_t* info) {
    // The pointer is checked before the link, so a bad buffer gives kErrParameter even when
    // uninitialised. The channel is not used.
    if (!is_writable(info, proto::kHardwareInfoBytes)) return kErrParameter;
    if (!has_link(state)) return kErrNotInitialised;
    return device::read_hardware_info(state.device, info) ? kOk : kErrDevice;
}

int get_raw_size(LibraryState& state, int /*channel*/, int* width, int* height) {
    if (!has_link(state)) return kErrNotInitialised;
    if (!is_writable(width, sizeof *width) || !is_writable(height, sizeof *height)) return kErrParameter;
    device::ImageWindow window;
    // A failed window read is reported here as kErrThread, where access_image_size's read reports
    // kErrDevice.
    if (!device::read_image_window(state.device, window)) return kErrThread;
    *width = window.width;
    *height = window.height;
    return kOk;
}

int access_image_size(LibraryState& state, int /*channel*/, int* x, int* y, int* width, int* height, int mode) {
    if (!state.initialised) return kErrNotInitialised;
    return mode != 0 ? read_image_size(state, x, y, width, height) : write_image_size(state, x, y, width, height);
}

}  // namespace scancore
