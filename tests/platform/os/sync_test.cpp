#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/os/clock.h"
#include "platform/os/sync.h"
#include "platform/os/thread.h"

namespace {

using namespace std::chrono_literals;

// Runs `fn` on another thread and returns its result.
template <class Fn>
auto OnOtherThread(Fn fn) {
  decltype(fn()) result{};
  os::Thread t;
  EXPECT_TRUE(t.Start([&] { result = fn(); }).ok());
  t.Join();
  return result;
}

TEST(MutexTest, PlainMutexExcludesOtherThreads) {
  os::Mutex m;
  m.Lock();
  EXPECT_FALSE(OnOtherThread([&] { return m.TryLock(); }));
  m.Unlock();
  EXPECT_TRUE(OnOtherThread([&] {
    const bool got = m.TryLock();
    if (got) m.Unlock();
    return got;
  }));
}

TEST(MutexTest, RecursiveMutexReEntersAndNeedsEveryUnlock) {
  os::RecursiveMutex m;
  m.Lock();
  m.Lock();
  EXPECT_TRUE(m.TryLock());
  m.Unlock();
  m.Unlock();
  EXPECT_FALSE(OnOtherThread([&] { return m.TryLock(); }));  // still held once
  m.Unlock();
  EXPECT_TRUE(OnOtherThread([&] {
    const bool got = m.TryLock();
    if (got) m.Unlock();
    return got;
  }));
}

TEST(EventTest, UnwokenWaitTimesOut) {
  os::Event event;
  const os::Duration start = os::MonotonicNow();
  EXPECT_EQ(event.Wait(20ms), os::WaitResult::kTimedOut);
  EXPECT_GE(os::MonotonicNow() - start, 20ms);
  EXPECT_EQ(event.Wait(0ns), os::WaitResult::kTimedOut);
  EXPECT_EQ(event.Wait(-5ms), os::WaitResult::kTimedOut);
}

TEST(EventTest, WakeWithNobodyWaitingIsNotStored) {
  os::Event event;
  EXPECT_FALSE(event.Wake());
  EXPECT_EQ(event.WakeAll(), 0);
  EXPECT_EQ(event.Wait(10ms), os::WaitResult::kTimedOut);
}

TEST(EventTest, WakeReachesAWaiter) {
  os::Event event;
  std::atomic<int> result{-1};
  os::Thread waiter;
  ASSERT_TRUE(waiter.Start([&] { result = int(event.Wait(30s)); }, "waiter").ok());
  while (!event.Wake()) os::SleepFor(100us);  // true only once the waiter sleeps
  waiter.Join();
  EXPECT_EQ(result.load(), int(os::WaitResult::kWoken));
}

TEST(EventTest, WakeAllReachesEveryWaiter) {
  os::Event event;
  constexpr int kWaiters = 4;
  std::atomic<int> woken{0}, woken_total{0};
  os::Thread threads[kWaiters];
  for (auto& t : threads) {
    ASSERT_TRUE(t.Start([&] { if (event.Wait(30s) == os::WaitResult::kWoken) ++woken; }).ok());
  }
  while (woken_total < kWaiters) {
    woken_total += event.WakeAll();
    os::SleepFor(100us);
  }
  for (auto& t : threads) t.Join();
  EXPECT_EQ(woken.load(), kWaiters);
}

TEST(EventTest, WaitUnderHeldLockReleasesItFullyAndRestoresDepth) {
  // The job-queue pattern: check the queue under the event's lock, then sleep without a gap in
  // which a producer's wake could be lost.
  os::Event event;
  bool queued = false;  // guarded by the event's lock
  os::Thread producer;
  event.Lock();
  event.Lock();  // held twice, as by a caller that re-enters
  ASSERT_TRUE(producer.Start([&] {
    event.Lock();  // gets in only while the consumer sleeps
    queued = true;
    event.Unlock();
    while (!event.Wake()) os::SleepFor(100us);
  }).ok());
  os::WaitResult r = os::WaitResult::kWoken;
  while (!queued && r == os::WaitResult::kWoken) r = event.Wait(30s);
  EXPECT_EQ(r, os::WaitResult::kWoken);
  EXPECT_TRUE(queued);
  EXPECT_TRUE(event.HeldByCurrentThread());
  event.Unlock();
  EXPECT_TRUE(event.HeldByCurrentThread());
  event.Unlock();
  EXPECT_FALSE(event.HeldByCurrentThread());
  producer.Join();
}

TEST(EventTest, TwoThreadsShareOneEventWithoutStealingWakes) {
  // Each side wakes the other and then sleeps on the same event: a wake meant for the sleeper
  // must not be taken by the waker's own next wait.
  os::Event event;
  int turn = 0;  // 1: partner's turn; guarded by the event's lock
  std::atomic<int> failures{0};
  constexpr int kRounds = 200;
  os::Thread partner;
  ASSERT_TRUE(partner.Start([&] {
    event.Lock();
    for (int i = 0; i < kRounds; ++i) {
      while (turn != 1) {
        if (event.Wait(2s) != os::WaitResult::kWoken) ++failures;
      }
      turn = 0;
      event.Wake();
    }
    event.Unlock();
  }).ok());
  event.Lock();
  for (int i = 0; i < kRounds; ++i) {
    turn = 1;
    event.Wake();
    while (turn != 0) {
      if (event.Wait(2s) != os::WaitResult::kWoken) ++failures;
    }
  }
  event.Unlock();
  partner.Join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(EventTest, WaitForPredicate) {
  os::Event event;
  int value = 0;  // guarded by the event's lock
  os::Thread setter;
  ASSERT_TRUE(setter.Start([&] {
    event.Lock();
    value = 42;
    event.Unlock();
    event.WakeAll();
  }).ok());
  EXPECT_EQ(event.WaitFor([&] { return value == 42; }, 30s), os::WaitResult::kWoken);
  setter.Join();
  EXPECT_EQ(event.WaitFor([&] { return value == 7; }, 5ms), os::WaitResult::kTimedOut);
}

TEST(ThreadTest, RunsOnceAndReportsRunning) {
  os::Event release;
  std::atomic<bool> entered{false};
  std::atomic<pid_t> tid{0};
  os::Thread t;
  EXPECT_FALSE(t.IsRunning());
  ASSERT_TRUE(t.Start([&] {
    tid = os::CurrentThreadId();
    release.WaitFor([&] { return entered.load(); }, 30s);
  }, "a-very-long-thread-name").ok());
  EXPECT_TRUE(t.IsRunning());
  EXPECT_EQ(t.Start([] {}).code(), EBUSY);
  release.Lock();
  entered = true;
  release.Unlock();
  release.WakeAll();
  t.Join();
  EXPECT_FALSE(t.IsRunning());
  EXPECT_FALSE(t.IsStarted());
  EXPECT_NE(tid.load(), os::CurrentThreadId());
}

TEST(ClockTest, MonotonicAndSleepsAtLeastTheTime) {
  const os::Duration a = os::MonotonicNow();
  os::SleepFor(5ms);
  const os::Duration b = os::MonotonicNow();
  EXPECT_GE(b - a, 5ms);
  os::SleepUntil(b - 1s);  // a deadline in the past returns at once
  os::SleepFor(-1s);
  EXPECT_GE(os::MonotonicMicroseconds(), std::chrono::duration_cast<std::chrono::microseconds>(b).count());
  EXPECT_EQ(os::DeadlineAfter(os::Duration::max()), os::Duration::max());
}

}  // namespace
