// The scanner firmware's answers to the vendor requests on endpoint 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "call_result.h"
#include "device_state.h"

namespace lyrasim {

// The 10-byte control request of a control-transfer call.
struct ControlSetup {
    uint8_t direction = 0;  // 0 host to device, 1 device to host
    uint8_t type = 0;       // 2 vendor
    uint8_t recipient = 0;  // 0 device
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};
std::optional<ControlSetup> parse_control_setup(std::span<const uint8_t> in);

// Runs one vendor request. `data` is the data stage (wLength bytes): filled for device-to-host
// requests, holding the host's bytes for host-to-device ones. Requests the firmware does not know, in
// the wrong direction, or with a data stage it cannot take, are refused with a stall.
CallResult handle_vendor_request(DeviceState& s, const ControlSetup& setup, std::span<uint8_t> data);

}  // namespace lyrasim
