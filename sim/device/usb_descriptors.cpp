/*
 * Builds the byte images the driver reads for this scanner: the device, configuration and string
 * descriptors, and the kernel pipe table of an alternate setting. The configuration descriptor and
 * the pipe table both take their endpoints from setting_endpoints, so kSetting0 and kSetting1 are
 * the single source for both. ScannerDevice uses the same lists to check pipe numbers.
 */
#include "usb_descriptors.h"

#include <lyra_protocol.h>

namespace lyrasim {

namespace p = lyra::proto;

namespace {

// Setting 0 exposes only the interrupt status endpoint. Setting 1 adds the bulk image endpoint as
// pipe 0 and moves status to pipe 1.
constexpr EndpointFacts kSetting0[] = {
    {facts::kStatusEndpoint, PipeType::Interrupt, facts::kStatusMaxPacket, facts::kStatusInterval},
};
constexpr EndpointFacts kSetting1[] = {
    {facts::kImageEndpoint, PipeType::Bulk, facts::kImageMaxPacket, 0},
    {facts::kStatusEndpoint, PipeType::Interrupt, facts::kStatusMaxPacket, facts::kStatusInterval},
};

constexpr uint8_t kDescDevice = 1, kDescConfiguration = 2, kDescString = 3, kDescInterface = 4, kDescEndpoint = 5;

}  // namespace

std::span<const EndpointFacts> setting_endpoints(uint8_t altSetting) {
    switch (altSetting) {
        case 0: return kSetting0;
        case 1: return kSetting1;
        // Unknown settings yield an empty list, which means zero pipes in the table and no
        // endpoint descriptors.
        default: return {};
    }
}

std::array<uint8_t, 18> device_descriptor(const DeviceIdentity& id) {
    std::array<uint8_t, 18> d{};
    d[0] = 18;
    d[1] = kDescDevice;
    p::put_u16(&d[2], facts::kBcdUsb);
    d[4] = facts::kDeviceClass;
    d[5] = facts::kDeviceSubClass;
    d[6] = facts::kDeviceProtocol;
    d[7] = facts::kControlPacketSize;
    p::put_u16(&d[8], p::kVendorId);
    p::put_u16(&d[10], id.productId);
    // Without product facts, the device release number is reported as 0.
    p::put_u16(&d[12], id.product ? id.product->bcdDevice : 0);
    d[14] = facts::kManufacturerIndex;
    d[15] = facts::kProductIndex;
    d[16] = facts::kSerialIndex;
    d[17] = facts::kConfigurationCount;
    return d;
}

std::vector<uint8_t> configuration_descriptor() {
    std::vector<uint8_t> d(9);
    d[0] = 9;
    d[1] = kDescConfiguration;
    d[4] = 1;  // one interface
    d[5] = facts::kConfigurationValue;
    d[6] = 0;  // no configuration string
    d[7] = facts::kConfigAttributes;
    d[8] = facts::kConfigMaxPower;
    // Each alternate setting adds a 9-byte interface descriptor and then 7 bytes per endpoint; for
    // two settings of one and two endpoints, the total is 9 + 16 + 23 = 48 bytes.
    for (uint8_t alt = 0; alt < facts::kAltSettingCount; ++alt) {
        const auto eps = setting_endpoints(alt);
        const uint8_t intf[9] = {9, kDescInterface, facts::kInterfaceNumber, alt, static_cast<uint8_t>(eps.size()),
                                 facts::kInterfaceClass, facts::kInterfaceSubClass, facts::kInterfaceProtocol, 0};
        d.insert(d.end(), intf, intf + 9);
        for (const EndpointFacts& e : eps) {
            // The PipeType value is written as the transfer type, so the enum's numbers must match
            // the USB transfer-type codes.
            uint8_t ep[7] = {7, kDescEndpoint, e.address, static_cast<uint8_t>(e.type), 0, 0, e.interval};
            p::put_u16(&ep[4], e.maxPacket);
            d.insert(d.end(), ep, ep + 7);
        }
    }
    // The total length is patched in last, once every appended interface and endpoint is counted.
    p::put_u16(&d[2], static_cast<uint16_t>(d.size()));
    return d;
}

std::vector<uint8_t> string_descriptor(const DeviceIdentity& id, uint8_t index) {
    std::string text;
    switch (index) {
        // Index 0 returns the language list: length 4, the type, then the language id low byte
        // first.
        case 0: return {4, kDescString, static_cast<uint8_t>(facts::kLanguageId & 0xFF),
                        static_cast<uint8_t>(facts::kLanguageId >> 8)};
        case facts::kManufacturerIndex: text = facts::kManufacturer; break;
        case facts::kProductIndex: text = facts::product_string(id.productId); break;
        case facts::kSerialIndex: text = facts::serial_string(id.productId, id.serial); break;
        default: return {};
    }
    // The strings are ASCII; UTF-16LE is each byte followed by a zero.
    std::vector<uint8_t> d;
    d.reserve(2 + 2 * text.size());
    // The length counts the two header bytes plus two per character, so a 10-character string
    // gives 22.
    d.push_back(static_cast<uint8_t>(2 + 2 * text.size()));
    d.push_back(kDescString);
    for (char c : text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

std::vector<uint8_t> pipe_table(uint8_t altSetting, PipeTableLayout layout) {
    const auto eps = setting_endpoints(altSetting);
    const p::PipeTableLayout& L = layout == PipeTableLayout::Kernel64 ? p::kPipeTable64 : p::kPipeTable32;
    // The size is the header plus one record per pipe of the chosen layout.
    const size_t size = L.firstRecordOffset + L.recordBytes * eps.size();
    std::array<uint8_t, p::kPipeTableBytes> t{};  // a setting has at most a handful of pipes
    // USBD_INTERFACE_INFORMATION: Length, InterfaceNumber, AlternateSetting, Class, SubClass, Protocol,
    // Reserved, InterfaceHandle (pointer-sized), NumberOfPipes, then the pipes.
    p::put_u16(&t[0], static_cast<uint16_t>(size));
    t[2] = facts::kInterfaceNumber;
    t[3] = altSetting;
    t[4] = facts::kInterfaceClass;
    t[5] = facts::kInterfaceSubClass;
    t[6] = facts::kInterfaceProtocol;
    p::put_u32(&t[8], 0x8A10'0000u | altSetting);  // an opaque handle value
    p::put_u32(&t[L.countOffset], static_cast<uint32_t>(eps.size()));
    // USBD_PIPE_INFORMATION: MaximumPacketSize u16, EndpointAddress u8, Interval u8, PipeType u32,
    // PipeHandle (pointer-sized), MaximumTransferSize u32, PipeFlags u32.
    const size_t handleBytes = layout == PipeTableLayout::Kernel64 ? 8 : 4;
    for (size_t i = 0; i < eps.size(); ++i) {
        uint8_t* r = &t[L.firstRecordOffset + i * L.recordBytes];
        p::put_u16(r, eps[i].maxPacket);
        r[p::kPipeRecordAddressOffset] = eps[i].address;
        r[3] = eps[i].interval;
        p::put_u32(r + p::kPipeRecordTypeOffset, static_cast<uint32_t>(eps[i].type));
        // Pipe handles are opaque but distinct for each pipe index.
        p::put_u32(r + 8, 0x8B20'0000u | static_cast<uint32_t>(i));
        p::put_u32(r + 8 + handleBytes, facts::kMaxTransferSize);
        p::put_u32(r + 12 + handleBytes, 0);
    }
    // Only the first size bytes of the zeroed buffer are returned, so reserved and padding bytes
    // stay zero.
    return std::vector<uint8_t>(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace lyrasim
