// Fuzzes the link's message parsing on both ends with the real receive code over a socket pair:
//  - the server end reads Hello/Request messages and runs every request that parses on a simulated
//    scanner (time-out 0, so that no call waits);
//  - the client end reads a Welcome and then Answers to successive calls.
// Input: byte 0 chooses the end; bytes 1-2 the client's output buffer size; the rest is the stream.
// Malformed or truncated input must end in a clean error: no crash, no hang, no read beyond a buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <link_messages.h>
#include <lyra_protocol.h>
#include <socket_io.h>

#include "scanner_device.h"
#include "test_pattern_physics.h"

namespace {

namespace io = cvp::devlink::io;
namespace wire = cvp::devlink::wire;

constexpr size_t kMaxStream = 64 * 1024;        // fits a socket buffer: written before it is read
constexpr uint32_t kMaxDeviceOutput = 64 * 1024;  // larger calls are parsed but not run

lyrasim::ScannerDevice& device() {
    static auto* dev = [] {
        lyrasim::LinkOptions o;
        std::string error;
        return new lyrasim::ScannerDevice(*lyrasim::resolve_identity(o, 0, error),
                                          std::make_unique<lyrasim::TestPatternPhysics>(),
                                          lyrasim::FrameStream::FrameClock::Manual);
    }();
    return *dev;
}

// A socket pair holding the stream, write side closed: reads end at the stream's end.
struct Pipe {
    io::UniqueFd reader, writer;
    explicit Pipe(const uint8_t* data, size_t size) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        reader.reset(fds[0]);
        writer.reset(fds[1]);
        const int big = static_cast<int>(2 * kMaxStream);
        ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        ::setsockopt(reader.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        if (io::send_all(writer.get(), data, size, io::Wait{io::Clock::now(), -1}) != io::IoStatus::Ok) reader.reset();
        ::shutdown(writer.get(), SHUT_WR);
    }
};

void server_end(int fd) {
    const io::Wait wait{};
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> out;
    wire::Header h;
    for (int messages = 0; messages < 64; ++messages) {
        if (wire::read_header(fd, h, wait) != wire::ReadStatus::Ok) return;
        if (h.type == wire::MessageType::Hello) continue;
        wire::Request req;
        if (wire::read_request_body(fd, h, buffer, req, wait) != wire::ReadStatus::Ok) return;
        if (req.outLen > kMaxDeviceOutput) continue;
        out.assign(req.outLen, 0);
        if (!req.data.empty()) std::copy(req.data.begin(), req.data.end(), out.begin());
        device().call(req.code, req.in, out, 0, {});
    }
}

void client_end(int fd, uint32_t outLen) {
    const io::Wait wait{};
    wire::Welcome w;
    if (wire::read_welcome(fd, w, wait) != wire::ReadStatus::Ok) return;
    std::vector<uint8_t> out(outLen);
    for (uint32_t callId = 1; callId < 64; ++callId) {
        wire::AnswerFixed a;
        if (wire::read_answer(fd, callId, out.data(), outLen, a, wait) != wire::ReadStatus::Ok) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size - 3 > kMaxStream) return 0;
    const bool server = (data[0] & 1) != 0;
    const uint32_t outLen = lyra::proto::get_u16(data + 1);
    Pipe pipe(data + 3, size - 3);
    if (!pipe.reader.valid()) return 0;
    if (server)
        server_end(pipe.reader.get());
    else
        client_end(pipe.reader.get(), outLen);
    return 0;
}
