/*
 * Builds the scanner's product and serial strings from a product id, and looks up per-product
 * facts in kProducts.
 */
#include "device_facts.h"

#include <cstdio>

namespace lyrasim::facts {

namespace {
std::string product_number(uint16_t productId) {
    char buf[8];
    // The id is written as four upper-case hex digits, so 0x100A gives "100A".
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(productId));
    return buf;
}
}  // namespace

std::string product_string(uint16_t productId) {
    return "Lyra LS" + product_number(productId) + " Fingerprint Scanner";
}

std::string serial_string(uint16_t productId, uint32_t serial) {
    return "LY" + product_number(productId) + "-" + std::to_string(serial);
}

const ProductFacts* product_facts(uint16_t productId) {
    for (const ProductFacts& p : kProducts)
        if (p.productId == productId) return &p;
    // Returns null for any id not listed in kProducts.
    return nullptr;
}

}  // namespace lyrasim::facts
