// Sends control commands to a running simulator through its control socket.
#pragma once

#include <string>
#include <string_view>

namespace lyrasim {

// Sends one command line to the simulator serving `linkDirectory` and returns its reply line ("ok ..."
// or "error ..."). Fails with an "error ..." text of its own when no simulator answers in time.
std::string send_control(const std::string& linkDirectory, std::string_view command, int timeoutMs = 5000);
inline bool reply_ok(const std::string& reply) { return reply.rfind("ok", 0) == 0; }

}  // namespace lyrasim
