// The simulator's control socket: text commands, one line in, one line out (see docs/LINK_PROTOCOL.md).
//
// Threads: an accept thread and one thread per client connection (at most kMaxClients). stop() wakes
// the accept thread, shuts every client connection down (which ends its read) and joins all threads.
// Commands run one at a time through the handler, on the client threads.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <socket_io.h>

#include "listen_socket.h"

namespace lyrasim {

class ControlServer {
public:
    using Handler = std::function<std::string(const std::string& line)>;

    explicit ControlServer(Handler handler);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    bool start(const std::string& path, std::string& error);
    void stop();

private:
    class Client;
    void accept_loop(std::stop_token stop);

    Handler handler_;
    ListenSocket listen_;
    std::mutex mu_;  // guards clients_
    std::list<std::unique_ptr<Client>> clients_;
    std::jthread accept_;
};

}  // namespace lyrasim
