/*
 * Tests the cross-process message layer. It covers registered message numbers, the wire packet
 * codec, and endpoints that take posted, sent and copy-data messages over Unix sequenced-packet
 * sockets in the folder named by XDG_RUNTIME_DIR. The PlatformMessages fixture points that
 * variable at a scratch folder, so each test gets its own socket files. Inbox records what a
 * handler receives so the test thread can wait for it. The two-process test spawns the peer
 * program and waits for its ready line before sending. Other tests cover timeouts, handler
 * exceptions, self-sends, socket ownership and cleanup, bounded stop, junk packets and refusal of
 * another user.
 */
#include "platform/msg/endpoint.h"
#include "platform/msg/message_ids.h"
#include "platform/msg/sender.h"
#include "platform/msg/wire.h"
#include "platform/sync/event.h"

#include "child_process.h"
#include "msg_peer_protocol.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// environ is passed to posix_spawn so the peer inherits the fixture's XDG_RUNTIME_DIR and finds
// the same socket folder.
extern char** environ;

namespace cvp {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Pipe;
using testing::ScopedEnv;
using testing::ScratchDir;

constexpr uint32_t kWaitMs = 5000;  // a bound for waits that end much sooner unless something is broken
// A user id other than the test's own, used only by the root-only intruder test.
constexpr uid_t kNobody = 65534;

// Collects what an endpoint's handler receives.
class Inbox {
public:
    // Keeps its own copy of the payload text, so an entry does not depend on the ReceivedMessage
    // after the handler returns.
    struct Entry {
        MessageKind kind;
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
        std::string payload;
    };

    // Every handler made here appends to the same entries under the mutex, wakes waiters and
    // returns the fixed result. Callers of send() see that result as their answer, such as 5 in
    // the junk-packet test.
    MessageHandler handler(int64_t result = 0) {
        return [this, result](const ReceivedMessage& m) {
            std::lock_guard lock(mutex_);
            entries_.push_back({m.kind, m.message, m.wParam, m.lParam, std::string(m.payload_text())});
            arrived_.notify_all();
            return result;
        };
    }

    // Waits (bounded) until `count` messages have arrived; all of them.
    std::vector<Entry> await(size_t count) {
        std::unique_lock lock(mutex_);
        // On timeout the predicate is still false and a shorter copy comes back, which is why
        // callers assert the size. Entries beyond count are returned too.
        arrived_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return entries_.size() >= count; });
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Entry> entries_;
};

class PlatformMessages : public ::testing::Test {
protected:
    ScratchDir dir;
    // Declared after dir, so the folder exists before the variable points at it, and the variable
    // is restored before the folder is removed.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
};

// Names match case-insensitively, numbers fall inside the registered range, and the empty name
// yields 0.
TEST(PlatformRegisteredMessages, SameNumberForEveryProcessAndSpelling) {
    const uint32_t active = register_message("ACTIVEMSG");
    const uint32_t finger = register_message("FINGERMSG");
    for (const uint32_t number : {active, finger}) {
        EXPECT_GE(number, kRegisteredMessageFirst);
        EXPECT_LE(number, kRegisteredMessageLast);
    }
    EXPECT_NE(active, finger);
    EXPECT_EQ(register_message("activemsg"), active);
    EXPECT_EQ(register_message("ActiveMsg"), active);
    EXPECT_EQ(register_message(""), 0u);
    // Fixed forever: programs built at different times must agree.
    EXPECT_EQ(active, 0xDAB3u);
    EXPECT_EQ(finger, 0xE9BBu);
}

TEST(PlatformMessageWire, RequestsRoundTripAndMalformedPacketsAreRefused) {
    const std::string text = "110$Li";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::string packet;
    // A copy-data request carries its payload right after a fixed header, so the packet is the
    // header plus 6 bytes.
    wire::encode_request({wire::Kind::CopyData, kWmCopyData, 0x1234, -5, bytes}, &packet);
    ASSERT_EQ(packet.size(), wire::kHeaderBytes + text.size());
    const auto as_span = [](const std::string& p) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p.data()), p.size());
    };
    const auto decoded = wire::decode_request(as_span(packet));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, wire::Kind::CopyData);
    EXPECT_EQ(decoded->wParam, 0x1234u);
    EXPECT_EQ(decoded->lParam, -5);
    EXPECT_EQ(std::string(decoded->payload.begin(), decoded->payload.end()), text);

    // Copies the good packet with one byte replaced, so each case breaks only the field its
    // description names.
    const auto with = [&](size_t offset, uint8_t value) {
        std::string changed = packet;
        changed[offset] = static_cast<char>(value);
        return changed;
    };
    std::string posted;
    // A posted request with no payload. It is the base for the cases that add a payload or give it
    // the copy-data number.
    wire::encode_request({wire::Kind::Posted, 0xC100, 1, 2, {}}, &posted);
    const struct {
        const char* what;
        std::string packet;
    } malformed[] = {
        {"short", packet.substr(0, wire::kHeaderBytes - 1)},
        {"bad magic", with(0, 0)},
        {"bad version", with(4, 2)},
        {"bad kind", with(6, 4)},
        {"kind 0", with(6, 0)},
        {"length beyond the packet", with(12, 7)},
        {"length short of the packet", packet + "x"},
        {"copy data under another number", with(8, 0x4B)},
        {"posted message with a payload", posted + "x"},
        {"posted message numbered as copy data", [&] {
             std::string p = posted;
             p[8] = 0x4A;
             p[9] = 0;
             return p;
         }()},
    };
    // Each packet must decode to nothing; the streamed text names the failing case.
    for (const auto& m : malformed) {
        EXPECT_FALSE(wire::decode_request(as_span(m.packet))) << m.what;
    }
}

TEST_F(PlatformMessages, TwoProcessesExchangePostedSentAndCopyData) {
    // The peer receives these two ids swapped on its command line, printed in hex as it parses
    // them.
    constexpr WindowId kOurs = 0x00A00001;
    constexpr WindowId kPeer = 0x00B00001;
    Inbox inbox;
    auto endpoint = Endpoint::create(kOurs, inbox.handler());
    ASSERT_TRUE(endpoint);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The peer's stdout goes into the pipe so its ready line can be read. The read end is closed
    // inside the child.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char ownArg[16];
    char partnerArg[16];
    std::snprintf(ownArg, sizeof ownArg, "%x", kPeer);
    std::snprintf(partnerArg, sizeof partnerArg, "%x", kOurs);
    char* argv[] = {const_cast<char*>(PLATFORM_MSG_PEER), ownArg, partnerArg, nullptr};
    pid_t peer = -1;
    ASSERT_EQ(::posix_spawn(&peer, PLATFORM_MSG_PEER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char ready[8] = {};
    // Blocks until the peer has created its endpoint and printed its 6-byte ready line. Posting
    // any earlier could find no socket and report NoSuchWindow.
    ASSERT_EQ(::read(out[0], ready, 6), 6);
    ::close(out[0]);
    ASSERT_STREQ(ready, "ready\n");

    const uint32_t activeMsg = register_message("ACTIVEMSG");
    const uint32_t fingerMsg = register_message("FINGERMSG");

    // Posted: the peer posts it back with wParam and lParam one higher.
    EXPECT_EQ(post(kPeer, activeMsg, 3124, 77), SendStatus::Ok);
    // The peer answers a post by posting to kOurs with both values one higher: 3124 becomes 3125
    // and 77 becomes 78.
    auto received = inbox.await(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, MessageKind::Posted);
    EXPECT_EQ(received[0].message, activeMsg);
    EXPECT_EQ(received[0].wParam, 3125u);
    EXPECT_EQ(received[0].lParam, 78);

    // Sent: the answer is the peer handler's result, so send() waited for that handler to return.
    int64_t result = 0;
    EXPECT_EQ(send(kPeer, fingerMsg, 3224, 5, kWaitMs, &result), SendStatus::Ok);
    // The peer's handler sleeps, then returns w * 1000 + l, so 3224 and 5 give 3229005.
    EXPECT_EQ(result, 3224 * 1000 + 5);

    // Copy data: the peer gets the bytes and sends its own copy data back to us.
    EXPECT_EQ(send_copy_data(kPeer, kOurs, 1, "110$Li", kWaitMs, &result), SendStatus::Ok);
    // The answer is the length of the payload the peer got, 6 bytes. Its echo arrives separately
    // as the second inbox entry.
    EXPECT_EQ(result, 6);
    received = inbox.await(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].kind, MessageKind::CopyData);
    EXPECT_EQ(received[1].message, kWmCopyData);
    // The peer's copy data names its own window in wParam and adds 1 to lParam, turning 1 into 2.
    EXPECT_EQ(received[1].wParam, kPeer);
    EXPECT_EQ(received[1].lParam, 2);
    EXPECT_EQ(received[1].payload, "echo:110$Li");

    // Posted messages of one sender arrive in the order posted.
    constexpr int kBurst = 30;
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(post(kPeer, fingerMsg, static_cast<uint64_t>(i), 0), SendStatus::Ok);
    }
    received = inbox.await(2 + kBurst);
    ASSERT_EQ(received.size(), 2u + kBurst);
    for (int i = 0; i < kBurst; ++i) {
        // The peer returns each wParam i as i + 1, so entry 2 + i holds i + 1 only if the order
        // was kept.
        EXPECT_EQ(received[2 + i].wParam, static_cast<uint64_t>(i + 1));
    }

    // kQuitMessage makes the peer set its event and exit 0. waitpid reaps it before the final post
    // checks that its endpoint is gone.
    EXPECT_EQ(post(kPeer, testing::kQuitMessage, 0, 0), SendStatus::Ok);
    int status = 0;
    ASSERT_EQ(::waitpid(peer, &status, 0), peer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(post(kPeer, fingerMsg, 0, 0), SendStatus::NoSuchWindow);  // its endpoint went with it
}

TEST_F(PlatformMessages, SendWaitsUntilTheHandlerHasReturned) {
    std::atomic<bool> handlerDone{false};
    auto endpoint = Endpoint::create(0x10, [&](const ReceivedMessage& m) -> int64_t {
        std::this_thread::sleep_for(100ms);
        handlerDone = true;
        return m.lParam * 2;
    });
    ASSERT_TRUE(endpoint);
    int64_t result = 0;
    // send returns only after the 100 ms handler has finished, so handlerDone is already true and
    // the result is 21 * 2.
    ASSERT_EQ(send(0x10, kWmUser, 0, 21, kWaitMs, &result), SendStatus::Ok);
    EXPECT_TRUE(handlerDone.load());
    EXPECT_EQ(result, 42);

    handlerDone = false;
    ASSERT_EQ(post(0x10, kWmUser, 0, 1), SendStatus::Ok);
    EXPECT_FALSE(handlerDone.load());  // a post does not wait for the 100 ms handler
}

TEST_F(PlatformMessages, SendTimesOutAndFailuresAreReported) {
    Event release(Event::Reset::Manual);
    std::atomic<int> calls{0};
    auto endpoint = Endpoint::create(0x20, [&](const ReceivedMessage& m) -> int64_t {
        calls.fetch_add(1);
        if (m.message == kWmUser + 1) {
            throw std::runtime_error("handler failure");
        }
        release.wait(kWaitMs);
        return 1;
    });
    ASSERT_TRUE(endpoint);

    int64_t result = 0;
    // The handler blocks on release, so a 50 ms send times out while it still runs. Setting
    // release afterwards lets the later sends be served.
    EXPECT_EQ(send(0x20, kWmUser, 0, 0, 50, &result), SendStatus::Timeout);
    release.set();
    // kWmUser + 1 makes the handler throw; the sender gets HandlerFailed instead of a result.
    EXPECT_EQ(send(0x20, kWmUser + 1, 0, 0, kWaitMs, &result), SendStatus::HandlerFailed);
    EXPECT_EQ(send(0x20, kWmUser, 0, 0, kWaitMs, &result), SendStatus::Ok);  // still serving
    EXPECT_EQ(result, 1);

    // No endpoint exists for 0x21. Window id 0 and a payload one byte over kMaxPayload are
    // reported as BadArgument, not as delivery failures.
    EXPECT_EQ(post(0x21, kWmUser, 0, 0), SendStatus::NoSuchWindow);
    EXPECT_EQ(send(0x21, kWmUser, 0, 0, kWaitMs, &result), SendStatus::NoSuchWindow);
    EXPECT_EQ(post(0, kWmUser, 0, 0), SendStatus::BadArgument);
    EXPECT_EQ(send_copy_data(0x20, 1, 0, std::string(wire::kMaxPayload + 1, 'x'), kWaitMs), SendStatus::BadArgument);
}

TEST_F(PlatformMessages, AHandlerSendingToItsOwnWindowRunsDirectly) {
    Endpoint* self = nullptr;
    std::unique_ptr<Endpoint> endpoint = Endpoint::create(0x30, [&](const ReceivedMessage& m) -> int64_t {
        if (m.message == kWmUser) {
            int64_t inner = 0;
            // The inner send targets the very endpoint running this handler and must finish within
            // 200 ms. Its 10 plus 1 gives the outer result 11.
            const SendStatus status = send(0x30, kWmUser + 1, 0, 0, 200, &inner);
            return status == SendStatus::Ok ? inner + 1 : -1;
        }
        return 10;
    });
    ASSERT_TRUE(endpoint);
    self = endpoint.get();
    int64_t result = 0;
    EXPECT_EQ(send(self->id(), kWmUser, 0, 0, kWaitMs, &result), SendStatus::Ok);
    EXPECT_EQ(result, 11);
}

TEST_F(PlatformMessages, OneEndpointPerWindowIdAndItsSocketGoesWithIt) {
    Inbox inbox;
    std::string error;
    // Window id 0 cannot own an endpoint.
    EXPECT_FALSE(Endpoint::create(0, inbox.handler(), &error));
    auto first = Endpoint::create(0x40, inbox.handler());
    ASSERT_TRUE(first);
    // The socket name is msg- followed by the id as eight hex digits, inside the runtime folder.
    EXPECT_EQ(first->socket_path(), dir / "msg-00000040");
    struct stat st {};
    ASSERT_EQ(::stat(first->socket_path().c_str(), &st), 0);
    // Only the owner may read and write the socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(Endpoint::create(0x40, inbox.handler(), &error));
    EXPECT_EQ(error, "window id in use");
    // Also from another process.
    ChildProcess other([] { return Endpoint::create(0x40, [](const ReceivedMessage&) { return int64_t{0}; }) ? 1 : 0; });
    EXPECT_EQ(other.wait(), 0);

    const std::string path = first->socket_path();
    // Destroying the endpoint removes its socket file, so the same id can be taken again at once.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    auto second = Endpoint::create(0x40, inbox.handler());
    ASSERT_TRUE(second);
    EXPECT_EQ(post(0x40, kWmUser, 9, 0), SendStatus::Ok);
    EXPECT_EQ(inbox.await(1).size(), 1u);
}

TEST_F(PlatformMessages, ALeftOverSocketFileIsReplaced) {
    // A dead endpoint's socket: bound once, never listened on again.
    const std::string path = dir / "msg-00000050";
    {
        // Binds the path and closes the socket without listening, leaving a stale file where
        // endpoint 0x50 would live.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // The stale file has no listener, so the post reports NoSuchWindow; create then replaces the
    // file.
    EXPECT_EQ(post(0x50, kWmUser, 0, 0), SendStatus::NoSuchWindow);
    Inbox inbox;
    auto endpoint = Endpoint::create(0x50, inbox.handler());
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(post(0x50, kWmUser, 1, 0), SendStatus::Ok);
    EXPECT_EQ(inbox.await(1).size(), 1u);
}

TEST_F(PlatformMessages, StopIsBoundedWhileAHandlerRuns) {
    Event release(Event::Reset::Manual);
    Event entered(Event::Reset::Manual);
    auto endpoint = Endpoint::create(0x60, [&](const ReceivedMessage&) -> int64_t {
        entered.set();
        release.wait(kWaitMs);
        return 0;
    });
    ASSERT_TRUE(endpoint);
    ASSERT_EQ(post(0x60, kWmUser, 0, 0), SendStatus::Ok);
    ASSERT_EQ(entered.wait(kWaitMs), WaitResult::Signalled);
    // Repeating stop after release is allowed and reports true once the handler has returned.
    EXPECT_FALSE(endpoint->stop(50ms));  // the handler still runs: reported, not killed
    release.set();
    EXPECT_TRUE(endpoint->stop(std::chrono::milliseconds(kWaitMs)));
    EXPECT_TRUE(endpoint->stop(50ms));
}

// Raw connection to an endpoint socket, as a foreign program would make it.
int connect_raw(const std::string& path) {
    // SOCK_SEQPACKET matches the endpoint's socket, so each send is one packet. Returns -1 if
    // nothing listens at the path.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(PlatformMessages, MalformedPacketsAreDroppedAndServingGoesOn) {
    Inbox inbox;
    auto endpoint = Endpoint::create(0x70, inbox.handler(5));
    ASSERT_TRUE(endpoint);
    // Three junk packets: too short for a header, an all-zero header, and 70000 bytes. Each uses
    // its own connection.
    for (const std::string& junk : {std::string("x"), std::string(wire::kHeaderBytes, '\0'), std::string(70000, 'z')}) {
        const int fd = connect_raw(endpoint->socket_path());
        ASSERT_GE(fd, 0);
        ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        char reply[32];
        EXPECT_LE(::recv(fd, reply, sizeof reply, 0), 0);  // dropped without an answer
        ::close(fd);
    }
    int64_t result = 0;
    // A normal send afterwards still gets the Inbox handler's fixed 5, showing the endpoint kept
    // serving.
    EXPECT_EQ(send(0x70, kWmUser, 0, 0, kWaitMs, &result), SendStatus::Ok);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(inbox.await(1).size(), 1u);
}

TEST_F(PlatformMessages, APeerRunningAsAnotherUserIsRefused) {
    // Changing to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    Inbox inbox;
    auto endpoint = Endpoint::create(0x80, inbox.handler(5));
    ASSERT_TRUE(endpoint);
    const std::string path = endpoint->socket_path();

    // Packets made before fork: the child only makes system calls.
    std::string posted;
    std::string sent;
    wire::encode_request({wire::Kind::Posted, kWmUser + 7, 1, 1, {}}, &posted);
    wire::encode_request({wire::Kind::Sent, kWmUser + 7, 2, 2, {}}, &sent);
    // Exit codes that tell how far the intruder got. kCannotConnect is expected while the
    // permissions keep it out, and kDropped once they are opened.
    enum Outcome { kDropped = 0, kCannotConnect = 2, kAnswered = 3, kSetupFailed = 4 };

    const auto intruder = [&] {
        // The group is changed first, because after setuid the process could no longer change it.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            return static_cast<int>(kSetupFailed);
        }
        for (const std::string* packet : {&posted, &sent}) {
            const int fd = connect_raw(path);
            if (fd < 0) {
                return static_cast<int>(kCannotConnect);
            }
            ::send(fd, packet->data(), packet->size(), MSG_NOSIGNAL);
            char reply[32];
            // Any reply byte means the endpoint served a foreign user.
            if (::recv(fd, reply, sizeof reply, 0) > 0) {
                return static_cast<int>(kAnswered);
            }
            ::close(fd);
        }
        return static_cast<int>(kDropped);
    };

    // As set up, the folder and the socket keep other users out; with both opened up, the endpoint
    // itself must still refuse the peer.
    {
        ChildProcess child(intruder);
        EXPECT_EQ(child.wait(), kCannotConnect);
    }
    // 0755 on the folder and 0666 on the socket let any user connect.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    {
        ChildProcess child(intruder);
        EXPECT_EQ(child.wait(), kDropped);
    }

    // The intruder's kWmUser + 7 messages would have arrived before this post, so a single kWmUser
    // entry shows they never reached the handler.
    ASSERT_EQ(post(0x80, kWmUser, 3, 3), SendStatus::Ok);
    const auto received = inbox.await(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, kWmUser);  // nothing of the intruder's reached the handler
}

}  // namespace
}  // namespace cvp
