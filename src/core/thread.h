// Locks, events and threads: the recursive `Mutex` and `Thread`, a thin wrapper of an operating
// system thread with a cooperative quit flag, a running flag and a wake event it sleeps on.
//
// A `Thread` is started once, asked to stop with RequestQuit, joined, then destroyed; the
// destructor does not wait for the thread. The procedure polls IsQuitRequested and sleeps with
// Wait between pieces of work; Wait is bounded (10 seconds) so a missed wake only delays it.
// Lock order: a thread's wake event before its owner's `Mutex`; the `Thread`'s own `Mutex` is
// taken last and alone. Wait called while the caller holds the event (LockEvent) releases that
// hold, so that a wake cannot fall between a check made under the event and the sleep.
#pragma once

#include <atomic>
#include <cstdint>

// Recursive lock.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Creates the lock when the constructor could not; true when the lock exists.
  bool Init();
  bool Lock();  // always true
  void Unlock();

 private:
  struct Section;
  Section* m_section = nullptr;
};

// Holds a Mutex for a scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& m) : m_mutex(m) { m_mutex.Lock(); }
  ~MutexLock() { m_mutex.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};

using ThreadProc = uint32_t (*)(void* argument);

class Thread {
 public:
  // Result of Wait.
  static constexpr int kWoken = 0;
  static constexpr int kTimedOut = 1;
  static constexpr int kWaitFailed = -1;
  static constexpr int kWaitMs = 10000;

  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the procedure on a new thread. It receives this Thread, or `argument` once
  // SetPassSelf(false) was called. False (with LastError set) when the thread cannot be created.
  bool Start(ThreadProc procedure, void* argument);
  // Waits without a time limit for the procedure to return; false when not started or already
  // joined. The destructor joins a started thread that was not joined.
  bool Join();

  void RequestQuit();
  bool IsQuitRequested();
  // Sleeps on the wake event for at most 10 seconds: kWoken, kTimedOut or kWaitFailed.
  int Wait();
  // Wakes the thread if it is waiting; otherwise nothing (a later Wait is not shortened).
  void Wake();
  void LockEvent();
  void UnlockEvent();

  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  bool IsWaiting() const { return m_waiting.load(std::memory_order_acquire); }
  uint32_t LastError() const { return m_lastError; }
  uint32_t ExitCode() const { return m_exitCode; }
  void SetPassSelf(bool passSelf) { m_passSelf = passSelf; }

 private:
  struct Handle;
  struct WakeEvent;
  Handle* m_handle = nullptr;  // null until started, and again after Join
  uint32_t m_lastError = 0;    // system error when the thread could not be created
  std::atomic<bool> m_quitRequested{false};
  std::atomic<bool> m_running{false};  // from Start until the procedure returns
  bool m_passSelf = true;
  void* m_argument = nullptr;
  ThreadProc m_procedure = nullptr;
  Mutex* m_mutex = nullptr;            // guards the quit flag
  std::atomic<bool> m_waiting{false};  // true while asleep on the wake event
  WakeEvent* m_event = nullptr;
  uint32_t m_exitCode = 0;
};
