// A critical section in the manner of Windows: a lock that the owning thread may enter again
// (recursive), with try_lock() for TryEnterCriticalSection. Meets the Lockable requirements, so
// std::lock_guard, std::unique_lock and std::scoped_lock work with it.
#pragma once

#include <mutex>

namespace cvp {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // Enters only when no other thread holds the section; never waits.
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

}  // namespace cvp
