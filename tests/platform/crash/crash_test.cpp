/*
 * Crashes forked children on purpose and checks what is left behind: the exit code, the text on
 * standard output and the report file. The handler tests go through InChild, whose body sets any
 * folder or stack reader, installs the handler and then raises a signal, so the test process
 * itself keeps its own handlers. The parent takes the uuid out of the captured text and uses it to
 * predict the report's file name. The uuid maker is called directly, without a child.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crash/crash.h"
#include "support/temp_dir.h"

namespace {

struct Crashed {
  int code = -1;  // exit code, or 128 + signal
  std::string out;
};

// Runs `body` in a child whose stdout goes to a file; returns how it ended and what it printed.
Crashed InChild(const std::function<void()>& body) {
  // mkstemp replaces the X's in place, so the path has to be a writable string that is read again
  // afterwards.
  std::string path = test_temp::Path("crash_out.XXXXXX");
  const int fd = ::mkstemp(path.data());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 1);
    // Handlers and settings changed by the body stay in the child, since fork gives it its own
    // copy of memory. The exit code 42 differs from the 1 expected of the handler, so a body that
    // returns fails the code check.
    body();
    ::_exit(42);  // the body was meant not to return
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Crashed c;
  // An ordinary exit(1) gives 1, while death by SIGSEGV gives 128 + 11 = 139.
  c.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after waitpid, when the output is complete. Opening by name starts at the beginning;
  // `fd` shares its offset with the child and stands after the last byte written.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  c.out = s.str();
  ::close(fd);
  ::unlink(path.c_str());
  return c;
}

bool IsUuid(const std::string& u) {
  if (u.size() != 36) return false;
  for (size_t i = 0; i < u.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // One comparison catches both a missing dash and a dash in the wrong place.
    if (dash != (u[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(u[i]))) return false;
  }
  // Index 14 holds the version and index 19 the variant; the latter must be lower case here,
  // though other digits may be either case.
  return u[14] == '4' && std::string("89ab").find(u[19]) != std::string::npos;
}

// The uuid printed after `marker`, or "".
std::string UuidAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  // The npos test comes first because the sum would wrap around. With the 11-character marker
  // "minidump - " found at 100, the text must have at least 147 characters.
  if (at == std::string::npos || at + marker.size() + 36 > text.size()) return "";
  return text.substr(at + marker.size(), 36);
}

// A folder that cannot be opened gives an empty list. readdir promises no order, so callers check
// that there is one name before they use the first.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = test_temp::Path("crash_test.XXXXXX");
    // mkdtemp returns a pointer into `pattern`, so the name is copied into dir_ before that local
    // string goes away.
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  std::string dir_;
};

// A well-behaved reader: both buffers are filled and true says that the text is whole.
bool ReadStack(char* stack, size_t stackSize, char* function, size_t functionSize) {
  std::snprintf(stack, stackSize, "gml_Script_player_step:12\ngml_Object_obj_player_Step_0:3\n");
  std::snprintf(function, functionSize, "gml_Script_player_step");
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(CrashTest, FatalSignalWritesReportAndExitsOne) {
  // The folder does not exist yet, and its closing slash must not be doubled in the printed path.
  const std::string folder = dir_ + "/d/";
  Crashed c = InChild([&] {
    Crash_SetDumpFolder(folder.c_str());
    Crash_SetStackReader(ReadStack);
    Crash_Install({.write_dump = true, .full_dump = true});
    ::raise(SIGSEGV);
  });
  EXPECT_EQ(c.code, 1);
  const std::string uuid = UuidAfter(c.out, "minidump - ");
  ASSERT_TRUE(IsUuid(uuid)) << c.out;
  // Compared as one piece, so the order of the messages is tested as well as their wording. Code
  // 0000000b is 11 in hex, which is SIGSEGV.
  const std::string head =
      "\nException detected during headless!\nLCL stack frame is!\n"
      "gml_Script_player_step:12\ngml_Object_obj_player_Step_0:3\n"
      "Failing function is\ngml_Script_player_step\n"
      "CreateMiniDump called...\nminidump - " + uuid + "\n"
      "Minidump created.\nMinidump filepath is " + dir_ + "/d/" + uuid + ".dmp.\n"
      "Exception happened code=0000000b address=0x";
  EXPECT_EQ(c.out.substr(0, head.size()), head);
  EXPECT_EQ(c.out.size(), head.size() + 17);  // 16 hex digits and the line end
  const auto files = Files(dir_ + "/d");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], uuid + ".dmp");
  const std::string report = ReadFile(dir_ + "/d/" + files[0]);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(report.rfind("Runner crash report\nsignal 11\naddress 0x", 0), 0u) << report;
  EXPECT_NE(report.find("\nfunction gml_Script_player_step\ncallstack\n"
                        "gml_Script_player_step:12\ngml_Object_obj_player_Step_0:3\nbacktrace\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("maps\n"), std::string::npos);  // full dump
}

// The folder's missing levels are made, as a save makes them; a level that is a file fails the
// report's file, and the handler goes on to the end.
TEST_F(CrashTest, MissingParentFoldersAreMade) {
  // The doubled slash must lead to the same folder as a single one; the listing below uses the
  // plain spelling.
  const std::string folder = dir_ + "/missing//deeper/d/";
  Crashed c = InChild([&] {
    Crash_SetDumpFolder(folder.c_str());
    Crash_Install({});
    ::raise(SIGBUS);
  });
  EXPECT_EQ(c.code, 1);
  const std::string uuid = UuidAfter(c.out, "minidump - ");
  ASSERT_TRUE(IsUuid(uuid)) << c.out;
  EXPECT_NE(c.out.find("Minidump created."), std::string::npos) << c.out;
  EXPECT_EQ(Files(dir_ + "/missing/deeper/d"), std::vector<std::string>{uuid + ".dmp"});

  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // child starts.
  std::ofstream(dir_ + "/file") << "x";
  const std::string blocked = dir_ + "/file/d";
  c = InChild([&] {
    Crash_SetDumpFolder(blocked.c_str());
    Crash_Install({});
    ::raise(SIGBUS);
  });
  EXPECT_EQ(c.code, 1);
  const std::string second = UuidAfter(c.out, "minidump - ");
  ASSERT_TRUE(IsUuid(second)) << c.out;
  // Error 20 is ENOTDIR on Linux: a part of the path is a file. This folder has no closing slash,
  // so the handler has to put one before the name.
  EXPECT_NE(c.out.find("CreateFile " + blocked + "/" + second + ".dmp failed. Error: 20 \n"), std::string::npos)
      << c.out;
  EXPECT_EQ(c.out.find("Minidump created."), std::string::npos);
  EXPECT_NE(c.out.find("Exception happened code=00000007"), std::string::npos);
}

TEST_F(CrashTest, NoDumpAskedNoFile) {
  Crashed c = InChild([&] {
    // This folder already exists, so a report written by mistake would show up in the listing
    // below.
    Crash_SetDumpFolder(dir_.c_str());
    Crash_Install({.write_dump = false});
    ::raise(SIGFPE);
  });
  EXPECT_EQ(c.code, 1);
  EXPECT_EQ(c.out.find("CreateMiniDump"), std::string::npos);
  EXPECT_EQ(c.out.find("Failing function is"), std::string::npos);  // no script function
  EXPECT_TRUE(Files(dir_).empty());
}

// Readers of a stack caught half-changed: one that says so, and two that fault while reading (a
// raised signal, and a real fault on a page that allows no access) after writing part of it.
bool HalfStack(char* stack, size_t, char* function, size_t functionSize) {
  // False rejects the stack text only: the name written below is still expected in the output.
  std::strcpy(stack, "half_written:1\n");
  std::snprintf(function, functionSize, "gml_Script_torn");
  return false;
}
bool RaisingStack(char* stack, size_t, char* function, size_t) {
  std::strcpy(stack, "half_written:1\n");
  std::strcpy(function, "gml_Script_torn");
  ::raise(SIGSEGV);
  // Should the raise return, this would claim that the half-written text is whole.
  return true;
}
bool FaultingStack(char* stack, size_t, char* function, size_t) {
  std::strcpy(stack, "half_written:1\n");
  std::strcpy(function, "gml_Script_torn");
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // volatile keeps the compiler from dropping the read, which is what causes the fault.
  return *static_cast<volatile char*>(page) != 0;
}

TEST_F(CrashTest, AStackThatCannotBeReadIsSaidSoAndTheReportGoesOn) {
  struct Case {
    CrashStackReader reader;
    bool function;  // the failing function is still named
  };
  for (const Case& k : {Case{HalfStack, true}, Case{RaisingStack, false}, Case{FaultingStack, false}}) {
    // The reader's address serves as a folder name of its own for each case, so each folder must
    // end up with one file.
    const std::string folder = dir_ + "/" + std::to_string(reinterpret_cast<uintptr_t>(k.reader));
    Crashed c = InChild([&] {
      Crash_SetDumpFolder(folder.c_str());
      Crash_SetStackReader(k.reader);
      Crash_Install({});
      ::raise(SIGILL);
    });
    EXPECT_EQ(c.code, 1);
    // A reader that faults loses its function name even though it had already written one; the
    // report then shows "-".
    const std::string named = k.function ? "Failing function is\ngml_Script_torn\n" : "";
    // Built in steps: gcc 12 at -O2 misreads one chained concatenation as an overflow.
    std::string expected = "\nException detected during headless!\nLCL stack frame is!\n";
    expected += kCrashStackUnreadable;
    expected += named;
    expected += "CreateMiniDump called...\n";
    EXPECT_EQ(c.out.rfind(expected, 0), 0u) << c.out;
    EXPECT_EQ(c.out.find("half_written"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("Minidump created.\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("Exception happened code=00000004 address=0x"), std::string::npos) << c.out;
    const auto files = Files(folder);
    ASSERT_EQ(files.size(), 1u) << c.out;
    const std::string report = ReadFile(folder + "/" + files[0]);
    EXPECT_NE(report.find(std::string("\nfunction ") + (k.function ? "gml_Script_torn" : "-") + "\ncallstack\n" +
                          kCrashStackUnreadable + "backtrace\n"),
              std::string::npos)
        << report;
  }
}

TEST_F(CrashTest, UninstallRestoresThePreviousHandler) {
  Crashed c = InChild([&] {
    ::signal(SIGSEGV, SIG_DFL);
    // The default action was set just before, so the handler to be restored is known whatever the
    // process inherited.
    Crash_Install({});
    Crash_Uninstall();
    ::raise(SIGSEGV);
  });
  // Death by the signal itself proves the default action is back; the installed handler would have
  // exited with 1.
  EXPECT_EQ(c.code, 128 + SIGSEGV);
  EXPECT_EQ(c.out, "");
}

TEST(CrashUuid, VersionFourText) {
  // 36 characters and the terminating zero.
  char a[37], b[37];
  Crash_NewUuid(a);
  Crash_NewUuid(b);
  EXPECT_TRUE(IsUuid(a)) << a;
  EXPECT_STRNE(a, b);
}

}  // namespace
