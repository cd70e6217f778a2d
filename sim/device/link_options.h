// Options of one simulated link (one whole scanner) and the identity resolved from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device_facts.h"

namespace lyrasim {

enum class PipeTableLayout { Kernel32, Kernel64 };
enum class FactoryData { Present, Absent, Invalid };  // calibration and shading data in the system area

// What the command line (or a test) may choose per link; unset fields take the product's facts.
struct LinkOptions {
    uint16_t productId = 0x1008;
    std::optional<uint8_t> sensorType;
    std::optional<uint16_t> hardwareLevel;
    std::optional<uint32_t> serial;
    uint32_t storageBytes = facts::kDefaultStorageBytes;
    PipeTableLayout pipeTable = PipeTableLayout::Kernel64;
    bool startUnconfigured = false;
    bool demo = false;         // fingers placed and rolled on their own
    bool testPattern = false;  // stream the built-in test pattern instead of fingerprints
    uint64_t person = 1;       // whose synthetic fingers lie on the platen
    FactoryData factoryData = FactoryData::Present;
    std::string fingerScenario;  // timed finger commands (the text of a scenario file)
};

// A link's fixed identity: everything that does not change while the simulator runs.
struct DeviceIdentity {
    int linkIndex = 0;
    const facts::ProductFacts* product = nullptr;
    uint16_t productId = 0x1008;
    uint8_t sensorType = 2;
    uint16_t hardwareLevel = 0;
    uint32_t serial = 0;
    uint32_t storageBytes = 0;
    PipeTableLayout pipeTable = PipeTableLayout::Kernel64;
    bool startUnconfigured = false;
};

// Resolves the options of link `linkIndex`. Returns nullopt with a message for an unknown product id
// or a storage size outside the supported range.
std::optional<DeviceIdentity> resolve_identity(const LinkOptions& options, int linkIndex, std::string& error);

}  // namespace lyrasim
