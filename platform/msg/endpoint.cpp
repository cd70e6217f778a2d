/*
 * Runs the message endpoint of one window id. create locks "<socket>.lock", binds a seqpacket
 * socket, registers the endpoint in a process-wide map and starts a receive thread. That thread
 * polls an eventfd, the listening socket and accepted connections, reads one request per
 * connection, runs the handler through dispatch and replies to sent and copy-data requests. The
 * map and the stored receive-thread id let a handler sending to its own window run inline. The
 * destructor unregisters, stops the thread and, while still owning the lock, removes the socket
 * and lock file.
 */
#include "platform/msg/endpoint.h"

#include "platform/core/io.h"
#include "platform/log/diagnostic.h"
#include "platform/msg/local_endpoints.h"
#include "platform/msg/wire.h"
#include "platform/runtime/runtime_dir.h"
#include "platform/sync/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace cvp {

namespace {

constexpr int kListenBacklog = 64;
// At this many waiting connections the listening socket is no longer polled, so further senders
// wait in the kernel backlog.
constexpr size_t kMaxConnections = 64;        // accepted connections waiting for their request
constexpr uint32_t kConnectionIdleMs = 2000;  // a connection that sends nothing for this long is dropped
constexpr int kIdleCheckMs = 500;             // poll slice while connections wait
// How long the destructor's stop waits before it logs that a handler is still running.
constexpr auto kDestructorStopBound = std::chrono::milliseconds(1000);
// Each retry covers one lock file that an earlier owner removed between our open and our flock.
constexpr int kLockAttempts = 5;

std::mutex& local_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Raw pointers to endpoints owned by the callers of create; added by create and removed by the
// endpoint's destructor, both under local_mutex.
std::map<WindowId, Endpoint*>& local_endpoints() {
    static std::map<WindowId, Endpoint*> endpoints;
    return endpoints;
}

// Takes the exclusive lock that makes this process the owner of an endpoint path. The lock file may be
// removed by its last owner; a lock taken on a file that is no longer at the path is retried.
UniqueFd lock_endpoint(const std::string& lockPath, std::string* error) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            *error = lockPath + ": " + errno_text(errno);
            return {};
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            *error = errno == EWOULDBLOCK ? "window id in use" : lockPath + ": " + errno_text(errno);
            return {};
        }
        struct stat held {};
        struct stat atPath {};
        // If the locked inode is no longer the file at the path, a previous owner unlinked it
        // after our open; that lock guards nothing, so the loop opens the new file.
        if (::fstat(fd.get(), &held) == 0 && ::stat(lockPath.c_str(), &atPath) == 0 &&
            held.st_ino == atPath.st_ino && held.st_dev == atPath.st_dev) {
            return fd;
        }
    }
    *error = lockPath + ": lock file keeps changing";
    return {};
}

enum class ReadOutcome { Waiting, Finished };

}  // namespace

namespace detail {

bool handle_sent_inline(WindowId target, const ReceivedMessage& message, int64_t* result, bool* failed) {
    Endpoint* endpoint = nullptr;
    {
        std::lock_guard lock(local_mutex());
        // The mutex is released before the handler runs, so a handler that creates or destroys
        // endpoints does not block on the non-recursive local_mutex.
        const auto it = local_endpoints().find(target);
        if (it == local_endpoints().end()) {
            return false;
        }
        endpoint = it->second;
    }
    // If we are its receive thread, the endpoint cannot go away before we return.
    return endpoint->handle_inline(message, result, failed);
}

}  // namespace detail

Endpoint::Endpoint(WindowId id, MessageHandler handler) : id_(id), handler_(std::move(handler)) {}

std::unique_ptr<Endpoint> Endpoint::create(WindowId id, MessageHandler handler, std::string* error) {
    std::string ignored;
    if (error == nullptr) {
        error = &ignored;
    }
    if (id == 0 || !handler) {
        *error = "window id 0 or no handler";
        return nullptr;
    }
    const FolderResult folder = runtime_directory();
    if (!folder.ok()) {
        *error = folder.error;
        return nullptr;
    }
    std::unique_ptr<Endpoint> endpoint(new Endpoint(id, std::move(handler)));
    endpoint->socketPath_ = folder.path + "/" + wire::endpoint_file_name(id);
    const std::string& path = endpoint->socketPath_;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address leaves a NUL after the copied path only when the path is shorter than
    // sun_path.
    if (path.size() >= sizeof address.sun_path) {
        *error = path + ": path too long for a socket";
        return nullptr;
    }
    path.copy(address.sun_path, path.size());

    // From here on a failure returns null; the unique_ptr then runs the destructor, which, lock_
    // being set, unlinks the socket path and the lock file.
    endpoint->lock_ = lock_endpoint(path + ".lock", error);
    if (!endpoint->lock_) {
        return nullptr;
    }
    // We own the id: a socket file left at the path is a dead endpoint's.
    ::unlink(path.c_str());
    // SEQPACKET keeps packet boundaries, so one recv yields one whole request; non-blocking lets
    // accept4 end the accept loop with EAGAIN.
    endpoint->listen_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!endpoint->listen_ ||
        ::bind(endpoint->listen_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(endpoint->listen_.get(), kListenBacklog) != 0) {
        *error = path + ": " + errno_text(errno);
        return nullptr;
    }
    endpoint->wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!endpoint->wake_) {
        *error = "eventfd: " + errno_text(errno);
        return nullptr;
    }
    {
        std::lock_guard lock(local_mutex());
        // Registered before the thread starts, so a handler sending to its own id finds this
        // endpoint from the first message on.
        local_endpoints()[id] = endpoint.get();
    }
    Endpoint* self = endpoint.get();
    // Writing to the eventfd makes a poll without time-out return, so the loop reaches its stop
    // check.
    self->thread_.set_cancel_hook([self] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(self->wake_.get(), &one, sizeof one);
    });
    if (!self->thread_.start([self](StopSignal& stop) { self->receive_loop(stop); }, ThreadPriority::Normal,
                             "cvp-msg")) {
        *error = "cannot start the receive thread";
        return nullptr;  // the destructor unregisters and removes the socket
    }
    return endpoint;
}

Endpoint::~Endpoint() {
    {
        std::lock_guard lock(local_mutex());
        const auto it = local_endpoints().find(id_);
        if (it != local_endpoints().end() && it->second == this) {
            local_endpoints().erase(it);
        }
    }
    if (!stop(kDestructorStopBound)) {
        diagnostic("message endpoint " + wire::endpoint_file_name(id_) +
                   ": a handler is still running; waiting for it");
    }
    // The socket goes first: while the lock file exists and is held, no other process can take the
    // id, so this unlink cannot remove a new owner's socket.
    if (lock_) {
        // Still the owner: remove the socket and then the lock file.
        ::unlink(socketPath_.c_str());
        ::unlink((socketPath_ + ".lock").c_str());
    }
}

bool Endpoint::stop(std::chrono::milliseconds bound) { return thread_.stop(bound); }

bool Endpoint::handle_inline(const ReceivedMessage& message, int64_t* result, bool* failed) {
    // Only the receive thread runs the handler inline; any other thread gets false and sends
    // through the socket.
    if (receiverThread_.load() != std::this_thread::get_id()) {
        return false;
    }
    *failed = false;
    const int64_t value = dispatch(message, failed);
    if (result != nullptr) {
        *result = value;
    }
    return true;
}

// Every exception is caught so a throwing handler never ends the receive thread; it yields 0 with
// *failed set, which becomes a HandlerFailed reply.
int64_t Endpoint::dispatch(const ReceivedMessage& message, bool* failed) {
    try {
        return handler_(message);
    } catch (const std::exception& e) {
        diagnostic("message handler of " + wire::endpoint_file_name(id_) + " threw: " + e.what());
    } catch (...) {
        diagnostic("message handler of " + wire::endpoint_file_name(id_) + " threw");
    }
    *failed = true;
    return 0;
}

void Endpoint::receive_loop(StopSignal& stop) {
    // Stored so that handle_inline recognises handlers running on this thread; reset to an empty
    // id when the loop ends.
    receiverThread_.store(std::this_thread::get_id());
    struct Connection {
        UniqueFd fd;
        uint32_t acceptedTick = 0;
        int32_t pid = 0;
    };
    std::vector<Connection> connections;
    std::vector<pollfd> polled;
    // One byte larger than the biggest valid packet; with MSG_TRUNC recv reports a longer packet's
    // true size, which then exceeds the buffer and is refused.
    std::vector<uint8_t> packet(wire::kHeaderBytes + wire::kMaxPayload + 1);

    const auto accept_new = [&] {
        while (connections.size() < kMaxConnections) {
            UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                return;  // EAGAIN, or the peer gave up already
            }
            ucred peer{};
            socklen_t length = sizeof peer;
            // A peer of another effective user is closed unread; if getsockopt fails, peer stays
            // zeroed and the log names pid 0 of user 0.
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
                diagnostic("message endpoint " + wire::endpoint_file_name(id_) +
                           ": refused a connection from pid " + std::to_string(peer.pid) + " of user " +
                           std::to_string(peer.uid));
                continue;
            }
            connections.push_back({std::move(fd), tick_count_ms(), peer.pid});
        }
    };

    // Reads and handles the request of one connection, if it has arrived.
    const auto serve = [&](Connection& connection) {
        const ssize_t n = ::recv(connection.fd.get(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The limit counts from the accept: a connection accepted 2100 ms ago that has sent
            // nothing is past 2000 ms and is dropped.
            if (ticks_since(connection.acceptedTick) < kConnectionIdleMs) {
                return ReadOutcome::Waiting;
            }
            diagnostic("message endpoint " + wire::endpoint_file_name(id_) + ": dropped an idle connection");
            return ReadOutcome::Finished;
        }
        if (n <= 0) {
            return ReadOutcome::Finished;  // closed without a request, or failed
        }
        const auto size = static_cast<size_t>(n);
        const auto request = size <= packet.size()
                                 ? wire::decode_request(std::span<const uint8_t>(packet.data(), size))
                                 : std::nullopt;
        if (!request) {
            diagnostic("message endpoint " + wire::endpoint_file_name(id_) + ": refused a malformed packet");
            return ReadOutcome::Finished;
        }
        ReceivedMessage message;
        message.kind = request->kind == wire::Kind::Posted ? MessageKind::Posted
                       : request->kind == wire::Kind::Sent ? MessageKind::Sent
                                                           : MessageKind::CopyData;
        message.message = request->message;
        message.wParam = request->wParam;
        message.lParam = request->lParam;
        message.payload = request->payload;
        message.senderPid = connection.pid;
        bool failed = false;
        const int64_t result = dispatch(message, &failed);
        // Posted requests get no reply; sent and copy-data senders wait for status and result.
        if (request->kind != wire::Kind::Posted) {
            uint8_t reply[wire::kReplyBytes];
            wire::encode_reply({failed ? wire::ReplyStatus::HandlerFailed : wire::ReplyStatus::Handled, result},
                               reply);
            // The sender may have given up (time-out); its closed end is no error of ours.
            ::send(connection.fd.get(), reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return ReadOutcome::Finished;
    };

    while (!stop.requested()) {
        polled.clear();
        polled.push_back({wake_.get(), POLLIN, 0});
        // Events 0 stops accepting while the table is full; pending senders stay in the backlog
        // until a slot frees.
        polled.push_back({listen_.get(), static_cast<short>(connections.size() < kMaxConnections ? POLLIN : 0), 0});
        for (const Connection& connection : connections) {
            polled.push_back({connection.fd.get(), POLLIN, 0});
        }
        // With no connection nothing can time out, so poll waits indefinitely; otherwise it
        // returns every 500 ms for the idle checks.
        const int ready = ::poll(polled.data(), polled.size(), connections.empty() ? -1 : kIdleCheckMs);
        if (ready < 0 && errno != EINTR) {
            diagnostic("message endpoint " + wire::endpoint_file_name(id_) + ": poll failed: " + errno_text(errno));
            break;
        }
        // Checked after poll so that a stop wake-up exits before any further handler runs.
        if (stop.requested()) {
            break;
        }
        if (polled[0].revents != 0) {
            // Reading resets the eventfd counter, so the next poll does not return at once.
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
        }
        if (polled[1].revents != 0) {
            accept_new();
        }
        // In the order accepted, which keeps one sender's posted messages in order.
        for (size_t i = 0; i < connections.size() && !stop.requested();) {
            if (serve(connections[i]) == ReadOutcome::Finished) {
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    receiverThread_.store(std::thread::id{});
}

}  // namespace cvp
