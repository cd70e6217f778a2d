/*
 * Fills a caller's product block from the device's block, checking one field at a time. The buffer
 * is zeroed first, so any field that fails its check simply stays zero. The fields are the
 * identifier (bytes 0-15), the date (u16 year, month and day at 16-19) and a two-character code
 * (20-21).
 */
#include "device/product_info.h"

#include <cstring>

#include "protocol/lyra_protocol.h"

namespace scancore::device {

namespace {

inline constexpr int kYearOffset = 16;
inline constexpr int kMonthOffset = 18;
inline constexpr int kDayOffset = 19;
inline constexpr int kCodeOffset = 20;

bool is_letter_or_digit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void validate_product_info(const uint8_t* device, uint8_t* caller) {
    std::memset(caller, 0, lyra::proto::kProductInfoBytes);
    // Copying stops at the first byte that is not a letter or digit. For a device identifier
    // starting "AB-C", only "AB" is copied and the rest stays zero.
    for (int i = 0; i < kProductIdentifierBytes && is_letter_or_digit(device[i]); ++i) caller[i] = device[i];

    const uint16_t year = lyra::proto::get_u16(device + kYearOffset);
    const uint8_t month = device[kMonthOffset];
    const uint8_t day = device[kDayOffset];
    // The year, month and day are copied together as one 4-byte unit, or not at all.
    if (year >= kFirstProductionYear && year <= kLastProductionYear && month >= 1 && month <= 12 && day >= 1 &&
        day <= 31)
        std::memcpy(caller + kYearOffset, device + kYearOffset, 4);

    if (is_letter_or_digit(device[kCodeOffset]) && is_letter_or_digit(device[kCodeOffset + 1]))
        std::memcpy(caller + kCodeOffset, device + kCodeOffset, 2);
}

}  // namespace scancore::device
