// Events in the manner of Windows event objects: a flag that threads wait for.
//
// An auto-reset event releases one waiter per set() and clears itself as that waiter is released; a
// manual-reset event stays set, releasing every waiter, until reset(). Waits take a time-out in
// milliseconds (kInfinite waits without limit); wait_any() waits for the first of several events, which
// is how a thread waits for its work and for its stop request at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace cvp {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signalled, Timeout };

// Result of wait_any() when no event was set within the time-out.
inline constexpr int kWaitTimeout = -1;

class Event {
public:
    enum class Reset { Auto, Manual };

    explicit Event(Reset mode = Reset::Auto, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Waits until the event is set (consuming it when auto-reset) or `timeoutMs` passes.
    WaitResult wait(uint32_t timeoutMs);
    // Whether the event is set, without consuming it.
    bool is_set() const;
    Reset mode() const { return mode_; }

private:
    friend int wait_any(std::span<Event* const> events, uint32_t timeoutMs);
    struct Watcher;

    bool try_consume_locked();
    void add_watcher(Watcher* watcher);
    void remove_watcher(Watcher* watcher);

    const Reset mode_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
    std::vector<Watcher*> watchers_;  // wait_any() callers currently waiting on this event
};

// Waits until one of `events` is set; returns the index of the first set event in the list (an auto-reset
// event is consumed, the others are left alone), or kWaitTimeout.
int wait_any(std::span<Event* const> events, uint32_t timeoutMs);
int wait_any(std::initializer_list<Event*> events, uint32_t timeoutMs);

}  // namespace cvp
