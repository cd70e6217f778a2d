/*
 * Tests for the Event, wait_any, CriticalSection and WorkerThread primitives, run with real
 * threads and short sleeps. An auto-reset event is cleared by the one wait it satisfies, while a
 * manual-reset event stays set until reset() is called. wait_any gives the list index of the first
 * set event, and clears only that event if it is auto-reset. WorkerThread runs a body that takes a
 * StopSignal: stop() requests the stop, runs the cancel hook set through set_cancel_hook, and
 * waits up to a bound, returning whether the body ended. start() refuses a new body while the old
 * one still runs, and the destructor stops a running body.
 */
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"
#include "platform/sync/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace cvp {
namespace {

using namespace std::chrono_literals;

// The stop bounds in these tests are 2000 ms, so a passing test never depends on such a wait
// running out.
constexpr uint32_t kLongWaitMs = 10'000;  // a wait that only a set() ends within the test

// Waits (bounded) until `count` reaches `expected`; the test fails on its own if it never does.
void await_count(const std::atomic<int>& count, int expected) {
    // This makes at most 1000 rounds of 5 ms, about 5 seconds, and then returns without reporting
    // anything. The caller's own EXPECT is what fails.
    for (int i = 0; i < 1000 && count.load() < expected; ++i) {
        std::this_thread::sleep_for(5ms);
    }
}

TEST(PlatformEvent, TimedWaitTimesOutWhenNotSet) {
    for (const auto mode : {Event::Reset::Auto, Event::Reset::Manual}) {
        Event event(mode);
        // wait(0) only polls. wait(30) blocks for about 30 ms before giving Timeout.
        EXPECT_EQ(event.wait(0), WaitResult::Timeout);
        EXPECT_EQ(event.wait(30), WaitResult::Timeout);
    }
}

TEST(PlatformEvent, AutoResetIsConsumedByOneWaitManualStaysSet) {
    Event autoEvent(Event::Reset::Auto, true);
    EXPECT_EQ(autoEvent.wait(0), WaitResult::Signalled);
    // The first successful wait on the auto-reset event cleared it.
    EXPECT_EQ(autoEvent.wait(0), WaitResult::Timeout);

    Event manual(Event::Reset::Manual, true);
    EXPECT_EQ(manual.wait(0), WaitResult::Signalled);
    EXPECT_EQ(manual.wait(0), WaitResult::Signalled);
    manual.reset();
    EXPECT_EQ(manual.wait(0), WaitResult::Timeout);
}

// Starts `waiters` threads that each wait once on `event` and count their release.
struct Waiters {
    Waiters(Event& event, int waiters) {
        for (int i = 0; i < waiters; ++i) {
            // Each thread captures this object and the event by reference, so the object must
            // outlive the threads. The destructor makes sure of that by joining them.
            threads.emplace_back([&] {
                started.fetch_add(1);
                if (event.wait(kLongWaitMs) == WaitResult::Signalled) {
                    released.fetch_add(1);
                }
            });
        }
        // A thread may count itself as started and still not have reached wait(). A set() made
        // before then is not lost, because the event stays set until a wait consumes it.
        await_count(started, waiters);
    }
    // join needs every thread to end. A waiter that is never released ends only when its
    // kLongWaitMs wait times out.
    ~Waiters() {
        for (auto& thread : threads) {
            thread.join();
        }
    }
    std::atomic<int> started{0};
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
};

TEST(PlatformEvent, AutoResetReleasesOneWaiterPerSet) {
    Event event(Event::Reset::Auto);
    Waiters waiters(event, 3);
    for (int set = 1; set <= 3; ++set) {
        event.set();
        await_count(waiters.released, set);
        // This gives a second waiter time to wake wrongly on the same set() before the count is
        // checked.
        std::this_thread::sleep_for(20ms);  // room for a wrongly released second waiter
        EXPECT_EQ(waiters.released.load(), set);
    }
    // Three sets, each taken by one waiter, leave the event clear.
    EXPECT_FALSE(event.is_set());
}

TEST(PlatformEvent, ManualResetReleasesAllWaiters) {
    Event event(Event::Reset::Manual);
    Waiters waiters(event, 4);
    event.set();
    await_count(waiters.released, 4);
    EXPECT_EQ(waiters.released.load(), 4);
    EXPECT_TRUE(event.is_set());
}

TEST(PlatformWaitAny, ReportsTheFirstSetEventAndConsumesOnlyIt) {
    Event a(Event::Reset::Auto);
    Event b(Event::Reset::Auto);
    Event manual(Event::Reset::Manual);
    EXPECT_EQ(wait_any({&a, &b, &manual}, 20), kWaitTimeout);

    b.set();
    manual.set();
    // Both b and manual are set, and the result is b's index 1 rather than manual's 2, because
    // list order decides. Only b, being auto-reset, is cleared.
    EXPECT_EQ(wait_any({&a, &b, &manual}, 0), 1);
    EXPECT_FALSE(b.is_set());
    EXPECT_TRUE(manual.is_set());
    // With a and b clear, the manual event at index 2 is reported, and it is still set afterwards.
    EXPECT_EQ(wait_any({&a, &b, &manual}, 0), 2);
    EXPECT_TRUE(manual.is_set());
}

TEST(PlatformWaitAny, WakesWhenAnEventIsSetFromAnotherThread) {
    Event work(Event::Reset::Auto);
    Event stop(Event::Reset::Manual);
    std::atomic<int> result{-2};
    std::thread waiter([&] { result = wait_any({&work, &stop}, kLongWaitMs); });
    std::this_thread::sleep_for(20ms);
    stop.set();
    waiter.join();
    // stop is at index 1 of the list, and only stop was set.
    EXPECT_EQ(result.load(), 1);
}

TEST(PlatformCriticalSection, OwnerReentersOthersCannotTry) {
    CriticalSection section;
    section.lock();
    // The thread that holds the lock takes it again, so it must call unlock twice before another
    // thread can take it.
    ASSERT_TRUE(section.try_lock());  // recursive for the owner
    bool otherGotIt = true;
    // A different thread's try_lock fails while the first thread holds the lock.
    std::thread([&] { otherGotIt = section.try_lock(); }).join();
    EXPECT_FALSE(otherGotIt);
    section.unlock();
    section.unlock();
    std::thread([&] {
        otherGotIt = section.try_lock();
        if (otherGotIt) {
            section.unlock();
        }
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(PlatformWorkerThread, StopCancelsABlockedWaitWithinTheBound) {
    // The body blocks on an event nothing else sets; the cancel hook sets it.
    Event transferDone(Event::Reset::Auto);
    std::atomic<bool> bodyEnded{false};
    WorkerThread worker;
    // Only the hook sets transferDone, so the body leaves its infinite wait only if stop() runs
    // the hook.
    worker.set_cancel_hook([&] { transferDone.set(); });
    ASSERT_TRUE(worker.start([&](StopSignal& stop) {
        // The loop checks for a stop request after each wake, so a wake that comes without a stop
        // request sends the body back to waiting.
        while (!stop.requested()) {
            transferDone.wait(kInfinite);
        }
        bodyEnded = true;
    }));
    // This gives the body time to start and block before stop() is called.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(worker.running());
    EXPECT_TRUE(worker.stop(2000ms));
    EXPECT_TRUE(bodyEnded.load());
    EXPECT_FALSE(worker.running());
}

TEST(PlatformWorkerThread, StopEventAndSleepEndEarly) {
    WorkerThread worker;
    std::atomic<bool> sleptFully{true};
    // sleep_ms gives false when the stop cuts it short. A full sleep would leave true and fail the
    // check.
    ASSERT_TRUE(worker.start([&](StopSignal& stop) { sleptFully = stop.sleep_ms(kLongWaitMs); }));
    EXPECT_TRUE(worker.stop(2000ms));
    EXPECT_FALSE(sleptFully.load());
}

TEST(PlatformWorkerThread, BodyThatIgnoresTheStopIsReportedAndWaitedForNotKilled) {
    Event release(Event::Reset::Manual);
    std::atomic<bool> bodyEnded{false};
    WorkerThread worker;
    ASSERT_TRUE(worker.start([&](StopSignal&) {
        release.wait(kLongWaitMs);  // not cancellable: the stop cannot end it
        bodyEnded = true;
    }));
    // The body ignores the stop, so a 30 ms bound runs out and stop() gives false. The thread is
    // left running and is not killed.
    EXPECT_FALSE(worker.stop(30ms));
    EXPECT_TRUE(worker.running());
    // A second start is refused while the first body is still running.
    EXPECT_FALSE(worker.start([](StopSignal&) {}));  // still owned by the first body
    release.set();
    EXPECT_TRUE(worker.stop(2000ms));
    EXPECT_TRUE(bodyEnded.load());
}

TEST(PlatformWorkerThread, ThrowingBodyEndsQuietlyAndTheWorkerCanRestart) {
    WorkerThread worker;
    // The exception ends the body, and stop() still reports that it ended.
    ASSERT_TRUE(worker.start([](StopSignal&) { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(worker.stop(2000ms));
    std::atomic<bool> stopCarriedOver{true};
    Event ran(Event::Reset::Manual);
    ASSERT_TRUE(worker.start([&](StopSignal& stop) {
        // This checks that a new start clears the stop request left over from the earlier stop().
        stopCarriedOver = stop.requested();  // the earlier stop request must not carry over
        ran.set();
    }));
    ASSERT_EQ(ran.wait(kLongWaitMs), WaitResult::Signalled);
    EXPECT_FALSE(stopCarriedOver.load());
    EXPECT_TRUE(worker.stop(2000ms));
}

TEST(PlatformWorkerThread, DestructorStopsARunningWorker) {
    std::atomic<bool> bodyEnded{false};
    {
        WorkerThread worker;
        ASSERT_TRUE(worker.start([&](StopSignal& stop) {
            // The body waits on the stop signal's own event. Leaving the block runs the
            // destructor, which sets that event, and bodyEnded being true afterwards shows the
            // destructor waited for the body.
            stop.event().wait(kInfinite);
            bodyEnded = true;
        }, ThreadPriority::Highest, "test-worker"));
    }
    EXPECT_TRUE(bodyEnded.load());
}

}  // namespace
}  // namespace cvp
