/*
 * Runs each driver call on a link while counting it in a process-wide counter, and turns
 * exceptions from the link into failed results. The handle value of a link is the link pointer
 * itself.
 */
#include "device/link_ioctl.h"

#include <atomic>
#include <exception>

namespace scancore::device {

namespace {

std::atomic<int> g_calls_in_flight{0};

class InFlight {
public:
    // The destructor runs whether the call returns or throws, so the count stays balanced.
    InFlight() { g_calls_in_flight.fetch_add(1, std::memory_order_relaxed); }
    ~InFlight() { g_calls_in_flight.fetch_sub(1, std::memory_order_relaxed); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};

}  // namespace

intptr_t handle_value(LinkHandle* link) {
    // A null link maps to the invalid handle, not to 0.
    return link == nullptr ? kInvalidLinkHandle : reinterpret_cast<intptr_t>(link);
}

LinkHandle* link_from_handle(intptr_t handle) {
    if (handle == 0 || handle == kInvalidLinkHandle) return nullptr;
    return reinterpret_cast<LinkHandle*>(handle);
}

IoctlResult link_ioctl(intptr_t handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                       uint32_t outLen, uint32_t timeoutMs) {
    LinkHandle* link = link_from_handle(handle);
    if (link == nullptr) return IoctlResult{false, 0, cvp::devlink::kErrDeviceNotConnected};
    InFlight counted;
    try {
        return link->ioctl(code, in, inLen, out, outLen, timeoutMs);
    } catch (const std::exception&) {
        return IoctlResult{false, 0, cvp::devlink::kErrGenFailure};
    }
}

int link_calls_in_flight() { return g_calls_in_flight.load(std::memory_order_relaxed); }

}  // namespace scancore::device
