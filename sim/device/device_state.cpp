/*
 * Builds a new scanner's non-volatile memories and derives its power-on state from them.
 * factory_memory encodes a plain system area into storage, writes a boot header and a
 * deterministic firmware payload, and fills both default sets from factory_defaults.
 * power_on_runtime reads saved set 0 and clamps its values into range, and black_level and
 * sensor_state read the resulting runtime back for the optics.
 */
#include "device_state.h"

#include <algorithm>

namespace lyrasim {

namespace p = lyra::proto;

DefaultBlock factory_defaults(const DeviceIdentity& id) {
    DefaultBlock b{};
    p::put_u16(&b[p::kDefHOffset], 0);
    p::put_u16(&b[p::kDefVOffset], 0);
    b[p::kDefBrightness] = facts::kDefaultBrightness;
    b[p::kDefContrast] = facts::kDefaultContrast;
    b[p::kDefExposure] = facts::kDefaultExposure;
    // Without product facts the frame rate defaults to 15.
    b[p::kDefFrameRate] = id.product ? id.product->defaultFrameRate : 15;
    p::put_u16(&b[p::kDefSensorWidth], facts::kSensorWidth);
    p::put_u16(&b[p::kDefSensorHeight], facts::kSensorHeight);
    return b;
}

DeviceMemory factory_memory(const DeviceIdentity& id, const std::vector<uint8_t>& plainSystemArea) {
    DeviceMemory m;
    m.storage.resize(id.storageBytes);
    for (uint32_t a = 0; a < id.storageBytes; ++a) {
        // Bytes beyond the given area or beyond kSystemAreaBytes are encoded from a plain zero;
        // each byte is encoded together with its address, so storage holds the wire form.
        const uint8_t plain = a < plainSystemArea.size() && a < p::kSystemAreaBytes ? plainSystemArea[a] : 0;
        m.storage[a] = p::storage_encode(plain, a);
    }
    m.bootStore.assign(facts::kBootStoreBytes, facts::kBootErased);
    // The header holds the load byte, then the vendor id and the product id, each low byte first,
    // then three fixed bytes.
    const uint8_t header[p::kBootHeaderBytes] = {
        facts::kBootHeaderLoad,
        static_cast<uint8_t>(p::kVendorId & 0xFF), static_cast<uint8_t>(p::kVendorId >> 8),
        static_cast<uint8_t>(id.productId & 0xFF), static_cast<uint8_t>(id.productId >> 8),
        0x01, 0xA0, 0x00};
    std::copy(std::begin(header), std::end(header), m.bootStore.begin());
    // The delivered firmware payload: deterministic bytes, the same for every scanner of a product.
    uint32_t x = 0x9E3779B9u ^ id.productId;
    // The seed depends only on the product id, so every scanner of one product gets the same
    // payload; each step multiplies and adds constants and keeps the top byte of x.
    for (uint32_t i = 0; i < facts::kFactoryFirmwareBytes; ++i) {
        x = x * 1664525u + 1013904223u;
        m.bootStore[p::kBootHeaderBytes + i] = static_cast<uint8_t>(x >> 24);
    }
    m.defaultSets[1] = factory_defaults(id);
    // Saved set 0 starts out as a copy of factory set 1.
    m.defaultSets[0] = m.defaultSets[1];
    return m;
}

namespace {

uint8_t clamp_frame_rate(const DeviceIdentity& id, int fps) {
    // Without product facts the allowed range is 1 to 30.
    const int lo = id.product ? id.product->frameRateMin : 1;
    const int hi = id.product ? id.product->frameRateMax : 30;
    return static_cast<uint8_t>(std::clamp(fps, lo, hi));
}

uint16_t centred_origin(uint16_t sensor, uint16_t side, uint16_t offsetUnits) {
    // The offset is read as signed and counts two pixels per unit. For example, with a sensor of
    // 720 and a side of 640, offset 0 gives 40 and offset 0xFFF6 (-10) gives 20; offset 30 gives
    // 100, which is clamped to 80 so the window stays on the sensor.
    const int origin = (sensor - side) / 2 + 2 * static_cast<int16_t>(offsetUnits);
    return static_cast<uint16_t>(std::clamp(origin, 0, sensor - side));
}

}  // namespace

DeviceRuntime power_on_runtime(const DeviceIdentity& id, const DeviceMemory& memory) {
    const DefaultBlock& saved = memory.defaultSets[0];
    DeviceRuntime rt;
    // A device that starts unconfigured keeps configuration 0.
    rt.configuration = id.startUnconfigured ? 0 : facts::kConfigurationValue;
    rt.altSetting = 0;
    rt.brightness = saved[p::kDefBrightness];
    rt.contrast = saved[p::kDefContrast];
    // A saved exposure of 0 lies below kExposureMin and is raised to 1.
    rt.exposure = std::clamp(saved[p::kDefExposure], facts::kExposureMin, facts::kExposureMax);
    rt.frameRate = clamp_frame_rate(id, saved[p::kDefFrameRate]);
    rt.window.width = facts::kDefaultWindowSide;
    rt.window.height = facts::kDefaultWindowSide;
    rt.window.x = centred_origin(facts::kSensorWidth, facts::kDefaultWindowSide, p::get_u16(&saved[p::kDefHOffset]));
    rt.window.y = centred_origin(facts::kSensorHeight, facts::kDefaultWindowSide, p::get_u16(&saved[p::kDefVOffset]));
    rt.registers[p::kSensorReg60] = facts::kReg60Default;
    rt.registers[p::kSensorReg62] = facts::kReg62Default;
    rt.registers[p::kSensorReg63] = facts::kReg63Default;
    // A saved black level (written through the saved defaults) is loaded into the sensor at power-on.
    if (p::get_u16(&saved[p::kDefBlackMarker]) == p::kBlackLevelMarker) {
        // Register 0x60 takes the saved value, and setting bit 0 of 0x62 makes that value read as
        // biased.
        rt.registers[p::kSensorReg60] = p::get_u16(&saved[p::kDefBlackLevel]);
        rt.registers[p::kSensorReg62] |= 1;
    }
    rt.streaming = false;
    return rt;
}

int black_level(const DeviceRuntime& rt) {
    const int r60 = rt.registers[p::kSensorReg60];
    // With the power-on values, 0x0110 (272) and bit 0 of 0x62 set, this gives 272 - 256 = 16;
    // when the bit is clear, register 0x60 is used as it is.
    return (rt.registers[p::kSensorReg62] & 1) ? r60 - facts::kBlackLevelBias : r60;
}

SensorState sensor_state(const DeviceState& s) {
    SensorState st;
    st.productId = s.id.productId;
    st.sensorType = s.id.sensorType;
    st.sensorWidth = facts::kSensorWidth;
    st.sensorHeight = facts::kSensorHeight;
    st.windowX = s.runtime.window.x;
    st.windowY = s.runtime.window.y;
    st.windowWidth = s.runtime.window.width;
    st.windowHeight = s.runtime.window.height;
    st.brightness = s.runtime.brightness;
    st.contrast = s.runtime.contrast;
    st.exposure = s.runtime.exposure;
    st.frameRate = s.runtime.frameRate;
    // A biased register below 256 would give a negative level, which is reported as 0.
    st.blackLevel = static_cast<uint16_t>(std::max(0, black_level(s.runtime)));
    return st;
}

}  // namespace lyrasim
