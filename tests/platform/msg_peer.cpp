// The other process of the message tests. Usage: platform_msg_peer <own window id> <partner window id>
// (hexadecimal). It opens an endpoint, prints "ready" and answers until it is posted kQuitMessage:
//   posted M (w, l)        -> posts M (w + 1, l + 1) to the partner
//   sent M (w, l)          -> sleeps a little, returns w * 1000 + l
//   copy data (n, bytes)   -> sends copy data (n + 1, "echo:" + bytes) to the partner, returns the length
#include "msg_peer_protocol.h"

#include "platform/msg/endpoint.h"
#include "platform/msg/sender.h"
#include "platform/sync/event.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <own id> <partner id>\n", argv[0]);
        return 2;
    }
    const auto own = static_cast<cvp::WindowId>(std::strtoul(argv[1], nullptr, 16));
    const auto partner = static_cast<cvp::WindowId>(std::strtoul(argv[2], nullptr, 16));
    cvp::Event quit(cvp::Event::Reset::Manual);

    std::string error;
    auto endpoint = cvp::Endpoint::create(
        own,
        [&](const cvp::ReceivedMessage& m) -> int64_t {
            switch (m.kind) {
                case cvp::MessageKind::Posted:
                    if (m.message == cvp::testing::kQuitMessage) {
                        quit.set();
                    } else {
                        cvp::post(partner, m.message, m.wParam + 1, m.lParam + 1);
                    }
                    return 0;
                case cvp::MessageKind::Sent:
                    std::this_thread::sleep_for(std::chrono::milliseconds(cvp::testing::kPeerHandlerSleepMs));
                    return static_cast<int64_t>(m.wParam) * 1000 + m.lParam;
                case cvp::MessageKind::CopyData:
                    cvp::send_copy_data(partner, own, static_cast<uint64_t>(m.lParam) + 1,
                                        "echo:" + std::string(m.payload_text()), cvp::testing::kPeerReplyTimeoutMs);
                    return static_cast<int64_t>(m.payload.size());
            }
            return 0;
        },
        &error);
    if (!endpoint) {
        std::fprintf(stderr, "peer: %s\n", error.c_str());
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return quit.wait(cvp::testing::kPeerLifetimeMs) == cvp::WaitResult::Signalled ? 0 : 4;
}
