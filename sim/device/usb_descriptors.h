// The simulated scanner's USB descriptors and the driver's pipe table, built from the device facts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "link_options.h"

namespace lyrasim {

enum class PipeType : uint32_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct EndpointFacts {
    uint8_t address;
    PipeType type;
    uint16_t maxPacket;
    uint8_t interval;
    bool is_in() const { return (address & 0x80) != 0; }
};

// Endpoints of an alternate setting, in descriptor order (which is also the pipe table's order).
// Empty for a setting the interface does not have.
std::span<const EndpointFacts> setting_endpoints(uint8_t altSetting);

std::array<uint8_t, 18> device_descriptor(const DeviceIdentity& id);
// The whole configuration descriptor with its interface and endpoint descriptors.
std::vector<uint8_t> configuration_descriptor();
// String descriptor `index` (0 is the language table); empty when the device has no such string.
std::vector<uint8_t> string_descriptor(const DeviceIdentity& id, uint8_t index);
// USBD_INTERFACE_INFORMATION of the given setting with its pipe records, in the kernel's layout.
std::vector<uint8_t> pipe_table(uint8_t altSetting, PipeTableLayout layout);

}  // namespace lyrasim
