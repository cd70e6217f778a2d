// Finding ridge pixels (0) and the ends of ridge runs in a row of bytes, eight bytes at a time: runs are
// short, and a byte loop's exit is hard to predict.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "features/extract/extract_tuning.h"

namespace scancore::features::extract {

// Byte flags (bit 7 of each byte) of the bytes of x that are 0, exact up to the lowest one, and of those
// that are not 0, exact everywhere.
inline uint64_t zero_bytes(uint64_t x) {
    return (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
}
inline uint64_t nonzero_bytes(uint64_t x) {
    return (((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | x) & 0x8080808080808080u;
}

// The first column from `c` on, below `end`, that holds a ridge pixel (Ridge) or does not (!Ridge); `end`
// when there is none.
template <bool Ridge>
inline int find_in_row(const uint8_t* row, int c, int end) {
    static_assert(std::endian::native == std::endian::little && kRidge == 0);
    for (; c + 8 <= end; c += 8) {
        uint64_t word;
        std::memcpy(&word, row + c, sizeof word);
        const uint64_t found = Ridge ? zero_bytes(word) : nonzero_bytes(word);
        if (found != 0) return c + std::countr_zero(found) / 8;
    }
    while (c < end && (row[c] == kRidge) != Ridge) ++c;
    return c;
}

}  // namespace scancore::features::extract
