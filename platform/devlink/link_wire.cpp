/*
 * Packs and checks the fixed fields of link messages: headers, Welcome bodies, the fixed part of
 * requests and the fixed part of answers, all little-endian through the lyra protocol helpers.
 * Each decoder fills a local copy and writes `out` only after every check has passed, so on an
 * error the caller's struct is unchanged. decode_header limits the body length for each type, and
 * the body decoders then check that the inner lengths add up to that body. output_is_sent tells
 * the sender whether a call's output buffer goes in the request as data.
 */
#include "link_wire.h"

#include <lyra_protocol.h>

namespace cvp::devlink::wire {

using lyra::proto::get_u16;
using lyra::proto::get_u32;
using lyra::proto::put_u16;
using lyra::proto::put_u32;

const char* to_string(WireError e) {
    switch (e) {
        case WireError::None: return "no error";
        case WireError::BadMagic: return "not a link message";
        case WireError::BadVersion: return "unsupported link protocol version";
        case WireError::BadType: return "unknown message type";
        case WireError::BadLength: return "inconsistent message length";
        case WireError::Truncated: return "truncated message";
    }
    return "unknown wire error";
}

// Request allows input plus a whole output buffer because write-type calls send that buffer as
// data. That gives 20 + 4096 + 4194304 = 4198420 bytes. A limit of 0 for Hello makes decode_header
// reject any Hello with a body.
uint32_t max_body_bytes(MessageType type) {
    switch (type) {
        case MessageType::Hello: return 0;
        case MessageType::Welcome: return kWelcomeBytes;
        case MessageType::Request: return kRequestFixedBytes + kMaxInputBytes + kMaxOutputBytes;
        case MessageType::Answer: return kAnswerFixedBytes + kMaxOutputBytes;
    }
    return 0;
}

// Writes exactly 16 bytes, so dst needs that much room. The u16 at offset 6 is always written as
// zero, and decode_header rejects any other value.
void encode_header(uint8_t* dst, const Header& h) {
    put_u32(dst, kMagic);
    dst[4] = kVersion;
    dst[5] = static_cast<uint8_t>(h.type);
    put_u16(dst + 6, 0);
    put_u32(dst + 8, h.callId);
    put_u32(dst + 12, h.bodyBytes);
}

WireError decode_header(std::span<const uint8_t> src, Header& out) {
    if (src.size() < kHeaderBytes) return WireError::Truncated;
    const uint8_t* p = src.data();
    if (get_u32(p) != kMagic) return WireError::BadMagic;
    if (p[4] != kVersion) return WireError::BadVersion;
    const uint8_t type = p[5];
    // A single range test works because the four message types are numbered 1 to 4 with no gaps.
    if (type < static_cast<uint8_t>(MessageType::Hello) || type > static_cast<uint8_t>(MessageType::Answer))
        return WireError::BadType;
    // A reserved field that is not zero is reported as BadLength, not as a separate error.
    if (get_u16(p + 6) != 0) return WireError::BadLength;
    Header h;
    h.type = static_cast<MessageType>(type);
    h.callId = get_u32(p + 8);
    h.bodyBytes = get_u32(p + 12);
    if (h.bodyBytes > max_body_bytes(h.type)) return WireError::BadLength;
    // Welcome has a fixed size, so a shorter body is also rejected here, not only a longer one.
    if (h.type == MessageType::Welcome && h.bodyBytes != kWelcomeBytes) return WireError::BadLength;
    out = h;
    return WireError::None;
}

// The 64-bit token is split into two u32 halves, low half at offset 8 and high half at 12. Offset
// 4 is a reserved zero that decode_welcome does not check.
void encode_welcome(uint8_t* dst, const Welcome& w) {
    put_u32(dst, w.version);
    put_u32(dst + 4, 0);
    put_u32(dst + 8, static_cast<uint32_t>(w.instanceToken));
    put_u32(dst + 12, static_cast<uint32_t>(w.instanceToken >> 32));
}

WireError decode_welcome(std::span<const uint8_t> body, Welcome& out) {
    if (body.size() < kWelcomeBytes) return WireError::Truncated;
    if (body.size() != kWelcomeBytes) return WireError::BadLength;
    const uint8_t* p = body.data();
    Welcome w;
    w.version = get_u32(p);
    // The body carries its own version, checked in addition to the header's version.
    if (w.version != kVersion) return WireError::BadVersion;
    w.instanceToken = static_cast<uint64_t>(get_u32(p + 8)) | (static_cast<uint64_t>(get_u32(p + 12)) << 32);
    out = w;
    return WireError::None;
}

void encode_request_fixed(uint8_t* dst, const RequestFixed& r) {
    put_u32(dst, r.code);
    put_u32(dst + 4, r.timeoutMs);
    put_u32(dst + 8, r.outLen);
    put_u32(dst + 12, r.inLen);
    put_u32(dst + 16, r.dataLen);
}

WireError decode_request(std::span<const uint8_t> body, Request& out) {
    if (body.size() < kRequestFixedBytes) return WireError::Truncated;
    const uint8_t* p = body.data();
    RequestFixed f;
    f.code = get_u32(p);
    f.timeoutMs = get_u32(p + 4);
    f.outLen = get_u32(p + 8);
    f.inLen = get_u32(p + 12);
    f.dataLen = get_u32(p + 16);
    // The limits are checked before the sum below is formed.
    if (f.inLen > kMaxInputBytes || f.outLen > kMaxOutputBytes) return WireError::BadLength;
    // A write-type call sends its whole output buffer or nothing, so dataLen must be 0 or exactly
    // outLen.
    if (f.dataLen != 0 && f.dataLen != f.outLen) return WireError::BadLength;
    // Both lengths are bounded above, so the sum cannot overflow.
    const uint64_t expected = uint64_t{kRequestFixedBytes} + f.inLen + f.dataLen;
    // Example: inLen 8 and dataLen 0 expect 28 bytes. A 27-byte body is Truncated and a 29-byte
    // body is BadLength.
    if (body.size() < expected) return WireError::Truncated;
    if (body.size() != expected) return WireError::BadLength;
    Request r;
    r.code = f.code;
    r.timeoutMs = f.timeoutMs;
    r.outLen = f.outLen;
    // The spans point into `body`, so the Request is only usable while that buffer lives.
    r.in = body.subspan(kRequestFixedBytes, f.inLen);
    r.data = body.subspan(kRequestFixedBytes + f.inLen, f.dataLen);
    out = r;
    return WireError::None;
}

void encode_answer_fixed(uint8_t* dst, const AnswerFixed& a) {
    put_u32(dst, a.status);
    put_u32(dst + 4, a.bytes);
    put_u32(dst + 8, a.dataLen);
}

WireError decode_answer_fixed(std::span<const uint8_t> fixed, uint32_t bodyBytes, uint32_t outLen,
                              AnswerFixed& out) {
    // bodyBytes is checked against 12 first so that the subtraction below cannot wrap around.
    if (fixed.size() < kAnswerFixedBytes || bodyBytes < kAnswerFixedBytes) return WireError::Truncated;
    const uint8_t* p = fixed.data();
    AnswerFixed a;
    a.status = get_u32(p);
    a.bytes = get_u32(p + 4);
    a.dataLen = get_u32(p + 8);
    // The data must fill exactly the rest of the body the header announced.
    if (a.dataLen != bodyBytes - kAnswerFixedBytes) return WireError::BadLength;
    if (a.bytes > outLen || a.dataLen > outLen) return WireError::BadLength;
    // A read answer carries exactly the returned bytes, for example bytes 100 with dataLen 100. A
    // write answer carries none, for example bytes 100 with dataLen 0.
    if (a.dataLen != 0 && a.dataLen != a.bytes) return WireError::BadLength;
    // A failed call reports no byte count and carries no data.
    if (a.status != 0 && (a.bytes != 0 || a.dataLen != 0)) return WireError::BadLength;
    out = a;
    return WireError::None;
}

bool output_is_sent(uint32_t code, std::span<const uint8_t> in) {
    namespace p = lyra::proto;
    switch (code) {
        case p::kIoctlPipeWrite:
        case p::kIoctlIsoWrite:
            return true;
        case p::kIoctlControlTransfer:
            // The first input byte of a control transfer gives its direction; an empty input
            // counts as not sending.
            return !in.empty() && in[0] == p::kDirHostToDevice;
        default:
            return false;
    }
}

}  // namespace cvp::devlink::wire
