// Whether the caller's output buffer can be written, so that a bad pointer gives a bad-parameter result
// instead of a crash.
#pragma once

#include <cstddef>

namespace scancore {

// True when `size` bytes from `address` are mapped writable. Null is never writable; a size of 0 is
// writable at any non-null address. Asks the kernel to make the range's pages ready for writing (one
// call, no data touched); where the kernel lacks that request or refuses it, probes as
// probe_writable does. The buffer's contents never change.
bool is_writable(void* address, size_t size);

// The same answer from probing one byte a page through the kernel (which reports a fault instead of
// raising one): each probed byte is read and written back with its value.
bool probe_writable(void* address, size_t size);

}  // namespace scancore
