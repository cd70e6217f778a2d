/*
 * Reads complete link messages off a socket for both ends, combining the blocking receives of
 * socket_io with the decoders of link_wire. Each reader first receives a fixed-size part and
 * validates it, and only then receives the variable part, so any length it waits for has already
 * been checked. from_io translates transport outcomes to ReadStatus, and any failed check becomes
 * Malformed. Every receive of one message uses the same io::Wait, so all its parts must arrive
 * before that wait's deadline or cancellation.
 */
#include "link_messages.h"

#include <lyra_protocol.h>

#include <algorithm>

namespace cvp::devlink::wire {

namespace {
// Maps transport results one to one, except that a plain Error becomes IoError.
ReadStatus from_io(io::IoStatus s) {
    switch (s) {
        case io::IoStatus::Ok: return ReadStatus::Ok;
        case io::IoStatus::Closed: return ReadStatus::Closed;
        case io::IoStatus::TimedOut: return ReadStatus::TimedOut;
        case io::IoStatus::Cancelled: return ReadStatus::Cancelled;
        case io::IoStatus::Error: break;
    }
    return ReadStatus::IoError;
}
}  // namespace

ReadStatus read_header(int fd, Header& header, const io::Wait& wait) {
    uint8_t head[kHeaderBytes];
    if (const auto s = from_io(io::recv_all(fd, head, sizeof head, wait)); s != ReadStatus::Ok) return s;
    return decode_header(head, header) == WireError::None ? ReadStatus::Ok : ReadStatus::Malformed;
}

ReadStatus read_request_body(int fd, const Header& header, std::vector<uint8_t>& buffer, Request& request,
                             const io::Wait& wait) {
    if (header.type != MessageType::Request || header.bodyBytes > max_body_bytes(MessageType::Request))
        return ReadStatus::Malformed;
    if (header.bodyBytes < kRequestFixedBytes) return ReadStatus::Malformed;
    // Check the fixed part before taking the rest, so that a bogus length does not make us wait for
    // (or allocate) bytes that the fields already rule out.
    uint8_t fixed[kRequestFixedBytes];
    if (const auto s = from_io(io::recv_all(fd, fixed, sizeof fixed, wait)); s != ReadStatus::Ok) return s;
    RequestFixed f;
    // The fixed part stores outLen at byte 8, inLen at 12 and dataLen at 16; these three are all
    // that the length check needs.
    f.inLen = lyra::proto::get_u32(fixed + 12);
    f.outLen = lyra::proto::get_u32(fixed + 8);
    f.dataLen = lyra::proto::get_u32(fixed + 16);
    // The sum is taken in 64 bits so it cannot wrap, and dataLen must be either 0 or exactly
    // outLen. Example: inLen 8 with outLen and dataLen 64 requires bodyBytes = kRequestFixedBytes
    // + 72.
    if (f.inLen > kMaxInputBytes || f.outLen > kMaxOutputBytes || (f.dataLen != 0 && f.dataLen != f.outLen) ||
        uint64_t{kRequestFixedBytes} + f.inLen + f.dataLen != header.bodyBytes)
        return ReadStatus::Malformed;
    if (buffer.size() < header.bodyBytes) buffer.resize(header.bodyBytes);
    // The fixed bytes already consumed are put back at the front, so decode_request sees the whole
    // body.
    std::copy(fixed, fixed + kRequestFixedBytes, buffer.begin());
    if (const auto s = from_io(io::recv_all(fd, buffer.data() + kRequestFixedBytes,
                                            header.bodyBytes - kRequestFixedBytes, wait));
        s != ReadStatus::Ok)
        return s;
    return decode_request({buffer.data(), header.bodyBytes}, request) == WireError::None ? ReadStatus::Ok
                                                                                         : ReadStatus::Malformed;
}

ReadStatus read_welcome(int fd, Welcome& welcome, const io::Wait& wait) {
    Header h;
    if (const auto s = read_header(fd, h, wait); s != ReadStatus::Ok) return s;
    if (h.type != MessageType::Welcome || h.bodyBytes != kWelcomeBytes) return ReadStatus::Malformed;
    uint8_t body[kWelcomeBytes];
    if (const auto s = from_io(io::recv_all(fd, body, sizeof body, wait)); s != ReadStatus::Ok) return s;
    return decode_welcome(body, welcome) == WireError::None ? ReadStatus::Ok : ReadStatus::Malformed;
}

ReadStatus read_answer(int fd, uint32_t callId, uint8_t* out, uint32_t outLen, AnswerFixed& answer,
                       const io::Wait& wait) {
    Header h;
    if (const auto s = read_header(fd, h, wait); s != ReadStatus::Ok) return s;
    // An answer that carries another call's id is treated as Malformed rather than skipped.
    if (h.type != MessageType::Answer || h.callId != callId || h.bodyBytes < kAnswerFixedBytes)
        return ReadStatus::Malformed;
    uint8_t fixed[kAnswerFixedBytes];
    if (const auto s = from_io(io::recv_all(fd, fixed, sizeof fixed, wait)); s != ReadStatus::Ok) return s;
    AnswerFixed a;
    if (decode_answer_fixed(fixed, h.bodyBytes, outLen, a) != WireError::None) return ReadStatus::Malformed;
    // Data goes straight into out only after decode_answer_fixed has accepted the fixed part
    // against bodyBytes and outLen.
    if (a.dataLen > 0) {
        if (const auto s = from_io(io::recv_all(fd, out, a.dataLen, wait)); s != ReadStatus::Ok) return s;
    }
    // answer is assigned only on full success; on any earlier return the caller's struct is left
    // as it was.
    answer = a;
    return ReadStatus::Ok;
}

}  // namespace cvp::devlink::wire
