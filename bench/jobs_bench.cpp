// The job system against a plain pool of the same size (std::mutex, std::condition_variable,
// std::deque): 1M empty jobs end to end, and one job's queue-to-start latency on an idle worker.
// Target: at most 1.5x the pool's time for each.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/job_manager.h"
#include "core/memory_manager.h"

namespace {

constexpr int kWorkers = 2;  // the machine is shared; both sides get the same count
constexpr int kJobs = 1'000'000;
using Clock = std::chrono::steady_clock;

// Worker pool used as the yardstick: Add appends to one queue under mutex_, and each thread runs
// Loop, taking items from the front. mutex_ guards queue_, quit_ and idle_.
class PlainPool {
 public:
  explicit PlainPool(int n) {
    // Threads start in the constructor body, when quit_ and idle_, declared after threads_,
    // already have their initial values.
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~PlainPool() {
    {
      // Set under the mutex so that no worker can test the condition, miss the flag and then sleep
      // through the notify.
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void Add(void (*fn)(void*), void* data) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back({fn, data});
    }
    cv_.notify_one();
  }
  // Workers blocked in the wait. A worker that finds an item lowers idle_ before it gives up the
  // mutex, so a busy one is not counted here.
  int Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_;
  }

 private:
  struct Item {
    void (*fn)(void*);
    void* data;
  };
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      --idle_;
      // Quitting comes before queued items: what is still in the queue is dropped, so callers wait
      // for their jobs before the pool is destroyed.
      if (quit_) return;
      Item item = queue_.front();
      queue_.pop_front();
      // The item was copied out, so the job runs unlocked and neither Add nor the other workers
      // wait for it.
      lock.unlock();
      item.fn(item.data);
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::vector<std::thread> threads_;
  bool quit_ = false;
  int idle_ = 0;
};

void CountJob(void* d) { static_cast<std::atomic<int>*>(d)->fetch_add(1, std::memory_order_relaxed); }

void WaitFor(const std::atomic<int>& counter, int target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void BM_JobManager_EmptyJobs(benchmark::State& state) {
  MemoryManager::Init();
  JobManager m;
  // Init's count is two more than the workers wanted: 4 here for 2 workers, as 3 gives one below.
  m.Init(kWorkers + 2);
  std::atomic<int> done{0};
  int target = 0;
  for (auto _ : state) {
    // done is not reset between rounds, so the target grows with it: 1,000,000, then 2,000,000.
    target += kJobs;
    for (int i = 0; i < kJobs; ++i) m.AddJob(CountJob, &done);
    WaitFor(done, target);
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_JobManager_EmptyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainPool_EmptyJobs(benchmark::State& state) {
  PlainPool pool(kWorkers);
  std::atomic<int> done{0};
  int target = 0;
  for (auto _ : state) {
    target += kJobs;
    for (int i = 0; i < kJobs; ++i) pool.Add(CountJob, &done);
    WaitFor(done, target);
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_PlainPool_EmptyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Stamp {
  std::atomic<int64_t> started{0};
};

void StampJob(void* d) {
  static_cast<Stamp*>(d)->started.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

void BM_JobManager_QueueToStart(benchmark::State& state) {
  JobManager m;
  m.Init(3);  // one worker, so the job always lands on the idle one
  JobWorker* w = m.worker(0);
  Stamp stamp;
  m.AddJob(StampJob, &stamp);
  for (auto _ : state) {
    while (w->state() != JobWorker::kIdle || w->count() != 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // let it fall asleep
    // Zero means not started, so the reset has to come before the job is queued.
    stamp.started.store(0);
    const int64_t t0 = Clock::now().time_since_epoch().count();
    m.AddJob(StampJob, &stamp);
    while (stamp.started.load(std::memory_order_acquire) == 0) {
    }
    // Clock ticks are taken as nanoseconds: a difference of 2500 is reported as 2.5 microseconds.
    state.SetIterationTime(static_cast<double>(stamp.started.load() - t0) * 1e-9);
  }
}
// The count is fixed because manual time leaves out the 500 microsecond sleeps; 2000 rounds
// already sleep for at least a second.
BENCHMARK(BM_JobManager_QueueToStart)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_PlainPool_QueueToStart(benchmark::State& state) {
  PlainPool pool(1);
  Stamp stamp;
  for (auto _ : state) {
    while (pool.Idle() != 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    stamp.started.store(0);
    const int64_t t0 = Clock::now().time_since_epoch().count();
    pool.Add(StampJob, &stamp);
    while (stamp.started.load(std::memory_order_acquire) == 0) {
    }
    state.SetIterationTime(static_cast<double>(stamp.started.load() - t0) * 1e-9);
  }
}
BENCHMARK(BM_PlainPool_QueueToStart)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
