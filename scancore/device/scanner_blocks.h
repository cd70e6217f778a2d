// Data blocks the scanner answers to its vendor requests (little-endian layouts).
#pragma once

#include <array>
#include <cstdint>

#include "protocol/lyra_protocol.h"

namespace scancore::device {

using HardwareInfoBytes = std::array<uint8_t, lyra::proto::kHardwareInfoBytes>;
using DefaultAttributeBytes = std::array<uint8_t, lyra::proto::kDefaultAttributeBytes>;
using AttributeRangeBytes = std::array<uint8_t, lyra::proto::kAttributeRangesBytes>;

struct HardwareInfo {
    uint8_t sensor_type = 0;
    uint16_t level = 0;
    uint32_t storage_size = 0;
};
HardwareInfo decode_hardware_info(const uint8_t* bytes);

// Minimum and maximum of each image attribute as the scanner reports them.
struct AttributeRanges {
    uint8_t frame_rate_min = 0;
    uint8_t frame_rate_max = 0;
    uint16_t brightness_min = 0;
    uint16_t brightness_max = 0;
    uint16_t contrast_min = 0;
    uint16_t contrast_max = 0;
    uint16_t exposure_min = 0;
    uint16_t exposure_max = 0;
};
AttributeRanges decode_attribute_ranges(const uint8_t* bytes);
void encode_attribute_ranges(const AttributeRanges& ranges, uint8_t* bytes);

struct ImageWindow {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};
ImageWindow decode_image_window(const uint8_t* bytes);
void encode_image_window(const ImageWindow& window, uint8_t* bytes);

// The fields of a default attribute block that the library reads.
struct DefaultAttributes {
    uint16_t horizontal_offset = 0;  // units of 2 pixels
    uint16_t vertical_offset = 0;
    uint8_t brightness = 0;
    uint8_t contrast = 0;
    uint8_t exposure = 0;
    uint8_t frame_rate = 0;
    uint16_t sensor_width = 0;
    uint16_t sensor_height = 0;
};
DefaultAttributes decode_default_attributes(const uint8_t* bytes);

}  // namespace scancore::device
