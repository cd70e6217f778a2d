// Scanner storage, product information and firmware update, as the library's exports offer them.
#pragma once

#include <cstdint>

#include "api/library_state.h"

namespace scancore {

// ReadSystemArea / WriteSystemArea (exports 2 and 3): storage addresses 0-10239.
// CVLS_ReadUserData / CVLS_WriteUserData: user address 0 is storage address 10240; the area ends at
// CVLS_GetUserSpace. 1, -1 (range, or a null or unwritable buffer), -2, -5, -102.
int read_system_area(LibraryState& state, int channel, uint8_t* buffer, int address, int length);
int write_system_area(LibraryState& state, int channel, const uint8_t* buffer, int address, int length);
int read_user_data(LibraryState& state, int channel, uint8_t* buffer, int address, int length);
int write_user_data(LibraryState& state, int channel, const uint8_t* buffer, int address, int length);

// CVLS_GetUserSpace: storage size - 10240 (0 when the storage is not larger), -5 when not initialised or
// before the first capture start, or the failing code of the hardware information.
int get_user_space(LibraryState& state, int channel);

// CVLS_GetProductInfo (and LIVESCAN_GetProductInfo): the checked 24-byte product block. 1, -1, -5, -102.
int get_product_info(LibraryState& state, int channel, uint8_t* info);

// CVLS_UpdateFirmware: 1; -1 for a bad image or one that does not fit this scanner; -102 when a request
// or the verification failed. Other requests of the library are refused while it runs.
int update_firmware(LibraryState& state, int channel, const uint8_t* image, int length);

}  // namespace scancore
