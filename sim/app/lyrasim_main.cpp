// lyrasim: the simulated scanner program. Serves its links until SIGTERM or SIGINT (or SIGHUP), then
// removes its sockets; "lyrasim ctl COMMAND" sends one control command to a running simulator.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <link_client.h>
#include <link_paths.h>

#include "../control/control_client.h"
#include "../server/simulator.h"
#include "command_line.h"

namespace {

constexpr const char* kVersion = "lyrasim 0.1.0";

// Exits with 2 when no link directory is found. Otherwise the reply is printed, and the exit code
// is 0 for a reply that reply_ok accepts and 1 for any other.
int run_control(const std::string& line) {
    const std::string dir = cvp::devlink::link_directory(false);
    if (dir.empty()) {
        std::fprintf(stderr, "lyrasim: no usable link directory\n");
        return 2;
    }
    const std::string reply = lyrasim::send_control(dir, line);
    std::printf("%s\n", reply.c_str());
    return lyrasim::reply_ok(reply) ? 0 : 1;
}

int serve(const lyrasim::CommandLine& cl) {
    // Serving asks link_directory with true, and the command-line path above asks with false. An
    // empty result ends serving with exit code 2 before any signal or socket setup.
    const std::string dir = cvp::devlink::link_directory(true);
    if (dir.empty()) {
        std::fprintf(stderr,
                     "lyrasim: the link directory %s is not usable (it must be a directory of yours that nobody "
                     "else can write to)\n",
                     cvp::devlink::link_directory_candidate().c_str());
        return 2;
    }
    // The signals that end the simulator are taken by sigwait below: block them before any thread
    // starts, so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // The mask set on this thread is inherited by threads created later, so the stop signals reach
    // only the sigwait below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a socket whose peer has gone returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    lyrasim::Simulator sim({dir, cl.links});
    std::string error;
    if (!sim.start(error)) {
        std::fprintf(stderr, "lyrasim: %s\n", error.c_str());
        return 1;
    }
    if (!cl.quiet) {
        std::printf("lyrasim: serving %zu link%s in %s\n", cl.links.size(), cl.links.size() == 1 ? "" : "s",
                    dir.c_str());
        // The "list" reply is printed as the startup summary of the links.
        std::printf("%s\n", sim.execute("list").c_str());
        std::fflush(stdout);
    }
    int sig = 0;
    // sigwait is repeated until it succeeds, and sig then holds the stop signal that was received.
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    // The simulator is stopped before the final message is printed.
    sim.stop();
    if (!cl.quiet) std::printf("lyrasim: stopped (signal %d)\n", sig);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        lyrasim::CommandLine cl;
        std::string error;
        if (!lyrasim::parse_command_line(args, cl, error)) {
            std::fprintf(stderr, "lyrasim: %s\n", error.c_str());
            return 2;
        }
        // Exported as CVLYRA_LINK_DIR, the variable the help text names as the first source of the
        // link directory, before either mode looks it up.
        if (cl.linkDirectory) setenv("CVLYRA_LINK_DIR", cl.linkDirectory->c_str(), 1);
        switch (cl.mode) {
            case lyrasim::CommandLine::Mode::Help: std::fputs(lyrasim::help_text().c_str(), stdout); return 0;
            case lyrasim::CommandLine::Mode::Version: std::printf("%s\n", kVersion); return 0;
            case lyrasim::CommandLine::Mode::Control: return run_control(cl.controlLine);
            case lyrasim::CommandLine::Mode::Serve: return serve(cl);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lyrasim: %s\n", e.what());
    }
    return 1;
}
