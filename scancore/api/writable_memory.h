// Whether the caller's output buffer can be written, so that a bad pointer gives a bad-parameter result
// instead of a crash.
#pragma once

#include <cstddef>

namespace scancore {

// True when `size` bytes from `address` are mapped writable. Null is never writable; a size of 0 is
// writable at any non-null address. Probes one byte a page through the kernel (which reports a fault
// instead of raising one); the probed bytes keep their values.
bool is_writable(void* address, size_t size);

}  // namespace scancore
