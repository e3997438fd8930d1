/*
 * Tests the calls that replace the library's mutex, allocator, filesystem, logging and thread
 * functions, together with the last-error text and the thread handle they work with. A table is
 * accepted only when complete; otherwise the old one stays and the message names the kind that was
 * refused. These tables are shared by the whole process, so a test that installs one has to put
 * the defaults back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "audio/library/audio_result.h"
#include "audio/mixer/audio_callbacks.h"

namespace {

// Counts the mutexes made through the test's own table, which tells whether that table or the
// default is in use.
std::atomic<int> g_creates{0};
void* CountingCreate() {
  ++g_creates;
  return RkalMutexes().Create == nullptr ? nullptr : new int(0);
}
void CountingDestroy(void* m) { delete static_cast<int*>(m); }
void NoLock(void*) {}

TEST(AudioCallbacks, IncompleteTableKeepsTheOldOneAndSaysWhich) {
  RKALMutexFunctions partial{CountingCreate, CountingDestroy, NoLock, nullptr};
  EXPECT_EQ(RKAL_SetMutexFunctions(&partial), 3u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Required mutex function was not supplied\n");
  {
    AudioMutex m;  // still the default: re-entrant and never counted
    m.Lock();
    m.Lock();
    m.Unlock();
    m.Unlock();
  }
  // The refused table had a working Create, so a count of 0 shows that no part of it was taken
  // over.
  EXPECT_EQ(g_creates.load(), 0);

  RKALMutexFunctions full{CountingCreate, CountingDestroy, NoLock, NoLock};
  EXPECT_EQ(RKAL_SetMutexFunctions(&full), 0u);
  { AudioMutex m; }
  EXPECT_EQ(g_creates.load(), 1);
  EXPECT_EQ(RKAL_SetMutexFunctions(nullptr), 0u);  // defaults back
  { AudioMutex m; }
  EXPECT_EQ(g_creates.load(), 1);
  // A success keeps the last message.
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Required mutex function was not supplied\n");
}

TEST(AudioCallbacks, EveryInstallerNamesItsTable) {
  RKALAllocatorFunctions a{};
  RKALFileSystemFunctions f{};
  RKALLoggingFunctions l{};
  RKALThreadFunctions t{};
  EXPECT_EQ(RKAL_SetAllocatorFunctions(&a), 3u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Required allocator function was not supplied\n");
  EXPECT_EQ(RKAL_SetFilesystemFunctions(&f), 3u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Required filesystem function was not supplied\n");
  EXPECT_EQ(RKAL_SetLoggingFunction(&l), 3u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Required logging function was not supplied\n");
  EXPECT_EQ(RKAL_SetThreadFunctions(&t), 3u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Required thread function was not supplied\n");
  // The defaults stayed in force.
  void* block = RkalAllocator().Alloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0);
  RkalAllocator().Free(block);
}

TEST(AudioCallbacks, LastErrorIsCutNotOverflowed) {
  std::string longText(3000, 'x');
  EXPECT_EQ(RKAL_SetError(7, "%s", longText.c_str()), 7u);
  // The text is cut to 1023 characters plus its ending NUL, and the code 7 still comes back
  // unchanged.
  EXPECT_EQ(std::strlen(RKAL_GetLastErrorMessage()), 1023u);
  EXPECT_EQ(RKAL_SetVoiceIndexError(), 6u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Index did not map to an existing sound instance\n");
}

// Runs until a quit is requested and never ends on its own, so the test's Join returns only
// because joining makes that request.
int CountUntilStopped(void* arg) {
  auto* t = static_cast<std::pair<AudioThread*, std::atomic<int>*>*>(arg);
  while (!t->first->IsQuitRequested()) {
    ++*t->second;
    AudioThread::SleepMs(1);
  }
  return 0;
}

TEST(AudioCallbacks, ThreadsStopWhenJoinedAndEmptyHandlesDoNothing) {
  AudioThread empty;
  EXPECT_FALSE(empty.IsQuitRequested());
  empty.Join();

  AudioThread thread;
  std::atomic<int> ticks{0};
  // The thread reads this pair through a pointer, so it has to stay in scope until Join has
  // returned.
  std::pair<AudioThread*, std::atomic<int>*> arg{&thread, &ticks};
  thread.Start(CountUntilStopped, &arg);
  for (int i = 0; i < 2000 && ticks.load() == 0; ++i) AudioThread::SleepMs(1);
  EXPECT_GT(ticks.load(), 0);
  thread.Join();
  EXPECT_FALSE(thread.Running());
}

}  // namespace
