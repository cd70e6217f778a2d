// Tick count and high-resolution counter.
#pragma once

#include <cstdint>

namespace cvp {

// Milliseconds of the monotonic clock, wrapping at 2^32 like the Windows tick count (about 49.7 days).
// Differences of two readings taken less than that apart are right in unsigned 32-bit arithmetic.
uint32_t tick_count_ms();

// The same clock without the wrap.
uint64_t tick_count64_ms();

// Milliseconds from `startTick` to now, right across one wrap of the 32-bit tick count.
inline uint32_t ticks_since(uint32_t startTick) { return tick_count_ms() - startTick; }

// High-resolution counter (monotonic) and its frequency in counts per second.
int64_t performance_counter();
int64_t performance_frequency();

}  // namespace cvp
