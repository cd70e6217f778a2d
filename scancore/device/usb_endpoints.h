// Endpoint objects of the device link: one per endpoint of an interface setting.
//
// The leading fields of CCyUSBEndPoint are read by other libraries through the device link object
// (include/lyra_devlink_abi.h), so they keep that order and stay plain data: no virtual functions, no
// base class with data. The kind of an endpoint follows bits 0-1 of its bmAttributes (the control
// endpoint always has 0), which is also how an endpoint object is destroyed as the right class.
#pragma once

#include <cstdint>
#include <memory>

namespace scancore::device {

inline constexpr intptr_t kInvalidLinkHandle = -1;
inline constexpr uint32_t kEndpointTimeoutMs = 10000;     // time-out of a new endpoint
inline constexpr uint32_t kTransferPacketsAtCreation = 8;  // transfer size = max packet size x this

enum class EndpointKind : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct CCyUSBEndPoint {
    uint32_t transfer_size = 0;
    uint8_t pipe_number = 0;
    intptr_t handle = kInvalidLinkHandle;
    uint8_t bLength = 0;
    uint8_t bDescriptorType = 0;
    uint8_t bEndpointAddress = 0;
    uint8_t bmAttributes = 0;
    uint16_t max_packet_size = 0;
    uint8_t bInterval = 0;
    uint32_t timeout_ms = kEndpointTimeoutMs;
    uint32_t status[3] = {0, 0, 0};
    uint8_t is_in = 0;

    EndpointKind kind() const { return static_cast<EndpointKind>(bmAttributes & 0x03); }
};

// Endpoint 0. The request fields are loaded before each vendor request (see DeviceAccess).
struct CCyControlEndPoint : CCyUSBEndPoint {
    uint32_t command_word = 0;
    uint32_t request_type = 0;  // 2 = vendor
    uint32_t direction = 0;     // 0 host to device, 1 device to host
    uint8_t request_code = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};
struct CCyIsocEndPoint : CCyUSBEndPoint {};
struct CCyBulkEndPoint : CCyUSBEndPoint {};
struct CCyInterruptEndPoint : CCyUSBEndPoint {};

// Max packet size from wMaxPacketSize: (bits 11-12 + 1) x bits 0-10.
uint16_t decode_max_packet_size(uint16_t wMaxPacketSize);

// Builds the endpoint object for a 7-byte endpoint descriptor, of the class its bmAttributes name,
// bound to `handle`. The descriptor must hold 7 readable bytes.
CCyUSBEndPoint* make_endpoint(const uint8_t* descriptor, intptr_t handle);

// The control endpoint standing for endpoint 0 of a setting (no descriptor).
CCyControlEndPoint* make_control_endpoint(intptr_t handle);

// Destroys an endpoint object made by the two functions above (null is allowed).
void destroy_endpoint(CCyUSBEndPoint* endpoint);

struct EndpointDeleter {
    void operator()(CCyUSBEndPoint* endpoint) const { destroy_endpoint(endpoint); }
};
using EndpointPtr = std::unique_ptr<CCyUSBEndPoint, EndpointDeleter>;

}  // namespace scancore::device
