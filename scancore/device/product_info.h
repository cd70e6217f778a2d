// Product information: the scanner's 24-byte product block, checked field by field before a caller
// sees it.
#pragma once

#include <cstdint>

namespace scancore::device {

inline constexpr int kProductIdentifierBytes = 16;
inline constexpr uint16_t kFirstProductionYear = 2008;
inline constexpr uint16_t kLastProductionYear = 2199;

// Writes the caller's 24 bytes from the device block: the identifier up to its first byte that is not an
// ASCII letter or digit; the date only when year 2008-2199, month 1-12 and day 1-31; the two-character
// code only when both are letters or digits; everything else zero.
void validate_product_info(const uint8_t* device_block, uint8_t* caller_block);

}  // namespace scancore::device
