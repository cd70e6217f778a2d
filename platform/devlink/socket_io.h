// Small helpers over Unix stream sockets shared by both ends of the scanner link and by the
// simulator's control channel: an owning descriptor, whole-buffer sends and receives that can be bounded
// by a deadline and cut short by a cancel descriptor, and the same-user peer check.
#pragma once

#include <sys/un.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace cvp::devlink::io {

using Clock = std::chrono::steady_clock;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

enum class IoStatus {
    Ok,
    Closed,     // the peer closed the connection (end of stream, reset or broken pipe)
    Error,      // any other socket error
    TimedOut,   // the deadline passed
    Cancelled,  // the cancel descriptor became readable
};

// How long a send or receive may wait: an optional deadline and an optional descriptor (an eventfd)
// whose readability cancels the wait.
struct Wait {
    std::optional<Clock::time_point> deadline;
    int cancelFd = -1;
};

// Sends every byte of the vectors (the array is modified as it goes). Never raises SIGPIPE.
IoStatus send_all(int fd, iovec* iov, int iovcnt, const Wait& wait);
IoStatus send_all(int fd, const void* data, size_t n, const Wait& wait);
// Receives exactly n bytes. An end of stream before all n bytes arrived is Closed.
IoStatus recv_all(int fd, void* data, size_t n, const Wait& wait);

// True when the peer of a connected Unix socket runs as the same user as this process.
bool peer_is_same_user(int fd);

// Connects a new stream socket (close-on-exec, non-blocking I/O is done per call) to the Unix socket at
// `path`. Returns an invalid descriptor and the errno in *err on failure (ENAMETOOLONG for paths too
// long for a socket address).
UniqueFd connect_unix(const std::string& path, int* err);

// Fills a socket address for `path`; false when the path does not fit.
bool make_unix_address(const std::string& path, sockaddr_un& addr, unsigned& addrLen);

}  // namespace cvp::devlink::io
