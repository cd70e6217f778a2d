// LibraryState: the library's single process-wide record, and the lock that guards each part of it.
//
// - lifecycle_mutex: LIVESCAN_Init, LIVESCAN_Close, LIVESCAN_BeginCapture and the channel check when it
//   changes the channel; also guards `engine`, `latest_frame` and the auto-capture buffer. Never held
//   while waiting for a thread that might need it (stopping the engine waits only for its own thread,
//   which takes no lock of the library).
// - frame_work_mutex: the buffers and tables of the standard image read (raw copy, capture-window
//   buffer, correction map and its plan, shading tables), held by LIVESCAN_GetFPRawData from the moment
//   a frame has come until the image is finished, and by whoever replaces those buffers and tables.
// - ex_read_mutex: LIVESCAN_GetFPRawDataEx's work buffer, held across the whole call.
// - geometry_mutex: raw size, image size, capture window, frame_bytes (short copies only).
// - attribute_mutex: the attribute cache and ranges, held across the requests of one attribute
//   operation so that "send only what changed" compares against what the scanner really has.
// - finger_region_mutex: the finger-region analyser.
// - atomics: the life-cycle flags and channel numbers, the image-processing flags, the preview callbacks.
// - device: DeviceAccess guards the link object and the command path itself (device/device_access.h).
// - dialog: SetupDialogHook has its own mutex.
// Lock order: ex_read_mutex, lifecycle_mutex, frame_work_mutex, attribute_mutex, geometry_mutex; the
// device locks are innermost. A frame read waits for its frame holding none of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/acquisition_engine.h"
#include "api/dialog_hook.h"
#include "api/imaging/finger_region.h"
#include "api/imaging/shading.h"
#include "api/imaging/warp_map.h"
#include "device/device_access.h"
#include "device/scanner_blocks.h"
#include "livescan.h"
#include "protocol/lyra_protocol.h"

namespace scancore {

inline constexpr int kImageSide = lyra::proto::kImageSide;
inline constexpr int kCorrectedRawSide = lyra::proto::kCorrectedRawSide;
inline constexpr int kCorrectionMargin = (kCorrectedRawSide - kImageSide) / 2;  // 16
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
    // The acquisition engine (lifecycle_mutex). Shared so that a frame read that has taken it keeps it
    // alive while it finishes, even when LIVESCAN_Close stops and drops it meanwhile.
    std::shared_ptr<AcquisitionEngine> engine;
    // Sends the device-removal notice of an engine that sees its scanner go (the platform's
    // WM_DEVICECHANGE to the foreground window); engines take it when they are created.
    std::function<void()> device_removal_notice;

    // ---- buffers (lifecycle_mutex) ----
    std::shared_ptr<FrameBuffer> latest_frame;  // shared with the engine that fills it
    std::vector<uint8_t> auto_capture_buffer;

    // ---- the standard image read (frame_work_mutex) ----
    std::mutex frame_work_mutex;
    std::vector<uint8_t> raw_copy;
    std::vector<uint8_t> window_buffer;
    std::shared_ptr<const imaging::WarpMap> warp_map;  // built by capture start, kept until unload
    imaging::CorrectionPlan correction_plan;           // the map prepared for the current raw frame size
    imaging::ShadingTables shading;

    // ---- LIVESCAN_GetFPRawDataEx (ex_read_mutex) ----
    std::mutex ex_read_mutex;
    std::vector<uint8_t> ex_buffer;  // kept until unload
    int ex_image_width = 0;          // the image size the work buffer was made for
    int ex_image_height = 0;

    // ---- geometry (geometry_mutex) ----
    mutable std::mutex geometry_mutex;
    Geometry geometry;

    // ---- image processing ----
    std::atomic<bool> calibrated{false};        // geometric correction active
    std::atomic<bool> correction_tables{false}; // the correction map is built and in use
    std::atomic<bool> shading_valid{false};
    std::atomic<int> last_background_level{-1};
    std::atomic<bool> invert_pixels{false};     // product 0x100A sends inverted pixels
    std::atomic<int> finger_background{0};      // background brightness of the last finger-region analysis
    std::mutex finger_region_mutex;
    imaging::FingerRegionAnalyser finger_region;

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
