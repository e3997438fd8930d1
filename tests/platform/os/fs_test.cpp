/*
 * Runs the os:: file functions on real files and checks both the results and what is left on disk.
 * The FsTest cases each work in a fresh scratch directory from ScratchDir, so they share no files,
 * and they compare its whole listing through Names to catch leftovers as well as missing entries.
 * Error cases compare exact errno values. JoinPath and the process path functions need no scratch
 * directory and are tested with plain TEST cases; the latter briefly change the working directory,
 * which belongs to the whole process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "platform/os/fs.h"
#include "platform/os/fs_descriptors.h"
#include "platform/os/fs_internal.h"
#include "platform/os/os_test_util.h"

namespace {

using os_test::ScratchDir;

// Marks directories with a trailing "/", so one string comparison checks name, kind and order. A
// failed listing records a test failure and returns an empty vector, so a caller that expects an
// empty directory still fails.
std::vector<std::string> Names(const std::string& dir) {
  auto entries = os::ListDirectory(dir);
  EXPECT_TRUE(entries.ok()) << entries.status().message();
  std::vector<std::string> names;
  if (entries) for (const auto& e : *entries) names.push_back(e.name + (e.is_directory ? "/" : ""));
  return names;
}

class FsTest : public ScratchDir {};

TEST_F(FsTest, WriteReplacesWholeFileAndLeavesNoTemporary) {
  const std::string path = Path("data.bin");
  // The explicit length keeps the NUL: 3 + 1 + 3 = 7 bytes. Built from the literal alone, the
  // string would end at "one" and the test would not cover binary data.
  const std::string first("one\0two", 7);
  ASSERT_TRUE(os::WriteFile(path, first).ok());
  EXPECT_EQ(os::ReadFile(path).value(), first);
  ASSERT_TRUE(os::WriteFile(path, "x").ok());
  EXPECT_EQ(os::ReadFile(path).value(), "x");
  ASSERT_TRUE(os::WriteFile(path, "").ok());
  EXPECT_EQ(os::ReadFile(path).value(), "");
  // Three writes went to the same name, so exactly one entry may remain; a leftover temporary
  // would show up here as a second name.
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"data.bin"});
}

TEST_F(FsTest, NonAsciiPathsWork) {
  const std::string dir = Path("ünï cødé/файлы/😀");
  ASSERT_TRUE(os::CreateDirectories(dir).ok());
  const std::string file = os::JoinPath(dir, "名前 'q' \"d\";.txt");
  ASSERT_TRUE(os::WriteFile(file, "héllo").ok());
  EXPECT_EQ(os::ReadFile(file).value(), "héllo");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"名前 'q' \"d\";.txt"});
  const std::string moved = Path("ünï cødé/μετακίνηση.txt");
  ASSERT_TRUE(os::RenameFile(file, moved).ok());
  EXPECT_FALSE(os::FileExists(file));
  EXPECT_TRUE(os::FileExists(moved));
  ASSERT_TRUE(os::DeleteTree(Path("ünï cødé")).ok());
  // The moved file lay inside the deleted tree, so nothing at all may remain in the scratch
  // directory.
  EXPECT_TRUE(Names(dir_).empty());
}

TEST_F(FsTest, FailuresCarryErrnoAndPath) {
  auto missing = os::ReadFile(Path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().code(), ENOENT);
  // The message must contain the full path, not just the last component.
  EXPECT_NE(missing.status().message().find(Path("missing")), std::string::npos);

  EXPECT_EQ(os::ReadFile(dir_).status().code(), EISDIR);
  EXPECT_EQ(os::WriteFile(Path("no/such/dir/f"), "x").code(), ENOENT);
  EXPECT_EQ(os::RenameFile(Path("missing"), Path("b")).code(), ENOENT);
  EXPECT_EQ(os::RemoveFile(Path("missing")).code(), ENOENT);
  EXPECT_EQ(os::DeleteTree(Path("missing")).code(), ENOENT);
  EXPECT_EQ(os::ListDirectory(Path("missing")).status().code(), ENOENT);

  // A NUL inside a path would silently cut it short: refused instead.
  const std::string with_nul = Path("a") + std::string(1, '\0') + "b";
  EXPECT_EQ(os::WriteFile(with_nul, "x").code(), EINVAL);
  EXPECT_EQ(os::ReadFile(with_nul).status().code(), EINVAL);
  EXPECT_FALSE(os::FileExists(with_nul));
  // Had the path been cut at the NUL, the write above would have created "a"; the empty listing
  // shows that it did not.
  EXPECT_TRUE(Names(dir_).empty());
}

TEST_F(FsTest, CreateDirectories) {
  ASSERT_TRUE(os::CreateDirectory(Path("a")).ok());
  EXPECT_EQ(os::CreateDirectory(Path("a")).code(), EEXIST);
  EXPECT_EQ(os::CreateDirectory(Path("x/y")).code(), ENOENT);  // one level only

  // "a" exists already, so only "b" and "c" are new; the doubled and the trailing slash must not
  // count as empty components.
  ASSERT_TRUE(os::CreateDirectories(Path("a/b//c/")).ok());
  EXPECT_TRUE(os::DirectoryExists(Path("a/b/c")));
  EXPECT_TRUE(os::CreateDirectories(Path("a/b/c")).ok());  // existing is fine

  ASSERT_TRUE(os::WriteFile(Path("a/file"), "x").ok());
  // A regular file blocks the path in both positions: as a parent here, and as the last component
  // in the next check, where "existing is fine" holds for directories only.
  EXPECT_FALSE(os::CreateDirectories(Path("a/file/d")).ok());
  EXPECT_FALSE(os::CreateDirectories(Path("a/file")).ok());
  EXPECT_EQ(os::CreateDirectories("").code(), EINVAL);
  EXPECT_TRUE(os::FileExists(Path("a/file")));
  EXPECT_FALSE(os::DirectoryExists(Path("a/file")));
  EXPECT_FALSE(os::FileExists(Path("a")));
  EXPECT_FALSE(os::FileExists("/dev/null"));  // a device is no file
}

TEST_F(FsTest, DeleteTreeRemovesReadOnlyContentsAndNeverFollowsLinks) {
  ASSERT_TRUE(os::CreateDirectories(Path("tree/sub/deeper")).ok());
  ASSERT_TRUE(os::WriteFile(Path("tree/read_only.txt"), "r").ok());
  ASSERT_EQ(chmod(Path("tree/read_only.txt").c_str(), 0444), 0);
  ASSERT_TRUE(os::WriteFile(Path("tree/sub/deeper/f"), "f").ok());
  ASSERT_EQ(chmod(Path("tree/sub/deeper/f").c_str(), 0400), 0);
  // Permissions are taken away from the inside out. Once "sub" has mode 0000, an ordinary user can
  // no longer reach "deeper" by path, so this chmod has to come first.
  ASSERT_EQ(chmod(Path("tree/sub/deeper").c_str(), 0500), 0);  // read-only directory
  ASSERT_EQ(chmod(Path("tree/sub").c_str(), 0000), 0);          // nor searchable
  // Links out of the tree go; what they point at stays.
  ASSERT_TRUE(os::CreateDirectory(Path("outside")).ok());
  ASSERT_TRUE(os::WriteFile(Path("outside/keep"), "k").ok());
  // Adding the link below needs write and search permission on "tree" itself, so its mode is set
  // explicitly instead of being left to the umask.
  ASSERT_EQ(chmod(Path("tree").c_str(), 0700), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/link").c_str()), 0);

  ASSERT_TRUE(os::DeleteTree(Path("tree")).ok());
  EXPECT_FALSE(os::DirectoryExists(Path("tree")));
  EXPECT_EQ(os::ReadFile(Path("outside/keep")).value(), "k");

  // The tree's root must be a directory, not a link to one.
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("root_link").c_str()), 0);
  EXPECT_FALSE(os::DeleteTree(Path("root_link")).ok());
  EXPECT_TRUE(os::FileExists(Path("outside/keep")));
}

TEST_F(FsTest, ListDirectorySortedWithKinds) {
  ASSERT_TRUE(os::CreateDirectory(Path("b_dir")).ok());
  ASSERT_TRUE(os::WriteFile(Path("c_file"), "").ok());
  ASSERT_TRUE(os::WriteFile(Path("a_file"), "").ok());
  ASSERT_EQ(symlink("b_dir", Path("d_link").c_str()), 0);
  // The entries were created as b_dir, c_file, d_link's target aside, with a_file last among the
  // files, so this order must come from sorting. The link's slash shows that is_directory
  // describes the link's target, here b_dir.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a_file", "b_dir/", "c_file", "d_link/"}));
}

TEST_F(FsTest, MoveByCopyKeepsBytesAndModeAndRemovesSource) {
  // Large enough to need several rounds with a usual copy buffer: at 64 KiB, three full rounds
  // move 196608 bytes and a fourth moves the last 3392.
  const std::string data(200000, 'z');
  ASSERT_TRUE(os::WriteFile(Path("src"), data).ok());
  ASSERT_EQ(chmod(Path("src").c_str(), 0640), 0);
  ASSERT_TRUE(os::WriteFile(Path("dst"), "old").ok());
  // Called directly because a plain rename would succeed within one directory, and the copying
  // path would then go untested.
  ASSERT_TRUE(os::internal::MoveByCopy(Path("src"), Path("dst")).ok());
  EXPECT_EQ(os::ReadFile(Path("dst")).value(), data);
  struct stat st;
  ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. The old "dst" was never given
  // 0640, so the mode has to come from the source.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"dst"});
  EXPECT_EQ(os::internal::MoveByCopy(Path("missing"), Path("dst")).code(), ENOENT);
  // A move that fails for want of a source must leave the existing destination whole, not
  // truncated.
  EXPECT_EQ(os::ReadFile(Path("dst")).value(), data);
}

TEST_F(FsTest, RenameAcrossFileSystems) {
  // /dev/shm is a tmpfs of its own on most systems; skip where it shares our file system.
  struct stat here, shm;
  // Different st_dev values mean different file systems, where rename(2) fails with EXDEV and
  // RenameFile has to get the file across another way.
  if (stat(dir_.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
      access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  // The process id keeps test programs running at the same time from using the same name in this
  // shared directory.
  const std::string other = "/dev/shm/os_test_rename_" + std::to_string(getpid());
  ASSERT_TRUE(os::WriteFile(other, "across").ok());
  ASSERT_TRUE(os::RenameFile(other, Path("arrived")).ok());
  EXPECT_FALSE(os::FileExists(other));
  EXPECT_EQ(os::ReadFile(Path("arrived")).value(), "across");
}

// Every name once, "." and ".." never, each with the type of the name itself; the caller's
// descriptor stays open and usable after the listing is gone.
TEST_F(FsTest, FolderListingYieldsNamesWithTheirOwnTypes) {
  ASSERT_TRUE(os::WriteFile(Path("file"), "x").ok());
  ASSERT_TRUE(os::CreateDirectory(Path("folder")).ok());
  ASSERT_EQ(symlink("folder", Path("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  const int dir = os::OpenOnce(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // emplace reports false for a name already present, which exposes duplicates, and comparing maps
  // makes the order of the listing irrelevant.
  std::map<std::string, os::EntryType> seen;
  {
    os::FolderListing listing(dir);
    ASSERT_TRUE(listing.ok());
    os::FolderEntry e;
    while (listing.Next(&e)) EXPECT_TRUE(seen.emplace(e.name, e.type).second) << e.name;
    // Next returns false at the end and on failure alike; only error() tells a complete listing
    // from one that broke off.
    EXPECT_EQ(listing.error(), 0);
    EXPECT_FALSE(listing.Next(&e));  // the end stays the end
  }
  using T = os::EntryType;
  EXPECT_EQ(seen, (std::map<std::string, os::EntryType>{
                      {"dangling", T::kLink}, {"file", T::kFile}, {"folder", T::kFolder}, {"link", T::kLink}, {"pipe", T::kOther}}));
  struct stat st {};
  // The status is that of the link itself; following it would report the directory "folder"
  // instead.
  ASSERT_TRUE(os::StatAt(dir, "link", &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(os::RemoveAt(dir, "file"));
  // The two removal calls are not interchangeable: RemoveAt refuses a directory, which then has to
  // go through RemoveFolderAt.
  EXPECT_FALSE(os::RemoveAt(dir, "folder"));
  EXPECT_TRUE(os::RemoveFolderAt(dir, "folder"));
  EXPECT_TRUE(os::Close(dir));

  // Cleared first so that the EBADF checked below must have been set by constructing the listing
  // on -1.
  errno = 0;
  os::FolderListing none(-1);
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(errno, EBADF);
  os::FolderEntry e;
  EXPECT_FALSE(none.Next(&e));
}

// Slashes on both sides of the seam collapse into one, so "/home/u//" and "//game/x" give
// "/home/u/game/x". An empty side adds no separator: "" and "game" give "game", not "/game".
TEST(JoinPathTest, ExactlyOneSeparatorAtTheSeam) {
  struct Case {
    const char* base;
    const char* part;
    const char* joined;
  } cases[] = {
      {"/home/u", "game", "/home/u/game"},   {"/home/u/", "game", "/home/u/game"},
      {"/home/u", "/game", "/home/u/game"},  {"/home/u//", "//game/x", "/home/u/game/x"},
      {"/", "game", "/game"},                {"", "game", "game"},
      {"/home/u", "", "/home/u"},            {"rel", "a b/c;d", "rel/a b/c;d"},
  };
  for (const Case& c : cases) EXPECT_EQ(os::JoinPath(c.base, c.part), c.joined) << c.base << " + " << c.part;
}

TEST(ProcessPathsTest, ProgramPathAndCurrentDirectory) {
  auto program = os::ProgramPath();
  ASSERT_TRUE(program.ok());
  EXPECT_EQ(program->front(), '/');
  // Ties the test to the name of its own executable; renaming that build target means changing
  // this string.
  EXPECT_TRUE(program->ends_with("/platform_os_tests")) << *program;
  EXPECT_TRUE(os::FileExists(*program));

  auto cwd = os::CurrentDirectory();
  ASSERT_TRUE(cwd.ok());
  ASSERT_TRUE(os::SetCurrentDirectory("/").ok());
  EXPECT_EQ(os::CurrentDirectory().value(), "/");
  // Restored because later tests in this process would otherwise resolve relative paths from "/".
  ASSERT_TRUE(os::SetCurrentDirectory(*cwd).ok());
  EXPECT_EQ(os::CurrentDirectory().value(), *cwd);
  EXPECT_EQ(os::SetCurrentDirectory("/no/such/dir").code(), ENOENT);
}

}  // namespace
