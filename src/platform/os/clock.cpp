/*
 * Relative waits become absolute monotonic deadlines: SleepFor passes the result of DeadlineAfter
 * to SleepUntil.
 */
#include "platform/os/clock.h"

#include <cerrno>

#include "platform/os/clock_internal.h"

namespace os {

void SleepUntil(Duration deadline) {
  if (deadline.count() <= 0) return;
  const timespec ts = ToTimespec(deadline);
  // Absolute deadline: an interrupted sleep resumes toward the same moment.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void SleepFor(Duration duration) {
  if (duration.count() <= 0) return;
  SleepUntil(DeadlineAfter(duration));
}

Duration DeadlineAfter(Duration timeout) {
  const Duration now = MonotonicNow();
  if (timeout.count() <= 0) return now;
  // Compared by subtraction because now + timeout could overflow: at now = 5 s, a timeout of
  // Duration::max() gives Duration::max().
  if (timeout > Duration::max() - now) return Duration::max();
  return now + timeout;
}

}  // namespace os
