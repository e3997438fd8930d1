// Names opened beneath a folder, with openat2 and with the walk used where it is missing: nothing
// outside is ever opened, and links are taken only as far as each way allows.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/fs.h"
#include "platform/os/fs_descriptors.h"
#include "platform/os/fs_internal.h"
#include "platform/os/os_test_util.h"

namespace {

// Probes without opening anything: a kernel that knows the call rejects descriptor -1 with EBADF,
// whereas an absent call gives ENOSYS and a filter usually its own error.
bool KernelHasOpenat2() {
  open_how how{};
  how.flags = O_PATH;
  return ::syscall(SYS_openat2, -1, ".", &how, sizeof how) < 0 && errno == EBADF;
}

// Builds a tree with "root" beside "outside", plus links in "root" that lead out, dangle or stay
// below. Files below hold "in" and the secret holds "out", so the content read tells which side
// was reached.
class OpenBeneathTest : public os_test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    ASSERT_TRUE(os::CreateDirectories(Path("root/d")).ok());
    ASSERT_TRUE(os::CreateDirectories(Path("outside")).ok());
    ASSERT_TRUE(os::WriteFile(Path("root/f"), "in").ok());
    ASSERT_TRUE(os::WriteFile(Path("root/d/g"), "in").ok());
    ASSERT_TRUE(os::WriteFile(Path("outside/secret"), "out").ok());
    const struct {
      const char* target;
      const char* link;
    } links[] = {{"outside/secret", "root/abs"}, {"outside", "root/dlink"}, {"outside/none", "root/dang"}};
    for (const auto& l : links) ASSERT_EQ(::symlink(Path(l.target).c_str(), Path(l.link).c_str()), 0) << l.link;
    ASSERT_EQ(::symlink("../outside/secret", Path("root/rel_out").c_str()), 0);
    ASSERT_EQ(::symlink("f", Path("root/rel_in").c_str()), 0);
    // Resolves to root/f: it climbs with ".." yet never leaves root.
    ASSERT_EQ(::symlink("../f", Path("root/d/up").c_str()), 0);
    root_ = os::OpenPath(Path("root").c_str(), O_DIRECTORY);
    ASSERT_GE(root_, 0);
  }
  void TearDown() override {
    if (root_ >= 0) os::Close(root_);
    // The switch outlives the fixture object, so without this reset later tests would keep
    // walking.
    os::internal::ForceDescriptorWalk(false);
    ScratchDir::TearDown();
  }

  // Every case in the current way: kOk, kOut (refused: LeadsOut) or the errno expected.
  static constexpr int kOk = 0;
  // Negative, so it can't be mistaken for an errno value, which is positive.
  static constexpr int kOut = -1;
  // Run it once per tree: "d/new" is created with O_EXCL and would fail with EEXIST the second
  // time.
  void RunTable(bool walked) {
    constexpr int kRead = O_RDONLY;
    constexpr int kMake = O_WRONLY | O_CREAT;
    const struct {
      const char* name;
      int flags;
      int beneath;  // with openat2
      int walk;     // without it
    } cases[] = {
        {"f", kRead, kOk, kOk},
        {"d/g", kRead, kOk, kOk},
        {"d/../f", kRead, kOk, kOk},
        {"d/", kRead | O_DIRECTORY, kOk, kOk},
        {".", O_PATH, kOk, kOk},
        {"rel_in", kRead, kOk, kOut},  // a link that stays below: only openat2 takes it
        {"d/up", kRead, kOk, kOut},
        {"abs", kRead, kOut, kOut},
        {"abs", O_PATH, kOut, kOut},
        {"rel_out", kRead, kOut, kOut},
        {"dlink", kRead | O_DIRECTORY, kOut, kOut},
        {"dlink", O_PATH, kOut, kOut},
        {"dlink/secret", kRead, kOut, kOut},
        {"dlink/new", kMake, kOut, kOut},
        {"dang", kMake, kOut, kOut},
        {"../outside/secret", kRead, kOut, kOut},
        {"d/../../outside/secret", kRead, kOut, kOut},
        {"/etc/passwd", kRead, kOut, kOut},
        {"f/x", kRead, ENOTDIR, ENOTDIR},
        {"missing/x", kRead, ENOENT, ENOENT},
        {"", kRead, ENOENT, ENOENT},
        {"new", kMake, kOk, kOk},
        {"d/new", kMake | O_EXCL, kOk, kOk},
    };
    for (const auto& c : cases) {
      const int want = walked ? c.walk : c.beneath;
      errno = 0;
      const int fd = os::OpenBeneath(root_, c.name, c.flags, 0600);
      // Saved at once, because the assertions and their output may change errno.
      const int code = errno;
      if (want == kOk) {
        EXPECT_GE(fd, 0) << c.name << " errno " << code;
      } else {
        EXPECT_LT(fd, 0) << c.name;
        if (want == kOut) {
          // An escape is judged by LeadsOut instead of one fixed errno; other failures, such as
          // ENOTDIR for "f/x", must match exactly.
          EXPECT_TRUE(os::LeadsOut(code)) << c.name << " errno " << code;
        } else {
          EXPECT_EQ(code, want) << c.name;
        }
      }
      if (fd < 0) continue;
      struct stat st {};
      ASSERT_TRUE(os::Stat(fd, &st));
      // With O_PATH a descriptor can refer to a link itself, so success alone doesn't prove that
      // the link was resolved.
      EXPECT_FALSE(S_ISLNK(st.st_mode)) << c.name;
      // O_PATH descriptors can't be read and the O_CREAT cases are write-only, so only plain reads
      // of regular files are compared.
      if ((c.flags & (O_PATH | O_CREAT)) == 0 && S_ISREG(st.st_mode)) {
        char text[8] = {};
        // Exactly 2 bytes means "in"; the secret would give 3. The zeroed buffer terminates the
        // text.
        EXPECT_EQ(os::Read(fd, text, sizeof text), 2) << c.name;
        EXPECT_STREQ(text, "in") << c.name;
      }
      os::Close(fd);
    }
    // Looks for side effects that the return values can't show: creating through "dang" would
    // leave outside/none, and through "dlink/new" outside/new.
    auto secret = os::ReadFile(Path("outside/secret"));
    ASSERT_TRUE(secret.ok());
    EXPECT_EQ(*secret, "out");
    EXPECT_FALSE(os::FileExists(Path("outside/new")));
    EXPECT_FALSE(os::FileExists(Path("outside/none")));
    EXPECT_TRUE(os::FileExists(Path("root/new")) && os::FileExists(Path("root/d/new")));
  }

  int root_ = -1;
};

TEST_F(OpenBeneathTest, WithOpenat2) {
  // Without the call the walk would be used, and "rel_in" and "d/up", expected to open here, would
  // be refused.
  if (!KernelHasOpenat2()) GTEST_SKIP() << "this kernel (or a filter) refuses openat2";
  RunTable(false);
}

TEST_F(OpenBeneathTest, WalkedWithoutOpenat2) {
  // Forces the walk even where the kernel has openat2, so both columns can be tested on one
  // machine.
  os::internal::ForceDescriptorWalk(true);
  RunTable(true);
}

}  // namespace
