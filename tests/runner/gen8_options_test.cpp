// The header chunk, "options.ini" and OPTN.
#include <gtest/gtest.h>

#include <cstdlib>

#include "instance/game_state.h"
#include "instance/geometry.h"
#include "chunk_test_util.h"
#include "builtins/graphics/graphics_builtins.h"
#include "core/timing.h"
#include "runner/runner.h"
#include "ds/json.h"
#include "file/loadsave.h"
#include "gfx/draw_state.h"
#include "value/value.h"
#include "vm/conversions.h"
#include "vm/hooks.h"

using namespace chunk_test;

namespace {

class Gen8Test : public ::testing::Test {
 protected:
  // The loader writes to process-wide state such as Gen8(), Game_State() and the timing, so each
  // test clears it before and after itself.
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
};

// The values differ from the loader's defaults, so a field that was not read shows: 1024x768
// against 800x480, for example. The room order is unsorted to catch a loader that sorts it.
std::vector<uint8_t> HeaderFile(uint8_t version, const tools::Gen8Extra& extra = {},
                                uint32_t flags = 0x41) {
  tools::DataFileWriter w;
  tools::Gen8Fields g;
  g.format_version = version;
  g.window_width = 1024;
  g.window_height = 768;
  g.window_flags = flags;
  g.display_name = "Shown";
  g.project_name = "Proj";
  g.room_order = {3, 1, 2};
  g.game_speed = 50.0f;
  tools::WriteGen8Versioned(w, g, extra);
  w.WriteStringChunk();
  return w.Finish().bytes;
}

TEST_F(Gen8Test, EveryVersionFindsItsFields) {
  tools::Gen8Extra extra;
  extra.function_class_mask = 0x5;
  extra.debugger_port = 6510;
  // Each version on either side of a format change is tried. The display name counts from 10, the
  // class mask from 12, the port and game speed from 14, the new code format from 15; 200 stands
  // for later versions, which read like 15.
  for (int version : {7, 8, 9, 10, 11, 12, 13, 14, 15, 200}) {
    SCOPED_TRACE(version);
    ResetAll();
    const LoadResult r = Load(HeaderFile(uint8_t(version), extra));
    ASSERT_TRUE(r.first && r.second);
    const Gen8Values& g = Gen8();
    EXPECT_EQ(g.roomOrder, (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(Game_State().projectName, "Proj");
    EXPECT_EQ(Game_State().displayName, version >= 10 ? "Shown" : "Made with Loomcraft");
    // Before version 12 the mask has every bit set.
    EXPECT_EQ(g.functionClassMask, version >= 12 ? 0x5ull : ~0ull);
    EXPECT_EQ(g.debuggerPort, version >= 14 ? 6510u : 0u);
    EXPECT_DOUBLE_EQ(g.headerGameSpeed, version >= 14 ? 50.0 : 0.0);
    EXPECT_EQ(g.newCodeFormat, version >= 15);
    // Version 7 takes the window defaults, although the writer was given 1024, 768 and 0x41.
    if (version < 8) {
      EXPECT_EQ(g.windowWidth, 800u);
      EXPECT_EQ(g.windowHeight, 480u);
      EXPECT_EQ(g.windowFlags, 2u);
    } else {
      EXPECT_EQ(g.windowWidth, 1024u);
      EXPECT_EQ(g.windowFlags, 0x41u);
    }
  }
  // The last round loaded version 200, so the header's 50 must have reached the clock as well.
  EXPECT_DOUBLE_EQ(Timing_GetFixedFrameRate(), 50.0);
}

TEST_F(Gen8Test, InAWindowClearsFullScreenAndConfigDefaults) {
  Flags().InAWindow = true;
  tools::Gen8Extra extra;
  extra.config_null = true;
  // 0x43 becomes 0x42: only the lowest bit is cleared and the other window flags stay. The
  // InAWindow flag has to be set before the load, which is when it is applied.
  ASSERT_TRUE(Load(HeaderFile(14, extra, 0x43)).second);
  EXPECT_EQ(Gen8().windowFlags, 0x42u);
  EXPECT_EQ(Gen8().configName, "Default");
}

TEST_F(Gen8Test, UnusableGameSpeedLeavesTheClockFree) {
  tools::DataFileWriter w;
  tools::Gen8Fields g;
  // Above zero, so a plain test for zero or less would let it through, yet far too small to be a
  // frame rate.
  g.game_speed = 1e-30f;
  tools::WriteGen8Versioned(w, g);
  w.WriteStringChunk();
  Capture c;
  ASSERT_TRUE(Load(w.Finish().bytes).second);
  // The header value is kept as read; only the clock falls back to 0. The cast matters, since the
  // float nearest to 1e-30 is not the same number as the double.
  EXPECT_DOUBLE_EQ(Gen8().headerGameSpeed, double(1e-30f));
  EXPECT_DOUBLE_EQ(Timing_GetFixedFrameRate(), 0.0);
  EXPECT_TRUE(c.Has("Warning: GEN8 game speed")) << c.text;
}

TEST_F(Gen8Test, EmptyRoomOrderHasNoStorage) {
  tools::DataFileWriter w;
  tools::Gen8Fields g;
  g.format_version = 9;
  tools::WriteGen8Versioned(w, g);
  w.WriteStringChunk();
  ASSERT_TRUE(Load(w.Finish().bytes).second);
  EXPECT_TRUE(Gen8().roomOrder.empty());
  // A capacity of 0 shows that nothing was allocated for an empty list.
  EXPECT_EQ(Gen8().roomOrder.capacity(), 0u);
}

TEST_F(Gen8Test, RoomCountPastTheChunkFailsTheLoad) {
  // Version 9 keeps the count at 0x64; a huge count cannot fit.
  tools::DataFileWriter w;
  w.BeginChunk("GEN8");
  std::vector<uint8_t> body(0x80, 0);
  body[1] = 9;
  // The count is little-endian: FF FF 00 00 is 65535. The body is 0x80 bytes long, so only 24
  // bytes follow the count.
  body[0x64] = 0xFF;
  body[0x65] = 0xFF;
  w.Bytes(body.data(), body.size());
  w.EndChunk();
  Capture c;
  const LoadResult r = Load(w.Finish().bytes);
  EXPECT_FALSE(r.first);
  EXPECT_FALSE(r.second);
  EXPECT_TRUE(c.Has("Error: chunk GEN8: room count 65535 runs past the chunk")) << c.text;
}

TEST_F(Gen8Test, SecondHeaderFailsTheLoad) {
  // Each header registered every built-in again: a file of thousands of them never finished.
  tools::DataFileWriter w;
  tools::Gen8Fields g;
  g.format_version = 9;
  tools::WriteGen8Versioned(w, g);
  // The second header is identical to the first and still fails the load: the repeat itself is the
  // error, not a difference between them.
  tools::WriteGen8Versioned(w, g);
  w.WriteStringChunk();
  Capture c;
  EXPECT_FALSE(Load(w.Finish().bytes).first);
  EXPECT_TRUE(c.Has("Error: chunk GEN8: a second header chunk")) << c.text;
}

TEST_F(Gen8Test, ShortHeaderAndBadTextFail) {
  {
    tools::DataFileWriter w;
    w.BeginChunk("GEN8");
    w.U8(1);
    w.U8(14);
    // With the two bytes before it the chunk holds 66 bytes, too few for the fields of format 14.
    w.Fill(0x40);
    w.EndChunk();
    Capture c;
    EXPECT_FALSE(Load(w.Finish().bytes).first);
    EXPECT_TRUE(c.Has("Error: chunk GEN8: header of format 14 needs")) << c.text;
  }
  ResetAll();
  {
    std::vector<uint8_t> bytes = HeaderFile(14);
    // Point the project name at the file's last byte, made non-zero: no end before the image end.
    bytes.back() = 'x';
    const uint32_t last = uint32_t(bytes.size() - 1);
    // The header chunk's body starts at 16, after two 8-byte chunk heads (the file's and its own),
    // and the offset of the project name lies 0x28 into it.
    std::memcpy(bytes.data() + 16 + 0x28, &last, 4);
    Capture c;
    EXPECT_FALSE(Load(bytes).first);
    EXPECT_TRUE(c.Has("Error: chunk GEN8: project name text at offset")) << c.text;
  }
}

// --- options.ini --------------------------------------------------------------------------

class OptionsIniTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }

  // Writes the game and its options.ini, then runs RunnerLoadGame.
  void LoadWithIni(const std::string& ini) {
    // The ini is written to the same folder as the game file. An ASSERT that fails in here leaves
    // only this helper, and the calling test goes on.
    const std::string data = dir_ / "data.win";
    ASSERT_TRUE(tools::WriteFileBytes(data, tools::MinimalGame()));
    ASSERT_TRUE(tools::WriteFileBytes(dir_ / "options.ini", std::vector<uint8_t>(ini.begin(), ini.end())));
    ::Run().DataFilePath = data;
    ASSERT_EQ(RunnerLoadGame(), 0);
  }
  // One folder for the whole test: a second LoadWithIni in the same test overwrites both files.
  runner_test::TempDir dir_;
};

TEST_F(OptionsIniTest, DebugTraceAndDebugIp) {
  // An empty address marks a row without debugIP; its port is not compared. "Debug=True" turns
  // nothing on, while "Debug=1" with "Trace=2" gives both overlay bits and the script trace.
  struct Case {
    const char* ini;
    uint32_t overlay;
    bool trace;
    const char* address;
    int port;
  } cases[] = {
      {"[DEFAULT]\nDebug=True\n", 0, false, "", 0},
      {"[DEFAULT]\nDebug=1\nTrace=2\n", 0x40000002u, true, "", 0},
      {"[DEFAULT]\ndebugIP=10.0.0.2:6510\n", 0, false, "10.0.0.2", 6510},
      {"[DEFAULT]\ndebugIP=10.0.0.3\n", 0, false, "10.0.0.3", 77},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ini);
    ResetAll();
    // Set after ResetAll, which would otherwise wipe it. The row without a port must keep this 77,
    // and the row with ":6510" must replace it.
    Options().debugServerPort = 77;
    Capture c;
    LoadWithIni(k.ini);
    EXPECT_EQ(Flags().DebugOverlayFlags, k.overlay);
    EXPECT_EQ(Flags().TraceScripts, k.trace);
    if (*k.address) {
      EXPECT_EQ(Options().debugServerAddress, k.address);
      EXPECT_EQ(Options().debugServerPort, k.port);
      EXPECT_TRUE(c.Has(std::string("debugIP=") + k.address + " Port=" + std::to_string(k.port) + "\n"));
    }
  }
}

TEST_F(OptionsIniTest, SleepMarginHasALowerBoundUnlessGiven) {
  LoadWithIni("[Windows]\nSleepMargin=-5\n");
  // The ini value is raised to 0 when it is negative; the "@@SleepMargin" constant in OPTN is not,
  // and -5 stays -5 there.
  EXPECT_EQ(Flags().SleepMargin, 0);
  ResetAll();
  // A margin marked as given beats the ini: 4 stays although the file says 9.
  Flags().SleepMarginGiven = true;
  Flags().SleepMargin = 4;
  LoadWithIni("[Windows]\nSleepMargin=9\n");
  EXPECT_EQ(Flags().SleepMargin, 4);
}

TEST_F(OptionsIniTest, BinaryFileChangesNothing) {
  std::string binary = "[DEFAULT]\nDebug=1\n";
  // Added by push_back because appending a literal would stop at the zero byte.
  binary.push_back('\0');
  binary += "\x01\x02";
  Capture c;
  LoadWithIni(binary);
  // The readable "Debug=1" ahead of the zero byte has no effect either: the file is dropped as a
  // whole.
  EXPECT_EQ(Flags().DebugOverlayFlags, 0u);
  EXPECT_EQ(Loader_Ini(), nullptr);
  EXPECT_TRUE(c.Has("is not a text file; ignored")) << c.text;
}

TEST_F(OptionsIniTest, PreGraphicsLibraryOnlyFromTheBundle) {
  ::unsetenv("PREGFX_TEST_ARG");
  Capture c;
  // The four sections are handled one by one. A path that leaves the folder or a library that is
  // missing gives a message, but neither stops the other sections nor fails the load.
  LoadWithIni("[ext]\nPreGraphicsInitFile=libpregfx_test.so\nPreGraphicsInitArg=hello\n"
              "[ext2]\nPreGraphicsInitFile=../libpregfx_test.so\n"
              "[ext3]\nPreGraphicsInitFile=/usr/lib/libpregfx_test.so\n"
              "[ext4]\nPreGraphicsInitFile=missing_lib.so\n");
  // The variable was removed before the load, so "hello" can only be there if the library was
  // loaded and received its argument.
  const char* arg = std::getenv("PREGFX_TEST_ARG");
  ASSERT_NE(arg, nullptr) << c.text;
  EXPECT_STREQ(arg, "hello");
  EXPECT_TRUE(c.Has("PreGraphicsInitFile \"../libpregfx_test.so\" is outside the game's folder"));
  EXPECT_TRUE(c.Has("PreGraphicsInitFile \"/usr/lib/libpregfx_test.so\" is outside"));
  EXPECT_TRUE(c.Has("Failed to initialized extension, tried files: missing_lib.so.\n"));
}

// --- OPTN ---------------------------------------------------------------------------------

class OptnTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
  // Answers the second half of the load result, and puts the OPTN chunk into a file made by Build.
  bool LoadOptn(const tools::OptnFields& f) {
    return Load(Build([&](tools::DataFileWriter& w) { tools::WriteOptnChunk(w, f); })).second;
  }
};

TEST_F(OptnTest, FlagsLand) {
  tools::OptnFields f;
  // A set bit does not always mean "on": several of these switch a feature off, such as strictJson
  // and arrayCopyOnWrite, which are on after a reset.
  f.flags = (1ull << 15) | (1ull << 21) | (1ull << 27) | (1ull << 28) | (1ull << 30) |
            (1ull << 31) | (1ull << 32) | (1ull << 33);  // 4, 9 and 29 clear
  f.window_colour = 0x00332211;
  ASSERT_TRUE(LoadOptn(f));
  const GameOptions& o = Options();
  EXPECT_FALSE(o.showCursor);
  EXPECT_FALSE(o.altEnterFullscreen);
  EXPECT_TRUE(o.freezeOnFocusLost);
  EXPECT_TRUE(o.abortOnAllErrors);
  EXPECT_TRUE(o.collisionCompatibility);
  EXPECT_TRUE(Collision_Settings().compatibility);  // the collision code reads it from there
  EXPECT_TRUE(o.sandboxOff);
  EXPECT_FALSE(o.arrayCopyOnWrite);
  EXPECT_FALSE(o.strictJson);
  EXPECT_FALSE(o.strictNumberConversion);
  EXPECT_FALSE(o.methodOtherRule);
  EXPECT_FALSE(o.audioThrowOnError);
  // The file's colour has a top byte of 0 and the loader makes it opaque: 0x00332211 becomes
  // 0xFF332211. The display state must hold the same value.
  EXPECT_EQ(o.windowColour, 0xFF332211u);
  EXPECT_EQ(Graphics_DisplayState().windowColour, 0xFF332211u);
  EXPECT_TRUE(vm::Error_Settings().alwaysAbort);
  // Each folder's own switch follows (the end-to-end games show what each does).
  EXPECT_TRUE(LoadSave_IsSandboxOff());
  EXPECT_FALSE(Array_CopyOnWrite());
  EXPECT_FALSE(Json_StrictEnd());
  EXPECT_FALSE(vm::String_NumberStrict());
  EXPECT_FALSE(vm::VM_Hooks().methodOther);

  // The process reset (a relaunch, another game) puts every switch back.
  ResetAll();
  EXPECT_FALSE(LoadSave_IsSandboxOff());
  EXPECT_TRUE(Array_CopyOnWrite());
  EXPECT_TRUE(Json_StrictEnd());
  EXPECT_TRUE(vm::String_NumberStrict());
  EXPECT_TRUE(vm::VM_Hooks().methodOther);
  EXPECT_FALSE(vm::Error_Settings().alwaysAbort);

  // Wallpaper overrides the file: bit 28 was among the flags of the first load, which did turn the
  // sandbox off, but now the sandbox stays on.
  Flags().Wallpaper = true;
  f.flags = 1ull << 28;
  ASSERT_TRUE(LoadOptn(f));
  EXPECT_FALSE(Options().sandboxOff);
  EXPECT_FALSE(LoadSave_IsSandboxOff());
  EXPECT_FALSE(Collision_Settings().compatibility);
}

TEST_F(OptnTest, Constants) {
  tools::OptnFields f;
  f.flags = 1ull << 4;
  // Constants are applied in file order, so "@@VersionMajor" goes from 1 to 3. The name "other" is
  // not one of the special ones and must not fail the load.
  f.constants = {{"@@SleepMargin", "-5"}, {"@@VersionMajor", "1"}, {"@@VersionMinor", "2"},
                 {"@@VersionMajor", "3"}, {"@@VersionBuild", "4"}, {"@@VersionRevision", "5"},
                 {"other", "x"}};
  ASSERT_TRUE(LoadOptn(f));
  EXPECT_EQ(Flags().SleepMargin, -5);
  EXPECT_EQ(Options().versionMajor, 3);  // the later one wins
  EXPECT_EQ(Options().versionMinor, 2);
  EXPECT_EQ(Options().versionBuild, 4);
  EXPECT_EQ(Options().versionRevision, 5);
  // The prefix picks the base, as in C: "0x0000FF" is hex 255, "010" is octal 8 and "255" is
  // decimal.
  for (auto [text, colour] : {std::pair{"0x0000FF", 255u}, {"010", 8u}, {"255", 255u}}) {
    // Two rows expect 255, so without the reset a value left from an earlier round could hide a
    // failure.
    ResetAll();
    f.constants = {{"@@DrawColour", text}};
    ASSERT_TRUE(LoadOptn(f));
    EXPECT_EQ(Options().drawColour, colour) << text;
    EXPECT_EQ(Options().defaultDrawColour, colour) << text;
    EXPECT_EQ(Draw_Settings().defaultColour, colour) << text;  // what each game start puts back
    // The top byte is masked off; only the colour part is compared.
    EXPECT_EQ(Draw_Settings().colour & 0xFFFFFFu, colour) << text;
  }
  ResetAll();
  EXPECT_EQ(Draw_Settings().defaultColour, 0u);
}

TEST_F(OptnTest, OtherVersionChangesNothingAndNoErrorsIsUndone) {
  Flags().ShowErrorDialogs = false;  // "-noerrors"
  tools::OptnFields f;
  f.version = 3;
  // All bits are set so that any flag taken from a chunk of this version would show against the
  // defaults.
  f.flags = ~0ull;
  f.constants = {{"@@VersionMajor", "9"}};
  ASSERT_TRUE(LoadOptn(f));
  const GameOptions defaults;
  EXPECT_EQ(Options().showCursor, defaults.showCursor);
  EXPECT_EQ(Options().sandboxOff, defaults.sandboxOff);
  EXPECT_EQ(Options().windowColour, defaults.windowColour);
  EXPECT_EQ(Options().versionMajor, 0);
  // The one thing that does change: error dialogs are on again after the load, although they were
  // turned off before it.
  EXPECT_TRUE(Flags().ShowErrorDialogs);
}

TEST_F(OptnTest, ConstantCountAndTextsAreChecked) {
  Capture c;
  const std::vector<uint8_t> file = Build([](tools::DataFileWriter& w) {
    w.BeginChunk("OPTN");
    w.I32(-1);
    w.U32(2);
    // The two words above take 8 bytes, so the fill ends at 0x3C, where the constant count is
    // read.
    w.Fill(0x3C - 8);
    w.U32(1000);  // constants that are not there
    w.EndChunk();
  });
  EXPECT_FALSE(Load(file).second);
  EXPECT_TRUE(c.Has("Error: chunk OPTN: constant count 1000 runs past the chunk")) << c.text;
}

}  // namespace
