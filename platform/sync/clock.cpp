/*
 * All readings come from std::chrono::steady_clock, so they never go backwards and have an
 * unspecified zero point. Only differences between readings mean anything.
 */
#include "platform/sync/clock.h"

#include <chrono>

namespace cvp {

namespace {
using Clock = std::chrono::steady_clock;
}

uint64_t tick_count64_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Keeps the low 32 bits, so a reading of 2^32 + 5 ms comes out as 5.
uint32_t tick_count_ms() { return static_cast<uint32_t>(tick_count64_ms()); }

int64_t performance_counter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One count per nanosecond, matching the unit of performance_counter.
int64_t performance_frequency() { return 1'000'000'000; }

}  // namespace cvp
