/*
 * Builds the fixed-size input records of the driver calls. Each record starts zero-filled, so
 * bytes not set here stay 0, and multi-byte fields are written with the protocol's put helpers.
 */
#include "device/link_requests.h"

namespace scancore::device {

using lyra::proto::put_u16;
using lyra::proto::put_u32;

StandardRequest standard_request(uint8_t code, uint16_t value) {
    StandardRequest r{};
    r[0] = code;
    put_u16(&r[2], value);
    // SET_CONFIGURATION carries no data stage, so its length field at offset 6 is 0; the other
    // codes ask for one byte.
    const bool has_data = code != lyra::proto::kStdSetConfiguration;
    put_u16(&r[6], has_data ? 1 : 0);
    return r;
}

ControlRequest vendor_control_request(uint8_t direction, uint8_t code, uint16_t value, uint16_t index) {
    ControlRequest r{};
    r[0] = direction;
    r[1] = lyra::proto::kRequestTypeVendor;
    r[2] = 0;  // recipient: device
    r[4] = code;
    put_u16(&r[6], value);
    put_u16(&r[8], index);
    return r;
}

IsoRequest iso_request(uint32_t pipe, uint32_t packet_size, uint32_t packets) {
    IsoRequest r{};
    put_u32(&r[0], pipe);
    put_u32(&r[4], packet_size);
    put_u32(&r[8], packets);
    put_u32(&r[12], kIsoRequestWord4);
    put_u32(&r[16], kIsoRequestWord5);
    return r;
}

std::array<uint8_t, 4> string_descriptor_request(uint8_t index, uint16_t language) {
    std::array<uint8_t, 4> r{};
    r[0] = index;
    // Byte 1 stays 0; the language id goes at offset 2.
    put_u16(&r[2], language);
    return r;
}

}  // namespace scancore::device
