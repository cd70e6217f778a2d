// The scanner's image stream on its bulk-IN endpoint: a frame clock renders frames through the physics
// model at the current frame rate while the stream is on, and bulk reads take them.
//
// One frame is one transfer: a header packet (sync marker, frame number, width, height) followed by
// the pixels. A read of N bytes takes min(N, what is left) of the transfer being read; a transfer that
// was only partly read is finished by the next reads before a newer one starts. The device keeps only
// the newest complete transfer waiting: a frame nobody read is replaced by the next one (counted as
// dropped). Reads wait for a frame until their deadline, a cancellation, a pipe abort or power-off.
//
// Thread-safety: every member function may be called from any thread. The frame clock is a thread
// owned by the stream and stopped (and joined) by its destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "call_result.h"
#include "scanner_physics.h"

namespace lyrasim {

struct StreamStats {
    uint64_t produced = 0;    // transfers the frame clock completed
    uint64_t delivered = 0;   // transfers a read started
    uint64_t dropped = 0;     // transfers replaced or discarded before any read took them
    uint64_t emptyReads = 0;  // injected empty reads served
};

// Stream corruptions, each for the next `count` transfers (empty reads: the next reads).
struct StreamFaults {
    uint32_t emptyReads = 0;
    uint32_t headerMid = 0;     // header packet in the middle: a frame tail, then header, then the frame
    uint32_t headerAtEnd = 0;   // pixels first, header packet last
    uint32_t headerSize = 0;    // header announces headerWidth x headerHeight instead of the real size
    uint16_t headerWidth = 0;
    uint16_t headerHeight = 0;
};

class FrameStream {
public:
    using Clock = std::chrono::steady_clock;
    enum class FrameClock { Running, Manual };  // Manual: frames only come from produce_frame()

    FrameStream(ScannerPhysics& physics, uint16_t packetBytes, FrameClock clock = FrameClock::Running);
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // The sensor state and the stream switch as the device holds them now. Switching the stream on
    // restarts the frame numbering; switching it off discards the transfers not yet read.
    void configure(const SensorState& state, bool streaming);
    // Power: off discards everything and makes reads fail with kErrDeviceNotConnected.
    void set_powered(bool powered);
    // Pipe abort: reads in progress fail with kErrOperationAborted.
    void abort_reads();

    // One bulk read into dst (its size is the requested length).
    CallResult read(std::span<uint8_t> dst, Clock::time_point deadline, std::stop_token stop);

    // One tick of the frame clock: renders and publishes a frame when the stream is on.
    void produce_frame();

    void add_faults(const StreamFaults& f);
    void clear_faults();
    StreamFaults faults() const;
    StreamStats stats() const;

private:
    struct Transfer {
        std::vector<uint8_t> bytes;  // grows to the largest transfer seen, never shrinks
        size_t length = 0;
        size_t offset = 0;
        bool ready = false;
    };
    enum class Layout { Normal, HeaderMid, HeaderAtEnd };

    void clock_loop(std::stop_token stop);
    Clock::duration period_locked() const;
    void discard_locked();

    ScannerPhysics& physics_;
    const uint16_t packetBytes_;

    mutable std::mutex mu_;  // guards everything below except render_
    std::condition_variable_any cv_;
    SensorState sensor_;
    bool streaming_ = false;
    bool powered_ = true;
    uint64_t frameIndex_ = 0;
    uint64_t streamEpoch_ = 0;  // changes when the stream stops or loses power
    uint64_t abortEpoch_ = 0;
    Clock::time_point nextTick_{};
    Transfer current_;  // being read
    Transfer next_;     // newest complete transfer, waiting
    StreamFaults faults_;
    StreamStats stats_;

    std::mutex produceMu_;  // one producer at a time; guards render_
    Transfer render_;

    std::jthread clock_;  // last member: stopped and joined first
};

}  // namespace lyrasim
