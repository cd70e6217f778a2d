/*
 * Implements Event with a mutex, a condition variable and a signalled flag. wait() blocks on the
 * event's own condition variable. wait_any() registers a stack Watcher on every event so that any
 * set() wakes it, and then rescans all the events in list order. set() is the only place that
 * holds both an event's mutex and a watcher's, and always in that order.
 */
#include "platform/sync/event.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace cvp {

namespace {

using Clock = std::chrono::steady_clock;

// No deadline stands for kInfinite; any other value, such as 500, becomes now plus 500 ms.
std::optional<Clock::time_point> deadline_after(uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) {
        return std::nullopt;
    }
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

// A wait_any() caller: events poke it when they are set, and it then looks at every event again.
struct Event::Watcher {
    std::mutex mutex;
    std::condition_variable poked;
    // Records a set() that came while wait_any was scanning rather than waiting, and filters out
    // spurious wake-ups.
    bool wasPoked = false;
};

Event::Event(Reset mode, bool initiallySet) : mode_(mode), signalled_(initiallySet) {}

Event::~Event() = default;

void Event::set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    if (mode_ == Reset::Auto) {
        // An auto-reset event can release only one waiter, so only one is woken.
        changed_.notify_one();
    } else {
        changed_.notify_all();
    }
    for (Watcher* watcher : watchers_) {
        std::lock_guard watcherLock(watcher->mutex);
        watcher->wasPoked = true;
        watcher->poked.notify_one();
    }
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::is_set() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

// Caller must hold mutex_. A manual-reset event stays set after it is consumed.
bool Event::try_consume_locked() {
    if (!signalled_) {
        return false;
    }
    if (mode_ == Reset::Auto) {
        signalled_ = false;
    }
    return true;
}

WaitResult Event::wait(uint32_t timeoutMs) {
    const auto deadline = deadline_after(timeoutMs);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (try_consume_locked()) {
            return WaitResult::Signalled;
        }
        if (!deadline) {
            changed_.wait(lock);
        } else if (changed_.wait_until(lock, *deadline) == std::cv_status::timeout) {
            return try_consume_locked() ? WaitResult::Signalled : WaitResult::Timeout;
        }
    }
}

void Event::add_watcher(Watcher* watcher) {
    std::lock_guard lock(mutex_);
    watchers_.push_back(watcher);
}

void Event::remove_watcher(Watcher* watcher) {
    std::lock_guard lock(mutex_);
    watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), watcher), watchers_.end());
}

int wait_any(std::span<Event* const> events, uint32_t timeoutMs) {
    const auto deadline = deadline_after(timeoutMs);
    const auto first_set = [&]() -> int {
        for (size_t i = 0; i < events.size(); ++i) {
            std::lock_guard lock(events[i]->mutex_);
            if (events[i]->try_consume_locked()) {
                return static_cast<int>(i);
            }
        }
        return kWaitTimeout;
    };

    // A zero time-out polls once and never registers a watcher.
    if (const int index = first_set(); index != kWaitTimeout || timeoutMs == 0) {
        return index;
    }
    // The watcher lives on this stack, so every path out of the loop reaches the removal from all
    // the events below.
    Event::Watcher watcher;
    for (Event* event : events) {
        event->add_watcher(&watcher);
    }
    int index = kWaitTimeout;
    for (;;) {
        // Registered first, looked at second: a set() between the two still pokes the watcher.
        index = first_set();
        if (index != kWaitTimeout) {
            break;
        }
        std::unique_lock lock(watcher.mutex);
        if (!watcher.wasPoked) {
            if (!deadline) {
                watcher.poked.wait(lock, [&] { return watcher.wasPoked; });
            } else if (!watcher.poked.wait_until(lock, *deadline, [&] { return watcher.wasPoked; })) {
                // Released before first_set takes event mutexes, keeping the event-then-watcher
                // lock order.
                lock.unlock();
                index = first_set();
                break;
            }
        }
        // A poke whose event another thread consumed first just leads to another scan and wait.
        watcher.wasPoked = false;
    }
    for (Event* event : events) {
        event->remove_watcher(&watcher);
    }
    return index;
}

int wait_any(std::initializer_list<Event*> events, uint32_t timeoutMs) {
    return wait_any(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

}  // namespace cvp
