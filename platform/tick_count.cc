/*
 * Reads the steady clock as a 32-bit millisecond count and as whole seconds, and measures the span
 * between two such counts.
 */
#include "platform/tick_count.h"

#include <chrono>

namespace platform {

uint32_t GetTickCount() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // The cast keeps the count modulo 2^32, so 4294967296 ms reads as 0.
  return static_cast<uint32_t>(ms);
}

uint32_t ElapsedTicks(uint32_t start, uint32_t now) {
  if (now >= start) return now - start;
  return (UINT32_MAX - start) + now;
}

int64_t MonotonicSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace platform
