// The stand-in for the millisecond tick count: a 32-bit count from a monotonic
// clock, so that a change of the wall clock never stretches or ends a wait.
#ifndef KVT_PLATFORM_TICK_COUNT_H_
#define KVT_PLATFORM_TICK_COUNT_H_

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start; wraps after about 49.7 days.
uint32_t GetTickCount();

// Milliseconds from start to now. When the count has wrapped since start the
// elapsed time is (2^32 - 1 - start) + now, one short of the true difference,
// as the callers' budgets expect.
uint32_t ElapsedTicks(uint32_t start, uint32_t now);

// Seconds on the monotonic clock, for the client idle and drain deadlines.
int64_t MonotonicSeconds();

}  // namespace platform

#endif  // KVT_PLATFORM_TICK_COUNT_H_
