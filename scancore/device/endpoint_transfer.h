// EndpointTransfer: one data transfer on an endpoint, as one driver call chosen by the endpoint's class.
#pragma once

#include <cstdint>
#include <optional>

#include "device/usb_endpoints.h"

namespace scancore::device {

inline constexpr uint32_t kIsoLengthGranule = 16;  // isochronous lengths are multiples of this
inline constexpr uint32_t kIsoFirstDivisor = 16;

struct IsoPacking {
    uint32_t packet_size = 0;
    uint32_t packets = 0;
};

// How an isochronous transfer of `length` bytes is cut into packets for an endpoint with the given max
// packet size: the divisor starts at 16 and doubles until length / divisor fits one packet. No value for
// a length of 0 or not a multiple of 16, or a max packet size of 0.
std::optional<IsoPacking> iso_packing(uint32_t length, uint16_t max_packet_size);

// Transfers `*length` bytes between `buffer` and the endpoint; on return `*length` holds the bytes moved
// (0 on failure). Control endpoints send their loaded request fields with the buffer as data stage; bulk
// and interrupt endpoints read (IN) or write (OUT) their pipe; isochronous endpoints reset the pipe, then
// move whole packets and keep the good ones. Fails without a driver call when the endpoint has no link.
bool endpoint_transfer(CCyUSBEndPoint* endpoint, uint8_t* buffer, uint32_t* length);

}  // namespace scancore::device
