/*
 * Checks a link's options against the known products and the storage limits, then builds a
 * DeviceIdentity in which each unset optional option falls back to the product's own value.
 */
#include "link_options.h"

#include <cstdio>

namespace lyrasim {

std::optional<DeviceIdentity> resolve_identity(const LinkOptions& options, int linkIndex, std::string& error) {
    const facts::ProductFacts* product = facts::product_facts(options.productId);
    if (!product) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "unknown product id 0x%04X (0x1004, 0x1008 or 0x100A)",
                      static_cast<unsigned>(options.productId));
        error = buf;
        return std::nullopt;
    }
    // Both bounds are inclusive, so a size equal to either limit passes.
    if (options.storageBytes < facts::kMinStorageBytes || options.storageBytes > facts::kMaxStorageBytes) {
        error = "storage size must lie between " + std::to_string(facts::kMinStorageBytes) + " and " +
                std::to_string(facts::kMaxStorageBytes) + " bytes";
        return std::nullopt;
    }
    DeviceIdentity id;
    id.linkIndex = linkIndex;
    id.product = product;
    id.productId = product->productId;
    id.sensorType = options.sensorType.value_or(product->sensorType);
    id.hardwareLevel = options.hardwareLevel.value_or(product->hardwareLevel);
    // Without an explicit serial, each link gets its own: link 0 gets kFirstSerial and link 3 gets
    // kFirstSerial + 3.
    id.serial = options.serial.value_or(facts::kFirstSerial + static_cast<uint32_t>(linkIndex));
    id.storageBytes = options.storageBytes;
    id.pipeTable = options.pipeTable;
    id.startUnconfigured = options.startUnconfigured;
    return id;
}

}  // namespace lyrasim
