/*
 * Implements WorkerThread. start() launches run() on a new thread; run() names the thread, sets
 * its priority, calls the body with signal_, then clears running_ and sets finished_. stop() and
 * the destructor wait on finished_ rather than joining directly, so their waits can be bounded,
 * and they join only once the body has returned. mutex_ is held only around thread_ and
 * cancelHook_, never across a wait or the hook.
 */
#include "platform/sync/worker_thread.h"

#include "platform/log/diagnostic.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>

namespace cvp {

namespace {

// How long the destructor waits between repeated stop requests to a thread that has not ended yet.
constexpr uint32_t kDestructorRetryMs = 1000;
// Longest thread name Linux keeps (16 bytes with the terminator).
constexpr size_t kThreadNameMax = 15;

}  // namespace

WorkerThread::~WorkerThread() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            return;
        }
        // Joining one's own thread would deadlock, so the thread is detached instead.
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Destroyed by its own body: nothing can wait for the body here; let it finish on its own.
            diagnostic("worker thread destroyed from its own body; detaching it as it returns");
            thread_.detach();
            return;
        }
    }
    bool reported = false;
    // Repeats the stop request every kDestructorRetryMs and reports only once. A body needing 2.5
    // s gets requests at 0, 1000 and 2000 ms and ends the loop at 2500.
    for (;;) {
        request_stop();
        if (finished_.wait(kDestructorRetryMs) == WaitResult::Signalled) {
            break;
        }
        if (!reported) {
            diagnostic("worker thread has not ended after its stop request; still waiting");
            reported = true;
        }
    }
    std::lock_guard lock(mutex_);
    // finished_ is set only after the body has returned, so this join waits for nothing but the
    // end of run().
    thread_.join();
}

bool WorkerThread::start(Body body, ThreadPriority priority, std::string name) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        return false;
    }
    // A stop request left from an earlier run must not stop the new body at once. finished_ is
    // reset so that stop() waits for this run.
    signal_.clear();
    finished_.reset();
    // Set before the thread exists, so running() is already true when start() returns.
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread(&WorkerThread::run, this, std::move(body), priority, std::move(name));
    } catch (const std::system_error& error) {
        running_.store(false, std::memory_order_release);
        // Restores the state of a run that has ended, since no thread will do it.
        finished_.set();
        diagnostic(std::string("cannot create a thread: ") + error.what());
        return false;
    }
    return true;
}

void WorkerThread::run(Body body, ThreadPriority priority, std::string name) {
    if (!name.empty()) {
        // Linux refuses longer names, so the name is cut to 15 characters.
        name.resize(std::min(name.size(), kThreadNameMax));
        ::pthread_setname_np(::pthread_self(), name.c_str());
    }
    set_current_thread_priority(priority);
    try {
        body(signal_);
    } catch (const std::exception& error) {
        diagnostic(std::string("worker thread ended by an exception: ") + error.what());
    } catch (...) {
        diagnostic("worker thread ended by an unknown exception");
    }
    // Reached after either catch too, so a throwing body still ends in the finished state.
    running_.store(false, std::memory_order_release);
    finished_.set();
}

void WorkerThread::set_cancel_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    cancelHook_ = std::move(hook);
}

void WorkerThread::request_stop() {
    signal_.raise();
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // The hook is copied under the lock and run without it. It can therefore use this object's
        // locked members, and a concurrent set_cancel_hook cannot destroy it while it runs.
        hook = cancelHook_;
    }
    if (hook) {
        try {
            hook();
        } catch (...) {
            diagnostic("cancel hook of a worker thread threw; ignored");
        }
    }
}

bool WorkerThread::stop(std::chrono::milliseconds bound) {
    bool fromWorker = false;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            return true;
        }
        fromWorker = thread_.get_id() == std::this_thread::get_id();
    }
    request_stop();
    if (fromWorker) {
        return false;
    }
    // Clamps the bound: a negative bound becomes 0, a single check, and a huge one stays below
    // kInfinite so it never means waiting forever.
    const auto ms = static_cast<uint32_t>(std::min<std::chrono::milliseconds::rep>(
        std::max<std::chrono::milliseconds::rep>(bound.count(), 0), kInfinite - 1));
    if (finished_.wait(ms) != WaitResult::Signalled) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // Another stopper may have joined the thread already.
    if (thread_.joinable()) {
        thread_.join();
    }
    return true;
}

bool WorkerThread::running() const { return running_.load(std::memory_order_acquire); }

}  // namespace cvp
