// A thread with an owner that stops it within a bound, without ever killing it.
//
// Every wait of a worker's body must be cancellable: the body waits on its own events together with the
// stop event (wait_any), sleeps through StopSignal::sleep_ms, and a blocking transfer is ended by the
// cancel hook, which the stopping thread runs right after it raises the stop flag (cancel the pending
// transfer, set the event the body waits for). stop(bound) then waits up to `bound` for the body to
// return and joins it.
//
// If the body has not returned within the bound, stop() answers false and the thread keeps running: the
// owner must keep the WorkerThread alive until it ends. The destructor does exactly that: it repeats the
// stop request and the cancel hook and waits again until the thread has ended, and only then joins.
#pragma once

#include "platform/sync/event.h"
#include "platform/sync/thread_priority.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace cvp {

// The stop request as a worker's body sees it. Thread-safe: the flag is atomic, the event is an Event.
class StopSignal {
public:
    bool requested() const { return requested_.load(std::memory_order_acquire); }
    // Manual-reset event, set when a stop is requested: wait on it together with the body's own events.
    Event& event() { return event_; }
    // Sleeps `ms` milliseconds unless a stop is requested first; false when woken by the stop request.
    bool sleep_ms(uint32_t ms) { return event_.wait(ms) == WaitResult::Timeout; }

private:
    friend class WorkerThread;
    void raise() {
        requested_.store(true, std::memory_order_release);
        event_.set();
    }
    void clear() {
        requested_.store(false, std::memory_order_release);
        event_.reset();
    }

    std::atomic<bool> requested_{false};
    Event event_{Event::Reset::Manual};
};

class WorkerThread {
public:
    using Body = std::function<void(StopSignal&)>;

    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs `body` on a new thread at `priority` (best effort); `name` labels the thread for debuggers
    // (at most 15 characters are kept). False when a thread of this object has not been joined yet, or
    // when the system cannot create one. A body that throws is ended and the exception logged.
    bool start(Body body, ThreadPriority priority = ThreadPriority::Normal, std::string name = {});

    // Runs on the stopping thread after the stop flag is raised, once per request; it must end the
    // body's current wait and must be safe to run more than once.
    void set_cancel_hook(std::function<void()> hook);

    // Raises the stop flag and runs the cancel hook; returns at once.
    void request_stop();

    // request_stop(), then waits up to `bound` for the body to return. True when the thread has ended
    // and been joined (or none was running); false when it still runs (see above). Called from the
    // worker itself, it only requests the stop and answers false.
    bool stop(std::chrono::milliseconds bound);

    // Started and the body has not returned yet.
    bool running() const;
    bool stop_requested() const { return signal_.requested(); }
    StopSignal& stop_signal() { return signal_; }

private:
    void run(Body body, ThreadPriority priority, std::string name);

    StopSignal signal_;
    Event finished_{Event::Reset::Manual};
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;  // guards thread_ and cancelHook_
    std::function<void()> cancelHook_;
    std::thread thread_;
};

}  // namespace cvp
