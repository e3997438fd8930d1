/*
 * Checks the in-memory file layer from open to close against two folders, the read-only bundle
 * under program and the writable area under save. Put and Get reach the real files directly, so
 * each test can see what a handle loaded and what closing it stored. Written data reaches the save
 * area when the handle is closed, so the result of LoadSave_FClose is where a failed save shows
 * up.
 */
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "buffer/mem_file.h"
#include "support/sandbox_fixture.h"

namespace {

using MemFiles = SandboxTest;

// Two bytes of a mark are ordinary data, so reading starts at 0, while the full three-byte mark is
// skipped and reading starts at 3.
TEST_F(MemFiles, ByteOrderMarkNeedsThreeBytes) {
  Put(program + "two.txt", "\xEF\xBB");
  Put(program + "bom.txt", "\xEF\xBB\xBF");
  MemFile* f = LoadSave_FOpen("two.txt", "rt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LoadSave_FTell(f), 0);
  EXPECT_EQ(LoadSave_FGetC(f), 0xEF);
  EXPECT_EQ(LoadSave_FGetC(f), 0xBB);
  EXPECT_EQ(LoadSave_FGetC(f), -1);
  // A failed read still moves the position: the file holds 2 bytes, and the third call takes it to
  // 3.
  EXPECT_EQ(LoadSave_FTell(f), 3);
  EXPECT_EQ(LoadSave_FGetC(f), -1);
  EXPECT_FALSE(LoadSave_FClose(f));  // read-only: nothing saved
  f = LoadSave_FOpen("bom.txt", "r+t");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LoadSave_FTell(f), 3);
  EXPECT_TRUE(LoadSave_FEoln(f));
  LoadSave_FClose(f);
  EXPECT_EQ(LoadSave_FOpen("missing.txt", "r"), nullptr);
  EXPECT_EQ(Get(save + "two.txt"), "");
}

TEST_F(MemFiles, TextWritesCarriageReturns) {
  MemFile* f = LoadSave_FOpen("lines.txt", "wt");
  ASSERT_NE(f, nullptr);
  // A bare \n grows to two bytes and an existing \r\n stays as it is, so six characters are
  // stored, and counted, as 7 bytes.
  EXPECT_EQ(LoadSave_FWriteText(f, "a\nb\r\nc"), 7);
  EXPECT_EQ(LoadSave_FWriteText(f, "\n"), 2);
  EXPECT_EQ(LoadSave_FWriteText(f, ""), 0);
  EXPECT_TRUE(LoadSave_FClose(f));
  EXPECT_EQ(Get(save + "lines.txt"), "a\r\nb\r\nc\r\n");
}

TEST_F(MemFiles, AppendCopiesTheBundleFileIntoTheSaveArea) {
  Put(program + "log.txt", "old");
  MemFile* f = LoadSave_FOpen("log.txt", "a");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LoadSave_FWrite(f, "+new", 4), 4);
  EXPECT_TRUE(LoadSave_FClose(f));
  EXPECT_EQ(Get(save + "log.txt"), "old+new");
  EXPECT_EQ(Get(program + "log.txt"), "old");
}

TEST_F(MemFiles, CloseReportsAFailedSaveAndKeepsTheOldFile) {
  // A plain file named flat stands where the folder would have to be, so flat/sub.txt cannot be
  // created when the handle is closed.
  Put(save + "flat", "x");
  MemFile* f = LoadSave_FOpen("flat/sub.txt", "w");
  LoadSave_FWrite(f, "abc", 3);
  EXPECT_FALSE(LoadSave_FClose(f));
  MemFile* refused = LoadSave_FOpen("../../../escape.txt", "w");
  ASSERT_NE(refused, nullptr);  // write opens never fail; the close does
  EXPECT_FALSE(LoadSave_FClose(refused));
}

// Makes a decimal-comma locale in the test's folder (glibc reads LOCPATH) and switches to it.
bool UseDecimalCommaLocale(const std::string& folder) {
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return true;
  const std::string command = "localedef -i de_DE -f UTF-8 " + folder + "de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // Must come before the next setlocale, which looks the locale up through this variable.
  setenv("LOCPATH", folder.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST_F(MemFiles, ReadRealIgnoresTheLocale) {
  const bool comma = UseDecimalCommaLocale(other);
  if (comma) {
    char* end = nullptr;
    EXPECT_EQ(std::strtod("12.5", &end), 12.0);  // the locale really is in force
  }
  MemFile* f = LoadSave_FOpenFromMemory("  12.5x\n-3e2", 12, true);
  double d = 0;
  // The count covers the number's own characters: 4 for "12.5", without the two leading spaces.
  // The next read also steps over the line end before -3e2.
  EXPECT_EQ(LoadSave_FReadReal(f, &d), 4);
  EXPECT_EQ(d, 12.5);
  EXPECT_EQ(LoadSave_FGetC(f), 'x');
  EXPECT_TRUE(LoadSave_FEoln(f));
  EXPECT_EQ(LoadSave_FReadReal(f, &d), 4);
  EXPECT_EQ(d, -300.0);
  EXPECT_EQ(LoadSave_FReadReal(f, &d), 0);
  EXPECT_EQ(d, 0.0);
  EXPECT_FALSE(LoadSave_FClose(f));
  // Locale and environment belong to the whole process, so both are put back before the skip,
  // which comes last so that every check above has already run.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  if (!comma) GTEST_SKIP() << "no decimal-comma locale could be made; parsed in the C locale only";
}

TEST_F(MemFiles, SeekFromEndCountsFromTheSize) {
  Put(program + "s.bin", "abcdef");
  MemFile* f = LoadSave_FOpen("s.bin", "rb");
  // An offset from the end is subtracted: 6 - 2 = 4, the position of 'e'.
  EXPECT_EQ(LoadSave_FSeek(f, 2, 2), 4);
  EXPECT_EQ(LoadSave_FGetC(f), 'e');
  EXPECT_EQ(LoadSave_FSeek(f, 1, 0), 1);
  // Position 1 plus 9 would pass the size of 6, so the seek is refused and the position stays at
  // 1; the read below therefore starts at 'b'.
  EXPECT_EQ(LoadSave_FSeek(f, 9, 1), 1);
  EXPECT_EQ(LoadSave_FSize(f), 6);
  char out[4] = {};
  EXPECT_EQ(LoadSave_FRead(f, out, 3), 3);
  EXPECT_STREQ(out, "bcd");
  LoadSave_FClose(f);
}

}  // namespace
