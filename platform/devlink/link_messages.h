// Reading whole link messages from a socket, for both ends: the server reads Hello and Request
// messages, the client reads Welcome and Answer messages. Every check of link_wire.h is applied;
// anything malformed is reported, never trusted.
#pragma once

#include <cstdint>
#include <vector>

#include "link_wire.h"
#include "socket_io.h"

namespace cvp::devlink::wire {

enum class ReadStatus {
    Ok,
    Closed,     // the peer closed the connection (possibly in the middle of a message)
    TimedOut,
    Cancelled,
    IoError,
    Malformed,  // the bytes are not a valid message of the expected kind
};

// Reads and checks the next header.
ReadStatus read_header(int fd, Header& header, const io::Wait& wait);

// Reads the body of a Request whose header was just read, into `buffer` (grown when needed, never
// shrunk), and decodes it; `request` points into `buffer`.
ReadStatus read_request_body(int fd, const Header& header, std::vector<uint8_t>& buffer, Request& request,
                             const io::Wait& wait);

// Reads a whole Welcome message.
ReadStatus read_welcome(int fd, Welcome& welcome, const io::Wait& wait);

// Reads a whole Answer to call `callId`, whose output buffer `out` holds outLen bytes; the answer's data
// goes straight into `out`.
ReadStatus read_answer(int fd, uint32_t callId, uint8_t* out, uint32_t outLen, AnswerFixed& answer,
                       const io::Wait& wait);

}  // namespace cvp::devlink::wire
