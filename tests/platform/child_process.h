// A forked child for tests that need a second process: runs a function and exits with its result.
// Talk to it through pipes; fork happens while the test process has a single thread.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace cvp::testing {

class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 99;
            try {
                code = body();
            } catch (...) {
            }
            ::_exit(code);
        }
        if (pid_ < 0) {
            ADD_FAILURE() << "fork failed";
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the child to end; its exit code, or 128 + signal.
    int wait() {
        if (pid_ <= 0) {
            return -1;
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void kill_now() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
        }
    }

private:
    pid_t pid_ = -1;
};

// A pipe used to hand single bytes between parent and child.
class Pipe {
public:
    Pipe() {
        if (::pipe(fds_) != 0) {
            ADD_FAILURE() << "pipe failed";
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool put(char c) { return ::write(fds_[1], &c, 1) == 1; }
    // The next byte, or -1 at end of input.
    int get() {
        char c = 0;
        ssize_t n;
        do {
            n = ::read(fds_[0], &c, 1);
        } while (n < 0 && errno == EINTR);
        return n == 1 ? static_cast<unsigned char>(c) : -1;
    }
    void close_read() {
        if (fds_[0] >= 0) {
            ::close(fds_[0]);
            fds_[0] = -1;
        }
    }
    void close_write() {
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
            fds_[1] = -1;
        }
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace cvp::testing
