// Where the device link gets its driver links from: the scanner link client by default, a stand-in in
// tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/devlink/link_client.h"

namespace scancore::device {

class LinkProvider {
public:
    virtual ~LinkProvider() = default;
    // Opens the link named `name` ("CvLyra-0"). On failure returns null and sets *error.
    virtual std::unique_ptr<cvp::devlink::LinkHandle> open(std::string_view name, uint32_t* error) = 0;
};

// The scanner link client (sockets in the link directory). Lives as long as the process.
LinkProvider& system_link_provider();

}  // namespace scancore::device
