// Thread priorities, best effort.
//
// Linux schedules ordinary threads by their nice value; a thread may raise its own priority (lower its
// nice value) only with the right privilege. Setting a priority therefore never fails the caller: when
// the system refuses, the thread simply runs at normal priority.
#pragma once

namespace cvp {

enum class ThreadPriority {
    Normal,
    AboveNormal,  // a step above normal (preview and image threads)
    Highest,      // the highest ordinary priority (the acquisition thread)
};

// Applies `priority` to the calling thread. Returns whether the system accepted it; callers may ignore
// the answer.
bool set_current_thread_priority(ThreadPriority priority);

}  // namespace cvp
