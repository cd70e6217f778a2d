// Input records of the driver control calls (little-endian byte layouts of the link).
#pragma once

#include <array>
#include <cstdint>

#include "protocol/lyra_protocol.h"

namespace scancore::device {

using StandardRequest = std::array<uint8_t, lyra::proto::kStandardRequestBytes>;
using ControlRequest = std::array<uint8_t, lyra::proto::kControlRequestBytes>;
using IsoRequest = std::array<uint8_t, lyra::proto::kIsoRequestBytes>;

inline constexpr uint32_t kIsoRequestWord4 = 8;
inline constexpr uint32_t kIsoRequestWord5 = 2;

// GET_CONFIGURATION / GET_INTERFACE (1 data byte) or SET_CONFIGURATION with `value` (no data).
StandardRequest standard_request(uint8_t code, uint16_t value);

// A vendor request to the device: direction, request code, wValue, wIndex.
ControlRequest vendor_control_request(uint8_t direction, uint8_t code, uint16_t value, uint16_t index);

IsoRequest iso_request(uint32_t pipe, uint32_t packet_size, uint32_t packets);

// The string descriptor request: index, 0, language id.
std::array<uint8_t, 4> string_descriptor_request(uint8_t index, uint16_t language);

}  // namespace scancore::device
