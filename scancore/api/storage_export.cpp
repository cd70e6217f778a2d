// C exports of the scanner storage, product information and firmware update.
#include "api/export_guard.h"
#include "api/storage_access.h"
#include "device/return_codes.h"
#include "livescan.h"
#include "platform/dynlib/ordinal_export.h"

using namespace scancore;

// Export 2, ReadSystemArea.
CVLYRA_API int CVLYRA_CALL CVP_ORDINAL(2)(int channel, unsigned char* buffer, int address, int length) {
    // The storage exports give guarded kErrDevice as its first argument; the user-space and
    // product queries give kErrNotInitialised.
    return guarded(kErrDevice,
                   [&](LibraryState& s) { return read_system_area(s, channel, buffer, address, length); });
}

// Export 3, WriteSystemArea.
CVLYRA_API int CVLYRA_CALL CVP_ORDINAL(3)(int channel, unsigned char* buffer, int address, int length) {
    // The buffer is not const in this signature, but write_system_area only reads it.
    return guarded(kErrDevice,
                   [&](LibraryState& s) { return write_system_area(s, channel, buffer, address, length); });
}

CVLYRA_API int CVLYRA_CALL CVLS_ReadUserData(int channel, unsigned char* buffer, int address, int length) {
    return guarded(kErrDevice, [&](LibraryState& s) { return read_user_data(s, channel, buffer, address, length); });
}

// Same as export 3, but addresses are counted from the start of the user area.
CVLYRA_API int CVLYRA_CALL CVLS_WriteUserData(int channel, unsigned char* buffer, int address, int length) {
    return guarded(kErrDevice,
                   [&](LibraryState& s) { return write_user_data(s, channel, buffer, address, length); });
}

// Gives -5 until a capture start has created the engine.
CVLYRA_API int CVLYRA_CALL CVLS_GetUserSpace(int channel) {
    return guarded(kErrNotInitialised, [&](LibraryState& s) { return get_user_space(s, channel); });
}

// The channel is passed on, but get_product_info ignores it.
CVLYRA_API int CVLYRA_CALL CVLS_GetProductInfo(int channel, unsigned char* info) {
    return guarded(kErrNotInitialised, [&](LibraryState& s) { return get_product_info(s, channel, info); });
}

CVLYRA_API int CVLYRA_CALL CVLS_UpdateFirmware(int channel, const unsigned char* image, int length) {
    // The length is passed on as given; update_firmware uses only its low 16 bits.
    return guarded(kErrDevice, [&](LibraryState& s) { return update_firmware(s, channel, image, length); });
}
