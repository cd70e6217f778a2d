// The image stream's bulk IN pipe, read over a link connection of its own.
//
// The scanner link client cancels calls per handle (LinkHandle::cancel_all ends every call in flight on
// it). The image stream therefore reads through a handle of its own on the same link: cancelling its
// pending read (to stop the acquisition thread) ends that read at once and never touches a vendor request
// running on the library's own handle at the same moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/device_access.h"
#include "platform/devlink/link_client.h"

namespace scancore::device {

class BulkInPipe {
public:
    // Opens a second handle on the link that is open now, for the pipe of its bulk IN endpoint, and gives
    // that endpoint its transfer size (one frame of `frame_bytes` and one packet) and time-out. Null when
    // the link is closed, has no bulk IN endpoint or cannot be opened again.
    static std::unique_ptr<BulkInPipe> open(DeviceAccess& device, size_t frame_bytes, uint32_t timeout_ms);

    BulkInPipe(std::unique_ptr<cvp::devlink::LinkHandle> link, uint8_t pipe, uint16_t max_packet_size,
               uint32_t timeout_ms);
    BulkInPipe(const BulkInPipe&) = delete;
    BulkInPipe& operator=(const BulkInPipe&) = delete;

    // One bulk read of up to `length` bytes; returns the bytes received, 0 when the read failed (time-out,
    // cancelled, device gone).
    uint32_t read(uint8_t* buffer, uint32_t length);
    // Ends the read in flight, if any, at once. Safe from any thread and any number of times; a read that
    // starts afterwards is not affected.
    void cancel();

    uint16_t max_packet_size() const { return max_packet_size_; }
    uint8_t pipe_number() const { return pipe_; }

private:
    std::unique_ptr<cvp::devlink::LinkHandle> link_;
    uint8_t pipe_;
    uint16_t max_packet_size_;
    uint32_t timeout_ms_;
};

}  // namespace scancore::device
