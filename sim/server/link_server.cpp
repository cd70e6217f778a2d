#include "link_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <random>
#include <vector>

#include <link_messages.h>
#include <link_wire.h>

namespace lyrasim {

namespace io = cvp::devlink::io;
namespace wire = cvp::devlink::wire;

namespace {

constexpr size_t kMaxConnectionsPerLink = 64;

uint64_t new_instance_token() {
    std::random_device rd;
    return (uint64_t{rd()} << 32) ^ rd() ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

// One client connection: the reader thread reads messages and hands each request to the worker thread.
class LinkServer::Connection {
public:
    Connection(io::UniqueFd sock, ScannerDevice& device, uint64_t token)
        : sock_(std::move(sock)), device_(device), token_(token) {
        // The worker first: if the reader cannot be started, the worker's stop request ends it.
        worker_ = std::jthread([this](std::stop_token st) { work(st); });
        reader_ = std::jthread([this] { read_loop(); });
    }
    ~Connection() {
        shutdown();
        reader_ = {};  // joins: the reader ends at the shut-down socket
        worker_ = {};  // joins: the call in progress was told to stop
    }

    // Ends the connection: wakes the reader (its receive ends, or its wait for the worker) and any send
    // in progress, and abandons the call in progress.
    void shutdown() {
        ::shutdown(sock_.get(), SHUT_RDWR);
        {
            std::lock_guard lock(mu_);
            closing_ = true;
            callStop_.request_stop();
        }
        cv_.notify_all();
    }
    bool finished() const { return finished_.load(); }

private:
    void read_loop() {
        serve();
        // The client is gone (or broke the protocol): abandon the call in progress.
        shutdown();
        finished_.store(true);
    }

    // Reads messages until the client closes the connection or breaks the protocol.
    void serve() {
        const io::Wait forever{};
        wire::Header h;
        if (wire::read_header(sock_.get(), h, forever) != wire::ReadStatus::Ok || h.type != wire::MessageType::Hello)
            return;
        uint8_t welcome[wire::kHeaderBytes + wire::kWelcomeBytes];
        wire::encode_header(welcome, {wire::MessageType::Welcome, h.callId, wire::kWelcomeBytes});
        wire::encode_welcome(welcome + wire::kHeaderBytes, {wire::kVersion, token_});
        if (io::send_all(sock_.get(), welcome, sizeof welcome, forever) != io::IoStatus::Ok) return;

        for (;;) {
            // Reading the next header while a call runs is how the end of the connection is noticed.
            if (wire::read_header(sock_.get(), h, forever) != wire::ReadStatus::Ok || h.type != wire::MessageType::Request)
                return;
            // A client sends its next request only after the answer to the previous one, and the worker
            // is idle before it sends an answer: a request while it is busy breaks the protocol.
            std::unique_lock lock(mu_);
            if (busy_ || closing_) return;
            lock.unlock();
            // The worker is idle, so the request buffer is the reader's until it is handed over.
            wire::Request req;
            if (wire::read_request_body(sock_.get(), h, requestBuffer_, req, forever) != wire::ReadStatus::Ok) return;
            lock.lock();
            if (closing_) return;
            callId_ = h.callId;
            pending_ = req;
            callStop_ = std::stop_source();
            busy_ = true;
            lock.unlock();
            cv_.notify_all();
        }
    }

    void work(std::stop_token st) {
        for (;;) {
            std::stop_token callStop;
            uint32_t callId = 0;
            wire::Request req;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, st, [&] { return busy_ || closing_; });
                if (!busy_) return;
                callStop = callStop_.get_token();
                callId = callId_;
                req = pending_;
            }
            size_t answerBytes = 0;
            try {
                answerBytes = run_call(req, callId, callStop);
            } catch (...) {
                shutdown();  // out of memory for the answer: drop the connection
            }
            // Idle before the answer leaves, so that the client's next request finds the worker free.
            {
                std::lock_guard lock(mu_);
                busy_ = false;
            }
            cv_.notify_all();
            // A client that went away makes this fail; the reader sees that too.
            if (answerBytes > 0) io::send_all(sock_.get(), answer_.data(), answerBytes, io::Wait{});
        }
    }

    // Runs the call on the device and builds its answer in answer_; returns the answer's size.
    size_t run_call(const wire::Request& req, uint32_t callId, const std::stop_token& stop) {
        const size_t fixedAt = wire::kHeaderBytes;
        const size_t dataAt = wire::kHeaderBytes + wire::kAnswerFixedBytes;
        if (answer_.size() < dataAt + req.outLen) answer_.resize(dataAt + req.outLen);
        std::span<uint8_t> out(answer_.data() + dataAt, req.outLen);
        const bool writeType = !req.data.empty();
        if (writeType)
            std::copy(req.data.begin(), req.data.end(), out.begin());
        else
            std::fill(out.begin(), out.end(), uint8_t{0});

        CallResult r;
        try {
            r = device_.call(req.code, req.in, out, req.timeoutMs, stop);
        } catch (...) {
            r = CallResult::error(cvp::devlink::kErrGenFailure);
        }
        if (!r.ok()) r.bytes = 0;
        if (r.bytes > req.outLen) r.bytes = req.outLen;
        const uint32_t dataLen = r.ok() && !writeType ? r.bytes : 0;
        wire::encode_header(answer_.data(), {wire::MessageType::Answer, callId,
                                             static_cast<uint32_t>(wire::kAnswerFixedBytes + dataLen)});
        wire::encode_answer_fixed(answer_.data() + fixedAt, {r.status, r.bytes, dataLen});
        return dataAt + dataLen;
    }

    io::UniqueFd sock_;
    ScannerDevice& device_;
    const uint64_t token_;
    std::atomic<bool> finished_{false};

    std::mutex mu_;  // guards the hand-over fields below
    std::condition_variable_any cv_;  // the worker's wait also ends on its thread's stop request
    bool busy_ = false;     // a request was handed to the worker and its call has not ended yet
    bool closing_ = false;  // the reader has ended, or the connection is being shut down
    uint32_t callId_ = 0;
    wire::Request pending_;  // points into requestBuffer_
    std::stop_source callStop_;

    std::vector<uint8_t> requestBuffer_;  // reader's while idle, worker's while busy
    std::vector<uint8_t> answer_;   // worker only

    std::jthread worker_;
    std::jthread reader_;
};

LinkServer::LinkServer(std::string directory, std::string name, ScannerDevice& device)
    : directory_(std::move(directory)), name_(std::move(name)), device_(device) {}

LinkServer::~LinkServer() { stop(); }

bool LinkServer::start(std::string& error) {
    stop();
    if (!listen_.open(path(), error)) return false;
    token_ = new_instance_token();
    accept_ = std::jthread([this](std::stop_token st) { accept_loop(st); });
    return true;
}

void LinkServer::stop() {
    if (accept_.joinable()) {
        accept_.request_stop();
        listen_.wake();
        accept_.join();
    }
    listen_.close();
    std::list<std::unique_ptr<Connection>> ending;
    {
        std::lock_guard lock(mu_);
        ending.swap(connections_);
    }
    for (auto& c : ending) c->shutdown();
    ending.clear();  // joins every connection's threads
}

void LinkServer::reap_finished_locked() {
    connections_.remove_if([](const std::unique_ptr<Connection>& c) { return c->finished(); });
}

void LinkServer::accept_loop(std::stop_token stop) {
    constexpr int kReapIntervalMs = 1000;
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{listen_.fd(), POLLIN, 0}, {listen_.wake_fd(), POLLIN, 0}};
        const int r = ::poll(fds, 2, kReapIntervalMs);
        if (r < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        std::lock_guard lock(mu_);
        reap_finished_locked();
        if (!(fds[0].revents & POLLIN)) continue;
        io::UniqueFd sock(::accept4(listen_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!sock.valid()) continue;
        if (!io::peer_is_same_user(sock.get()) || connections_.size() >= kMaxConnectionsPerLink) continue;
        try {
            connections_.push_back(std::make_unique<Connection>(std::move(sock), device_, token_));
        } catch (...) {
            // No thread or memory for another connection: it is closed, and the client sees the link go.
        }
    }
}

}  // namespace lyrasim
