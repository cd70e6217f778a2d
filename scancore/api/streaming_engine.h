// StreamingEngine: the acquisition engine proper. One thread (owned by the engine, at the highest normal
// priority) reads the scanner's image stream transfer by transfer (FrameStreamParser), keeps the newest
// complete frame in the library's latest-frame buffer and signals the two frame events.
//
// Concurrency:
// - The frame lock guards the latest-frame buffer only. The thread only ever tries it and skips its
//   copy when a reader holds it, so it never waits for a reader; readers wait for it. No other lock is
//   taken while it is held.
// - The frame events (auto-reset) are the hand-over: each completed frame sets both once.
// - The parser and the receive buffer belong to the thread; everything the engine is built with is set
//   before the thread starts. The counters, sensor type and stopped flag are atomics.
// - Stopping: the stop flag is raised and the pending bulk read cancelled (the stream has a link
//   connection of its own, so nothing else is cancelled); the cancel is repeated every 10 ms until the
//   thread has ended, at most 500 ms. Every wait of the thread is cancellable (the read by the cancel,
//   the pause between empty reads by the stop event), so the thread always ends; it is never killed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api/acquisition_engine.h"
#include "api/frame_stream_parser.h"
#include "platform/sync/event.h"
#include "platform/sync/worker_thread.h"

namespace scancore {

// A bulk source whose pending read can be cancelled from another thread.
class StreamSource : public BulkSource {
public:
    // Ends the read in flight at once; safe from any thread, any number of times.
    virtual void cancel() = 0;
};

struct EngineStats {
    StreamCounters stream;
    int width = 0;   // frame size the engine currently expects
    int height = 0;
    bool thread_running = false;
    std::chrono::nanoseconds thread_cpu{0};  // processor time used by the acquisition thread so far
};

class StreamingEngine final : public AcquisitionEngine, private FrameHandOver {
public:
    struct Setup {
        std::unique_ptr<StreamSource> source;
        std::shared_ptr<FrameBuffer> frame_buffer;  // the library's latest-frame buffer
        int width = 0;                              // frame size the scanner was set to
        int height = 0;
        uint32_t packet_size = 0;                   // the endpoint's max packet size
        std::function<void()> device_removed;       // the device-removal notice
    };

    // An engine ready to start, or null when the setup is unusable (no source, a zero frame size or
    // packet size, a frame larger than the buffers) or the receive buffer cannot be allocated.
    static std::shared_ptr<StreamingEngine> create(Setup setup);
    ~StreamingEngine() override;
    StreamingEngine(const StreamingEngine&) = delete;
    StreamingEngine& operator=(const StreamingEngine&) = delete;

    void set_sensor_type(uint8_t type) { sensor_type_.store(type, std::memory_order_relaxed); }
    // Starts the acquisition thread and returns once it runs (so the scanner's stream may be started).
    // False when no thread could be created.
    bool start();

    uint8_t sensor_type() const override { return sensor_type_.load(std::memory_order_relaxed); }
    void stop() override;
    FrameWait wait_frame(FrameEvent event, std::chrono::milliseconds timeout) override;
    size_t copy_frame(uint8_t* destination, size_t bytes) override;

    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    EngineStats stats() const;

private:
    explicit StreamingEngine(Setup setup);

    void run(cvp::StopSignal& stop);
    void offer(const uint8_t* pixels, size_t bytes) override;
    void frame_complete() override;
    void device_removed() override;
    std::optional<std::chrono::nanoseconds> thread_cpu_now() const;

    std::unique_ptr<StreamSource> source_;
    std::shared_ptr<FrameBuffer> frame_buffer_;
    std::function<void()> device_removed_;
    std::vector<uint8_t> receive_buffer_;
    std::optional<FrameStreamParser> parser_;

    cvp::Event thread_started_{cvp::Event::Reset::Manual};
    std::mutex frame_lock_;
    cvp::Event frame_ready_standard_{cvp::Event::Reset::Auto};
    cvp::Event frame_ready_extension_{cvp::Event::Reset::Auto};
    std::atomic<uint8_t> sensor_type_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> cpu_clock_valid_{false};
    std::atomic<clockid_t> cpu_clock_{};
    std::atomic<int64_t> final_cpu_ns_{0};

    cvp::WorkerThread thread_;  // last: ended before anything it uses goes
};

}  // namespace scancore
