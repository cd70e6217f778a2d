// The simulated scanner's state, in two parts: what survives unplugging (the non-volatile memories)
// and what a power-on resets (configuration, attributes, window, registers, stream switch).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <lyra_protocol.h>

#include "link_options.h"
#include "scanner_physics.h"

namespace lyrasim {

using DefaultBlock = std::array<uint8_t, lyra::proto::kDefaultAttributeBytes>;

struct DeviceMemory {
    // Storage holds the bytes exactly as they crossed the wire (transformed); the device itself never
    // applies or undoes the transform.
    std::vector<uint8_t> storage;
    std::vector<uint8_t> bootStore;             // facts::kBootStoreBytes
    std::array<DefaultBlock, 2> defaultSets{};  // 0 saved, 1 factory
};

struct ImageWindow {
    uint16_t x = 0, y = 0, width = 0, height = 0;
};

struct DeviceRuntime {
    uint8_t configuration = 0;  // 0 unconfigured, else the configuration value
    uint8_t altSetting = 0;
    uint8_t frameRate = 15;
    uint8_t brightness = 128;
    uint8_t contrast = 128;
    uint8_t exposure = 64;
    ImageWindow window;
    std::array<uint16_t, 256> registers{};
    bool streaming = false;
};

struct DeviceState {
    DeviceIdentity id;
    DeviceMemory memory;
    DeviceRuntime runtime;
};

// The factory memories of a new scanner: storage with the given plain system area (transformed as the
// factory tool writes it; the rest reads back as zeros), the delivered firmware in the boot store and
// both default sets equal to the factory defaults.
DeviceMemory factory_memory(const DeviceIdentity& id, const std::vector<uint8_t>& plainSystemArea);
DefaultBlock factory_defaults(const DeviceIdentity& id);

// Power-on: volatile state from the saved defaults (set 0).
DeviceRuntime power_on_runtime(const DeviceIdentity& id, const DeviceMemory& memory);

// The black level the sensor registers give (register 0x60, biased by 256 when bit 0 of 0x62 is set).
int black_level(const DeviceRuntime& rt);

// What the optics see: identity, window and attributes.
SensorState sensor_state(const DeviceState& s);

}  // namespace lyrasim
