/*
 * Carries the storage, product-information and firmware exports down to the device layer.
 * storage_access is the common path: it reads the hardware information to get the storage size,
 * then checks the address range inside the given area. It then checks the caller's buffer and
 * transfers at the area base plus the address. The system area starts at 0; the user area starts
 * right after it, and its size comes from get_user_space. update_firmware checks the image against
 * the scanner, then writes it under a process-wide mutex while the device is marked busy.
 */
#include "api/storage_access.h"

#include <climits>
#include <mutex>
#include <new>

#include "api/device_queries.h"
#include "api/writable_memory.h"
#include "device/firmware_update.h"
#include "device/product_info.h"
#include "device/return_codes.h"
#include "device/scanner_blocks.h"
#include "device/storage_transfer.h"
#include "device/vendor_commands.h"
#include "protocol/lyra_protocol.h"

namespace scancore {

namespace proto = lyra::proto;
using device::StorageArea;
using device::StorageDirection;

namespace {

inline constexpr uint32_t kFirmwareLengthMask = 0xFFFF;
inline constexpr StorageArea kSystemArea{0, proto::kSystemAreaBytes};

// One firmware update at a time in the process: the busy state belongs to the one that set it.
std::mutex g_firmware_mutex;

// Marks the device busy for the object's lifetime, so the flag is cleared on every way out of the
// write, an exception included.
class FirmwareBusy {
public:
    explicit FirmwareBusy(device::DeviceAccess& device) : device_(device) { device_.set_firmware_busy(true); }
    ~FirmwareBusy() { device_.set_firmware_busy(false); }
    FirmwareBusy(const FirmwareBusy&) = delete;
    FirmwareBusy& operator=(const FirmwareBusy&) = delete;

private:
    device::DeviceAccess& device_;
};

int storage_access(LibraryState& state, int channel, uint8_t* buffer, int address, int length,
                   const StorageArea& area, StorageDirection direction) {
    device::HardwareInfoBytes info{};
    const int hw = get_hardware_info(state, channel, info.data());
    // A failing hardware-information request passes its code on unchanged.
    if (hw != kOk) return hw;
    const uint32_t storage_size = device::decode_hardware_info(info.data()).storage_size;
    if (!device::storage_range_ok(address, length, area, storage_size)) return kErrParameter;
    // Only a positive length checks the buffer, so a transfer of length 0 accepts a null buffer.
    if (length > 0) {
        // A read fills the buffer, so it must be writable for length bytes; a write only needs a
        // non-null source.
        const bool usable = direction == StorageDirection::Read ? is_writable(buffer, size_t(length))
                                                                : buffer != nullptr;
        if (!usable) return kErrParameter;
    }
    // Example: with the 10240-byte system area, user address 100 is storage address 10340.
    return device::transfer_storage(state.device, buffer, area.base + uint32_t(address), uint32_t(length),
                                    direction);
}

StorageArea user_area(LibraryState& state, int channel) {
    return StorageArea{proto::kSystemAreaBytes, get_user_space(state, channel)};
}

bool engine_exists(LibraryState& state) {
    // The lock is held only for the test, so it is already released when device requests follow.
    std::lock_guard lock(state.lifecycle_mutex);
    return state.engine != nullptr;
}

}  // namespace

int read_system_area(LibraryState& state, int channel, uint8_t* buffer, int address, int length) {
    return storage_access(state, channel, buffer, address, length, kSystemArea, StorageDirection::Read);
}

int write_system_area(LibraryState& state, int channel, const uint8_t* buffer, int address, int length) {
    // A write only reads the caller's buffer.
    return storage_access(state, channel, const_cast<uint8_t*>(buffer), address, length, kSystemArea,
                          StorageDirection::Write);
}

int read_user_data(LibraryState& state, int channel, uint8_t* buffer, int address, int length) {
    return storage_access(state, channel, buffer, address, length, user_area(state, channel),
                          StorageDirection::Read);
}

int write_user_data(LibraryState& state, int channel, const uint8_t* buffer, int address, int length) {
    return storage_access(state, channel, const_cast<uint8_t*>(buffer), address, length,
                          user_area(state, channel), StorageDirection::Write);
}

int get_user_space(LibraryState& state, int channel) {
    // An engine exists only after a capture start, so the user space gives -5 before the first
    // one.
    if (!state.initialised || !engine_exists(state)) return kErrNotInitialised;
    device::HardwareInfoBytes info{};
    const int hw = get_hardware_info(state, channel, info.data());
    if (hw != kOk) return hw;
    const uint32_t storage_size = device::decode_hardware_info(info.data()).storage_size;
    // Example: storage of 10240 bytes or less gives 0, and 42000 bytes gives 31760; sizes beyond
    // INT_MAX are clamped.
    if (storage_size <= proto::kSystemAreaBytes) return 0;
    const uint32_t user = storage_size - proto::kSystemAreaBytes;
    return user > uint32_t{INT_MAX} ? INT_MAX : static_cast<int>(user);
}

int get_product_info(LibraryState& state, int /*channel*/, uint8_t* info) {
    // The output buffer is checked first, so an unwritable buffer gives -1 even when the library
    // is not initialised.
    if (!is_writable(info, proto::kProductInfoBytes)) return kErrParameter;
    if (!state.initialised || !state.device.has_link()) return kErrNotInitialised;
    uint8_t block[proto::kProductInfoBytes] = {};
    if (!device::read_block(state.device, device::read_request(proto::kCmdGetProductInfo), block, sizeof block))
        return kErrDevice;
    device::validate_product_info(block, info);
    return kOk;
}

int update_firmware(LibraryState& state, int channel, const uint8_t* image, int length) {
    // Only the low 16 bits of length count: 70000 is taken as 4464.
    const uint32_t bytes = uint32_t(length) & kFirmwareLengthMask;
    if (image == nullptr || bytes < device::kFirmwareHeaderBytes || !state.device.has_link()) return kErrParameter;
    device::HardwareInfoBytes info{};
    // Any failure of the hardware read becomes -102 here, unlike in the storage calls.
    if (get_hardware_info(state, channel, info.data()) != kOk) return kErrDevice;
    const uint16_t level = device::decode_hardware_info(info.data()).level;
    const device::LinkIdentity id = state.device.identity();
    // The image must fit this vendor, product and hardware level; any other check result gives -1.
    if (device::check_firmware(image, bytes, id.vendor_id, id.product_id, level) != device::FirmwareCheck::Fits)
        return kErrParameter;

    // Held across the whole write, so a second update waits instead of clearing the busy flag that
    // the first one set.
    std::lock_guard lock(g_firmware_mutex);
    FirmwareBusy busy(state.device);
    return device::write_firmware(state.device, image, bytes, id.vendor_id) ? kOk : kErrDevice;
}

}  // namespace scancore
