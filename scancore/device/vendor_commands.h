// The scanner's vendor requests, one function each, over a CommandPort.
#pragma once

#include <cstdint>

#include "device/command_port.h"
#include "device/scanner_blocks.h"

namespace scancore::device {

enum class Attribute : uint8_t { FrameRate, Brightness, Contrast, Exposure };

// Device-to-host request into `size` bytes at `data`; `*moved` (optional) gets the bytes received.
bool read_block(CommandPort& port, const VendorRequest& request, uint8_t* data, uint32_t size,
                uint32_t* moved = nullptr);
// Host-to-device request with `size` bytes from `data`; `*moved` (optional) gets the bytes sent.
bool write_block(CommandPort& port, const VendorRequest& request, const uint8_t* data, uint32_t size,
                 uint32_t* moved = nullptr);

// Set request of one attribute: brightness, contrast and exposure send their low byte (in wValue and as
// the one data byte), the frame rate its 16 bits in wValue with two zero data bytes.
bool send_attribute(CommandPort& port, Attribute attribute, uint16_t value);
// Get request of one attribute: one byte from the device.
bool query_attribute(CommandPort& port, Attribute attribute, uint8_t* value);

bool read_hardware_info(CommandPort& port, uint8_t* twelve_bytes);
bool read_attribute_ranges(CommandPort& port, uint8_t* eighteen_bytes);
bool read_default_attributes(CommandPort& port, uint16_t set, uint8_t* block);
bool write_default_attributes(CommandPort& port, uint16_t set, const uint8_t* block);
// The image window: a read must answer the whole 8 bytes.
bool read_image_window(CommandPort& port, ImageWindow& window);
bool write_image_window(CommandPort& port, const ImageWindow& window);
// A sensor register: the read must answer both bytes.
bool read_sensor_register(CommandPort& port, uint16_t reg, uint16_t* value);
bool stream_start(CommandPort& port);
bool stream_stop(CommandPort& port);

}  // namespace scancore::device
