/*
 * Parses one bulk transfer of the image stream per step and hands complete frames over. step reads
 * one frame plus one packet into the receive buffer, looks for the sync marker at packet starts
 * and branches. A header at offset 0 either announces a new usable size, which is adopted and the
 * rest of that frame discarded, or starts a frame of the current size, whose pixels are offered. A
 * header further in either ends a whole frame or forces a discard to get back in step. valid_
 * carries the received byte count between these helpers and step, which completes a frame when it
 * reaches frame_size_.
 */
#include "api/frame_stream_parser.h"

#include <algorithm>
#include <cstring>

#include "api/engine_tuning.h"
#include "protocol/lyra_protocol.h"

namespace scancore {

namespace proto = lyra::proto;

namespace {

// Relaxed ordering: each counter is only counted, and no other data is published through it.
void bump(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

// A header outside these limits is not adopted; header_at_start then treats the transfer as a
// frame of the current size.
bool announced_size_usable(int width, int height) {
    return width >= kMinAnnouncedWidth && width <= kMaxFrameWidth && height >= kMinAnnouncedHeight &&
           height <= kMaxFrameHeight;
}

}  // namespace

FrameStreamParser::FrameStreamParser(BulkSource& source, FrameHandOver& hand_over, std::span<uint8_t> receive,
                                     int width, int height, uint32_t packet)
    : source_(source), hand_over_(hand_over), receive_(receive), packet_(packet), width_(width), height_(height) {
    // Example: 640 x 640 with a 512-byte packet gives frame_size_ 409600 and transfer_length_
    // 410112.
    frame_size_ = static_cast<size_t>(width) * static_cast<size_t>(height);
    transfer_length_ = static_cast<uint32_t>(frame_size_ + packet_);
}

StreamCounters FrameStreamParser::counters() const {
    StreamCounters c;
    c.transfers = transfers_.load(std::memory_order_relaxed);
    c.frames = frames_.load(std::memory_order_relaxed);
    c.discards = discards_.load(std::memory_order_relaxed);
    c.size_changes = size_changes_.load(std::memory_order_relaxed);
    c.empty_reads = empty_reads_.load(std::memory_order_relaxed);
    return c;
}

FrameStreamParser::Step FrameStreamParser::step() {
    const uint32_t asked = static_cast<uint32_t>(std::min<size_t>(transfer_length_, receive_.size()));
    // Clamping to `asked` keeps a source that reports more than it was asked for from pushing
    // offsets past the buffer.
    const uint32_t received = std::min(source_.read(receive_.data(), asked), asked);
    bump(transfers_);
    // A transfer of at most one packet holds no pixels; only a read of nothing counts towards the
    // removal notice.
    if (received <= packet_) {
        if (received == 0) count_empty_read();
        return Step::Idle;
    }
    // A transfer without any marker leaves valid_ unchanged, so it can neither start nor finish a
    // frame.
    const long at = find_marker(received);
    if (at == 0)
        header_at_start(received);
    else if (at > 0)
        header_inside(static_cast<size_t>(at), received);
    // After a size change valid_ is 0, so the frame that announced the new size is never
    // signalled.
    if (valid_ >= frame_size_) {
        hand_over_.frame_complete();
        bump(frames_);
        valid_ = 0;
    }
    return Step::Parsed;
}

long FrameStreamParser::find_marker(uint32_t received) const {
    // Only whole packets are checked. With packet 512 and 1000 bytes received, only offset 0
    // qualifies, so a marker in a trailing partial packet is not found.
    for (size_t at = 0; at + packet_ <= received; at += packet_)
        if (std::memcmp(receive_.data() + at, proto::kSyncMarker, sizeof proto::kSyncMarker) == 0)
            return static_cast<long>(at);
    return -1;
}

void FrameStreamParser::header_at_start(uint32_t received) {
    const int width = proto::get_u16(receive_.data() + proto::kFrameHeaderWidthOffset);
    const int height = proto::get_u16(receive_.data() + proto::kFrameHeaderHeightOffset);
    // Never 0, since step returned Idle for transfers of at most one packet.
    const size_t pixels = received - packet_;
    if ((width != width_.load(std::memory_order_relaxed) || height != height_.load(std::memory_order_relaxed)) &&
        announced_size_usable(width, height)) {
        adopt(width, height);
        // frame_size_ is already the new size here. A transfer that held the whole new frame needs
        // no discard.
        if (frame_size_ > pixels) discard(frame_size_ - pixels);
        valid_ = 0;
        return;
    }
    // The same size, or one outside the limits: a frame of the current size.
    hand_over_.offer(receive_.data() + packet_, pixels);
    valid_ = pixels;
}

void FrameStreamParser::header_inside(size_t at, uint32_t received) {
    // `at` is a packet start at or after packet_ with room for a whole packet, so after >= 0.
    const size_t after = received - at - packet_;
    if (after == 0) {
        // The header ends the transfer: what came before it is a whole frame.
        hand_over_.offer(receive_.data(), frame_size_);
        valid_ = frame_size_;
        return;
    }
    // A frame began inside this transfer: read away its rest so that the next transfer starts at a header.
    discard(frame_size_ - after);
    valid_ = 0;
}

void FrameStreamParser::adopt(int width, int height) {
    // Width and height are atomic so that width() and height() can be read from other threads;
    // frame_size_ and transfer_length_ are used only by the parsing thread.
    width_.store(width, std::memory_order_relaxed);
    height_.store(height, std::memory_order_relaxed);
    frame_size_ = static_cast<size_t>(width) * static_cast<size_t>(height);
    transfer_length_ = static_cast<uint32_t>(frame_size_ + packet_);
    bump(size_changes_);
}

void FrameStreamParser::discard(size_t bytes) {
    // One read, capped at the buffer size; the bytes are thrown away.
    const uint32_t asked = static_cast<uint32_t>(std::min(bytes, receive_.size()));
    source_.read(receive_.data(), asked);
    bump(discards_);
}

void FrameStreamParser::count_empty_read() {
    bump(empty_reads_);
    // The streak is never reset, so the notice goes out at most once for this thread.
    if (empty_streak_ == kEmptyReadsBeforeNotice) hand_over_.device_removed();
    if (empty_streak_ <= kEmptyReadsBeforeNotice) ++empty_streak_;
}

}  // namespace scancore
