// Window ids and message numbers of the message endpoints.
#pragma once

#include <cstdint>
#include <string_view>

namespace cvp {

// A window id: an X11 window id where there is a window, or any other number a program chooses for an
// endpoint that is not an X window. 0 means none.
using WindowId = uint32_t;

// Message numbers this layer gives a meaning (the Windows values).
inline constexpr uint32_t kWmCopyData = 0x004A;
inline constexpr uint32_t kWmDeviceChange = 0x0219;
inline constexpr uint32_t kWmUser = 0x0400;

// Range of registered message numbers.
inline constexpr uint32_t kRegisteredMessageFirst = 0xC000;
inline constexpr uint32_t kRegisteredMessageLast = 0xFFFF;

// The number of the registered message `name`: the same in every process, for every spelling of the
// name that differs only in ASCII case, and always in 0xC000..0xFFFF. It is 0xC000 plus a 14-bit hash
// (FNV-1a of the upper-cased name), so it needs no shared table; 0 for an empty name.
uint32_t register_message(std::string_view name);

}  // namespace cvp
