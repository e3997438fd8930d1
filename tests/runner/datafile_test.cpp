/*
 * Exercises the loading of a data file, from the container check through the chunk walks to the
 * complete RunnerLoadGame with its side files. WalkTest builds images in memory, hands them over
 * with SetImage and calls Code_Load for the first walk and LoadGameData for the second; recording
 * readers append each tag they are given to g_Read, so a test can compare what was read and in
 * which order. LoadGameTest instead writes real files into a temporary directory and sets
 * DataFilePath. The image, the readers and the flags are process-wide, so both fixtures reset them
 * before and after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance/game_state.h"
#include "datafile_writer.h"
#include "game_files.h"
#include "runner/datafile.h"
#include "runner/game_data.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner_test_util.h"

using runner_test::SetImage;
using runner_test::TempDir;

namespace {

std::vector<std::string> g_Read;  // tags the recording readers saw, in order

// The tag is a template argument because a chunk reader is a plain function pointer and cannot
// carry it as state; each tag gets a function of its own.
template <char A, char B, char C, char D>
bool Record(const uint8_t*, uint32_t) {
  g_Read.push_back(std::string{A, B, C, D});
  return true;
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runner_ResetProcessState();
    // g_Read belongs to the tests, so the process reset does not touch it and it has to be emptied
    // separately.
    g_Read.clear();
  }
  void TearDown() override { Runner_ResetProcessState(); }

  // Installs recording readers for every tag of both tables.
  void RecordAll() {
    static const struct {
      uint32_t tag;
      ChunkReaderFn fn;
    } kTags[] = {
        {ChunkTag("STRG"), Record<'S', 'T', 'R', 'G'>}, {ChunkTag("GEN8"), Record<'G', 'E', 'N', '8'>},
        {ChunkTag("GEN7"), Record<'G', 'E', 'N', '7'>}, {ChunkTag("GENL"), Record<'G', 'E', 'N', 'L'>},
        {ChunkTag("CODE"), Record<'C', 'O', 'D', 'E'>}, {ChunkTag("VARI"), Record<'V', 'A', 'R', 'I'>},
        {ChunkTag("EXTN"), Record<'E', 'X', 'T', 'N'>}, {ChunkTag("OBJT"), Record<'O', 'B', 'J', 'T'>},
        {ChunkTag("ROOM"), Record<'R', 'O', 'O', 'M'>}, {ChunkTag("DAFL"), Record<'D', 'A', 'F', 'L'>},
        {ChunkTag("OPTN"), Record<'O', 'P', 'T', 'N'>}, {ChunkTag("SPRT"), Record<'S', 'P', 'R', 'T'>},
    };
    for (const auto& t : kTags) {
      // Every tag is offered to both walks. A tag that is not in a walk's table is turned down
      // with a null result, which is ignored here, so the tests see the walk's own choice of tags.
      Loader_SetChunkReader(LoadWalk::First, t.tag, t.fn);
      Loader_SetChunkReader(LoadWalk::Second, t.tag, t.fn);
    }
  }

  // Builds a container with one chunk per tag, each holding a single 4-byte word unless a fifth
  // character asks for none. `damage` is passed on to the writer to break the finished file.
  static std::vector<uint8_t> File(const std::vector<std::string>& tags, tools::Damage damage = {}) {
    tools::DataFileWriter w;
    for (const std::string& t : tags) {
      const bool empty = t.size() > 4;  // "XXXX0": a chunk of length 0
      w.BeginChunkRaw(t.c_str());
      if (!empty) w.U32(0x11223344);
    }
    w.EndChunk();
    return w.Finish(damage).bytes;
  }
};

TEST_F(WalkTest, FirstWalkReadsOnlyItsTags) {
  RecordAll();
  SetImage(File({"OBJT", "STRG", "GEN8", "ROOM", "GEN7", "GENL", "CODE", "VARI", "EXTN", "SPRT", "ABCD"}));
  EXPECT_TRUE(Code_Load());
  // The tags come back in file order. OBJT, ROOM, SPRT and the unknown ABCD are passed over
  // without making this walk fail.
  EXPECT_EQ(g_Read, (std::vector<std::string>{"STRG", "GEN8", "GEN7", "GENL", "CODE", "VARI", "EXTN"}));
}

// An unknown chunk makes the load fail but does not stop the walk: ROOM after ABCD is still read.
// With length 0 the same tag is ignored. The number in the message is the tag as a little-endian
// word, so "ABCD" is 0x44434241, or 1145258561.
TEST_F(WalkTest, SecondWalkUnknownTagsAndSpecialCases) {
  struct Case {
    std::vector<std::string> tags;
    bool loads;
    std::vector<std::string> read;
    std::string output;  // expected on the debug console
  } cases[] = {
      {{"OBJT", "ABCD", "ROOM"}, false, {"OBJT", "ROOM"}, "unknown Chunk ABCD:1145258561\n"},
      {{"OBJT", "ABCD0", "ROOM"}, true, {"OBJT", "ROOM"}, ""},
      {{"NINE", "OPTN"}, true, {"OPTN"}, "Nine-slice resource type not handled yet\n"},
      {{"GEN7"}, false, {}, "unknown Chunk GEN7:927876423\n"},
      {{"GENL"}, false, {}, "unknown Chunk GENL:1280197959\n"},
      {{"STAT", "HELP", "RASP", "PSPS", "SPRT"}, true, {"SPRT"}, ""},
      {{"DAFL"}, true, {"DAFL"}, ""},  // its slot can take a reader
  };
  for (const Case& c : cases) {
    Runner_ResetProcessState();
    // Comes after the reset so that the recording readers are the ones in place for this case.
    RecordAll();
    g_Read.clear();
    SetImage(File(c.tags));
    testing::internal::CaptureStdout();
    const bool loaded = LoadGameData();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded, c.loads) << c.tags[0];
    EXPECT_EQ(g_Read, c.read) << c.tags[0];
    EXPECT_EQ(out, c.output) << c.tags[0];
  }
}

TEST_F(WalkTest, ZeroLengthChunkIsTracedButNotRead) {
  RecordAll();
  // The per-chunk trace is expected on stdout once the startup console is live.
  g_StartupConsole()->SetLive(true);
  SetImage(File({"OBJT0", "ROOM"}));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(LoadGameData());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Process Chunk: OBJT   0  (0.00MB)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Process Chunk: ROOM   4  (0.00MB)\n"), std::string::npos) << out;
  EXPECT_EQ(g_Read, std::vector<std::string>{"ROOM"});
}

TEST_F(WalkTest, BrokenContainersReadNothing) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string stderr_text;  // size check: the runtime-error report
    std::string stdout_text;  // overrun: the debug console
  };
  std::vector<uint8_t> thousand(1000, 0);
  std::memcpy(thousand.data(), "FORM", 4);
  // 993 is one more than fits: 1000 bytes less the 8-byte FORM header leave 992. The length is
  // stored low byte first, as 0xE1 and 0x03.
  thousand[4] = 993 & 0xFF;
  thousand[5] = 993 >> 8;
  const std::vector<Case> cases = {
      {thousand, "Error attempting to load wad file with unexpected size 1000 szFORM 993\n", ""},
      {tools::BrokenFile("empty"), "Error attempting to load wad file with unexpected size 0 szFORM 0\n", ""},
      {tools::BrokenFile("eight"), "Error attempting to load wad file with unexpected size 8 szFORM 1\n", ""},
      {{'F', 'O', 'R'}, "Error attempting to load wad file with unexpected size 3 szFORM 0\n", ""},
      {tools::BrokenFile("length_past_end"), "unexpected size 32 szFORM 124\n", ""},
      {tools::BrokenFile("length_zero"), "szFORM 0\n", ""},
      {tools::BrokenFile("cut"), "unexpected size 13 szFORM 24\n", ""},
      {tools::BrokenFile("chunk_overrun"), "", "Error: chunk OBJT at offset 20 runs past the end of the data file (32 bytes)\n"},
  };
  for (const Case& c : cases) {
    Runner_ResetProcessState();
    RecordAll();
    g_Read.clear();
    SetImage(c.bytes);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Both walks have to refuse the image, and before any reader is called. In the overrun case
    // the first walk fails although OBJT is not one of the tags it reads.
    EXPECT_FALSE(Code_Load());
    EXPECT_FALSE(LoadGameData());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_Read.empty()) << c.stderr_text;
    EXPECT_NE(err.find(c.stderr_text), std::string::npos) << err;
    EXPECT_NE(out.find(c.stdout_text), std::string::npos) << out;
  }
  // A header cut inside the chunk table (outer length right, 3 bytes of a header left).
  std::vector<uint8_t> cut = File({"OBJT"});
  // The file is 20 bytes long up to here: the 8-byte outer header, an 8-byte chunk header and one
  // word. The three added bytes start a header at offset 20, and raising the outer length by 3
  // lets the size check pass, so the chunk table check is what fails. The absent fourth tag
  // character is shown as "?".
  cut.insert(cut.end(), {'R', 'O', 'O'});
  cut[4] += 3;
  Runner_ResetProcessState();
  SetImage(cut);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Code_Load());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("chunk ROO? at offset 20"), std::string::npos);
}

TEST_F(WalkTest, HeaderFieldsAndTextsAreChecked) {
  tools::Gen8Fields g;
  g.project_name = "My Game";
  g.display_name = "Shown";
  g.window_width = 800;
  g.window_height = 600;
  g.debug_disabled = 0;
  g.room_order = {0, 1};
  g.game_speed = 60.0f;
  SetImage(tools::MinimalGame(g));
  EXPECT_TRUE(Code_Load());
  EXPECT_EQ(Game_State().projectName, "My Game");
  EXPECT_EQ(Game_State().displayName, "Shown");
  EXPECT_EQ(Gen8().windowWidth, 800u);
  EXPECT_EQ(Game_State().debugDisabled, 0);
  EXPECT_TRUE(LoadGameData());
  EXPECT_DOUBLE_EQ(Gen8().headerGameSpeed, 60.0);
  EXPECT_TRUE(Loader_InImage(Loader_Image()));
  // The position just past the last byte still counts as inside the image, but one further does
  // not.
  EXPECT_TRUE(Loader_InImage(Loader_Image() + Loader_ImageSize()));
  EXPECT_FALSE(Loader_InImage(Loader_Image() + Loader_ImageSize() + 1));
  // Offset 0, the image size and the largest 32-bit value all give null and not a pointer.
  EXPECT_EQ(Loader_TextAt(0), nullptr);
  EXPECT_EQ(Loader_TextAt(Loader_ImageSize()), nullptr);
  EXPECT_EQ(Loader_TextAt(0xFFFFFFFF), nullptr);

  // A header whose text offsets point outside the image is refused, and keeps no text.
  Runner_ResetProcessState();
  tools::DataFileWriter w;
  w.BeginChunk("GEN8");
  // The fills bridge the gaps between the fields in use: two bytes are written first, the project
  // name offset belongs at 0x28 and the display name offset at 0x64.
  w.U8(1);
  w.U8(14);
  w.Fill(0x28 - 2);
  w.U32(0xFFFFFF00);  // project name far outside
  w.Fill(0x64 - 0x2C);
  w.U32(7);  // display name: offset 7 runs into binary up to some NUL
  w.EndChunk();
  SetImage(w.Finish().bytes);
  EXPECT_FALSE(Code_Load());
  EXPECT_EQ(Game_State().projectName, "");
}

TEST(DataFileNames, SideFilePaths) {
  EXPECT_EQ(Loader_OptionsPath("dir/sub/data.win"), "dir/sub/options.ini");
  // The path is cut at the last forward slash even when a backslash follows it, so the "sub\" part
  // is dropped. With no slash at all there is no options path.
  EXPECT_EQ(Loader_OptionsPath("C:\\dir/sub\\data.win"), "C:\\dir/options.ini");
  EXPECT_EQ(Loader_OptionsPath("data.win"), "");
  // The extension starts at the last dot of the whole path, here the one in the directory name. A
  // path without a dot gives no debug file.
  EXPECT_EQ(Loader_DebugFilePath("games/my.game/data"), "games/my.rkdebug");
  EXPECT_EQ(Loader_DebugFilePath("/x/data.win"), "/x/data.rkdebug");
  EXPECT_EQ(Loader_DebugFilePath("/x/data"), "");
}

class LoadGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runner_ResetProcessState();
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override { Runner_ResetProcessState(); }
  TempDir dir;
};

TEST_F(LoadGameTest, ReadsOptionsIniAndDebugFileBeside) {
  const std::string data = dir / "sub/data.win";
  ASSERT_TRUE(tools::WriteFileBytes(data, tools::MinimalGame()));
  ASSERT_TRUE(tools::WriteOptionsIni(data, "[Windows]\nSleepMargin = 4\n"));
  // Three line tables, the middle one without lines, then three source texts and three instance
  // values; the checks at the end of the test read them back.
  ASSERT_TRUE(tools::WriteDebugFile(data, {{10, 20}, {}, {7}}, {"a = 1", "b()", ""}, {5, 6, 7}));
  ::Run().DataFilePath = data;
  g_StartupConsole()->SetLive(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunnerLoadGame(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Checking if INIFile exists at " + dir.path() + "/sub/options.ini\n"), std::string::npos) << out;
  EXPECT_NE(out.find("INIFile " + dir.path() + "/sub/options.ini Exists, loading....\n"), std::string::npos);
  EXPECT_NE(out.find("####!!!!$$$$$$ pwd - " + dir.path() + "/sub/\n"), std::string::npos);
  EXPECT_NE(out.find("Process Chunk: DBGI"), std::string::npos);
  EXPECT_NE(out.find("Loaded File " + data + "("), std::string::npos);
  EXPECT_STREQ(Loader_IniValue("Windows", "SleepMargin"), "4");

  const DebugTables& t = DebugFile_Tables();
  EXPECT_TRUE(t.has_dbgi && t.has_scpt && t.has_inst);
  uint32_t n = 0;
  const uint32_t* lines = DebugFile_LineInfo(0, &n);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(lines[1], 20u);
  // An entry without lines and an index past the end both give null, so a caller cannot tell them
  // apart by the pointer.
  EXPECT_EQ(DebugFile_LineInfo(1, &n), nullptr);
  ASSERT_NE(DebugFile_LineInfo(2, &n), nullptr);
  EXPECT_EQ(DebugFile_LineInfo(3, &n), nullptr);
  EXPECT_STREQ(DebugFile_SourceText(1), "b()");
  EXPECT_EQ(DebugFile_SourceText(3), nullptr);
  EXPECT_EQ(t.inst_count, 3u);
}

// A damaged debug file must not keep the game from loading: the result stays 0 and no table is
// marked present. Only the chunk overrun is reported; a wrong outer length and a file cut to 8
// bytes are passed over without the overrun message.
TEST_F(LoadGameTest, BrokenDebugFileKeepsNoTables) {
  const std::string data = dir / "data.win";
  ASSERT_TRUE(tools::WriteFileBytes(data, tools::MinimalGame()));
  struct Case {
    tools::Damage damage;
    bool message;
  } cases[] = {{{.outer_length_delta = 1}, false}, {{.last_chunk_overrun = 9}, true}, {{.cut_to = 8}, false}};
  for (const Case& c : cases) {
    // Drops the tables and the path of the previous case, so the checks below concern this file
    // alone.
    Runner_ResetProcessState();
    ASSERT_TRUE(tools::WriteDebugFile(data, {{1}}, {"x"}, {1}, c.damage));
    ::Run().DataFilePath = data;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunnerLoadGame(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const DebugTables& t = DebugFile_Tables();
    EXPECT_FALSE(t.has_dbgi || t.has_scpt || t.has_inst);
    EXPECT_EQ(out.find("runs past the end of the debug file") != std::string::npos, c.message) << out;
  }
}

TEST_F(LoadGameTest, MissingGame) {
  Flags().Headless = true;
  // DataFilePath is not set yet, so this is the case without a name; the next call has a name but
  // no file behind it. Both return 1.
  EXPECT_EQ(RunnerLoadGame(), 1);  // no name, headless: nothing shown
  ::Run().DataFilePath = dir / "nothere.win";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunnerLoadGame(), 1);
  // Compared as a whole, so any further output on stdout would fail the test, while stderr only
  // has to contain its message.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FAILED to load File " + dir.path() + "/nothere.win\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to find game!!: " + dir.path() + "/nothere.win"),
            std::string::npos);
}

}  // namespace

namespace {

bool Refuse(const uint8_t*, uint32_t) { return false; }

TEST_F(WalkTest, AFailedFirstWalkReaderStopsTheGame) {
  Loader_SetChunkReader(LoadWalk::First, ChunkTag("CODE"), Refuse);
  SetImage(File({"CODE", "OBJT"}));
  EXPECT_FALSE(Code_Load());
  // The second walk is expected to fail too once a first-walk reader has refused its chunk,
  // although the container itself is intact.
  EXPECT_FALSE(LoadGameData());
  EXPECT_EQ(Loader_SetChunkReader(LoadWalk::First, ChunkTag("ABCD"), Refuse), nullptr);  // not in the table
}

}  // namespace
