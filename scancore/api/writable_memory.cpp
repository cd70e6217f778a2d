#include "api/writable_memory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace scancore {

namespace {

inline constexpr uintptr_t kProbePage = 4096;

enum class Probe { Writable, NotWritable, Unavailable };

Probe probe_byte(uint8_t* byte) {
    const pid_t self = getpid();
    uint8_t value = 0;
    iovec local{&value, 1};
    iovec remote{byte, 1};
    if (process_vm_readv(self, &local, 1, &remote, 1, 0) != 1)
        return errno == EFAULT ? Probe::NotWritable : Probe::Unavailable;
    if (process_vm_writev(self, &local, 1, &remote, 1, 0) != 1)
        return errno == EFAULT ? Probe::NotWritable : Probe::Unavailable;
    return Probe::Writable;
}

}  // namespace

bool is_writable(void* address, size_t size) {
    if (address == nullptr) return false;
    if (size == 0) return true;
    const auto first = reinterpret_cast<uintptr_t>(address);
    if (first + size < first) return false;  // wraps around the address space
    const uintptr_t last = first + size - 1;
    for (uintptr_t at = first;; at = (at | (kProbePage - 1)) + 1) {
        switch (probe_byte(reinterpret_cast<uint8_t*>(at))) {
            case Probe::NotWritable: return false;
            case Probe::Unavailable: return true;  // the kernel refuses the probe: trust the caller
            case Probe::Writable: break;
        }
        if ((at | (kProbePage - 1)) >= last) break;
    }
    return true;
}

}  // namespace scancore
