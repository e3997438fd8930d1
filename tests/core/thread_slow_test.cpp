/*
 * Measures real time limits: a thread's wait that runs out after ten seconds and a sleep capped at
 * three. These tests take over twenty seconds in total when run one after another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/thread.h"
#include "core/timing.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(ThreadSlow, UnwokenWaitTimesOutAfterTenSeconds) {
  // Static so that the lambda, which captures nothing, can reach it.
  static std::atomic<int> result{-2};
  Thread t;
  const auto start = Clock::now();
  ASSERT_TRUE(t.Start(
      [](void* p) -> uint32_t {
        // The thread receives itself as p, although the argument passed to Start is null.
        result = static_cast<Thread*>(p)->Wait();
        return 0;
      },
      nullptr));
  t.Join();
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(result.load(), Thread::kTimedOut);
  EXPECT_GE(elapsed, std::chrono::milliseconds(9990));
  EXPECT_LT(elapsed, std::chrono::seconds(15));
}

TEST(ThreadSlow, WakeBeforeWaitDoesNotShortenIt) {
  static std::atomic<int> result{-2};
  Thread t;
  // The thread is woken before it ever sleeps; its sleep still lasts the full time-out.
  static std::atomic<bool> go{false};
  ASSERT_TRUE(t.Start(
      [](void* p) -> uint32_t {
        while (!go.load()) std::this_thread::yield();
        result = static_cast<Thread*>(p)->Wait();
        return 0;
      },
      nullptr));
  t.Wake();
  const auto start = Clock::now();
  // The wake is already done and the clock already started when the thread is let go, so the
  // measured time covers the whole sleep.
  go = true;
  t.Join();
  EXPECT_EQ(result.load(), Thread::kTimedOut);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(9990));
}

TEST(TimingSlow, LongSleepIsCappedAtThreeSeconds) {
  const auto start = Clock::now();
  Timing_Sleep(5000000, false);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(3000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(4500));
}

}  // namespace
