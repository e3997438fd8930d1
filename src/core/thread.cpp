/*
 * Builds a recursive lock and a joinable thread on the os layer, whose types stay behind Section,
 * Handle and WakeEvent so that the header needs no platform include. Start publishes the procedure
 * and its argument before the new thread exists; RequestQuit then sets the flag under m_mutex,
 * lets go of it and calls Wake. Wait and Wake meet on the event's lock, where m_waiting decides
 * whether there is a sleeper to signal.
 */
#include "core/thread.h"

#include <chrono>
#include <new>

#include "platform/os/sync.h"
#include "platform/os/thread.h"

// ---------------------------------------------------------------------------------------------
// Mutex

struct Mutex::Section {
  os::RecursiveMutex mutex;
};

Mutex::Mutex() { Init(); }

Mutex::~Mutex() { delete m_section; }

bool Mutex::Init() {
  if (m_section == nullptr) m_section = new (std::nothrow) Section();
  return m_section != nullptr;
}

bool Mutex::Lock() {
  m_section->mutex.Lock();
  return true;
}

void Mutex::Unlock() { m_section->mutex.Unlock(); }

// ---------------------------------------------------------------------------------------------
// Thread

struct Thread::Handle {
  os::Thread thread;
};

struct Thread::WakeEvent {
  os::Event event;
  int holdDepth = 0;  // entries through LockEvent and Wait; changed only by the holder
};

Thread::Thread() : m_mutex(new Mutex()), m_event(new WakeEvent()) {}

Thread::~Thread() {
  // The handle goes first, because a procedure that is still running may use the event and the
  // mutex.
  delete m_handle;  // waits for a thread that was started and not joined
  delete m_event;
  delete m_mutex;
}

bool Thread::Start(ThreadProc procedure, void* argument) {
  if (m_handle != nullptr) return false;
  m_argument = argument;
  m_procedure = procedure;
  // Set before the thread exists: set afterwards, it could overwrite the false stored by a
  // procedure that had already returned.
  m_running.store(true, std::memory_order_release);
  auto* handle = new Handle();
  os::Status status = handle->thread.Start([this] {
    // The exit code is written before the release store, so a caller that sees IsRunning() turn
    // false can read it.
    m_exitCode = m_procedure(m_passSelf ? this : m_argument);
    m_running.store(false, std::memory_order_release);
  });
  if (!status.ok()) {
    delete handle;
    m_lastError = static_cast<uint32_t>(status.code());
    m_running.store(false, std::memory_order_release);
    return false;
  }
  m_handle = handle;
  return true;
}

bool Thread::Join() {
  if (m_handle == nullptr) return false;
  m_handle->thread.Join();
  delete m_handle;
  m_handle = nullptr;
  return true;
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
  e->event.Lock();
  // After one LockEvent held is 2, and both holds are released below; the caller must not call
  // UnlockEvent for its own after Wait.
  const int held = ++e->holdDepth;  // ours plus any the caller already had
  m_waiting.store(true, std::memory_order_seq_cst);
  const os::WaitResult result = e->event.Wait(std::chrono::milliseconds(kWaitMs));
  m_waiting.store(false, std::memory_order_release);
  // The caller's holds end with the sleep, as ours does.
  e->holdDepth = 0;
  for (int i = 0; i < held; ++i) e->event.Unlock();
  switch (result) {
    case os::WaitResult::kWoken:
      return kWoken;
    case os::WaitResult::kTimedOut:
      return kTimedOut;
    default:
      return kWaitFailed;
  }
}

void Thread::Wake() {
  WakeEvent* e = m_event;
  e->event.Lock();
  if (m_waiting.load(std::memory_order_acquire)) {
    // Clearing the flag here makes a second Wake do nothing if it comes before the sleeper has
    // resumed.
    m_waiting.store(false, std::memory_order_release);
    e->event.Wake();
  }
  e->event.Unlock();
}

void Thread::LockEvent() {
  m_event->event.Lock();
  ++m_event->holdDepth;
}

void Thread::UnlockEvent() {
  --m_event->holdDepth;
  m_event->event.Unlock();
}
