/*
 * Performs one transfer on an endpoint as a single driver control call, chosen by the endpoint's
 * kind. Control endpoints send a vendor request record built from their loaded fields, and bulk
 * and interrupt endpoints send just their pipe number. Isochronous endpoints cut the length into
 * equal packets with iso_packing and read back one status record per packet. Every path writes the
 * bytes moved back through *length, and 0 when it fails.
 */
#include "device/endpoint_transfer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "device/link_ioctl.h"
#include "device/link_requests.h"
#include "protocol/lyra_protocol.h"

namespace scancore::device {

namespace proto = lyra::proto;

// Worked example: length 16384 with a max packet size of 512 gives 16384 / 16 = 1024, which is
// over 512, so the divisor doubles to 32. That gives packet_size 512 and 32 packets. A length of
// 4096 stops at divisor 16: packet_size 256, 16 packets.
std::optional<IsoPacking> iso_packing(uint32_t length, uint16_t max_packet_size) {
    if (length == 0 || length % kIsoLengthGranule != 0 || max_packet_size == 0) return std::nullopt;
    uint32_t divisor = kIsoFirstDivisor;
    while (length / divisor > max_packet_size) divisor *= 2;
    IsoPacking packing;
    packing.packet_size = length / divisor;
    packing.packets = length / packing.packet_size;
    return packing;
}

namespace {

// The buffer is the data stage in either direction, and *length is both the size offered and the
// size returned.
bool control_transfer(CCyControlEndPoint* endpoint, uint8_t* buffer, uint32_t* length) {
    const ControlRequest request =
        vendor_control_request(static_cast<uint8_t>(endpoint->direction), endpoint->request_code,
                               endpoint->value, endpoint->index);
    const IoctlResult r = link_ioctl(endpoint->handle, proto::kIoctlControlTransfer, request.data(),
                                     static_cast<uint32_t>(request.size()), buffer, *length,
                                     endpoint->timeout_ms);
    *length = r.ok ? r.bytesReturned : 0;
    return r.ok;
}

bool pipe_transfer(CCyUSBEndPoint* endpoint, uint8_t* buffer, uint32_t* length) {
    uint8_t pipe[4];
    proto::put_u32(pipe, endpoint->pipe_number);
    const uint32_t code = endpoint->is_in ? proto::kIoctlPipeRead : proto::kIoctlPipeWrite;
    const IoctlResult r = link_ioctl(endpoint->handle, code, pipe, sizeof pipe, buffer, *length,
                                     endpoint->timeout_ms);
    *length = r.ok ? r.bytesReturned : 0;
    return r.ok;
}

bool isochronous_transfer(CCyUSBEndPoint* endpoint, uint8_t* buffer, uint32_t* length) {
    const uint32_t requested = *length;
    *length = 0;
    // Fails before any driver call, with *length already cleared.
    if (endpoint->max_packet_size == 0) return false;
    uint8_t pipe[4];
    proto::put_u32(pipe, endpoint->pipe_number);
    // The reset's result is not checked; the transfer goes ahead either way.
    link_ioctl(endpoint->handle, proto::kIoctlResetPipe, pipe, sizeof pipe, nullptr, 0, endpoint->timeout_ms);

    const std::optional<IsoPacking> packing = iso_packing(requested, endpoint->max_packet_size);
    if (!packing) return false;
    const size_t data_bytes = size_t{packing->packets} * packing->packet_size;
    std::vector<uint8_t> area;
    try {
        // The area holds the packet data first, then one status record per packet right after it,
        // so 16 packets of 256 bytes need 4096 bytes plus 16 records.
        area.assign(data_bytes + size_t{packing->packets} * proto::kIsoPacketRecordBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // An OUT transfer carries the caller's data in the packet area.
    if (!endpoint->is_in) std::memcpy(area.data(), buffer, data_bytes);

    const IsoRequest request = iso_request(endpoint->pipe_number, packing->packet_size, packing->packets);
    const uint32_t code = endpoint->is_in ? proto::kIoctlIsoRead : proto::kIoctlIsoWrite;
    const IoctlResult r = link_ioctl(endpoint->handle, code, request.data(),
                                     static_cast<uint32_t>(request.size()), area.data(),
                                     static_cast<uint32_t>(area.size()), kIsochronousTimeoutMs);
    if (!r.ok) return false;

    uint32_t total = 0;
    for (uint32_t i = 0; i < packing->packets; ++i) {
        const uint8_t* record = area.data() + data_bytes + size_t{i} * proto::kIsoPacketRecordBytes;
        // Each record holds the actual length at offset 4, capped at packet_size, and the status
        // at offset 8. Packets with a non-zero status are skipped, and IN data is packed together.
        // If packet 1 of three 256-byte packets fails, packet 2 lands at buffer offset 256.
        const uint32_t actual = std::min(proto::get_u32(record + 4), packing->packet_size);
        const uint32_t status = proto::get_u32(record + 8);
        if (status != 0) continue;
        if (endpoint->is_in) std::memcpy(buffer + total, area.data() + size_t{i} * packing->packet_size, actual);
        total += actual;
    }
    *length = total;
    return true;
}

}  // namespace

bool endpoint_transfer(CCyUSBEndPoint* endpoint, uint8_t* buffer, uint32_t* length) {
    // A null length returns without writing anything; every later failure sets *length to 0.
    if (length == nullptr) return false;
    if (endpoint == nullptr || link_from_handle(endpoint->handle) == nullptr) {
        *length = 0;
        return false;
    }
    switch (endpoint->kind()) {
        case EndpointKind::Control:
            return control_transfer(static_cast<CCyControlEndPoint*>(endpoint), buffer, length);
        case EndpointKind::Bulk:
        case EndpointKind::Interrupt:
            return pipe_transfer(endpoint, buffer, length);
        case EndpointKind::Isochronous:
            return isochronous_transfer(endpoint, buffer, length);
    }
    *length = 0;
    return false;
}

}  // namespace scancore::device
