// A listening Unix socket at a path in the link directory, with stale-socket replacement.
#pragma once

#include <sys/types.h>

#include <string>

#include <socket_io.h>

namespace lyrasim {

class ListenSocket {
public:
    ListenSocket() = default;
    ~ListenSocket() { close(); }
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    // Binds and listens at `path`. A socket file left by a simulator that was killed (nobody accepts
    // on it) is replaced; a socket another live process serves, or a file that is not a socket, is
    // left alone and reported. Also makes the wake descriptor that ends an accept thread's wait.
    bool open(const std::string& path, std::string& error);
    // Stops listening and removes the socket file, if it is still the one this object made.
    void close();

    int fd() const { return fd_.get(); }
    // Readable once wake() ran: an accept thread polls it beside fd() to learn that it must stop.
    int wake_fd() const { return wake_.get(); }
    void wake() const;
    const std::string& path() const { return path_; }

private:
    cvp::devlink::io::UniqueFd fd_;
    cvp::devlink::io::UniqueFd wake_;  // eventfd
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

}  // namespace lyrasim
