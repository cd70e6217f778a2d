// The library's return codes (their single definition is include/livescan.h), for the C++ code.
#pragma once

#include "livescan.h"

namespace scancore {

// Each constant has the same value as its LIVESCAN_ counterpart, so a C++ result can be handed
// straight back through the C interface.
inline constexpr int kOk = LIVESCAN_SUCCESS;
inline constexpr int kErrParameter = LIVESCAN_ERR_PARAMETER;
inline constexpr int kErrMemory = LIVESCAN_ERR_MEMORY;
inline constexpr int kErrNotProvided = LIVESCAN_ERR_NOT_PROVIDED;
inline constexpr int kErrNoDevice = LIVESCAN_ERR_NO_DEVICE;
inline constexpr int kErrNotInitialised = LIVESCAN_ERR_NOT_INITIALISED;
inline constexpr int kErrUnknownCode = LIVESCAN_ERR_UNKNOWN_CODE;
inline constexpr int kErrNotCapturing = LIVESCAN_ERR_NOT_CAPTURING;
inline constexpr int kErrThread = LIVESCAN_ERR_THREAD;
// storage_transfer.h gives this as -102: every storage attempt failed, or a zero length was asked
// for.
inline constexpr int kErrDevice = LIVESCAN_ERR_DEVICE;
inline constexpr int kErrBandwidth = LIVESCAN_ERR_BANDWIDTH;
inline constexpr int kErrNoPreview = LIVESCAN_ERR_NO_PREVIEW;
inline constexpr int kErrFile = LIVESCAN_ERR_FILE;

}  // namespace scancore
