// Client side of the simulator's control channel, for tests and tools: send control commands to a
// running lyrasim, and start and stop a lyrasim process of one's own on a private link directory.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control_client.h"

namespace lyrasim {

// A private link directory (mode 0700 under $TMPDIR or /tmp), removed with its content on destruction.
class TempLinkDir {
public:
    TempLinkDir();
    ~TempLinkDir();
    TempLinkDir(const TempLinkDir&) = delete;
    TempLinkDir& operator=(const TempLinkDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The lyrasim executable: $CVLYRA_LYRASIM when set, else the one built with this library.
std::string default_lyrasim_path();

// A lyrasim child process serving a given link directory. The child gets SIGTERM when the thread that
// started it ends (so a crashed test leaves no simulator behind): start it from a thread that lives as
// long as the simulator is needed, such as the test's main thread.
class SimProcess {
public:
    struct Options {
        std::string linkDirectory;      // required; passed as CVLYRA_LINK_DIR
        std::vector<std::string> args;  // lyrasim's options ("--links", "2", ...)
        std::string executable = default_lyrasim_path();
        int readyTimeoutMs = 10000;
    };

    // Starts lyrasim and waits until its control socket answers (every link is served by then).
    // Returns null with a message when it does not start or does not get ready in time.
    static std::unique_ptr<SimProcess> start(const Options& options, std::string* error = nullptr);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    std::string command(std::string_view line) const { return send_control(linkDirectory_, line); }
    // Sends SIGTERM and waits up to graceMs for the process to end; a simulator that hangs is then
    // killed. Returns the exit status as waitpid gives it (or -1). Stopping twice does nothing.
    int stop(int graceMs = 5000);
    pid_t pid() const { return pid_; }
    const std::string& link_directory() const { return linkDirectory_; }

private:
    SimProcess(pid_t pid, int pidfd, std::string linkDirectory);
    pid_t pid_ = -1;
    int pidfd_ = -1;  // process descriptor for a bounded wait, -1 when unavailable
    std::string linkDirectory_;
    int status_ = -1;
};

}  // namespace lyrasim
