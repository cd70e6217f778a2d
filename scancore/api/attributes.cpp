/*
 * Implements the attribute calls behind the C exports, keeping LibraryState's cached
 * ImageAttributes, decoded ranges and dialog sliders in step with the scanner through the device
 * helpers. attribute_mutex serialises cache updates with the exchanges that change them;
 * lifecycle_mutex is held only while the engine pointer is inspected. A cached frame_rate of 0
 * marks the cache as unfilled. The black-level calls read the saved default block and sensor
 * registers, then write the block back through set_default_attributes.
 */
#include "api/attributes.h"

#include <cstring>
#include <optional>

#include "api/lifecycle.h"
#include "api/writable_memory.h"
#include "device/return_codes.h"
#include "device/vendor_commands.h"
#include "protocol/lyra_protocol.h"

namespace scancore {

namespace proto = lyra::proto;
using device::Attribute;

namespace {

inline constexpr int kLevelMin = 0;
inline constexpr int kLevelMax = 255;
inline constexpr uint16_t kSavedDefaults = 0;
// Only scanners whose engine reports this sensor type accept the black-level calls.
inline constexpr uint8_t kBlackLevelSensorType = 2;
inline constexpr int kMaxBlackLevel = 256;
// Added before storing, so level 0 is stored as 256 and level 256 as 512.
inline constexpr int kBlackLevelBias = 256;
// When this bit of register 0x62 is set, register 0x60 holds the level plus the bias.
inline constexpr uint16_t kRegisterSignBit = 0x0001;

// One attribute as the cache, the ranges, the scanner and the dialog know it.
struct AttributeSlot {
    Attribute attribute;
    // Member pointer to the cached field, so one loop can read and write any of the four
    // attributes.
    int16_t ImageAttributes::*field;
    // Slider index handed to the dialog when this attribute changes.
    int slider;
};

// The order in which CVLS_SetImgAttrib goes through the attributes.
constexpr AttributeSlot kSetOrder[] = {
    {Attribute::Exposure, &ImageAttributes::exposure, kSliderExposure},
    {Attribute::Contrast, &ImageAttributes::contrast, kSliderContrast},
    {Attribute::Brightness, &ImageAttributes::brightness, kSliderBrightness},
    {Attribute::FrameRate, &ImageAttributes::frame_rate, kSliderFrameRate},
};

struct Range {
    int min;
    int max;
};

Range range_of(const device::AttributeRanges& r, Attribute attribute) {
    switch (attribute) {
        case Attribute::FrameRate: return {r.frame_rate_min, r.frame_rate_max};
        case Attribute::Brightness: return {r.brightness_min, r.brightness_max};
        case Attribute::Contrast: return {r.contrast_min, r.contrast_max};
        case Attribute::Exposure: return {r.exposure_min, r.exposure_max};
    }
    // Reached only for a value outside the four enumerators; the {0,0} range would clamp anything
    // to 0.
    return {0, 0};
}

// Values are compared as signed 16-bit numbers against the unsigned limits.
int16_t clamp_to(int16_t value, Range range) {
    // Example: with range 10-200, -5 becomes 10, 300 becomes 200, and 10 is kept.
    if (value < range.min) return static_cast<int16_t>(range.min);
    if (value > range.max) return static_cast<int16_t>(range.max);
    return value;
}

int set_level(LibraryState& state, int channel, int value, Attribute attribute, int16_t ImageAttributes::*field,
              int slider) {
    // The range check comes first, so an out-of-range value gives kErrParameter even when the
    // channel is also wrong.
    if (value < kLevelMin || value > kLevelMax) return kErrParameter;
    const int checked = select_channel(state, channel);
    if (checked != kOk) return checked;
    // The send and the cache write share one lock, so CVLS_SetImgAttrib cannot interleave between
    // them.
    std::lock_guard lock(state.attribute_mutex);
    if (!device::send_attribute(state.device, attribute, static_cast<uint16_t>(value))) return kErrDevice;
    // The cache and slider change only after the scanner accepted the value.
    state.attributes.*field = static_cast<int16_t>(value);
    state.dialog.notify_attribute(slider, value);
    return kOk;
}

// Reads one attribute byte from the scanner.
std::optional<uint8_t> query(LibraryState& state, Attribute attribute) {
    uint8_t value = 0;
    if (!device::query_attribute(state.device, attribute, &value)) return std::nullopt;
    return value;
}

int get_level(LibraryState& state, int channel, int* value, Attribute attribute) {
    const int checked = select_channel(state, channel);
    if (checked != kOk) return checked;
    // The pointer is checked after the channel, so a bad channel is reported first.
    if (!is_writable(value, sizeof *value)) return kErrParameter;
    const std::optional<uint8_t> level = query(state, attribute);
    if (!level) return kErrDevice;
    *value = *level;
    return kOk;
}

bool has_link(LibraryState& state) { return state.initialised && state.device.has_link(); }

// Sensor type of the acquisition engine, when one exists.
std::optional<uint8_t> engine_sensor_type(LibraryState& state) {
    // Held while the pointer is checked and used, so both see the same engine.
    std::lock_guard lock(state.lifecycle_mutex);
    if (!state.engine) return std::nullopt;
    return state.engine->sensor_type();
}

bool engine_exists(LibraryState& state) {
    std::lock_guard lock(state.lifecycle_mutex);
    return state.engine != nullptr;
}

}  // namespace

int set_brightness(LibraryState& state, int channel, int value) {
    return set_level(state, channel, value, Attribute::Brightness, &ImageAttributes::brightness, kSliderBrightness);
}

int set_contrast(LibraryState& state, int channel, int value) {
    return set_level(state, channel, value, Attribute::Contrast, &ImageAttributes::contrast, kSliderContrast);
}

int get_brightness(LibraryState& state, int channel, int* value) {
    return get_level(state, channel, value, Attribute::Brightness);
}

int get_contrast(LibraryState& state, int channel, int* value) {
    return get_level(state, channel, value, Attribute::Contrast);
}

int get_image_attributes(LibraryState& state, int channel, ImageAttributes* attributes) {
    // Every failure answers 0 and leaves *attributes untouched.
    if (!is_writable(attributes, sizeof *attributes) || !has_link(state)) return 0;
    bool cached = false;
    {
        std::lock_guard lock(state.attribute_mutex);
        // The channel check below runs only when the cache is unfilled.
        cached = state.attributes.frame_rate != 0;
    }
    // Contrast and brightness are read as LIVESCAN_GetContrast / LIVESCAN_GetBright read them, so the
    // channel must pass their check; it runs before the attribute lock is taken.
    if (!cached && select_channel(state, channel) != kOk) return 0;

    std::lock_guard lock(state.attribute_mutex);
    // Checked again under the lock because another thread may have filled the cache since the
    // first look. If a later read fails, the earlier values stay cached but frame_rate stays 0, so
    // the next call reads all four again.
    if (state.attributes.frame_rate == 0) {
        const std::optional<uint8_t> exposure = query(state, Attribute::Exposure);
        if (!exposure) return 0;
        state.attributes.exposure = *exposure;
        const std::optional<uint8_t> contrast = query(state, Attribute::Contrast);
        if (!contrast) return 0;
        state.attributes.contrast = *contrast;
        const std::optional<uint8_t> brightness = query(state, Attribute::Brightness);
        if (!brightness) return 0;
        state.attributes.brightness = *brightness;
        const std::optional<uint8_t> frame_rate = query(state, Attribute::FrameRate);
        if (!frame_rate) return 0;
        state.attributes.frame_rate = *frame_rate;
    }
    *attributes = state.attributes;
    return 1;
}

int set_image_attributes(LibraryState& state, int /*channel*/, ImageAttributes* attributes) {
    // No link or channel check is made before sending.
    if (!is_writable(attributes, sizeof *attributes)) return 0;
    std::lock_guard lock(state.attribute_mutex);
    for (const AttributeSlot& slot : kSetOrder) {
        int16_t& wanted = attributes->*slot.field;
        // A value equal to the cache is neither clamped nor sent, so it reaches the caller exactly
        // as given.
        if (wanted == state.attributes.*slot.field) continue;
        wanted = clamp_to(wanted, range_of(state.ranges, slot.attribute));
        // On a failed send the remaining attributes are not tried.
        if (!device::send_attribute(state.device, slot.attribute, static_cast<uint16_t>(wanted))) return 0;
        state.attributes.*slot.field = wanted;
        state.dialog.notify_attribute(slot.slider, wanted);
    }
    return 1;
}

int get_attribute_ranges(LibraryState& state, int /*channel*/, void* ranges) {
    if (!is_writable(ranges, proto::kAttributeRangesBytes)) return kErrParameter;
    if (!has_link(state)) return kErrNotInitialised;
    auto* bytes = static_cast<uint8_t*>(ranges);
    std::lock_guard lock(state.attribute_mutex);
    if (!device::read_attribute_ranges(state.device, bytes)) return kErrDevice;
    // The ranges are decoded from the bytes given to the caller and become the limits
    // set_image_attributes clamps to.
    state.ranges = device::decode_attribute_ranges(bytes);
    return kOk;
}

int get_default_attributes(LibraryState& state, int /*channel*/, uint8_t* block, int set) {
    if (!is_writable(block, proto::kDefaultAttributeBytes)) return kErrParameter;
    if (!has_link(state)) return kErrNotInitialised;
    // For example, set = 7 reads the same block as set = 1.
    const uint16_t chosen = set != 0 ? 1 : 0;
    return device::read_default_attributes(state.device, chosen, block) ? kOk : kErrDevice;
}

int set_default_attributes(LibraryState& state, int /*channel*/, const uint8_t* block, int set) {
    if (block == nullptr) return 0;
    // An acquisition engine must exist, so defaults can only be written after a capture start.
    if (!state.initialised || !engine_exists(state)) return kErrNotInitialised;
    std::lock_guard lock(state.attribute_mutex);
    if (!device::write_default_attributes(state.device, static_cast<uint16_t>(set), block)) return kErrDevice;
    // After the write, the cache takes the block's four attribute bytes; no slider notification or
    // attribute send follows.
    state.attributes.brightness = block[proto::kDefBrightness];
    state.attributes.contrast = block[proto::kDefContrast];
    state.attributes.exposure = block[proto::kDefExposure];
    state.attributes.frame_rate = block[proto::kDefFrameRate];
    return kOk;
}

void encode_black_level(uint8_t* block, int level, uint16_t register60, uint16_t register63) {
    const auto biased = static_cast<uint16_t>(level + kBlackLevelBias);
    proto::put_u16(block + proto::kDefBlackMarker, proto::kBlackLevelMarker);
    proto::put_u16(block + proto::kDefBlackLevel, biased);
    // Example: level 10, register 0x60 = 300 and register 0x63 = 320 give 266 + 320 - 300 = 286.
    // The result wraps modulo 65536.
    proto::put_u16(block + proto::kDefBlackDerived, static_cast<uint16_t>(biased + register63 - register60));
}

int decode_black_level(uint16_t register62, uint16_t register60) {
    // Example: register 0x62 = 0x0001 with register 0x60 = 266 gives 10; with bit 0 clear, 266 is
    // returned as is.
    return (register62 & kRegisterSignBit) ? int{register60} - kBlackLevelBias : int{register60};
}

int set_black_level(LibraryState& state, int channel, int level) {
    if (!state.initialised) return 0;
    const std::optional<uint8_t> sensor = engine_sensor_type(state);
    // The unsigned cast turns negative levels into huge values, so one comparison rejects them
    // together with levels above 256.
    if (!sensor || static_cast<unsigned>(level) > kMaxBlackLevel || *sensor != kBlackLevelSensorType) return 0;
    device::DefaultAttributeBytes block{};
    // Starts from saved block 0, so only the black-level fields differ when it is written back.
    if (!device::read_default_attributes(state.device, kSavedDefaults, block.data())) return 0;
    uint16_t register60 = 0;
    uint16_t register63 = 0;
    if (!device::read_sensor_register(state.device, proto::kSensorReg60, &register60)) return 0;
    if (!device::read_sensor_register(state.device, proto::kSensorReg63, &register63)) return 0;
    encode_black_level(block.data(), level, register60, register63);
    // set_default_attributes takes the attribute lock and refreshes the cache; its error codes
    // pass through, while the earlier failures give 0.
    return set_default_attributes(state, channel, block.data(), kSavedDefaults);
}

int get_black_level(LibraryState& state, int /*channel*/) {
    if (!state.initialised) return -1;
    const std::optional<uint8_t> sensor = engine_sensor_type(state);
    if (!sensor || *sensor != kBlackLevelSensorType) return -1;
    uint16_t register62 = 0;
    uint16_t register60 = 0;
    if (!device::read_sensor_register(state.device, proto::kSensorReg62, &register62)) return -1;
    if (!device::read_sensor_register(state.device, proto::kSensorReg60, &register60)) return -1;
    return decode_black_level(register62, register60);
}

}  // namespace scancore
