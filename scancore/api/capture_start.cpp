/*
 * Starts a capture while holding lifecycle_mutex. It allocates the shared latest-frame buffer,
 * reads the factory defaults and centres the image window on the sensor. It then tries to switch
 * on geometric correction, selects the image pipe and builds a streaming engine that reads the
 * pipe on its own connection. The engine is started before the scanner's stream. Only a fully
 * started engine is stored, so a failed start leaves state.engine empty for the next attempt.
 */
#include "api/capture_start.h"

#include <memory>
#include <mutex>
#include <new>

#include "api/attributes.h"
#include "api/device_queries.h"
#include "api/engine_tuning.h"
#include "api/image_processing.h"
#include "api/lifecycle.h"
#include "api/streaming_engine.h"
#include "device/bulk_in_pipe.h"
#include "device/device_link.h"
#include "device/return_codes.h"
#include "device/scanner_blocks.h"
#include "device/vendor_commands.h"

namespace scancore {

namespace {

inline constexpr int kFactoryDefaults = 1;
// Mode values for access_image_size: a non-zero mode reads the scanner's window and 0 writes it.
inline constexpr int kWindowRead = 1;
inline constexpr int kWindowWrite = 0;
inline constexpr int kOffsetUnit = 2;  // the default block's window offsets count in units of 2 pixels

// The image stream's reads on their own link connection.
class LinkStreamSource final : public StreamSource {
public:
    explicit LinkStreamSource(std::unique_ptr<device::BulkInPipe> pipe) : pipe_(std::move(pipe)) {}
    uint32_t read(uint8_t* buffer, uint32_t length) override { return pipe_->read(buffer, length); }
    void cancel() override { pipe_->cancel(); }

private:
    std::unique_ptr<device::BulkInPipe> pipe_;
};

// The buffer outlives a capture and is made only once, then shared with each engine. An allocation
// failure becomes kErrMemory in begin_capture.
bool ensure_latest_frame(LibraryState& state) {
    if (state.latest_frame) return true;
    try {
        state.latest_frame = std::make_shared<FrameBuffer>(kFrameBufferBytes);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Centres a 640 x 640 window on the sensor, moved by the factory offsets. The result is not checked.
void centre_window(LibraryState& state, int channel, const device::DefaultAttributes& defaults) {
    const int w = defaults.sensor_width;
    const int h = defaults.sensor_height;
    if (w < 1 || w > kMaxFrameWidth || h < 1 || h > kMaxFrameHeight) return;
    // Example: a sensor 800 wide with horizontal offset 3 gives x = (800 - 640) / 2 + 2 * 3 = 86.
    // A sensor narrower than 640 gives a negative origin, which the write rejects, so the
    // scanner's window stays as it was.
    int x = (w - kImageSide) / 2 + kOffsetUnit * defaults.horizontal_offset;
    int y = (h - kImageSide) / 2 + kOffsetUnit * defaults.vertical_offset;
    int width = kImageSide;
    int height = kImageSide;
    access_image_size(state, channel, &x, &y, &width, &height, kWindowWrite);
}

// The correction path: with a usable calibration the scanner is switched to the 672 x 672 window around
// the centred image. Any failure leaves the correction off and the 640 x 640 window in place.
void set_up_correction(LibraryState& state, int channel) {
    if (!load_calibration(state, channel)) return;
    // The flag is raised before the write. This makes write_image_size turn the 640 x 640 request
    // into the 672 x 672 window 16 pixels up and left, so an origin of 86 becomes 70.
    state.calibrated = true;
    state.correction_tables = true;
    int x = 0;
    int y = 0;
    int width = kImageSide;
    int height = kImageSide;
    // This read reports the centred window's own origin. The scanner's window is still 640 wide,
    // so read_image_size does not treat it as corrected.
    bool ok = access_image_size(state, channel, &x, &y, nullptr, nullptr, kWindowRead) == kOk;
    {
        std::lock_guard work(state.frame_work_mutex);
        ok = ok && ensure_buffer(state.raw_copy, kRawCopyBytes);
    }
    ok = ok && access_image_size(state, channel, &x, &y, &width, &height, kWindowWrite) == kOk;
    const Geometry g = state.geometry_snapshot();
    ok = ok && g.raw_width == kCorrectedRawSide && g.raw_height == kCorrectedRawSide;
    if (!ok) {
        state.calibrated = false;
        state.correction_tables = false;
    }
}

bool select_image_pipe(LibraryState& state) {
    return state.device.with_link([](device::DeviceLink* link) { return link != nullptr && link->select_image_pipe(); });
}

uint8_t read_sensor_type(LibraryState& state, int channel) {
    device::HardwareInfoBytes info{};
    if (get_hardware_info(state, channel, info.data()) != kOk) return 0;
    return device::decode_hardware_info(info.data()).sensor_type;
}

std::shared_ptr<StreamingEngine> make_engine(LibraryState& state) {
    const Geometry g = state.geometry_snapshot();
    // Sized from the geometry after the correction step, so a corrected capture opens the pipe for
    // 672 x 672 frames.
    std::unique_ptr<device::BulkInPipe> pipe = device::BulkInPipe::open(state.device, g.frame_bytes, kStreamTimeoutMs);
    if (!pipe) return nullptr;
    StreamingEngine::Setup setup;
    setup.width = g.raw_width;
    setup.height = g.raw_height;
    setup.packet_size = pipe->max_packet_size();
    setup.frame_buffer = state.latest_frame;
    setup.device_removed = state.device_removal_notice;
    try {
        // If this allocation fails, the pipe is destroyed by its unique_ptr when null is returned.
        setup.source = std::make_unique<LinkStreamSource>(std::move(pipe));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return StreamingEngine::create(std::move(setup));
}

}  // namespace

int begin_capture(LibraryState& state, int channel) {
    const int checked = select_channel(state, channel);
    if (checked != kOk) return checked;

    // The lock is held for the whole start, the scanner requests included.
    std::lock_guard lock(state.lifecycle_mutex);
    if (!state.initialised) return kErrNotInitialised;
    if (!ensure_latest_frame(state)) return kErrMemory;
    if (state.engine) {
        state.active_channel = channel;
        state.capture_started = true;
        return kOk;
    }

    device::DefaultAttributeBytes block{};
    if (get_default_attributes(state, channel, block.data(), kFactoryDefaults) != kOk) return kErrDevice;
    // The map of an earlier capture stays loaded, but until this capture has checked the calibration the
    // window is set as a plain 640 x 640 one.
    state.correction_tables = false;
    centre_window(state, channel, device::decode_default_attributes(block.data()));
    set_up_correction(state, channel);

    if (!select_image_pipe(state)) return kErrDevice;
    std::shared_ptr<StreamingEngine> engine = make_engine(state);
    if (!engine) return kErrDevice;
    // A failed hardware-info read gives sensor type 0.
    engine->set_sensor_type(read_sensor_type(state, channel));
    if (!engine->start()) return kErrThread;
    // The engine's thread is already running when the stream is started. If the stream won't
    // start, the engine is stopped and dropped without being stored.
    if (!device::stream_start(state.device)) {
        engine->stop();
        return kErrDevice;
    }
    state.engine = std::move(engine);
    state.active_channel = channel;
    state.capture_started = true;
    return kOk;
}

}  // namespace scancore
