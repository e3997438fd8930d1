/*
 * Checks locale parsing, URL clean-up, machine id lookup and URL opening through the public
 * functions in `os`. The plain tests feed tables or environment variables straight in, while the
 * two fixtures build a scratch directory per test and delete it afterwards. Environment variables
 * are shared by the whole process, so tests that change them put the old values back. The opener
 * tests observe a child process indirectly: a script records its arguments in a file that the test
 * then reads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os/desktop.h"
#include "support/temp_dir.h"

namespace {

TEST(Desktop, LocaleCodes) {
  const struct {
    const char* locale;
    const char* language;
    const char* region;
  } cases[] = {{"de_DE.UTF-8", "de", "DE"}, {"pt_BR", "pt", "BR"},   {"sr_RS@latin", "sr", "RS"},
               {"fr", "fr", ""},            {"C", "", ""},           {"POSIX", "", ""},
               {"C.UTF-8", "", ""},         {"", "", ""},            {"abcdefghijklmnopqrst_XY", "abcdefghijklmno", "XY"}};
  for (const auto& c : cases) {
    // Starting from "x" shows that the outputs are really cleared: for "C" both must become empty,
    // not merely stay untouched.
    std::string language = "x", region = "x";
    os::LocaleCodes(c.locale, &language, &region);
    EXPECT_EQ(language, c.language) << c.locale;
    EXPECT_EQ(region, c.region) << c.locale;
  }
}

TEST(Desktop, UserLocaleTakesTheFirstSetVariable) {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = getenv(names[i]);
    had[i] = v != nullptr;
    saved[i] = v ? v : "";
  }
  // An empty value counts as unset, so the lookup passes over LC_ALL here and reaches LANG.
  setenv("LC_ALL", "", 1);
  unsetenv("LC_MESSAGES");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(os::UserLocale(), "de_DE.UTF-8");
  setenv("LC_MESSAGES", "fr_FR", 1);
  EXPECT_EQ(os::UserLocale(), "fr_FR");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  EXPECT_EQ(os::UserLocale(), "");
  // All three are unset by now, so only those that existed need restoring; `had` tells an empty
  // variable from an absent one.
  for (int i = 0; i < 3; ++i)
    if (had[i]) setenv(names[i], saved[i].c_str(), 1);
}

TEST(Desktop, UrlSlashesAndEncoding) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"http:\\\\a\\b", "http://a/b"},
               {"a//b///c", "a/b/c"},
               {"https:////x//y", "https://x/y"},
               {"mailto:a@b", "mailto:a@b"},
               {"file:////home/u/f.txt", "file:///home/u/f.txt"},
               {"FILE://home/u", "FILE:///home/u"},
               {"//lead", "/lead"},
               {"x:/one", "x:/one"}};
  for (const auto& c : cases) EXPECT_EQ(os::NormaliseUrlSlashes(c.in), c.out) << c.in;
  EXPECT_EQ(os::EncodeUrlArgument("http://a/b c\"d;$(rm -rf x)"), "http://a/b%20c%22d;$(rm%20-rf%20x)");
}

class MachineId : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = test_temp::Path("machine_id_test.XXXXXX");
    // mkdtemp replaces the X's in place, hence the writable buffer.
    dir = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  }
  std::string dir;
};

TEST_F(MachineId, FirstNonEmptyFileWins) {
  const std::string empty = Write("empty", "");
  const std::string blank = Write("blank", "\n");
  const std::string id = Write("id", "0123abcd\n");
  // Missing, empty and newline-only files are all passed over, and the id loses its trailing
  // newline.
  EXPECT_EQ(os::ReadMachineId({dir + "/missing", empty, blank, id}), "0123abcd");
  EXPECT_EQ(os::ReadMachineId({dir + "/missing", empty}), "");
  EXPECT_EQ(os::ReadMachineId({}), "");
}

// A stand-in xdg-open first on PATH writes each argument on its own line, then exits with the
// code in its name's sibling file.
class StandInOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = test_temp::Path("opener_test.XXXXXX");
    dir = ::mkdtemp(pattern.data());
    const char* path = getenv("PATH");
    oldPath = path ? path : "";
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  // The first echo truncates argv and writes the argument count; the loop then appends, so a
  // second run never mixes with the first.
  void Script(int code) {
    const std::string path = dir + "/xdg-open";
    std::ofstream(path) << "#!/bin/sh\necho \"$#\" > '" << dir << "/argv'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                        << dir << "/argv'; done\nexit " << code << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::string Argv() {
    std::ifstream in(dir + "/argv");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir, oldPath;
};

TEST_F(StandInOpener, TheUrlIsOneArgumentAndFailuresAreReported) {
  Script(0);
  // Had a shell parsed this string, touch would have created "owned".
  const std::string hostile = "http://x/a b\"c;$(touch " + dir + "/owned)`id`";
  EXPECT_TRUE(os::OpenUrl(hostile));
  EXPECT_EQ(Argv(), "1\n" + hostile + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/owned"));
  Script(3);
  EXPECT_FALSE(os::OpenUrl("http://x"));
  std::filesystem::remove(dir + "/xdg-open");
  // With PATH reduced to the scratch directory, an xdg-open installed on the machine cannot be
  // found either.
  setenv("PATH", dir.c_str(), 1);
  EXPECT_FALSE(os::OpenUrl("http://x"));
}

}  // namespace
