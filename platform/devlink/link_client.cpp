// Client end of the scanner link: one Unix stream connection per concurrent call.
//
// A handle keeps a small pool of idle connections. A call takes an idle connection (or opens a new
// one), sends one request and waits for its answer; a connection therefore carries at most one call at
// a time and a long bulk read never holds back another call. A call that passes its time-out, or that
// cancel_all() cancels, closes its connection: the server sees the connection end and abandons the
// call, so no answer of a cancelled call can reach a later one. When the server ends a connection
// (the device was unplugged, or the simulator stopped), the handle is dead for good: every later call
// fails with kErrDeviceNotConnected, as a removed device does; a fresh open_link is needed.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "link_client.h"
#include "link_messages.h"
#include "link_paths.h"
#include "link_tuning.h"
#include "link_wire.h"
#include "socket_io.h"

namespace cvp::devlink {

namespace {

using io::Clock;
using io::IoStatus;
using io::UniqueFd;

struct Connection {
    UniqueFd sock;
    UniqueFd cancel;  // eventfd, written by cancel_all()
    uint32_t nextCallId = 1;
};

struct OpenResult {
    std::unique_ptr<Connection> conn;
    uint64_t token = 0;
    uint32_t error = kErrNone;
};

uint32_t error_from_connect_errno(int e) {
    switch (e) {
        case EACCES:
        case EPERM: return kErrAccessDenied;
        default: return kErrFileNotFound;  // ENOENT, ECONNREFUSED (stale socket), ENAMETOOLONG, ...
    }
}

// Connects to the link socket and exchanges Hello/Welcome.
OpenResult open_connection(const std::string& path) {
    OpenResult r;
    int err = 0;
    UniqueFd sock = io::connect_unix(path, &err);
    if (!sock.valid()) {
        r.error = error_from_connect_errno(err);
        return r;
    }
    if (!io::peer_is_same_user(sock.get())) {
        r.error = kErrAccessDenied;
        return r;
    }
    io::Wait wait{Clock::now() + std::chrono::milliseconds(tuning::kHelloTimeoutMs), -1};
    uint8_t hello[wire::kHeaderBytes];
    wire::encode_header(hello, {wire::MessageType::Hello, 0, 0});
    if (io::send_all(sock.get(), hello, sizeof hello, wait) != IoStatus::Ok) {
        r.error = kErrFileNotFound;
        return r;
    }
    wire::Welcome w;
    if (wire::read_welcome(sock.get(), w, wait) != wire::ReadStatus::Ok) {
        r.error = kErrFileNotFound;  // not a link server, or one that speaks another protocol
        return r;
    }
    UniqueFd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancel.valid()) {
        r.error = kErrGenFailure;
        return r;
    }
    r.conn = std::make_unique<Connection>();
    r.conn->sock = std::move(sock);
    r.conn->cancel = std::move(cancel);
    r.token = w.instanceToken;
    return r;
}

class SocketLinkHandle final : public LinkHandle {
public:
    SocketLinkHandle(std::string path, std::unique_ptr<Connection> first, uint64_t token)
        : path_(std::move(path)), token_(token) {
        idle_.push_back(std::move(first));
    }

    IoctlResult ioctl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                      uint32_t timeoutMs) override {
        if ((inLen > 0 && in == nullptr) || (outLen > 0 && out == nullptr) || inLen > wire::kMaxInputBytes ||
            outLen > wire::kMaxOutputBytes)
            return fail(kErrInvalidParameter);
        if (gone_.load()) return fail(kErrDeviceNotConnected);

        struct InFlight {
            std::atomic<int>& n;
            explicit InFlight(std::atomic<int>& count) : n(count) { n.fetch_add(1); }
            ~InFlight() { n.fetch_sub(1); }
        } inFlight(inFlight_);
        try {
            std::unique_ptr<Connection> conn = take_connection();
            if (!conn) return fail(kErrDeviceNotConnected);
            CallOutcome o = run_call(*conn, code, static_cast<const uint8_t*>(in), inLen,
                                     static_cast<uint8_t*>(out), outLen, timeoutMs);
            release_connection(std::move(conn), o.answered);
            return o.result;
        } catch (...) {
            // Only allocations can throw here (a new connection, the pool's lists).
            return fail(kErrGenFailure);
        }
    }

    void cancel_all() override {
        std::lock_guard lock(mu_);
        const uint64_t one = 1;
        for (Connection* c : busy_) {
            [[maybe_unused]] ssize_t n = ::write(c->cancel.get(), &one, sizeof one);
        }
    }

    int calls_in_flight() const override { return inFlight_.load(); }

private:
    struct CallOutcome {
        IoctlResult result;
        bool answered = false;  // a complete answer arrived: the connection can carry another call
    };

    static IoctlResult fail(uint32_t error) {
        IoctlResult r;
        r.error = error;
        return r;
    }

    std::unique_ptr<Connection> take_connection() {
        std::unique_ptr<Connection> conn;
        {
            std::lock_guard lock(mu_);
            if (!idle_.empty()) {
                conn = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        if (!conn) {
            OpenResult o = open_connection(path_);
            if (!o.conn || o.token != token_) {
                // The socket is gone, or another device instance (plugged in again) answers: this
                // handle's device has been removed.
                gone_.store(true);
                return nullptr;
            }
            conn = std::move(o.conn);
        }
        // Forget a cancellation aimed at an earlier call on this connection.
        uint64_t drained = 0;
        [[maybe_unused]] ssize_t n = ::read(conn->cancel.get(), &drained, sizeof drained);
        std::lock_guard lock(mu_);
        busy_.push_back(conn.get());
        return conn;
    }

    void release_connection(std::unique_ptr<Connection> conn, bool answered) {
        std::lock_guard lock(mu_);
        busy_.erase(std::remove(busy_.begin(), busy_.end(), conn.get()), busy_.end());
        // Only a connection whose call ended with a complete answer can carry another call. A call that
        // was cut short leaves the connection mid-message, so it is closed, which also tells the server
        // to abandon the call.
        if (answered && idle_.size() < tuning::kMaxIdleConnections) idle_.push_back(std::move(conn));
    }

    CallOutcome run_call(Connection& c, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out,
                         uint32_t outLen, uint32_t timeoutMs) {
        const std::span<const uint8_t> inSpan(in, inLen);
        const bool sendOutput = wire::output_is_sent(code, inSpan);
        const uint32_t dataLen = sendOutput ? outLen : 0;
        const uint32_t callId = c.nextCallId++;

        uint8_t head[wire::kHeaderBytes + wire::kRequestFixedBytes];
        wire::encode_header(head, {wire::MessageType::Request, callId,
                                   static_cast<uint32_t>(wire::kRequestFixedBytes + inLen + dataLen)});
        wire::encode_request_fixed(head + wire::kHeaderBytes, {code, timeoutMs, outLen, inLen, dataLen});

        // The server ends its own waits at the time-out and answers; the grace only covers a server
        // that does not answer at all.
        io::Wait wait{Clock::now() + std::chrono::milliseconds(uint64_t{timeoutMs} + tuning::kAnswerGraceMs),
                      c.cancel.get()};
        iovec iov[3] = {{head, sizeof head},
                        {const_cast<uint8_t*>(in), inLen},
                        {out, dataLen}};
        if (IoStatus s = io::send_all(c.sock.get(), iov, 3, wait); s != IoStatus::Ok) return {from_io(s), false};

        wire::AnswerFixed a;
        switch (wire::read_answer(c.sock.get(), callId, out, outLen, a, wait)) {
            case wire::ReadStatus::Ok: break;
            case wire::ReadStatus::TimedOut: return {fail(kErrSemTimeout), false};
            case wire::ReadStatus::Cancelled: return {fail(kErrOperationAborted), false};
            case wire::ReadStatus::Malformed: return {fail(kErrGenFailure), false};
            case wire::ReadStatus::Closed:
            case wire::ReadStatus::IoError: return {from_io(IoStatus::Closed), false};
        }
        CallOutcome o;
        o.answered = true;  // an error answered by the server is complete too
        o.result.ok = a.status == kErrNone;
        o.result.error = a.status;
        o.result.bytesReturned = a.bytes;
        return o;
    }

    IoctlResult from_io(IoStatus s) {
        switch (s) {
            case IoStatus::TimedOut: return fail(kErrSemTimeout);
            case IoStatus::Cancelled: return fail(kErrOperationAborted);
            case IoStatus::Closed:
            case IoStatus::Error:
            case IoStatus::Ok: break;
        }
        gone_.store(true);
        return fail(kErrDeviceNotConnected);
    }

    const std::string path_;
    const uint64_t token_;
    std::atomic<bool> gone_{false};
    std::atomic<int> inFlight_{0};
    mutable std::mutex mu_;                         // guards idle_ and busy_
    std::vector<std::unique_ptr<Connection>> idle_;
    std::vector<Connection*> busy_;
};

}  // namespace

std::unique_ptr<LinkHandle> open_link(std::string_view name, uint32_t* error) {
    auto set = [&](uint32_t e) {
        if (error) *error = e;
    };
    if (!is_valid_link_name(name)) {
        set(kErrFileNotFound);
        return nullptr;
    }
    const std::string dir = link_directory_candidate();
    if (!directory_is_ours(dir)) {
        set(::access(dir.c_str(), F_OK) == 0 ? kErrAccessDenied : kErrFileNotFound);
        return nullptr;
    }
    const std::string path = dir + "/" + std::string(name);
    OpenResult o = open_connection(path);
    if (!o.conn) {
        set(o.error);
        return nullptr;
    }
    set(kErrNone);
    return std::make_unique<SocketLinkHandle>(path, std::move(o.conn), o.token);
}

}  // namespace cvp::devlink
