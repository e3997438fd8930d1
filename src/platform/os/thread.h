// Threads. A Thread runs one procedure on its own operating-system thread, started once.
// IsRunning() is true from a successful Start() until the procedure returns (release/acquire, so
// what the procedure wrote is visible to a thread that sees it false). Join() waits without a time
// limit; owners first ask their procedure to finish (for example through an Event) and then join.
// The destructor joins a thread that was started and not yet joined. A Thread is neither copied nor
// moved: the running procedure may refer to it.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/status.h"

namespace os {

class Thread {
 public:
  using Procedure = std::function<void()>;

  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the procedure. `name` (at most 15 bytes are kept) shows in debuggers and /proc.
  // On failure nothing runs, IsRunning() stays false and the status holds the system error.
  Status Start(Procedure procedure, std::string_view name = {});
  void Join();

  bool IsStarted() const { return started_; }  // started and not yet joined
  bool IsRunning() const { return running_.load(std::memory_order_acquire); }

 private:
  static void* Trampoline(void* self);

  pthread_t handle_{};
  bool started_ = false;
  std::atomic<bool> running_{false};
  Procedure procedure_;
  std::string name_;
};

// Kernel id of the calling thread (unique among live threads of the system).
pid_t CurrentThreadId();

}  // namespace os
