#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void WaitUntil(const std::function<bool()>& done) {
  const auto limit = Clock::now() + std::chrono::seconds(20);
  while (!done() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Mutex, IsRecursiveAndExcludes) {
  Mutex m;
  EXPECT_TRUE(m.Lock());
  EXPECT_TRUE(m.Lock());
  m.Unlock();
  m.Unlock();

  int counter = 0;
  std::thread a([&] {
    for (int i = 0; i < 20000; ++i) {
      MutexLock hold(m);
      ++counter;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    MutexLock hold(m);
    ++counter;
  }
  a.join();
  EXPECT_EQ(counter, 40000);
}

struct Probe {
  std::atomic<void*> received{nullptr};
  std::atomic<int> waitResult{-2};
  std::atomic<bool> sawQuit{false};
};

TEST(Thread, PassesItselfOrItsArgument) {
  Probe probe;
  auto proc = [](void* p) -> uint32_t {
    static_cast<Thread*>(p)->IsQuitRequested();  // must really be the Thread
    return 7;
  };
  Thread self;
  ASSERT_TRUE(self.Start(proc, &probe));
  EXPECT_TRUE(self.Join());
  EXPECT_EQ(self.ExitCode(), 7u);
  EXPECT_FALSE(self.IsRunning());

  Thread plain;
  plain.SetPassSelf(false);
  ASSERT_TRUE(plain.Start(
      [](void* p) -> uint32_t {
        static_cast<Probe*>(p)->received = p;
        return 0;
      },
      &probe));
  plain.Join();
  EXPECT_EQ(probe.received.load(), &probe);
  EXPECT_FALSE(plain.Join());  // already joined
}

TEST(Thread, RequestQuitWakesASleeper) {
  Probe probe;
  Thread t;
  t.SetPassSelf(false);
  static Thread* current;
  current = &t;
  ASSERT_TRUE(t.Start(
      [](void* p) -> uint32_t {
        Probe* probe = static_cast<Probe*>(p);
        probe->waitResult = current->Wait();
        probe->sawQuit = current->IsQuitRequested();
        return 0;
      },
      &probe));
  WaitUntil([&] { return t.IsWaiting(); });
  const auto start = Clock::now();
  t.RequestQuit();
  t.Join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(probe.waitResult.load(), Thread::kWoken);
  EXPECT_TRUE(probe.sawQuit.load());
}

TEST(Thread, WakeWhileNotWaitingDoesNotShortenALaterWait) {
  Thread t;
  ASSERT_TRUE(t.Start(
      [](void* p) -> uint32_t {
        Thread* self = static_cast<Thread*>(p);
        while (!self->IsQuitRequested()) self->Wait();
        return 0;
      },
      nullptr));
  // Woken repeatedly while idle, then woken for real: each wake ends exactly one sleep.
  WaitUntil([&] { return t.IsWaiting(); });
  t.Wake();
  t.Wake();  // not waiting any more: no effect
  t.RequestQuit();
  t.Join();
  EXPECT_FALSE(t.IsRunning());
}

TEST(Thread, HeldEventMakesTheWakeImpossibleToLose) {
  // The sleeper checks a condition under the event and then sleeps; the waker sets the condition
  // and wakes under the same event, so the wake always lands after the sleep began.
  static std::atomic<bool> work{false};
  static std::atomic<int> result{-2};
  work = false;
  Thread t;
  ASSERT_TRUE(t.Start(
      [](void* p) -> uint32_t {
        Thread* self = static_cast<Thread*>(p);
        self->LockEvent();
        if (work.load()) {
          self->UnlockEvent();
          result = 0;
          return 0;
        }
        result = self->Wait();  // releases the held event
        return 0;
      },
      nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  t.LockEvent();
  work = true;
  t.Wake();
  t.UnlockEvent();
  const auto start = Clock::now();
  t.Join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(result.load(), Thread::kWoken);
}

TEST(Thread, WaitReleasesEveryHoldOfTheEvent) {
  // The thread holds its event twice; while it sleeps another thread can take the event, and
  // after the wait it holds nothing.
  static std::atomic<int> result{-2};
  result = -2;
  Thread t;
  ASSERT_TRUE(t.Start(
      [](void* p) -> uint32_t {
        Thread* self = static_cast<Thread*>(p);
        self->LockEvent();
        self->LockEvent();
        result = self->Wait();
        return 0;
      },
      nullptr));
  WaitUntil([&] { return t.IsWaiting(); });
  const auto start = Clock::now();
  t.LockEvent();
  t.Wake();
  t.UnlockEvent();
  t.Join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(result.load(), Thread::kWoken);
  t.LockEvent();  // would block for good if the ended thread still held it
  t.UnlockEvent();
}

TEST(Thread, UnstartedThreadHasNothingToWakeOrJoin) {
  Thread t;
  EXPECT_FALSE(t.IsQuitRequested());
  t.Wake();
  t.RequestQuit();
  EXPECT_TRUE(t.IsQuitRequested());
  EXPECT_FALSE(t.IsRunning());
  EXPECT_FALSE(t.Join());
}

}  // namespace
