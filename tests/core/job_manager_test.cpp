/*
 * Tests how JobManager spreads jobs over workers, holds jobs back on task tokens, keeps to a time
 * budget and stops or restarts threads. Many cases drive a disabled worker or the main-thread
 * worker by hand with RunOne, so the order of jobs is fixed and can be checked exactly. Cases with
 * real threads count runs in atomics and poll with WaitUntil. A fixture collects runtime errors
 * and debug text in static storage, and a fake clock lets budget and idle time advance without
 * waiting.
 */
#include "core/job_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_output.h"
#include "core/error_hook.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls the condition about every millisecond and returns false once the limit has passed. The
// limit is an upper bound, so a passing test does not wait for it; callers assert the result
// because thread timing is not predictable.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runtime errors and debug-console text of the code under test.
struct Captured {
  // Function-local statics are used because the handlers installed by the fixture capture nothing.
  // They outlive each test, so SetUp clears them.
  static std::vector<std::string>& Errors() {
    static std::vector<std::string> v;
    return v;
  }
  static std::string& Debug() {
    static std::string s;
    return s;
  }
};

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Captured::Errors().clear();
    Captured::Debug().clear();
    prevError_ = Core_SetErrorHandler([](const char* text) { Captured::Errors().push_back(text); });
    prevSink_ = Output_SetSink([](OutputChannel channel, const char* text) {
      if (channel == OutputChannel::Debug) Captured::Debug() += text;
    });
  }
  void TearDown() override {
    // The previous handlers go back in place so that later tests in the process do not report into
    // this fixture's storage.
    Core_SetErrorHandler(prevError_);
    Output_SetSink(prevSink_);
  }
  CoreErrorHandler prevError_ = nullptr;
  OutputSinkFn prevSink_ = nullptr;
};

// Time in microseconds, moved by hand. It is atomic because worker threads may read it while a
// test advances it.
std::atomic<int64_t> g_fakeNow{0};
int64_t FakeClock() { return g_fakeNow.load(); }

// The data points to a target vector and the value to add. Nothing locks the vector, so the tests
// queue this job just on the main-thread worker, which they step themselves.
void Append(void* data) {
  auto* p = static_cast<std::pair<std::vector<int>*, int>*>(data);
  p->first->push_back(p->second);
}

void Count(void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); }
void Nothing(void*) {}

TEST_F(JobTest, WorkerCountFollowsProcessors) {
  struct Case {
    int cpus, workers;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {10, 8}, {16, 14}};
  for (const Case& c : cases) {
    JobManager m;
    m.Init(c.cpus);
    EXPECT_EQ(m.workerCount(), c.workers) << c.cpus;
    EXPECT_EQ(m.mainThreadWorker()->index(), -1);
    EXPECT_FALSE(m.mainThreadWorker()->enabled());
  }
}

TEST_F(JobTest, ChoiceTakesIdleEmptyWorkerElseFewestQueuedLowestIndex) {
  JobManager m;
  m.Init(5);  // three workers
  // Disabled workers keep their jobs queued, which makes the queue lengths checked below stable.
  for (int i = 0; i < 3; ++i) m.worker(i)->SetEnabled(false);
  std::atomic<int> ran{0};
  // Never started workers count with their queue length: 0,0,0 -> worker 0.
  m.AddJob(Count, &ran);
  EXPECT_EQ(m.worker(0)->count(), 1);
  m.AddJob(Count, &ran);  // 1,0,0 -> worker 1
  m.AddJob(Count, &ran);  // 1,1,0 -> worker 2
  m.AddJob(Count, &ran);  // 1,1,1 -> worker 0
  EXPECT_EQ(m.worker(0)->count(), 2);
  EXPECT_EQ(m.worker(1)->count(), 1);
  EXPECT_EQ(m.worker(2)->count(), 1);
  m.AddJob(Count, &ran);  // 2,1,1 -> worker 1 (lowest index among the fewest)
  EXPECT_EQ(m.worker(1)->count(), 2);

  // An idle worker with an empty queue wins over an equally empty, lower-indexed one.
  m.worker(2)->SetEnabled(true);
  m.worker(2)->RunOne();  // empties it; it has no thread yet
  // The worker is enabled now, so this job gives it a thread, which goes idle once the queue is
  // empty.
  m.worker(2)->QueueJob(Count, &ran);
  ASSERT_TRUE(WaitUntil([&] { return m.worker(2)->state() == JobWorker::kIdle && m.worker(2)->count() == 0; }));
  m.worker(1)->RunOne();
  m.worker(1)->RunOne();  // worker 1 empty but never started (state 0)
  m.AddJob(Count, &ran);
  EXPECT_EQ(m.worker(1)->count(), 0);
  // Five runs so far: one by hand and one threaded on worker 2, two by hand on worker 1, and the
  // job just added. The two jobs held by disabled worker 0 run in StopAll and make seven.
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 5; }));
  m.StopAll();
  EXPECT_EQ(ran.load(), 7);
}

TEST_F(JobTest, DependentJobStartsTheStepAfterTheLastRelease) {
  JobManager m;
  m.Init(4);
  JobWorker* w = m.mainThreadWorker();
  const int32_t t = m.CreateTaskToken();
  m.AcquireTaskToken(t);  // two references
  std::atomic<int> ran{0};
  // The arguments after the data are the token the job belongs to, -1 for none, then the list of
  // tokens it waits for and its length.
  w->QueueJob(Count, &ran, -1, &t, 1);
  // False means that jobs are queued but none could run; an empty queue gives true.
  EXPECT_FALSE(w->RunOne());
  m.ReleaseTaskToken(t);
  EXPECT_TRUE(m.IsTaskTokenPending(t));
  EXPECT_FALSE(w->RunOne());
  m.ReleaseTaskToken(t);
  EXPECT_FALSE(m.IsTaskTokenPending(t));
  // The last release makes the job ready but does not run it; that takes another RunOne.
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(w->RunOne());
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(w->RunOne());  // empty queue

  // A second release after one creation: the token is gone.
  const int32_t u = m.CreateTaskToken();
  m.ReleaseTaskToken(u);
  EXPECT_TRUE(Captured::Errors().empty());
  // Using a token whose last reference is gone is reported through the error handler, and the
  // calls still return normally.
  m.ReleaseTaskToken(u);
  m.AcquireTaskToken(u);
  ASSERT_EQ(Captured::Errors().size(), 2u);
  EXPECT_EQ(Captured::Errors()[0], "JobManager::ReleaseTaskToken() - token " + std::to_string(u) + " doesn't exist\n");
  EXPECT_EQ(Captured::Errors()[1], "JobManager::AcquireTaskToken() - token " + std::to_string(u) + " doesn't exist\n");
  EXPECT_FALSE(m.AnyTaskTokenPending(nullptr, 3));
  EXPECT_FALSE(m.AnyTaskTokenPending(&t, 0));
}

TEST_F(JobTest, BlockedHeadLetsALaterJobRunFirst) {
  JobManager m;
  m.Init(4);
  JobWorker* w = m.mainThreadWorker();
  std::vector<int> order;
  std::pair<std::vector<int>*, int> a{&order, 1}, b{&order, 2}, c{&order, 3};
  const int32_t t = m.CreateTaskToken();
  w->QueueJob(Append, &a, -1, &t, 1);
  w->QueueJob(Append, &b);
  w->QueueJob(Append, &c);
  // The blocked job at the head is passed over, not waited for, so b runs in this very step.
  EXPECT_TRUE(w->RunOne());   // b
  EXPECT_TRUE(w->RunOne());   // c
  EXPECT_FALSE(w->RunOne());  // only a is left, blocked
  m.ReleaseTaskToken(t);
  while (w->count() > 0) w->RunOne();
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
}

TEST_F(JobTest, RingGrowsFrom8To16KeepingOrderAlsoWhenWrapped) {
  for (int lead : {0, 5}) {
    JobManager m;
    m.Init(4);
    JobWorker* w = m.mainThreadWorker();
    std::vector<int> order;
    std::vector<std::pair<std::vector<int>*, int>> items;
    items.reserve(32);
    for (int i = 0; i < 32; ++i) items.push_back({&order, i});
    // Move head and tail round the ring first so the queue wraps.
    for (int i = 0; i < lead; ++i) w->QueueJob(Nothing, nullptr);
    for (int i = 0; i < lead; ++i) w->RunOne();
    // After a lead of 5, seven entries take slots 5, 6, 7 and then 0 to 3 of the ring of 8. Growth
    // has to straighten this out or the order would break.
    for (int i = 0; i < 7; ++i) w->QueueJob(Append, &items[i]);
    EXPECT_EQ(w->capacity(), 8) << lead;
    w->QueueJob(Append, &items[7]);
    // The eighth entry triggers growth although the ring has eight slots, so the capacity stays
    // above the number queued. By the same rule the sixteenth leads to 32.
    EXPECT_EQ(w->capacity(), 16) << lead;
    for (int i = 8; i < 20; ++i) w->QueueJob(Append, &items[i]);
    EXPECT_EQ(w->capacity(), 32);
    EXPECT_EQ(w->peak(), 20);
    while (w->count() > 0) ASSERT_TRUE(w->RunOne());
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected) << lead;
  }
}

TEST_F(JobTest, CancelAndCompletion) {
  JobManager m;
  m.Init(3);
  // Three processors give one worker, and disabling it holds all three jobs in its queue until
  // they are cancelled or stepped.
  m.worker(0)->SetEnabled(false);
  std::atomic<int> ran{0};
  const int32_t t = m.CreateTaskToken();
  const int64_t a = m.AddJob(Count, &ran);
  // The third argument attaches the job to the token, which gains a reference next to the one from
  // its creation.
  const int64_t b = m.AddJob(Count, &ran, t);
  const int64_t c = m.AddJob(Count, &ran);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_FALSE(m.IsJobComplete(b));
  EXPECT_TRUE(m.CancelJob(b));
  EXPECT_FALSE(m.CancelJob(b));
  // A cancelled job counts as complete, so waiting on its id ends even though its function did not
  // run.
  EXPECT_TRUE(m.IsJobComplete(b));
  // The cancelled job's reference on t went with it; ours remains.
  EXPECT_TRUE(m.IsTaskTokenPending(t));
  m.ReleaseTaskToken(t);
  EXPECT_FALSE(m.IsTaskTokenPending(t));
  // A null function is refused with -1 in place of an id.
  EXPECT_EQ(m.AddJob(nullptr, nullptr), -1);
  m.worker(0)->RunOne();
  m.worker(0)->RunOne();
  EXPECT_TRUE(m.IsJobComplete(a));
  EXPECT_TRUE(m.IsJobComplete(c));
  EXPECT_EQ(ran.load(), 2);
  EXPECT_TRUE(Captured::Errors().empty());
}

TEST_F(JobTest, UpdateRunsMainThreadJobsWithinTheBudget) {
  JobManager m;
  m.Init(4);
  g_fakeNow = 0;
  m.SetClock(FakeClock);
  struct Tick {
    std::atomic<int> runs{0};
  } tick;
  auto step = [](void* d) {
    static_cast<Tick*>(d)->runs.fetch_add(1);
    g_fakeNow += 400;  // each job takes 400 us
  };
  for (int i = 0; i < 10; ++i) m.mainThreadWorker()->QueueJob(step, &tick);
  // The budget is checked between jobs: after two jobs 800 of 1,000 us are spent, so a third
  // starts and ends at 1,200. The remainder is reported as 0, not as a negative number.
  EXPECT_EQ(m.Update(1000), 0);  // 3 jobs: 1,200 us spent
  EXPECT_EQ(tick.runs.load(), 3);
  EXPECT_EQ(m.Update(0), 0);  // at least one step
  EXPECT_EQ(tick.runs.load(), 4);
  // Six jobs are left and cost 2,400 us, so 97,600 of the budget come back.
  EXPECT_EQ(m.Update(100000), 100000 - 6 * 400);
  EXPECT_EQ(tick.runs.load(), 10);
  EXPECT_EQ(m.Update(500), 500);
}

TEST_F(JobTest, IdleWorkerEndsIsReapedAndRestartsCleanly) {
  JobManager m;
  m.Init(2);  // one worker
  g_fakeNow = 0;
  m.SetClock(FakeClock);
  JobWorker* w = m.worker(0);
  std::atomic<int> ran{0};
  m.AddJob(Count, &ran);
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 1 && w->state() == JobWorker::kIdle; }));
  // One microsecond short of the limit, the poked worker must look at the clock and stay idle. The
  // sleep gives a wrongly ending thread time to show itself.
  g_fakeNow += JobWorker::kIdleLimitUs - 1;
  w->Poke();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(w->state(), JobWorker::kIdle);
  g_fakeNow += 1;
  ASSERT_TRUE(WaitUntil([&] {
    w->Poke();
    return w->state() == JobWorker::kFinished;
  }));
  // Update joins the ended thread, which takes the worker from finished to having no thread.
  m.Update(0);  // the frame's reaping
  EXPECT_EQ(w->state(), JobWorker::kNoThread);
  m.AddJob(Count, &ran);
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 2; }));
  EXPECT_EQ(Captured::Debug().find("being restarted incorrectly"), std::string::npos) << Captured::Debug();

  // A finished worker that was not reaped yet is joined by the next job.
  ASSERT_TRUE(WaitUntil([&] { return w->state() == JobWorker::kIdle; }));
  // This time no Update follows, so AddJob itself meets a finished thread that must be joined
  // before a new one starts.
  g_fakeNow += 2 * JobWorker::kIdleLimitUs;
  ASSERT_TRUE(WaitUntil([&] {
    w->Poke();
    return w->state() == JobWorker::kFinished;
  }));
  m.AddJob(Count, &ran);
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 3; }));
  EXPECT_EQ(Captured::Debug().find("being restarted incorrectly"), std::string::npos) << Captured::Debug();
}

TEST_F(JobTest, ManyJobsOnThreadsReleaseTheirGroupToken) {
  JobManager m;
  m.Init(6);
  std::atomic<int> ran{0};
  // The test's own reference keeps the group alive while jobs are added. Without it, quick jobs
  // could drop the last reference before the next job takes one.
  const int32_t group = m.CreateTaskToken();
  std::vector<int64_t> ids;
  for (int i = 0; i < 2000; ++i) ids.push_back(m.AddJob(Count, &ran, group));
  // A job that waits for the whole group.
  std::atomic<int> after{0};
  // Copies the count at the moment it runs. A value below 2,000 would mean that it started before
  // the whole group had finished.
  auto check = [](void* d) {
    auto* p = static_cast<std::pair<std::atomic<int>*, std::atomic<int>*>*>(d);
    p->second->store(p->first->load());
  };
  std::pair<std::atomic<int>*, std::atomic<int>*> pair{&ran, &after};
  m.ReleaseTaskToken(group);  // only the jobs' references remain
  const int64_t last = m.AddJob(check, &pair, -1, &group, 1);
  ASSERT_TRUE(WaitUntil([&] { return m.IsJobComplete(last); }));
  EXPECT_EQ(after.load(), 2000);
  EXPECT_FALSE(m.IsTaskTokenPending(group));
  for (int64_t id : ids) EXPECT_TRUE(m.IsJobComplete(id));
  EXPECT_TRUE(Captured::Errors().empty());
}

TEST_F(JobTest, StopRunsLeftoverJobsAndKeepsTheirTokens) {
  JobManager m;
  m.Init(3);
  m.worker(0)->SetEnabled(false);
  std::atomic<int> ran{0};
  const int32_t t = m.CreateTaskToken();
  m.AddJob(Count, &ran, t);
  m.AddJob(Count, &ran, t);
  m.mainThreadWorker()->QueueJob(Count, &ran);
  // Stopping runs what is still queued, on the disabled worker and the main-thread worker alike,
  // but leaves the jobs' token references in place. One from creation and two from jobs make
  // three, so two releases are not enough to end the token.
  m.StopAll();
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(m.worker(0)->count(), 0);
  m.ReleaseTaskToken(t);
  m.ReleaseTaskToken(t);
  EXPECT_TRUE(m.IsTaskTokenPending(t));  // three references, two released
  EXPECT_TRUE(Captured::Errors().empty());

  // Workers are usable after a stop.
  m.worker(0)->SetEnabled(true);
  m.AddJob(Count, &ran);
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 4; }));
}

TEST(JobManagerGlobal, IsOneObject) {
  // Both calls must return the same pointer.
  EXPECT_EQ(JobManager_Get(), JobManager_Get());
}

}  // namespace
