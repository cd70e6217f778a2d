// The link wire codec: what each end accepts, and that every malformed message is refused.
#include <gtest/gtest.h>

#include <link_wire.h>
#include <lyra_protocol.h>

#include <vector>

namespace {

namespace wire = cvp::devlink::wire;
namespace p = lyra::proto;
using wire::WireError;

// Encodes only a header, with any body length, so tests can pair a type with a length it must not
// have.
std::vector<uint8_t> header_bytes(wire::MessageType type, uint32_t callId, uint32_t body) {
    std::vector<uint8_t> h(wire::kHeaderBytes);
    wire::encode_header(h.data(), {type, callId, body});
    return h;
}

// The bytes after the fixed part are 0x5A filler. Their count is chosen apart from the lengths in
// f, so the two can disagree.
std::vector<uint8_t> request_body(const wire::RequestFixed& f, size_t inBytes, size_t dataBytes) {
    std::vector<uint8_t> b(wire::kRequestFixedBytes + inBytes + dataBytes, 0x5A);
    wire::encode_request_fixed(b.data(), f);
    return b;
}

TEST(LinkWire, RequestRoundTripKeepsEveryField) {
    // The fields in order are code, timeoutMs, outLen, input length and data length: 10 input
    // bytes and 6 data bytes with outLen 6.
    wire::RequestFixed f{p::kIoctlControlTransfer, 1234, 6, 10, 6};
    auto body = request_body(f, 10, 6);
    // Input bytes 0 to 9 and data bytes 0xA0 to 0xA5 differ, so the checks show the decoder splits
    // the body at the input length.
    for (size_t i = 0; i < 10; ++i) body[wire::kRequestFixedBytes + i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < 6; ++i) body[wire::kRequestFixedBytes + 10 + i] = static_cast<uint8_t>(0xA0 + i);
    wire::Request r;
    ASSERT_EQ(wire::decode_request(body, r), WireError::None);
    EXPECT_EQ(r.code, p::kIoctlControlTransfer);
    EXPECT_EQ(r.timeoutMs, 1234u);
    EXPECT_EQ(r.outLen, 6u);
    ASSERT_EQ(r.in.size(), 10u);
    EXPECT_EQ(r.in[9], 9);
    ASSERT_EQ(r.data.size(), 6u);
    EXPECT_EQ(r.data[0], 0xA0);
    EXPECT_EQ(r.data[5], 0xA5);
}

TEST(LinkWire, HeaderAndWelcomeRoundTrip) {
    const auto h = header_bytes(wire::MessageType::Answer, 0xDEADBEEF, 77);
    // The first and fourth bytes belong to the fixed magic.
    EXPECT_EQ(h[0], 'C');
    EXPECT_EQ(h[3], 'K');
    wire::Header d;
    ASSERT_EQ(wire::decode_header(h, d), WireError::None);
    EXPECT_EQ(d.type, wire::MessageType::Answer);
    EXPECT_EQ(d.callId, 0xDEADBEEFu);
    EXPECT_EQ(d.bodyBytes, 77u);

    uint8_t w[wire::kWelcomeBytes];
    wire::encode_welcome(w, {wire::kVersion, 0x0123456789ABCDEFull});
    wire::Welcome dw;
    ASSERT_EQ(wire::decode_welcome(w, dw), WireError::None);
    EXPECT_EQ(dw.instanceToken, 0x0123456789ABCDEFull);
}

struct HeaderCase {
    const char* what;
    size_t byte;
    uint8_t value;
    WireError expected;
};

TEST(LinkWire, MalformedHeadersAreRefused) {
    // The byte offsets used are magic at 0, version at 4, type at 5 and the reserved field at 6.
    // Type 0 and type 5 are both refused.
    const HeaderCase cases[] = {
        {"magic", 0, 'X', WireError::BadMagic},
        {"version", 4, 2, WireError::BadVersion},
        {"type zero", 5, 0, WireError::BadType},
        {"type past the last", 5, 5, WireError::BadType},
        {"reserved field", 6, 1, WireError::BadLength},
    };
    for (const HeaderCase& c : cases) {
        // Each case starts from a fresh valid header, so exactly one byte differs.
        auto h = header_bytes(wire::MessageType::Request, 1, 20);
        h[c.byte] = c.value;
        wire::Header d;
        EXPECT_EQ(wire::decode_header(h, d), c.expected) << c.what;
    }
    wire::Header d;
    const auto good = header_bytes(wire::MessageType::Request, 1, 20);
    EXPECT_EQ(wire::decode_header(std::span(good).first(15), d), WireError::Truncated);
    // Body lengths a type cannot have.
    EXPECT_EQ(wire::decode_header(header_bytes(wire::MessageType::Hello, 0, 1), d), WireError::BadLength);
    EXPECT_EQ(wire::decode_header(header_bytes(wire::MessageType::Welcome, 0, 8), d), WireError::BadLength);
    EXPECT_EQ(wire::decode_header(header_bytes(wire::MessageType::Answer, 0, 0xFFFFFFFF), d), WireError::BadLength);
    EXPECT_EQ(wire::decode_header(header_bytes(wire::MessageType::Request, 0, wire::max_body_bytes(wire::MessageType::Request) + 1), d),
              WireError::BadLength);
}

struct RequestCase {
    const char* what;
    wire::RequestFixed fixed;
    size_t inBytes, dataBytes;  // bytes actually present after the fixed part
    WireError expected;
};

TEST(LinkWire, MalformedRequestsAreRefused) {
    // The data part must be empty or exactly outLen long: outLen 8 with 4 data bytes is refused.
    // Fewer bytes than announced give Truncated, more give BadLength: input length 2 with 3 bytes
    // present. The case with lengths near the u32 limit checks that the lengths are refused.
    const RequestCase cases[] = {
        {"input longer than allowed", {1, 0, 0, wire::kMaxInputBytes + 1, 0}, 0, 0, WireError::BadLength},
        {"output longer than allowed", {1, 0, wire::kMaxOutputBytes + 1, 0, 0}, 0, 0, WireError::BadLength},
        {"data neither empty nor the output", {1, 0, 8, 0, 4}, 0, 4, WireError::BadLength},
        {"input announced, missing", {1, 0, 0, 4, 0}, 2, 0, WireError::Truncated},
        {"data announced, missing", {1, 0, 8, 0, 8}, 0, 7, WireError::Truncated},
        {"trailing bytes", {1, 0, 0, 2, 0}, 3, 0, WireError::BadLength},
        {"lengths near the u32 limit", {1, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0, 0, WireError::BadLength},
    };
    for (const RequestCase& c : cases) {
        const auto body = request_body(c.fixed, c.inBytes, c.dataBytes);
        wire::Request r;
        EXPECT_EQ(wire::decode_request(body, r), c.expected) << c.what;
    }
    wire::Request r;
    // A 19-byte body is too short even for the fixed part.
    EXPECT_EQ(wire::decode_request(std::vector<uint8_t>(19), r), WireError::Truncated);
}

struct AnswerCase {
    const char* what;
    wire::AnswerFixed fixed;
    // bodyBytes is the header's body length, and outLen is the caller's output buffer size.
    uint32_t bodyBytes, outLen;
    WireError expected;
};

TEST(LinkWire, AnswersMustFitTheCall) {
    // AnswerFixed holds status, count and dataLen. The cases show the body must equal the fixed
    // part plus dataLen, so 20 = 12 + 8 passes and 19 fails. count may not exceed outLen. dataLen
    // is either 0 or equal to count. A non-zero status carries no data.
    const AnswerCase cases[] = {
        {"read answer", {0, 8, 8}, 20, 8, WireError::None},
        {"write answer without data", {0, 8, 0}, 12, 8, WireError::None},
        {"error without data", {31, 0, 0}, 12, 8, WireError::None},
        {"data length not the body's", {0, 8, 8}, 19, 8, WireError::BadLength},
        {"more bytes than the buffer", {0, 9, 9}, 21, 8, WireError::BadLength},
        {"data but a different count", {0, 8, 4}, 16, 8, WireError::BadLength},
        {"error carrying data", {31, 4, 4}, 16, 8, WireError::BadLength},
        {"body shorter than the fixed part", {0, 0, 0}, 11, 8, WireError::Truncated},
    };
    for (const AnswerCase& c : cases) {
        uint8_t fixed[wire::kAnswerFixedBytes];
        wire::encode_answer_fixed(fixed, c.fixed);
        wire::AnswerFixed a;
        EXPECT_EQ(wire::decode_answer_fixed(fixed, c.bodyBytes, c.outLen, a), c.expected) << c.what;
    }
}

TEST(LinkWire, OnlyWriteCallsCarryTheOutputBuffer) {
    // Pipe and iso writes always send the output buffer. A control transfer sends it only when its
    // first input byte is the host-to-device direction, and not at all with empty input.
    const uint8_t toDevice[1] = {p::kDirHostToDevice};
    const uint8_t toHost[1] = {p::kDirDeviceToHost};
    EXPECT_TRUE(wire::output_is_sent(p::kIoctlPipeWrite, {}));
    EXPECT_TRUE(wire::output_is_sent(p::kIoctlIsoWrite, {}));
    EXPECT_TRUE(wire::output_is_sent(p::kIoctlControlTransfer, toDevice));
    EXPECT_FALSE(wire::output_is_sent(p::kIoctlControlTransfer, toHost));
    EXPECT_FALSE(wire::output_is_sent(p::kIoctlControlTransfer, {}));
    EXPECT_FALSE(wire::output_is_sent(p::kIoctlPipeRead, {}));
    EXPECT_FALSE(wire::output_is_sent(p::kIoctlGetPipeTable, {}));
}

}  // namespace
