/*
 * Serves the control socket. An accept thread polls the listening socket and a wake descriptor,
 * reaps finished clients about once a second, and starts a Client for each accepted same-user
 * connection, up to kMaxClients. Each Client thread splits received bytes into lines, passes each
 * line to the shared handler and sends its reply back as one line. Each Client holds only a
 * reference to the handler, so stop() must run before the handler goes away; the destructor calls
 * it.
 */
#include "control_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lyrasim {

namespace io = cvp::devlink::io;

namespace {
constexpr size_t kMaxClients = 16;
constexpr size_t kMaxLineBytes = 4096;
}  // namespace

class ControlServer::Client {
public:
    // thread_ is the last member, so the socket and handler reference are set before run starts on
    // the new thread.
    Client(io::UniqueFd sock, const Handler& handler) : sock_(std::move(sock)), handler_(handler) {
        thread_ = std::jthread([this] { run(); });
    }
    // Shutting the socket down ends the blocked recv in run; assigning an empty jthread then joins
    // it.
    ~Client() {
        shutdown();
        thread_ = {};
    }
    void shutdown() { ::shutdown(sock_.get(), SHUT_RDWR); }
    bool finished() const { return finished_.load(); }

private:
    void run() {
        std::string line;
        char buf[512];
        bool tooLong = false;
        for (;;) {
            const ssize_t n = ::recv(sock_.get(), buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            // A closed connection or a receive error ends the client; an interrupted receive is
            // retried.
            if (n <= 0) break;
            bool ok = true;
            for (ssize_t i = 0; i < n && ok; ++i) {
                if (buf[i] != '\n') {
                    // A line past kMaxLineBytes keeps only its first 4096 bytes. Once its newline
                    // arrives it is answered with an error, and the handler never sees it.
                    if (line.size() < kMaxLineBytes)
                        line.push_back(buf[i]);
                    else
                        tooLong = true;
                    continue;
                }
                // CRLF line endings are accepted by dropping the trailing carriage return.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::string reply = tooLong ? std::string("error line too long") : answer(line);
                reply.push_back('\n');
                // A failed send stops processing the rest of the buffer and ends the client.
                ok = io::send_all(sock_.get(), reply.data(), reply.size(), io::Wait{}) == io::IoStatus::Ok;
                line.clear();
                tooLong = false;
            }
            if (!ok) break;
        }
        // Lets the accept loop remove this client; the thread itself is joined when the Client is
        // destroyed.
        finished_.store(true);
    }

    std::string answer(const std::string& line) {
        try {
            std::string reply = handler_(line);
            // Line breaks in the reply become spaces so each command gets exactly one reply line.
            // Handler exceptions become error replies instead of ending the thread.
            for (char& c : reply)
                if (c == '\n' || c == '\r') c = ' ';
            return reply;
        } catch (const std::exception& e) {
            return std::string("error ") + e.what();
        } catch (...) {
            return "error internal failure";
        }
    }

    io::UniqueFd sock_;
    const Handler& handler_;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

ControlServer::ControlServer(Handler handler) : handler_(std::move(handler)) {}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::start(const std::string& path, std::string& error) {
    // Starting again first stops a running server and its clients.
    stop();
    if (!listen_.open(path, error)) return false;
    accept_ = std::jthread([this](std::stop_token st) { accept_loop(st); });
    return true;
}

void ControlServer::stop() {
    if (accept_.joinable()) {
        accept_.request_stop();
        listen_.wake();
        accept_.join();
    }
    listen_.close();
    // Clients are moved out under the lock and destroyed after it, so their threads are joined
    // without holding mu_.
    std::list<std::unique_ptr<Client>> ending;
    {
        std::lock_guard lock(mu_);
        ending.swap(clients_);
    }
    for (auto& c : ending) c->shutdown();
    ending.clear();
}

void ControlServer::accept_loop(std::stop_token stop) {
    constexpr int kReapIntervalMs = 1000;
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{listen_.fd(), POLLIN, 0}, {listen_.wake_fd(), POLLIN, 0}};
        // The one-second timeout makes the loop reap finished clients even when no connection
        // arrives. A readable wake descriptor ends the loop.
        const int r = ::poll(fds, 2, kReapIntervalMs);
        if (r < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        std::lock_guard lock(mu_);
        clients_.remove_if([](const std::unique_ptr<Client>& c) { return c->finished(); });
        if (!(fds[0].revents & POLLIN)) continue;
        io::UniqueFd sock(::accept4(listen_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!sock.valid()) continue;
        // Connections from another user, or beyond kMaxClients, are closed as sock goes out of
        // scope.
        if (!io::peer_is_same_user(sock.get()) || clients_.size() >= kMaxClients) continue;
        try {
            clients_.push_back(std::make_unique<Client>(std::move(sock), handler_));
        } catch (...) {
            // No thread or memory for another client: its connection is closed.
        }
    }
}

}  // namespace lyrasim
