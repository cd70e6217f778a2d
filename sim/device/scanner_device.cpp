/*
 * Simulates one scanner behind a link. call() takes the device mutex, counts the call and consults
 * the fault plan. Otherwise it dispatches on the control code to descriptor, configuration, pipe
 * and vendor-request handlers that read and change state_. FrameStream gets the sensor state and
 * the streaming flag after each change that can affect them: construction, plug and every control
 * transfer. Waits with nothing to return sleep on cv_ and wake at unplug, at a bump of abortEpoch_
 * or on the stop token; bulk reads instead drop the device lock and block inside the stream.
 */
#include "scanner_device.h"

#include <lyra_protocol.h>

#include <algorithm>
#include <cstring>

#include "usb_descriptors.h"
#include "vendor_requests.h"

namespace lyrasim {

namespace p = lyra::proto;
using namespace cvp::devlink;  // LinkError codes

namespace {

// A read-type answer of a fixed block, cut to the caller's buffer. An empty buffer is a malformed call.
CallResult copy_out(std::span<uint8_t> out, std::span<const uint8_t> block) {
    // Answers are truncated silently: an 18-byte descriptor read into an 8-byte buffer copies 8
    // bytes and reports 8 done.
    if (out.empty()) return CallResult::error(kErrInvalidParameter);
    const size_t n = std::min(out.size(), block.size());
    std::memcpy(out.data(), block.data(), n);
    return CallResult::done(static_cast<uint32_t>(n));
}

// The first four bytes of the input carry the pipe number. Shorter input yields nullopt, which
// every caller turns into kErrInvalidParameter.
std::optional<uint32_t> read_pipe_number(std::span<const uint8_t> in) {
    if (in.size() < 4) return std::nullopt;
    return p::get_u32(in.data());
}

}  // namespace

ScannerDevice::ScannerDevice(const DeviceIdentity& id, std::unique_ptr<ScannerPhysics> physics,
                             FrameStream::FrameClock clock)
    : physics_(std::move(physics)) {
    state_.id = id;
    // The factory writes its data for the sensor as it powers up with the factory defaults.
    DeviceState probe;
    probe.id = id;
    // The probe is a throwaway device in its factory-default state. The physics model sees the
    // sensor as it would be at power-on rather than state_, whose memories are only set below from
    // the result.
    probe.memory.defaultSets[0] = probe.memory.defaultSets[1] = factory_defaults(id);
    probe.runtime = power_on_runtime(id, probe.memory);
    // The system area starts zeroed at its full size; a physics model that writes nothing, such as
    // the test pattern, leaves it that way.
    std::vector<uint8_t> systemArea(p::kSystemAreaBytes, 0);
    physics_->write_factory_data(sensor_state(probe), systemArea);
    // The stored memories are built from the written system area, and the power-on runtime is then
    // derived from those memories, so these two steps must stay in this order.
    state_.memory = factory_memory(id, systemArea);
    state_.runtime = power_on_runtime(id, state_.memory);
    // The stream borrows the physics model, so it is created after physics_ is set and reset first
    // in the destructor.
    stream_ = std::make_unique<FrameStream>(*physics_, facts::kImageMaxPacket, clock);
    // The lock is taken only because reconfigure_stream_locked expects mu_ to be held.
    std::lock_guard lock(mu_);
    reconfigure_stream_locked();
}

ScannerDevice::~ScannerDevice() {
    unplug();      // ends every wait of a call still running
    stream_.reset();  // joins the frame clock before the physics model goes
}

void ScannerDevice::reconfigure_stream_locked() {
    // Streaming runs only while the runtime says streaming and the device is plugged in.
    stream_->configure(sensor_state(state_), state_.runtime.streaming && plugged_);
}

void ScannerDevice::abort_pipes_locked() {
    // Bumping the epoch ends every abortable wait_nothing_locked that began before it, and
    // abort_reads ends bulk reads in the stream; callers hold mu_.
    ++abortEpoch_;
    cv_.notify_all();
    stream_->abort_reads();
}

void ScannerDevice::unplug() {
    std::lock_guard lock(mu_);
    plugged_ = false;
    // Waking every waiter makes each blocked wait see !plugged_ and return kErrDeviceNotConnected;
    // the stream is powered off separately.
    cv_.notify_all();
    if (stream_) stream_->set_powered(false);
}

void ScannerDevice::plug() {
    std::lock_guard lock(mu_);
    // A duplicate plug changes nothing, so the runtime is not reset by it.
    if (plugged_) return;
    // The runtime is rebuilt from the kept memories, so everything outside the memories returns to
    // its power-on values.
    state_.runtime = power_on_runtime(state_.id, state_.memory);
    plugged_ = true;
    stream_->set_powered(true);
    reconfigure_stream_locked();
}

bool ScannerDevice::plugged() const {
    std::lock_guard lock(mu_);
    return plugged_;
}

void ScannerDevice::add_fault(uint32_t request, FaultKind kind, int count) {
    std::lock_guard lock(mu_);
    faults_.add(request, kind, count);
}

// Stream faults go straight to the stream, which guards them with its own mutex, so mu_ is not
// taken.
void ScannerDevice::add_stream_faults(const StreamFaults& f) { stream_->add_faults(f); }

void ScannerDevice::clear_faults() {
    {
        std::lock_guard lock(mu_);
        faults_.clear();
    }
    // The stream's faults are cleared after mu_ is released, so both locks are never held together
    // here.
    stream_->clear_faults();
}

DeviceStats ScannerDevice::stats() const {
    DeviceStats s;
    {
        std::lock_guard lock(mu_);
        s = stats_;
    }
    // Stream stats are read outside mu_, so the two parts may come from slightly different
    // moments.
    s.stream = stream_->stats();
    return s;
}

DeviceState ScannerDevice::snapshot() const {
    std::lock_guard lock(mu_);
    return state_;
}

bool ScannerDevice::physics_control(const std::vector<std::string>& words, std::string& reply) {
    return physics_->control(words, reply);
}

CallResult ScannerDevice::call(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                               uint32_t timeoutMs, std::stop_token stop) {
    // The deadline is fixed on entry, so time spent waiting for mu_ counts against the call's
    // time-out.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(mu_);
    ++stats_.calls;
    // Calls on an unplugged device are counted in calls but fail at once, without consulting the
    // fault plan.
    if (!plugged_) return CallResult::error(kErrDeviceNotConnected);

    std::optional<uint8_t> vendorRequest;
    // For a control transfer, byte 4 of the setup input is the vendor request number, which the
    // fault plan can match on as well as the code.
    if (code == p::kIoctlControlTransfer && in.size() >= p::kControlRequestBytes) vendorRequest = in[4];
    CallResult r;
    // A matching fault is taken from the plan. A Fail fault answers with an immediate stall; any
    // other kind holds the call until its deadline, stop or unplug, and the real handler never
    // runs.
    if (const auto fault = faults_.take(code, vendorRequest)) {
        if (*fault == FaultKind::Fail) {
            ++stats_.failed;
            return CallResult::stall();
        }
        ++stats_.stalled;
        // Not abortable: a pipe abort does not end an injected stall.
        r = wait_nothing_locked(lock, deadline, stop, false);
    } else {
        r = dispatch_locked(code, in, out, lock, deadline, stop);
    }
    // Time-outs and cancellations are counted on every path, injected or real. A cancel counts
    // only when the stop token was requested, not when a pipe abort ended the call.
    if (r.status == kErrSemTimeout) ++stats_.timedOut;
    if (r.status == kErrOperationAborted && stop.stop_requested()) ++stats_.cancelled;
    return r;
}

CallResult ScannerDevice::wait_nothing_locked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                                              const std::stop_token& stop, bool abortable) {
    // Capturing the epoch before waiting means only aborts issued after the wait began can end it.
    const uint64_t epoch = abortEpoch_;
    // The stop_token overload of wait_until also returns when stop is requested.
    cv_.wait_until(lock, stop, deadline, [&] { return !plugged_ || (abortable && abortEpoch_ != epoch); });
    // Unplug takes precedence over stop and abort when several happened at once.
    if (!plugged_) return CallResult::error(kErrDeviceNotConnected);
    if (stop.stop_requested() || (abortable && abortEpoch_ != epoch)) return CallResult::error(kErrOperationAborted);
    return CallResult::error(kErrSemTimeout);
}

CallResult ScannerDevice::dispatch_locked(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                                          std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                                          const std::stop_token& stop) {
    DeviceRuntime& rt = state_.runtime;
    // Configuration 0 means unconfigured; the pipe table and every pipe call need a nonzero
    // configuration.
    const bool configured = rt.configuration != 0;
    switch (code) {
        case p::kIoctlGetDeviceDescriptor: {
            const auto d = device_descriptor(state_.id);
            return copy_out(out, d);
        }
        case p::kIoctlGetConfigDescriptor: return copy_out(out, configuration_descriptor());
        case p::kIoctlGetStringDescriptor: {
            if (in.size() < 4) return CallResult::error(kErrInvalidParameter);
            const auto d = string_descriptor(state_.id, in[0]);
            // An unknown string index gives an empty descriptor, answered with a stall.
            if (d.empty()) return CallResult::stall();
            return copy_out(out, d);
        }
        case p::kIoctlGetDriverVersion: {
            if (out.size() < 4) return CallResult::error(kErrInvalidParameter);
            p::put_u32(out.data(), facts::kDriverVersion);
            return CallResult::done(4);
        }
        case p::kIoctlStandardRequest: return standard_request_locked(in, out);
        case p::kIoctlGetPipeTable:
            if (!configured) return CallResult::stall();
            // The table reflects the current alternate setting, so it changes after
            // select-alt-setting.
            return copy_out(out, pipe_table(rt.altSetting, state_.id.pipeTable));
        case p::kIoctlSelectAltSetting: {
            if (in.size() < 2) return CallResult::error(kErrInvalidParameter);
            if (!configured || in[0] != facts::kInterfaceNumber || in[1] >= facts::kAltSettingCount)
                return CallResult::stall();
            rt.altSetting = in[1];
            // Changing the setting aborts pending status waits and stream reads, because their
            // pipes belong to the old setting.
            abort_pipes_locked();
            return CallResult::done(0);
        }
        case p::kIoctlResetPipe:
        case p::kIoctlAbortPipe: {
            const auto pipe = read_pipe_number(in);
            const auto eps = setting_endpoints(rt.altSetting);
            // Pipe numbers index the current setting's endpoint list: setting 0 has only pipe 0,
            // and setting 1 has pipes 0 and 1.
            if (!pipe || !configured || *pipe >= eps.size()) return CallResult::error(kErrInvalidParameter);
            // Reset only validates the pipe. Abort ends bulk reads in the stream, or bumps
            // abortEpoch_ to end status waits on the interrupt pipe.
            if (code == p::kIoctlAbortPipe) {
                if (eps[*pipe].type == PipeType::Bulk) {
                    stream_->abort_reads();
                } else {
                    ++abortEpoch_;
                    cv_.notify_all();
                }
            }
            return CallResult::done(0);
        }
        case p::kIoctlPipeRead: return pipe_read_locked(in, out, lock, deadline, stop);
        case p::kIoctlPipeWrite: {
            const auto pipe = read_pipe_number(in);
            const auto eps = setting_endpoints(rt.altSetting);
            if (!pipe || !configured || *pipe >= eps.size() || eps[*pipe].is_in())
                return CallResult::error(kErrInvalidParameter);
            return CallResult::done(static_cast<uint32_t>(out.size()));  // (no OUT pipe exists today)
        }
        case p::kIoctlIsoRead:
        case p::kIoctlIsoWrite: {
            // The scanner has no isochronous endpoint, so no pipe number names one.
            return CallResult::error(kErrInvalidParameter);
        }
        case p::kIoctlControlTransfer: {
            // Malformed setup input is refused here; the vendor handler then changes state_
            // directly.
            const auto setup = parse_control_setup(in);
            if (!setup) return CallResult::error(kErrInvalidParameter);
            const CallResult r = handle_vendor_request(state_, *setup, out);
            // Every control transfer, successful or not, pushes the possibly changed sensor state
            // and streaming flag to the stream.
            reconfigure_stream_locked();
            return r;
        }
        default: return CallResult::error(kErrNotSupported);
    }
}

CallResult ScannerDevice::standard_request_locked(std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (in.size() < p::kStandardRequestBytes) return CallResult::error(kErrInvalidParameter);
    DeviceRuntime& rt = state_.runtime;
    const uint8_t request = in[0];
    const uint16_t value = p::get_u16(&in[2]);
    switch (request) {
        case p::kStdGetConfiguration: {
            const uint8_t b[1] = {rt.configuration};
            return copy_out(out, b);
        }
        case p::kStdSetConfiguration:
            // Only 0 (unconfigure) and the one configuration value are accepted; any other value
            // stalls.
            if (value != 0 && value != facts::kConfigurationValue) return CallResult::stall();
            rt.configuration = static_cast<uint8_t>(value);
            // A new configuration resets the alternate setting to 0 and aborts outstanding status
            // waits and stream reads.
            rt.altSetting = 0;
            abort_pipes_locked();
            return CallResult::done(0);
        case p::kStdGetInterface: {
            if (rt.configuration == 0) return CallResult::stall();
            const uint8_t b[1] = {rt.altSetting};
            return copy_out(out, b);
        }
        default: return CallResult::stall();
    }
}

CallResult ScannerDevice::pipe_read_locked(std::span<const uint8_t> in, std::span<uint8_t> out,
                                           std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                                           const std::stop_token& stop) {
    const auto pipe = read_pipe_number(in);
    const auto eps = setting_endpoints(state_.runtime.altSetting);
    if (!pipe || state_.runtime.configuration == 0 || *pipe >= eps.size() || !eps[*pipe].is_in())
        return CallResult::error(kErrInvalidParameter);
    // Interrupt reads are abortable waits, so a pipe abort or a setting change ends them with
    // kErrOperationAborted.
    if (eps[*pipe].type == PipeType::Interrupt) {
        // The status endpoint has nothing to report: reads wait until they are ended.
        return wait_nothing_locked(lock, deadline, stop, true);
    }
    // The device lock is released during the bulk read so that other calls, including aborts and
    // unplug, can run meanwhile; nothing reads state_ after the lock is taken back.
    lock.unlock();
    const CallResult r = stream_->read(out, deadline, stop);
    lock.lock();
    return r;
}

}  // namespace lyrasim
