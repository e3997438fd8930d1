// The highscore table: ranking, the "hiscore.dat" layout, damaged files, and the built-ins in a
// real runner writing the file at exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file/loadsave.h"
#include "game_builder.h"
#include "game_files.h"
#include "runner/highscore.h"
#include "runner_test_util.h"

using runner_test::TempDir;

namespace {

// Checks the score table both through its calls and through the raw bytes of the files it writes
// and reads. U32, Entry and File build those bytes independently of the code under test, so a
// layout error cannot cancel itself out in a round trip. The table and the save area are
// process-wide, so the fixture points the area at a fresh directory and resets the table around
// each test. The last test instead runs a built game in a child process and searches for the file
// it leaves.
std::vector<uint8_t> Bytes(const std::string& path) {
  const std::string s = runner_test::ReadText(path);
  return {s.begin(), s.end()};
}
void U32(std::vector<uint8_t>& out, uint32_t v) {
  // Low byte first: 164 is written as A4 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Entry(std::vector<uint8_t>& out, const std::string& name, int32_t value) {
  // The stored length leaves out the padding: "Bob" is written as 3, though its entry takes 4 + 3
  // + 1 + 4 = 12 bytes.
  U32(out, uint32_t(name.size()));
  // The padding that follows rounds up the whole buffer, not just the name. That gives the right
  // count only while the buffer's size is a multiple of 4 on entry, which the 8-byte header and
  // each finished entry preserve.
  out.insert(out.end(), name.begin(), name.end());
  while (out.size() % 4) out.push_back(0xF0);
  U32(out, uint32_t(value));
}
// "HISC", the length, then the entries given (more defaults are not added).
std::vector<uint8_t> File(const std::vector<std::pair<std::string, int32_t>>& entries) {
  std::vector<uint8_t> out = {'H', 'I', 'S', 'C'};
  // A placeholder for the length, which is known only once the entries are in.
  U32(out, 0);
  for (const auto& [n, v] : entries) Entry(out, n, v);
  // The length counts the header too: one entry "keep" gives 8 + 4 + 4 + 4 = 20.
  const uint32_t n = uint32_t(out.size());
  std::memcpy(out.data() + 4, &n, 4);
  return out;
}

void Fill100To10() {
  Highscore_Reset();
  // Adding in rising order puts each entry on top of the last and pushes the ten defaults out,
  // leaving p100 at place 1 and p10 at place 10.
  for (int32_t v = 10; v <= 100; v += 10) Highscore_Add(("p" + std::to_string(v)).c_str(), v);
}

class Highscores : public testing::Test {
 protected:
  void SetUp() override {
    LoadSave_SetSaveArea(dir.path().c_str());
    Highscore_Reset();
  }
  void TearDown() override {
    LoadSave_SetSaveArea(nullptr);
    Highscore_Reset();
  }
  // A member, so the directory outlives TearDown and is still there when the save area is moved
  // away from it.
  TempDir dir;
};

TEST_F(Highscores, RanksHighestFirstWithTiesAfter) {
  Fill100To10();
  // The 50 ties with p50 at place 6 and goes in at 7; p40, p30 and p20 move down one and p10 falls
  // off.
  Highscore_Add("mid", 50);
  EXPECT_STREQ(Highscore_Name(6), "p50");
  EXPECT_STREQ(Highscore_Name(7), "mid");
  EXPECT_EQ(Highscore_Value(10), 20);  // the old tenth dropped out
  Highscore_Add("top", 100);
  EXPECT_STREQ(Highscore_Name(1), "p100");
  EXPECT_STREQ(Highscore_Name(2), "top");

  // Not above any entry: nothing changes, not even the changed flag.
  Fill100To10();
  // Saving clears the changed flag, so the check below sees only what the next Add does.
  Highscore_SaveTo("x.dat");
  // A tie with the tenth entry would rank eleventh, so it is not taken in.
  Highscore_Add("low", 10);
  EXPECT_FALSE(Highscore_Changed());
  EXPECT_EQ(Highscore_Value(10), 10);
  EXPECT_STREQ(Highscore_Name(10), "p10");

  // Places run from 1 to 10. INT32_MIN is the value where computing place - 1 ahead of a range
  // check would overflow.
  for (int32_t place : {0, 11, -1, INT32_MIN}) {
    EXPECT_EQ(Highscore_Value(place), 0) << place;
    EXPECT_STREQ(Highscore_Name(place), "") << place;
  }
}

TEST_F(Highscores, FileLayoutAndRoundTrip) {
  Highscore_Add("Bob", 100);
  Highscore_Save();
  std::vector<uint8_t> expect = {'H', 'I', 'S', 'C'};
  // The size is 8 for the header, 12 for "Bob" and 9 * 16 for the defaults, whose 8-letter name
  // needs no padding.
  U32(expect, 164);
  Entry(expect, "Bob", 100);
  for (int i = 0; i < 9; ++i) Entry(expect, "<nobody>", 0);
  EXPECT_EQ(Bytes(dir / "hiscore.dat"), expect);
  EXPECT_FALSE(Highscore_Changed());

  // 5 bytes take 3 padding bytes, 4 none; a nameless entry is two zero words.
  Highscore_Reset();
  Highscore_Add("abcde", 7);
  Highscore_Add("wxyz", 5);
  Highscore_Add(nullptr, 3);
  Highscore_SaveTo("pad.dat");
  const std::vector<uint8_t> pad = Bytes(dir / "pad.dat");
  // Guards the iterators below, which reach offset 44.
  ASSERT_GE(pad.size(), 48u);
  // Three entries after the header: 16 bytes for "abcde", 12 for "wxyz" and 8 for the nameless
  // one, so offsets 8 to 43.
  const std::vector<uint8_t> first(pad.begin() + 8, pad.begin() + 44);
  std::vector<uint8_t> want;
  Entry(want, "abcde", 7);
  Entry(want, "wxyz", 5);
  U32(want, 0);
  U32(want, 0);
  EXPECT_EQ(first, want);
  // The first padding byte of entry 1, past the header, the length word and five letters.
  EXPECT_EQ(pad[8 + 4 + 5], 0xF0);

  // Without the reset the checks below could pass on the entries still in memory.
  Highscore_Reset();
  Highscore_LoadFrom("pad.dat");
  EXPECT_STREQ(Highscore_Name(1), "abcde");
  EXPECT_EQ(Highscore_Value(2), 5);
  EXPECT_STREQ(Highscore_Name(3), "");
  EXPECT_EQ(Highscore_Value(3), 0);  // written as 0 without a name
  EXPECT_STREQ(Highscore_Name(4), "<nobody>");
}

TEST_F(Highscores, DamagedFilesKeepDefaultsWhereTheyEnd) {
  // The entries take 12, 12 and 16 bytes, so the file is 48 long and they end at offsets 20, 32
  // and 48.
  const std::vector<uint8_t> good = File({{"a", 9}, {"bb", 8}, {"ccccc", 7}});
  // Cut at every length (the stored length patched to fit): whole entries load, the rest keep
  // their defaults, nothing is read past the end.
  for (size_t n = 0; n <= good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    // Shorter cuts have no complete length field to patch.
    if (n >= 8) {
      const uint32_t len = uint32_t(n);
      std::memcpy(cut.data() + 4, &len, 4);
    }
    Highscore_Reset();
    Highscore_LoadBytes(cut.data(), cut.size());
    // The third entry ends with the file, so only the uncut one gives it; one byte less and place
    // 3 keeps its default.
    const bool third = n >= good.size();
    EXPECT_EQ(Highscore_Value(3), third ? 7 : 0) << n;
    EXPECT_STREQ(Highscore_Name(3), third ? "ccccc" : "<nobody>") << n;
    EXPECT_EQ(Highscore_Value(1), n >= 8 + 12 ? 9 : 0) << n;
  }

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t value1;
    // Tells the two kinds of damage apart. A bad header leaves both places at their defaults,
    // while a bad length in entry 2 keeps entry 1 and leaves place 2 with an empty name.
    const char* name2;
  };
  std::vector<uint8_t> longer = good;
  // Changing the low byte is enough: 48 becomes 49 and the other three bytes stay 0.
  longer[4] = uint8_t(good.size() + 1);
  std::vector<uint8_t> huge = good, negative = good, foreign = good;
  huge[8 + 12 + 0] = 1, huge[8 + 12 + 1] = 1;  // entry 2: L = 257
  std::memset(negative.data() + 20, 0xFF, 4);     // entry 2: L = -1
  foreign[0] = 'X';
  const std::vector<Case> cases = {
      {"length beyond the file", longer, 0, "<nobody>"},
      {"L above 256 stops", huge, 9, ""},
      {"negative L stops", negative, 9, ""},
      {"foreign magic", foreign, 0, "<nobody>"},
  };
  for (const Case& c : cases) {
    Highscore_Reset();
    Highscore_LoadBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(Highscore_Value(1), c.value1) << c.what;
    EXPECT_STREQ(Highscore_Name(2), c.name2) << c.what;
  }
}

TEST_F(Highscores, ClearingAloneLeavesTheFile) {
  const std::vector<uint8_t> file = File({{"keep", 5}});
  ASSERT_TRUE(tools::WriteFileBytes(dir / "hiscore.dat", file));
  Highscore_Load();
  // Clearing must not count as a change to be saved, or the save below would replace "keep" with
  // defaults.
  Highscore_Clear();
  Highscore_Save();
  EXPECT_EQ(Bytes(dir / "hiscore.dat"), file);
}

TEST_F(Highscores, AFileThatCannotBeWrittenIsNamed) {
  ASSERT_TRUE(tools::WriteFileBytes(dir / "blocker", {1}));  // a file where a folder should be
  Highscore_Add("lost", 1);
  testing::internal::CaptureStdout();
  Highscore_SaveTo("blocker/hiscore.dat");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("blocker/hiscore.dat"), std::string::npos) << out;
  // The flag is cleared even though the write failed.
  EXPECT_FALSE(Highscore_Changed());
}

// The built-ins in the real runner: added at the start, the file appears at a normal exit.
TEST(HighscoreRunner, AddWritesTheFileAtExit) {
  TempDir dir;
  tools::GameSpec spec;
  spec.name = "hs";
  tools::GameObject obj;
  obj.name = "obj";
  tools::GameEvent create = *tools::EventFromName("create");
  // Arguments are pushed last first, so 100 goes before "Bob" for highscore_add(name, value). The
  // script prints place 1 before and after the add, which gives the "0" and "Bob" lines checked
  // below.
  create.code = tools::GameCode{
      "call.i highscore_clear, 0\npopz.v\n"
      "push.d 1\nconv.d.v\ncall.i highscore_value, 1\ncall.i show_debug_message, 1\npopz.v\n"
      "push.d 100\nconv.d.v\npush.s \"Bob\"\nconv.s.v\ncall.i highscore_add, 2\npopz.v\n"
      "push.d 1\nconv.d.v\ncall.i highscore_name, 1\ncall.i show_debug_message, 1\npopz.v\n"
      "call.i game_end, 0\npopz.v\nexit.i\n",
      "hs"};
  obj.events.push_back(create);
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  ASSERT_TRUE(build) << build.error;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", build.bytes));
  // Made in advance, because the directory iterator below throws if its starting folder is
  // missing.
  std::filesystem::create_directories(dir / "data");
  // XDG_DATA_HOME sends the child's save files into the temporary directory, where the search can
  // find them.
  const runner_test::ChildResult r = runner_test::RunRunner(
      {"-noaudio", "-game", dir / "g.win"}, dir.path(), {"XDG_DATA_HOME=" + dir.path() + "/data"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("0\nBob\n"), std::string::npos) << r.out;
  std::string found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "data"))
    if (e.path().filename() == "hiscore.dat") found = e.path();
  ASSERT_FALSE(found.empty()) << r.out;
  const std::vector<uint8_t> bytes = Bytes(found);
  // The same 164 bytes as in the layout test: "Bob" and nine defaults.
  ASSERT_EQ(bytes.size(), 164u);
  // The name starts at offset 12, after the 8-byte header and its length word.
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 15), "Bob");
}

}  // namespace
