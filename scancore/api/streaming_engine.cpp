/*
 * Runs the acquisition thread of a frame stream. create checks the setup and builds the engine,
 * whose parser reads packets from the source into the receive buffer and calls back through
 * FrameHandOver. offer copies pixels into the shared frame buffer, and frame_complete sets both
 * ready events. Readers wait on one event with wait_frame, then copy the frame under frame_lock_.
 * stop ends the thread within a time bound, marks the engine stopped and wakes waiting readers;
 * stats reports the parser counters and the thread's CPU time.
 */
#include "api/streaming_engine.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "api/engine_tuning.h"
#include "platform/log/diagnostic.h"

namespace scancore {

namespace {

constexpr const char* kThreadName = "lyra-acquire";

std::optional<std::chrono::nanoseconds> cpu_time_of(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return std::nullopt;
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

std::shared_ptr<StreamingEngine> StreamingEngine::create(Setup setup) {
    // Negative sides count as 0, so a width of -5 gives a 0-byte frame, which is refused.
    const size_t frame = static_cast<size_t>(std::max(setup.width, 0)) * static_cast<size_t>(std::max(setup.height, 0));
    if (!setup.source || !setup.frame_buffer || frame == 0 || setup.packet_size == 0) return nullptr;
    // The shared buffer must hold at least width × height bytes; for example, 640×480 needs
    // 307200.
    if (setup.width > kMaxFrameWidth || setup.height > kMaxFrameHeight || setup.frame_buffer->size() < frame)
        return nullptr;
    try {
        // An allocation failure, such as of the receive buffer, gives null instead of an
        // exception.
        return std::shared_ptr<StreamingEngine>(new StreamingEngine(std::move(setup)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The receive buffer holds the largest frame plus one packet (at least kFramePacketAllowance),
// whatever the set-up size.
StreamingEngine::StreamingEngine(Setup setup)
    : source_(std::move(setup.source)),
      frame_buffer_(std::move(setup.frame_buffer)),
      device_removed_(std::move(setup.device_removed)),
      receive_buffer_(size_t{kMaxFrameWidth} * kMaxFrameHeight + std::max<size_t>(setup.packet_size, kFramePacketAllowance)) {
    parser_.emplace(*source_, static_cast<FrameHandOver&>(*this), std::span<uint8_t>(receive_buffer_), setup.width, setup.height,
                    setup.packet_size);
    // The thread's cancel hook cancels the source, which lets a read blocked in the parser return.
    thread_.set_cancel_hook([this] { source_->cancel(); });
}

StreamingEngine::~StreamingEngine() {
    stop();
    // thread_ (declared last) is destroyed first; should the thread still run, its destructor keeps
    // cancelling and waits for it.
}

bool StreamingEngine::start() {
    // A stopped engine cannot be started again.
    if (stopped()) return false;
    if (!thread_.start([this](cvp::StopSignal& stop) { run(stop); }, cvp::ThreadPriority::Highest, kThreadName))
        return false;
    // Waits at most kThreadStartWaitMs for run() to signal that it began; start returns true
    // either way.
    thread_started_.wait(kThreadStartWaitMs);
    return true;
}

void StreamingEngine::run(cvp::StopSignal& stop) {
    thread_started_.set();
    clockid_t clock{};
    // The clock id is stored before the release store of the valid flag, so thread_cpu_now never
    // reads an unset id.
    if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) {
        cpu_clock_.store(clock, std::memory_order_relaxed);
        cpu_clock_valid_.store(true, std::memory_order_release);
    }
    while (!stop.requested()) {
        // Idle steps pause so that the loop does not spin while no data comes.
        if (parser_->step() == FrameStreamParser::Step::Idle) stop.sleep_ms(kIdlePauseMs);
    }
    // The exchange clears the flag before the last reading, so from then on stats uses
    // final_cpu_ns_ rather than the clock of the ended thread.
    if (cpu_clock_valid_.exchange(false, std::memory_order_acq_rel)) {
        if (const auto used = cpu_time_of(clock)) final_cpu_ns_.store(used->count(), std::memory_order_relaxed);
    }
}

void StreamingEngine::stop() {
    const auto deadline = std::chrono::steady_clock::now() + kEngineStopBound;
    // Stops in slices until kEngineStopBound has passed. A thread still running then is left to
    // end on its own, and the engine is marked stopped anyway.
    bool ended = thread_.stop(kEngineStopSlice);
    while (!ended && std::chrono::steady_clock::now() < deadline) ended = thread_.stop(kEngineStopSlice);
    if (!ended) cvp::diagnostic("acquisition thread still running after its stop bound; it ends on its own");
    stopped_.store(true, std::memory_order_release);
    // Readers waiting for a frame wake up and find the engine stopped.
    frame_ready_standard_.set();
    frame_ready_extension_.set();
}

FrameWait StreamingEngine::wait_frame(FrameEvent event, std::chrono::milliseconds timeout) {
    if (stopped()) return FrameWait::Stopped;
    cvp::Event& ready = event == FrameEvent::Standard ? frame_ready_standard_ : frame_ready_extension_;
    // Clamped to 0..kInfinite-1, so a long timeout never turns into the infinite wait value; for
    // example, -5 ms becomes 0.
    const auto ms = static_cast<uint32_t>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, cvp::kInfinite - 1));
    const cvp::WaitResult r = ready.wait(ms);
    // Checked again after waking, because stop() sets both events.
    if (stopped()) return FrameWait::Stopped;
    return r == cvp::WaitResult::Signalled ? FrameWait::Frame : FrameWait::Timeout;
}

size_t StreamingEngine::copy_frame(uint8_t* destination, size_t bytes) {
    if (destination == nullptr) return 0;
    std::lock_guard lock(frame_lock_);
    // Copies at most the size of the frame buffer and returns the number of bytes copied.
    const size_t n = std::min(bytes, frame_buffer_->size());
    std::memcpy(destination, frame_buffer_->data(), n);
    return n;
}

void StreamingEngine::offer(const uint8_t* pixels, size_t bytes) {
    // The acquisition thread never blocks on a reader here; the frame that arrives meanwhile is
    // dropped.
    std::unique_lock lock(frame_lock_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // a reader is copying the frame before: it keeps it
    std::memcpy(frame_buffer_->data(), pixels, std::min(bytes, frame_buffer_->size()));
}

void StreamingEngine::frame_complete() {
    // Both events are set for each frame, so standard and extension readers each see it on their
    // own.
    frame_ready_standard_.set();
    frame_ready_extension_.set();
}

void StreamingEngine::device_removed() {
    if (!device_removed_) return;
    try {
        // An exception from the notice stays on this thread and is only logged.
        device_removed_();
    } catch (...) {
        cvp::diagnostic("device-removal notice failed");
    }
}

std::optional<std::chrono::nanoseconds> StreamingEngine::thread_cpu_now() const {
    if (!cpu_clock_valid_.load(std::memory_order_acquire)) return std::nullopt;
    return cpu_time_of(cpu_clock_.load(std::memory_order_relaxed));
}

EngineStats StreamingEngine::stats() const {
    EngineStats s;
    s.stream = parser_->counters();
    s.width = parser_->width();
    s.height = parser_->height();
    s.thread_running = thread_.running();
    // While the thread runs, this is its live CPU clock; after run ends, it is the value stored
    // then (0 if none was taken).
    s.thread_cpu = thread_cpu_now().value_or(std::chrono::nanoseconds(final_cpu_ns_.load(std::memory_order_relaxed)));
    return s;
}

}  // namespace scancore
