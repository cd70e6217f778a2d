// The acquisition engine as the rest of the library sees it.
//
// The engine (the thread that streams frames from the scanner's bulk IN endpoint) is created by the
// first capture start and destroyed by LIVESCAN_Close or a channel change. Until capture exists in this
// library no engine is ever created, and the functions that need one (CVLS_GetUserSpace, the user-area
// functions, CVLS_SetDefaultAttr, the black-level functions) answer as the design says they do before the
// first capture start.
#pragma once

#include <cstdint>

namespace scancore {

class AcquisitionEngine {
public:
    virtual ~AcquisitionEngine() = default;
    // Byte 3 of the hardware information, read at capture start (0 when that failed).
    virtual uint8_t sensor_type() const = 0;
    // Stops the streaming thread: cancels its transfer and waits a bounded time for it to end.
    virtual void stop() = 0;
};

}  // namespace scancore
