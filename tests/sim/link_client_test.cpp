// The link client against a scripted server: link directory rules, open errors, and how a call ends
// when the server is slow, wrong or gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <link_client.h>
#include <link_paths.h>
#include <link_wire.h>
#include <lyra_protocol.h>
#include <socket_io.h>

#include "sim_control.h"
#include "sim_fixture.h"

namespace {

namespace dl = cvp::devlink;
namespace io = cvp::devlink::io;
namespace wire = cvp::devlink::wire;
namespace p = lyra::proto;

// Sets or clears environment variables for one test.
class EnvVar {
public:
    // Saves any existing value before overwriting so the destructor can put it back. A null value
    // unsets the variable instead of setting it to "", which lets a case tell an unset variable
    // from an empty one.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the value captured at construction, or unsets the variable if it had none. A nested
    // EnvVar is destroyed first, so each variable returns to the state it had before the test.
    ~EnvVar() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // The caller's pointer is kept, not copied, so the name must outlive the EnvVar. Every caller
    // here passes a literal.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The table gives the precedence. A non-empty CVLYRA_LINK_DIR wins, with a trailing slash trimmed.
// An empty or unset one falls back to XDG_RUNTIME_DIR plus "/cvlyra". With neither set, the result
// is "/tmp/cvlyra-" plus the numeric uid, e.g. "/tmp/cvlyra-1000" for uid 1000.
TEST(LinkDirectory, ResolvesFromTheEnvironmentInOrder) {
    struct Case {
        const char* linkDir;
        const char* runtimeDir;
        std::string expected;
    };
    const std::string uid = std::to_string(::getuid());
    const Case cases[] = {
        {"/some/links", "/run/user/9", "/some/links"},
        {"/some/links/", nullptr, "/some/links"},
        {nullptr, "/run/user/9", "/run/user/9/cvlyra"},
        {"", "/run/user/9", "/run/user/9/cvlyra"},
        {nullptr, nullptr, "/tmp/cvlyra-" + uid},
    };
    // Both EnvVars live for one iteration only, so each case starts from the restored original
    // environment and not from the previous case's values.
    for (const Case& c : cases) {
        EnvVar a("CVLYRA_LINK_DIR", c.linkDir);
        EnvVar b("XDG_RUNTIME_DIR", c.runtimeDir);
        EXPECT_EQ(dl::link_directory_candidate(), c.expected);
    }
}

// link_directory(false) only reports a directory that already exists, while link_directory(true)
// also creates it with mode 0700. The second half builds three existing paths that must still be
// refused.
TEST(LinkDirectory, CreatesPrivateDirectoryAndRefusesUnsafeOnes) {
    lyrasim::TempLinkDir tmp;
    const std::string fresh = tmp.path() + "/links";
    {
        EnvVar a("CVLYRA_LINK_DIR", fresh.c_str());
        EXPECT_EQ(dl::link_directory(false), "");  // not there and not created
        EXPECT_EQ(dl::link_directory(true), fresh);
        struct stat st {};
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        // Masking with 0777 compares only the permission bits and drops the file-type bits of
        // st_mode.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    const std::string shared = tmp.path() + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // chmod after mkdir sets the world-writable bits explicitly, since mkdir's mode is filtered by
    // the umask.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string file = tmp.path() + "/file";
    ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
    const std::string link = tmp.path() + "/symlink";
    // The symlink targets the directory accepted above, so its refusal shows the link itself is
    // rejected, whatever it points to.
    ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
    for (const std::string& bad : {shared, file, link}) {
        EnvVar a("CVLYRA_LINK_DIR", bad.c_str());
        EXPECT_EQ(dl::link_directory(true), "") << bad;
        uint32_t error = 0;
        // open_link resolves the directory as well, so an unsafe directory surfaces as
        // kErrAccessDenied rather than as a missing link.
        EXPECT_EQ(dl::open_link("CvLyra-0", &error), nullptr);
        EXPECT_EQ(error, dl::kErrAccessDenied) << bad;
    }
}

// Accepted names are plain, non-empty file names. Separators, dot names, a leading dot and a
// 65-character name are all refused.
TEST(LinkNames, OnlyPlainFileNamesAreLinks) {
    for (const char* ok : {"CvLyra-0", "CvLyra-7", "x"}) EXPECT_TRUE(dl::is_valid_link_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../CvLyra-0", "a/b", ".hidden", "/abs"})
        EXPECT_FALSE(dl::is_valid_link_name(bad)) << bad;
    EXPECT_FALSE(dl::is_valid_link_name(std::string(65, 'a')));
}

// A link server scripted by the test: it accepts connections on <dir>/CvLyra-0, answers Hello, and
// then hands the connection to the test's script.
class ScriptedServer {
public:
    using Script = std::function<void(int fd)>;
    // The socket is bound and listening before the accept thread starts, so a client that connects
    // right after construction finds it ready.
    ScriptedServer(const std::string& dir, Script script) : script_(std::move(script)) {
        path_ = dir + "/CvLyra-0";
        sockaddr_un addr{};
        unsigned len = 0;
        io::make_unix_address(path_, addr, len);
        listen_ = io::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(listen_.get(), 8), 0);
        thread_ = std::thread([this] { run(); });
    }
    // Shutting down the listening socket makes the blocked accept4 in run() return an invalid
    // descriptor, which ends the loop so join() returns. The socket file is then unlinked so a
    // later server can bind the same path.
    ~ScriptedServer() {
        ::shutdown(listen_.get(), SHUT_RDWR);
        thread_.join();
        ::unlink(path_.c_str());
    }

    // Reads one request (header and body) from fd; false when the connection ended instead.
    static bool read_request(int fd) {
        uint8_t head[wire::kHeaderBytes];
        wire::Header h;
        // The header comes first because decode_header supplies the body length. A read failure or
        // an undecodable header returns false before any body is read.
        if (io::recv_all(fd, head, sizeof head, bounded()) != io::IoStatus::Ok) return false;
        if (wire::decode_header(head, h) != wire::WireError::None) return false;
        // The body is read only to consume it; the scripts care about framing, not content.
        std::vector<uint8_t> body(h.bodyBytes);
        return io::recv_all(fd, body.data(), body.size(), bounded()) == io::IoStatus::Ok;
    }
    // Waits until the client closes the connection; false if it did not within a generous bound.
    static bool sees_close(int fd) {
        char c;
        // Closed means the peer reached end of stream. A byte of data or the 10-second deadline
        // both give false.
        return io::recv_all(fd, &c, 1, bounded()) == io::IoStatus::Closed;
    }
    // The deadline is taken from the clock on every call, so each read gets its own 10 seconds.
    static io::Wait bounded() { return {io::Clock::now() + std::chrono::seconds(10), -1}; }

private:
    void run() {
        for (;;) {
            // Each connection is served to completion before the next accept, so connections are
            // handled one at a time. UniqueFd closes the descriptor when the iteration ends.
            io::UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd.valid()) return;
            uint8_t hello[wire::kHeaderBytes];
            // The Hello's contents are not checked. A client that never sends one is dropped, and
            // the loop waits for the next connection.
            if (io::recv_all(fd.get(), hello, sizeof hello, bounded()) != io::IoStatus::Ok) continue;
            uint8_t welcome[wire::kHeaderBytes + wire::kWelcomeBytes];
            // The Welcome uses call id 0 and carries the wire version and instance token 42.
            wire::encode_header(welcome, {wire::MessageType::Welcome, 0, wire::kWelcomeBytes});
            wire::encode_welcome(welcome + wire::kHeaderBytes, {wire::kVersion, 42});
            io::send_all(fd.get(), welcome, sizeof welcome, bounded());
            // After the script returns, fd goes out of scope and closes, which the client sees as
            // the server ending the connection.
            script_(fd.get());
        }
    }

    Script script_;
    std::string path_;
    io::UniqueFd listen_;
    std::thread thread_;
};

class LinkClient : public ::testing::Test {
protected:
    // env_ is declared after dir_, so it is destroyed first and the variable is restored before
    // the temporary directory goes away.
    void SetUp() override { env_ = std::make_unique<EnvVar>("CVLYRA_LINK_DIR", dir_.path().c_str()); }
    lyrasim::TempLinkDir dir_;
    std::unique_ptr<EnvVar> env_;
};

// Three cases lead to kErrFileNotFound: no socket file, a name that is not a plain file name, and
// a socket file with no listener.
TEST_F(LinkClient, OpenReportsMissingAndStaleLinksAsNotFound) {
    uint32_t error = 0;
    EXPECT_EQ(dl::open_link("CvLyra-0", &error), nullptr);
    EXPECT_EQ(error, dl::kErrFileNotFound);
    EXPECT_EQ(dl::open_link("../CvLyra-0", &error), nullptr);
    EXPECT_EQ(error, dl::kErrFileNotFound);

    // A socket file nobody listens on any more (its simulator was killed).
    const std::string path = dir_.path() + "/CvLyra-0";
    sockaddr_un addr{};
    unsigned len = 0;
    ASSERT_TRUE(io::make_unix_address(path, addr, len));
    {
        // The socket is bound but never listened on, then closed. The file stays on disk, but
        // connecting to it fails.
        io::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    }
    EXPECT_EQ(dl::open_link("CvLyra-0", &error), nullptr);
    EXPECT_EQ(error, dl::kErrFileNotFound);
}

// With timeout 0 against a server that never answers, the call fails with kErrSemTimeout. The
// future then shows the client also dropped the connection.
TEST_F(LinkClient, CallWithoutAnswerTimesOutAndClosesItsConnection) {
    std::promise<bool> closed;
    ScriptedServer server(dir_.path(), [&](int fd) {
        // sees_close blocks until the client closes, so the promise is fulfilled only after the
        // timed-out call has given up its connection.
        if (ScriptedServer::read_request(fd)) closed.set_value(ScriptedServer::sees_close(fd));
    });
    uint32_t error = 0;
    auto link = dl::open_link("CvLyra-0", &error);
    ASSERT_TRUE(link) << error;
    uint8_t out[4];
    const dl::IoctlResult r = link->ioctl(p::kIoctlGetDriverVersion, nullptr, 0, out, 4, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, dl::kErrSemTimeout);
    EXPECT_TRUE(closed.get_future().get()) << "the server must see the cancelled call's connection end";
}

TEST_F(LinkClient, CancelAllEndsAPendingCall) {
    std::promise<void> requestSeen;
    std::promise<bool> closed;
    ScriptedServer server(dir_.path(), [&](int fd) {
        if (!ScriptedServer::read_request(fd)) return;
        requestSeen.set_value();
        closed.set_value(ScriptedServer::sees_close(fd));
    });
    auto link = dl::open_link("CvLyra-0", nullptr);
    ASSERT_TRUE(link);
    // The call runs on another thread with a 60-second timeout, so it is still pending when the
    // test thread calls cancel_all.
    auto call = std::async(std::launch::async, [&] {
        std::vector<uint8_t> buf(1024);
        uint8_t pipe[4] = {};
        return link->ioctl(p::kIoctlPipeRead, pipe, 4, buf.data(), 1024, 60000);
    });
    // Waiting here guarantees the request reached the server, so calls_in_flight already counts it
    // and cancel_all has a call to abort.
    requestSeen.get_future().wait();
    EXPECT_EQ(link->calls_in_flight(), 1);
    link->cancel_all();
    const dl::IoctlResult r = call.get();
    EXPECT_EQ(r.error, dl::kErrOperationAborted);
    EXPECT_TRUE(closed.get_future().get());
    EXPECT_EQ(link->calls_in_flight(), 0);
}

TEST_F(LinkClient, MalformedAnswersFailTheCallCleanly) {
    // Each connection gets the next bad answer.
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Builds an Answer from a header, the fixed part and dataBytes zero bytes. The header's body
    // length counts the fixed part plus those bytes, so dataLen can disagree with it: answer(1, 0,
    // 4, 2, 4) announces 2 data bytes but sends 4.
    auto answer = [](uint32_t callId, uint32_t status, uint32_t count, uint32_t dataLen, size_t dataBytes) {
        std::vector<uint8_t> m(wire::kHeaderBytes + wire::kAnswerFixedBytes + dataBytes, 0);
        wire::encode_header(m.data(), {wire::MessageType::Answer, callId,
                                       static_cast<uint32_t>(wire::kAnswerFixedBytes + dataBytes)});
        wire::encode_answer_fixed(m.data() + wire::kHeaderBytes, {status, count, dataLen});
        return m;
    };
    std::vector<Bad> bad = {
        {"wrong call id", answer(99, 0, 4, 4, 4)},
        {"more data than the buffer", answer(1, 0, 8, 8, 8)},
        {"data length disagrees with body", answer(1, 0, 4, 2, 4)},
        {"not an answer", std::vector<uint8_t>(wire::kHeaderBytes, 0xAB)},
    };
    // Only the server thread touches next. The loop below opens a new link per entry, so the n-th
    // connection gets bad[n].
    size_t next = 0;
    ScriptedServer server(dir_.path(), [&](int fd) {
        if (!ScriptedServer::read_request(fd) || next >= bad.size()) return;
        const auto& b = bad[next++].bytes;
        io::send_all(fd, b.data(), b.size(), ScriptedServer::bounded());
        // The server waits for the client to drop the refused answer's connection before accepting
        // the next one.
        ScriptedServer::sees_close(fd);
    });
    for (const Bad& b : bad) {
        auto link = dl::open_link("CvLyra-0", nullptr);
        ASSERT_TRUE(link);
        uint8_t out[4] = {};
        const dl::IoctlResult r = link->ioctl(p::kIoctlGetDriverVersion, nullptr, 0, out, 4, 1000);
        EXPECT_FALSE(r.ok) << b.what;
        EXPECT_EQ(r.error, dl::kErrGenFailure) << b.what;
    }
}

// The script reads the request and returns, which closes the connection. The second call fails the
// same way although the server would accept a new connection, so the handle does not reconnect.
TEST_F(LinkClient, ServerEndingTheConnectionMeansTheDeviceIsGone) {
    ScriptedServer server(dir_.path(), [&](int fd) {
        ScriptedServer::read_request(fd);  // then close without answering
    });
    auto link = dl::open_link("CvLyra-0", nullptr);
    ASSERT_TRUE(link);
    uint8_t out[4];
    EXPECT_EQ(link->ioctl(p::kIoctlGetDriverVersion, nullptr, 0, out, 4, 5000).error, dl::kErrDeviceNotConnected);
    // The server still accepts connections, but this handle's device was removed for good.
    EXPECT_EQ(link->ioctl(p::kIoctlGetDriverVersion, nullptr, 0, out, 4, 5000).error, dl::kErrDeviceNotConnected);
}

TEST_F(LinkClient, BadArgumentsFailWithoutACall) {
    // The server only waits for the close. The three calls are refused for a null input with
    // length 4, a null output with length 4, and an input one byte over kMaxInputBytes.
    ScriptedServer server(dir_.path(), [](int fd) { ScriptedServer::sees_close(fd); });
    auto link = dl::open_link("CvLyra-0", nullptr);
    ASSERT_TRUE(link);
    uint8_t buf[4];
    EXPECT_EQ(link->ioctl(1, nullptr, 4, buf, 4, 100).error, dl::kErrInvalidParameter);
    EXPECT_EQ(link->ioctl(1, buf, 4, nullptr, 4, 100).error, dl::kErrInvalidParameter);
    EXPECT_EQ(link->ioctl(1, buf, wire::kMaxInputBytes + 1, buf, 4, 100).error, dl::kErrInvalidParameter);
}

}  // namespace
