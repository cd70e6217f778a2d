/*
 * Sends window messages to per-window Unix seqpacket endpoints in the runtime folder, opening one
 * connection per message. post, send and send_copy_data build a wire::Request and hand it to
 * deliver. deliver connects through connect_endpoint, writes one encoded packet and, for sent
 * kinds, waits for one reply and decodes it. send and send_copy_data first offer the message to
 * detail::handle_sent_inline and use the socket only when it declines. One Deadline per delivery
 * bounds the connect retries, the wait for send room and the wait for the reply together, and
 * every outcome is mapped to a SendStatus.
 */
#include "platform/msg/sender.h"

#include "platform/core/unique_fd.h"
#include "platform/log/diagnostic.h"
#include "platform/msg/local_endpoints.h"
#include "platform/msg/wire.h"
#include "platform/runtime/runtime_dir.h"
#include "platform/sync/event.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace cvp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPostQueueWaitMs = 200;  // how long a post waits for room in a full queue
// Pause between connect attempts while the endpoint's connection queue is full.
constexpr auto kConnectRetry = std::chrono::milliseconds(5);

// Absolute end time shared by every wait of one delivery, so connecting, sending and receiving
// together stay within one time-out instead of each getting it afresh; kInfinite leaves at_ empty,
// meaning no limit.
class Deadline {
public:
    explicit Deadline(uint32_t timeoutMs) {
        if (timeoutMs != kInfinite) {
            at_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
        }
    }
    // Never true without a limit.
    bool passed() const { return at_ && Clock::now() >= *at_; }
    // Milliseconds left as a poll() time-out (-1 for no limit).
    int poll_timeout() const {
        if (!at_) {
            return -1;
        }
        // Rounded down to whole milliseconds and clamped: a deadline already past gives 0, so
        // poll() only checks and returns, and a distant one is capped at 2^30 ms to fit an int.
        // For example, 250 ms left gives 250.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*at_ - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
    }

private:
    std::optional<Clock::time_point> at_;
};

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool wait_for(int fd, short events, const Deadline& deadline) {
    // Retries only when a signal interrupted poll(), with the time-out recomputed from the same
    // deadline. Any ready event, including an error or hang-up, returns true, and the following
    // send() or recv() reports it.
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, deadline.poll_timeout());
        if (n > 0) {
            return true;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Connects a non-blocking socket to the target's endpoint and moves it into *out only on Ok; every
// other status leaves *out untouched.
SendStatus connect_endpoint(WindowId target, const Deadline& deadline, UniqueFd* out) {
    const FolderResult folder = runtime_directory();
    if (!folder.ok()) {
        diagnostic("messages: " + folder.error);
        return SendStatus::Failed;
    }
    const std::string path = folder.path + "/" + wire::endpoint_file_name(target);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must keep room for the terminating NUL; because the address was zeroed, copying
    // only the characters leaves it terminated.
    if (path.size() >= sizeof address.sun_path) {
        return SendStatus::Failed;
    }
    path.copy(address.sun_path, path.size());
    for (;;) {
        // A fresh socket is made for each attempt; the previous one is closed when fd leaves
        // scope.
        UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) {
            return SendStatus::Failed;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            ucred peer{};
            socklen_t length = sizeof peer;
            // The endpoint must belong to this process's effective user; otherwise it is refused
            // before anything is sent.
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
                diagnostic("messages: endpoint " + wire::endpoint_file_name(target) + " belongs to user " +
                           std::to_string(peer.uid) + "; refused");
                return SendStatus::Refused;
            }
            *out = std::move(fd);
            return SendStatus::Ok;
        }
        switch (errno) {
            case EINTR:
                continue;
            // A missing socket file and a socket with no listener both mean the window does not
            // exist.
            case ENOENT:
            case ECONNREFUSED:
            case ENOTDIR:
                return SendStatus::NoSuchWindow;
            case EACCES:
            case EPERM:
                return SendStatus::Refused;
            case EAGAIN:
                // The endpoint's queue of connections is full; wait for room until the deadline.
                if (deadline.passed()) {
                    return SendStatus::QueueFull;
                }
                // Without a limit, these retries continue until the queue has room.
                std::this_thread::sleep_for(kConnectRetry);
                continue;
            default:
                return SendStatus::Failed;
        }
    }
}

// The shared path for all three kinds: it validates, connects, sends one packet and, except for
// posts, reads one reply into *result when given.
SendStatus deliver(WindowId target, const wire::Request& request, uint32_t timeoutMs, int64_t* result) {
    if (target == 0 || request.payload.size() > wire::kMaxPayload) {
        return SendStatus::BadArgument;
    }
    // A post ignores timeoutMs and is bounded by kPostQueueWaitMs instead, which covers only
    // connecting and sending, since no reply is read.
    const bool waits = request.kind != wire::Kind::Posted;
    const Deadline deadline(waits ? timeoutMs : kPostQueueWaitMs);
    UniqueFd fd;
    if (const SendStatus status = connect_endpoint(target, deadline, &fd); status != SendStatus::Ok) {
        return status;
    }
    std::string packet;
    wire::encode_request(request, &packet);
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. Any result
        // other than the full size that is not EINTR or EAGAIN ends as NoReply.
        const ssize_t sent = ::send(fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(packet.size())) {
            break;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno == EAGAIN) {
            if (wait_for(fd.get(), POLLOUT, deadline)) {
                continue;
            }
            // The deadline ran out while the socket had no room: for a sent message that is a
            // time-out, for a post a full queue.
            return waits ? SendStatus::Timeout : SendStatus::QueueFull;
        }
        return SendStatus::NoReply;
    }
    if (!waits) {
        return SendStatus::Ok;
    }
    if (!wait_for(fd.get(), POLLIN, deadline)) {
        return SendStatus::Timeout;
    }
    // One byte larger than a reply, so a longer packet arrives as 17 bytes and fails
    // decode_reply's exact-size check instead of passing as a valid 16-byte reply.
    uint8_t reply[wire::kReplyBytes + 1];
    ssize_t n;
    do {
        // MSG_DONTWAIT is used because poll() already reported the socket readable; a zero return
        // means the receiver closed without replying.
        n = ::recv(fd.get(), reply, sizeof reply, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return SendStatus::NoReply;
    }
    const auto decoded = wire::decode_reply(std::span<const uint8_t>(reply, static_cast<size_t>(n)));
    if (!decoded) {
        return SendStatus::NoReply;
    }
    // *result is written whenever a reply was decoded, whether the handler succeeded or failed.
    if (result != nullptr) {
        *result = decoded->result;
    }
    return decoded->status == wire::ReplyStatus::Handled ? SendStatus::Ok : SendStatus::HandlerFailed;
}

}  // namespace

// The trailing return covers values outside the enumerators, which no case matches.
const char* send_status_text(SendStatus status) {
    switch (status) {
        case SendStatus::Ok: return "delivered";
        case SendStatus::NoSuchWindow: return "no such window";
        case SendStatus::Refused: return "refused: the window belongs to another user";
        case SendStatus::QueueFull: return "the window's queue is full";
        case SendStatus::Timeout: return "not handled within the time-out";
        case SendStatus::NoReply: return "the window dropped the message";
        case SendStatus::HandlerFailed: return "the window's handler failed";
        case SendStatus::BadArgument: return "bad argument";
        case SendStatus::Failed: return "failed";
    }
    return "unknown";
}

// Posts carry no payload and no result; the 0 time-out is unused because deliver picks
// kPostQueueWaitMs for posts.
SendStatus post(WindowId target, uint32_t message, uint64_t wParam, int64_t lParam) {
    return deliver(target, {wire::Kind::Posted, message, wParam, lParam, {}}, 0, nullptr);
}

SendStatus send(WindowId target, uint32_t message, uint64_t wParam, int64_t lParam, uint32_t timeoutMs,
                int64_t* result) {
    ReceivedMessage local;
    local.kind = MessageKind::Sent;
    local.message = message;
    local.wParam = wParam;
    local.lParam = lParam;
    local.senderPid = static_cast<int32_t>(::getpid());
    // When detail::handle_sent_inline returns true, the message was already handled in this
    // process and `failed` tells the outcome; otherwise it goes over the socket.
    if (bool failed = false; detail::handle_sent_inline(target, local, result, &failed)) {
        return failed ? SendStatus::HandlerFailed : SendStatus::Ok;
    }
    return deliver(target, {wire::Kind::Sent, message, wParam, lParam, {}}, timeoutMs, result);
}

SendStatus send_copy_data(WindowId target, WindowId sender, uint64_t dwData, std::string_view bytes,
                          uint32_t timeoutMs, int64_t* result) {
    // The payload views the caller's bytes without copying, so they must stay valid until the call
    // returns. The size is checked here as well as in deliver, so the inline path keeps the same
    // limit.
    const std::span<const uint8_t> payload(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (payload.size() > wire::kMaxPayload) {
        return SendStatus::BadArgument;
    }
    ReceivedMessage local;
    local.kind = MessageKind::CopyData;
    local.message = kWmCopyData;
    local.wParam = sender;
    // dwData travels in lParam with its bits unchanged; for example, 0xFFFFFFFFFFFFFFFF travels as
    // -1.
    local.lParam = static_cast<int64_t>(dwData);
    local.payload = payload;
    local.senderPid = static_cast<int32_t>(::getpid());
    if (bool failed = false; detail::handle_sent_inline(target, local, result, &failed)) {
        return failed ? SendStatus::HandlerFailed : SendStatus::Ok;
    }
    return deliver(target, {wire::Kind::CopyData, kWmCopyData, sender, static_cast<int64_t>(dwData), payload},
                   timeoutMs, result);
}

void notify_device_change(uint32_t wParam, uint32_t lParam) {
    char line[128];
    // %04x pads to at least four digits, so 0x7 prints as 0x0007; snprintf truncates rather than
    // overrun the 128-byte line.
    std::snprintf(line, sizeof line, "WM_DEVICECHANGE wParam=0x%04x lParam=0x%x to the foreground window", wParam,
                  lParam);
    diagnostic(line);
}

}  // namespace cvp
