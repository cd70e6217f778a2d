// Everything the simulated scanner answers that is its own (firmware and driver facts), in one place
// so that tests read the same values the device uses. Wire layouts and codes live in lyra_protocol.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lyrasim::facts {

// ---- Driver -----------------------------------------------------------------------------------------
inline constexpr uint32_t kDriverVersion = 0x01040007;  // 1.4.0.7

// ---- Device descriptor --------------------------------------------------------------------------------
inline constexpr uint16_t kBcdUsb = 0x0200;
inline constexpr uint8_t kDeviceClass = 0x00;  // class given per interface
inline constexpr uint8_t kDeviceSubClass = 0x00;
inline constexpr uint8_t kDeviceProtocol = 0x00;
inline constexpr uint8_t kControlPacketSize = 64;
inline constexpr uint8_t kManufacturerIndex = 1;
inline constexpr uint8_t kProductIndex = 2;
inline constexpr uint8_t kSerialIndex = 3;
inline constexpr uint8_t kConfigurationCount = 1;

// ---- Configuration -------------------------------------------------------------------------------------
inline constexpr uint8_t kConfigurationValue = 1;
inline constexpr uint8_t kConfigAttributes = 0x80;  // bus powered
inline constexpr uint8_t kConfigMaxPower = 0xFA;    // 500 mA
inline constexpr uint8_t kInterfaceNumber = 0;
inline constexpr uint8_t kInterfaceClass = 0xFF;    // vendor specific
inline constexpr uint8_t kInterfaceSubClass = 0x00;
inline constexpr uint8_t kInterfaceProtocol = 0x00;
inline constexpr uint8_t kAltSettingCount = 2;

// Endpoints. Alternate setting 0 has only the status interrupt endpoint; setting 1 adds the image
// stream's bulk-IN endpoint (listed first, so it is pipe 0 of setting 1).
inline constexpr uint8_t kStatusEndpoint = 0x81;   // interrupt IN
inline constexpr uint16_t kStatusMaxPacket = 16;
inline constexpr uint8_t kStatusInterval = 8;
inline constexpr uint8_t kImageEndpoint = 0x82;    // bulk IN
inline constexpr uint16_t kImageMaxPacket = 512;   // also the size of the frame header packet
inline constexpr uint32_t kMaxTransferSize = 0x400000;

// ---- Strings ------------------------------------------------------------------------------------------
inline constexpr uint16_t kLanguageId = 0x0409;
inline constexpr const char* kManufacturer = "Corvane";
std::string product_string(uint16_t productId);         // "Lyra LS1008 Fingerprint Scanner"
std::string serial_string(uint16_t productId, uint32_t serial);  // "LY1008-210001"

// ---- Per product ---------------------------------------------------------------------------------------
struct ProductFacts {
    uint16_t productId;
    uint16_t bcdDevice;
    uint16_t hardwareLevel;
    uint8_t sensorType;       // 2: black level can be set
    uint8_t frameRateMin;
    uint8_t frameRateMax;
    uint8_t defaultFrameRate;
    char productLetter;       // last letter of the product identifier ("LYRA1008A")
};
inline constexpr std::array<ProductFacts, 3> kProducts{{
    {0x1004, 0x0100, 0x0110, 1, 15, 30, 30, 'C'},
    {0x1008, 0x0200, 0x0120, 2, 6, 15, 15, 'A'},
    {0x100A, 0x0210, 0x0130, 3, 6, 15, 15, 'B'},
}};
// Facts of a product id; null for an id the scanner family does not have.
const ProductFacts* product_facts(uint16_t productId);

// ---- Sensor and attributes ---------------------------------------------------------------------------
inline constexpr uint16_t kSensorWidth = 720;
inline constexpr uint16_t kSensorHeight = 720;
inline constexpr uint16_t kDefaultWindowSide = 640;
inline constexpr uint8_t kBrightnessMin = 0, kBrightnessMax = 255, kDefaultBrightness = 128;
inline constexpr uint8_t kContrastMin = 0, kContrastMax = 255, kDefaultContrast = 128;
inline constexpr uint8_t kExposureMin = 1, kExposureMax = 255, kDefaultExposure = 64;

// Sensor registers read with the register request. The black level is register 0x60; bit 0 of 0x62
// says that 0x60 holds it biased by 256; 0x63 is the analogue offset trim. Power-on values give a black
// level of 16.
inline constexpr uint16_t kReg60Default = 0x0110;
inline constexpr uint16_t kReg62Default = 0x0001;
inline constexpr uint16_t kReg63Default = 0x0008;
inline constexpr uint16_t kBlackLevelBias = 256;

// ---- Storage, product block, boot store ------------------------------------------------------------------
inline constexpr uint32_t kDefaultStorageBytes = 32768;
inline constexpr uint32_t kMinStorageBytes = 4096;
inline constexpr uint32_t kMaxStorageBytes = 16u << 20;
inline constexpr uint32_t kFirstSerial = 210001;  // serial number of link 0; link N gets + N
inline constexpr uint16_t kProductionYear = 2021;
inline constexpr uint8_t kProductionMonth = 6;
inline constexpr uint8_t kProductionDay = 15;
inline constexpr char kProductCode[2] = {'B', '7'};

inline constexpr uint32_t kBootStoreBytes = 64 * 1024;
inline constexpr uint32_t kFactoryFirmwareBytes = 4096;  // payload bytes after the header at delivery
inline constexpr uint8_t kBootHeaderLoad = 0xC2;         // first byte of the delivered firmware header
inline constexpr uint8_t kBootErased = 0xFF;

// ---- Hardware information block (12 bytes) -------------------------------------------------------------
// Bytes 0-2: firmware version major, minor, patch; 3 sensor type; 4 number of sensors; 5-6 hardware
// level; 7-10 storage size; 11 reserved.
inline constexpr uint8_t kFirmwareVersion[3] = {2, 1, 0};
inline constexpr uint8_t kSensorCount = 1;

}  // namespace lyrasim::facts
