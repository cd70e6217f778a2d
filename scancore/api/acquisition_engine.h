// The acquisition engine as the rest of the library sees it.
//
// The engine (the thread that streams frames from the scanner's bulk IN endpoint, StreamingEngine) is
// created by the first capture start and destroyed by LIVESCAN_Close or a channel change. Readers wait for
// a frame on one of the engine's two frame events and then copy the newest complete frame under the
// engine's frame lock. An engine without a stream (a stand-in in tests) has no frames: its waits answer
// at once that none will come.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scancore {

// The latest-frame buffer: the newest complete frame, as the engine last copied it.
using FrameBuffer = std::vector<uint8_t>;

// The two frame events; each completed frame signals both once. LIVESCAN_GetFPRawData waits on the
// standard one, CVLS_GetFPRawData (and the threads that read through it) on the extension one, so the
// two kinds of reader never take each other's signal.
enum class FrameEvent { Standard, Extension };

enum class FrameWait {
    Frame,    // a frame completed since the event was last taken
    Timeout,  // none within the time given
    Stopped,  // the engine has stopped: no frame will come
};

class AcquisitionEngine {
public:
    virtual ~AcquisitionEngine() = default;
    // Byte 3 of the hardware information, read at capture start (0 when that failed).
    virtual uint8_t sensor_type() const = 0;
    // Stops the streaming thread: cancels its transfer and waits a bounded time for it to end. Waiting
    // readers are woken and told that the engine has stopped.
    virtual void stop() = 0;

    // Waits up to `timeout` for the next frame on `event` (auto-reset: a frame that nobody waited for is
    // taken at once by the next wait).
    virtual FrameWait wait_frame(FrameEvent /*event*/, std::chrono::milliseconds /*timeout*/) {
        return FrameWait::Stopped;
    }
    // Copies the first `bytes` bytes of the newest complete frame (at most the whole frame buffer) under
    // the frame lock; returns the bytes copied.
    virtual size_t copy_frame(uint8_t* /*destination*/, size_t /*bytes*/) { return 0; }
};

}  // namespace scancore
