// Firmware update: checking an image against the scanner, and writing it to the boot storage with
// verification.
#pragma once

#include <cstdint>

#include "device/command_port.h"

namespace scancore::device {

inline constexpr int kFirmwareAttempts = 3;
inline constexpr uint32_t kFirmwareHeaderBytes = 20;   // ids, level, checksum, boot header
inline constexpr uint32_t kBootHeaderImageOffset = 12; // boot header: image bytes 12-19
inline constexpr uint32_t kPayloadBootAddress = 8;     // payload: boot storage from address 8
inline constexpr uint8_t kPlaceholderBootByte0 = 0xC0; // placeholder header: C0, vid, pid, 01 A0 00
inline constexpr uint8_t kPlaceholderBootTail[3] = {0x01, 0xA0, 0x00};

struct FirmwareImageHeader {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t lowest_level = 0;
    uint32_t checksum = 0;
};
FirmwareImageHeader decode_firmware_header(const uint8_t* image);

// Byte sum of image bytes 12 to the end.
uint32_t firmware_checksum(const uint8_t* image, uint32_t length);

enum class FirmwareCheck : uint8_t { Fits, TooShort, LevelTooHigh, WrongVendor, WrongProduct, BadChecksum };

// Whether an image of `length` bytes fits a scanner with the given ids and hardware level. An image for
// product id p fits scanners reporting p and p + 1.
FirmwareCheck check_firmware(const uint8_t* image, uint32_t length, uint16_t vendor_id, uint16_t product_id,
                             uint16_t hardware_level);

// Writes the image to the boot storage, up to kFirmwareAttempts attempts: a placeholder header, the
// payload in requests of at most 64 bytes, a read-back compared with the payload, and finally the image's
// own boot header. True when an attempt ended with the final header written after a matching read-back.
// The caller keeps other requests away meanwhile (the firmware-busy state).
bool write_firmware(CommandPort& port, const uint8_t* image, uint32_t length, uint16_t vendor_id);

}  // namespace scancore::device
