// Interface settings and configurations of the scanner, built from its configuration descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/usb_endpoints.h"

namespace scancore::device {

inline constexpr int kEndpointSlots = 16;     // slot 0 is endpoint 0, slots 1-15 the setting's endpoints
inline constexpr int kMaxSettings = 8;        // interface descriptors parsed per configuration
inline constexpr int kMaxConfigurations = 2;  // configurations read at open
inline constexpr uint8_t kInterfaceDescriptorLength = 9;
inline constexpr uint8_t kInterfaceDescriptorType = 4;
inline constexpr uint8_t kEndpointDescriptorLength = 7;
inline constexpr uint8_t kEndpointDescriptorType = 5;
inline constexpr uint8_t kConfigDescriptorLength = 9;
inline constexpr uint8_t kConfigDescriptorType = 2;
inline constexpr uint8_t kDeviceDescriptorLength = 18;
inline constexpr uint8_t kDeviceDescriptorType = 1;

// One alternate setting: its endpoint objects (owned) and its interface descriptor.
struct InterfaceSetting {
    CCyUSBEndPoint* endpoints[kEndpointSlots] = {};
    uint8_t bLength = 0;
    uint8_t bDescriptorType = 0;
    uint8_t bInterfaceNumber = 0;
    uint8_t bAlternateSetting = 0;
    uint8_t bNumEndpoints = 0;
    uint8_t bInterfaceClass = 0;
    uint8_t bInterfaceSubClass = 0;
    uint8_t bInterfaceProtocol = 0;
    uint8_t iInterface = 0;
    // Kept in the first setting of a configuration only.
    uint8_t setting_count = 0;
    uint16_t bytes_consumed = 0;

    InterfaceSetting() = default;
    InterfaceSetting(const InterfaceSetting&) = delete;
    InterfaceSetting& operator=(const InterfaceSetting&) = delete;
    ~InterfaceSetting();

    // Endpoints in slots 1-15 that exist (slot 0 is endpoint 0).
    int endpoint_count() const;
};

// One configuration: its settings (owned) and its configuration descriptor.
struct LinkConfiguration {
    InterfaceSetting* settings[kMaxSettings] = {};
    uint8_t bLength = 0;
    uint8_t bDescriptorType = 0;
    uint16_t wTotalLength = 0;
    uint8_t bNumInterfaces = 0;
    uint8_t bConfigurationValue = 0;
    uint8_t iConfiguration = 0;
    uint8_t bmAttributes = 0;
    uint8_t MaxPower = 0;
    uint8_t setting_count = 0;

    LinkConfiguration() = default;
    LinkConfiguration(const LinkConfiguration&) = delete;
    LinkConfiguration& operator=(const LinkConfiguration&) = delete;
    ~LinkConfiguration();
};

// Builds a configuration from `total` bytes of configuration descriptor (header, then interface and
// endpoint descriptors). Interface descriptors are expected back to back, each followed directly by its
// endpoint descriptors; parsing stops at the end of the data, at the first place that holds no interface
// descriptor, or after kMaxSettings tries. A setting's endpoint list stops at the first descriptor that
// is not an endpoint descriptor. Never reads outside the `total` bytes. Returns null when the header is
// not a configuration descriptor.
LinkConfiguration* parse_configuration(const uint8_t* bytes, size_t total, intptr_t handle);

// Checks the first bytes of a device descriptor (bLength 18, bDescriptorType 1).
bool is_device_descriptor(const uint8_t* bytes, size_t size);
// Checks the first bytes of a configuration descriptor header (bLength 9, bDescriptorType 2).
bool is_config_descriptor_header(const uint8_t* bytes, size_t size);

}  // namespace scancore::device
