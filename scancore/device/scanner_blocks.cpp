/*
 * Converts the scanner's little-endian answer blocks into structs and back. The decode functions
 * read fixed offsets, some taken from lyra::proto constants and some written inline, through
 * get_u16/get_u32. Each encode function writes the same offsets its decode reads. Nothing here
 * checks buffer length, so callers must pass buffers of each block's full size.
 */
#include "device/scanner_blocks.h"

namespace scancore::device {

namespace proto = lyra::proto;

HardwareInfo decode_hardware_info(const uint8_t* bytes) {
    HardwareInfo info;
    info.sensor_type = bytes[proto::kHwSensorTypeOffset];
    info.level = proto::get_u16(bytes + proto::kHwLevelOffset);
    info.storage_size = proto::get_u32(bytes + proto::kHwStorageSizeOffset);
    return info;
}

// Frame-rate bounds are one byte each at 0 and 1; the three u16 min/max pairs follow at 2-13. Only
// these first 14 bytes are read.
AttributeRanges decode_attribute_ranges(const uint8_t* bytes) {
    AttributeRanges r;
    r.frame_rate_min = bytes[0];
    r.frame_rate_max = bytes[1];
    r.brightness_min = proto::get_u16(bytes + 2);
    r.brightness_max = proto::get_u16(bytes + 4);
    r.contrast_min = proto::get_u16(bytes + 6);
    r.contrast_max = proto::get_u16(bytes + 8);
    r.exposure_min = proto::get_u16(bytes + 10);
    r.exposure_max = proto::get_u16(bytes + 12);
    return r;
}

// Mirrors decode_attribute_ranges: only bytes 0-13 are written, and any later bytes of the buffer
// keep their old contents.
void encode_attribute_ranges(const AttributeRanges& r, uint8_t* bytes) {
    bytes[0] = r.frame_rate_min;
    bytes[1] = r.frame_rate_max;
    proto::put_u16(bytes + 2, r.brightness_min);
    proto::put_u16(bytes + 4, r.brightness_max);
    proto::put_u16(bytes + 6, r.contrast_min);
    proto::put_u16(bytes + 8, r.contrast_max);
    proto::put_u16(bytes + 10, r.exposure_min);
    proto::put_u16(bytes + 12, r.exposure_max);
}

// The four u16 values sit at 0, 2, 4 and 6. The braced initializer relies on ImageWindow declaring
// x, y, width and height in that order.
ImageWindow decode_image_window(const uint8_t* bytes) {
    return ImageWindow{proto::get_u16(bytes), proto::get_u16(bytes + 2), proto::get_u16(bytes + 4),
                       proto::get_u16(bytes + 6)};
}

void encode_image_window(const ImageWindow& w, uint8_t* bytes) {
    proto::put_u16(bytes, w.x);
    proto::put_u16(bytes + 2, w.y);
    proto::put_u16(bytes + 4, w.width);
    proto::put_u16(bytes + 6, w.height);
}

// Reads only selected fields. Brightness, contrast, exposure and frame rate are single bytes here,
// while AttributeRanges holds u16 bounds for the first three.
DefaultAttributes decode_default_attributes(const uint8_t* bytes) {
    DefaultAttributes d;
    d.horizontal_offset = proto::get_u16(bytes + proto::kDefHOffset);
    d.vertical_offset = proto::get_u16(bytes + proto::kDefVOffset);
    d.brightness = bytes[proto::kDefBrightness];
    d.contrast = bytes[proto::kDefContrast];
    d.exposure = bytes[proto::kDefExposure];
    d.frame_rate = bytes[proto::kDefFrameRate];
    d.sensor_width = proto::get_u16(bytes + proto::kDefSensorWidth);
    d.sensor_height = proto::get_u16(bytes + proto::kDefSensorHeight);
    return d;
}

}  // namespace scancore::device
