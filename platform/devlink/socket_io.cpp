/*
 * Implements the socket helpers by making each send and receive non-blocking (MSG_DONTWAIT) and
 * calling poll only when the kernel answers EAGAIN. wait_ready is the only place that waits, and
 * it combines the optional deadline with the optional cancel descriptor. status_from_errno turns
 * the errnos of a vanished peer into Closed. connect_unix builds the address with
 * make_unix_address and connects the new socket, retrying only on EINTR.
 */
#include "socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cvp::devlink::io {

// Closes the descriptor it holds, if any, before owning `fd`; the default -1 leaves the object
// empty.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// Waits until fd is ready for `events`. Ok when ready (or when the descriptor reports an error or a
// hang-up, which the following send/recv then reports precisely).
IoStatus wait_ready(int fd, short events, const Wait& wait) {
    // The remaining time is recomputed on each pass, so EINTR and empty wake-ups never stretch the
    // deadline.
    for (;;) {
        int timeoutMs = -1;
        if (wait.deadline) {
            // Rounds up, so 0.3 ms left becomes a 1 ms poll instead of an early TimedOut.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wait.deadline - Clock::now());
            if (left.count() <= 0) return IoStatus::TimedOut;
            // Clamps the wait so it fits poll's int time-out.
            timeoutMs = left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
        }
        pollfd fds[2] = {{fd, events, 0}, {wait.cancelFd, POLLIN, 0}};
        // The cancel entry is passed to poll only when there is a cancel descriptor.
        const nfds_t n = wait.cancelFd >= 0 ? 2 : 1;
        const int r = ::poll(fds, n, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return IoStatus::Error;
        }
        // Cancellation is tested first, so it wins when data and cancel arrive together.
        if (n == 2 && (fds[1].revents & POLLIN)) return IoStatus::Cancelled;
        if (r > 0 && fds[0].revents != 0) return IoStatus::Ok;
        // r == 0: time-out slice ended; the loop re-checks the deadline.
    }
}

// Only these four errnos mean the peer went away; every other errno is Error.
IoStatus status_from_errno(int e) {
    if (e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ESHUTDOWN) return IoStatus::Closed;
    return IoStatus::Error;
}

}  // namespace

IoStatus send_all(int fd, iovec* iov, int iovcnt, const Wait& wait) {
    // Empty vectors at the front are skipped; if every vector is empty, nothing is sent and the
    // result is Ok.
    while (iovcnt > 0 && iov->iov_len == 0) {
        ++iov;
        --iovcnt;
    }
    while (iovcnt > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(iovcnt);
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. MSG_DONTWAIT returns
        // EAGAIN so that wait_ready sets the pace.
        const ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const IoStatus s = wait_ready(fd, POLLOUT, wait);
                if (s != IoStatus::Ok) return s;
                continue;
            }
            return status_from_errno(errno);
        }
        size_t sent = static_cast<size_t>(r);
        // Drops the vectors sent in full and advances into a partly sent one. Example: vectors of
        // 16 and 20 bytes with r = 20 leave the second vector at 16 bytes, 4 past its start.
        while (iovcnt > 0 && sent >= iov->iov_len) {
            sent -= iov->iov_len;
            ++iov;
            --iovcnt;
        }
        if (iovcnt > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + sent;
            iov->iov_len -= sent;
        }
    }
    return IoStatus::Ok;
}

IoStatus send_all(int fd, const void* data, size_t n, const Wait& wait) {
    iovec v{const_cast<void*>(data), n};
    return send_all(fd, &v, 1, wait);
}

IoStatus recv_all(int fd, void* data, size_t n, const Wait& wait) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
        // An end of stream is Closed even in the middle of the n bytes.
        if (r == 0) return IoStatus::Closed;
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const IoStatus s = wait_ready(fd, POLLIN, wait);
                if (s != IoStatus::Ok) return s;
                continue;
            }
            return status_from_errno(errno);
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return IoStatus::Ok;
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the peer's credentials from when it connected; a failure or a short answer
    // counts as another user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::getuid();
}

bool make_unix_address(const std::string& path, sockaddr_un& addr, unsigned& addrLen) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL that the memset provided. With Linux's
    // 108-byte sun_path, that allows at most 107 characters.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // The address length counts the trailing NUL.
    addrLen = static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

UniqueFd connect_unix(const std::string& path, int* err) {
    sockaddr_un addr{};
    unsigned len = 0;
    if (!make_unix_address(path, addr, len)) {
        // Every address failure, including an empty path, is reported as ENAMETOOLONG.
        if (err) *err = ENAMETOOLONG;
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        if (err) *err = errno;
        return {};
    }
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0) break;
        if (errno == EINTR) continue;
        if (err) *err = errno;
        return {};
    }
    if (err) *err = 0;
    return fd;
}

}  // namespace cvp::devlink::io
