#include "platform/sync/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace cvp {

namespace {

// Nice values for the priorities (lower is more CPU share; 0 is the default of every thread).
constexpr int kNiceNormal = 0;
constexpr int kNiceAboveNormal = -5;
constexpr int kNiceHighest = -10;

int nice_value_of(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::AboveNormal:
            return kNiceAboveNormal;
        case ThreadPriority::Highest:
            return kNiceHighest;
        case ThreadPriority::Normal:
            break;
    }
    return kNiceNormal;
}

}  // namespace

bool set_current_thread_priority(ThreadPriority priority) {
    // On Linux, PRIO_PROCESS with a thread id sets that one thread's nice value.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    return ::setpriority(PRIO_PROCESS, tid, nice_value_of(priority)) == 0;
}

}  // namespace cvp
