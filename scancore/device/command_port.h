// A vendor request to the scanner and the port that carries it.
#pragma once

#include <cstdint>

#include "protocol/lyra_protocol.h"

namespace scancore::device {

struct VendorRequest {
    uint8_t direction = lyra::proto::kDirDeviceToHost;  // 0 host to device, 1 device to host
    uint8_t code = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

inline VendorRequest read_request(uint8_t code, uint16_t value = 0, uint16_t index = 0) {
    return VendorRequest{lyra::proto::kDirDeviceToHost, code, value, index};
}
inline VendorRequest write_request(uint8_t code, uint16_t value = 0, uint16_t index = 0) {
    return VendorRequest{lyra::proto::kDirHostToDevice, code, value, index};
}

class CommandPort {
public:
    virtual ~CommandPort() = default;
    // Sends one vendor request whose data stage is `*length` bytes at `data` (filled for device-to-host
    // requests, sent for host-to-device ones). On return `*length` holds the bytes moved. True on success.
    virtual bool send(const VendorRequest& request, void* data, uint32_t* length) = 0;
};

}  // namespace scancore::device
