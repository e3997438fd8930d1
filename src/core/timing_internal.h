// Test seam of the timing module: the relative wait that sleeps use, so tests can see how long a
// sleep waited on the timer before spinning.
#pragma once

#include <cstdint>

using TimingWaitFn = void (*)(int64_t microseconds);
// Replaces the timer wait (null restores the real sleep); returns the previous one.
TimingWaitFn Timing_SetTimerWaitForTest(TimingWaitFn wait);
void Timing_TimerWait(int64_t microseconds);
