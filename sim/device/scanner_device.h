// One simulated scanner behind one link: it answers the driver control calls (USB descriptors, the
// pipe table, configuration and interface setting, pipe reset and abort, bulk reads of the image
// stream, vendor requests on endpoint 0), holds the scanner's memories and state, injects faults and
// owns the physics model and the image stream.
//
// Thread-safety: call() runs on many threads at once (one per connection of the link); the device
// state and the fault plan are guarded by one mutex, the stream has its own (lock order: device, then
// stream). Only stalls and bulk/interrupt reads block, and every one of them ends at its deadline, on
// its stop token, on a pipe abort or at unplug.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "call_result.h"
#include "device_state.h"
#include "fault_plan.h"
#include "frame_stream.h"
#include "link_options.h"
#include "scanner_physics.h"

namespace lyrasim {

struct DeviceStats {
    StreamStats stream;
    uint64_t calls = 0;      // driver control calls received
    uint64_t failed = 0;     // calls failed by an injected fault
    uint64_t stalled = 0;    // calls stalled by an injected fault
    uint64_t timedOut = 0;   // calls that ended at their time-out on the device
    uint64_t cancelled = 0;  // calls abandoned because the caller cancelled (closed its connection)
};

class ScannerDevice {
public:
    using Clock = std::chrono::steady_clock;

    // Builds the scanner as delivered: the physics model writes the factory system area, which is
    // stored transformed. The device starts plugged in.
    ScannerDevice(const DeviceIdentity& id, std::unique_ptr<ScannerPhysics> physics,
                  FrameStream::FrameClock clock = FrameStream::FrameClock::Running);
    ~ScannerDevice();
    ScannerDevice(const ScannerDevice&) = delete;
    ScannerDevice& operator=(const ScannerDevice&) = delete;

    // One driver control call. `out` is the caller's output buffer; for write-type calls it already
    // holds the bytes to send. `stop` is requested when the caller cancels.
    CallResult call(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t timeoutMs,
                    std::stop_token stop);

    // Unplug: calls in progress end with kErrDeviceNotConnected; later calls fail the same way.
    void unplug();
    // Plug back: power-on state (memories kept, everything else reset).
    void plug();
    bool plugged() const;

    void add_fault(uint32_t request, FaultKind kind, int count);
    void add_stream_faults(const StreamFaults& f);
    void clear_faults();
    DeviceStats stats() const;

    // Commands for the physics model ("finger ...").
    bool physics_control(const std::vector<std::string>& words, std::string& reply);

    const DeviceIdentity& identity() const { return state_.id; }
    // Copies of the state, for tests and the control channel.
    DeviceState snapshot() const;
    FrameStream& stream() { return *stream_; }

private:
    CallResult dispatch_locked(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                               std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                               const std::stop_token& stop);
    CallResult standard_request_locked(std::span<const uint8_t> in, std::span<uint8_t> out);
    CallResult pipe_read_locked(std::span<const uint8_t> in, std::span<uint8_t> out,
                                std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                                const std::stop_token& stop);
    // Blocks until the deadline, the stop token, an abort of the status pipe or unplug.
    CallResult wait_nothing_locked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                                   const std::stop_token& stop, bool abortable);
    void reconfigure_stream_locked();
    void abort_pipes_locked();

    std::unique_ptr<ScannerPhysics> physics_;

    mutable std::mutex mu_;  // guards state_, faults_, plugged_, abortEpoch_, stats_
    std::condition_variable_any cv_;
    DeviceState state_;
    FaultPlan faults_;
    bool plugged_ = true;
    uint64_t abortEpoch_ = 0;  // pipe aborts of the interrupt pipe (the stream keeps its own)
    DeviceStats stats_;

    std::unique_ptr<FrameStream> stream_;  // destroyed first: its clock thread uses physics_
};

}  // namespace lyrasim
