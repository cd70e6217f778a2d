// The outcome of one driver control call on the simulated scanner.
#pragma once

#include <cstdint>

#include <link_client.h>

namespace lyrasim {

struct CallResult {
    uint32_t status = cvp::devlink::kErrNone;  // LinkError
    uint32_t bytes = 0;                        // bytes returned (read-type) or consumed (write-type)

    bool ok() const { return status == cvp::devlink::kErrNone; }
    static CallResult done(uint32_t n) { return {cvp::devlink::kErrNone, n}; }
    static CallResult error(uint32_t e) { return {e, 0}; }
    // A USB request the device refuses (a STALL handshake); the driver reports a general failure.
    static CallResult stall() { return {cvp::devlink::kErrGenFailure, 0}; }
};

}  // namespace lyrasim
