#include "core/thread.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

#include "core/memory_manager.h"

namespace {

void InitRecursive(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

template <typename T>
T* AllocCleared() {
  void* block = MemoryManager::AllocChecked(sizeof(T), nullptr, 0, true);
  if (block == nullptr) std::abort();  // the failure handler returned: nothing sensible is left
  return static_cast<T*>(block);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mutex

struct Mutex::Section {
  pthread_mutex_t mutex;
};

Mutex::Mutex() { Init(); }

Mutex::~Mutex() {
  if (m_section != nullptr) {
    pthread_mutex_destroy(&m_section->mutex);
    std::free(m_section);
  }
}

bool Mutex::Init() {
  if (m_section != nullptr) return true;
  auto* section = static_cast<Section*>(std::malloc(sizeof(Section)));
  if (section == nullptr) return false;
  InitRecursive(&section->mutex);
  m_section = section;
  return true;
}

bool Mutex::Lock() {
  pthread_mutex_lock(&m_section->mutex);
  return true;
}

void Mutex::Unlock() { pthread_mutex_unlock(&m_section->mutex); }

// ---------------------------------------------------------------------------------------------
// Thread

struct Thread::Handle {
  pthread_t thread;
};

struct Thread::WakeEvent {
  pthread_mutex_t section;     // recursive
  pthread_cond_t condition;    // on the monotonic clock
  std::atomic<int> holdDepth;  // entries of the section through the event's own operations
};

Thread::Thread() : m_mutex(new Mutex()) {}

Thread::~Thread() {
  if (m_handle != nullptr) {
    // Owners join first; a thread still running is left to finish on its own.
    pthread_detach(m_handle->thread);
    delete m_handle;
  }
  if (m_event != nullptr) {
    pthread_cond_destroy(&m_event->condition);
    pthread_mutex_destroy(&m_event->section);
    MemoryManager::Free(m_event);
  }
  delete m_mutex;
}

void* Thread::Trampoline(void* self) {
  Thread* t = static_cast<Thread*>(self);
  const uint32_t result = t->m_procedure(t->m_passSelf ? t : t->m_argument);
  t->m_exitCode = result;
  t->m_running.store(false, std::memory_order_release);
  return nullptr;
}

bool Thread::Start(ThreadProc procedure, void* argument) {
  if (m_handle != nullptr) return false;
  m_argument = argument;
  m_procedure = procedure;
  // The event exists before the thread so that its first Wait never finds it missing.
  if (m_event == nullptr) {
    WakeEvent* event = AllocCleared<WakeEvent>();
    InitRecursive(&event->section);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&event->condition, &attr);
    pthread_condattr_destroy(&attr);
    event->holdDepth.store(0);
    m_event = event;
  }
  m_running.store(true, std::memory_order_release);
  auto* handle = new (std::nothrow) Handle();
  const int error = handle ? pthread_create(&handle->thread, nullptr, &Trampoline, this) : ENOMEM;
  if (error != 0) {
    delete handle;
    m_lastError = static_cast<uint32_t>(error);
    m_running.store(false, std::memory_order_release);
    return false;
  }
  m_handle = handle;
  return true;
}

bool Thread::Join() {
  if (m_handle == nullptr) return false;
  const bool joined = pthread_join(m_handle->thread, nullptr) == 0;
  delete m_handle;
  m_handle = nullptr;
  return joined;
}

void Thread::RequestQuit() {
  // The flag is set before the wake so that the woken thread's next poll sees it.
  m_mutex->Lock();
  m_quitRequested.store(true, std::memory_order_release);
  m_mutex->Unlock();
  Wake();
}

bool Thread::IsQuitRequested() {
  m_mutex->Lock();
  const bool quit = m_quitRequested.load(std::memory_order_acquire);
  m_mutex->Unlock();
  return quit;
}

int Thread::Wait() {
  WakeEvent* e = m_event;
  if (e == nullptr) return kWaitFailed;
  pthread_mutex_lock(&e->section);
  e->holdDepth.fetch_add(1);
  // The condition wait releases the section only once: drop the caller's own hold first.
  while (e->holdDepth.load() > 1) {
    e->holdDepth.fetch_sub(1);
    pthread_mutex_unlock(&e->section);
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += kWaitMs / 1000;
  m_waiting.store(true, std::memory_order_seq_cst);
  int rc = 0;
  // Wake clears the waiting flag under the section; anything else waking us is spurious.
  while (m_waiting.load(std::memory_order_acquire)) {
    rc = pthread_cond_timedwait(&e->condition, &e->section, &deadline);
    if (rc != 0) break;
  }
  const bool woken = !m_waiting.load(std::memory_order_acquire);
  m_waiting.store(false, std::memory_order_release);
  e->holdDepth.fetch_sub(1);
  pthread_mutex_unlock(&e->section);
  if (woken) return kWoken;
  return rc == ETIMEDOUT ? kTimedOut : kWaitFailed;
}

void Thread::Wake() {
  WakeEvent* e = m_event;
  if (e == nullptr) return;
  pthread_mutex_lock(&e->section);
  e->holdDepth.fetch_add(1);
  if (m_waiting.load(std::memory_order_acquire)) {
    m_waiting.store(false, std::memory_order_release);
    pthread_cond_signal(&e->condition);
  }
  e->holdDepth.fetch_sub(1);
  pthread_mutex_unlock(&e->section);
}

void Thread::LockEvent() {
  if (m_event == nullptr) return;
  pthread_mutex_lock(&m_event->section);
  m_event->holdDepth.fetch_add(1);
}

void Thread::UnlockEvent() {
  if (m_event == nullptr) return;
  m_event->holdDepth.fetch_sub(1);
  pthread_mutex_unlock(&m_event->section);
}
