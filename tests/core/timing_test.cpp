/*
 * Tests the microsecond clock, the sleeps and the per-frame timing. TimerWaits swaps a recording
 * function in for the timer wait and puts the old one back when it goes out of scope. The rate,
 * margin and hooks are global state in the timing module, so a test that changes them must restore
 * them for the tests that follow.
 */
#include "core/timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/timing_internal.h"

namespace {

// Records the timer waits of sleeps (still really waiting) and counts the pumps.
struct TimerWaits {
  // Static because the hooks are lambdas without captures and have no object to write to. Two live
  // recorders would share and clear the same data.
  static inline std::vector<int64_t> waits;
  static inline int pumps = 0;
  TimingWaitFn previous;
  TimerWaits() {
    waits.clear();
    pumps = 0;
    previous = Timing_SetTimerWaitForTest([](int64_t us) {
      waits.push_back(us);
      std::this_thread::sleep_for(std::chrono::microseconds(us));
    });
    Timing_SetPumpHook([] { ++pumps; });
  }
  ~TimerWaits() {
    Timing_SetTimerWaitForTest(previous);
    Timing_SetPumpHook(nullptr);
    // Returns to a margin of 10, not to the value found at construction.
    Timing_SetSleepMargin(10);
  }
};

TEST(Timing, ClockIsMonotonicMicroseconds) {
  const int64_t a = Timing_GetTime();
  Timing_Sleep(2000, false);
  const int64_t b = Timing_GetTime();
  EXPECT_GE(b - a, 2000);
  EXPECT_LT(b - a, 2000000);
  EXPECT_NE(Timing_GetStartStamp(), 0);
}

TEST(Timing, PreciseSleepWaitsUpToTheMarginThenSpinsPumping) {
  struct Case {
    // The margin is in milliseconds and the sleep in microseconds: 12000 - 10 * 1000 leaves 2000
    // for the timer. A margin of 15 exceeds the whole sleep, so no timer wait happens.
    int margin;
    std::vector<int64_t> waits;
  } cases[] = {{10, {2000}}, {15, {}}, {0, {12000}}};
  for (const Case& c : cases) {
    TimerWaits record;
    Timing_SetSleepMargin(c.margin);
    const int64_t start = Timing_GetTime();
    Timing_Sleep(12000, true);
    EXPECT_GE(Timing_GetTime() - start, 12000);
    EXPECT_EQ(TimerWaits::waits, c.waits) << "margin " << c.margin;
    if (c.margin > 0) {
      EXPECT_GT(TimerWaits::pumps, 0) << "margin " << c.margin;
    }
  }
}

TEST(Timing, SleepIgnoresNonPositiveAndCapsLongWaits) {
  // This replacement returns at once, so the five-second request costs no test time.
  TimingWaitFn previous = Timing_SetTimerWaitForTest([](int64_t us) { TimerWaits::waits.push_back(us); });
  TimerWaits::waits.clear();
  Timing_Sleep(0, false);
  Timing_Sleep(-5, true);
  Timing_Sleep(5000000, false);
  Timing_Sleep(250, false);
  Timing_SetTimerWaitForTest(previous);
  EXPECT_EQ(TimerWaits::waits, (std::vector<int64_t>{3000000, 250}));
}

TEST(Timing, FixedFrameRateAdvancesByWholeFrames) {
  // 1000000 / 60 is cut to 16666, so three frames make 49998.
  Timing_SetFixedFrameRate(60);
  Timing_FrameReset();
  const int64_t t0 = Timing_GetLastFrameTime();
  for (int i = 1; i <= 3; ++i) {
    Timing_FrameUpdate();
    EXPECT_EQ(Timing_GetLastFrameTime() - t0, 16666 * i);
    EXPECT_EQ(Timing_GetLastFrameDelta(), 16666);
  }
  EXPECT_EQ(Timing_GetAccumulatedTime(), 3 * 16666);
  EXPECT_EQ(Timing_GetFps(), 60.0);
  EXPECT_EQ(Timing_AddTime(4), 3 * 16666 + 4);
  Timing_SetFixedFrameRate(0);
}

TEST(Timing, FollowsTheClockWithoutAFixedRate) {
  Timing_SetFixedFrameRate(0);
  Timing_FrameReset();
  EXPECT_EQ(Timing_GetFps(), 30.0);  // no update yet
  EXPECT_EQ(Timing_GetLastFrameTime(), 0);
  const int64_t before = Timing_GetTime();
  Timing_FrameUpdate();
  // The first delta is the whole time since start-up.
  EXPECT_GE(Timing_GetLastFrameDelta(), before);
  EXPECT_EQ(Timing_GetAccumulatedTime(), Timing_GetLastFrameDelta());
  Timing_Sleep(5000, false);
  Timing_FrameUpdate();
  const int64_t delta = Timing_GetLastFrameDelta();
  EXPECT_GE(delta, 5000);
  // A delta of exactly 5000 would give 200.
  EXPECT_DOUBLE_EQ(Timing_GetFps(), 1000000.0 / static_cast<double>(delta));
}

}  // namespace
