#include "platform/os/sync.h"

#include <cerrno>

#include "platform/os/clock_internal.h"

namespace os {

struct Event::Waiter {
  // Each sleeper has its own condition, so a wake reaches exactly the thread it picked. Waits use
  // pthread_cond_clockwait on the monotonic clock, so no clock attribute is needed here.
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool woken = false;  // set by the waker as it unlinks this sleeper
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
};

Event::~Event() {
  assert(head_ == nullptr && owner_.load() == 0);
  pthread_mutex_destroy(&mutex_);
}

void Event::Append(Waiter* w) {
  w->prev = tail_;
  if (tail_ != nullptr) tail_->next = w; else head_ = w;
  tail_ = w;
}

void Event::Remove(Waiter* w) {
  if (w->prev != nullptr) w->prev->next = w->next; else head_ = w->next;
  if (w->next != nullptr) w->next->prev = w->prev; else tail_ = w->prev;
  w->prev = w->next = nullptr;
}

bool Event::HeldByCurrentThread() const {
  return owner_.load(std::memory_order_relaxed) == pthread_self();
}

void Event::Lock() {
  const pthread_t self = pthread_self();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return;
  }
  pthread_mutex_lock(&mutex_);
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
}

void Event::Unlock() {
  assert(HeldByCurrentThread() && depth_ > 0);
  if (--depth_ == 0) {
    owner_.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex_);
  }
}

WaitResult Event::Wait(Duration timeout) { return WaitUntil(DeadlineAfter(timeout)); }

WaitResult Event::WaitUntil(Duration deadline) {
  const bool held = HeldByCurrentThread();
  const int saved_depth = held ? depth_ : 0;
  if (!held) pthread_mutex_lock(&mutex_);
  // The condition variable releases the mutex once; give up every level of our own recursion.
  owner_.store(0, std::memory_order_relaxed);
  depth_ = 0;

  const timespec ts = ToTimespec(deadline);
  Waiter self;
  Append(&self);
  WaitResult result = WaitResult::kWoken;
  while (!self.woken) {
    const int rc = pthread_cond_clockwait(&self.cond, &mutex_, CLOCK_MONOTONIC, &ts);
    if (rc == 0 || rc == EINTR) continue;  // woken or spurious: `woken` decides
    // A wake that raced with the time limit still counts as a wake.
    if (!self.woken) result = rc == ETIMEDOUT ? WaitResult::kTimedOut : WaitResult::kFailed;
    break;
  }
  if (!self.woken) Remove(&self);
  pthread_cond_destroy(&self.cond);

  if (held) {
    owner_.store(pthread_self(), std::memory_order_relaxed);
    depth_ = saved_depth;
  } else {
    pthread_mutex_unlock(&mutex_);
  }
  return result;
}

bool Event::Wake() {
  Lock();
  Waiter* w = head_;
  if (w != nullptr) {
    Remove(w);
    w->woken = true;
    // Signalled under the lock: the sleeper cannot return and destroy its condition before this.
    pthread_cond_signal(&w->cond);
  }
  Unlock();
  return w != nullptr;
}

int Event::WakeAll() {
  Lock();
  int count = 0;
  while (Waiter* w = head_) {
    Remove(w);
    w->woken = true;
    pthread_cond_signal(&w->cond);
    ++count;
  }
  Unlock();
  return count;
}

}  // namespace os
