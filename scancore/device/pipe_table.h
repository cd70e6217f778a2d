// The driver's pipe table: the interface record of the selected setting with one record per pipe, in
// the kernel's own layout (32-bit or 64-bit). See lyra::proto::kPipeTable32 / kPipeTable64.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/lyra_protocol.h"

namespace scancore::device {

enum class PipeLayout : uint8_t { Bits32, Bits64 };

struct PipeEntry {
    uint8_t endpoint_address = 0;
    uint32_t pipe_type = 0;  // 1 isochronous, 2 bulk, 3 interrupt
};

struct PipeTable {
    uint32_t count = 0;
    PipeEntry pipes[lyra::proto::kMaxPipes];
};

// Which layout a table is in. The interface record starts with its own length (u16): 16 + 20 x pipes in
// the 32-bit layout, 24 + 24 x pipes in the 64-bit one, so the record tells its layout itself. A record
// whose length fits neither (or both) is read in the 32-bit layout.
PipeLayout detect_pipe_layout(const uint8_t* bytes, size_t size);

// Reads the pipe count and records in `layout`. Fails when the count is above kMaxPipes or the records
// lie outside `size` bytes.
bool parse_pipe_table(const uint8_t* bytes, size_t size, PipeLayout layout, PipeTable& table);

}  // namespace scancore::device
