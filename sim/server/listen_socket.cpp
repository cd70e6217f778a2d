/*
 * Opens a listening Unix socket at a path, together with a non-blocking eventfd that wake() makes
 * readable to end an accept thread's wait. open() first probes any file already at the path. It
 * replaces the file only when it is a socket on which a connect is refused. It then binds and
 * records the new socket file's device and inode, so that close() unlinks the path only while it
 * is still that same file.
 */
#include "listen_socket.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lyrasim {

namespace io = cvp::devlink::io;

namespace {
constexpr int kListenBacklog = 64;
}

bool ListenSocket::open(const std::string& path, std::string& error) {
    close();
    wake_ = io::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) {
        error = "eventfd failed";
        return false;
    }
    sockaddr_un addr{};
    unsigned addrLen = 0;
    if (!io::make_unix_address(path, addr, addrLen)) {
        error = path + ": path too long for a socket";
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + ": exists and is not a socket";
            return false;
        }
        int err = 0;
        // Probing by connecting: success means a live server, ECONNREFUSED means nobody listens,
        // and any other errno is reported as is.
        io::UniqueFd probe = io::connect_unix(path, &err);
        if (probe.valid()) {
            error = path + ": already served by another running process";
            return false;
        }
        if (err != ECONNREFUSED) {
            error = path + ": " + std::strerror(err);
            return false;
        }
        ::unlink(path.c_str());  // stale: left by a process that did not remove it
    }
    io::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), addrLen) != 0 ||
        ::listen(fd.get(), kListenBacklog) != 0 || ::lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    fd_ = std::move(fd);
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
}

void ListenSocket::wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void ListenSocket::close() {
    wake_.reset();
    if (!fd_.valid()) return;
    struct stat st {};
    // Matching device and inode keeps close() from removing a socket that another process bound at
    // the same path after this one.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
    fd_.reset();
    path_.clear();
}

}  // namespace lyrasim
