/*
 * Keeps a process-wide microsecond clock, a bounded sleep and a record of frame times in atomics.
 * Timing_Sleep measures itself with Timing_GetTime and waits through g_wait, while the frame
 * functions advance either by that clock or by a fixed rate. Timing_FrameReset starts a frame loop
 * and Timing_FrameUpdate then runs once per frame. The fields are atomic one by one, not as a
 * group, so another thread can see a new delta beside an older total.
 */
#include "core/timing.h"

#include <atomic>
#include <chrono>

#include "core/timing_internal.h"
#include "platform/os/clock.h"

namespace {

constexpr int64_t kMaxSleep = 3000000;

int64_t MonotonicMicros() { return os::MonotonicMicroseconds(); }

void RealWait(int64_t microseconds) { os::SleepFor(std::chrono::microseconds(microseconds)); }

// Process-wide: the clock and hooks outlive every game; the frame timing restarts with each frame
// loop and the sleep margin is set from the command line at every start-up.
struct Clock {
  // Must stay declared before startStamp, which is initialised from it, so that both begin with
  // the same reading.
  std::atomic<int64_t> base{MonotonicMicros()};
  std::atomic<int64_t> startStamp{base.load()};
};
Clock g_clock;

struct FrameTiming {
  std::atomic<double> fixedRate{0.0};
  std::atomic<int64_t> lastTime{0};
  std::atomic<int64_t> lastDelta{0};
  std::atomic<int64_t> accumulated{0};
};
FrameTiming g_frame;

// The sleep margin is set again by every start-up; the pump and the wait are the runner's and
// the tests' seams, the same for every game.
std::atomic<int> g_sleepMargin{10};
std::atomic<TimingPumpFn> g_pump{nullptr};
std::atomic<TimingWaitFn> g_wait{&RealWait};

}  // namespace

TimingWaitFn Timing_SetTimerWaitForTest(TimingWaitFn wait) {
  return g_wait.exchange(wait ? wait : &RealWait);
}

void Timing_TimerWait(int64_t microseconds) { g_wait.load()(microseconds); }

void Timing_Init() {
  const int64_t now = MonotonicMicros();
  g_clock.base.store(now);
  g_clock.startStamp.store(now);
}

int64_t Timing_GetTime() { return MonotonicMicros() - g_clock.base.load(std::memory_order_relaxed); }

int64_t Timing_GetStartStamp() { return g_clock.startStamp.load(); }

void Timing_SetSleepMargin(int milliseconds) { g_sleepMargin.store(milliseconds); }
int Timing_GetSleepMargin() { return g_sleepMargin.load(); }
void Timing_SetPumpHook(TimingPumpFn pump) { g_pump.store(pump); }

void Timing_Sleep(int64_t microseconds, bool precise) {
  if (microseconds < 1) return;
  if (microseconds > kMaxSleep) microseconds = kMaxSleep;
  if (!precise) {
    Timing_TimerWait(microseconds);
    return;
  }
  const int64_t start = Timing_GetTime();
  // With a margin of 10, a sleep of 25,000 waits (25,000 - 10,000) / 1000 = 15 ms on the timer and
  // spins for the rest; one of 8,000 gives -2 and only spins.
  const int64_t wholeMs = (microseconds - int64_t{g_sleepMargin.load()} * 1000) / 1000;
  if (wholeMs > 0) Timing_TimerWait(wholeMs * 1000);
  for (;;) {
    const int64_t elapsed = Timing_GetTime() - start;
    // Timing_Init moves the base forward, so a call during the spin can make elapsed negative; the
    // loop then ends instead of running on.
    if (elapsed >= microseconds || elapsed < 0) break;
    if (TimingPumpFn pump = g_pump.load()) pump();
  }
}

void Timing_SetFixedFrameRate(double rate) { g_frame.fixedRate.store(rate); }
double Timing_GetFixedFrameRate() { return g_frame.fixedRate.load(); }

void Timing_FrameReset() {
  g_frame.accumulated.store(0);
  g_frame.lastTime.store(g_frame.fixedRate.load() > 0 ? Timing_GetTime() : 0);
  g_frame.lastDelta.store(0);
}

void Timing_FrameUpdate() {
  const double rate = g_frame.fixedRate.load();
  const int64_t last = g_frame.lastTime.load();
  // The step is cut to whole microseconds: a rate of 60 gives 16,666. Timing_GetFps returns the
  // rate itself, so this rounding does not show there.
  const int64_t now = rate > 0 ? last + static_cast<int64_t>(1000000.0 / rate) : Timing_GetTime();
  const int64_t delta = now - last;
  g_frame.lastDelta.store(delta);
  g_frame.accumulated.fetch_add(delta);
  g_frame.lastTime.store(now);
}

double Timing_GetFps() {
  const double rate = g_frame.fixedRate.load();
  if (rate > 0) return rate;
  const int64_t delta = g_frame.lastDelta.load();
  if (delta < 1) return 30.0;
  return 1000000.0 / static_cast<double>(delta);
}

int64_t Timing_GetLastFrameTime() { return g_frame.lastTime.load(); }
int64_t Timing_GetLastFrameDelta() { return g_frame.lastDelta.load(); }
int64_t Timing_GetAccumulatedTime() { return g_frame.accumulated.load(); }
int64_t Timing_AddTime(int64_t microseconds) {
  // fetch_add returns the old value; adding again gives this call's own total, where a second load
  // could include another thread's addition.
  return g_frame.accumulated.fetch_add(microseconds) + microseconds;
}
