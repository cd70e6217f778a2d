/*
 * Starts a simulator as a child process on a link directory and stops it again, and also provides
 * a private temporary link directory and the lookup of the simulator executable. SimProcess::start
 * builds argv and an environment carrying CVLYRA_LINK_DIR before forking, then execs the child and
 * opens a process descriptor for it. It then pings the control socket until the reply names this
 * child's pid, the child exits, or the ready deadline passes. stop sends SIGTERM, waits for the
 * exit through the process descriptor or through short sleeps, sends SIGKILL once the grace time
 * is over, and keeps the status so that later calls return it.
 */
#include "sim_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <link_paths.h>
#include <socket_io.h>

namespace lyrasim {

namespace io = cvp::devlink::io;
using Clock = std::chrono::steady_clock;

TempLinkDir::TempLinkDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the trailing XXXXXX in place,
    // so it needs a writable, NUL-terminated copy of the pattern.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvlyra-links.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // When mkdtemp fails, path_ stays empty, and the destructor reads that as nothing to remove.
    if (::mkdtemp(buf.data())) path_ = buf.data();  // mkdtemp makes it 0700
}

TempLinkDir::~TempLinkDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing from a
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string default_lyrasim_path() {
    const char* env = std::getenv("CVLYRA_LYRASIM");
    // An empty CVLYRA_LYRASIM counts as unset.
    if (env && *env) return env;
    return LYRASIM_BUILT_PATH;
}

SimProcess::SimProcess(pid_t pid, int pidfd, std::string linkDirectory)
    : pid_(pid), pidfd_(pidfd), linkDirectory_(std::move(linkDirectory)) {}

SimProcess::~SimProcess() { stop(); }

std::unique_ptr<SimProcess> SimProcess::start(const Options& options, std::string* error) {
    auto fail = [&](const std::string& msg) -> std::unique_ptr<SimProcess> {
        if (error) *error = msg;
        return nullptr;
    };
    if (options.linkDirectory.empty()) return fail("no link directory");

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> argStore{options.executable};
    argStore.insert(argStore.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "CVLYRA_LINK_DIR=", 16) != 0) envStore.emplace_back(*e);
    envStore.push_back("CVLYRA_LINK_DIR=" + options.linkDirectory);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The pid is captured before fork so the child can tell whether the parent is still the one
    // that started it.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) return fail(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        // The simulator must not outlive the test that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal only covers a parent that ends after prctl; if the parent already ended
        // between fork and prctl, the child has been re-parented and exits with 127 instead of
        // running unwatched.
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // If pidfd_open fails the descriptor is -1, and stop then waits with sleeps instead of poll.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::unique_ptr<SimProcess> proc(new SimProcess(pid, pidfd, options.linkDirectory));

    const auto deadline = Clock::now() + std::chrono::milliseconds(options.readyTimeoutMs);
    for (;;) {
        // Ready when the simulator that answers is this child (not another one serving the directory).
        if (send_control(options.linkDirectory, "ping", 1000) == "ok lyrasim pid=" + std::to_string(pid)) return proc;
        // The child exited before answering; it is reaped here with a non-blocking wait.
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // pid_ is cleared before proc is destroyed on return, so the destructor's stop neither
            // signals nor waits for a pid that is already reaped.
            proc->pid_ = -1;
            if (proc->pidfd_ >= 0) ::close(proc->pidfd_);
            proc->pidfd_ = -1;
            return fail("lyrasim ended before it was ready (status " + std::to_string(status) + ")");
        }
        // On time-out, proc goes out of scope and its destructor stops the child that never got
        // ready.
        if (Clock::now() > deadline) return fail("lyrasim did not get ready in time");
        // Start-up takes a few milliseconds; polling the control socket is the readiness signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int SimProcess::stop(int graceMs) {
    // The process was already stopped or never started: returns the recorded status, which is -1
    // if there is none.
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    bool ended = false;
    while (!ended) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // Either the child was reaped, or waitpid failed for a reason other than an interrupt;
        // both end the wait.
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            ended = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // The pidfd becomes readable when the process ends, so poll sleeps until the exit or the
        // end of the grace time instead of spinning.
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
    if (!ended) {
        // A hung simulator: it is a child process, so ending it by force is safe.
        ::kill(pid_, SIGKILL);
        // A blocking wait after SIGKILL, repeated only when a signal interrupts it.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
    status_ = status;
    return status_;
}

}  // namespace lyrasim
