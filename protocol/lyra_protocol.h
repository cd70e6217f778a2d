// Wire protocol of the Lyra scanner, shared by the scanner library (host side) and the simulated
// scanner (device side): driver control codes and request layouts, vendor requests, the frame header,
// storage areas and the storage byte transform. Everything here is a fact of the wire; nothing here
// belongs to either side's implementation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lyra::proto {

// ---- USB identity --------------------------------------------------------------------------------
inline constexpr uint16_t kVendorId = 0x7D45;
inline constexpr uint16_t kProductId1004 = 0x1004;
inline constexpr uint16_t kProductId1008 = 0x1008;
inline constexpr uint16_t kProductId100A = 0x100A;
inline constexpr uint16_t kLanguageEnUs = 0x0409;

// ---- Driver control codes (link ioctl) -----------------------------------------------------------
inline constexpr uint32_t kIoctlGetPipeTable = 0x222000;
inline constexpr uint32_t kIoctlGetDeviceDescriptor = 0x222004;
inline constexpr uint32_t kIoctlGetConfigDescriptor = 0x222008;
inline constexpr uint32_t kIoctlStandardRequest = 0x222014;
inline constexpr uint32_t kIoctlResetPipe = 0x222035;
inline constexpr uint32_t kIoctlAbortPipe = 0x22203D;
inline constexpr uint32_t kIoctlSelectAltSetting = 0x222040;
inline constexpr uint32_t kIoctlGetStringDescriptor = 0x222044;
inline constexpr uint32_t kIoctlPipeRead = 0x22204E;
inline constexpr uint32_t kIoctlPipeWrite = 0x222051;
inline constexpr uint32_t kIoctlControlTransfer = 0x222059;
inline constexpr uint32_t kIoctlIsoRead = 0x222066;
inline constexpr uint32_t kIoctlIsoWrite = 0x222069;
inline constexpr uint32_t kIoctlGetDriverVersion = 0x222074;

inline constexpr size_t kPipeTableBytes = 1024;
inline constexpr size_t kStringDescriptorBytes = 260;
inline constexpr size_t kDeviceDescriptorBytes = 18;
inline constexpr size_t kConfigHeaderBytes = 9;

// Standard request (10 bytes) for kIoctlStandardRequest.
inline constexpr uint8_t kStdGetConfiguration = 8;
inline constexpr uint8_t kStdSetConfiguration = 9;
inline constexpr uint8_t kStdGetInterface = 10;
inline constexpr size_t kStandardRequestBytes = 10;

// Control request (10 bytes) for kIoctlControlTransfer:
// [0] direction (0 out, 1 in) [1] type (2 vendor) [2] recipient (0 device) [3] 0
// [4] bRequest [5] 0 [6..7] wValue [8..9] wIndex. The data stage is the output buffer.
inline constexpr size_t kControlRequestBytes = 10;
inline constexpr uint8_t kDirHostToDevice = 0;
inline constexpr uint8_t kDirDeviceToHost = 1;
inline constexpr uint8_t kRequestTypeVendor = 2;

// Isochronous request: five u32: pipe, packet size, packets, 8, 2. Output: packets back to back, then
// one 12-byte record per packet {u32 unused, u32 actual length, u32 status (0 good)}.
inline constexpr size_t kIsoRequestBytes = 20;
inline constexpr size_t kIsoPacketRecordBytes = 12;

// Pipe table layouts (USBD_INTERFACE_INFORMATION as the kernel lays it out).
struct PipeTableLayout {
    size_t countOffset;
    size_t firstRecordOffset;
    size_t recordBytes;
};
inline constexpr PipeTableLayout kPipeTable32{12, 16, 20};
inline constexpr PipeTableLayout kPipeTable64{16, 24, 24};
inline constexpr size_t kPipeRecordAddressOffset = 2;  // u8 endpoint address
inline constexpr size_t kPipeRecordTypeOffset = 4;     // u32: 1 iso, 2 bulk, 3 interrupt
inline constexpr size_t kMaxPipes = 16;

// ---- Vendor requests -----------------------------------------------------------------------------
inline constexpr uint8_t kCmdStreamStart = 0xB0;
inline constexpr uint8_t kCmdStreamStop = 0xB1;
inline constexpr uint8_t kCmdSetFrameRate = 0xB2;
inline constexpr uint8_t kCmdGetFrameRate = 0xB3;
inline constexpr uint8_t kCmdSetBrightness = 0xB4;
inline constexpr uint8_t kCmdGetBrightness = 0xB5;
inline constexpr uint8_t kCmdSetContrast = 0xB6;
inline constexpr uint8_t kCmdGetContrast = 0xB7;
inline constexpr uint8_t kCmdSetExposure = 0xB8;
inline constexpr uint8_t kCmdGetExposure = 0xB9;
inline constexpr uint8_t kCmdImageWindow = 0xBA;
inline constexpr uint8_t kCmdGetHardwareInfo = 0xBB;
inline constexpr uint8_t kCmdGetAttributeRanges = 0xBC;
inline constexpr uint8_t kCmdGetProductInfo = 0xE1;
inline constexpr uint8_t kCmdDefaultAttributes = 0xE3;
inline constexpr uint8_t kCmdStorageAccess = 0xE4;
inline constexpr uint8_t kCmdBootStorage = 0xE5;
inline constexpr uint8_t kCmdReadSensorRegister = 0xE7;

inline constexpr size_t kImageWindowBytes = 8;
inline constexpr size_t kHardwareInfoBytes = 12;
inline constexpr size_t kAttributeRangesBytes = 18;
inline constexpr size_t kProductInfoBytes = 24;
inline constexpr size_t kDefaultAttributeBytes = 23;
inline constexpr size_t kStorageChunkMax = 4096;
inline constexpr size_t kBootChunkMax = 64;
inline constexpr size_t kBootHeaderBytes = 8;

// HardwareInfo offsets.
inline constexpr size_t kHwSensorTypeOffset = 3;
inline constexpr size_t kHwLevelOffset = 5;        // u16
inline constexpr size_t kHwStorageSizeOffset = 7;  // u32, unaligned

// DefaultAttributeBlock offsets.
inline constexpr size_t kDefHOffset = 0;           // u16, units of 2 px
inline constexpr size_t kDefVOffset = 2;           // u16, units of 2 px
inline constexpr size_t kDefBrightness = 8;
inline constexpr size_t kDefContrast = 9;
inline constexpr size_t kDefExposure = 10;
inline constexpr size_t kDefFrameRate = 12;
inline constexpr size_t kDefSensorWidth = 13;      // u16
inline constexpr size_t kDefSensorHeight = 15;     // u16
inline constexpr size_t kDefBlackMarker = 17;      // u16
inline constexpr size_t kDefBlackLevel = 19;       // u16
inline constexpr size_t kDefBlackDerived = 21;     // u16
inline constexpr uint16_t kBlackLevelMarker = 0x1499;

// Sensor registers read with kCmdReadSensorRegister.
inline constexpr uint16_t kSensorReg60 = 0x60;
inline constexpr uint16_t kSensorReg62 = 0x62;
inline constexpr uint16_t kSensorReg63 = 0x63;

// ---- Image stream --------------------------------------------------------------------------------
inline constexpr uint8_t kSyncMarker[4] = {0x07, 0x93, 0x07, 0x93};
inline constexpr size_t kFrameHeaderWidthOffset = 8;   // u16
inline constexpr size_t kFrameHeaderHeightOffset = 10; // u16
inline constexpr int kImageSide = 640;                 // output image 640 x 640
inline constexpr int kCorrectedRawSide = 672;          // raw frame while geometric correction is active
inline constexpr int kMaxFrameWidth = 1280;
inline constexpr int kMaxFrameHeight = 1024;

// ---- Storage -------------------------------------------------------------------------------------
inline constexpr uint32_t kSystemAreaBytes = 10240;
inline constexpr uint32_t kCalibrationHeaderAddress = 128;
inline constexpr uint32_t kCalibrationTableAddress = 144;
inline constexpr uint32_t kShadingHeaderAddress = 872;
inline constexpr uint32_t kShadingTableAddress = 888;

// Storage byte transform: every storage byte crosses the wire as (byte + k(a)) mod 256 where
// k(a) = (M * (a mod 256) - A) mod 256 for storage address a. The same M and A hold for every scanner
// and every program that reads or writes scanner storage (including the factory tools).
inline constexpr uint8_t kStorageTransformM = 0x5B;
inline constexpr uint8_t kStorageTransformA = 0xA7;

constexpr uint8_t storage_key(uint32_t address) {
    return static_cast<uint8_t>(kStorageTransformM * (address & 0xFFu) - kStorageTransformA);
}
constexpr uint8_t storage_encode(uint8_t plain, uint32_t address) {
    return static_cast<uint8_t>(plain + storage_key(address));
}
constexpr uint8_t storage_decode(uint8_t wire, uint32_t address) {
    return static_cast<uint8_t>(wire - storage_key(address));
}

// ---- Little-endian helpers -----------------------------------------------------------------------
constexpr uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
constexpr void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace lyra::proto
