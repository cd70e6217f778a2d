// What the message tests and their peer process agree on.
#pragma once

#include "platform/msg/message_ids.h"

#include <cstdint>

namespace cvp::testing {

inline constexpr uint32_t kQuitMessage = kWmUser + 1;
inline constexpr uint32_t kPeerHandlerSleepMs = 100;   // how long the peer's handler of a sent message takes
inline constexpr uint32_t kPeerReplyTimeoutMs = 5000;
inline constexpr uint32_t kPeerLifetimeMs = 60'000;     // the peer gives up after this long without kQuitMessage

}  // namespace cvp::testing
