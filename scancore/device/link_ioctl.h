// One driver control call on an open link, and the count of calls in flight.
//
// Every call carries its own request record (the link client keeps nothing shared between calls), so
// calls from several threads proceed side by side; a call that does not complete within its time-out is
// cancelled by the link and fails.
#pragma once

#include <cstdint>

#include "device/usb_endpoints.h"
#include "platform/devlink/link_client.h"

namespace scancore::device {

inline constexpr uint32_t kDescriptorTimeoutMs = 1000;  // descriptor, setting and pipe-table calls
inline constexpr uint32_t kIsochronousTimeoutMs = 1000;

using cvp::devlink::IoctlResult;
using cvp::devlink::LinkHandle;

// The handle value that stands for an open link in the device link and its endpoints.
intptr_t handle_value(LinkHandle* link);
LinkHandle* link_from_handle(intptr_t handle);

// LinkIoctl: one driver call. A null or invalid handle fails without a call (error: device not connected).
IoctlResult link_ioctl(intptr_t handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                       uint32_t outLen, uint32_t timeoutMs);

// Number of driver calls running right now, in this process (the "transfer in progress" state).
int link_calls_in_flight();

}  // namespace scancore::device
