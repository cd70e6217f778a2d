// Wire format of the scanner link socket, shared by the client (cvdevlink) and the simulated scanner.
// Every message is a 16-byte header followed by a body; all integers are little-endian.
//
//   header:  u32 magic "CVLK" | u8 version | u8 type | u16 0 | u32 call id | u32 body length
//   Hello    (client -> server, body empty)             first message of every connection
//   Welcome  (server -> client, body 16 bytes)          u32 version | u32 0 | u64 instance token
//   Request  (client -> server, body 20 + in + data)    u32 code | u32 time-out ms | u32 output length |
//                                                       u32 input length | u32 data length | in | data
//   Answer   (server -> client, body 12 + data)         u32 status | u32 byte count | u32 data length | data
//
// See docs/LINK_PROTOCOL.md for the rules each end applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cvp::devlink::wire {

inline constexpr uint32_t kMagic = 0x4B4C5643u;  // bytes 'C' 'V' 'L' 'K'
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kHeaderBytes = 16;
inline constexpr size_t kWelcomeBytes = 16;
inline constexpr size_t kRequestFixedBytes = 20;
inline constexpr size_t kAnswerFixedBytes = 12;

// Largest input buffer and largest output buffer a call may carry. The biggest real call is a bulk
// read of a 1280 x 1024 frame plus one header packet.
inline constexpr uint32_t kMaxInputBytes = 4096;
inline constexpr uint32_t kMaxOutputBytes = 4u << 20;

enum class MessageType : uint8_t { Hello = 1, Welcome = 2, Request = 3, Answer = 4 };

enum class WireError {
    None,
    BadMagic,      // not a link message
    BadVersion,    // another protocol version
    BadType,       // unknown message type
    BadLength,     // body length impossible for the type, or fields that do not add up
    Truncated,     // fewer bytes than the header or the fixed part needs
};
const char* to_string(WireError e);

struct Header {
    MessageType type = MessageType::Hello;
    uint32_t callId = 0;
    uint32_t bodyBytes = 0;
};

struct Welcome {
    uint32_t version = kVersion;
    uint64_t instanceToken = 0;  // changes every time the device is plugged in
};

// The fixed part of a request, and a decoded request whose spans point into the body.
struct RequestFixed {
    uint32_t code = 0;
    uint32_t timeoutMs = 0;
    uint32_t outLen = 0;   // size of the caller's output buffer
    uint32_t inLen = 0;    // input bytes that follow
    uint32_t dataLen = 0;  // output-buffer bytes that follow (write-type calls): 0 or outLen
};
struct Request {
    uint32_t code = 0;
    uint32_t timeoutMs = 0;
    uint32_t outLen = 0;
    std::span<const uint8_t> in;
    std::span<const uint8_t> data;
};

struct AnswerFixed {
    uint32_t status = 0;   // LinkError; 0 = success
    uint32_t bytes = 0;    // bytes returned (read-type) or consumed (write-type)
    uint32_t dataLen = 0;  // bytes that follow: 0, or `bytes` for read-type calls
};

// Largest body each message type may have.
uint32_t max_body_bytes(MessageType type);

void encode_header(uint8_t* dst, const Header& h);
// Checks magic, version, type, the reserved field and the body length limit of the type.
WireError decode_header(std::span<const uint8_t> src, Header& out);

void encode_welcome(uint8_t* dst, const Welcome& w);
WireError decode_welcome(std::span<const uint8_t> body, Welcome& out);

void encode_request_fixed(uint8_t* dst, const RequestFixed& r);
// Decodes a whole request body: the lengths must add up exactly and stay within the limits.
WireError decode_request(std::span<const uint8_t> body, Request& out);

void encode_answer_fixed(uint8_t* dst, const AnswerFixed& a);
// Decodes the fixed part of an answer to a call whose output buffer holds outLen bytes; bodyBytes is
// the header's body length. The data (dataLen bytes) follows and is read by the caller.
WireError decode_answer_fixed(std::span<const uint8_t> fixed, uint32_t bodyBytes, uint32_t outLen,
                              AnswerFixed& out);

// Whether a call carries the caller's output buffer to the driver (pipe and isochronous writes,
// host-to-device control transfers). `in` is the call's input buffer.
bool output_is_sent(uint32_t code, std::span<const uint8_t> in);

}  // namespace cvp::devlink::wire
