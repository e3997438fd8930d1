// Locks and events.
//
// Mutex is a plain lock; RecursiveMutex may be re-entered by the thread that holds it and must be
// left as often as it was entered. Both are pthread mutexes with inline lock paths, so an
// uncontended lock costs what std::mutex costs. ScopedLock holds either for a scope.
//
// Event is a condition variable with its own lock, the sleep-and-wake point of a worker thread:
//   - Wake() wakes the longest-sleeping thread that is waiting right now and returns false when
//     none is; a wake is never stored, so it cannot make a later Wait() return early, and it can
//     never be taken by a thread that began waiting after it (two threads may share one event).
//   - Wait() always has a time limit, measured on the monotonic clock, and says how it ended:
//     woken, timed out, or failed.
//   - Lock()/Unlock() hold the event's lock (recursively) across a check of some state, so that a
//     Wake() issued by another thread after the check cannot slip in before the Wait(): Wake()
//     takes the same lock. Wait() may be called holding it at any depth; the lock is released
//     completely for the sleep and re-taken to the same depth before Wait() returns.
// All members are safe to call from any thread; none of these objects may be copied or moved.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cassert>
#include <cstdint>

#include "platform/os/clock.h"

namespace os {

class Mutex {
 public:
  Mutex() = default;
  ~Mutex() { pthread_mutex_destroy(&mutex_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() {
    [[maybe_unused]] int rc = pthread_mutex_lock(&mutex_);
    assert(rc == 0);
  }
  bool TryLock() { return pthread_mutex_trylock(&mutex_) == 0; }
  void Unlock() {
    [[maybe_unused]] int rc = pthread_mutex_unlock(&mutex_);
    assert(rc == 0);
  }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  ~RecursiveMutex() { pthread_mutex_destroy(&mutex_); }
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() {
    [[maybe_unused]] int rc = pthread_mutex_lock(&mutex_);
    assert(rc == 0);
  }
  bool TryLock() { return pthread_mutex_trylock(&mutex_) == 0; }
  void Unlock() {
    [[maybe_unused]] int rc = pthread_mutex_unlock(&mutex_);
    assert(rc == 0);
  }

 private:
  pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

template <class M>
class [[nodiscard]] ScopedLock {
 public:
  explicit ScopedLock(M& m) : m_(m) { m_.Lock(); }
  ~ScopedLock() { m_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  M& m_;
};

enum class WaitResult { kWoken, kTimedOut, kFailed };

class Event {
 public:
  Event() = default;
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Lock();
  void Unlock();
  bool HeldByCurrentThread() const;

  WaitResult Wait(Duration timeout);
  WaitResult WaitUntil(Duration deadline);  // deadline on MonotonicNow()'s clock

  // Waits until `ready()` holds (checked under the event's lock, first before any sleep) or the
  // time limit passes: kWoken when it holds, kTimedOut when the limit passed first.
  template <class Pred>
  WaitResult WaitFor(Pred ready, Duration timeout);

  bool Wake();   // wakes one current waiter; false when nobody waits
  int WakeAll(); // wakes every current waiter; returns how many

 private:
  struct Waiter;  // one per sleeping thread, on its stack

  void Append(Waiter* w);
  void Remove(Waiter* w);

  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  std::atomic<pthread_t> owner_{0};  // thread holding mutex_ through Lock(), 0 for none
  int depth_ = 0;                    // Lock() depth of owner_; touched only by the owner
  Waiter* head_ = nullptr;           // sleepers, oldest first; guarded by mutex_
  Waiter* tail_ = nullptr;
};

template <class Pred>
WaitResult Event::WaitFor(Pred ready, Duration timeout) {
  const Duration deadline = DeadlineAfter(timeout);
  Lock();
  WaitResult result = WaitResult::kWoken;
  while (!ready()) {
    if (WaitUntil(deadline) != WaitResult::kWoken && !ready()) {
      result = MonotonicNow() >= deadline ? WaitResult::kTimedOut : WaitResult::kFailed;
      break;
    }
  }
  Unlock();
  return result;
}

}  // namespace os
