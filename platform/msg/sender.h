// Sending to message endpoints (see endpoint.h and wire.h): posted messages, sent messages and copy data.
// Each call opens its own connection, so calls from several threads proceed independently.
#pragma once

#include "platform/msg/message_ids.h"

#include <cstdint>
#include <string_view>

namespace cvp {

enum class SendStatus {
    Ok,
    NoSuchWindow,   // no endpoint of that id
    Refused,        // the endpoint belongs to another user
    QueueFull,      // the endpoint accepts no more connections now
    Timeout,        // a sent message was not handled within the time-out
    NoReply,        // the endpoint dropped the message (it refused it or went away)
    HandlerFailed,  // the receiver's handler failed
    BadArgument,    // id 0, or a payload over the limit
    Failed,         // no runtime folder, or a socket call failed
};

const char* send_status_text(SendStatus status);

// Delivers the message to the endpoint's queue and returns without waiting for it to be handled.
SendStatus post(WindowId target, uint32_t message, uint64_t wParam, int64_t lParam);

// Delivers the message and waits until the receiver's handler has returned (or `timeoutMs` passed,
// kInfinite for no limit - the wait still ends when the receiver goes away). *result gets the handler's
// result. Sent to an endpoint of this process from its own receive thread, the handler runs directly.
SendStatus send(WindowId target, uint32_t message, uint64_t wParam, int64_t lParam, uint32_t timeoutMs,
                int64_t* result = nullptr);

// WM_COPYDATA: hands `bytes` (and the number `dwData`) from window `sender` to `target`; sent, so it waits
// like send().
SendStatus send_copy_data(WindowId target, WindowId sender, uint64_t dwData, std::string_view bytes,
                          uint32_t timeoutMs, int64_t* result = nullptr);

// WM_DEVICECHANGE to the foreground window: writes a line to standard error. (No X11 client message is
// sent: no program of this system handles it.)
void notify_device_change(uint32_t wParam, uint32_t lParam);

}  // namespace cvp
