// LibraryState: the library's single process-wide record, and the lock that guards each part of it.
//
// - lifecycle_mutex: LIVESCAN_Init, LIVESCAN_Close and the channel check when it changes the channel;
//   also guards `engine` and the library-owned buffers. Never held while waiting for a thread that might
//   need it.
// - geometry_mutex: raw size, image size, capture window, frame_bytes (short copies only).
// - attribute_mutex: the attribute cache and ranges, held across the requests of one attribute
//   operation so that "send only what changed" compares against what the scanner really has.
// - atomics: the life-cycle flags and channel numbers, the image-processing flags, the preview callbacks.
// - device: DeviceAccess guards the link object and the command path itself (device/device_access.h).
// - dialog: SetupDialogHook has its own mutex.
// Lock order: lifecycle_mutex, then attribute_mutex, then geometry_mutex; the device locks are innermost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/acquisition_engine.h"
#include "api/dialog_hook.h"
#include "device/device_access.h"
#include "device/scanner_blocks.h"
#include "livescan.h"

namespace scancore {

inline constexpr int kImageSide = 640;
inline constexpr int kCorrectedRawSide = 672;
inline constexpr int kCorrectionMargin = (kCorrectedRawSide - kImageSide) / 2;  // 16
inline constexpr size_t kLatestFrameBytes = 1280 * 1024 + 1024;
inline constexpr size_t kCaptureWindowBufferBytes = size_t{kImageSide} * kImageSide;
inline constexpr size_t kAutoCaptureBufferBytes = 1310720;

struct CaptureWindow {
    int x = 0;
    int y = 0;
    int width = kImageSide;
    int height = kImageSide;
};

struct Geometry {
    int raw_width = kImageSide;
    int raw_height = kImageSide;
    int image_width = kImageSide;
    int image_height = kImageSide;
    CaptureWindow window;
    size_t frame_bytes = size_t{kImageSide} * kImageSide;
};

// The four image attributes in their wire order (the public record). A cached frame rate of 0 means
// "not read from the scanner yet".
using ImageAttributes = CVLS_ImageAttributes;

struct LibraryState {
    explicit LibraryState(device::LinkProvider& provider);
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;

    // ---- life cycle ----
    std::mutex lifecycle_mutex;
    std::atomic<bool> initialised{false};
    std::atomic<int> current_channel{-1};
    std::atomic<int> active_channel{0};
    std::atomic<bool> capture_started{false};

    // ---- objects ----
    device::DeviceAccess device;
    std::unique_ptr<AcquisitionEngine> engine;  // lifecycle_mutex

    // ---- buffers (lifecycle_mutex) ----
    std::vector<uint8_t> latest_frame;
    std::vector<uint8_t> raw_copy;
    std::vector<uint8_t> window_buffer;
    std::vector<uint8_t> auto_capture_buffer;

    // ---- geometry (geometry_mutex) ----
    mutable std::mutex geometry_mutex;
    Geometry geometry;

    // ---- image processing ----
    std::atomic<bool> calibrated{false};        // geometric correction active
    std::atomic<bool> correction_tables{false}; // the correction map is built
    std::atomic<bool> shading_valid{false};
    std::atomic<int> last_background_level{-1};
    std::atomic<bool> invert_pixels{false};     // product 0x100A sends inverted pixels

    // ---- attributes (attribute_mutex) ----
    std::mutex attribute_mutex;
    ImageAttributes attributes{};
    device::AttributeRanges ranges;

    // ---- preview and dialog ----
    std::atomic<LIVESCAN_BeginVideoCallback> begin_video{nullptr};
    std::atomic<LIVESCAN_EndVideoCallback> end_video{nullptr};
    SetupDialogHook dialog;

    // ---- module ----
    std::string module_path;  // this library's file, found when it was loaded

    Geometry geometry_snapshot() const;
};

// The process-wide instance used by the exports; null outside the shared library (and before its load).
LibraryState* library_instance();
void set_library_instance(LibraryState* state);

}  // namespace scancore
