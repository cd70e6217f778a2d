#include "api/writable_memory.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace scancore {

namespace {

inline constexpr uintptr_t kProbePage = 4096;
// Pages probed per pair of system calls (well below the kernel's limit of 1024 pieces per call).
inline constexpr size_t kProbeBatch = 256;
// madvise's request to fault a range in as writes would (Linux 5.14), named here for older headers.
#if defined(MADV_POPULATE_WRITE)
inline constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
inline constexpr int kPopulateWrite = 23;
#endif

enum class Probe { Writable, NotWritable, Unavailable };

// The kernel reads or writes the pieces in order and stops at the first it cannot reach; a fault on the
// first one is an error instead.
Probe transferred_all(ssize_t result, size_t pieces) {
    if (result < 0) return errno == EFAULT ? Probe::NotWritable : Probe::Unavailable;
    return static_cast<size_t>(result) == pieces ? Probe::Writable : Probe::NotWritable;
}

// Reads one byte at each address and writes the same values back, all through the kernel, which
// reports a fault instead of raising one.
Probe probe_bytes(const std::array<iovec, kProbeBatch>& remote, size_t pieces) {
    const pid_t self = getpid();
    std::array<uint8_t, kProbeBatch> values{};
    const iovec local{values.data(), pieces};
    const Probe read = transferred_all(process_vm_readv(self, &local, 1, remote.data(), pieces, 0), pieces);
    if (read != Probe::Writable) return read;
    return transferred_all(process_vm_writev(self, &local, 1, remote.data(), pieces, 0), pieces);
}

// Whether the kernel made every page of first .. last ready for writing, as a write to each would, in
// one request that reads and writes nothing. False when it cannot tell (a kernel before Linux 5.14, or
// one that refuses the request) and when a page is not writable or not mapped; the probe then decides.
bool made_writable(uintptr_t first, uintptr_t last) {
#if defined(__linux__)
    static const uintptr_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<uintptr_t>(size) : kProbePage;
    }();
    const uintptr_t start = first & ~(page - 1);
    const uintptr_t end = (last | (page - 1)) + 1;
    if (end == 0) return false;  // the range reaches the last page of the address space
    return madvise(reinterpret_cast<void*>(start), end - start, kPopulateWrite) == 0;
#else
    (void)first;
    (void)last;
    return false;
#endif
}

// Probes one byte of every page from first to last: the first byte, then each page start after it.
bool probe_range(uintptr_t first, uintptr_t last) {
    std::array<iovec, kProbeBatch> remote{};
    uintptr_t at = first;
    bool more = true;
    while (more) {
        size_t pieces = 0;
        while (more && pieces < kProbeBatch) {
            remote[pieces++] = iovec{reinterpret_cast<void*>(at), 1};
            more = (at | (kProbePage - 1)) < last;
            at = (at | (kProbePage - 1)) + 1;
        }
        switch (probe_bytes(remote, pieces)) {
            case Probe::NotWritable: return false;
            case Probe::Unavailable: return true;  // the kernel refuses the probe: trust the caller
            case Probe::Writable: break;
        }
    }
    return true;
}

// Null, empty and wrapping ranges are decided without the kernel; others give their first and last
// address.
enum class Range { Empty, Invalid, Bytes };

Range range_of(void* address, size_t size, uintptr_t& first, uintptr_t& last) {
    if (address == nullptr) return Range::Invalid;
    if (size == 0) return Range::Empty;
    first = reinterpret_cast<uintptr_t>(address);
    if (first + size < first) return Range::Invalid;  // wraps around the address space
    last = first + size - 1;
    return Range::Bytes;
}

}  // namespace

bool is_writable(void* address, size_t size) {
    uintptr_t first = 0, last = 0;
    const Range range = range_of(address, size, first, last);
    if (range != Range::Bytes) return range == Range::Empty;
    return made_writable(first, last) || probe_range(first, last);
}

bool probe_writable(void* address, size_t size) {
    uintptr_t first = 0, last = 0;
    const Range range = range_of(address, size, first, last);
    if (range != Range::Bytes) return range == Range::Empty;
    return probe_range(first, last);
}

}  // namespace scancore
