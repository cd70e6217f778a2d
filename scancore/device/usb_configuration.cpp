/*
 * Builds LinkConfiguration objects from a raw configuration descriptor. parse_configuration checks
 * the header, copies its fields and then walks the interface descriptors that follow.
 * parse_setting copies one interface descriptor, puts a new control endpoint in slot 0, and
 * creates endpoint objects from the endpoint descriptors that follow in slots 1-15. Ownership runs
 * downward: a configuration deletes its settings, and a setting destroys its endpoints through
 * destroy_endpoint. The setting count and bytes consumed are also stored in the first setting.
 */
#include "device/usb_configuration.h"

#include <algorithm>
#include <memory>

#include "protocol/lyra_protocol.h"

namespace scancore::device {

InterfaceSetting::~InterfaceSetting() {
    // A reference to each pointer, so every slot, including slot 0's control endpoint, is nulled
    // after destruction; empty slots pass through destroy_endpoint as null.
    for (auto*& endpoint : endpoints) {
        destroy_endpoint(endpoint);
        endpoint = nullptr;
    }
}

int InterfaceSetting::endpoint_count() const {
    int count = 0;
    // Starts at 1 so the control endpoint is not counted. It counts filled slots, not
    // bNumEndpoints: a descriptor claiming 4 endpoints but holding only 2 valid ones gives 2.
    for (int slot = 1; slot < kEndpointSlots; ++slot) count += endpoints[slot] != nullptr ? 1 : 0;
    return count;
}

LinkConfiguration::~LinkConfiguration() {
    for (auto*& setting : settings) {
        delete setting;
        setting = nullptr;
    }
}

bool is_device_descriptor(const uint8_t* bytes, size_t size) {
    return size >= kDeviceDescriptorLength && bytes[0] == kDeviceDescriptorLength &&
           bytes[1] == kDeviceDescriptorType;
}

bool is_config_descriptor_header(const uint8_t* bytes, size_t size) {
    return size >= kConfigDescriptorLength && bytes[0] == kConfigDescriptorLength &&
           bytes[1] == kConfigDescriptorType;
}

namespace {

bool is_interface_descriptor(const uint8_t* bytes, size_t offset, size_t total) {
    // The bound is checked first, so both header bytes read next lie inside the `total` bytes.
    return offset + kInterfaceDescriptorLength <= total && bytes[offset] == kInterfaceDescriptorLength &&
           bytes[offset + 1] == kInterfaceDescriptorType;
}

bool is_endpoint_descriptor(const uint8_t* bytes, size_t offset, size_t total) {
    return offset + kEndpointDescriptorLength <= total && bytes[offset] == kEndpointDescriptorLength &&
           bytes[offset + 1] == kEndpointDescriptorType;
}

std::unique_ptr<InterfaceSetting> parse_setting(const uint8_t* bytes, size_t offset, size_t total,
                                                intptr_t handle) {
    auto setting = std::make_unique<InterfaceSetting>();
    const uint8_t* d = bytes + offset;
    setting->bLength = d[0];
    setting->bDescriptorType = d[1];
    setting->bInterfaceNumber = d[2];
    setting->bAlternateSetting = d[3];
    setting->bNumEndpoints = d[4];
    setting->bInterfaceClass = d[5];
    setting->bInterfaceSubClass = d[6];
    setting->bInterfaceProtocol = d[7];
    setting->iInterface = d[8];
    // Slot 0 is filled for every setting, whatever the descriptor says.
    setting->endpoints[0] = make_control_endpoint(handle);
    // Slots 1-15 hold the endpoints; a descriptor that claims more is cut to what the slots hold.
    const int wanted = std::min<int>(setting->bNumEndpoints, kEndpointSlots - 1);
    size_t at = offset + kInterfaceDescriptorLength;
    for (int slot = 1; slot <= wanted; ++slot, at += kEndpointDescriptorLength) {
        // Stops at the first non-endpoint descriptor; the remaining slots stay null.
        if (!is_endpoint_descriptor(bytes, at, total)) break;
        setting->endpoints[slot] = make_endpoint(bytes + at, handle);
    }
    return setting;
}

}  // namespace

LinkConfiguration* parse_configuration(const uint8_t* bytes, size_t total, intptr_t handle) {
    if (bytes == nullptr || !is_config_descriptor_header(bytes, total)) return nullptr;
    // Held in a unique_ptr while parsing and released on return; the caller then owns the raw
    // pointer and must delete it.
    auto config = std::make_unique<LinkConfiguration>();
    config->bLength = bytes[0];
    config->bDescriptorType = bytes[1];
    config->wTotalLength = lyra::proto::get_u16(bytes + 2);
    config->bNumInterfaces = bytes[4];
    config->bConfigurationValue = bytes[5];
    config->iConfiguration = bytes[6];
    config->bmAttributes = bytes[7];
    config->MaxPower = bytes[8];

    size_t offset = kConfigDescriptorLength;
    int count = 0;
    // The attempt cap matches the size of `settings`, so count never indexes past kMaxSettings -
    // 1.
    for (int attempt = 0; attempt < kMaxSettings && offset < total; ++attempt) {
        if (!is_interface_descriptor(bytes, offset, total)) break;
        auto setting = parse_setting(bytes, offset, total, handle);
        // Advances by the declared bNumEndpoints, not by the number parsed. For example,
        // bNumEndpoints 2 moves the offset by 9 + 2 x 7 = 23 bytes even if fewer endpoint
        // descriptors were found or more than 15 were declared.
        offset += kInterfaceDescriptorLength + size_t{kEndpointDescriptorLength} * setting->bNumEndpoints;
        config->settings[count++] = setting.release();
    }
    config->setting_count = static_cast<uint8_t>(count);
    if (count > 0) {
        config->settings[0]->setting_count = static_cast<uint8_t>(count);
        // The offset may go past `total` when declared endpoints run beyond the data. It is
        // clamped to 0xFFFF so the u16 field cannot wrap.
        config->settings[0]->bytes_consumed = static_cast<uint16_t>(std::min<size_t>(offset, 0xFFFF));
    }
    return config.release();
}

}  // namespace scancore::device
