/*
 * Runs queued function calls on a set of worker threads, plus one queue without a thread that
 * Update drains on its caller's thread. AddJob chooses a worker, QueueJob stores the job in that
 * worker's ring, and Procedure repeats Run, which takes a job, calls it and drops its token.
 * Tokens link jobs across workers: a job stays in its ring while a token it depends on is still in
 * the manager's map. Threads start on demand and end after a long idle stretch, and m_state tells
 * producers which of wake, join or start is due. Init must come first, since AddJob returns -1
 * until then.
 */
#include "core/job_manager.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/debug_output.h"
#include "core/error_hook.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "platform/os/clock.h"

namespace {

// Ids only need to be unique; they go on across games.
std::atomic<int64_t> g_nextJobId{0};
constexpr int64_t kSpinMicroseconds = 20;  // before an idle worker sleeps

// Frees only the copied dependency list. The record lives in the ring or on the stack, and data
// stays the caller's business.
void FreeJob(Job* job) {
  MemoryManager::Free(job->dependencies);
  job->dependencies = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// JobWorker

JobWorker::JobWorker(JobManager* manager, int32_t index, bool enabled)
    : m_manager(manager), m_enabled(enabled), m_index(index) {
  m_capacity = kInitialCapacity;
  m_queue = static_cast<Job*>(
      MemoryManager::AllocChecked(sizeof(Job) * static_cast<uint64_t>(m_capacity), "JobWorker", __LINE__, true));
}

JobWorker::~JobWorker() {
  {
    MutexLock start(m_startLock);
    m_mutex.Lock();
    if (m_thread != nullptr && state() != kStopping && state() != kFinished) m_state.store(kStopping);
    Thread* t = m_thread;
    // Dropped before the join, because the thread may need this Mutex to finish its current pass
    // through Run.
    m_mutex.Unlock();
    if (t != nullptr) {
      t->RequestQuit();
      t->Join();
      delete t;
      m_thread = nullptr;
    }
  }
  while (m_count.load() > 0) {
    FreeJob(&m_queue[m_head]);
    m_head = (m_head + 1) % m_capacity;
    m_count.fetch_sub(1);
  }
  MemoryManager::Free(m_queue);
}

// The record is built, and its token reference taken, before the queue is locked. Once the job is
// visible a worker may run it at once, and the release after the run must find the reference
// already counted. A null function returns before anything is acquired or allocated.
int64_t JobWorker::QueueJob(JobFn function, void* data, int32_t token, const int32_t* dependencies,
                            int32_t dependencyCount) {
  if (function == nullptr) return -1;
  Job job;
  job.id = g_nextJobId.fetch_add(1, std::memory_order_relaxed);
  job.function = function;
  job.data = data;
  job.token = -1;
  job.dependencies = nullptr;
  job.dependencyCount = 0;
  if (token >= 0) {
    // An unknown token is reported and not held, so its release after the run reports nothing more.
    if (m_manager->AcquireLocked(token, "JobManager::AcquireTaskToken()")) job.token = token;
  }
  if (dependencies != nullptr && dependencyCount > 0) {
    job.dependencies = static_cast<int32_t*>(
        MemoryManager::AllocChecked(sizeof(int32_t) * static_cast<uint64_t>(dependencyCount), "Job", __LINE__));
    // Copied because the job may start long after the caller's array is gone.
    std::memcpy(job.dependencies, dependencies, sizeof(int32_t) * static_cast<size_t>(dependencyCount));
    job.dependencyCount = dependencyCount;
  }

  m_mutex.Lock();
  // One slot stays free, so head equal to tail can only mean an empty ring. With capacity 8, the
  // eighth job finds a count of 7 and doubles the ring to 16 first.
  if (m_count.load(std::memory_order_relaxed) >= m_capacity - 1) {
    const int32_t old = m_capacity;
    const int32_t grown = old > 0 ? old * 2 : 2;
    m_queue = static_cast<Job*>(
        MemoryManager::ReAlloc(m_queue, sizeof(Job) * static_cast<uint64_t>(grown), "JobWorker", __LINE__));
    // With capacity 8, head 5 and tail 4, the jobs sit in slots 5 to 7 and 0 to 3. Slots 0 to 3
    // are copied to 8 to 11 and tail becomes 12, so the order from head on is unbroken.
    if (m_tail < m_head) {
      // The wrapped part moves behind the old end so the ring reads in order again.
      std::memcpy(m_queue + old, m_queue, sizeof(Job) * static_cast<size_t>(m_tail));
      m_tail += old;
    }
    m_capacity = grown;
  }
  m_queue[m_tail] = job;
  m_tail = (m_tail + 1) % m_capacity;
  const int32_t count = m_count.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (count > m_peak) m_peak = count;
  // A running worker checks its queue again before it sleeps (under this Mutex), so it needs
  // nothing more. That is the common case and touches no thread.
  const bool running = state() == kRunning;
  m_mutex.Unlock();
  if (!running) WakeOrStart();
  return job.id;
}

// Reads the state afresh, as it may have changed since QueueJob let go of the Mutex. A finished
// thread is joined and replaced, a missing one is started if the worker is enabled, and a sleeping
// one is woken. After a start, st still holds kNoThread, so the new thread gets no extra wake.
void JobWorker::WakeOrStart() {
  MutexLock start(m_startLock);  // keeps m_thread alive until we are done with it
  while (m_thread != nullptr && state() == kStopping) std::this_thread::yield();  // about to return
  m_mutex.Lock();
  int32_t st = state();
  if (st == kFinished) {
    JoinFinishedLocked();
    st = kNoThread;
  }
  if (st == kNoThread && m_enabled) Start();
  m_mutex.Unlock();
  // Outside the Mutex (the wake takes the thread's event, which comes first in the lock order).
  if (st == kIdle && m_thread != nullptr) m_thread->Wake();
}

void JobWorker::Start() {
  if (m_thread != nullptr) {
    CORE_DEBUG("Job worker thread %d being restarted incorrectly\n", m_index);
    m_thread->RequestQuit();
    m_thread->Join();
    delete m_thread;
    m_thread = nullptr;
  }
  Thread* t = new Thread();
  t->SetPassSelf(false);
  m_thread = t;
  if (t->Start(&JobWorker::Procedure, this)) {
    // The caller still holds the Mutex, which the new thread needs before it can go idle, so this
    // store cannot overwrite a later kIdle.
    m_state.store(kRunning, std::memory_order_release);
  } else {
    // Stays in state 0; a later QueueJob tries again.
    m_thread = nullptr;
    delete t;
  }
}

// Joining with the Mutex held cannot deadlock: storing kFinished is the last thing Procedure does
// with the worker, so the thread no longer wants the lock.
void JobWorker::JoinFinishedLocked() {
  if (m_thread != nullptr) {
    m_thread->Join();
    delete m_thread;
    m_thread = nullptr;
  }
  m_state.store(kNoThread, std::memory_order_release);
}

// The start lock keeps WakeOrStart and Stop from joining the same thread at the same time. A
// worker in another state is left alone without touching its queue lock.
void JobWorker::Reap() {
  MutexLock start(m_startLock);
  if (state() != kFinished) return;
  MutexLock lock(m_mutex);
  JoinFinishedLocked();
}

uint32_t JobWorker::Procedure(void* argument) {
  auto* worker = static_cast<JobWorker*>(argument);
  Thread* self = worker->m_thread;  // published before the thread was created
  while (!self->IsQuitRequested()) worker->Run(true);
  worker->m_state.store(kFinished, std::memory_order_release);
  return 0;
}

// Needs the Mutex held. Scans from the head for the first job with no pending dependency, so a
// blocked job does not hold up those behind it.
bool JobWorker::TakeRunnable(Job* out) {
  const int32_t count = m_count.load(std::memory_order_acquire);
  int32_t chosen = -1;
  int32_t slot = m_head;
  for (int32_t i = 0; i < count; ++i) {
    const Job& job = m_queue[slot];
    if (job.dependencyCount <= 0 || !m_manager->AnyTaskTokenPending(job.dependencies, job.dependencyCount)) {
      chosen = slot;
      break;
    }
    if (++slot == m_capacity) slot = 0;
  }
  if (chosen < 0) return false;
  *out = m_queue[chosen];
  // The head job fills the gap, which avoids shifting the ring but changes the order. If A and B
  // are blocked and C can run, C is taken, A moves into C's slot and the queue reads B, A.
  if (chosen != m_head) m_queue[chosen] = m_queue[m_head];
  if (++m_head == m_capacity) m_head = 0;
  m_count.fetch_sub(1, std::memory_order_acq_rel);
  // Set before the lock drops so the job is never neither queued nor current.
  m_currentJob.store(out->id, std::memory_order_release);
  return true;
}

// One pass of the worker. With onThread false it neither sleeps nor changes the state, which lets
// the main thread step a queue through RunOne.
JobWorker::Step JobWorker::Run(bool onThread) {
  Thread* self = onThread ? m_thread : nullptr;
  if (m_count.load(std::memory_order_acquire) > 0) {
    // Stored only on a change: producers probe this line for every job.
    if (self != nullptr && state() != kRunning) m_state.store(kRunning, std::memory_order_release);
    Job job;
    m_mutex.Lock();
    // The first check was made without the lock, and RemoveJob may have taken the last job since.
    if (m_count.load(std::memory_order_acquire) == 0) {
      m_mutex.Unlock();
      return Step::kEmpty;
    }
    const bool found = TakeRunnable(&job);
    m_mutex.Unlock();
    if (!found) {
      // Releasing a token wakes no worker, so a blocked queue is polled. The state stays kRunning
      // meanwhile, and the idle time does not run.
      if (self != nullptr) os::SleepFor(std::chrono::microseconds(250));
      return Step::kBlocked;
    }
    job.function(job.data);
    // The token goes before the current id is cleared, so whoever sees the job as complete finds
    // its reference already dropped.
    if (job.token >= 0) m_manager->ReleaseTaskToken(job.token);
    m_currentJob.store(-1, std::memory_order_release);
    FreeJob(&job);
    return Step::kRan;
  }
  if (self == nullptr) return Step::kEmpty;

  // A short spin first: a producer that is just behind its workers then never pays for a sleep
  // and a wake per job.
  const int64_t spinEnd = os::MonotonicMicroseconds() + kSpinMicroseconds;
  do {
    for (int i = 0; i < 16; ++i) {
      if (m_count.load(std::memory_order_acquire) != 0) return Step::kEmpty;
      __builtin_ia32_pause();
    }
  } while (os::MonotonicMicroseconds() < spinEnd);
  // The event is taken before the Mutex, as the lock order demands. A producer that queues after
  // the check below finds kIdle, and its wake has to wait until the sleep gives up the event.
  self->LockEvent();
  m_mutex.Lock();
  if (m_count.load(std::memory_order_acquire) != 0) {
    m_mutex.Unlock();
    self->UnlockEvent();
    return Step::kEmpty;
  }
  if (state() == kStopping || self->IsQuitRequested()) {
    // Stop got here first; do not fall asleep on it.
    m_mutex.Unlock();
    self->UnlockEvent();
    return Step::kEmpty;
  }
  const int64_t now = m_manager->Now();
  // The state stays kIdle over repeated wakes, so m_idleSince marks the start of the whole idle
  // stretch. If that is 1,000,000, a wake at 10,999,999 sleeps again and one at 11,000,000 ends
  // the thread.
  if (state() != kIdle) {
    m_idleSince = now;
    m_state.store(kIdle, std::memory_order_release);
  } else if (now - m_idleSince >= kIdleLimitUs) {
    m_state.store(kStopping, std::memory_order_release);
    self->RequestQuit();
    m_mutex.Unlock();
    self->UnlockEvent();
    return Step::kEmpty;
  }
  m_mutex.Unlock();
  // Stop may have stored kStopping since the Mutex was released; then the thread must go round to
  // see the quit request rather than sleep.
  if (state() == kIdle) {
    self->Wait();  // ends the hold on the event with the sleep
  } else {
    self->UnlockEvent();
  }
  return Step::kEmpty;
}

bool JobWorker::RunOne() { return Run(false) != Step::kBlocked; }

void JobWorker::Poke() {
  MutexLock start(m_startLock);
  if (m_thread != nullptr) m_thread->Wake();
}

// The thread is joined first, so the leftover jobs have no second consumer. They run strictly from
// the head and their dependencies are not looked at, so a pending token cannot hold up the
// shutdown.
void JobWorker::Stop() {
  MutexLock start(m_startLock);
  Thread* t = nullptr;
  m_mutex.Lock();
  if (m_thread != nullptr) {
    t = m_thread;
    const int32_t st = state();
    if (st != kStopping && st != kFinished) m_state.store(kStopping, std::memory_order_release);
  }
  m_mutex.Unlock();
  if (t != nullptr) {
    t->RequestQuit();  // outside the Mutex: it takes the thread's wake event
    t->Join();
    m_mutex.Lock();
    delete t;
    m_thread = nullptr;
    m_state.store(kNoThread, std::memory_order_release);
    m_mutex.Unlock();
  }
  // Leftover jobs run here, one at a time, so that a job may queue more work.
  for (;;) {
    m_mutex.Lock();
    if (m_count.load(std::memory_order_acquire) == 0) {
      m_head = m_tail = 0;
      m_mutex.Unlock();
      break;
    }
    Job job = m_queue[m_head];
    m_head = (m_head + 1) % m_capacity;
    m_count.fetch_sub(1, std::memory_order_acq_rel);
    m_currentJob.store(job.id, std::memory_order_release);
    m_mutex.Unlock();
    job.function(job.data);
    m_currentJob.store(-1, std::memory_order_release);
    FreeJob(&job);
  }
}

// Finds queued jobs only; one that is already running is not in the ring and gives false.
bool JobWorker::RemoveJob(int64_t id) {
  Job removed{};
  bool found = false;
  {
    MutexLock lock(m_mutex);
    const int32_t count = m_count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t slot = (m_head + i) % m_capacity;
      if (m_queue[slot].id != id) continue;
      removed = m_queue[slot];
      found = true;
      // Closes the gap by shifting, so the other jobs keep their order. With capacity 8 and jobs
      // in slots 6, 7 and 0, removing slot 7 moves slot 0 into it and tail goes from 1 back to 0.
      for (int32_t k = i; k + 1 < count; ++k) {
        m_queue[(m_head + k) % m_capacity] = m_queue[(m_head + k + 1) % m_capacity];
      }
      m_tail = (m_tail - 1 + m_capacity) % m_capacity;
      m_count.fetch_sub(1, std::memory_order_acq_rel);
      break;
    }
  }
  if (!found) return false;
  // The job's reference dies with it; otherwise whatever waits on the token would wait forever.
  if (removed.token >= 0) m_manager->ReleaseTaskToken(removed.token);
  FreeJob(&removed);
  return true;
}

// The current id and the ring are read under the Mutex that TakeRunnable's caller holds, so a job
// moving from one to the other is not missed.
bool JobWorker::HasJob(int64_t id) {
  MutexLock lock(m_mutex);
  if (m_currentJob.load(std::memory_order_acquire) == id) return true;
  const int32_t count = m_count.load(std::memory_order_acquire);
  for (int32_t i = 0; i < count; ++i) {
    if (m_queue[(m_head + i) % m_capacity].id == id) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// JobManager

JobManager::~JobManager() {
  if (m_mainWorker == nullptr) return;
  // Stop runs the leftover jobs, whereas deleting a worker would free them without running them.
  StopAll();
  for (int32_t i = 0; i < m_workerCount; ++i) delete m_workers[i];
  delete[] m_workers;
  delete m_mainWorker;
}

void JobManager::Init(int logicalProcessors) {
  if (m_mainWorker != nullptr) return;
  if (logicalProcessors < 1) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    logicalProcessors = online > 0 ? static_cast<int>(online) : 1;
  }
  // Eight processors give 6 workers; three or fewer give 1.
  m_workerCount = logicalProcessors - 2 > 1 ? logicalProcessors - 2 : 1;
  m_workers = new JobWorker*[static_cast<size_t>(m_workerCount)];
  for (int32_t i = 0; i < m_workerCount; ++i) m_workers[i] = new JobWorker(this, i, true);
  m_mainWorker = new JobWorker(this, -1, false);
  m_tokens.Init(8);
}

int64_t JobManager::Now() const { return m_clock != nullptr ? m_clock() : Timing_GetTime(); }

// Looks at up to eight workers, in order when there are no more than that, otherwise at random
// with repeats possible. The first empty, sleeping worker wins outright; failing that, the
// shortest queue does, and a tie goes to the one seen first. An empty worker without a thread does
// not end the search, so a sleeping one later on is preferred to starting a thread. The counts
// leave out running jobs and may be outdated by the time the job is queued.
int64_t JobManager::AddJob(JobFn function, void* data, int32_t token, const int32_t* dependencies,
                           int32_t dependencyCount) {
  if (m_mainWorker == nullptr) return -1;
  if (m_workerCount == 0) return m_mainWorker->QueueJob(function, data, token, dependencies, dependencyCount);
  const int32_t probes = m_workerCount < 8 ? m_workerCount : 8;
  JobWorker* best = nullptr;
  int32_t bestCount = 0;
  for (int32_t p = 0; p < probes; ++p) {
    JobWorker* w = m_workerCount <= 8 ? m_workers[p] : m_workers[std::rand() % m_workerCount];
    const int32_t count = w->count();
    if (count == 0 && w->state() == JobWorker::kIdle) {
      best = w;
      break;
    }
    if (best == nullptr || count < bestCount) {
      best = w;
      bestCount = count;
    }
  }
  if (best == nullptr) return -1;
  return best->QueueJob(function, data, token, dependencies, dependencyCount);
}

// The count starts at 1 for the creator, who must release it too. With two jobs holding the token
// the count is 3, and jobs that depend on it can start only after all three releases.
int32_t JobManager::CreateTaskToken() {
  MutexLock lock(m_tokenLock);
  const int32_t token = m_tokenCounter.fetch_add(1);
  if (m_tokenCounter.load() < 0) m_tokenCounter.store(0);  // wrapped round: numbering starts again
  m_tokens.Insert(token, 1);
  return token;
}

// Takes m_tokenLock itself. The result tells QueueJob whether a reference was really added.
bool JobManager::AcquireLocked(int32_t token, const char* caller) {
  bool known;
  {
    MutexLock lock(m_tokenLock);
    int32_t* count = m_tokens.FindValue(token);
    known = count != nullptr;
    if (known) ++*count;
  }
  // Reported outside the lock: the error handler may not return.
  if (!known) Core_RuntimeError("%s - token %d doesn't exist\n", caller, token);
  return known;
}

void JobManager::AcquireTaskToken(int32_t token) { AcquireLocked(token, "JobManager::AcquireTaskToken()"); }

void JobManager::ReleaseTaskToken(int32_t token) {
  enum { kOk, kUnknown, kNegative } outcome = kOk;
  int32_t newCount = 0;
  {
    MutexLock lock(m_tokenLock);
    int32_t* count = m_tokens.FindValue(token);
    if (count == nullptr) {
      outcome = kUnknown;
    } else {
      newCount = *count - 1;
      if (newCount == 0) {
        // Being in the map is what makes a token pending, so the last release must remove the
        // entry, not store a zero.
        m_tokens.Remove(token);
      } else if (newCount < 0) {
        outcome = kNegative;
      } else {
        *count = newCount;
      }
    }
  }
  if (outcome == kUnknown) {
    Core_RuntimeError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
  } else if (outcome == kNegative) {
    Core_RuntimeError(
        "JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an acquire?\n",
        token, newCount);
  }
}

bool JobManager::IsTaskTokenPending(int32_t token) {
  MutexLock lock(m_tokenLock);
  return m_tokens.FindValue(token) != nullptr;
}

// Checks the whole list under one lock. A token that is not in the map counts as released.
bool JobManager::AnyTaskTokenPending(const int32_t* tokens, int32_t count) {
  if (tokens == nullptr || count < 1) return false;
  MutexLock lock(m_tokenLock);
  for (int32_t i = 0; i < count; ++i) {
    if (m_tokens.FindValue(tokens[i]) != nullptr) return true;
  }
  return false;
}

bool JobManager::CancelJob(int64_t id) {
  if (m_mainWorker == nullptr) return false;
  for (int32_t i = 0; i < m_workerCount; ++i) {
    if (m_workers[i]->RemoveJob(id)) return true;
  }
  return m_mainWorker->RemoveJob(id);
}

// A job stays on the worker it was queued to, so asking the workers one after another cannot miss
// it. A cancelled job counts as complete too.
bool JobManager::IsJobComplete(int64_t id) {
  if (m_mainWorker == nullptr) return true;
  for (int32_t i = 0; i < m_workerCount; ++i) {
    if (m_workers[i]->HasJob(id)) return false;
  }
  return !m_mainWorker->HasJob(id);
}

// The budget is checked between jobs and cuts none short. With a budget of 2000 and jobs of 900
// each, the checks see 900, 1800 and 2700, so three jobs run and 0 is returned.
int64_t JobManager::Update(int64_t budgetUs) {
  if (m_mainWorker == nullptr) return budgetUs > 0 ? budgetUs : 0;
  const int64_t start = Now();
  do {
    if (m_mainWorker->count() == 0) break;
    // The result is not used, so a queue of blocked jobs is tried again until the budget is spent
    // or a token is released.
    m_mainWorker->RunOne();
  } while (Now() - start < budgetUs);
  ReapOne(m_reapFrame++);
  const int64_t left = budgetUs - (Now() - start);
  return left > 0 ? left : 0;
}

void JobManager::ReapOne(uint64_t frame) {
  if (m_workerCount <= 0) return;
  // Takes the workers in turn, at most one join per call: with 6 workers, frame 13 looks at worker
  // 1.
  m_workers[frame % static_cast<uint64_t>(m_workerCount)]->Reap();
}

void JobManager::StopAll() {
  if (m_mainWorker == nullptr) return;
  for (int32_t i = 0; i < m_workerCount; ++i) m_workers[i]->Stop();
  m_mainWorker->Stop();
}

// Only constructs the manager. Until Init has run, AddJob returns -1 and Update hands back its
// budget.
JobManager* JobManager_Get() {
  // Never destroyed: the process does not stop its workers on exit.
  // Process-wide: the worker threads serve every game.
  static JobManager* manager = new JobManager();
  return manager;
}
