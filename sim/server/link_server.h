// Serves one simulated scanner on its link socket: accepts connections from link clients and runs each
// connection's calls on the device.
//
// Threads: one accept thread per served link; per connection a reader thread (reads requests, notices
// the client going away) and a worker thread (runs one call at a time on the device and sends its
// answer). A connection's end, or stop(), requests stop on the call in progress, which ends every wait
// of the device. stop() wakes the accept thread, shuts every connection down and joins all threads.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <socket_io.h>

#include "../device/scanner_device.h"
#include "listen_socket.h"

namespace lyrasim {

class LinkServer {
public:
    LinkServer(std::string directory, std::string name, ScannerDevice& device);
    ~LinkServer();
    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

    // Creates the link socket (replacing a stale one) and starts accepting. Each start is a new device
    // instance for the clients (a new instance token).
    bool start(std::string& error);
    // Removes the socket and ends every connection. Calls in progress end first (the device is expected
    // to be unplugged before, so that they fail with kErrDeviceNotConnected).
    void stop();

    bool serving() const { return accept_.joinable(); }
    const std::string& name() const { return name_; }
    std::string path() const { return directory_ + "/" + name_; }

private:
    class Connection;
    void accept_loop(std::stop_token stop);
    void reap_finished_locked();

    const std::string directory_;
    const std::string name_;
    ScannerDevice& device_;
    ListenSocket listen_;
    uint64_t token_ = 0;

    std::mutex mu_;  // guards connections_
    std::list<std::unique_ptr<Connection>> connections_;

    std::jthread accept_;
};

}  // namespace lyrasim
