/*
 * Simulates the bulk-IN image stream. A clock thread ticks at the frame rate and calls
 * produce_frame, which renders into render_ outside mu_ and swaps the result into next_. read
 * moves next_ into current_ once current_ is used up, then copies bytes out. produceMu_ lets only
 * one producer run at a time, and streamEpoch_ and abortEpoch_ let work in progress notice a stop,
 * power-off or pipe abort that happened in the meantime; injected stream faults are counters that
 * reads and frame production use up.
 */
#include "frame_stream.h"

#include <lyra_protocol.h>

#include <algorithm>
#include <cstring>

namespace lyrasim {

namespace p = lyra::proto;
using cvp::devlink::kErrDeviceNotConnected;
using cvp::devlink::kErrOperationAborted;
using cvp::devlink::kErrSemTimeout;

FrameStream::FrameStream(ScannerPhysics& physics, uint16_t packetBytes, FrameClock clock)
    : physics_(physics), packetBytes_(packetBytes) {
    // With Manual, clock_ stays default-constructed and not joinable, so the destructor skips the
    // join.
    if (clock == FrameClock::Running) clock_ = std::jthread([this](std::stop_token st) { clock_loop(st); });
}

FrameStream::~FrameStream() {
    if (clock_.joinable()) {
        // The stop request also wakes clock_loop's waits, since they take the stop token.
        clock_.request_stop();
        clock_.join();
    }
}

FrameStream::Clock::duration FrameStream::period_locked() const {
    const int fps = std::max<int>(1, sensor_.frameRate);
    // A frame rate of 0 is treated as 1; at 15 fps the period is one second divided by 15, about
    // 66.7 ms.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / fps;
}

void FrameStream::discard_locked() {
    // Only a waiting unread transfer counts as dropped. Bumping streamEpoch_ makes a frame that is
    // still rendering throw itself away.
    if (next_.ready) ++stats_.dropped;
    next_.ready = false;
    current_.length = current_.offset = 0;
    ++streamEpoch_;
}

void FrameStream::configure(const SensorState& state, bool streaming) {
    std::lock_guard lock(mu_);
    // Only a change from off to on counts as starting, so reconfiguring a running stream keeps its
    // frame numbers and its tick.
    const bool starting = streaming && !streaming_;
    if (streaming_ && !streaming) discard_locked();
    sensor_ = state;
    streaming_ = streaming;
    if (starting) {
        frameIndex_ = 0;
        // The first frame comes one period after the stream is switched on.
        nextTick_ = Clock::now() + period_locked();
    }
    cv_.notify_all();
}

void FrameStream::set_powered(bool powered) {
    std::lock_guard lock(mu_);
    if (!powered) {
        discard_locked();
        streaming_ = false;
    }
    powered_ = powered;
    cv_.notify_all();
}

void FrameStream::abort_reads() {
    std::lock_guard lock(mu_);
    // An epoch count instead of a flag: only reads that began before this abort fail, and later
    // reads wait normally.
    ++abortEpoch_;
    cv_.notify_all();
}

CallResult FrameStream::read(std::span<uint8_t> dst, Clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!powered_) return CallResult::error(kErrDeviceNotConnected);
    // Injected empty reads are served ahead of the length check and without waiting.
    if (faults_.emptyReads > 0) {
        --faults_.emptyReads;
        ++stats_.emptyReads;
        return CallResult::done(0);
    }
    if (dst.empty()) return CallResult::done(0);
    const uint64_t abortEpoch = abortEpoch_;
    auto ready = [&] {
        return !powered_ || abortEpoch_ != abortEpoch || next_.ready || current_.offset < current_.length;
    };
    // With a stop token, wait_until returns the predicate's value; false means the deadline passed
    // or a stop was requested.
    if (!cv_.wait_until(lock, stop, deadline, ready)) {
        return CallResult::error(stop.stop_requested() ? kErrOperationAborted : kErrSemTimeout);
    }
    if (!powered_) return CallResult::error(kErrDeviceNotConnected);
    if (abortEpoch_ != abortEpoch) return CallResult::error(kErrOperationAborted);
    // A new transfer starts only when the current one is fully read, so a partly read frame is
    // finished first.
    if (current_.offset >= current_.length) {
        std::swap(current_, next_);
        next_.ready = false;
        current_.offset = 0;
        ++stats_.delivered;
    }
    // With a 614912-byte transfer, a read of 16384 bytes after 600000 have been taken returns the
    // remaining 14912.
    const size_t n = std::min(dst.size(), current_.length - current_.offset);
    std::memcpy(dst.data(), current_.bytes.data() + current_.offset, n);
    current_.offset += n;
    return CallResult::done(static_cast<uint32_t>(n));
}

void FrameStream::produce_frame() {
    // produceMu_ is held through the whole render, so the clock thread and direct calls never
    // share render_.
    std::lock_guard produce(produceMu_);
    SensorState s;
    uint64_t index = 0;
    uint64_t epoch = 0;
    Layout layout = Layout::Normal;
    uint16_t announcedW = 0, announcedH = 0;
    {
        std::lock_guard lock(mu_);
        if (!streaming_ || !powered_) return;
        s = sensor_;
        index = frameIndex_++;
        epoch = streamEpoch_;
        announcedW = s.windowWidth;
        announcedH = s.windowHeight;
        // A mid header wins over an end header in the same frame; the size fault is independent of
        // both.
        if (faults_.headerMid > 0) {
            --faults_.headerMid;
            layout = Layout::HeaderMid;
        } else if (faults_.headerAtEnd > 0) {
            --faults_.headerAtEnd;
            layout = Layout::HeaderAtEnd;
        }
        if (faults_.headerSize > 0) {
            --faults_.headerSize;
            announcedW = faults_.headerWidth;
            announcedH = faults_.headerHeight;
        }
    }

    const size_t P = packetBytes_;
    const size_t F = size_t{s.windowWidth} * s.windowHeight;
    // Where the header and the pixels go in the transfer.
    size_t lead = 0, headerAt = 0, pixelsAt = P;
    if (layout == Layout::HeaderMid) {
        // For a 640 x 640 window with 512-byte packets, F is 409600 and lead is 204800. The header
        // then sits at 204800, the pixels at 205312, and the length is 614912.
        lead = (F / 2) / P * P;  // headers are only looked for at packet starts
        headerAt = lead;
        pixelsAt = lead + P;
    } else if (layout == Layout::HeaderAtEnd) {
        pixelsAt = 0;
        // Pixels start at 0 and the header follows them, so the length stays P + F.
        headerAt = F;
    }
    render_.length = lead + P + F;
    // The buffer only ever grows, so a smaller window reuses the larger allocation.
    if (render_.bytes.size() < render_.length) render_.bytes.resize(render_.length);
    uint8_t* t = render_.bytes.data();

    physics_.render(s, index, t + pixelsAt);
    // The lead bytes are copied from the last lead bytes of the rendered pixels.
    if (lead > 0) std::memcpy(t, t + pixelsAt + F - lead, lead);  // looks like the tail of a frame
    uint8_t* h = t + headerAt;
    std::memset(h, 0, P);
    std::memcpy(h, p::kSyncMarker, sizeof p::kSyncMarker);
    // The frame number is cut to 32 bits in the header.
    p::put_u32(h + 4, static_cast<uint32_t>(index));
    p::put_u16(h + p::kFrameHeaderWidthOffset, announcedW);
    p::put_u16(h + p::kFrameHeaderHeightOffset, announcedH);

    std::lock_guard lock(mu_);
    // A changed epoch means the stream stopped or lost power while rendering, even if it was
    // switched on again since; the frame is thrown away.
    if (!streaming_ || !powered_ || epoch != streamEpoch_) return;  // stopped while rendering
    if (next_.ready) ++stats_.dropped;
    // Swapping instead of copying leaves the old next_ buffer in render_ for the next frame.
    std::swap(next_, render_);
    next_.ready = true;
    next_.offset = 0;
    ++stats_.produced;
    cv_.notify_all();
}

void FrameStream::clock_loop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
        if (!streaming_ || !powered_) {
            cv_.wait(lock, stop, [&] { return streaming_ && powered_; });
            continue;
        }
        const Clock::time_point tick = nextTick_;
        const uint64_t epoch = streamEpoch_;
        // Woken early when the stream stops or restarts; then the loop starts over.
        if (cv_.wait_until(lock, stop, tick, [&] { return !streaming_ || !powered_ || streamEpoch_ != epoch || nextTick_ != tick; }))
            continue;
        if (stop.stop_requested()) break;
        const Clock::time_point now = Clock::now();
        nextTick_ = tick + period_locked();
        // If rendering made the clock miss ticks, the next tick is one period from now, so frames
        // are not produced back to back to catch up.
        if (nextTick_ < now) nextTick_ = now + period_locked();  // fell behind: skip, do not burst
        // produce_frame takes mu_ itself, and mu_ is released while rendering so reads are not
        // blocked.
        lock.unlock();
        try {
            produce_frame();
        } catch (...) {
            // No memory for the frame, or the physics model failed: this frame is skipped.
        }
        lock.lock();
    }
}

void FrameStream::add_faults(const StreamFaults& f) {
    std::lock_guard lock(mu_);
    // Empty-read and layout counts add up, while a new header size fault replaces the count and
    // the size of the previous one.
    faults_.emptyReads += f.emptyReads;
    faults_.headerMid += f.headerMid;
    faults_.headerAtEnd += f.headerAtEnd;
    if (f.headerSize > 0) {
        faults_.headerSize = f.headerSize;
        faults_.headerWidth = f.headerWidth;
        faults_.headerHeight = f.headerHeight;
    }
}

void FrameStream::clear_faults() {
    std::lock_guard lock(mu_);
    faults_ = {};
}

StreamFaults FrameStream::faults() const {
    std::lock_guard lock(mu_);
    return faults_;
}

StreamStats FrameStream::stats() const {
    std::lock_guard lock(mu_);
    return stats_;
}

}  // namespace lyrasim
