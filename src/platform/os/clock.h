// Monotonic clock and sleeps. The clock is CLOCK_MONOTONIC: it never jumps with wall-clock changes,
// and its epoch is arbitrary (boot), so only differences and deadlines built from it mean anything.
// Sleeps use clock_nanosleep against an absolute monotonic deadline, so a signal that interrupts
// the sleep neither shortens nor stretches it. Everything here is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace os {

using Duration = std::chrono::nanoseconds;

// Time on the monotonic clock since its arbitrary epoch.
inline Duration MonotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Duration(int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
}

inline int64_t MonotonicMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(MonotonicNow()).count();
}

// Sleeps until MonotonicNow() >= deadline; returns at once for a deadline in the past.
void SleepUntil(Duration deadline);
// Sleeps for the duration; nothing for zero or negative durations.
void SleepFor(Duration duration);

// The deadline a bounded wait of `timeout` from now ends at, saturating instead of overflowing.
Duration DeadlineAfter(Duration timeout);

}  // namespace os
