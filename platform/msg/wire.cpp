/*
 * Converts wire::Request and wire::Reply to and from their little-endian packet bytes, and names
 * endpoint socket files. Encoding writes each header field at its fixed offset through put, and
 * decoding reads the fields back with get, refusing any packet that does not fit the layout. A
 * decoded request's payload is a view into the packet, so the packet's bytes must outlive it.
 */
#include "platform/msg/wire.h"

#include "platform/msg/message_ids.h"

#include <algorithm>
#include <cstdio>

namespace cvp::wire {

namespace {

// Writes the low sizeof(T) bytes, least significant first, whatever the host byte order; signed
// values keep their two's-complement bits, so put<int64_t>(-1) writes eight 0xFF bytes.
template <typename T>
void put(uint8_t* at, T value) {
    auto bits = static_cast<uint64_t>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        at[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

template <typename T>
T get(const uint8_t* at) {
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        bits |= static_cast<uint64_t>(at[i]) << (8 * i);
    }
    return static_cast<T>(bits);
}

}  // namespace

void encode_request(const Request& request, std::string* out) {
    // Sizes the string to header plus payload and zero-fills it, so nothing left from earlier
    // contents ends up in the packet.
    out->assign(kHeaderBytes + request.payload.size(), '\0');
    auto* p = reinterpret_cast<uint8_t*>(out->data());
    put<uint32_t>(p + 0, kRequestMagic);
    put<uint16_t>(p + 4, kVersion);
    put<uint16_t>(p + 6, static_cast<uint16_t>(request.kind));
    put<uint32_t>(p + 8, request.message);
    put<uint32_t>(p + 12, static_cast<uint32_t>(request.payload.size()));
    put<uint64_t>(p + 16, request.wParam);
    put<int64_t>(p + 24, request.lParam);
    if (!request.payload.empty()) {
        std::copy(request.payload.begin(), request.payload.end(), p + kHeaderBytes);
    }
}

std::optional<Request> decode_request(std::span<const uint8_t> packet) {
    if (packet.size() < kHeaderBytes) {
        return std::nullopt;
    }
    const uint8_t* p = packet.data();
    if (get<uint32_t>(p) != kRequestMagic || get<uint16_t>(p + 4) != kVersion) {
        return std::nullopt;
    }
    Request request;
    const auto kind = get<uint16_t>(p + 6);
    if (kind < static_cast<uint16_t>(Kind::Posted) || kind > static_cast<uint16_t>(Kind::CopyData)) {
        return std::nullopt;
    }
    request.kind = static_cast<Kind>(kind);
    request.message = get<uint32_t>(p + 8);
    const auto length = get<uint32_t>(p + 12);
    // The stated length must equal the bytes actually present; a 40-byte packet, for example,
    // needs length 8.
    if (length > kMaxPayload || length != packet.size() - kHeaderBytes) {
        return std::nullopt;
    }
    // Kind CopyData and message kWmCopyData must come together; either one without the other is
    // refused.
    if ((request.kind == Kind::CopyData) != (request.message == kWmCopyData)) {
        return std::nullopt;
    }
    if (request.kind != Kind::CopyData && length != 0) {
        return std::nullopt;
    }
    request.wParam = get<uint64_t>(p + 16);
    request.lParam = get<int64_t>(p + 24);
    request.payload = packet.subspan(kHeaderBytes, length);
    return request;
}

void encode_reply(const Reply& reply, uint8_t (&out)[kReplyBytes]) {
    put<uint32_t>(out + 0, kReplyMagic);
    put<uint32_t>(out + 4, static_cast<uint32_t>(reply.status));
    put<int64_t>(out + 8, reply.result);
}

std::optional<Reply> decode_reply(std::span<const uint8_t> packet) {
    // Replies have one fixed size, so any other size is refused.
    if (packet.size() != kReplyBytes || get<uint32_t>(packet.data()) != kReplyMagic) {
        return std::nullopt;
    }
    const auto status = get<uint32_t>(packet.data() + 4);
    if (status > static_cast<uint32_t>(ReplyStatus::HandlerFailed)) {
        return std::nullopt;
    }
    return Reply{static_cast<ReplyStatus>(status), get<int64_t>(packet.data() + 8)};
}

std::string endpoint_file_name(uint32_t windowId) {
    char name[16];
    // "msg-" plus eight zero-padded lower-case hex digits takes 12 characters plus NUL, inside the
    // 16-byte buffer; for example, 0x1A2B gives msg-00001a2b.
    std::snprintf(name, sizeof name, "msg-%08x", windowId);
    return name;
}

}  // namespace cvp::wire
