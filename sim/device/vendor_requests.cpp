/*
 * Answers the scanner's vendor control requests on endpoint 0 against a DeviceState.
 * parse_control_setup turns the raw control request into a ControlSetup. handle_vendor_request
 * checks type, recipient and direction, then dispatches by request code to small handlers. Each
 * handler either reads runtime settings, identity and fixed facts into a reply block, or writes
 * host data into runtime settings, the saved default sets, the storage or the boot store. Replies
 * go through answer, which copies at most wLength bytes, and each refused request ends as a stall
 * before any state is written.
 */
#include "vendor_requests.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lyrasim {

namespace p = lyra::proto;

// Reads fixed offsets of the control request: direction, type and recipient are single bytes at 0
// to 2, the request code is at 4, and wValue and wIndex are 16-bit fields at 6 and 8. Input
// shorter than kControlRequestBytes gives no setup.
std::optional<ControlSetup> parse_control_setup(std::span<const uint8_t> in) {
    if (in.size() < p::kControlRequestBytes) return std::nullopt;
    ControlSetup s;
    s.direction = in[0];
    s.type = in[1];
    s.recipient = in[2];
    s.request = in[4];
    s.value = p::get_u16(&in[6]);
    s.index = p::get_u16(&in[8]);
    return s;
}

namespace {

constexpr uint8_t kIn = p::kDirDeviceToHost;
constexpr uint8_t kOut = p::kDirHostToDevice;

// A device-to-host answer: the device sends its block, cut to wLength.
CallResult answer(std::span<uint8_t> data, std::span<const uint8_t> block) {
    // Copies the shorter of the two: a 2-byte block asked for with wLength 1 sends 1 byte, and
    // wLength 64 still sends only 2. The count reported is what was copied.
    const size_t n = std::min(data.size(), block.size());
    std::memcpy(data.data(), block.data(), n);
    return CallResult::done(static_cast<uint32_t>(n));
}

CallResult answer_byte(std::span<uint8_t> data, uint8_t v) {
    const uint8_t b[1] = {v};
    return answer(data, b);
}

// Clamps as int before narrowing, so an out-of-range value lands on a bound instead of wrapping:
// 300 with a top of 30 gives 30, not 300 mod 256 = 44.
uint8_t clamp_u8(int v, int lo, int hi) { return static_cast<uint8_t>(std::clamp(v, lo, hi)); }

// Attribute set requests take the value from wValue (the data stage repeats it and is not needed).
CallResult set_attribute(const ControlSetup& s, std::span<uint8_t> data, uint8_t& field, int lo, int hi) {
    // Only the low byte of wValue counts, and the whole data stage is reported as taken.
    field = clamp_u8(s.value & 0xFF, lo, hi);
    return CallResult::done(static_cast<uint32_t>(data.size()));
}

CallResult image_window(DeviceState& st, const ControlSetup& s, std::span<uint8_t> data) {
    ImageWindow& w = st.runtime.window;
    // Reading returns x, y, width and height as four 16-bit fields; writing needs at least
    // kImageWindowBytes of data or stalls.
    if (s.direction == kIn) {
        uint8_t b[p::kImageWindowBytes];
        p::put_u16(b, w.x);
        p::put_u16(b + 2, w.y);
        p::put_u16(b + 4, w.width);
        p::put_u16(b + 6, w.height);
        return answer(data, b);
    }
    if (data.size() < p::kImageWindowBytes) return CallResult::stall();
    const uint16_t x = p::get_u16(&data[0]), y = p::get_u16(&data[2]);
    const uint16_t width = p::get_u16(&data[4]), height = p::get_u16(&data[6]);
    // A window larger than the sensor (or empty) is refused; a window that fits but reaches past the
    // sensor's edge is moved back inside, as the sensor cannot read pixels it does not have.
    if (width == 0 || height == 0 || width > facts::kSensorWidth || height > facts::kSensorHeight ||
        width > p::kMaxFrameWidth || height > p::kMaxFrameHeight)
        return CallResult::stall();
    w.width = width;
    w.height = height;
    // Example: on a sensor 640 wide, x 500 with width 300 becomes x 340, so the window ends at the
    // edge. Width is already checked not to exceed the sensor, so the subtraction cannot go
    // negative.
    w.x = static_cast<uint16_t>(std::min<int>(x, facts::kSensorWidth - width));
    w.y = static_cast<uint16_t>(std::min<int>(y, facts::kSensorHeight - height));
    return CallResult::done(p::kImageWindowBytes);
}

CallResult hardware_info(const DeviceState& st, std::span<uint8_t> data) {
    // Zero-filled so bytes that no field writes go out as 0. The firmware version fills bytes 0 to
    // 2, then sensor type, sensor count, hardware level and storage size go at their offsets.
    uint8_t b[p::kHardwareInfoBytes] = {};
    b[0] = facts::kFirmwareVersion[0];
    b[1] = facts::kFirmwareVersion[1];
    b[2] = facts::kFirmwareVersion[2];
    b[p::kHwSensorTypeOffset] = st.id.sensorType;
    b[4] = facts::kSensorCount;
    p::put_u16(b + p::kHwLevelOffset, st.id.hardwareLevel);
    p::put_u32(b + p::kHwStorageSizeOffset, st.id.storageBytes);
    return answer(data, b);
}

CallResult attribute_ranges(const DeviceState& st, std::span<uint8_t> data) {
    uint8_t b[p::kAttributeRangesBytes] = {};
    b[0] = st.id.product->frameRateMin;
    b[1] = st.id.product->frameRateMax;
    p::put_u16(b + 2, facts::kBrightnessMin);
    p::put_u16(b + 4, facts::kBrightnessMax);
    p::put_u16(b + 6, facts::kContrastMin);
    p::put_u16(b + 8, facts::kContrastMax);
    p::put_u16(b + 10, facts::kExposureMin);
    p::put_u16(b + 12, facts::kExposureMax);
    return answer(data, b);
}

CallResult product_info(const DeviceState& st, std::span<uint8_t> data) {
    uint8_t b[p::kProductInfoBytes] = {};
    // The serial keeps its last six decimal digits (12345678 gives 345678). With a four-hex-digit
    // product id the ident is 4+4+1+6 = 15 characters. snprintf cuts anything longer to 16, and
    // the copy leaves out the terminator, so the ident fills at most bytes 0 to 15.
    char ident[17];
    std::snprintf(ident, sizeof ident, "LYRA%04X%c%06u", static_cast<unsigned>(st.id.productId),
                  st.id.product->productLetter, static_cast<unsigned>(st.id.serial % 1000000));
    std::memcpy(b, ident, std::strlen(ident));
    p::put_u16(b + 16, facts::kProductionYear);
    b[18] = facts::kProductionMonth;
    b[19] = facts::kProductionDay;
    b[20] = static_cast<uint8_t>(facts::kProductCode[0]);
    b[21] = static_cast<uint8_t>(facts::kProductCode[1]);
    return answer(data, b);
}

CallResult default_attributes(DeviceState& st, const ControlSetup& s, std::span<uint8_t> data) {
    // wValue selects saved default set 0 or 1, and any other value stalls. Reading returns the set
    // cut to wLength; writing needs the whole set and ignores extra bytes.
    if (s.value > 1) return CallResult::stall();
    DefaultBlock& block = st.memory.defaultSets[s.value];
    if (s.direction == kIn) return answer(data, block);
    if (data.size() < block.size()) return CallResult::stall();
    std::copy_n(data.begin(), block.size(), block.begin());
    // Saving a black level in the saved defaults also sets it on the sensor.
    if (s.value == 0 && p::get_u16(&block[p::kDefBlackMarker]) == p::kBlackLevelMarker) {
        // Only set 0 does this, and only when its marker field holds kBlackLevelMarker. Bit 0 of
        // the second register is set and its other bits are kept.
        st.runtime.registers[p::kSensorReg60] = p::get_u16(&block[p::kDefBlackLevel]);
        st.runtime.registers[p::kSensorReg62] |= 1;
    }
    return CallResult::done(static_cast<uint32_t>(block.size()));
}

CallResult storage_access(DeviceState& st, const ControlSetup& s, std::span<uint8_t> data) {
    // The address is wValue plus wIndex shifted up 16 bits, so wValue 0x1000 with wIndex 2 is
    // 0x21000. 64-bit arithmetic keeps address plus length from overflowing in the range check.
    // Empty transfers and ones over kStorageChunkMax stall.
    const uint64_t address = uint64_t{s.value} | (uint64_t{s.index} << 16);
    if (data.empty() || data.size() > p::kStorageChunkMax || address + data.size() > st.memory.storage.size())
        return CallResult::stall();
    auto where = st.memory.storage.begin() + static_cast<std::ptrdiff_t>(address);
    if (s.direction == kIn)
        std::copy_n(where, data.size(), data.begin());
    else
        std::copy(data.begin(), data.end(), where);
    return CallResult::done(static_cast<uint32_t>(data.size()));
}

CallResult boot_storage(DeviceState& st, const ControlSetup& s, std::span<uint8_t> data) {
    // Only wValue addresses the boot store, so it reaches offsets up to 65535. The same empty,
    // chunk-size and end-of-store checks apply before any byte moves.
    const size_t address = s.value;
    if (data.empty() || data.size() > p::kBootChunkMax || address + data.size() > st.memory.bootStore.size())
        return CallResult::stall();
    auto where = st.memory.bootStore.begin() + static_cast<std::ptrdiff_t>(address);
    if (s.direction == kIn)
        std::copy_n(where, data.size(), data.begin());
    else
        std::copy(data.begin(), data.end(), where);
    return CallResult::done(static_cast<uint32_t>(data.size()));
}

CallResult sensor_register(const DeviceState& st, const ControlSetup& s, std::span<uint8_t> data) {
    // wIndex is the register number; its value is sent as two bytes, cut to wLength.
    if (s.index >= st.runtime.registers.size()) return CallResult::stall();
    uint8_t b[2];
    p::put_u16(b, st.runtime.registers[s.index]);
    return answer(data, b);
}

// Direction each request must have; requests with both directions are not listed.
bool direction_fits(const ControlSetup& s) {
    // Unlisted requests, such as the image window, default sets and storage, accept either
    // direction, and their handlers branch on it. A direction value that is neither fails every
    // case.
    switch (s.request) {
        case p::kCmdStreamStart:
        case p::kCmdStreamStop:
        case p::kCmdGetFrameRate:
        case p::kCmdGetBrightness:
        case p::kCmdGetContrast:
        case p::kCmdGetExposure:
        case p::kCmdGetHardwareInfo:
        case p::kCmdGetAttributeRanges:
        case p::kCmdGetProductInfo:
        case p::kCmdReadSensorRegister:
            return s.direction == kIn;
        case p::kCmdSetFrameRate:
        case p::kCmdSetBrightness:
        case p::kCmdSetContrast:
        case p::kCmdSetExposure:
            return s.direction == kOut;
        default:
            return s.direction == kIn || s.direction == kOut;
    }
}

}  // namespace

CallResult handle_vendor_request(DeviceState& st, const ControlSetup& s, std::span<uint8_t> data) {
    // Only vendor requests to the device pass. A wrong direction for a one-way request stalls
    // here, before any handler runs.
    if (s.type != p::kRequestTypeVendor || s.recipient != 0 || !direction_fits(s)) return CallResult::stall();
    DeviceRuntime& rt = st.runtime;
    const facts::ProductFacts& prod = *st.id.product;
    switch (s.request) {
        // Stream start and stop each answer one byte, 1 or 0, matching the new streaming flag.
        case p::kCmdStreamStart:
            rt.streaming = true;
            return answer_byte(data, 1);
        case p::kCmdStreamStop:
            rt.streaming = false;
            return answer_byte(data, 0);
        case p::kCmdSetFrameRate:
            // Unlike the other set requests, the frame rate takes the whole wValue and clamps it
            // to this product's range.
            rt.frameRate = clamp_u8(s.value, prod.frameRateMin, prod.frameRateMax);
            return CallResult::done(static_cast<uint32_t>(data.size()));
        case p::kCmdGetFrameRate: return answer_byte(data, rt.frameRate);
        case p::kCmdSetBrightness:
            return set_attribute(s, data, rt.brightness, facts::kBrightnessMin, facts::kBrightnessMax);
        case p::kCmdGetBrightness: return answer_byte(data, rt.brightness);
        case p::kCmdSetContrast: return set_attribute(s, data, rt.contrast, facts::kContrastMin, facts::kContrastMax);
        case p::kCmdGetContrast: return answer_byte(data, rt.contrast);
        case p::kCmdSetExposure: return set_attribute(s, data, rt.exposure, facts::kExposureMin, facts::kExposureMax);
        case p::kCmdGetExposure: return answer_byte(data, rt.exposure);
        case p::kCmdImageWindow: return image_window(st, s, data);
        case p::kCmdGetHardwareInfo: return hardware_info(st, data);
        case p::kCmdGetAttributeRanges: return attribute_ranges(st, data);
        case p::kCmdGetProductInfo: return product_info(st, data);
        case p::kCmdDefaultAttributes: return default_attributes(st, s, data);
        case p::kCmdStorageAccess: return storage_access(st, s, data);
        case p::kCmdBootStorage: return boot_storage(st, s, data);
        case p::kCmdReadSensorRegister: return sensor_register(st, s, data);
        // Unknown request codes stall.
        default: return CallResult::stall();
    }
}

}  // namespace lyrasim
