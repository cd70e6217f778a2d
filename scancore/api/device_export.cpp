// C exports of the device command set: DeviceCommand (export 1) and the small device queries.
#include <cstdint>

#include "api/device_queries.h"
#include "api/export_guard.h"
#include "device/command_port.h"
#include "device/return_codes.h"
#include "livescan.h"
#include "platform/dynlib/ordinal_export.h"

using namespace scancore;

// Export 1, DeviceCommand: 1 or 0.
CVLYRA_API uint32_t CVLYRA_CALL CVP_ORDINAL(1)(uint32_t direction, uint32_t request, uint32_t value,
                                                uint32_t index, void* data, uint32_t* length) {
    // guarded returns 0 when no library instance exists or the body throws, the same result as a
    // failed send.
    return guarded<uint32_t>(0, [&](LibraryState& s) -> uint32_t {
        // Any non-zero direction becomes 1. Request keeps its low 8 bits, and value and index keep
        // their low 16, so a value of 0x12345 goes out as 0x2345.
        const device::VendorRequest r{static_cast<uint8_t>(direction != 0 ? 1 : 0), static_cast<uint8_t>(request),
                                      static_cast<uint16_t>(value), static_cast<uint16_t>(index)};
        return s.device.send(r, data, length) ? 1 : 0;
    });
}

CVLYRA_API int CVLYRA_CALL CVLS_GetHardwareInfo(int channel, unsigned char* info) {
    // Each query export answers kErrNotInitialised when there is no library instance or an
    // exception escapes.
    return guarded(kErrNotInitialised, [&](LibraryState& s) { return get_hardware_info(s, channel, info); });
}

CVLYRA_API int CVLYRA_CALL CVLS_GetFPRawSize(int channel, int* width, int* height) {
    return guarded(kErrNotInitialised, [&](LibraryState& s) { return get_raw_size(s, channel, width, height); });
}

CVLYRA_API int CVLYRA_CALL CVLS_AccessImageSize(int channel, int* x, int* y, int* width, int* height, int mode) {
    return guarded(kErrNotInitialised,
                   [&](LibraryState& s) { return access_image_size(s, channel, x, y, width, height, mode); });
}
