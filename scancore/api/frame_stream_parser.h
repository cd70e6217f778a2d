// The acquisition thread's handling of one transfer of the image stream.
//
// The scanner streams frames without being asked: one frame is a header packet (sync marker 07 93 07 93,
// four unused bytes, width and height as little-endian u16) followed by the pixels, and the engine asks
// for a whole frame plus one packet per bulk read. The parser finds frame boundaries by the sync marker
// at packet starts, follows size changes announced by headers, resynchronises when a header falls in
// the middle of a transfer, and hands complete frames over.
//
// A frame counts as complete only when one transfer holds its header and all its pixels, or when a header
// ends a transfer that began with a whole frame. Used by one thread at a time; the counters may be read
// from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace scancore {

// Where the parser reads from: one bulk read of up to `length` bytes; the bytes received, 0 on failure.
class BulkSource {
public:
    virtual ~BulkSource() = default;
    virtual uint32_t read(uint8_t* buffer, uint32_t length) = 0;
};

// Where complete frames go.
class FrameHandOver {
public:
    virtual ~FrameHandOver() = default;
    // The pixels of the frame being received: copied to the latest-frame buffer unless a reader holds it
    // right now (then they are skipped; the frame is still signalled and the reader gets the one before).
    virtual void offer(const uint8_t* pixels, size_t bytes) = 0;
    // A frame is complete: both frame events are signalled.
    virtual void frame_complete() = 0;
    // The eighth empty read: the scanner has most likely been removed.
    virtual void device_removed() = 0;
};

struct StreamCounters {
    uint64_t transfers = 0;     // frame reads (not counting the reads that discard the rest of a frame)
    uint64_t frames = 0;        // frames completed and signalled
    uint64_t discards = 0;      // reads that discarded the rest of a frame to get back in step
    uint64_t size_changes = 0;  // frame sizes adopted from headers
    uint64_t empty_reads = 0;   // reads that brought nothing (failed ones included)
};

class FrameStreamParser {
public:
    // `receive` is the engine's receive buffer (room for the largest frame and one packet); width x height
    // is the frame size the scanner was set to; `packet` the endpoint's max packet size (not 0).
    FrameStreamParser(BulkSource& source, FrameHandOver& hand_over, std::span<uint8_t> receive, int width, int height,
                      uint32_t packet);

    enum class Step {
        Parsed,  // a transfer with frame data was handled
        Idle,    // the read brought at most one packet: the thread pauses before the next
    };
    // One loop of the thread: one bulk read of a frame plus one packet, and what follows from it.
    Step step();

    int width() const { return width_.load(std::memory_order_relaxed); }
    int height() const { return height_.load(std::memory_order_relaxed); }
    size_t frame_size() const { return frame_size_; }
    uint32_t transfer_length() const { return transfer_length_; }
    StreamCounters counters() const;

private:
    // Offset of the first packet start holding the sync marker, or -1.
    long find_marker(uint32_t received) const;
    void header_at_start(uint32_t received);
    void header_inside(size_t at, uint32_t received);
    void adopt(int width, int height);
    void discard(size_t bytes);
    void count_empty_read();

    BulkSource& source_;
    FrameHandOver& hand_over_;
    std::span<uint8_t> receive_;
    const uint32_t packet_;
    std::atomic<int> width_;
    std::atomic<int> height_;
    size_t frame_size_ = 0;
    uint32_t transfer_length_ = 0;
    size_t valid_ = 0;            // bytes of the current frame received so far
    uint32_t empty_streak_ = 0;   // empty reads seen (stops counting once the notice has gone out)

    std::atomic<uint64_t> transfers_{0};
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> discards_{0};
    std::atomic<uint64_t> size_changes_{0};
    std::atomic<uint64_t> empty_reads_{0};
};

}  // namespace scancore
