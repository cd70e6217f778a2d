// Endpoints of this process, by window id (internal to the message layer).
#pragma once

#include "platform/msg/endpoint.h"

namespace cvp::detail {

// When the calling thread is the receive thread of this process's endpoint `target`, runs its handler
// for `message` directly and returns true (a window sending to itself must not wait on its own queue).
bool handle_sent_inline(WindowId target, const ReceivedMessage& message, int64_t* result, bool* failed);

}  // namespace cvp::detail
