/*
 * Checks firmware images against the scanner and writes them to its boot storage through a
 * CommandPort. An image starts with a 20-byte header: vendor id at 0, product id at 2, lowest
 * hardware level at 6, checksum at 8 and the boot header at bytes 12-19. Each update attempt
 * writes a placeholder boot header, then the payload, reads the payload back and compares it. Only
 * after a match does it write the image's own boot header, so that header always goes last.
 */
#include "device/firmware_update.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/vendor_commands.h"
#include "protocol/lyra_protocol.h"

namespace scancore::device {

namespace proto = lyra::proto;

FirmwareImageHeader decode_firmware_header(const uint8_t* image) {
    FirmwareImageHeader h;
    h.vendor_id = proto::get_u16(image);
    h.product_id = proto::get_u16(image + 2);
    h.lowest_level = proto::get_u16(image + 6);
    h.checksum = proto::get_u32(image + 8);
    return h;
}

uint32_t firmware_checksum(const uint8_t* image, uint32_t length) {
    uint32_t sum = 0;
    // The sum wraps modulo 2^32 and covers the boot header and payload, but not the ids or the
    // checksum field itself.
    for (uint32_t i = kBootHeaderImageOffset; i < length; ++i) sum += image[i];
    return sum;
}

FirmwareCheck check_firmware(const uint8_t* image, uint32_t length, uint16_t vendor_id, uint16_t product_id,
                             uint16_t hardware_level) {
    if (image == nullptr || length < kFirmwareHeaderBytes) return FirmwareCheck::TooShort;
    const FirmwareImageHeader h = decode_firmware_header(image);
    // Checks run in this order, so an image with both a high level and a wrong vendor reports
    // LevelTooHigh.
    if (h.lowest_level > hardware_level) return FirmwareCheck::LevelTooHigh;
    if (h.vendor_id != vendor_id) return FirmwareCheck::WrongVendor;
    // The cast makes p + 1 wrap, so an image for product 0xFFFF also fits product 0.
    if (h.product_id != product_id && static_cast<uint16_t>(h.product_id + 1) != product_id)
        return FirmwareCheck::WrongProduct;
    if (h.checksum != firmware_checksum(image, length)) return FirmwareCheck::BadChecksum;
    return FirmwareCheck::Fits;
}

namespace {

bool write_boot_header(CommandPort& port, const uint8_t* header) {
    uint32_t moved = 0;
    return write_block(port, write_request(proto::kCmdBootStorage, 0), header, proto::kBootHeaderBytes, &moved);
}

// The payload occupies boot addresses 8 .. length - 13; boot address a holds image byte 12 + a.
// Both directions move it in requests of at most 64 bytes; `bytes` is indexed like the image.
template <class Transfer>
bool for_each_payload_chunk(uint32_t length, Transfer&& transfer) {
    // Example: length 200 gives end 188, so boot addresses 8 to 187 (image bytes 20 to 199) go in
    // chunks of 64, 64 and 52.
    const uint32_t end = length - kBootHeaderImageOffset;
    uint32_t address = kPayloadBootAddress;
    while (address < end) {
        const uint32_t size = std::min<uint32_t>(end - address, proto::kBootChunkMax);
        uint32_t moved = 0;
        // A move of zero bytes fails the pass so the loop cannot spin. A short move advances only
        // by what moved, and the rest is sent again.
        if (!transfer(address, size, &moved) || moved == 0) return false;
        address += std::min(moved, size);
    }
    return true;
}

bool write_payload(CommandPort& port, const uint8_t* image, uint32_t length) {
    return for_each_payload_chunk(length, [&](uint32_t address, uint32_t size, uint32_t* moved) {
        return write_block(port, write_request(proto::kCmdBootStorage, static_cast<uint16_t>(address)),
                           image + kBootHeaderImageOffset + address, size, moved);
    });
}

bool read_payload(CommandPort& port, uint8_t* bytes, uint32_t length) {
    return for_each_payload_chunk(length, [&](uint32_t address, uint32_t size, uint32_t* moved) {
        return read_block(port, read_request(proto::kCmdBootStorage, static_cast<uint16_t>(address)),
                          bytes + kBootHeaderImageOffset + address, size, moved);
    });
}

bool attempt_update(CommandPort& port, const uint8_t* image, uint32_t length, uint16_t vendor_id,
                    std::vector<uint8_t>& readback) {
    const FirmwareImageHeader h = decode_firmware_header(image);
    // Bytes after the tail stay zero. The product id comes from the image, while the vendor id is
    // the caller's.
    uint8_t placeholder[proto::kBootHeaderBytes] = {kPlaceholderBootByte0};
    proto::put_u16(placeholder + 1, vendor_id);
    proto::put_u16(placeholder + 3, h.product_id);
    std::memcpy(placeholder + 5, kPlaceholderBootTail, sizeof kPlaceholderBootTail);
    if (!write_boot_header(port, placeholder)) return false;

    if (!write_payload(port, image, length)) return false;
    // Clearing the buffer keeps bytes read in an earlier attempt from matching by chance.
    std::fill(readback.begin(), readback.end(), 0);
    if (!read_payload(port, readback.data(), length)) return false;
    // Only bytes from 20 on were read back, so only they are compared.
    if (std::memcmp(readback.data() + kFirmwareHeaderBytes, image + kFirmwareHeaderBytes,
                    length - kFirmwareHeaderBytes) != 0)
        return false;
    return write_boot_header(port, image + kBootHeaderImageOffset);
}

}  // namespace

bool write_firmware(CommandPort& port, const uint8_t* image, uint32_t length, uint16_t vendor_id) {
    if (image == nullptr || length < kFirmwareHeaderBytes) return false;
    // Allocated once and reused by every attempt.
    std::vector<uint8_t> readback(length, 0);
    for (int attempt = 0; attempt < kFirmwareAttempts; ++attempt) {
        if (attempt_update(port, image, length, vendor_id, readback)) return true;
    }
    return false;
}

}  // namespace scancore::device
