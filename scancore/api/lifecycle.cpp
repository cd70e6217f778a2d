/*
 * Starts and ends the library's use of the scanner. init creates the device link under
 * lifecycle_mutex, reads the attribute ranges (or takes fixed ones chosen by product) and applies
 * the factory defaults. It then loads the shading and reserves the auto-capture buffer. close
 * first ends the setup dialog, then stops the engine and streaming, destroys the link and drops
 * the buffers. select_channel changes channel by dropping the engine and closing the link.
 * on_unload runs close and also drops the correction map and the Ex work buffer. Each group of
 * buffers or tables is released under the mutex that guards it.
 */
#include "api/lifecycle.h"

#include <malloc.h>

#include <new>

#include "api/attributes.h"
#include "api/image_processing.h"
#include "device/return_codes.h"
#include "device/vendor_commands.h"
#include "protocol/lyra_protocol.h"

namespace scancore {

namespace proto = lyra::proto;

namespace {

inline constexpr uint16_t kFactoryDefaults = 1;
inline constexpr int kInitChannel = 0;
// Ranges used when the scanner does not report its own.
inline constexpr uint16_t kFallbackLevelMax = 255;
inline constexpr uint8_t kSlowScannerRateMin = 6;   // products 0x1008 and 0x100A
inline constexpr uint8_t kSlowScannerRateMax = 15;
inline constexpr uint8_t kOtherScannerRateMin = 15;
inline constexpr uint8_t kOtherScannerRateMax = 30;

bool is_slow_product(const device::LinkIdentity& id) {
    return id.vendor_id == proto::kVendorId &&
           (id.product_id == proto::kProductId1008 || id.product_id == proto::kProductId100A);
}

device::AttributeRanges fallback_ranges(const device::LinkIdentity& id) {
    device::AttributeRanges r;
    r.brightness_max = kFallbackLevelMax;
    r.contrast_max = kFallbackLevelMax;
    // Example: product 0x1008 of the library's vendor gets frame rates 6-15, and any other scanner
    // gets 15-30.
    r.frame_rate_min = is_slow_product(id) ? kSlowScannerRateMin : kOtherScannerRateMin;
    r.frame_rate_max = is_slow_product(id) ? kSlowScannerRateMax : kOtherScannerRateMax;
    return r;
}

void read_attribute_ranges(LibraryState& state, const device::LinkIdentity& id) {
    device::AttributeRangeBytes bytes{};
    std::lock_guard lock(state.attribute_mutex);
    // The scanner's own ranges are used only when the read succeeds; otherwise the fixed ranges
    // for its product apply.
    state.ranges = device::read_attribute_ranges(state.device, bytes.data()) ? device::decode_attribute_ranges(bytes.data())
                                                                           : fallback_ranges(id);
}

void apply_factory_defaults(LibraryState& state) {
    device::DefaultAttributeBytes block{};
    // When the default block cannot be read, nothing is sent and init still goes on.
    if (!device::read_default_attributes(state.device, kFactoryDefaults, block.data())) return;
    const device::DefaultAttributes defaults = device::decode_default_attributes(block.data());
    ImageAttributes wanted{};
    wanted.frame_rate = defaults.frame_rate;
    wanted.brightness = defaults.brightness;
    wanted.contrast = defaults.contrast;
    wanted.exposure = defaults.exposure;
    set_image_attributes(state, kInitChannel, &wanted);
}

// Stops the engine and forgets it. Caller holds lifecycle_mutex.
void destroy_engine(LibraryState& state) {
    // Cleared even when there is no engine. A frame read that still holds the shared engine keeps
    // it alive after reset.
    state.capture_started = false;
    if (state.engine) {
        state.engine->stop();
        state.engine.reset();
    }
}

template <class Buffer>
void release(Buffer& buffer) {
    // Swapping with an empty object frees the storage itself; clear() on a vector would keep its
    // capacity.
    Buffer().swap(buffer);
}

enum class FrameWorkRelease { WindowBuffer, RawCopyAndShading, CorrectionMap };

// Releases buffers and tables of the standard image read (a read in progress finishes first).
void release_frame_work(LibraryState& state, FrameWorkRelease what) {
    std::lock_guard lock(state.frame_work_mutex);
    switch (what) {
        case FrameWorkRelease::WindowBuffer: release(state.window_buffer); break;
        case FrameWorkRelease::RawCopyAndShading:
            release(state.raw_copy);
            state.shading = imaging::ShadingTables{};
            break;
        case FrameWorkRelease::CorrectionMap:
            state.warp_map.reset();
            state.correction_plan = imaging::CorrectionPlan{};
            state.correction_tables = false;
            break;
    }
}

void reset_capture_window(LibraryState& state) {
    std::lock_guard lock(state.geometry_mutex);
    state.geometry.window = CaptureWindow{};
}

}  // namespace

int init(LibraryState& state) {
    // Double-checked: the unlocked test returns at once when already initialised. The second test
    // under the lock keeps two concurrent calls from both creating the link.
    if (state.initialised) return kOk;
    std::lock_guard lock(state.lifecycle_mutex);
    if (state.initialised) return kOk;

    // Preview callbacks from an earlier session are dropped.
    state.begin_video = nullptr;
    state.end_video = nullptr;
    if (!state.device.create_link()) return kErrNoDevice;
    const device::LinkIdentity id = state.device.identity();
    // A link that counts no device is destroyed again before -4 is returned.
    if (id.device_count == 0) {
        state.device.destroy_link();
        return kErrNoDevice;
    }
    // From here on init returns 1 whatever the later reads give.
    state.initialised = true;

    read_attribute_ranges(state, id);
    state.invert_pixels = id.vendor_id == proto::kVendorId && id.product_id == proto::kProductId100A;
    apply_factory_defaults(state);
    {
        std::lock_guard geometry_lock(state.geometry_mutex);
        // Example: with the default geometry this is kImageSide × kImageSide bytes.
        state.geometry.frame_bytes = size_t(state.geometry.raw_width) * size_t(state.geometry.raw_height);
    }
    state.last_background_level = -1;
    state.shading_valid = load_shading(state, kInitChannel);
    {
        std::lock_guard attribute_lock(state.attribute_mutex);
        // Cleared after the factory defaults were sent, so the cached frame rate 0 marks the cache
        // as not yet read from the scanner.
        state.attributes = ImageAttributes{};
    }
    state.device.set_firmware_busy(false);
    // The buffer survives until close releases it. A failed allocation leaves it empty.
    if (state.auto_capture_buffer.empty()) {
        try {
            state.auto_capture_buffer.assign(kAutoCaptureBufferBytes, 0);
        } catch (const std::bad_alloc&) {
            // Not reported here: auto capture finds the buffer missing.
        }
    }
    return kOk;
}

int close(LibraryState& state) {
    if (!state.initialised) return kErrNotInitialised;
    // Threads that call back into the library end first, before the life-cycle lock is taken.
    state.dialog.close_and_wait(kCloseByLibrary, kDialogCloseWait);

    std::lock_guard lock(state.lifecycle_mutex);
    // Checked again under the lock, because a concurrent close may have finished while the dialog
    // was closing.
    if (!state.initialised) return kErrNotInitialised;
    destroy_engine(state);
    // Streaming is stopped only on an open link, and only after the engine's thread was stopped.
    if (state.device.identity().open) device::stream_stop(state.device);
    state.device.destroy_link();

    reset_capture_window(state);
    release_frame_work(state, FrameWorkRelease::WindowBuffer);
    release(state.latest_frame);
    release(state.auto_capture_buffer);
    state.initialised = false;
    // -1 means no channel is selected, so the next select_channel neither stops an engine nor
    // closes the link.
    state.current_channel = -1;
    state.shading_valid = false;
    release_frame_work(state, FrameWorkRelease::RawCopyAndShading);
    state.calibrated = false;
    // Returns freed heap pages to the system (glibc).
    malloc_trim(0);
    return kOk;
}

int channel_count(LibraryState& state) {
    if (!state.initialised) return kErrNotInitialised;
    // Reports one channel for any nonzero device count.
    return state.device.identity().device_count != 0 ? 1 : 0;
}

int select_channel(LibraryState& state, int channel) {
    // The identity is read before the lock so that bad channels are refused without it. Example:
    // with device_count 1, channel 1 gives -4.
    const device::LinkIdentity id = state.device.identity();
    if (!id.present) return kErrNotInitialised;
    if (channel < 0 || channel >= id.device_count) return kErrNoDevice;
    // Double-checked like init: the cheap test first, then again under lifecycle_mutex.
    if (state.initialised && channel == state.current_channel) return kOk;

    std::lock_guard lock(state.lifecycle_mutex);
    if (!state.device.has_link()) return kErrNotInitialised;
    if (state.initialised && channel == state.current_channel) return kOk;
    // Moving away from a selected channel drops the engine and closes the link, while the link
    // object stays. The first selection after init skips this.
    if (state.current_channel >= 0) {
        destroy_engine(state);
        state.device.close_link();
        state.current_channel = -1;
    }
    state.current_channel = channel;
    return kOk;
}

void on_unload(LibraryState& state) {
    // close returns -5 without work when not initialised; the steps below still run either way.
    close(state);
    {
        std::lock_guard lock(state.lifecycle_mutex);
        destroy_engine(state);
        // The correction map survives close and is released only on unload.
        release_frame_work(state, FrameWorkRelease::CorrectionMap);
        state.device.destroy_link();
    }
    // ex_read_mutex is taken only after lifecycle_mutex is released, which keeps the lock order,
    // since ex_read_mutex comes first in it.
    std::lock_guard ex(state.ex_read_mutex);
    release(state.ex_buffer);
}

}  // namespace scancore
