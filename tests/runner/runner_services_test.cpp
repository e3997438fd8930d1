/*
 * Calls the runner's support services directly, without a game: the sleep margin, save paths,
 * message pump, temporary folder, crash reports and the memory block that one runner hands to the
 * next. Several of them keep a result in process-wide state after the first call, so the fixture
 * resets that state around its tests, and the block has a reset of its own. The tests work on real
 * system objects: environment variables, files in temporary folders, threads, a forked child for
 * each fault and a shared mapping reached through a second descriptor. Where a service reports by
 * printing, its output is captured and compared.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <functional>
#include <thread>
#include <utility>

#include "instance/game_state.h"
#include "core/files.h"
#include "core/timing.h"
#include "game_files.h"
#include "platform/os/fs.h"
#include "platform/os/process.h"
#include "platform/os/shared_block.h"
#include "runner/main_window.h"
#include "platform/window/window.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"
#include "runner/shared_block.h"
#include "runner_test_util.h"
#include "support/temp_dir.h"

using runner_test::TempDir;

namespace {

// The reset also runs after a failed assertion, so nothing leaks into the plain TEST cases, which
// have no reset of their own.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { Runner_ResetProcessState(); }
  void TearDown() override { Runner_ResetProcessState(); }
};

TEST_F(ServicesTest, SchedulerResolutionAndSleepMargin) {
  testing::internal::CaptureStdout();
  // A resolution below the default margin of 10 becomes the margin, and 0 takes it back.
  Timing_SetSchedulerResolution(1);
  EXPECT_EQ(Flags().SleepMargin, 1);
  EXPECT_EQ(Timing_GetSleepMargin(), 1);
  Timing_SetSchedulerResolution(0);
  EXPECT_EQ(Flags().SleepMargin, 10);
  Timing_SetSchedulerResolution(0);  // none in force: nothing
  Timing_SetSchedulerResolution(1000);  // above the margin: margin kept
  EXPECT_EQ(Flags().SleepMargin, 10);
  // Setting a new value first unsets the one in force, so 1000 is reported as unset before the
  // clamped 1000000 is set.
  Timing_SetSchedulerResolution(5000000);  // clamped to the maximum
  Timing_SetSchedulerResolution(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Setting scheduler resolution to 1\n"
            "Unsetting previous scheduler resolution of 1\n"
            "Setting scheduler resolution to 1000\n"
            "Unsetting previous scheduler resolution of 1000\n"
            "Setting scheduler resolution to 1000000\n"
            "Unsetting previous scheduler resolution of 1000000\n");
  EXPECT_EQ(Flags().SleepMargin, 10);
}

TEST_F(ServicesTest, SavePrefixIsEmptyUntilTheProjectIsKnown) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // The empty result is not kept: the next call, with a name known, builds the real prefix.
  EXPECT_EQ(LoadSave_InitSavePrePend(), "");
  Game_State().projectName = "My Game";
  EXPECT_EQ(LoadSave_InitSavePrePend(), dir.path() + "/My Game/");
  // The finished prefix stays in Run().SavePrefix, so a later name changes nothing until that
  // string is cleared.
  Game_State().projectName = "Other";  // built once per run
  EXPECT_EQ(LoadSave_InitSavePrePend(), dir.path() + "/My Game/");
  ::Run().SavePrefix.clear();
  // Each slash becomes an underscore, which leaves the single folder name .._.._etc, and the path
  // stays inside the data folder.
  Game_State().projectName = "../../etc";
  EXPECT_EQ(LoadSave_InitSavePrePend(), dir.path() + "/.._.._etc/");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(SaveArea, SafeComponent) {
  EXPECT_EQ(SaveArea_SafeComponent("Game"), "Game");
  EXPECT_EQ(SaveArea_SafeComponent("a/b\\c:d"), "a_b_c_d");
  // Dots are allowed inside a name, so the two names that are only a step in a path, "." and "..",
  // get an underscore in front. An empty name becomes one underscore, so the path never lacks a
  // component.
  EXPECT_EQ(SaveArea_SafeComponent(".."), "_..");
  EXPECT_EQ(SaveArea_SafeComponent("."), "_.");
  EXPECT_EQ(SaveArea_SafeComponent(""), "_");
  EXPECT_EQ(SaveArea_SafeComponent("tab\there\x7f"), "tab_here_");
  // Bytes of multi-byte UTF-8 characters pass unchanged; only separators, colons and control
  // characters are replaced.
  EXPECT_EQ(SaveArea_SafeComponent("名前"), "名前");
}

TEST(Paths, FullPath) {
  EXPECT_EQ(Runner_FullPath("/a/./b/../c"), "/a/c");
  // A step up from the root stays at the root.
  EXPECT_EQ(Runner_FullPath("/../x"), "/x");
  auto cwd = os::CurrentDirectory();
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(Runner_FullPath("g.win"), *cwd + "/g.win");
  // An empty path stays empty and does not turn into the current folder.
  EXPECT_EQ(Runner_FullPath(""), "");
}

TEST_F(ServicesTest, PumpStopsAtQuitLeavingLaterEventsQueued) {
  ASSERT_TRUE(Window_InitEvents());
  ::Run().MainThreadId = Runner_CurrentThreadId();
  while (Window_PumpEvents(nullptr, nullptr)) {
  }
  ::Run().GameRunning = true;
  // Two quits are posted so that one can be left over: the pump handles the first, prints the end
  // line once and stops with 1 event pending.
  Window_PostQuit();
  Window_PostQuit();
  testing::internal::CaptureStdout();
  Win32_ProcessMessages();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "###game_end###254\n");
  EXPECT_FALSE(::Run().GameRunning);
  EXPECT_TRUE(::Run().QuitRequested);
  EXPECT_EQ(Window_PendingEvents(), 1);

  // Another thread never touches the queue.
  std::thread other([] { Win32_ProcessMessages(); });
  other.join();
  EXPECT_EQ(Window_PendingEvents(), 1);
  // Takes out the second quit, so that it cannot end a later test's game.
  while (Window_PumpEvents(nullptr, nullptr)) {
  }
  Window_Shutdown();
}

TEST_F(ServicesTest, MainThreadCheck) {
  Runner_MarkMainThread();
  testing::internal::CaptureStdout();
  // On the marked thread the check prints nothing, so the captured text holds only the report from
  // the other thread.
  CheckMainThread("here");
  std::thread other([] { CheckMainThread("draw_sprite"); });
  other.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "THREAD SAFETY ERROR, this code can only be executed on the main thread:\ndraw_sprite\n");
}

TEST_F(ServicesTest, TempFolderIsPrivateAndRemoved) {
  TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  ASSERT_TRUE(TempFolder_Create());
  // Copied while the folder exists, to test for it after the deletion. The path ends in a slash,
  // so names are appended to it directly.
  const std::string path = TempFolder_Path();
  EXPECT_EQ(path.rfind(dir.path() + "/Loomcraft.", 0), 0u) << path;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file in a subfolder, so the removal has to go down the tree; a plain rmdir would fail on it.
  ASSERT_TRUE(tools::WriteFileBytes(path + "inner/file", {1, 2}));
  TempFolder_Delete();
  EXPECT_FALSE(os::DirectoryExists(path));
  ::unsetenv("TMPDIR");
}

TEST(AtExpansion, MovesOnlySafePlainFiles) {
  TempDir dir;
  for (const char* name : {"a@b@c.txt", "plain.txt", "@lead", "trail@", "x@..@y", ".hid@den", "ro@file"}) {
    ASSERT_TRUE(tools::WriteFileBytes(dir / name, {1}));
  }
  ::chmod((dir / "ro@file").c_str(), 0444);
  ASSERT_EQ(::mkdir((dir / "dir@name").c_str(), 0755), 0);
  // The result counts the files moved. The directory with an @ in its name is neither moved nor
  // counted.
  EXPECT_EQ(Runner_ExpandAtFiles(dir.path()), 1);
  EXPECT_TRUE(os::FileExists(dir / "a/b/c.txt"));
  for (const char* kept : {"plain.txt", "@lead", "trail@", "x@..@y", ".hid@den", "ro@file"}) {
    EXPECT_TRUE(os::FileExists(dir / kept)) << kept;
  }
  EXPECT_TRUE(os::DirectoryExists(dir / "dir@name"));
}

TEST(Locale, NumbersUseAFullStop) {
  Runner_SetLocale();
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  EXPECT_NE(std::string(std::setlocale(LC_CTYPE, nullptr)).find("UTF-8"), std::string::npos);
}

// Global because the lambda given as the hook captures nothing.
int g_Sleeps = 0;
TEST_F(ServicesTest, SplashCounterNeverResets) {
  Splash_SetSleepHook([](int ms) { g_Sleeps += ms == 500; });
  for (int f = 0; f < 5; ++f) Splash_Draw(f);
  // Five draws sleep four times, and the next five all sleep, for 9 in total, even with
  // Splash_Draw(-1) between them. The numbers hold only if nothing drew a splash earlier in this
  // process.
  EXPECT_EQ(g_Sleeps, 4);  // the first frame of the process does not sleep
  Splash_Draw(-1);
  for (int f = 0; f < 5; ++f) Splash_Draw(f);
  EXPECT_EQ(g_Sleeps, 9);
  Splash_SetSleepHook(nullptr);
}

}  // namespace

namespace {

// Forks; the child installs the runner's crash handlers as "-headless" does and faults.
std::pair<int, std::string> CrashChild(const std::function<void()>& setup) {
  // mkstemp replaces the six X characters in place, so it needs the string's own writable buffer.
  std::string path = test_temp::Path("runner_crash.XXXXXX");
  const int fd = ::mkstemp(path.data());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 1);
    // Runs in the child alone, so the variables and state it sets never reach the test process. A
    // command line set here is appended after -headless.
    setup();
    Runner_ParseCommandLine(("runner -headless " + ::Run().CommandLine).c_str());
    // The handlers have to end the process themselves; an exit code of 42 would mean that control
    // came back after the fault.
    Runner_InstallCrashHandlers();
    ::raise(SIGSEGV);
    ::_exit(42);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string out = runner_test::ReadText(path);
  ::close(fd);
  ::unlink(path.c_str());
  // A child killed by a signal gives 128 plus the signal number, 139 for SIGSEGV, which cannot be
  // mistaken for the handlers' exit code 1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

size_t DumpCount(const std::string& dir) {
  auto list = os::ListDirectory(dir);
  size_t n = 0;
  if (list) {
    // Counts names of 36 characters followed by .dmp. The length is tested first, so substr never
    // starts past the end of a shorter name. A folder that cannot be listed counts as 0.
    for (const auto& e : *list) n += e.name.size() == 40 && e.name.substr(36) == ".dmp";
  }
  return n;
}

TEST(RunnerCrash, HeadlessFaultDumpsIntoSaveAreaOrDumpFolder) {
  TempDir dir;
  auto [code, out] = CrashChild([&] {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    Game_State().projectName = "Crashy";
  });
  EXPECT_EQ(code, 1);
  // rfind with position 0 can match only at the start, so the output must begin with this text.
  EXPECT_EQ(out.rfind("\nException detected during headless!\nLCL stack frame is!\n", 0), 0u) << out;
  EXPECT_NE(out.find("Minidump filepath is " + dir.path() + "/Crashy/"), std::string::npos) << out;
  EXPECT_EQ(DumpCount(dir / "Crashy"), 1u);

  auto [code2, out2] = CrashChild([&] { ::Run().CommandLine = "-minidumpdir " + dir.path() + "/d/"; });
  EXPECT_EQ(code2, 1);
  EXPECT_EQ(DumpCount(dir / "d"), 1u) << out2;

  // A save area that cannot hold files: the report says so and the exit code stays 1.
  ASSERT_TRUE(tools::WriteFileBytes(dir / "notadir", {1}));
  auto [code4, out4] = CrashChild([&] {
    ::setenv("XDG_DATA_HOME", (dir / "notadir").c_str(), 1);
    Game_State().projectName = "Crashy";
  });
  EXPECT_EQ(code4, 1);
  EXPECT_NE(out4.find("CreateFile " + dir.path() + "/notadir/Crashy/"), std::string::npos) << out4;
  // Error 20 is ENOTDIR on Linux: notadir is a plain file, so no path can lead through it.
  EXPECT_NE(out4.find(".dmp failed. Error: 20 \n"), std::string::npos) << out4;

  // A folder whose parents are missing gets them.
  auto [code3, out3] = CrashChild([&] { ::Run().CommandLine = "-minidumpdir " + dir.path() + "/no/d"; });
  EXPECT_EQ(code3, 1);
  EXPECT_EQ(DumpCount(dir / "no/d"), 1u) << out3;
}

}  // namespace

namespace {

TEST_F(ServicesTest, SharedBlockDefaultsAndWindowEvents) {
  SharedRunnerBlock_Init();
  SharedRunnerBlock* b = SharedBlock();
  EXPECT_EQ(b->windowWidth, 640u);
  EXPECT_EQ(b->createHeight, 480u);
  EXPECT_EQ(b->minWidth, -1);
  EXPECT_EQ(b->windowedWidth, -1);
  EXPECT_EQ(b->focused, 1);
  ASSERT_TRUE(Window_InitEvents());
  ::Run().MainThreadId = Runner_CurrentThreadId();
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&e);
  // SDL_PushEvent copies the event into the queue, so the same variable can be changed and pushed
  // again.
  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  e.window.data1 = 800;
  e.window.data2 = 600;
  SDL_PushEvent(&e);
  Win32_ProcessMessages();
  EXPECT_EQ(b->focused, 0);
  EXPECT_EQ(b->windowWidth, 800u);
  EXPECT_EQ(b->windowHeight, 600u);
  b->focused = 1;
  b->windowWidth = 640;
  b->windowHeight = 480;
  Window_Shutdown();
}

// A runner started by game_change: the block inherited through the variable keeps the previous
// runner's window state, the variable leaves the environment, the first window takes the saved
// size, and the first present (only the first) moves the presented counter. A first runner's
// block is a fresh shared mapping with the defaults.
TEST_F(ServicesTest, SharedBlockIsInheritedThroughTheVariable) {
  // Drops the block this process already has, so that the next Init decides afresh, as a new
  // runner would.
  SharedRunnerBlock_ResetForTests();
  ASSERT_TRUE(os::UnsetEnv(kRunnerBlockVariable).ok());
  ASSERT_TRUE(SharedRunnerBlock_Init());
  EXPECT_TRUE(SharedRunnerBlock_FirstLaunch());
  EXPECT_TRUE(SharedRunnerBlock_Mapped());
  EXPECT_EQ(SharedBlock()->createWidth, 640u);
  EXPECT_FALSE(SharedRunnerBlock_TakeInheritedPlacement());

  // The test plays both runners: saved is the previous runner's view of the memory, and
  // SharedBlock() below becomes the new one's.
  auto parent = os::SharedBlock::Create(sizeof(SharedRunnerBlock));
  ASSERT_TRUE(parent.ok()) << parent.status().message();
  auto* saved = static_cast<SharedRunnerBlock*>(parent->data());
  saved->windowWidth = saved->createWidth = 320;
  saved->windowHeight = saved->createHeight = 200;
  saved->restoreX = 40;
  saved->restoreY = 30;
  saved->minWidth = 100;
  saved->presentedCounter = 7;
  // The descriptor as a child sees it: a duplicate, which Open takes over.
  const int fd = ::dup(parent->descriptor());
  char text[16];
  // The descriptor travels as hexadecimal text without a prefix, so 26 would be written as 1A.
  std::snprintf(text, sizeof text, "%X", unsigned(fd));
  ASSERT_TRUE(os::SetEnv(kRunnerBlockVariable, text).ok());
  SharedRunnerBlock_ResetForTests();
  ASSERT_TRUE(SharedRunnerBlock_Init());
  EXPECT_FALSE(SharedRunnerBlock_FirstLaunch());
  EXPECT_FALSE(os::GetEnv(kRunnerBlockVariable).has_value());
  SharedRunnerBlock* b = SharedBlock();
  EXPECT_EQ(b->createWidth, 320u);
  EXPECT_EQ(b->minWidth, 100);  // not overwritten with the defaults
  // Accepts both a machine with a display, where the window must be made, and one without.
  EXPECT_TRUE(MainWindow_Create(640, 480, "inherited") || !Window_DisplayNamed());
  // The inherited 320 x 200 wins over the 640 x 480 asked for.
  EXPECT_EQ(b->windowWidth, 320u);
  EXPECT_EQ(b->windowHeight, 200u);
  // Creating the window has already taken the saved placement, so a second take finds none.
  EXPECT_FALSE(SharedRunnerBlock_TakeInheritedPlacement());  // once per process
  SharedRunnerBlock_NotePresented();
  SharedRunnerBlock_NotePresented();
  // Two presents move the counter once, from 7 to 8. Reading it through saved also shows that both
  // views share one memory.
  EXPECT_EQ(saved->presentedCounter, 8u);  // the parent's view of the same memory
  MainWindow_Destroy();

  // game_change's first step writes the live state; without a window the block's size stands.
  SharedRunnerBlock_WriteWindowState(b);
  EXPECT_EQ(saved->createWidth, 320u);
  uint32_t length = 0;
  // Copied out byte by byte, so the placement needs no particular alignment.
  std::memcpy(&length, saved->placement, 4);
  EXPECT_EQ(length, 44u);

  // A malformed or stale value: Init refuses it (the runner then ends with exit code 1).
  for (const char* bad : {"zz", "", "7FFFFFF0", "-1"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(os::SetEnv(kRunnerBlockVariable, bad).ok());
    SharedRunnerBlock_ResetForTests();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SharedRunnerBlock_Init());
    // The two streams are joined, so the check holds whichever one the message goes to.
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Unable to map inherited SharedRunnerBlock (error "), std::string::npos) << out;
  }
  // Leaves a fresh default block in place for the tests that run after this one.
  ASSERT_TRUE(os::UnsetEnv(kRunnerBlockVariable).ok());
  SharedRunnerBlock_ResetForTests();
  ASSERT_TRUE(SharedRunnerBlock_Init());
}

}  // namespace
