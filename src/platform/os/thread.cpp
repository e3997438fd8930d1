/*
 * Runs a stored procedure on a pthread that reads it and the name through `this`, so both stay
 * untouched until Join. started_ is not atomic: Start and Join need one caller at a time.
 */
#include "platform/os/thread.h"

#include <unistd.h>

#include <cerrno>

namespace os {

Thread::~Thread() {
  if (started_) Join();
}

Status Thread::Start(Procedure procedure, std::string_view name) {
  if (started_) return Status::Error(EBUSY, "thread already started");
  procedure_ = std::move(procedure);
  // Linux refuses thread names over 16 bytes, terminator included.
  name_.assign(name.substr(0, 15));
  // Set before the thread exists; set later, it could overwrite the false of a procedure that
  // already returned.
  running_.store(true, std::memory_order_release);
  const int rc = pthread_create(&handle_, nullptr, &Thread::Trampoline, this);
  if (rc != 0) {
    running_.store(false, std::memory_order_release);
    procedure_ = nullptr;
    // pthread_create returns its error instead of setting errno.
    return Status::FromErrno(rc, "create thread", name_);
  }
  started_ = true;
  return Status();
}

void Thread::Join() {
  if (!started_) return;
  pthread_join(handle_, nullptr);
  started_ = false;
}

void* Thread::Trampoline(void* arg) {
  Thread* self = static_cast<Thread*>(arg);
  if (!self->name_.empty()) pthread_setname_np(pthread_self(), self->name_.c_str());
  self->procedure_();
  self->running_.store(false, std::memory_order_release);
  return nullptr;
}

pid_t CurrentThreadId() { return gettid(); }

}  // namespace os
