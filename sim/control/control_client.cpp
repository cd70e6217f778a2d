/*
 * Sends one command line over the simulator's control socket and returns its one-line reply. Every
 * failure, including connecting, ownership, sending and receiving, comes back as a reply starting
 * "error", so callers judge the outcome from the string alone.
 */
#include "control_client.h"

#include <chrono>
#include <cstring>

#include <link_paths.h>
#include <socket_io.h>

namespace lyrasim {

namespace io = cvp::devlink::io;
using Clock = std::chrono::steady_clock;

std::string send_control(const std::string& linkDirectory, std::string_view command, int timeoutMs) {
    const std::string path = linkDirectory + "/" + cvp::devlink::kControlSocketName;
    int err = 0;
    io::UniqueFd fd = io::connect_unix(path, &err);
    if (!fd.valid()) return "error no simulator at " + path + ": " + std::strerror(err);
    // A control socket owned by another user is refused before anything is sent.
    if (!io::peer_is_same_user(fd.get())) return "error the control socket belongs to another user";
    // One deadline covers the send and every receive, so timeoutMs bounds the whole exchange and
    // not each call.
    const io::Wait wait{Clock::now() + std::chrono::milliseconds(timeoutMs), -1};
    std::string line(command);
    // Newlines inside the command are turned into spaces, so the command always reaches the
    // simulator as a single line.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line.push_back('\n');
    if (io::send_all(fd.get(), line.data(), line.size(), wait) != io::IoStatus::Ok) return "error control send failed";
    std::string reply;
    for (;;) {
        char c = 0;
        // The reply is read one byte at a time, so nothing after its newline is consumed. The
        // newline itself is not included in the result.
        const io::IoStatus s = io::recv_all(fd.get(), &c, 1, wait);
        if (s == io::IoStatus::TimedOut) return "error no answer from the simulator";
        if (s != io::IoStatus::Ok) return "error the simulator closed the control connection";
        if (c == '\n') return reply;
        reply.push_back(c);
    }
}

}  // namespace lyrasim
