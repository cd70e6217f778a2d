// The link transport against a running simulator: independent calls, time-outs and cancellation,
// injected faults, unplugging, several links, socket life cycle and the program's command line.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include <link_wire.h>
#include <socket_io.h>

#include "sim_fixture.h"

namespace simtest {
namespace {

namespace p = lyra::proto;
using namespace cvp::devlink;
using namespace std::chrono_literals;
using lyrasim::reply_ok;
namespace io = cvp::devlink::io;
namespace wire = cvp::devlink::wire;

// One full transfer: 512 + 640 × 640 = 410112 bytes.
constexpr uint32_t kTransfer = 512 + 640 * 640;

bool exists(const std::string& path) {
    // lstat reports the file itself without following a link, so a socket file counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Waits (bounded) until the simulator's stats contain `field`; the simulator notices a client's
// cancellation on its own thread, a moment after the client returned.
bool stats_reach(SimTest& t, const std::function<std::string(const std::string&)>& cmd, const std::string& field) {
    // Polls 500 times, 10 ms apart, so it waits about 5 s at most before reporting false.
    for (int i = 0; i < 500; ++i) {
        if (cmd("stats").find(field) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    (void)t;
    return false;
}

class SimTransport : public SimTest {
protected:
    std::function<std::string(const std::string&)> ctl() {
        // Hands stats_reach a way to send control lines to this test's simulator.
        return [this](const std::string& line) { return command(line); };
    }
};

TEST_F(SimTransport, LongBulkReadDoesNotHoldBackControlTransfers) {
    start_sim();
    auto link = open();
    ASSERT_TRUE(link);
    ASSERT_TRUE(select_alt(*link, 1).ok);
    // The stream is off, so this read waits for its whole 10-second time-out.
    auto read = std::async(std::launch::async, [&] {
        std::vector<uint8_t> buf(kTransfer);
        return pipe_read(*link, 0, buf, 10000);
    });
    // Wait until the device holds the read (select-alt and the read are its calls so far).
    ASSERT_TRUE(stats_reach(*this, ctl(), " calls=2 ")) << command("stats");
    // Twenty control transfers each finish while the bulk read is still held.
    for (int i = 0; i < 20; ++i) {
        const Vendor v = vendor_in(*link, p::kCmdGetBrightness, 0, 0, 1);
        ASSERT_TRUE(v.r.ok);
    }
    EXPECT_EQ(read.wait_for(0s), std::future_status::timeout) << "the bulk read must still be waiting";
    // The one call still in flight is the bulk read.
    EXPECT_EQ(link->calls_in_flight(), 1);

    // Cancels the pending read from this thread; the read's thread then returns with an abort.
    link->cancel_all();
    EXPECT_EQ(read.get().error, kErrOperationAborted);
    // The simulator notices the cancellation a moment later, so this polls instead of reading
    // stats once.
    EXPECT_TRUE(stats_reach(*this, ctl(), "cancelled=1")) << command("stats");

    // Nothing of the cancelled read is left over: the next read starts with a frame header.
    ASSERT_TRUE(vendor_in(*link, p::kCmdStreamStart, 0, 0, 1).r.ok);
    std::vector<uint8_t> buf(kTransfer);
    const IoctlResult r = pipe_read(*link, 0, buf, 5000);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytesReturned, kTransfer);
    // A clean start means the first four bytes are the sync marker.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 4), std::vector<uint8_t>(p::kSyncMarker, p::kSyncMarker + 4));
}

TEST_F(SimTransport, StalledRequestTimesOutIsCancelledAndTheLinkStaysUsable) {
    start_sim();
    auto link = open();
    ASSERT_TRUE(link);
    // The reply names the request by its short name, showing that 0xE4 was read as the storage
    // request.
    ASSERT_EQ(command("stall 0xE4 1"), "ok stall storage 1");
    // A 200 ms client time-out ends the stalled call; the stall count of 1 means only this call is
    // held.
    const Vendor stalled = vendor_in(*link, p::kCmdStorageAccess, 0, 0, 64, 200);
    EXPECT_FALSE(stalled.r.ok);
    EXPECT_EQ(stalled.r.error, kErrSemTimeout);
    EXPECT_TRUE(stats_reach(*this, ctl(), "timedout=1"));
    // The stall was used up by the previous call, so the same request now succeeds.
    const Vendor next = vendor_in(*link, p::kCmdStorageAccess, 0, 0, 64, 200);
    EXPECT_TRUE(next.r.ok);
    EXPECT_EQ(next.data.size(), 64u);
    // The timed-out call no longer counts as in flight.
    EXPECT_EQ(link->calls_in_flight(), 0);
}

TEST_F(SimTransport, FailedRequestsCountDownByNameOrNumber) {
    start_sim();
    auto link = open();
    ASSERT_TRUE(link);
    // Three spellings of the same request; each loop arms two failures, and both are used before
    // the next spelling arms its own.
    for (const char* name : {"0xE4", "storage", "CMD_STORAGE_ACCESS"}) {
        ASSERT_TRUE(reply_ok(command(std::string("fail ") + name + " 2")));
        EXPECT_EQ(vendor_in(*link, p::kCmdStorageAccess, 0, 0, 16).r.error, kErrGenFailure) << name;
        EXPECT_EQ(vendor_in(*link, p::kCmdStorageAccess, 0, 0, 16).r.error, kErrGenFailure) << name;
        EXPECT_TRUE(vendor_in(*link, p::kCmdStorageAccess, 0, 0, 16).r.ok) << name;
    }
    // Driver control codes fail the same way; "always" lasts until reset-faults.
    ASSERT_TRUE(reply_ok(command("fail device-descriptor always")));
    uint8_t d[18];
    // Three failures in a row show that "always" is not used up like a count.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(link->ioctl(p::kIoctlGetDeviceDescriptor, nullptr, 0, d, 18, 1000).error, kErrGenFailure);
    ASSERT_TRUE(reply_ok(command("reset-faults")));
    EXPECT_TRUE(link->ioctl(p::kIoctlGetDeviceDescriptor, nullptr, 0, d, 18, 1000).ok);
}

TEST_F(SimTransport, UnplugEndsCallsRemovesTheSocketAndPlugNeedsAFreshOpen) {
    start_sim();
    const std::string socket = dir() + "/CvLyra-0";
    auto link = open();
    ASSERT_TRUE(link);
    ASSERT_TRUE(select_alt(*link, 1).ok);
    ASSERT_TRUE(vendor_out(*link, p::kCmdSetBrightness, 222, 0, {222}).ok);
    auto read = std::async(std::launch::async, [&] {
        std::vector<uint8_t> buf(kTransfer);
        return pipe_read(*link, 0, buf, 10000);
    });
    while (link->calls_in_flight() == 0) std::this_thread::yield();
    ASSERT_EQ(command("unplug 0"), "ok CvLyra-0 unplugged");
    EXPECT_EQ(read.get().error, kErrDeviceNotConnected);
    EXPECT_FALSE(exists(socket));
    uint32_t error = 0;
    // open_link reports why it failed through the error pointer: the socket file is gone.
    EXPECT_EQ(open_link("CvLyra-0", &error), nullptr);
    EXPECT_EQ(error, kErrFileNotFound);
    // The handle opened before the unplug stays dead.
    EXPECT_EQ(vendor_in(*link, p::kCmdGetBrightness, 0, 0, 1).r.error, kErrDeviceNotConnected);

    ASSERT_EQ(command("plug 0"), "ok CvLyra-0 plugged");
    EXPECT_TRUE(exists(socket));
    // Plugging back in does not revive the old handle; only a new open reaches the device.
    EXPECT_EQ(vendor_in(*link, p::kCmdGetBrightness, 0, 0, 1).r.error, kErrDeviceNotConnected);
    auto fresh = open();
    ASSERT_TRUE(fresh);
    const Vendor b = vendor_in(*fresh, p::kCmdGetBrightness, 0, 0, 1);
    ASSERT_TRUE(b.r.ok);
    // The brightness of 222 set before the unplug is gone; after power-on it reads 128.
    EXPECT_EQ(b.data[0], 128);  // powered on again
}

TEST_F(SimTransport, SeveralLinksWithTheirOwnOptions) {
    // Each --link gives one link its own options. Options left out take the defaults, as the list
    // reply below shows for CvLyra-1's storage and table.
    start_sim({"--link", "product=0x1004,pipe-table=32,storage=8192", "--link", "product=0x100A,serial=7"});
    EXPECT_EQ(command("list"),
              "ok CvLyra-0,product=0x1004,sensor=1,storage=8192,table=32,state=plugged,stream=off "
              "CvLyra-1,product=0x100A,sensor=3,storage=32768,table=64,state=plugged,stream=off");
    auto a = open("CvLyra-0");
    auto b = open("CvLyra-1");
    ASSERT_TRUE(a && b);
    // "link 1" limits the fault to CvLyra-1, so CvLyra-0 answers normally.
    ASSERT_TRUE(reply_ok(command("link 1 fail get-brightness")));
    EXPECT_TRUE(vendor_in(*a, p::kCmdGetBrightness, 0, 0, 1).r.ok);
    EXPECT_EQ(vendor_in(*b, p::kCmdGetBrightness, 0, 0, 1).r.error, kErrGenFailure);
    const Vendor pi = vendor_in(*b, p::kCmdGetProductInfo, 0, 0, 24);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pi.data.data())), "LYRA100AB000007");
    // The storage size of 8192 from the options appears in the hardware block at bytes 7..10.
    EXPECT_EQ(p::get_u32(&vendor_in(*a, p::kCmdGetHardwareInfo, 0, 0, 12).data[7]), 8192u);
}

TEST_F(SimTransport, StreamFaultsFromTheControlChannelReachTheStream) {
    start_sim();
    auto link = open();
    ASSERT_TRUE(link);
    ASSERT_TRUE(select_alt(*link, 1).ok);
    // Both settings are made before the stream starts. The next two reads come back empty, and one
    // frame gets the changed size.
    ASSERT_TRUE(reply_ok(command("empty-reads 2")));
    ASSERT_TRUE(reply_ok(command("header-size 1280x1024")));
    ASSERT_TRUE(vendor_in(*link, p::kCmdStreamStart, 0, 0, 1).r.ok);
    std::vector<uint8_t> buf(kTransfer);
    for (int i = 0; i < 2; ++i) {
        const IoctlResult r = pipe_read(*link, 0, buf, 5000);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.bytesReturned, 0u);
    }
    IoctlResult r = pipe_read(*link, 0, buf, 5000);
    ASSERT_TRUE(r.ok);
    // Bytes 8..11 of the transfer hold width then height, little-endian.
    EXPECT_EQ(p::get_u16(&buf[8]), 1280);
    EXPECT_EQ(p::get_u16(&buf[10]), 1024);
    r = pipe_read(*link, 0, buf, 5000);
    ASSERT_TRUE(r.ok);
    // The size override lasted one frame; the next frame is back to 640.
    EXPECT_EQ(p::get_u16(&buf[8]), 640);
    // Once stopped, the stream has nothing more to read.
    const Vendor stop = vendor_in(*link, p::kCmdStreamStop, 1, 0, 1);
    ASSERT_TRUE(stop.r.ok);
    // With a 100 ms time-out, a read on the stopped stream only times out.
    EXPECT_EQ(pipe_read(*link, 0, buf, 100).error, kErrSemTimeout);
}

TEST_F(SimTransport, ControlCommandErrors) {
    start_sim();
    for (const char* bad : {"fail", "fail nonsense", "stall 0xB4 -1", "header-size 12", "header-size 1x", "link 5 stats",
                            "link", "unplug 3", "empty-reads x", "frobnicate"}) {
        const std::string reply = command(bad);
        // rfind with position 0 matches only at the start, so this checks that the reply begins
        // with "error ".
        EXPECT_EQ(reply.rfind("error ", 0), 0u) << bad << " -> " << reply;
    }
    EXPECT_EQ(command("ping"), "ok lyrasim pid=" + std::to_string(sim_->pid()));
}

// Runs lyrasim with arguments; returns its exit status and standard output.
std::pair<int, std::string> run_lyrasim(const std::string& args, const std::string& linkDir) {
    // Sets the link directory for the child only, inside the shell line; the paths are wrapped in
    // single quotes.
    const std::string cmd = "CVLYRA_LINK_DIR='" + linkDir + "' '" + lyrasim::default_lyrasim_path() + "' " + args;
    FILE* f = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    // Reads the child's standard output until end of file.
    for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    const int status = f ? ::pclose(f) : -1;
    // A child that did not exit normally, or a popen that failed, reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(SimTransport, StaleSocketsAreReplacedLiveOnesAreNot) {
    // Sockets left by a simulator that was killed: bound, nobody listening.
    for (const char* name : {"CvLyra-0", "lyrasim.ctl"}) {
        // Binding without listening leaves a socket file that accepts no connections. The file
        // stays after the descriptor closes at the end of each round.
        sockaddr_un addr{};
        unsigned len = 0;
        ASSERT_TRUE(io::make_unix_address(dir_.path() + "/" + name, addr, len));
        io::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    }
    start_sim();
    // Opening works, so the simulator replaced both stale files with live sockets.
    EXPECT_TRUE(open());
    // A second simulator on the same directory must not take over the live sockets.
    EXPECT_EQ(run_lyrasim("--quiet 2>/dev/null", dir()).first, 1);
    // Nor does the test helper mistake the running simulator for a second one that got ready.
    lyrasim::SimProcess::Options second;
    second.linkDirectory = dir();
    second.args = {"--quiet"};
    std::string error;
    EXPECT_EQ(lyrasim::SimProcess::start(second, &error), nullptr);
    EXPECT_TRUE(open());
    EXPECT_EQ(command("ping"), "ok lyrasim pid=" + std::to_string(sim_->pid()));
}

// A raw connection to the link socket, for clients that break the protocol.
struct RawClient {
    io::UniqueFd fd;
    // The connection may fail, which leaves fd invalid; the later sends then fail.
    explicit RawClient(const std::string& path) { fd = io::connect_unix(path, nullptr); }
    bool send(const std::vector<uint8_t>& bytes) {
        return io::send_all(fd.get(), bytes.data(), bytes.size(), io::Wait{}) == io::IoStatus::Ok;
    }
    // True when the server ends the connection (reading whatever it still sends first).
    bool server_closes() {
        // Gives the whole wait a 10 s deadline, so a server that never closes ends the loop
        // instead of hanging the test.
        const io::Wait bounded{io::Clock::now() + 10s, -1};
        for (;;) {
            uint8_t b;
            // Reads one byte at a time so replies sent before the close are drained.
            const io::IoStatus st = io::recv_all(fd.get(), &b, 1, bounded);
            // Only an orderly close counts; a time-out or an error returns false.
            if (st == io::IoStatus::Closed) return true;
            if (st != io::IoStatus::Ok) return false;
        }
    }
};

std::vector<uint8_t> message(wire::MessageType type, uint32_t callId, std::vector<uint8_t> body) {
    // A message is its fixed header, whose length field is the body size, followed by the body.
    std::vector<uint8_t> m(wire::kHeaderBytes);
    wire::encode_header(m.data(), {type, callId, static_cast<uint32_t>(body.size())});
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

std::vector<uint8_t> request(uint32_t callId, uint32_t code, uint32_t timeoutMs, uint32_t outLen,
                             std::vector<uint8_t> in) {
    std::vector<uint8_t> body(wire::kRequestFixedBytes);
    // The fixed part holds code, time-out, output length, input length and a zero field; the input
    // bytes follow it.
    wire::encode_request_fixed(body.data(), {code, timeoutMs, outLen, static_cast<uint32_t>(in.size()), 0});
    body.insert(body.end(), in.begin(), in.end());
    return message(wire::MessageType::Request, callId, body);
}

TEST_F(SimTransport, ClientsThatBreakTheProtocolAreDropped) {
    start_sim();
    const std::string path = dir() + "/CvLyra-0";
    const auto hello = message(wire::MessageType::Hello, 0, {});
    std::vector<uint8_t> badLengths = request(1, p::kIoctlGetDriverVersion, 100, 4, {});
    // The fourth 32-bit field of the fixed part is the input length. It is set to 3 while no input
    // bytes follow, so the body is 3 bytes short of what it announces.
    p::put_u32(&badLengths[wire::kHeaderBytes + 12], 3);  // announces input that the body lacks
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> messages;
    };
    const Case cases[] = {
        {"no hello", {std::vector<uint8_t>(40, 0x41)}},
        {"request before hello", {request(1, p::kIoctlGetDriverVersion, 100, 4, {})}},
        {"welcome from a client", {hello, message(wire::MessageType::Welcome, 0, std::vector<uint8_t>(16))}},
        {"lengths that do not add up", {hello, badLengths}},
    };
    for (const Case& c : cases) {
        RawClient client(path);
        // Send results are ignored because the server may close before every message is out.
        for (const auto& m : c.messages) client.send(m);
        EXPECT_TRUE(client.server_closes()) << c.what;
    }
    // The link still serves well-behaved clients.
    auto link = open();
    ASSERT_TRUE(link);
    uint8_t d[18];
    EXPECT_TRUE(link->ioctl(p::kIoctlGetDeviceDescriptor, nullptr, 0, d, 18, 1000).ok);
}

TEST_F(SimTransport, ImpatientClientIsDroppedAndItsCallAbandoned) {
    start_sim();
    {
        RawClient client(dir() + "/CvLyra-0");
        ASSERT_TRUE(client.send(message(wire::MessageType::Hello, 0, {})));
        // A read of the status pipe that would wait forever, then a second request without waiting for
        // the answer: the server drops the connection and abandons the read.
        ASSERT_TRUE(client.send(request(1, p::kIoctlPipeRead, 0xFFFFFFFF, 16, {0, 0, 0, 0})));
        // Waits until the device holds the read, so the second request arrives while the first is
        // still open.
        ASSERT_TRUE(stats_reach(*this, ctl(), " calls=1 "));
        ASSERT_TRUE(client.send(request(2, p::kIoctlGetDriverVersion, 100, 4, {})));
    }
    EXPECT_TRUE(stats_reach(*this, ctl(), "cancelled=1")) << command("stats");
}

class SimTermination : public SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(SimTermination, RemovesTheSocketsAndExitsCleanly) {
    start_sim({"--links", "2"});
    // --links 2 serves a second link named CvLyra-1.
    EXPECT_TRUE(exists(dir() + "/CvLyra-1"));
    auto link = open();
    ASSERT_TRUE(link);
    ASSERT_EQ(::kill(sim_->pid(), GetParam()), 0);
    // stop() is used here only to collect the exit status of the process the signal is ending.
    const int status = sim_->stop();  // waits for the exit the signal started
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // An empty directory means both link sockets and the control socket were removed.
    EXPECT_TRUE(std::filesystem::is_empty(dir()));
    uint8_t d[18];
    // The handle still open reports that the device is gone.
    EXPECT_EQ(link->ioctl(p::kIoctlGetDeviceDescriptor, nullptr, 0, d, 18, 1000).error, kErrDeviceNotConnected);
}
INSTANTIATE_TEST_SUITE_P(Signals, SimTermination, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& param) { return param.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST_F(SimTransport, CommandLine) {
    const auto [helpStatus, help] = run_lyrasim("--help", dir());
    EXPECT_EQ(helpStatus, 0);
    for (const char* option : {"--links", "--product", "--sensor-type", "--storage", "--hardware-level", "--serial",
                               "--pipe-table", "--unconfigured", "--link ", "--demo", "--pattern", "--link-dir",
                               "--quiet", "--help", "--version", "unplug N", "fail REQUEST", "header-mid"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // An unknown option exits with 2. A product number that is not known exits with 1. So does a
    // ctl command when no simulator serves the directory.
    EXPECT_EQ(run_lyrasim("--bogus 2>/dev/null", dir()).first, 2);
    EXPECT_EQ(run_lyrasim("--product 0x1234 --quiet 2>/dev/null", dir()).first, 1);
    EXPECT_EQ(run_lyrasim("ctl ping", dir()).first, 1);  // nobody serves this directory yet

    start_sim();
    const auto [ok, reply] = run_lyrasim("ctl ping", dir());
    EXPECT_EQ(ok, 0);
    // The ctl client prints the server's reply followed by a newline.
    EXPECT_EQ(reply, "ok lyrasim pid=" + std::to_string(sim_->pid()) + "\n");
    EXPECT_EQ(run_lyrasim("ctl frobnicate", dir()).first, 1);
}

}  // namespace
}  // namespace simtest
