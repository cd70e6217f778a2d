// Message endpoints: the stand-in for a window's message queue between processes.
//
// An Endpoint receives the messages addressed to one window id: it listens on the socket
// "msg-<id in hex>" in the per-user runtime folder (wire format in wire.h) and calls its handler on its
// own receive thread, one message at a time in the order they arrive (posted messages of one sender in
// the order posted). A sender whose process runs as another user is refused: its connection is dropped
// unread and the refusal logged to standard error.
//
// The handler gets posted messages, sent messages (the sender waits for the handler's result) and copy
// data (WM_COPYDATA, sent: msg kWmCopyData, wParam the sender's window id, lParam the record's number
// field, payload its bytes). It must not throw; if it does, the exception is logged and a waiting sender
// is told that the handler failed.
//
// Stopping: the destructor (or stop()) wakes the receive thread and waits for it; a handler that is
// running is waited for, so handlers must return in bounded time. A handler must not destroy its own
// Endpoint. Only one Endpoint of an id may exist at a time on this machine for this user; a second
// create() fails.
#pragma once

#include "platform/core/unique_fd.h"
#include "platform/msg/message_ids.h"
#include "platform/sync/worker_thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace cvp {

enum class MessageKind { Posted, Sent, CopyData };

struct ReceivedMessage {
    MessageKind kind = MessageKind::Posted;
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    std::span<const uint8_t> payload;  // copy data only; valid during the handler call
    int32_t senderPid = 0;

    std::string_view payload_text() const {
        return {reinterpret_cast<const char*>(payload.data()), payload.size()};
    }
};

// Returns the message result (what a waiting sender receives; ignored for posted messages).
using MessageHandler = std::function<int64_t(const ReceivedMessage&)>;

class Endpoint {
public:
    // Opens the endpoint of `id` and starts its receive thread. Null on failure, *error says why (the id
    // is 0 or in use, no runtime folder, socket failure).
    static std::unique_ptr<Endpoint> create(WindowId id, MessageHandler handler, std::string* error = nullptr);

    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Stops receiving within `bound`: true when the receive thread has ended. On false (a handler still
    // runs) the destructor later waits for it.
    bool stop(std::chrono::milliseconds bound);

    WindowId id() const { return id_; }
    const std::string& socket_path() const { return socketPath_; }

    // Runs the handler directly when called on this endpoint's receive thread (a handler sending to its
    // own window); false on any other thread. *failed tells whether the handler failed. Used by send().
    bool handle_inline(const ReceivedMessage& message, int64_t* result, bool* failed);

private:
    Endpoint(WindowId id, MessageHandler handler);
    void receive_loop(StopSignal& stop);
    int64_t dispatch(const ReceivedMessage& message, bool* failed);

    const WindowId id_;
    MessageHandler handler_;
    std::string socketPath_;
    UniqueFd lock_;     // exclusive lock on "<socket>.lock": this process owns the id
    UniqueFd listen_;   // the listening socket
    UniqueFd wake_;     // eventfd that wakes the receive thread for a stop
    std::atomic<std::thread::id> receiverThread_{};
    WorkerThread thread_;  // last member: stopped and joined before the others go away
};

}  // namespace cvp
