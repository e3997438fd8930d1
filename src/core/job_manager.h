// Job system: work items run off the main thread (image decoding, texture and skeleton loading,
// zip and buffer I/O, file reads), plus a thread-less queue drained on the main thread within a
// time budget.
//
// `JobManager` owns one `JobWorker` per logical processor beyond two (at least one) and a
// main-thread worker (index -1) that never starts a thread. Each worker keeps a ring of job
// records (held by value, so queueing allocates nothing but a copy of the dependency list) and,
// while it has work, one `Thread`. An idle worker spins for up to 20 microseconds, then sleeps on
// its thread's wake event; idle for 10 seconds it lets its thread end (state 4), the frame's
// reaping joins it (state 0) and the next job starts a fresh one.
//
// Task tokens are reference counted: a job may hold a token (released after it ran) and may name
// tokens it depends on; it is not started while any of them is still registered.
//
// Threading: AddJob, QueueJob, the token calls, CancelJob and IsJobComplete may be called from any
// thread. Update, RunOne of the main-thread worker, Reap and StopAll belong to the main thread.
// Lock order: a worker's start lock → its thread's wake event → its Mutex → the manager's Mutex.
// A producer wakes the worker after leaving its Mutex, and only when it was not running; the
// worker decides to sleep while holding its wake event, which the wake also takes, so no wake is
// lost between its check and its sleep. The start lock keeps the thread alive for the wake.
// Count, state and current job id are atomics so that AddJob probes workers without locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/hash_map.h"
#include "core/thread.h"

class JobManager;

using JobFn = void (*)(void* data);
using JobClockFn = int64_t (*)();  // microseconds

struct Job {
  int64_t id;
  JobFn function;
  void* data;
  int32_t token;          // held and released after the job ran; -1 for none
  int32_t* dependencies;  // copy of the caller's tokens, null when none
  int32_t dependencyCount;
};

class JobWorker {
 public:
  enum State : int32_t { kNoThread = 0, kRunning = 1, kIdle = 2, kStopping = 3, kFinished = 4 };
  static constexpr int64_t kIdleLimitUs = 10'000'000;
  static constexpr int32_t kInitialCapacity = 8;

  JobWorker(JobManager* manager, int32_t index, bool enabled);
  ~JobWorker();  // stops the thread; leftover jobs are freed without running
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // Queues a job; its id, or -1 for a null function.
  int64_t QueueJob(JobFn function, void* data, int32_t token = -1, const int32_t* dependencies = nullptr,
                   int32_t dependencyCount = 0);
  // One step on the calling thread: runs the first queued job whose dependencies are released.
  // True when the queue was empty or a job ran; false when every queued job is blocked.
  bool RunOne();
  // Asks the thread to quit and joins it, then runs every job still queued on the calling thread
  // (their tokens are kept) and empties the queue.
  void Stop();
  // Joins a finished thread (state 4) and returns the worker to state 0.
  void Reap();

  bool RemoveJob(int64_t id);  // a queued job: removed without running, freed
  bool HasJob(int64_t id);     // queued or running

  int32_t index() const { return m_index; }
  int32_t count() const { return m_count.load(std::memory_order_acquire); }
  int32_t state() const { return m_state.load(std::memory_order_acquire); }
  int32_t capacity() const { return m_capacity; }
  int32_t peak() const { return m_peak; }
  int64_t currentJob() const { return m_currentJob.load(std::memory_order_acquire); }
  bool enabled() const { return m_enabled; }
  // A disabled worker never starts a thread: its jobs wait for RunOne or Stop.
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  // Wakes the sleeping thread so that it re-checks its queue and its idle time.
  void Poke();

 private:
  static uint32_t Procedure(void* worker);
  enum class Step { kRan, kEmpty, kBlocked };
  Step Run(bool sleepWhenBlocked);
  void WakeOrStart();         // after queueing to a worker that is not running
  void Start();               // Mutex held; thread gone
  void JoinFinishedLocked();  // Mutex held; state 4
  bool TakeRunnable(Job* out);

  JobManager* m_manager;
  bool m_enabled;
  Thread* m_thread = nullptr;  // replaced only under m_startLock and m_mutex
  Job* m_queue = nullptr;  // ring of job records, held by value (no block per job)
  int32_t m_head = 0;
  int32_t m_tail = 0;
  alignas(64) std::atomic<int32_t> m_count{0};  // probed by producers with m_state
  int32_t m_capacity = 0;
  int32_t m_peak = 0;
  int32_t m_index;
  std::atomic<int32_t> m_state{kNoThread};
  alignas(64) std::atomic<int64_t> m_currentJob{-1};  // apart from what producers probe
  Mutex m_mutex;      // the queue
  Mutex m_startLock;  // producers: the thread pointer stays valid while one is held
  int64_t m_idleSince = -1;
};

class JobManager {
 public:
  JobManager() = default;
  ~JobManager();  // StopAll, then frees the workers
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // Creates the workers for this many logical processors (the machine's when below 1).
  void Init(int logicalProcessors = 0);
  bool IsInitialised() const { return m_mainWorker != nullptr; }

  // Picks a worker and queues the job there; the job id, or -1.
  int64_t AddJob(JobFn function, void* data, int32_t token = -1, const int32_t* dependencies = nullptr,
                 int32_t dependencyCount = 0);

  int32_t CreateTaskToken();
  void AcquireTaskToken(int32_t token);
  void ReleaseTaskToken(int32_t token);
  bool IsTaskTokenPending(int32_t token);
  bool AnyTaskTokenPending(const int32_t* tokens, int32_t count);

  bool CancelJob(int64_t id);
  bool IsJobComplete(int64_t id);

  // Runs main-thread jobs until the queue is empty or the budget is spent (at least one step when
  // a job is queued), then reaps one worker. Returns the microseconds left.
  int64_t Update(int64_t budgetUs);
  // The frame's reaping: joins the thread of worker (frame mod worker count) when it has finished.
  void ReapOne(uint64_t frame);
  void StopAll();

  int32_t workerCount() const { return m_workerCount; }
  JobWorker* worker(int32_t i) const { return (i >= 0 && i < m_workerCount) ? m_workers[i] : nullptr; }
  JobWorker* mainThreadWorker() const { return m_mainWorker; }

  // The clock of idle times and the budget (Timing_GetTime by default).
  void SetClock(JobClockFn clock) { m_clock = clock; }
  int64_t Now() const;

 private:
  friend class JobWorker;
  bool AcquireLocked(int32_t token, const char* caller);

  JobWorker** m_workers = nullptr;
  int32_t m_workerCount = 0;
  JobWorker* m_mainWorker = nullptr;
  std::atomic<int32_t> m_tokenCounter{0};
  CHashMap<int32_t, int32_t> m_tokens;
  Mutex m_tokenLock;
  JobClockFn m_clock = nullptr;
  uint64_t m_reapFrame = 0;
};

// The process-wide manager that start-up initialises.
JobManager* JobManager_Get();
