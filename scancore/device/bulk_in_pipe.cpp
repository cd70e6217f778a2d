/*
 * Opens the image stream's own handle on the link that is open now and reads the bulk IN pipe
 * through it. open runs inside DeviceAccess::with_link, so the link cannot be closed while its
 * name prefix, open index and bulk IN endpoint are read and that endpoint's transfer size and
 * time-out are set. The pipe then keeps only the new handle, the pipe number, the packet size and
 * the time-out, and no pointer to the link object.
 */
#include "device/bulk_in_pipe.h"

#include <exception>
#include <string>

#include "device/device_link.h"
#include "device/link_ioctl.h"
#include "protocol/lyra_protocol.h"

namespace scancore::device {

namespace proto = lyra::proto;

std::unique_ptr<BulkInPipe> BulkInPipe::open(DeviceAccess& device, size_t frame_bytes, uint32_t timeout_ms) {
    return device.with_link([&](DeviceLink* link) -> std::unique_ptr<BulkInPipe> {
        if (link == nullptr || !link->is_open() || link->bulk_in_endpoint == nullptr) return nullptr;
        CCyBulkEndPoint* endpoint = link->bulk_in_endpoint;
        // The name is the link's stored prefix followed by the character '0' plus the index the
        // link was opened with, so the second handle names the same link as the library's own.
        std::string name(link->link_name_prefix);
        name.push_back(static_cast<char>('0' + link->open_index));
        uint32_t error = 0;
        std::unique_ptr<cvp::devlink::LinkHandle> handle;
        try {
            handle = device.provider().open(name, &error);
        } catch (const std::exception&) {
            handle.reset();
        }
        if (!handle) return nullptr;
        // Room for one whole frame and one packet; e.g. a frame of 800000 bytes on a 512-byte
        // endpoint gives a transfer size of 800512.
        endpoint->transfer_size = static_cast<uint32_t>(frame_bytes + endpoint->max_packet_size);
        endpoint->timeout_ms = timeout_ms;
        return std::make_unique<BulkInPipe>(std::move(handle), endpoint->pipe_number, endpoint->max_packet_size,
                                            timeout_ms);
    });
}

BulkInPipe::BulkInPipe(std::unique_ptr<cvp::devlink::LinkHandle> link, uint8_t pipe, uint16_t max_packet_size,
                       uint32_t timeout_ms)
    : link_(std::move(link)), pipe_(pipe), max_packet_size_(max_packet_size), timeout_ms_(timeout_ms) {}

uint32_t BulkInPipe::read(uint8_t* buffer, uint32_t length) {
    uint8_t pipe[4];
    // The pipe number goes to the driver as a 4-byte value.
    proto::put_u32(pipe, pipe_);
    const IoctlResult r =
        link_ioctl(handle_value(link_.get()), proto::kIoctlPipeRead, pipe, sizeof pipe, buffer, length, timeout_ms_);
    // Every failed ioctl, whatever its cause, comes back as 0 bytes, so a time-out and a cancel
    // look the same to the caller.
    return r.ok ? r.bytesReturned : 0;
}

// Cancels only the calls on this pipe's own handle, never those on the library's handle.
void BulkInPipe::cancel() { link_->cancel_all(); }

}  // namespace scancore::device
