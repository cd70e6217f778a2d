// The feature template: 808 bytes of 16-bit signed little-endian fields — minutia count, core x, y and
// direction, then up to 100 minutia records of x, y, direction and clarity class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "features/extract/extract_stages.h"

namespace scancore::features {

inline constexpr std::size_t kTemplateBytes = 808;
inline constexpr int kMaxTemplateMinutiae = 100;

inline constexpr std::size_t kCountOffset = 0;
inline constexpr std::size_t kCoreXOffset = 2;
inline constexpr std::size_t kCoreYOffset = 4;
inline constexpr std::size_t kCoreDirectionOffset = 6;
inline constexpr std::size_t kFirstRecordOffset = 8;
inline constexpr std::size_t kRecordBytes = 8;
inline constexpr std::size_t kRecordXOffset = 0;
inline constexpr std::size_t kRecordYOffset = 2;
inline constexpr std::size_t kRecordDirectionOffset = 4;
inline constexpr std::size_t kRecordClarityOffset = 6;
inline constexpr std::size_t kTrailingFieldOffset = 800;

inline int16_t read_le16(const uint8_t* at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

inline void write_le16(uint8_t* at, int value) {
    const auto bits = static_cast<uint16_t>(value);
    at[0] = static_cast<uint8_t>(bits & 0xFF);
    at[1] = static_cast<uint8_t>(bits >> 8);
}

inline std::size_t record_offset(int index) {
    return kFirstRecordOffset + kRecordBytes * static_cast<std::size_t>(index);
}

// One minutia as a template stores it: template coordinates (y = side - stored row, so y grows
// downwards in the picture), direction in whole degrees counter-clockwise with up meaning smaller y.
struct TemplateMinutia {
    int16_t x = 0;
    int16_t y = 0;
    int16_t direction = 0;
    int16_t clarity = 0;
};

// Writes the template of the minutiae found on a side x side image: N = min(found, 100), zero core,
// the first N minutiae in the order given with y turned into side - y, then 0 in the trailing field.
// The trailing field is written only when it lies after the last record (N <= 99): with exactly 100
// records it would fall on the x of record 99. Bytes between the last record and the trailing field,
// and bytes 802..807 when N <= 99, are left as they were.
void assemble_template(std::span<const DetectedMinutia> found, int side, uint8_t* feature_template);

}  // namespace scancore::features
