// Names of the driver control codes and vendor requests, for fault injection and for messages.
// A request is named by its number (0xB4, 0x222004) or by one of its names ("set-brightness",
// "CMD_SET_BRIGHTNESS", "device-descriptor", "LINK_IOCTL_GET_DEVICE_DESCRIPTOR"). Vendor request
// numbers are below 0x100; driver control codes are above.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lyrasim {

std::optional<uint32_t> parse_request(std::string_view text);
// The short name of a request number ("set-brightness"), or its number in hex when it has none.
std::string request_name(uint32_t request);
// Every known request as "name (number)", one per line, for --help.
std::string request_name_list();

}  // namespace lyrasim
