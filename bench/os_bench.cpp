// The os layer's locks, events and clock against the standard library and libc they stand in for.
// Targets: uncontended lock/unlock within 1.1x of std::mutex / std::recursive_mutex; an event
// round trip between two threads within 1.2x of std::condition_variable; a clock read within
// 1.2x of clock_gettime(CLOCK_MONOTONIC).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/os/clock.h"
#include "platform/os/sync.h"
#include "platform/os/thread.h"

namespace {

using namespace std::chrono_literals;

template <class M>
void OsLockUnlock(benchmark::State& state) {
  M m;
  for (auto _ : state) {
    m.Lock();
    benchmark::ClobberMemory();
    m.Unlock();
  }
}

template <class M>
void StdLockUnlock(benchmark::State& state) {
  M m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}

BENCHMARK(OsLockUnlock<os::Mutex>)->Name("Mutex/os");
BENCHMARK(StdLockUnlock<std::mutex>)->Name("Mutex/std");
BENCHMARK(OsLockUnlock<os::RecursiveMutex>)->Name("RecursiveMutex/os");
BENCHMARK(StdLockUnlock<std::recursive_mutex>)->Name("RecursiveMutex/std");

// One iteration: this thread hands the turn to a partner thread and waits for it back.
void EventRoundTripOs(benchmark::State& state) {
  os::Event event;
  int turn = 0;  // 1: partner's turn; guarded by the event's lock
  bool stop = false;
  os::Thread partner;
  (void)partner.Start([&] {
    event.Lock();
    for (;;) {
      while (turn != 1 && !stop) event.Wait(10s);
      if (stop) break;
      turn = 0;
      event.Wake();
    }
    event.Unlock();
  });
  for (auto _ : state) {
    event.Lock();
    turn = 1;
    event.Wake();
    while (turn != 0) event.Wait(10s);
    event.Unlock();
  }
  event.Lock();
  stop = true;
  event.Unlock();
  while (partner.IsRunning()) event.WakeAll();
  partner.Join();
}

void EventRoundTripStd(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  int turn = 0;
  bool stop = false;
  std::thread partner([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      while (turn != 1 && !stop) cv.wait_for(lock, 10s);
      if (stop) break;
      turn = 0;
      cv.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    turn = 1;
    cv.notify_one();
    while (turn != 0) cv.wait_for(lock, 10s);
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  cv.notify_all();
  partner.join();
}

BENCHMARK(EventRoundTripOs)->Name("EventRoundTrip/os")->UseRealTime();
BENCHMARK(EventRoundTripStd)->Name("EventRoundTrip/std_condition_variable")->UseRealTime();

void ClockOs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(os::MonotonicNow());
}

void ClockLibc(benchmark::State& state) {
  for (auto _ : state) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}

BENCHMARK(ClockOs)->Name("Clock/os");
BENCHMARK(ClockLibc)->Name("Clock/clock_gettime");

}  // namespace

BENCHMARK_MAIN();
