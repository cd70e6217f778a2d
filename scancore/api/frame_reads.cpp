#include "api/frame_reads.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "api/engine_tuning.h"
#include "api/image_processing.h"
#include "api/imaging/frame_layout.h"
#include "api/imaging/image_mark.h"
#include "api/writable_memory.h"
#include "device/return_codes.h"

namespace scancore {

namespace {

// Sensor types whose last two columns are dead.
bool needs_edge_repair(uint8_t sensor_type) { return sensor_type >= 1 && sensor_type <= 3; }

// The engine a read may use: the library is initialised, `channel` is the current one and an engine
// exists. Null otherwise.
std::shared_ptr<AcquisitionEngine> engine_for(LibraryState& state, int channel) {
    std::lock_guard lock(state.lifecycle_mutex);
    if (!state.initialised || channel != state.current_channel) return nullptr;
    return state.engine;
}

// The engine of a capture begun on `channel`, or null.
std::shared_ptr<AcquisitionEngine> capturing_engine(LibraryState& state, int channel) {
    std::lock_guard lock(state.lifecycle_mutex);
    if (!state.capture_started || channel != state.current_channel) return nullptr;
    return state.engine;
}

// A frame that has come, or why none did.
struct FrameClaim {
    int status = kErrNotInitialised;
    std::shared_ptr<AcquisitionEngine> engine;
};

// Waits for the next frame on `event`: 1, -5 (no engine, or it stopped meanwhile), -102 (none in time).
FrameClaim await_frame(LibraryState& state, int channel, FrameEvent event) {
    FrameClaim claim;
    claim.engine = engine_for(state, channel);
    if (!claim.engine) return claim;
    for (int slice = 0; slice < kFrameWaitSlices; ++slice) {
        switch (claim.engine->wait_frame(event, kFrameWaitSlice)) {
            case FrameWait::Frame: claim.status = kOk; return claim;
            case FrameWait::Stopped: claim.status = kErrNotInitialised; return claim;
            case FrameWait::Timeout: break;
        }
    }
    claim.status = kErrDevice;
    return claim;
}

// Copies the frame that has come into `destination` (frame_bytes of `g`) and fixes it up.
void take_frame(LibraryState& state, AcquisitionEngine& engine, const Geometry& g, uint8_t* destination) {
    const size_t copied = engine.copy_frame(destination, g.frame_bytes);
    // Rows are as long as the frame's own rows, also while the correction is active (672 pixels).
    if (needs_edge_repair(engine.sensor_type()) && g.raw_width > 0) {
        const size_t rows = std::min(static_cast<size_t>(std::max(g.raw_height, 0)), copied / size_t(g.raw_width));
        imaging::repair_right_edge(destination, g.raw_width, static_cast<int>(rows));
    }
    if (state.invert_pixels) imaging::invert_pixels(destination, copied);
}

int raw_frame_read(LibraryState& state, int channel, FrameEvent event, uint8_t* destination, const Geometry& g) {
    if (channel < 0 || destination == nullptr) return kErrParameter;
    const FrameClaim claim = await_frame(state, channel, event);
    if (claim.status != kOk) return claim.status;
    take_frame(state, *claim.engine, g, destination);
    return kOk;
}

imaging::PixelRect rect_of(const CaptureWindow& w) { return {w.x, w.y, w.width, w.height}; }

bool full_window(const CaptureWindow& w) { return w.width >= kImageSide && w.height >= kImageSide; }

// The window is the whole 640 x 640 image.
bool whole_image_window(const CaptureWindow& w) {
    return w.x == 0 && w.y == 0 && w.width == kImageSide && w.height == kImageSide;
}

// Builds the capture window's image in `buffer` from a frame read (or, after a failed read, from what
// the work buffers hold). True when it came out shaded as well (a corrected whole image is corrected
// and shaded in one pass). Caller holds frame_work_mutex.
bool build_standard_image(LibraryState& state, const FrameClaim& claim, const Geometry& g, uint8_t* buffer) {
    const CaptureWindow& w = g.window;
    const bool have_frame = claim.status == kOk;
    const bool corrected = state.calibrated && state.warp_map && g.image_width == kImageSide &&
                           g.image_height == kImageSide;
    if (corrected) {
        if (!ensure_buffer(state.raw_copy, g.frame_bytes)) return false;
        if (have_frame) take_frame(state, *claim.engine, g, state.raw_copy.data());
        if (state.shading_valid && whole_image_window(w) &&
            correct_and_shade_frame(state, state.raw_copy.data(), g.frame_bytes, buffer))
            return true;
        if (full_window(w)) {
            correct_frame(state, state.raw_copy.data(), g.frame_bytes, buffer);
            return false;
        }
        if (!ensure_buffer(state.window_buffer, kCaptureWindowBufferBytes)) return false;
        correct_frame(state, state.raw_copy.data(), g.frame_bytes, state.window_buffer.data());
        imaging::cut_rect(state.window_buffer.data(), kImageSide, kImageSide, rect_of(w), buffer);
        return false;
    }
    if (full_window(w) && g.frame_bytes <= size_t(w.width) * size_t(w.height)) {
        if (have_frame) take_frame(state, *claim.engine, g, buffer);
        return false;
    }
    if (!ensure_buffer(state.raw_copy, g.frame_bytes)) return false;
    if (have_frame) take_frame(state, *claim.engine, g, state.raw_copy.data());
    // Without correction the frame is the image; its rows are the frame's own.
    imaging::cut_rect(state.raw_copy.data(), g.raw_width, g.raw_height, rect_of(w), buffer);
    return false;
}

// LIVESCAN_GetFPRawData with a given geometry; the buffer holds window width x height bytes.
int standard_read(LibraryState& state, int channel, uint8_t* buffer, const Geometry& g) {
    const FrameClaim claim = await_frame(state, channel, FrameEvent::Standard);
    std::lock_guard work(state.frame_work_mutex);
    const bool shaded = build_standard_image(state, claim, g, buffer);
    if (state.shading_valid && !shaded) shade_image(state, buffer, g.window);
    if (claim.status == kOk) imaging::write_mark(buffer);
    return claim.status;
}

bool is_inner(const imaging::PixelRect& r, const Geometry& g) {
    return r.x >= kInnerMargin && r.y >= kInnerMargin && r.width <= g.image_width - 2 * kInnerMargin &&
           r.height <= g.image_height - 2 * kInnerMargin;
}

// The windowed read's work buffer, kept for the image size it was made for. Caller holds ex_read_mutex.
bool ensure_ex_buffer(LibraryState& state, const Geometry& g, size_t bytes) {
    if (state.ex_image_width != g.image_width || state.ex_image_height != g.image_height) {
        std::vector<uint8_t>().swap(state.ex_buffer);
        state.ex_image_width = g.image_width;
        state.ex_image_height = g.image_height;
    }
    return ensure_buffer(state.ex_buffer, std::max(kRawCopyBytes, bytes));
}

}  // namespace

int read_frame(LibraryState& state, int channel, FrameEvent event, uint8_t* destination) {
    return raw_frame_read(state, channel, event, destination, state.geometry_snapshot());
}

int get_fp_raw_data(LibraryState& state, int channel, uint8_t* buffer) {
    if (!state.initialised) return kErrNotInitialised;
    if (!capturing_engine(state, channel)) return kErrNotCapturing;
    const Geometry g = state.geometry_snapshot();
    if (!is_writable(buffer, size_t(g.window.width) * size_t(g.window.height))) return kErrParameter;
    return standard_read(state, channel, buffer, g);
}

int get_raw_frame(LibraryState& state, int channel, uint8_t* buffer) {
    const Geometry g = state.geometry_snapshot();
    if (buffer != nullptr && !is_writable(buffer, g.frame_bytes)) return kErrParameter;
    return raw_frame_read(state, channel, FrameEvent::Extension, buffer, g);
}

int get_fp_raw_data_ex(LibraryState& state, int channel, uint8_t* buffer, int x, int y, int width, int height) {
    const Geometry g = state.geometry_snapshot();
    const imaging::PixelRect rect{x, y, width, height};
    if (!imaging::rect_inside(rect, g.image_width, g.image_height)) return kErrParameter;
    if (!is_writable(buffer, size_t(width) * size_t(height))) return kErrParameter;

    // Inner rectangles come from the raw frame. While the correction is active the raw frame has a margin
    // around the image, so image coordinates move by it; the pixels are uncorrected.
    const int margin_x = (g.raw_width - g.image_width) / 2;
    const int margin_y = (g.raw_height - g.image_height) / 2;
    const bool from_raw = is_inner(rect, g) && margin_x >= 0 && margin_y >= 0;
    const imaging::PixelRect in_raw{x + margin_x, y + margin_y, width, height};
    const CaptureWindow& w = g.window;
    const imaging::PixelRect in_window{x - w.x, y - w.y, width, height};
    if (!from_raw && !imaging::rect_inside(in_window, w.width, w.height)) return kErrParameter;

    std::lock_guard lock(state.ex_read_mutex);
    const size_t needed = from_raw ? g.frame_bytes : size_t(w.width) * size_t(w.height);
    if (!ensure_ex_buffer(state, g, needed)) return kErrMemory;
    uint8_t* work = state.ex_buffer.data();
    if (from_raw) {
        const int r = raw_frame_read(state, channel, FrameEvent::Extension, work, g);
        if (r != kOk) return r;
        imaging::cut_rect(work, g.raw_width, g.raw_height, in_raw, buffer);
        return kOk;
    }
    if (!state.initialised) return kErrNotInitialised;
    if (!capturing_engine(state, channel)) return kErrNotCapturing;
    const int r = standard_read(state, channel, work, g);
    if (r != kOk) return r;
    imaging::cut_rect(work, w.width, w.height, in_window, buffer);
    return kOk;
}

int end_capture(LibraryState& state, int channel) {
    if (!state.initialised) return kErrNotInitialised;
    std::lock_guard lock(state.lifecycle_mutex);
    if (!state.capture_started || !state.engine || channel != state.current_channel) return kErrNotCapturing;
    state.capture_started = false;
    return kOk;
}

}  // namespace scancore
