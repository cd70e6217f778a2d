// Reading and writing the scanner's byte-addressed storage (system area and user area).
//
// Every storage byte crosses the wire transformed with the key of its storage address
// (lyra::proto::storage_encode / storage_decode). A range moves in requests of at most 4096 bytes; a
// failed request, or one that moves nothing, ends the attempt, and the next attempt starts again from
// the beginning of the range.
#pragma once

#include <cstdint>

#include "device/command_port.h"

namespace scancore::device {

inline constexpr int kStorageAttempts = 3;

enum class StorageDirection : uint8_t { Read, Write };

// An area of the storage: it starts at storage address `base`; `limit` is its size (negative: none).
struct StorageArea {
    uint32_t base = 0;
    int64_t limit = 0;
};

// True when [address, address + length) lies inside the area and inside a storage of `storage_size`
// bytes. Negative addresses and lengths are outside.
bool storage_range_ok(int64_t address, int64_t length, const StorageArea& area, uint32_t storage_size);

// Moves `length` bytes between `buffer` and storage address `storage_address` onwards, up to
// kStorageAttempts attempts. Returns 1, -2 (no transfer buffer) or -102 (every attempt failed; also for a
// length of 0, which moves nothing).
int transfer_storage(CommandPort& port, uint8_t* buffer, uint32_t storage_address, uint32_t length,
                     StorageDirection direction);

}  // namespace scancore::device
