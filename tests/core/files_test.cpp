/*
 * Exercises the path, folder, file-area and shell-open functions and the hand-over from one game
 * process to another. FilesTest gives each test its own root folder and collects debug output in a
 * static string; its teardown resets the process-wide roots, names and hooks, so tests do not
 * depend on their order. A hand-over that succeeds ends the process, so it runs in a death test's
 * child. That child finds the parent's folder through an environment variable, and the parent then
 * reads the report the started game left there.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cstream.h"
#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "platform/os/fs.h"
#include "platform/os/process.h"
#include "platform/os/shared_block.h"

namespace {

// Takes ownership: the text is copied and then freed. "<null>" tells a null result from an empty
// one.
std::string Take(char* text) {
  std::string out = text != nullptr ? text : "<null>";
  MemoryManager::Free(text);
  return out;
}

// The sink lambda captures nothing, so it needs a static place to append to.
std::string& DebugText() {
  static std::string s;
  return s;
}

constexpr const char* kRootVariable = "RUNNER_FILES_TEST_ROOT";

// A fresh folder per test (other test runs may share /tmp). A death test's child re-runs SetUp
// in a new process and takes the parent's folder from the environment.
std::string TestRoot() {
  // This flag is non-empty just in the child of a death test. A new folder there would hide the
  // child's files from the parent, which checks them afterwards.
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
    const char* inherited = std::getenv(kRootVariable);
    return inherited != nullptr ? inherited : "";
  }
  std::string pattern = ::testing::TempDir() + "runner_files_XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer, and
  // pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  (void)os::SetEnv(kRootVariable, pattern);
  return pattern;
}

// A fresh directory per test, removed afterwards; debug output captured.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TestRoot();
    // A failure here skips the test body, where an empty root would turn Path("a") into "/a".
    ASSERT_FALSE(root_.empty());
    DebugText().clear();
    prev_ = Output_SetSink([](OutputChannel channel, const char* text) {
      if (channel == OutputChannel::Debug) DebugText() += text;
    });
  }
  // These settings belong to the process and would leak into the next test. The folder is deleted
  // last, once no setting points into it.
  void TearDown() override {
    Output_SetSink(prev_);
    (void)os::UnsetEnv(kRootVariable);
    Files_SetTempRoot(nullptr);
    Files_SetAllowHook(nullptr);
    Files_SetGameName(nullptr);
    // Forgets the temporary and cache folders made so far, so the next test creates its own.
    Files_ResetFolders();
    FileArea_SetSaveRoot(nullptr);
    FileArea_SetBundleRoot(nullptr);
    (void)os::DeleteTree(root_);
  }
  std::string Path(const std::string& part) const { return root_ + "/" + part; }

  std::string root_;
  OutputSinkFn prev_ = nullptr;
};

TEST(Paths, SplitAtTheLastSeparator) {
  // Both kinds of slash separate. The extension runs from the last dot of the whole path, even if
  // that dot is in a folder name: "x\\y.z\\w" gives ".z\\w". For "/c.txt" the directory is empty
  // without its separator and "/" with it.
  struct Case {
    const char* path;
    const char* dir;
    const char* dirSep;
    const char* name;
    const char* ext;
  } cases[] = {
      {"a/b/c.txt", "a/b", "a/b/", "c.txt", ".txt"},
      {"c.txt", "", "", "c.txt", ".txt"},
      {"/c.txt", "", "/", "c.txt", ".txt"},
      {"a\\b/c", "a\\b", "a\\b/", "c", ""},
      {"x\\y.z\\w", "x\\y.z", "x\\y.z\\", "w", ".z\\w"},
      {"archive.tar.gz", "", "", "archive.tar.gz", ".gz"},
      {"README", "", "", "README", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Take(Path_GetDirectory(c.path, false)), c.dir) << c.path;
    EXPECT_EQ(Take(Path_GetDirectory(c.path, true)), c.dirSep) << c.path;
    EXPECT_EQ(Take(Path_GetFileName(c.path)), c.name) << c.path;
    EXPECT_EQ(Take(Path_GetExtension(c.path)), c.ext) << c.path;
  }
  EXPECT_EQ(Take(Path_GetDrive("C:\\games\\x")), "C:");
  // A path without a drive gives an empty string, not null.
  EXPECT_EQ(Take(Path_GetDrive("/home/x")), "");
}

TEST_F(FilesTest, CreateRecursiveMakesTheMissingLevels) {
  ASSERT_TRUE(Directory_Create(Path("a").c_str()));
  EXPECT_FALSE(Directory_Create(Path("a").c_str()));  // one level, and it exists
  EXPECT_TRUE(Directory_CreateRecursive(Path("a/b/c").c_str()));
  EXPECT_TRUE(Directory_Exists(Path("a/b").c_str()));
  EXPECT_TRUE(Directory_Exists(Path("a/b/c").c_str()));
  // An existing folder counts as success here, whereas Directory_Create returned false for one
  // above.
  EXPECT_TRUE(Directory_CreateRecursive(Path("a/b/c").c_str()));
  EXPECT_TRUE(Directory_CreateRecursive(Path("a/d/").c_str()));
  EXPECT_FALSE(Directory_CreateRecursive(""));
  EXPECT_FALSE(Directory_CreateRecursive(nullptr));
  // None of the calls so far has logged anything, not even the refused ones, so the message
  // checked below comes from the blocked path alone.
  EXPECT_TRUE(DebugText().empty());

  ASSERT_TRUE(os::WriteFile(Path("file"), "x").ok());
  EXPECT_TRUE(File_Exists(Path("file").c_str()));
  EXPECT_FALSE(File_Exists(Path("a").c_str()));
  EXPECT_FALSE(Directory_CreateRecursive(Path("file/sub").c_str()));
  // The level that failed is named: "file" is there, but not as a directory.
  EXPECT_EQ(DebugText(), "Error creating directory " + Path("file") + " (error code 17)\n");
}

TEST_F(FilesTest, DeleteRemovesATreeWithReadOnlyParts) {
  ASSERT_TRUE(os::CreateDirectories(Path("t/x/y")).ok());
  ASSERT_TRUE(os::WriteFile(Path("t/x/ro.txt"), "r").ok());
  ASSERT_TRUE(os::WriteFile(Path("t/top.txt"), "t").ok());
  // Removing a file takes write permission on its folder, not on the file, so mode 0444 must not
  // stop the delete.
  ASSERT_EQ(chmod(Path("t/x/ro.txt").c_str(), 0444), 0);
  EXPECT_TRUE(Directory_Delete(Path("t").c_str()));
  EXPECT_FALSE(Directory_Exists(Path("t").c_str()));
  // Deleting a folder that is already gone reports failure.
  EXPECT_FALSE(Directory_Delete(Path("t").c_str()));
  EXPECT_FALSE(Directory_Delete(nullptr));

  ASSERT_TRUE(os::WriteFile(Path("old"), "o").ok());
  EXPECT_EQ(File_Rename(Path("old").c_str(), Path("new").c_str()), 0);
  // The first rename moved the file away, so the same call now has no source and gives -1.
  EXPECT_EQ(File_Rename(Path("old").c_str(), Path("new").c_str()), -1);
  const std::string cwd = Take(Directory_GetCurrent());
  EXPECT_EQ(cwd, *os::CurrentDirectory());
}

// Collects the paths handed to the allow hook, in order; static because the hook lambda has no
// captures.
std::vector<std::string>& Allowed() {
  static std::vector<std::string> v;
  return v;
}

TEST_F(FilesTest, TempDirCountsUpWithinASecond) {
  Allowed().clear();
  Files_SetAllowHook([](const char* prefix) { Allowed().push_back(prefix); });
  Files_SetTempRoot(root_.c_str());
  Files_SetGameName("My Game");
  // Read before the first folder is made, so its number cannot be lower. The allowance of one
  // covers a clock that ticks in between.
  const long long now = static_cast<long long>(time(nullptr));
  const std::string first = TempDir_Create();
  const std::string second = TempDir_Create();
  const std::string prefix = root_ + "/My Game.";
  ASSERT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
  const long long n = std::atoll(first.c_str() + prefix.size());
  EXPECT_GE(n, now);
  EXPECT_LE(n, now + 1);
  EXPECT_EQ(first, prefix + std::to_string(n) + "/");
  // The number of the first folder is taken, so the second gets the next one: after 1000 comes
  // 1001, even within the same second.
  EXPECT_EQ(second, prefix + std::to_string(n + 1) + "/");
  EXPECT_EQ(std::string(TempDir_Get()), second);
  // The hook hears of each folder once, with the closing slash.
  EXPECT_EQ(Allowed(), (std::vector<std::string>{first, second}));
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // Access for the owner alone, since the temporary root can be shared with other users.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // No name: "Loomcraft"; a name with separators stays one folder under the root.
  Files_SetGameName("");
  // Searching backwards from position 0 can match just at the start, which makes this a prefix
  // test.
  EXPECT_EQ(std::string(TempDir_Create()).rfind(root_ + "/Loomcraft.", 0), 0u);
  // The slash becomes an underscore, so "../up" turns into ".._up" and cannot climb out of the
  // root.
  Files_SetGameName("../up");
  EXPECT_EQ(std::string(TempDir_Create()).rfind(root_ + "/.._up.", 0), 0u);

  // A missing root is not created: the call returns null and logs the path it tried.
  Files_SetTempRoot(Path("missing").c_str());
  EXPECT_EQ(TempDir_Create(), nullptr);
  EXPECT_NE(DebugText().find("Unable to create temporary directory " + Path("missing") + "/.._up."), std::string::npos)
      << DebugText();
}

// The folders runners ended by a signal left: only real folders of the form, ours, marked and no
// longer locked go; a live runner's (locked here by another open, as its process holds it), a
// folder without the mark, a link to a marked folder and names of another form stay.
TEST_F(FilesTest, StaleTempDirsOfEndedRunnersAreRemoved) {
  Files_SetTempRoot(root_.c_str());
  Files_SetGameName("");
  const std::string live = TempDir_Create();
  ASSERT_TRUE(os::FileExists(live + ".runner.lock"));
  // Makes a folder as a runner would leave it, with a nested file to show that whole trees go;
  // marked adds the file that identifies a runner's folder.
  auto plant = [&](const std::string& name, bool marked) {
    EXPECT_TRUE(os::CreateDirectories(Path(name + "/sub")).ok());
    EXPECT_TRUE(os::WriteFile(Path(name + "/sub/f.txt"), "x").ok());
    if (marked) {
      EXPECT_TRUE(os::WriteFile(Path(name + "/.runner.lock"), "1\n").ok());
    }
  };
  plant("Loomcraft.100", true);
  plant("My Game.200", true);
  plant("Loomcraft.300", false);
  plant("Loomcraft.x", true);
  plant("elsewhere", true);
  plant("Loomcraft.500", false);
  // Frees the name again so that the link can take it.
  ASSERT_TRUE(os::DeleteTree(Path("Loomcraft.500")).ok());
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("Loomcraft.500").c_str()), 0);
  ASSERT_TRUE(os::WriteFile(Path("Loomcraft.600"), "a file").ok());
  plant("Loomcraft.700", false);  // marked by a link to a file: not the mark
  ASSERT_EQ(symlink(Path("Loomcraft.100/sub/f.txt").c_str(), Path("Loomcraft.700/.runner.lock").c_str()), 0);
  plant("Loomcraft.800", true);
  // The lock is held on the folder itself, while .runner.lock is the mark. A flock belongs to one
  // open of the file, so this one conflicts with another open even within the same process, and
  // closing the descriptor releases it.
  const int held = open(Path("Loomcraft.800").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  // Loomcraft.100 and My Game.200. The second goes although the current game name is empty, so the
  // match does not depend on that name.
  EXPECT_EQ(TempDir_RemoveStale(), 2);
  for (const char* gone : {"Loomcraft.100", "My Game.200"}) EXPECT_FALSE(os::DirectoryExists(Path(gone))) << gone;
  for (const char* kept : {"Loomcraft.300/sub/f.txt", "Loomcraft.x/sub/f.txt", "elsewhere/sub/f.txt", "Loomcraft.600",
                           "Loomcraft.800/sub/f.txt"}) {
    EXPECT_TRUE(os::FileExists(Path(kept))) << kept;
  }
  EXPECT_TRUE(os::DirectoryExists(live));
  struct stat st;
  // lstat looks at the link itself; stat would follow it to "elsewhere" and could not tell whether
  // the link is still there.
  EXPECT_EQ(lstat(Path("Loomcraft.500").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(os::DirectoryExists(Path("Loomcraft.700/sub")));

  // The live one once its owner let go; this process's own after it forgot it.
  close(held);
  // Makes this process let go of its own folder, which then counts as stale like Loomcraft.800.
  // Together they are the 2 below.
  Files_ResetFolders();
  EXPECT_EQ(TempDir_RemoveStale(), 2);
  EXPECT_FALSE(os::DirectoryExists(Path("Loomcraft.800")));
  EXPECT_FALSE(os::DirectoryExists(live));
}

TEST_F(FilesTest, CacheDirIsMadeOnceAndOnlyOurs) {
  Allowed().clear();
  Files_SetAllowHook([](const char* prefix) { Allowed().push_back(prefix); });
  Files_SetTempRoot(root_.c_str());
  EXPECT_EQ(CacheDir_Get(), nullptr);  // no game name
  Files_SetGameName("g");
  const std::string dir = CacheDir_Get();
  EXPECT_EQ(dir, root_ + "/g/");
  EXPECT_TRUE(Directory_Exists(dir.c_str()));
  EXPECT_EQ(std::string(CacheDir_Get()), dir);
  // One entry after two calls: the second answer came from the remembered folder and did not reach
  // the hook again.
  EXPECT_EQ(Allowed(), (std::vector<std::string>{dir}));

  Files_ResetFolders();
  EXPECT_EQ(std::string(CacheDir_Get()), dir);  // an existing folder of ours is taken

  // A name planted by someone else (here a link to elsewhere) is refused.
  Files_ResetFolders();
  Files_SetGameName("h");
  ASSERT_TRUE(os::CreateDirectories(Path("elsewhere")).ok());
  // The link leads to a real directory that this user owns, so a check that followed links would
  // accept it.
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("h").c_str()), 0);
  EXPECT_EQ(CacheDir_Get(), nullptr);
  // 13 is EACCES on Linux: the folder is reported as a permission error although the name exists.
  EXPECT_EQ(DebugText(), "Unable to create cache directory " + root_ + "/h/ (13)\n");
}

TEST_F(FilesTest, EnvironmentValues) {
  ASSERT_TRUE(os::UnsetEnv("RUNNER_FILES_TEST_VAR").ok());
  // A variable that is not set gives null, while one set to nothing gives an empty string; callers
  // can tell them apart.
  EXPECT_EQ(Environment_GetVariable("RUNNER_FILES_TEST_VAR"), nullptr);
  ASSERT_TRUE(os::SetEnv("RUNNER_FILES_TEST_VAR", "").ok());
  EXPECT_EQ(Take(Environment_GetVariable("RUNNER_FILES_TEST_VAR")), "");
  ASSERT_TRUE(os::SetEnv("RUNNER_FILES_TEST_VAR", "v a l").ok());
  EXPECT_EQ(Take(Environment_GetVariable("RUNNER_FILES_TEST_VAR")), "v a l");
  ASSERT_TRUE(os::UnsetEnv("RUNNER_FILES_TEST_VAR").ok());
}

TEST_F(FilesTest, FileAreaPrefersTheSaveAreaAndWritesOnlyThere) {
  FileArea_SetSaveRoot(Path("save").c_str());
  FileArea_SetBundleRoot(Path("game").c_str());
  ASSERT_TRUE(os::CreateDirectories(Path("game/data")).ok());
  ASSERT_TRUE(os::WriteFile(Path("game/data/f.bin"), "BUNDLE").ok());
  std::string bytes;
  // The backslash is taken as a separator, so the name finds data/f.bin in the bundle while the
  // save area has no such file.
  ASSERT_TRUE(FileArea_Read("data\\f.bin", &bytes, false));
  EXPECT_EQ(bytes, "BUNDLE");
  // The save root does not exist yet, so the write has to create save/data on its way.
  ASSERT_TRUE(FileArea_WriteSave("data/f.bin", "SAVED"));
  EXPECT_TRUE(File_Exists(Path("save/data/f.bin").c_str()));
  ASSERT_TRUE(FileArea_Read("data/f.bin", &bytes, false));
  EXPECT_EQ(bytes, "SAVED");
  // With the last argument true the saved copy is passed over and the bundle's file is read.
  ASSERT_TRUE(FileArea_Read("data/f.bin", &bytes, true));
  EXPECT_EQ(bytes, "BUNDLE");
  EXPECT_FALSE(FileArea_Read("nope", &bytes, false));
  // A name never replaces the root.
  EXPECT_EQ(FileArea_SavePath("/etc/passwd"), Path("save/etc/passwd"));

  // Streams load through the same rule, keeping the bytes from the skip on.
  CStream s(0);
  // Skipping 2 of the 5 bytes in "SAVED" leaves "VED". A skip past the end and a missing file both
  // leave an empty stream.
  s.LoadFromFile("data/f.bin", 2);
  EXPECT_EQ(s.GetCapacity(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetBuffer()), 3), "VED");
  s.LoadFromFile("data/f.bin", 99);
  EXPECT_EQ(s.GetCapacity(), 0);
  s.LoadFromFile("missing", 0);
  EXPECT_EQ(s.GetCapacity(), 0);

  // An unwritable save area refuses the write and leaves no file behind.
  ASSERT_TRUE(os::WriteFile(Path("blocked"), "").ok());
  // The save root is now a regular file, so nothing can be created below it. Unlike permission
  // bits, this also stops a test run as root.
  FileArea_SetSaveRoot(Path("blocked").c_str());
  EXPECT_FALSE(FileArea_WriteSave("x.ini", "data"));
}

TEST_F(FilesTest, ShellOpenRunsTheHandlerWithoutAShell) {
  const std::string oldPath = os::GetEnv("PATH").value_or("");
  // The folder does not exist, so no handler can be found and the call has to report failure.
  ASSERT_TRUE(os::SetEnv("PATH", Path("empty")).ok());
  EXPECT_FALSE(Shell_Open("https://example.invalid/", nullptr, ""));

  ASSERT_TRUE(os::CreateDirectories(Path("bin")).ok());
  const std::string script = Path("bin/xdg-open");
  ASSERT_TRUE(os::WriteFile(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + Path("opened") + "\"\n").ok());
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // The test's folder comes first, so its script is found before an installed xdg-open.
  ASSERT_TRUE(os::SetEnv("PATH", Path("bin") + ":/usr/bin:/bin").ok());
  EXPECT_TRUE(Shell_Open("a file; $(rm -rf x).txt", "ignored", root_.c_str()));
  // "1|" shows that the text arrived as one argument. A shell would have split it at the blanks
  // and the semicolon and run the part in $( ).
  EXPECT_EQ(*os::ReadFile(Path("opened")), "1|a file; $(rm -rf x).txt");
  // The handler starts but ends with 3, so the result depends on its exit status and not just on
  // the start.
  ASSERT_TRUE(os::WriteFile(script, "#!/bin/sh\nexit 3\n").ok());
  EXPECT_FALSE(Shell_Open("x", nullptr, nullptr));
  // PATH is shared by the whole process and later tests start programs too.
  ASSERT_TRUE(os::SetEnv("PATH", oldPath).ok());
}

TEST(GameChangeArguments, SplitAtBlanksOutsideQuotes) {
  // Quotes group and are dropped: a"b c"d is the single argument "ab cd", and a pair with nothing
  // inside still yields an empty argument. A quote left open runs to the end of the text. The
  // semicolon has no special meaning.
  struct Case {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"-game \"my game.win\" -exit a;b", {"-game", "my game.win", "-exit", "a;b"}},
      {"  a\t b  ", {"a", "b"}},
      {"\"\" x", {"", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"open", {"open"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Process_SplitArguments(c.text), c.args) << c.text;
  EXPECT_TRUE(Process_SplitArguments(nullptr).empty());
}

// --- game_change ---------------------------------------------------------------------------------

void Mark(const char* what) { std::fprintf(stderr, "[%s]", what); }

// The hooks print their marks to stderr, where the death test can match their order. exit_process
// stays unset here, so the process ends by the default way.
GameChangeHooks RecordingHooks() {
  GameChangeHooks h{};
  // The value travels through the shared block: the started game reads it and reports it as
  // window=42.
  h.write_window_state = [](void* block) { static_cast<uint8_t*>(block)[0] = 42; };
  h.audio_shutdown = [] { Mark("audio"); };
  h.graphics_shutdown = [] { Mark("graphics"); };
  h.buffers_free = [] { Mark("buffers"); };
  h.ds_free = [] { Mark("ds"); };
  h.gc_release_globals = [] { Mark("GC_ReleaseGlobals"); };
  h.gc_collect_all = [] { Mark("GC_CollectAll"); };
  h.gc_reset_generations = [] { Mark("GC_ResetGenerations"); };
  return h;
}

// Runs game_change from `dir` into "sub"; ends the process.
void ChangeGame(const std::string& dir, const char* parameters) {
  Output_SetSink(nullptr);  // diagnostics to stderr, where the death test reads them
  auto block = os::SharedBlock::Create(136);
  // abort ends the process by a signal, which ExitedWithCode does not accept, so a failed setup
  // cannot pass for a result.
  if (!block) std::abort();
  Process_SetSharedBlock(block->data(), block->size(), block->descriptor());
  Process_SetGameChangeHooks(RecordingHooks());
  // "sub" is relative, so the current directory has to be set before the hand-over.
  if (!os::SetCurrentDirectory(dir).ok()) std::abort();
  Process_GameChange(parameters, "sub");
}

class GameChange : public FilesTest {};

TEST_F(GameChange, HandsOverAndEndsWhenTheChildPresents) {
  // The threadsafe style starts the test program anew for the child, which runs SetUp and this
  // body again up to the EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(os::CreateDirectories(Path("sub")).ok());
  EXPECT_EXIT(ChangeGame(root_, "-game \"my game.win\" -exit a;b"), ::testing::ExitedWithCode(0),
              "Setting workingdir to .*/sub\n.*\\[audio\\]\\[graphics\\]\\[buffers\\]\\[ds\\]\\[GC_ReleaseGlobals\\]"
              "\\[GC_CollectAll\\]\\[GC_ResetGenerations\\]");
  // Written by the started game into its working directory, below the folder that parent and child
  // share.
  auto report = os::ReadFile(Path("sub/child_report.txt"));
  ASSERT_TRUE(report) << report.status().message();
  const std::string cwd = *os::CurrentDirectory();
  // The quoted name arrives as one argument without its quotes, and "a;b" stays whole.
  EXPECT_EQ(*report, "-game\nmy game.win\n-exit\na;b\ncwd=" + Path("sub") + "\npid=ok\nwindow=42\n");
}

TEST_F(GameChange, ChildThatEndsFirstGivesExitCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(os::CreateDirectories(Path("sub")).ok());
  // The last shutdown mark is expected even though the started game dies: the old game has already
  // been taken down by then, and just the exit code tells the two endings apart.
  EXPECT_EXIT(ChangeGame(root_, "-die"), ::testing::ExitedWithCode(1), "\\[GC_ResetGenerations\\]");
  // The report shows that the new process did start, so the exit code 1 does not come from a
  // failed spawn.
  EXPECT_TRUE(File_Exists(Path("sub/child_report.txt").c_str()));
}

TEST_F(GameChange, FailedSpawnReportsAndReturns) {
  auto block = os::SharedBlock::Create(136);
  ASSERT_TRUE(block);
  Process_SetSharedBlock(block->data(), block->size(), block->descriptor());
  static int calls;
  // A static is initialised once per process, so a repeated run of this test has to reset it here.
  calls = 0;
  GameChangeHooks h{};
  h.audio_shutdown = [] { ++calls; };
  // Counting in place of exiting lets the test notice an unwanted exit and go on.
  h.exit_process = [](int) { ++calls; };
  Process_SetGameChangeHooks(h);
  const std::string oldCwd = *os::CurrentDirectory();
  ASSERT_TRUE(os::SetCurrentDirectory(root_).ok());
  Process_GameChange("-game x.win", "missing");  // the working directory does not exist
  // The current directory goes back before the checks, so that a failed one does not leave later
  // tests in a deleted folder.
  ASSERT_TRUE(os::SetCurrentDirectory(oldCwd).ok());
  EXPECT_EQ(DebugText(), "Setting workingdir to " + Path("missing") + "\ngame_change() failed: the working directory " +
                            Path("missing") + " does not exist\nCreateProcess() failed with error code: 0x2\n");
  // Neither the audio shutdown nor the exit ran: after a failed spawn the current game has to be
  // able to go on.
  EXPECT_EQ(calls, 0);
  // The variable that announces the shared block to a child must not stay behind, or programs
  // started later would inherit it.
  EXPECT_FALSE(os::GetEnv(kRunnerBlockVariable).has_value());
  // The block is local to this test, so the process has to forget its address and descriptor
  // before it goes away.
  Process_SetSharedBlock(nullptr, 0, -1);
  Process_SetGameChangeHooks(GameChangeHooks{});
}

}  // namespace
