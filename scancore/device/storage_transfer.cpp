/*
 * Moves a byte range between a caller buffer and the scanner's storage using storage-access vendor
 * requests. transfer_storage allocates one chunk buffer and runs transfer_once up to
 * kStorageAttempts times. Each pass walks the range in pieces of at most kStorageChunkMax,
 * encoding or decoding every byte with its own storage address. A failed or empty request abandons
 * the pass. storage_range_ok is a separate bounds check for callers to apply first.
 */
#include "device/storage_transfer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "device/return_codes.h"
#include "device/vendor_commands.h"
#include "protocol/lyra_protocol.h"

namespace scancore::device {

namespace proto = lyra::proto;

bool storage_range_ok(int64_t address, int64_t length, const StorageArea& area, uint32_t storage_size) {
    if (address < 0 || length < 0 || area.limit < 0) return false;
    const int64_t end = address + length;
    // Both sums are done in int64, so base + end cannot wrap. Example: base 0x1000, limit 0x800,
    // address 0x700, length 0x100 gives end 0x800 <= limit, and 0x1800 must not exceed
    // storage_size.
    return end <= area.limit && int64_t{area.base} + end <= int64_t{storage_size};
}

namespace {

// The 32-bit address is split into two 16-bit request parameters. For example, 0x00012345 becomes
// low 0x2345 and high 0x0001.
VendorRequest storage_request(StorageDirection direction, uint32_t address) {
    const uint16_t low = static_cast<uint16_t>(address & 0xFFFFu);
    const uint16_t high = static_cast<uint16_t>(address >> 16);
    return direction == StorageDirection::Write ? write_request(proto::kCmdStorageAccess, low, high)
                                                : read_request(proto::kCmdStorageAccess, low, high);
}

// One pass over the whole range; false as soon as a request fails or moves nothing.
bool transfer_once(CommandPort& port, uint8_t* buffer, uint32_t start, uint32_t length, StorageDirection direction,
                   uint8_t* chunk) {
    uint32_t address = start;
    uint32_t remaining = length;
    while (remaining > 0) {
        const uint32_t size = std::min<uint32_t>(remaining, proto::kStorageChunkMax);
        // The buffer position is length - remaining, so after a short transfer the next request
        // resumes right after the last byte actually moved.
        uint8_t* caller = buffer + (length - remaining);
        uint32_t moved = 0;
        bool ok = false;
        if (direction == StorageDirection::Write) {
            // The key is each byte's absolute storage address, so the bytes are encoded into the
            // separate chunk and the caller's buffer is left unaltered.
            for (uint32_t i = 0; i < size; ++i) chunk[i] = proto::storage_encode(caller[i], address + i);
            ok = write_block(port, storage_request(direction, address), chunk, size, &moved);
        } else {
            ok = read_block(port, storage_request(direction, address), chunk, size, &moved);
            // Clamping before decoding stops a device that reports more than was asked for from
            // pushing the loop past the chunk and the caller's slice.
            moved = std::min(moved, size);
            for (uint32_t i = 0; ok && i < moved; ++i) caller[i] = proto::storage_decode(chunk[i], address + i);
        }
        moved = std::min(moved, size);
        // Without the zero check, a request that moves nothing would repeat forever at the same
        // address.
        if (!ok || moved == 0) return false;
        address += moved;
        remaining -= moved;
    }
    return true;
}

}  // namespace

int transfer_storage(CommandPort& port, uint8_t* buffer, uint32_t storage_address, uint32_t length,
                     StorageDirection direction) {
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[proto::kStorageChunkMax]);
    if (!chunk) return kErrMemory;
    // This check comes after the allocation, so a zero length with memory available reports
    // kErrDevice, as the header documents.
    if (length == 0) return kErrDevice;
    for (int attempt = 0; attempt < kStorageAttempts; ++attempt) {
        if (transfer_once(port, buffer, storage_address, length, direction, chunk.get())) return kOk;
    }
    return kErrDevice;
}

}  // namespace scancore::device
