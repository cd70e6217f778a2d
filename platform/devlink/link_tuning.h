// Tuning constants of the scanner link, named once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvp::devlink::tuning {

// How long opening a connection may wait for the server's Welcome.
inline constexpr uint32_t kHelloTimeoutMs = 2000;
// Extra time a client waits beyond a call's time-out for the server's own time-out answer before it
// cancels the call itself (a server that does not answer at all).
inline constexpr uint32_t kAnswerGraceMs = 200;
// Idle connections a handle keeps for later calls.
inline constexpr size_t kMaxIdleConnections = 4;

}  // namespace cvp::devlink::tuning
