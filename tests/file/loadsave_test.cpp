/*
 * Checks how names given by a game become real paths below the save area or the program folder,
 * and how whole files are then read, written, renamed and cleaned up. The mapping tests set the
 * current directory, allow lists, folder hooks or sandbox switch and compare the mapped name,
 * where an empty string means refused, along with the console text. The whole-file tests go
 * through the same mapping in most cases and then inspect the disk. Those settings are shared by
 * the whole process, so within a test the order of the calls matters.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/memory_manager.h"
#include "file/loadsave_internal.h"
#include "platform/os/fs_internal.h"
#include "support/sandbox_fixture.h"

namespace {

// Resolving works on the text alone, so none of these paths need exist. An absolute name discards
// the base, ".." stops at "/" instead of failing, and a trailing "/" survives. For "./c/../d//e",
// "." is dropped, "c" is cancelled by "..", and the double slash folds, leaving "d/e" below the
// base.
TEST(ResolvePath, FoldsLexically) {
  struct Case {
    const char* base;
    const char* name;
    const char* full;
  } cases[] = {
      {"/a/b", "x.txt", "/a/b/x.txt"},
      {"/a/b", "sub\\x.txt", "/a/b/sub/x.txt"},
      {"/a/b", "./c/../d//e", "/a/b/d/e"},
      {"/a/b", "../../../../x", "/x"},
      {"/a/b", "/abs/./y", "/abs/y"},
      {"/a/b", "dir/", "/a/b/dir/"},
      {"/a/b", "C:\\x", "/a/b/C:/x"},  // a drive letter is only a name here
      {"/", "..", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadSave_ResolvePath(c.base, c.name), c.full) << c.name;
}

using Mapping = SandboxTest;

TEST_F(Mapping, RelativeNamesFromAnyCurrentDirectory) {
  for (const std::string& cwd : {program, other, std::string("/"), save}) {
    Chdir(cwd);
    EXPECT_EQ(SaveName("scores.txt"), save + "scores.txt") << cwd;
    EXPECT_EQ(SaveName("sub\\a.txt"), save + "sub/a.txt") << cwd;
    EXPECT_EQ(BundleName("scores.txt"), program + "scores.txt") << cwd;
  }
  // Console text is how refusals and redirections show, so an empty capture proves that plain
  // relative names take neither path.
  EXPECT_EQ(console.lines, "");
}

TEST_F(Mapping, ProgramFolderReadsIgnoreCaseWhenMissing) {
  ASSERT_TRUE(os::CreateDirectories(program + "Data/Sub").ok());
  Put(program + "Data/Sub/Level1.txt", "x");
  // Two files differing only in case make the order of the search visible: the exact spelling must
  // be tried before any search that ignores case. When neither finds a file, the name comes back
  // as it was spelled.
  Put(program + "exact.TXT", "y");
  Put(program + "exact.txt", "z");
  EXPECT_EQ(BundleName("data\\SUB\\level1.TXT"), program + "Data/Sub/Level1.txt");
  EXPECT_EQ(BundleName("exact.txt"), program + "exact.txt");  // an exact match wins
  EXPECT_EQ(BundleName("data/missing.txt"), program + "data/missing.txt");
  EXPECT_EQ(SaveName("DATA/sub/level1.txt"), save + "DATA/sub/level1.txt");  // writes keep the name
}

TEST_F(Mapping, SandboxRefusesClimbingOut) {
  Chdir(program);
  EXPECT_EQ(SaveName("../../x"), "");
  const std::string resolved = LoadSave_ResolvePath(save, "../../x");
  // The message names the resolved path and not the text the caller passed. It is compared here,
  // before the calls below can add lines of their own.
  EXPECT_EQ(console.lines, "Error! not allowing file operation with filename '" + resolved + "'.\n");
  EXPECT_EQ(BundleName("../../x"), "");
  EXPECT_EQ(BundleName("/etc/passwd"), "");
}

TEST_F(Mapping, AbsolutePathInCurrentDirectoryGoesToSaveArea) {
  Chdir(program);
  const std::string name = program + "a.txt";
  EXPECT_EQ(SaveName(name.c_str()), save + "a.txt");
  EXPECT_EQ(console.lines, "");
  // Without this entry the redirection into the save area is silent. With it the result is the
  // same, but a warning is printed, since the caller had been allowed to write to that very path.
  // Reading is not redirected: the program folder's own path maps to itself.
  LoadSave_AddAllowEntry(LoadSave_WriteAllowList(), name.c_str(), false);
  EXPECT_EQ(SaveName(name.c_str()), save + "a.txt");
  EXPECT_EQ(console.lines, "Warning! Save location - redirected to: '" + save + "a.txt'\n");
  EXPECT_EQ(BundleName(name.c_str()), name);
}

TEST_F(Mapping, WorkingDirectoryStandsForBothRoots) {
  // The process then moves to another folder, so it is the directory set here that gets stripped
  // from the name. The same absolute path ends up in the save area for writes and in the program
  // folder for reads.
  LoadSave_SetWorkingDirectory(other.c_str());
  Chdir(save);
  const std::string name = other + "d/f.bin";
  EXPECT_EQ(SaveName(name.c_str()), save + "d/f.bin");
  EXPECT_EQ(BundleName(name.c_str()), program + "d/f.bin");
}

// Kept at namespace scope so that the hook, a lambda without captures, can return it.
std::string g_hookFolder;

TEST_F(Mapping, FoldersFromTheRunnersHooks) {
  // Clearing the explicit folder is what makes the hook count. As long as one is set, the hook's
  // answer is not used, as the later call shows.
  LoadSave_SetSaveArea(nullptr);
  g_hookFolder = other;  // without its trailing "/": the hook's answer is normalised
  g_hookFolder.pop_back();
  LoadSave_SetFolderHooks(nullptr, [] { return g_hookFolder; }, nullptr);
  EXPECT_EQ(LoadSave_GetSaveArea(), other);
  EXPECT_EQ(SaveName("h.txt"), other + "h.txt");
  LoadSave_SetSaveArea(save.c_str());  // a folder set wins
  EXPECT_EQ(SaveName("h.txt"), save + "h.txt");
  LoadSave_SetFolderHooks(nullptr, nullptr, nullptr);
}

// Links planted in the save area or the program folder: a name that leads out of its root, to a
// file or a folder elsewhere, through an absolute link (even one into the other root), is refused
// with the sandbox's line; a relative link that stays below is taken where openat2 is (the walk
// used without it takes no link), and names not made yet map as usual. The same both ways.
class MappingLinks : public SandboxTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The forced walk is a process-wide switch, so it is turned off here even when an assertion ends
  // the test early; otherwise later tests would run with it.
  void TearDown() override {
    os::internal::ForceDescriptorWalk(false);
    SandboxTest::TearDown();
  }
};

TEST_P(MappingLinks, LinksLeadingOutOfTheRootAreRefused) {
  const bool walked = GetParam();
  os::internal::ForceDescriptorWalk(walked);
  Put(other + "secret.txt", "secret");
  Put(save + "real.txt", "real");
  Put(program + "shipped.txt", "shipped");
  // `sub` has to exist before the links, because two of them are created inside it. A relative
  // target is read from the link's own folder: "../real.txt" in `sub` is the save area's
  // `real.txt`, while "../../other/secret.txt" leaves the save area.
  ASSERT_EQ(::mkdir((save + "sub").c_str(), 0700), 0);
  const struct {
    std::string link, target;
  } links[] = {{save + "file_link", other + "secret.txt"}, {save + "dir_link", other},
               {save + "sub/rel_link", "../../other/secret.txt"}, {save + "dangling", other + "nothing"},
               {save + "inner", save + "real.txt"}, {save + "to_program", program + "shipped.txt"},
               {save + "sub/up_and_in", "../real.txt"}, {program + "prog_link", other + "secret.txt"},
               {program + "prog_dir", other}};
  for (const auto& l : links) ASSERT_EQ(::symlink(l.target.c_str(), l.link.c_str()), 0) << l.link;
  // Only `sub/up_and_in` depends on the parameter. Names below `dir_link` are refused even where
  // the file does not exist yet, so a write cannot create anything on the far side of a link.
  const struct {
    const char* name;
    bool refused;
  } cases[] = {{"file_link", true},       {"dir_link", true},         {"dir_link/secret.txt", true},
               {"dir_link/new.txt", true}, {"dir_link/a/b/new.txt", true}, {"sub/rel_link", true},
               {"dangling", true},         {"inner", true},            {"to_program", true},
               {"sub/up_and_in", walked},  {"real.txt", false},        {"not/made/yet.txt", false},
               {"sub/new.txt", false},     {"sub", false}};
  for (const auto& c : cases) {
    // Cleared for each case because the comparison is exact: one line for a refusal, nothing for
    // an accepted name.
    console.lines.clear();
    const std::string mapped = SaveName(c.name);
    EXPECT_EQ(mapped, c.refused ? "" : save + c.name) << c.name;
    EXPECT_EQ(console.lines, c.refused ? "Error! not allowing file operation with filename '" + save + c.name + "'.\n" : "")
        << c.name;
  }
  Chdir(program);
  EXPECT_EQ(BundleName("prog_link"), "");
  EXPECT_EQ(BundleName("prog_dir/secret.txt"), "");
  EXPECT_EQ(BundleName("shipped.txt"), program + "shipped.txt");
  // Reading, writing and deleting must refuse the same links as the mapping, and the checks after
  // them confirm that the target folder was not touched.
  EXPECT_EQ(LoadSave_ReadSaveFile("file_link", nullptr), nullptr);
  EXPECT_FALSE(LoadSave_WriteFile("dir_link/new.txt", "x", 1));
  EXPECT_FALSE(LoadSave_DeleteFile("dir_link/secret.txt"));
  EXPECT_EQ(Get(other + "secret.txt"), "secret");
  EXPECT_FALSE(os::FileExists(other + "new.txt"));
  // The root folder replaced under the mapping: the check follows the new folder.
  ASSERT_TRUE(os::DeleteTree(save).ok());
  ASSERT_TRUE(os::CreateDirectories(save).ok());
  ASSERT_EQ(::symlink(other.c_str(), (save + "dir_link").c_str()), 0);
  EXPECT_EQ(SaveName("dir_link/new.txt"), "");
  // This stays last: from here on the name that was just refused is mapped without the link check.
  LoadSave_SetSandboxOff(true);
  EXPECT_EQ(SaveName("dir_link/new.txt"), save + "dir_link/new.txt");
}

INSTANTIATE_TEST_SUITE_P(BothWays, MappingLinks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Walked" : "Openat2"; });

// The executable's folder unknown (no /proc: the runner's hook answers "./", the core's own "."):
// no program folder at all, never "/", so no name maps into it; the save area works as before.
TEST_F(Mapping, UnknownProgramFolderIsNoRoot) {
  Put(program + "shipped.txt", "shipped");
  LoadSave_SetProgramFolder(nullptr);
  LoadSave_SetFolderHooks([] { return std::string("./"); }, nullptr, nullptr);
  EXPECT_EQ(LoadSave_GetProgramFolder(), "");
  // The two sources of the folder are tested one after the other. First the hook answers "./";
  // then the core's root is "." and the hook is removed, so that it cannot supply the answer.
  FileArea_SetBundleRoot(".");
  LoadSave_SetFolderHooks(nullptr, nullptr, nullptr);
  EXPECT_EQ(LoadSave_GetProgramFolder(), "");
  // "/" is the telling directory: if an unknown folder fell back to the current one, "etc/passwd"
  // would map to a real system file.
  for (const std::string& cwd : {program, std::string("/")}) {
    Chdir(cwd);
    for (const char* name : {"shipped.txt", "/etc/passwd", "etc/passwd"}) EXPECT_EQ(BundleName(name), "") << name;
    EXPECT_EQ(LoadSave_ReadBundleFile("shipped.txt", nullptr), nullptr);
    EXPECT_EQ(SaveName("scores.txt"), save + "scores.txt");
  }
  EXPECT_TRUE(LoadSave_WriteFile("scores.txt", "1", 1));
  EXPECT_EQ(Get(save + "scores.txt"), "1");
  const std::string picked = program + "shipped.txt";  // a file dialog's pick is read as before
  LoadSave_AddAllowEntry(LoadSave_ReadAllowList(), picked.c_str(), false);
  EXPECT_EQ(BundleName(picked.c_str()), picked);
  FileArea_SetBundleRoot(nullptr);
}

TEST_F(Mapping, SandboxOffKeepsOutsidePaths) {
  // With the sandbox off an absolute path outside both roots is kept as it is, but a relative name
  // still goes to the save area.
  LoadSave_SetSandboxOff(true);
  Chdir(program);
  const std::string outside = root + "/elsewhere/x.txt";
  EXPECT_EQ(SaveName(outside.c_str()), outside);
  EXPECT_EQ(BundleName(outside.c_str()), outside);
  EXPECT_EQ(SaveName("rel.txt"), save + "rel.txt");
  EXPECT_EQ(console.lines, "");
}

TEST_F(Mapping, NullAndEmptyNames) {
  // The buffer starts with text so that the test can tell a cleared output from an untouched one.
  // A null name fails for both functions. An empty name fails for the save area, yet succeeds with
  // an empty result for the program folder.
  char out[16] = "junk";
  EXPECT_EQ(LoadSave_GetSaveFileName(out, sizeof out, nullptr), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(LoadSave_GetBundleFileName(out, sizeof out, nullptr), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(LoadSave_GetSaveFileName(out, sizeof out, ""), -1);
  EXPECT_EQ(LoadSave_GetBundleFileName(out, sizeof out, ""), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(Mapping, OverlongAndOddNames) {
  const std::string longName(5000, 'a');
  EXPECT_EQ(SaveName(longName.c_str()), "");  // does not fit: refused, never truncated
  // These bytes are not valid UTF-8. They must pass through unchanged, because names are treated
  // as plain bytes.
  const char odd[] = "\xff\xfe\x80name.txt";
  EXPECT_EQ(SaveName(odd), save + odd);
  // A sibling that merely shares the prefix is not inside the folder.
  Chdir(program);
  const std::string sibling = root + "/progX/a.txt";
  EXPECT_EQ(SaveName(sibling.c_str()), "");
}

TEST_F(Mapping, AllowListsCompareBytes) {
  PathAllowList* list = LoadSave_ReadAllowList();
  // The last argument chooses between an exact entry and a prefix. `LoadSave_IsPathAllowed`
  // accepts a match of either kind, while the prefix query ignores exact entries, so
  // "/home/u/Save.txt" passes only the first. The slash that ends "/d/" is what keeps "/dx" out.
  LoadSave_AddAllowEntry(list, "/home/u/Save.txt", false);
  LoadSave_AddAllowEntry(list, "/d/", true);
  struct Case {
    const char* path;
    bool allowed;
    bool prefixAllowed;
  } cases[] = {
      {"/home/u/Save.txt", true, false}, {"/home/u/save.txt", false, false}, {"/home/u/Save.txt2", false, false},
      {"/d/x/y", true, true},            {"/D/x", false, false},             {"/dx", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadSave_IsPathAllowed(list, c.path), c.allowed) << c.path;
    EXPECT_EQ(LoadSave_IsPathPrefixAllowed(list, c.path), c.prefixAllowed) << c.path;
  }
  EXPECT_FALSE(LoadSave_IsPathAllowed(LoadSave_WriteAllowList(), "/d/x/y"));
  // A picked file outside the roots becomes readable.
  Chdir(program);
  EXPECT_EQ(BundleName("/d/x/y"), "/d/x/y");
}

TEST_F(Mapping, TemporaryFolderJoinsBothAllowLists) {
  LoadSave_Init();
  Files_SetTempRoot(other.c_str());
  const char* temp = TempDir_Create();
  ASSERT_NE(temp, nullptr);
  // Copying into a string keeps the path usable for the checks after `Files_ResetFolders`,
  // whatever becomes of the pointer.
  const std::string inside = std::string(temp) + "x.png";
  EXPECT_TRUE(LoadSave_IsPathPrefixAllowed(LoadSave_ReadAllowList(), inside.c_str()));
  EXPECT_TRUE(LoadSave_IsPathPrefixAllowed(LoadSave_WriteAllowList(), inside.c_str()));
  Chdir(program);
  EXPECT_EQ(SaveName(inside.c_str()), inside);  // allowed outside the roots
  // Game end drops a file the player picked and keeps the folder while it is made.
  LoadSave_AddAllowEntry(LoadSave_ReadAllowList(), "/d/picked.txt", false);
  LoadSave_ResetGameAllowLists();
  EXPECT_FALSE(LoadSave_IsPathAllowed(LoadSave_ReadAllowList(), "/d/picked.txt"));
  EXPECT_TRUE(LoadSave_IsPathPrefixAllowed(LoadSave_ReadAllowList(), inside.c_str()));
  EXPECT_TRUE(LoadSave_IsPathPrefixAllowed(LoadSave_WriteAllowList(), inside.c_str()));
  // The first reset kept the temporary folder because it was still in use. Once the folders are
  // reset as well, the next list reset has nothing to keep, and both lists lose the entry.
  Files_ResetFolders();
  LoadSave_ResetGameAllowLists();
  EXPECT_FALSE(LoadSave_IsPathPrefixAllowed(LoadSave_ReadAllowList(), inside.c_str()));
  EXPECT_FALSE(LoadSave_IsPathPrefixAllowed(LoadSave_WriteAllowList(), inside.c_str()));
  Files_SetTempRoot(nullptr);
  Files_SetAllowHook(nullptr);
}

using WholeFiles = SandboxTest;

TEST_F(WholeFiles, EmptyFileReadsAsOneZeroByte) {
  Put(program + "empty", "");
  uint32_t size = 99;
  uint8_t* block = LoadSave_ReadFile((program + "empty").c_str(), &size);
  // A null block means failure, so an empty file must still give a block, with size 0 and one
  // readable zero byte. The caller frees it through `MemoryManager`.
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(block[0], 0);
  MemoryManager::Free(block);
  EXPECT_EQ(LoadSave_ReadFile((program + "missing").c_str(), &size), nullptr);
  EXPECT_EQ(LoadSave_ReadFile(program.c_str(), &size), nullptr);  // a folder
  EXPECT_EQ(LoadSave_ReadFile(nullptr, &size), nullptr);
}

// Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
// regression would therefore show as a test that never ends. The pipe also counts as not existing
// and has size -1.
TEST_F(WholeFiles, FifoIsRefusedWithoutHanging) {
  const std::string fifo = program + "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(LoadSave_ReadFile(fifo.c_str(), nullptr), nullptr);
  EXPECT_FALSE(LoadSave_FileExists(fifo.c_str()));
  EXPECT_EQ(LoadSave_GetFileSize(fifo.c_str()), -1);
}

TEST_F(WholeFiles, ReadsFromTheRightRoot) {
  // The same name exists in both roots with different contents and lengths, so a read or a size
  // query on the wrong root shows at once. Deleting removes only the save area's copy.
  Put(program + "a.txt", "bundle");
  Put(save + "a.txt", "saved!!");
  uint32_t size = 0;
  uint8_t* b = LoadSave_ReadBundleFile("a.txt", &size);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), size), "bundle");
  MemoryManager::Free(b);
  b = LoadSave_ReadSaveFile("a.txt", &size);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), size), "saved!!");
  MemoryManager::Free(b);
  EXPECT_TRUE(LoadSave_BundleFileExists("a.txt"));
  EXPECT_EQ(LoadSave_GetSaveFileSize("a.txt"), 7);
  EXPECT_EQ(LoadSave_GetBundleFileSize("nope"), -1);
  EXPECT_TRUE(LoadSave_DeleteFile("a.txt"));
  EXPECT_FALSE(LoadSave_SaveFileExists("a.txt"));
  EXPECT_TRUE(LoadSave_BundleFileExists("a.txt"));
}

TEST_F(WholeFiles, WriteCreatesFoldersAndReplaces) {
  ASSERT_TRUE(LoadSave_WriteFile("deep/er/x.bin", "abc", 3));
  EXPECT_EQ(Get(save + "deep/er/x.bin"), "abc");
  // The second write is shorter on purpose: overwriting in place without truncating would leave
  // "zbc".
  ASSERT_TRUE(LoadSave_WriteFile("deep/er/x.bin", "z", 1));
  EXPECT_EQ(Get(save + "deep/er/x.bin"), "z");
  // A null pointer is accepted when the size is 0, and the file is still created.
  ASSERT_TRUE(LoadSave_WriteFile("empty.bin", nullptr, 0));
  EXPECT_EQ(Get(save + "empty.bin"), "");
  EXPECT_FALSE(LoadSave_WriteFile("../../../outside", "x", 1));
  EXPECT_FALSE(LoadSave_WriteFile(nullptr, "x", 1));
  EXPECT_EQ(Get(program + "deep/er/x.bin"), "");
}

TEST_F(WholeFiles, FailedWriteKeepsTheOldFile) {
  Put(save + "keep.txt", "old contents");
  // A parent that is a file: the folder cannot be made.
  Put(save + "flat", "x");
  EXPECT_FALSE(LoadSave_WriteFile("flat/inner.txt", "new", 3));
  // A disk that fills up mid-write (a file size limit stands in for it; root ignores modes).
  struct sigaction ignore {}, old {};
  // Going past the file size limit raises SIGXFSZ, which by default kills the process. With the
  // signal ignored, the write fails with an error instead and the code under test can handle it.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered, so an ordinary process may raise it again. At 64 bytes the
  // 4096-byte write fails partway.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string big(4096, 'n');
  const bool written = LoadSave_WriteFile("keep.txt", big.data(), big.size());
  // The limit and the signal handler are restored before anything is checked, because a failure
  // report written to a file could run into the limit too.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(Get(save + "keep.txt"), "old contents");
  auto entries = os::ListDirectory(save);
  ASSERT_TRUE(entries.ok());
  // The two entries are `keep.txt` and `flat`.
  EXPECT_EQ(entries->size(), 2u);  // no temporary file left behind
}

// What a write killed in the middle leaves behind goes; every other name, a live writer's file
// and what merely looks alike stay.
TEST_F(WholeFiles, StaleTemporariesAreRemovedAndNothingElse) {
  // A child that exits and has been waited for supplies a PID that was real a moment ago and now
  // belongs to no live process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // a PID that is no live process now
  const std::string dead = std::to_string(child), self = std::to_string(::getpid());
  ASSERT_EQ(::mkdir((save + "sub").c_str(), 0700), 0);
  // The accepted form is a dot, a name, a PID, twelve hexadecimal digits and ".tmp", joined by
  // dots. One entry lies in `sub`, so the clean-up has to descend into folders.
  const std::vector<std::string> gone = {".save.txt." + dead + ".0123456789ab.tmp",
                                         "sub/.data.bin." + dead + ".ffffffff0000.tmp",
                                         ".old.txt." + self + ".00000000abcd.tmp"};
  const std::vector<std::string> kept = {".mine.txt." + self + ".0123456789ab.tmp",  // a live writer's
                                         "save.txt." + dead + ".0123456789ab.tmp",   // no leading dot
                                         "." + dead + ".0123456789ab.tmp",           // no name
                                         ".x." + dead + ".0123456789a.tmp",          // 11 digits
                                         ".x." + dead + ".0123456789ag.tmp",
                                         ".x.p" + dead + ".0123456789ab.tmp",
                                         ".x." + dead + ".0123456789ab.tmp.bak",
                                         "notes.tmp", "save.txt", "sub/.hidden"};
  for (const std::string& n : gone) Put(save + n, "x");
  for (const std::string& n : kept) Put(save + n, "x");
  // Written long before this process started: left by an earlier one that had the same PID.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // `gone[2]` carries this process's own PID, just like the first entry of `kept`. Only its age
  // sets it apart, so a live PID alone does not protect a file.
  ASSERT_EQ(::utimensat(AT_FDCWD, (save + gone[2]).c_str(), old, 0), 0);
  // The folder and the link below have names of the right form with a dead PID. They must stay
  // because neither is a regular file, and the link's target must not be removed through it
  // either.
  const std::string folderLike = ".dir." + dead + ".0123456789ab.tmp";
  ASSERT_EQ(::mkdir((save + folderLike).c_str(), 0700), 0);
  ASSERT_EQ(::symlink((other + "target").c_str(), (save + ".link." + dead + ".0123456789ab.tmp").c_str()), 0);
  Put(other + "target", "t");
  // The count covers removed files only: the three in `gone`. A folder that does not exist counts
  // as 0 and not as an error.
  EXPECT_EQ(LoadSave_RemoveStaleTemporaries(save.c_str()), 3);
  for (const std::string& n : gone) EXPECT_FALSE(os::FileExists(save + n)) << n;
  for (const std::string& n : kept) EXPECT_TRUE(os::FileExists(save + n)) << n;
  EXPECT_TRUE(os::DirectoryExists(save + folderLike));
  EXPECT_TRUE(os::FileExists(save + ".link." + dead + ".0123456789ab.tmp"));
  EXPECT_EQ(Get(other + "target"), "t");
  EXPECT_EQ(LoadSave_RemoveStaleTemporaries((root + "/missing").c_str()), 0);
}

// A rename between file systems copies: the bytes and the mode arrive, the old name goes, and no
// temporary stays. A link under the old name is not followed: it cannot be copied, and stays.
TEST_F(WholeFiles, RenameAcrossFileSystemsCopies) {
  // /dev/shm is a tmpfs of its own on most systems; skip where it shares our file system.
  struct stat here {}, shm {};
  // Device numbers tell file systems apart. If both match, a plain rename would succeed and the
  // copying path would go untested, so the test is skipped.
  if (::stat(root.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  LoadSave_SetSandboxOff(true);
  // The PID in the name keeps test processes running at the same time out of each other's folder.
  // It lies outside the sandbox, so the test deletes it itself at the end.
  const std::string away = "/dev/shm/loadsave_rename_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(away.c_str(), 0700), 0);
  const std::string data(200000, 'z');
  Put(away + "/f", data);
  ASSERT_EQ(::chmod((away + "/f").c_str(), 0640), 0);
  // An existing target shows that the copy replaces the file and does not fail on it.
  Put(other + "f", "old");
  EXPECT_EQ(loadsave::RenamePath(away + "/f", other + "f"), 0);
  EXPECT_EQ(Get(other + "f"), data);
  struct stat st {};
  ASSERT_EQ(::stat((other + "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(os::FileExists(away + "/f"));
  ASSERT_EQ(::symlink((other + "f").c_str(), (away + "/l").c_str()), 0);
  EXPECT_EQ(loadsave::RenamePath(away + "/l", other + "l"), -1);
  EXPECT_EQ(loadsave::RenamePath(away + "/missing", other + "m"), -1);
  // `lstat` looks at the link itself, so this proves that the link remains and not merely the file
  // it points to.
  struct stat link {};
  EXPECT_EQ(::lstat((away + "/l").c_str(), &link), 0);
  auto entries = os::ListDirectory(other);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->size(), 1u);  // "f" only: no temporary, no "l"
  EXPECT_TRUE(os::DeleteTree(away).ok());
}

TEST_F(WholeFiles, AsyncReadCallsBackOnAWorker) {
  Put(program + "data.bin", "12345");
  struct Result {
    std::atomic<bool> done{false};
    uint8_t* data = nullptr;
    uint32_t size = 99;
    std::thread::id thread;
  };
  auto callback = [](uint8_t* data, uint32_t size, void* user) {
    auto* r = static_cast<Result*>(user);
    r->data = data;
    r->size = size;
    r->thread = std::this_thread::get_id();
    // Set last: the atomic store makes the plain fields written above visible to the test thread
    // once it reads `done` as true.
    r->done = true;
  };
  for (const char* name : {"missing.bin", "data.bin"}) {
    Result r;
    // A missing file does not make the call itself fail. It is reported through the callback with
    // null data and size 0, and the initial 99 proves that the size was really passed.
    ASSERT_TRUE(LoadSave_ReadFileAsync(name, callback, &r));
    for (int i = 0; i < 5000 && !r.done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(r.done) << name;
    EXPECT_NE(r.thread, std::this_thread::get_id());
    if (std::string(name) == "missing.bin") {
      EXPECT_EQ(r.data, nullptr);
      EXPECT_EQ(r.size, 0u);
    } else {
      ASSERT_NE(r.data, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data), r.size), "12345");
      // The callback's receiver owns the block and has to free it.
      MemoryManager::Free(r.data);
    }
  }
  EXPECT_FALSE(LoadSave_ReadFileAsync(nullptr, callback, nullptr));
  EXPECT_FALSE(LoadSave_ReadFileAsync("x", nullptr, nullptr));
}

TEST_F(WholeFiles, MappingNeverMovesTheCurrentDirectory) {
  Chdir(other);
  std::atomic<bool> stop{false};
  // The current directory belongs to the whole process, so a mapping that changed it, even
  // briefly, could be caught by the main thread's check while this worker keeps mapping.
  std::thread worker([&] {
    while (!stop) {
      char out[kLoadSavePathMax];
      LoadSave_GetSaveFileName(out, sizeof out, "w.txt");
      ASSERT_EQ(std::string(out), save + "w.txt");
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(SaveName("m.txt"), save + "m.txt");
    auto cwd = os::CurrentDirectory();
    ASSERT_TRUE(cwd.ok());
    EXPECT_EQ(*cwd + "/", other);
  }
  // The flag must be set before the join, since the worker loops until it sees it.
  stop = true;
  worker.join();
}

}  // namespace
