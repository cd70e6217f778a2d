/*
 * Wraps each scanner vendor request in one function over a CommandPort. Every call ends in
 * read_block or write_block, which pass the request, buffer and length to port.send and report the
 * bytes actually moved. The other functions only choose the request code, parameters and buffer
 * size for their command. The image-window and sensor-register reads also require a full-length
 * answer before they decode anything.
 */
#include "device/vendor_commands.h"

namespace scancore::device {

namespace proto = lyra::proto;

namespace {

inline constexpr uint16_t kStreamStartValue = 0;
inline constexpr uint16_t kStreamStopValue = 1;

// The set and get request codes that belong to one Attribute.
struct AttributeCodes {
    uint8_t set;
    uint8_t get;
};

AttributeCodes codes_of(Attribute attribute) {
    switch (attribute) {
        case Attribute::FrameRate: return {proto::kCmdSetFrameRate, proto::kCmdGetFrameRate};
        case Attribute::Brightness: return {proto::kCmdSetBrightness, proto::kCmdGetBrightness};
        case Attribute::Contrast: return {proto::kCmdSetContrast, proto::kCmdGetContrast};
        case Attribute::Exposure: return {proto::kCmdSetExposure, proto::kCmdGetExposure};
    }
    // Reached only for a value outside the four enumerators; it falls back to the frame-rate
    // codes.
    return {proto::kCmdSetFrameRate, proto::kCmdGetFrameRate};
}

}  // namespace

bool read_block(CommandPort& port, const VendorRequest& request, uint8_t* data, uint32_t size, uint32_t* moved) {
    // The length is in/out: send receives the buffer size and replaces it with the count
    // transferred. On failure the moved count is reported as 0, whatever send left there.
    uint32_t length = size;
    const bool ok = port.send(request, data, &length);
    if (moved != nullptr) *moved = ok ? length : 0;
    return ok;
}

bool write_block(CommandPort& port, const VendorRequest& request, const uint8_t* data, uint32_t size,
                 uint32_t* moved) {
    // A host-to-device data stage is only read by the transfer.
    uint32_t length = size;
    const bool ok = port.send(request, const_cast<uint8_t*>(data), &length);
    if (moved != nullptr) *moved = ok ? length : 0;
    return ok;
}

bool send_attribute(CommandPort& port, Attribute attribute, uint16_t value) {
    const uint8_t code = codes_of(attribute).set;
    // The frame rate keeps all 16 bits in the request value. For the other attributes the high
    // byte is dropped: brightness 0x0180 sends 0x80 both as the request value and as the single
    // data byte.
    if (attribute == Attribute::FrameRate) {
        const uint8_t zeros[2] = {0, 0};
        return write_block(port, write_request(code, value), zeros, sizeof zeros);
    }
    const uint8_t low = static_cast<uint8_t>(value & 0xFF);
    return write_block(port, write_request(code, low), &low, 1);
}

bool query_attribute(CommandPort& port, Attribute attribute, uint8_t* value) {
    // Reads exactly one byte, so `value` needs room for only one.
    return read_block(port, read_request(codes_of(attribute).get), value, 1);
}

bool read_hardware_info(CommandPort& port, uint8_t* twelve_bytes) {
    return read_block(port, read_request(proto::kCmdGetHardwareInfo), twelve_bytes, proto::kHardwareInfoBytes);
}

bool read_attribute_ranges(CommandPort& port, uint8_t* eighteen_bytes) {
    return read_block(port, read_request(proto::kCmdGetAttributeRanges), eighteen_bytes,
                      proto::kAttributeRangesBytes);
}

bool read_default_attributes(CommandPort& port, uint16_t set, uint8_t* block) {
    // `set` picks which default attribute block is read or written and travels as the request
    // value.
    return read_block(port, read_request(proto::kCmdDefaultAttributes, set), block, proto::kDefaultAttributeBytes);
}

bool write_default_attributes(CommandPort& port, uint16_t set, const uint8_t* block) {
    return write_block(port, write_request(proto::kCmdDefaultAttributes, set), block,
                       proto::kDefaultAttributeBytes);
}

bool read_image_window(CommandPort& port, ImageWindow& window) {
    uint8_t bytes[proto::kImageWindowBytes] = {};
    uint32_t moved = 0;
    if (!read_block(port, read_request(proto::kCmdImageWindow), bytes, sizeof bytes, &moved)) return false;
    // A short answer is rejected, so `window` is changed only after all 8 bytes arrive.
    if (moved < sizeof bytes) return false;
    window = decode_image_window(bytes);
    return true;
}

bool write_image_window(CommandPort& port, const ImageWindow& window) {
    uint8_t bytes[proto::kImageWindowBytes];
    encode_image_window(window, bytes);
    return write_block(port, write_request(proto::kCmdImageWindow), bytes, sizeof bytes);
}

bool read_sensor_register(CommandPort& port, uint16_t reg, uint16_t* value) {
    uint8_t bytes[2] = {};
    uint32_t moved = 0;
    // The register number goes in the second request parameter, with the first set to 0.
    if (!read_block(port, read_request(proto::kCmdReadSensorRegister, 0, reg), bytes, sizeof bytes, &moved))
        return false;
    if (moved < sizeof bytes) return false;
    *value = proto::get_u16(bytes);
    return true;
}

bool stream_start(CommandPort& port) {
    uint8_t answer = 0;
    // Start and stop are both device-to-host requests with a one-byte answer. The answer is
    // discarded and only the success of the request is returned. Start sends value 0 and stop
    // sends value 1, each with its own request code.
    return read_block(port, read_request(proto::kCmdStreamStart, kStreamStartValue), &answer, 1);
}

bool stream_stop(CommandPort& port) {
    uint8_t answer = 0;
    return read_block(port, read_request(proto::kCmdStreamStop, kStreamStopValue), &answer, 1);
}

}  // namespace scancore::device
