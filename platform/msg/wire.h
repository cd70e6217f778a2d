// Wire format of the message endpoints (also in docs/PLATFORM_MESSAGES.md).
//
// Transport: one SOCK_SEQPACKET Unix socket per endpoint, "msg-<window id as 8 lower-case hex digits>"
// in the per-user runtime folder. A sender opens one connection per message, sends one request packet,
// and - for a sent message or copy data - reads one reply packet; then it closes the connection.
//
// Request packet, little-endian, a 32-byte header followed by the payload:
//   0  u32  magic 0x51564D43 (the bytes "CMVQ")
//   4  u16  version, 1
//   6  u16  kind: 1 posted, 2 sent, 3 copy data (sent)
//   8  u32  message number (copy data: 0x004A)
//  12  u32  payload length in bytes (0 unless copy data; at most kMaxPayload)
//  16  u64  wParam (copy data: the sender's window id)
//  24  i64  lParam (copy data: the number field of the copy-data record, dwData)
//  32  ...  payload (copy data: the record's bytes)
//
// Reply packet (sent messages and copy data only), 16 bytes:
//   0  u32  magic 0x52564D43 (the bytes "CMVR")
//   4  u32  status: 0 handled, 1 the handler failed
//   8  i64  the handler's result
//
// A packet whose size, magic, version, kind or length does not fit is refused and its connection closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace cvp::wire {

inline constexpr uint32_t kRequestMagic = 0x51564D43;
inline constexpr uint32_t kReplyMagic = 0x52564D43;
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderBytes = 32;
inline constexpr size_t kReplyBytes = 16;
inline constexpr size_t kMaxPayload = 64 * 1024;

enum class Kind : uint16_t { Posted = 1, Sent = 2, CopyData = 3 };

enum class ReplyStatus : uint32_t { Handled = 0, HandlerFailed = 1 };

struct Request {
    Kind kind = Kind::Posted;
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    std::span<const uint8_t> payload;  // points into the decoded packet
};

struct Reply {
    ReplyStatus status = ReplyStatus::Handled;
    int64_t result = 0;
};

// Appends the request packet to `out` (cleared first). The payload must not exceed kMaxPayload.
void encode_request(const Request& request, std::string* out);
// The request in `packet`, or nothing when the packet is malformed.
std::optional<Request> decode_request(std::span<const uint8_t> packet);

void encode_reply(const Reply& reply, uint8_t (&out)[kReplyBytes]);
std::optional<Reply> decode_reply(std::span<const uint8_t> packet);

// Socket file name of a window id: "msg-0000abcd".
std::string endpoint_file_name(uint32_t windowId);

}  // namespace cvp::wire
