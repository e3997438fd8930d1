// The platform built-ins called as the VM calls them: the registration list and its stubs, the
// platform variables, hashing and Base64, virtual keys and the GUI size.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "builtins/platform_hooks.h"
#include "ds/ds.h"
#include "platform/window/window.h"
#include "buffer/buffer_table.h"
#include "core/random.h"
#include "extension/platform/platform.h"
#include "file/loadsave.h"
#include "gfx/device/device.h"
#include "ds/async.h"
#include "input/input_builtins.h"
#include "input/input_replay.h"
#include "input/input_state.h"
#include "input/view_mapping.h"
#include "support/sandbox_fixture.h"
#include "room/room_draw.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

// Holds the text of the last runtime error. It is a global because the handler installed in SetUp
// is a lambda without captures, which has no fixture to reach. Each new error replaces the
// previous text, so a test that checks several calls must clear it between them.
std::string g_Error;

// Base fixture for the tests that call built-ins by name. SetUp fills an empty function table with
// the platform list, TearDown empties it again, and the static helpers wrap arguments and results
// so that a test can work in doubles and strings.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is emptied before the list is registered, so what earlier tests registered cannot
    // add to it. The stub totals below count every entry and depend on this.
    vm::Builtin_Reset();
    PlatformFunctions_Register();
    g_Error.clear();
    old_ = vm::RuntimeError_SetHandler([](const char* text) { g_Error = text; });
  }
  void TearDown() override {
    vm::RuntimeError_SetHandler(old_);
    vm::Builtin_Reset();
  }

  // Calls a built-in with the given cells; the result starts as `start`.
  static RValue CallCells(const char* name, std::vector<RValue> args, RValue start = RValue{}) {
    // FunctionFind writes the id only through the pointer, so -1 marks an unknown name. A
    // value-returning helper cannot use ASSERT, so a miss is recorded by EXPECT and the start
    // value is handed back instead of indexing the table with -1.
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    RValue result = start;
    if (id < 0) return result;
    const vm::BuiltinFunction* f = vm::Builtin_Get(id);
    // The current function is set around the call, as the VM would have it, and cleared afterwards
    // so that nothing later sees a stale entry. The self and other instances are null, so
    // built-ins reached through here must work without an instance.
    vm::Builtin_SetCurrent(f);
    f->function(result, nullptr, nullptr, int32_t(args.size()), args.data());
    vm::Builtin_SetCurrent(nullptr);
    for (RValue& a : args) RValue_Free(&a);
    return result;
  }
  static double Call(const char* name, std::vector<double> args = {}) {
    std::vector<RValue> cells(args.size());
    for (size_t i = 0; i < args.size(); ++i) RValue_SetReal(&cells[i], args[i]);
    RValue r = CallCells(name, cells);
    // -12345 stands for "the result was not a real". No test expects it as an answer, so a
    // built-in that returns a string, a bool or undefined fails the comparison instead of passing
    // as 0.
    return RValue_GetKind(&r) == VALUE_REAL ? r.val : -12345;
  }
  static std::string Text(const char* name, const std::string& arg) {
    std::vector<RValue> cells(1);
    RValue_SetUndefined(&cells[0]);
    SetValueString(&cells[0], arg.c_str());
    RValue r = CallCells(name, cells);
    // The text is copied into a std::string before the cell is freed, because the pointer from
    // RValue_GetStringText belongs to the cell's string. A result of another kind gives a marker
    // text that matches no expected digest.
    std::string out = RValue_GetKind(&r) == VALUE_STRING ? RValue_GetStringText(&r) : "<not a string>";
    RValue_Free(&r);
    return out;
  }

  // The handler that was installed before the test, put back in TearDown so that later tests do
  // not report into this fixture's lambda.
  vm::RuntimeErrorHandler old_ = nullptr;
};

// --- registration and stubs -------------------------------------------------------------------------

TEST_F(PlatformTest, StubListsAnswerTheirValuesWithTheirCounts) {
  struct Case {
    const char* name;
    int32_t argc;
    double value;
  };
  // Samples from both stub lists, with fixed and variable argument counts. A count of -1 means any
  // number of arguments; the last column is the value the stub must answer.
  const Case cases[] = {
      {"achievement_login", 0, 0},       {"pwk_file_sync", -1, 0},
      {"winphone_tile_cycle_images", -1, 0}, {"extension_stubfunc_real", 0, 0},
      {"matchmaking_stop", 0, -1},       {"xboxone_fire_event", -1, -1},
      {"switch_mask_profanity", 1, -1},  {"ps4_gamepad_reset_colour", 1, -1},
      {"ms_iap_QueryProducts", 4, -1},   {"xboxlive_stats_get_social_leaderboard", 7, -1},
  };
  for (const Case& c : cases) {
    int32_t id = -1;
    ASSERT_TRUE(vm::FunctionFind(c.name, &id)) << c.name;
    EXPECT_EQ(vm::Builtin_Get(id)->argCount, c.argc) << c.name;
    // Variadic stubs are called with three arguments and the others with exactly their count, each
    // argument being 7. An answer of 0 or -1 therefore cannot be an echoed argument.
    EXPECT_EQ(Call(c.name, std::vector<double>(c.argc < 0 ? 3 : c.argc, 7.0)), c.value) << c.name;
  }
  // Every entry bound to a stub answers its value; the two lists hold 54 and 429 names.
  int zero = 0, minusOne = 0;
  // Walks the whole table and sorts entries by function pointer, not by name, so an entry bound to
  // the wrong stub shows up as a shifted total. Adding or removing a stub name means changing 54
  // or 429 below.
  for (int32_t id = 0; id < vm::Builtin_Count(); ++id) {
    const vm::BuiltinFunction* f = vm::Builtin_Get(id);
    if (f->function == F_StubReturnZero) {
      ++zero;
      EXPECT_EQ(Call(f->name), 0) << f->name;
    } else if (f->function == F_StubReturnMinusOne) {
      ++minusOne;
      EXPECT_EQ(Call(f->name), -1) << f->name;
    }
  }
  EXPECT_EQ(zero, 54);
  EXPECT_EQ(minusOne, 429);
  // The string stub must answer a real string of length 0, not undefined, so the kind is asserted
  // before the string pointer is followed.
  RValue s = CallCells("extension_stubfunc_string", {});
  ASSERT_EQ(RValue_GetKind(&s), uint32_t(VALUE_STRING));
  EXPECT_EQ(RefString_Length(s.str), 0u);
  RValue_Free(&s);
}

TEST_F(PlatformTest, SharedFunctionsAndCounts) {
  auto entry = [](const char* name) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    return id < 0 ? nullptr : vm::Builtin_Get(id);
  };
  // Names that are two spellings of one built-in must share the same function pointer, so a change
  // to one body reaches both.
  EXPECT_EQ(entry("device_is_keypad_open")->function, entry("Ruko_IsKeypadOpen")->function);
  EXPECT_EQ(entry("display_set_gui_maximise")->function, entry("display_set_gui_maximize")->function);
  const std::pair<const char*, int32_t> counts[] = {
      {"virtual_key_add", 5}, {"analytics_event_ext", -1}, {"os_set_orientation_lock", 2},
      {"display_set_gui_maximize", 2}, {"md5_file", 1}, {"lcl_release_mode", 1},
      {"debug_input_playback", 1}, {"video_get_volume", 0}, {"extension_stubfunc_string", 0}};
  for (const auto& [name, argc] : counts) EXPECT_EQ(entry(name)->argCount, argc) << name;
}

// Runs without the fixture, so it builds the variable table itself and frees it at the end. Init
// has to come before the registration that adds the platform names.
TEST(PlatformVariables, ReadOnlyGettersFollowTheSystemAndTheWindow) {
  vm::Variable_BuiltIn_Init();
  PlatformVariables_Register();
  auto read = [](const char* name) {
    const int32_t slot = vm::Variable_BuiltIn_Find(name);
    EXPECT_GE(slot, 0) << name;
    // These variables must refuse assignment as well as answer a value; a slot that became
    // writable would fail here even with the right number in it.
    EXPECT_FALSE(vm::Variable_BuiltIn_CanSet(slot)) << name;
    RValue v{};
    EXPECT_TRUE(vm::Variable_BuiltIn_Get(nullptr, slot, 0, &v));
    return RValue_GetKind(&v) == VALUE_REAL ? v.val : -12345;
  };
  EXPECT_EQ(read("os_type"), 0);
  EXPECT_EQ(read("os_device"), -1);
  EXPECT_EQ(read("os_browser"), -1);
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  unsigned major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(u.release, "%u.%u", &major, &minor), 2);
  // The expected version comes from the running kernel, so the test holds on any machine. The
  // major number sits above the low 16 bits: release 6.1 gives 6 * 65536 + 1 = 393217.
  EXPECT_EQ(read("os_version"), major * 65536.0 + minor);
  // The device globals are shared by the whole process and d is a reference to them, so a copy is
  // taken first and written back at the end. The width is read at 800 and again at 1024 to show
  // that the getter follows the live value and does not keep the first one.
  GraphicsDeviceGlobals& d = Graphics_Device();
  const GraphicsDeviceGlobals saved = d;
  d.backBufferWidth = 800, d.backBufferHeight = 600;
  EXPECT_EQ(read("browser_width"), 800);
  d.backBufferWidth = 1024, d.backBufferHeight = 768;  // a resize
  EXPECT_EQ(read("browser_width"), 1024);
  EXPECT_EQ(read("browser_height"), 768);
  d = saved;
  vm::Variable_BuiltIn_Free();
}

// Only the two leading numbers count: "6.1.0-13-amd64" uses 6 and 1, and "10.0" gives 10 * 65536 =
// 655360. A missing minor number counts as 0, while a text that does not start with a number, or
// an empty one, gives -1.
TEST(PlatformVariables, VersionFromKernelRelease) {
  EXPECT_EQ(OS_VersionFromRelease("6.1.0-13-amd64"), 6 * 65536.0 + 1);
  EXPECT_EQ(OS_VersionFromRelease("10.0"), 655360);
  EXPECT_EQ(OS_VersionFromRelease("5"), 5 * 65536.0);
  EXPECT_EQ(OS_VersionFromRelease("x"), -1);
  EXPECT_EQ(OS_VersionFromRelease(""), -1);
}

// --- hashing and Base64 -------------------------------------------------------------------------------

TEST_F(PlatformTest, DigestsOfTexts) {
  struct Case {
    const char* name;
    std::string text, hex;
  };
  // The unicode variants hash the text as little-endian 16-bit units without a terminator, so
  // "abc" is six bytes and differs from the utf8 digest, while the empty text gives the same
  // digest in both. The 1000-byte texts fill fifteen 64-byte blocks and leave 40 bytes over, so
  // whole blocks and a partial tail are both hashed.
  const Case cases[] = {
      {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5_string_utf8", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5_string_unicode", "abc", "ce1473cf80c6b3fda8e3dfc006adc315"},  // 61 00 62 00 63 00
      {"md5_string_unicode", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1_string_utf8", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1_string_unicode", "abc", "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
      // Two lengths around the block size reach the whole-block path.
      {"sha1_string_utf8", std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba"},
      {"md5_string_utf8", std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.name, c.text), c.hex) << c.name << " of " << c.text.size();
  // U+1F600 is the units F600, 0001 (bytes 00 F6 01 00), as "\xF0\x9F\x98\x80" gives them.
  EXPECT_EQ(Text("md5_string_unicode", "\xF0\x9F\x98\x80"), "3a027bf5e5541e10f98dc576cc42b991");
  // A text cut short after a lead byte stops at the terminator.
  EXPECT_EQ(Text("md5_string_unicode", "a\xF0"), Text("md5_string_unicode", "a"));
}

TEST_F(PlatformTest, Base64) {
  EXPECT_EQ(Text("base64_encode", "hello"), "aGVsbG8=");
  EXPECT_EQ(Text("base64_encode", ""), "");
  // The encoded text must stay on one line: 100 bytes become 136 characters, long enough for an
  // encoder that wraps its output to insert a newline.
  EXPECT_EQ(Text("base64_encode", std::string(100, 'x')).find('\n'), std::string::npos);
  EXPECT_EQ(Text("base64_decode", "aGVsbG8="), "hello");
  // Missing padding is accepted. The last group "bG8" carries 18 bits, which is two whole bytes,
  // so the result is the same as with the "=".
  EXPECT_EQ(Text("base64_decode", "aGVsbG8"), "hello");
  EXPECT_EQ(Text("base64_decode", "YQBi"), "a");      // "a\0b": cut at the 0 byte
  // What was decoded before the bad character is kept. "aGV" holds 18 bits, enough for the two
  // bytes "he"; the 2 bits left over are dropped.
  EXPECT_EQ(Text("base64_decode", "aGV*sbG8="), "he");  // stops at a character outside the alphabet
  EXPECT_EQ(Text("base64_decode", ""), "");
}

// Adds a program folder and a save area on disk, each test with its own empty pair. The base SetUp
// runs first and the base TearDown last, so the built-ins exist for as long as the folders do.
class PlatformFileTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The process id is part of the folder name so that test processes running at the same time do
    // not write into each other's files.
    root_ = std::filesystem::temp_directory_path() / ("platform_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "bundle");
    std::filesystem::create_directories(root_ / "save");
    LoadSave_SetProgramFolder((root_ / "bundle").string().c_str());
    LoadSave_SetSaveArea((root_ / "save").string().c_str());
  }
  void TearDown() override {
    // The loader's folders are cleared before the directories are deleted, so no later lookup goes
    // to a path that is gone.
    LoadSave_SetProgramFolder(nullptr);
    LoadSave_SetSaveArea(nullptr);
    std::filesystem::remove_all(root_);
    PlatformTest::TearDown();
  }
  void Write(const char* where, const char* name, const std::string& bytes) {
    std::ofstream(root_ / where / name, std::ios::binary) << bytes;
  }
  std::filesystem::path root_;
};

// "both.txt" has different bytes in the two folders, so the digest of "abc" proves that the save
// area's copy was read. "shipped.txt" exists only in the bundle and shows the fallback.
TEST_F(PlatformFileTest, FileDigestsPreferTheSaveArea) {
  Write("bundle", "both.txt", "bundle");
  Write("save", "both.txt", "abc");
  Write("bundle", "shipped.txt", "abc");
  std::string big(100000, '\0');
  // The bytes run through all 256 values, starting with 0, so a reader that treats the file as
  // text would stop early. The size of 100000 also shows that a long file is hashed to its end.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  Write("save", "big.bin", big);
  EXPECT_EQ(Text("md5_file", "both.txt"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Text("sha1_file", "both.txt"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Text("md5_file", "shipped.txt"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Text("sha1_file", "big.bin"), "db6498cdec44effeaa7284401972c6af8645d842");
  EXPECT_EQ(Text("md5_file", "big.bin"), "8cb7f568752be648376cd32a342006af");
  EXPECT_EQ(Text("md5_file", "missing.txt"), "");
  // A directory can be found by name but has no contents to hash, so it must answer the empty
  // string just as a missing file does.
  std::filesystem::create_directories(root_ / "save" / "folder");
  EXPECT_EQ(Text("md5_file", "folder"), "");
  EXPECT_EQ(Text("sha1_file", "folder"), "");
}

// --- virtual keys -------------------------------------------------------------------------------------

class VirtualKeyTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Empty hooks keep the input code from calling into whatever another test installed. They are
    // set before IO_Init, so the whole life of the input state runs without them.
    IO_SetHooks(InputHooks{});
    IO_Init();
    IO_Reset();
  }
  void TearDown() override {
    IO_Quit();
    PlatformTest::TearDown();
  }
  // A touch at GUI x (identity GUI mapping) through the input pass; answers whether the key is
  // held, then lifts the touch.
  static bool HeldAfterPressAt(int32_t x, int32_t key) {
    // Presses with pointer id 7 at y 5, which lies inside the keys these tests create, so x alone
    // decides the hit. The key state is read after one pass, because a touch acts on a virtual key
    // only when the pass runs.
    IO_OnPointerDown(7, x, 5);
    Pass();
    const bool held = IO_State().keys.down[key] != 0;
    IO_OnPointerUp(7, x, 5);
    // Two passes follow the lift, so the release and its edge flags have gone through before the
    // next press begins from a state with no key held.
    Pass();
    Pass();
    return held;
  }
  // One frame of input, reduced to the steps virtual keys need. The pointers are snapshot first
  // and the virtual keys updated last, so that the keys are tested against this frame's positions.
  static void Pass() {
    IO_SnapshotPointers();
    IO_ClearEdges();
    IO_LatchFrame();
    IO_UpdateVirtualKeys();
  }
};

TEST_F(VirtualKeyTest, HandlesFillTheTableAndAreReused) {
  // Handles are 1-based and the table has 128 slots. The call after the last free slot answers -1
  // and takes nothing.
  for (int i = 1; i <= 128; ++i) ASSERT_EQ(Call("virtual_key_add", {0, 0, 10, 10, 65}), i);
  EXPECT_EQ(Call("virtual_key_add", {0, 0, 10, 10, 65}), -1);
  Call("virtual_key_delete", {5});
  Call("virtual_key_delete", {5});  // already free: accepted
  EXPECT_TRUE(g_Error.empty()) << g_Error;
  // A freed slot is reused before any other, so the new key gets handle 5, which is index 4 in the
  // table. The arguments are x, y, width and height, while the table stores edges: 1 + 3 = 4 for
  // the right and 2 + 4 = 6 for the bottom.
  EXPECT_EQ(Call("virtual_key_add", {1, 2, 3, 4, 66}), 5);
  const VirtualKey& k = IO_State().virtualKeys[4];
  EXPECT_EQ(k.right, 4);
  EXPECT_EQ(k.bottom, 6);
  EXPECT_EQ(k.keyCode, 66);
  // A new key is in use but hidden. Show and hide change one flag and must leave the in-use flag
  // alone, otherwise hiding a key would free its slot.
  EXPECT_EQ(k.flags, kVirtualKeyInUse);
  Call("virtual_key_show", {5});
  EXPECT_EQ(IO_State().virtualKeys[4].flags, kVirtualKeyInUse | kVirtualKeyShown);
  Call("virtual_key_hide", {5});
  EXPECT_EQ(IO_State().virtualKeys[4].flags, kVirtualKeyInUse);
}

TEST_F(VirtualKeyTest, IllegalHandlesChangeNothing) {
  Call("virtual_key_add", {0, 0, 10, 10, 65});
  // 0 and 129 lie just outside the valid range of 1 to 128. The two extreme integers catch a range
  // check that subtracts 1 from the handle before testing it.
  for (double handle : {0.0, 129.0, -5.0, 2147483647.0, -2147483648.0}) {
    for (const char* name : {"virtual_key_show", "virtual_key_hide", "virtual_key_delete"}) {
      g_Error.clear();
      Call(name, {handle});
      EXPECT_EQ(g_Error, "Illegal virtual key handle") << name << " " << handle;
    }
  }
  EXPECT_EQ(IO_State().virtualKeys[0].flags, kVirtualKeyInUse);
}

// The key covers x from 10 up to but not including 10 + 20 = 30: 29 still hits, 30 and 9 miss. It
// is never shown here, so this also proves that a hidden key still reacts to touches.
TEST_F(VirtualKeyTest, HiddenKeyReactsInsideItsRightEdge) {
  ASSERT_EQ(Call("virtual_key_add", {10, 0, 20, 20, 65}), 1);
  EXPECT_TRUE(HeldAfterPressAt(10, 65));
  EXPECT_TRUE(HeldAfterPressAt(29, 65));
  EXPECT_FALSE(HeldAfterPressAt(30, 65));
  EXPECT_FALSE(HeldAfterPressAt(9, 65));
}

// --- GUI size and pointers ------------------------------------------------------------------------------

class GUITest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    saved_ = Graphics_Device();
    Graphics_GUISettings() = GUISettings{};
    // Both sizes are odd, so a division that rounds instead of truncating shows up: 601 / 2 must
    // give 300.
    Graphics_Device().backBufferWidth = 1001;
    Graphics_Device().backBufferHeight = 601;
  }
  void TearDown() override {
    Graphics_GUISettings() = GUISettings{};
    // The settings and the device are process-wide, so both are put back; a leftover size of 1001
    // by 601 would reach any later test that reads the window.
    Graphics_Device() = saved_;
    PlatformTest::TearDown();
  }
  GraphicsDeviceGlobals saved_;
};

TEST_F(GUITest, SizeAndMaximise) {
  // No GUI size and no application surface: the window.
  EXPECT_EQ(Call("display_get_gui_width"), 1001);
  EXPECT_EQ(Call("display_set_gui_size", {640, 360}), 0);
  EXPECT_EQ(Call("display_get_gui_width"), 640);
  EXPECT_EQ(Call("display_get_gui_height"), 360);
  Graphics_Device().backBufferWidth = 1920;
  // An explicit GUI size does not follow the window: the back buffer has just grown to 1920 and
  // the width stays 640.
  EXPECT_EQ(Call("display_get_gui_width"), 640);
  Call("display_set_gui_maximise", {2, 2});
  EXPECT_TRUE(Graphics_GUISettings().maximise);
  // Maximised, the GUI size is the window divided by the scale, so it replaces the explicit 640 by
  // 360: 1920 / 2 = 960.
  EXPECT_EQ(Call("display_get_gui_width"), 960);
  EXPECT_EQ(Call("display_get_gui_height"), 300);  // 601 / 2, truncated
  // A scale of -1 is stored as 1, so the GUI takes the full window width again.
  Call("display_set_gui_maximize", {-1, -1});
  EXPECT_EQ(Graphics_GUISettings().scaleX, 1.0f);
  EXPECT_EQ(Call("display_get_gui_width"), 1920);
  Call("display_set_gui_maximise", {0, 4, 10, 20});
  EXPECT_EQ(Call("display_get_gui_width"), 1920);  // a zero scale divides by 1
  // 601 / 4 is 150.25, truncated to 150. The zero horizontal scale on the same call must not
  // affect this axis.
  EXPECT_EQ(Call("display_get_gui_height"), 150);
  EXPECT_EQ(Graphics_GUISettings().offsetX, 10.0f);
  EXPECT_EQ(Graphics_GUISettings().offsetY, 20.0f);
  // Setting an explicit size leaves the maximised state completely: the offsets of 10 and 20 are
  // replaced and the vertical scale goes from 4 back to 1.
  Call("display_set_gui_size", {320, 240});
  EXPECT_FALSE(Graphics_GUISettings().maximise);
  EXPECT_EQ(Graphics_GUISettings().offsetX, 2147483648.0f);
  EXPECT_EQ(Graphics_GUISettings().scaleY, 1.0f);
}

TEST_F(GUITest, PointerPositions) {
  IO_State().deviceX[3] = 100, IO_State().deviceY[3] = 50;
  EXPECT_EQ(Call("device_mouse_raw_x", {3}), 100);
  EXPECT_EQ(Call("device_mouse_raw_y", {3}), 50);
  // The raw getters answer 0 for a device outside 0 to 9, unlike the GUI getters further down,
  // which write no result at all. The start value of 77 is what tells the two behaviours apart.
  EXPECT_EQ(Call("device_mouse_raw_x", {10}), 0);
  EXPECT_EQ(Call("device_mouse_raw_y", {-1}), 0);
  // Outside 0 to 9 the result cell is left as handed in.
  RValue start;
  RValue_SetReal(&start, 77);
  std::vector<RValue> arg(1);
  RValue_SetReal(&arg[0], 10);
  EXPECT_EQ(CallCells("device_mouse_x_to_gui", arg, start).val, 77);
  EXPECT_EQ(CallCells("device_mouse_y_to_gui", arg, start).val, 77);
  // Half-size GUI over the window: the inverse matrix halves, then floors.
  Graphics_Device().backBufferWidth = 202, Graphics_Device().backBufferHeight = 102;
  Call("display_set_gui_size", {101, 51});
  // The GUI getters work from the stored matrices, so these must be rebuilt after the size changes
  // and before the positions are read. The window is exactly twice the GUI, so 101 becomes 50.5
  // and then 50, and 51 becomes 25.5 and then 25.
  Graphics_ApplyGUIMatrices();
  IO_State().deviceX[3] = 101, IO_State().deviceY[3] = 51;
  EXPECT_EQ(Call("device_mouse_x_to_gui", {3}), 50);
  EXPECT_EQ(Call("device_mouse_y_to_gui", {3}), 25);
}

// The room description that the view mapping reads. The source is a plain function without a
// context pointer, so the data has to be global. RoomSnapshot returns a reference to it, so a test
// can edit the fields after registering the source.
ViewMappingState g_Room;
const ViewMappingState& RoomSnapshot() { return g_Room; }

// device_mouse_x/y read the room position: a 1280x960 room with no views in a 640x480 window
// doubles the window position; no room gives the window position; bad devices give 0.
TEST_F(GUITest, DeviceMouseInTheRoom) {
  g_Room = ViewMappingState{};
  g_Room.clientWidth = 640, g_Room.clientHeight = 480;
  g_Room.hasRoom = true;
  g_Room.roomWidth = 1280, g_Room.roomHeight = 960;
  ViewMapping_SetSource(RoomSnapshot);
  IO_State().deviceX[2] = 100, IO_State().deviceY[2] = 30;
  EXPECT_EQ(Call("device_mouse_x", {2}), 200);
  EXPECT_EQ(Call("device_mouse_y", {2}), 60);
  EXPECT_EQ(Call("device_mouse_x", {10}), 0);
  EXPECT_EQ(Call("device_mouse_y", {-1}), 0);
  // The edit reaches the mapping without registering the source again. With no room there is no
  // doubling, and the window position 100 comes back unchanged.
  g_Room.hasRoom = false;
  EXPECT_EQ(Call("device_mouse_x", {2}), 100);
  // The source and the device positions outlive the fixture's TearDown, so they are reset here by
  // hand.
  ViewMapping_SetSource(nullptr);
  IO_State().deviceX[2] = IO_State().deviceY[2] = 0;
}

TEST_F(GUITest, ApplicationPositionWithoutASurfaceIsTheWindow) {
  // Keeping the aspect ratio is switched on to show that it changes nothing while there is no
  // surface to take a ratio from. The array holds left, top, right and bottom, not a width and
  // height.
  Graphics_Device().keepAspectRatio = true;
  RValue r = CallCells("application_get_position", {});
  ASSERT_EQ(RValue_GetKind(&r), uint32_t(VALUE_ARRAY));
  ASSERT_EQ(r.arr->length, 4);
  const double want[4] = {0, 0, 1001, 601};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.arr->items[i].val, want[i]) << i;
  RValue_Free(&r);
}

TEST(ApplicationPosition, LetterboxRoundsHalvesToEven) {
  struct Case {
    int32_t ww, wh, aw, ah;
    bool keep;
    float want[4];
  };
  // With the ratio kept, the smaller of the two scales wins and the rest is split into equal
  // margins. For 1920x1080 and 1024x768 the scale is 1080 / 768 = 1.40625, the width 1440 and the
  // left margin (1920 - 1440) / 2 = 240. Right and bottom are the rounded margin plus the size, so
  // 1.5 becomes 2 and the right edge is 2 + 4 = 6.
  const Case cases[] = {
      {1920, 1080, 1024, 768, true, {240, 0, 1680, 1080}},
      {1920, 1080, 1024, 768, false, {0, 0, 1920, 1080}},
      {800, 800, 320, 240, true, {0, 100, 800, 700}},
      {5, 4, 4, 4, true, {0, 0, 4, 4}},  // (5 - 4) / 2 = 0.5 rounds to 0
      {7, 4, 4, 4, true, {2, 0, 6, 4}},  // 1.5 rounds to 2
      {640, 480, 0, 0, true, {0, 0, 640, 480}},  // no surface: the window
  };
  for (const Case& c : cases) {
    float r[4];
    Platform_ApplicationPosition(c.ww, c.wh, c.aw, c.ah, c.keep, r);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], c.want[i]) << c.ww << "x" << c.wh << " [" << i << "]";
  }
}

// --- input recording ----------------------------------------------------------------------------------

class ReplayBuiltinTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    vm::Builtin_Reset();
    PlatformFunctions_Register();
    IO_SetHooks(InputHooks{});
    IO_Init();
    IO_Reset();
    Replay_Reset();
  }
  void TearDown() override {
    // Recording or playback is stopped before the input state and the buffer table go away, since
    // the replay state holds ids of buffers in that table.
    Replay_Reset();
    IO_Quit();
    IO_Reset();
    Async_FreeAll();
    Buffer_ResetTable();
    vm::Builtin_Reset();
    SandboxTest::TearDown();
  }
  // Passes one argument, either the number or, when text is given, the string that replaces it.
  // The result is freed unread, because these tests look at the replay state and the console and
  // not at return values.
  static void Call(const char* name, double number, const char* text = nullptr) {
    int32_t id = -1;
    ASSERT_TRUE(vm::FunctionFind(name, &id)) << name;
    RValue arg, result{};
    RValue_SetReal(&arg, number);
    if (text) SetValueString(&arg, text);
    vm::Builtin_Get(id)->function(result, nullptr, nullptr, 1, &arg);
    RValue_Free(&arg);
    RValue_Free(&result);
  }
  // A saved recording of `frames` frames with mode 4 under `name`.
  static void RecordFile(const char* name, int frames) {
    Call("debug_input_record", 4);
    // Frames are recorded directly instead of through input passes, so the file holds exactly the
    // count asked for. Saving ends the recording, which leaves the fixture ready for the next one.
    for (int i = 0; i < frames; ++i) Replay_RecordFrame();
    Call("debug_input_save", 0, name);
  }
};

TEST_F(ReplayBuiltinTest, RecordSaveAndPlayBack) {
  Random_SetSeed(99);
  Call("debug_input_record", 7);
  ASSERT_TRUE(Replay_State().recording);
  EXPECT_EQ(Replay_State().flags, 7);
  IBuffer* b = Buffer_Get(Replay_State().recordBuffer);
  ASSERT_NE(b, nullptr);
  // Starting a recording writes an 89-byte header at once: the format number 20833 in the first
  // four bytes and the random seed in the next four. The seed is set before the recording begins
  // because the header captures it at that moment.
  EXPECT_EQ(b->position, 89);
  int32_t magic = 0, seed = 0;
  std::memcpy(&magic, b->data, 4);
  std::memcpy(&seed, b->data + 4, 4);
  EXPECT_EQ(magic, 20833);
  EXPECT_EQ(seed, 99);
  Replay_RecordFrame();
  Replay_RecordFrame();
  Call("debug_input_save", 0, "r.rec");
  EXPECT_FALSE(Replay_State().recording);
  // Saving gives up the record buffer. That is why the save attempted later, during playback,
  // finds no buffer and prints its message instead of writing a second file.
  EXPECT_EQ(Replay_State().recordBuffer, -1);
  Call("debug_input_playback", 0, "r.rec");
  EXPECT_NE(console.lines.find("Found input playback of 2 frames \n"), std::string::npos) << console.lines;
  EXPECT_TRUE(Replay_State().playing);
  Call("debug_input_save", 0, "again.rec");
  EXPECT_NE(console.lines.find("Unable to find RecordBuffer, can't save recording\n"), std::string::npos);
}

TEST_F(ReplayBuiltinTest, RefusedPlaybackChangesNothing) {
  RecordFile("three.rec", 3);
  RecordFile("five.rec", 5);
  // While recording: refused before the file is read.
  Random_SetSeed(1234);
  Call("debug_input_record", 4);
  // The seed is changed after the recording has begun, so reading 77 afterwards shows that the
  // refused playback restored no seed from a file. The missing "Found input playback" line shows
  // that the file was not opened for playback either.
  Random_SetSeed(77);
  Call("debug_input_playback", 0, "three.rec");
  EXPECT_NE(console.lines.find("Input already recording, can't playback\n"), std::string::npos);
  EXPECT_EQ(Random_GetSeed(), 77u);
  EXPECT_EQ(Replay_State().playBuffer, -1);
  EXPECT_EQ(console.lines.find("Found input playback"), std::string::npos);
  Call("debug_input_save", 0, "dropped.rec");
  // While playing: the running playback keeps its frame count and buffer.
  Call("debug_input_playback", 0, "three.rec");
  ASSERT_TRUE(Replay_State().playing);
  // The buffer id is kept for comparison. The second file has five frames, so a frame count still
  // at 3 with the same id proves that nothing was loaded over the running playback.
  const int32_t buffer = Replay_State().playBuffer;
  Call("debug_input_playback", 0, "five.rec");
  EXPECT_NE(console.lines.find("Input already playing back\n"), std::string::npos);
  EXPECT_EQ(Replay_State().frameCount, 3);
  EXPECT_EQ(Replay_State().playBuffer, buffer);
  // A first word of 7.
  std::vector<uint8_t> header(89, 0);
  // The first word is read as a 32-bit little-endian number, so a 7 in the lowest byte makes it 7.
  // The rest of the 89 bytes stays zero, which keeps the header full length so that the format
  // number is what gets refused.
  header[0] = 7;
  uLongf size = compressBound(uLong(header.size()));
  std::vector<uint8_t> packed(size);
  // Recordings are stored zlib-compressed, so the hand-made header is packed the same way.
  // compressBound gives the room needed, and compress then sets size to the bytes actually used,
  // which is the length written to the file.
  ASSERT_EQ(compress(packed.data(), &size, header.data(), uLong(header.size())), Z_OK);
  Put(save + "seven.rec", std::string(reinterpret_cast<const char*>(packed.data()), size));
  // The earlier playback is still running. Without this reset the call would stop at "already
  // playing back" and would not reach the format check.
  Replay_Reset();
  Call("debug_input_playback", 0, "seven.rec");
  EXPECT_NE(console.lines.find("Version mismatch in input playback 7 to 20833 \n"), std::string::npos);
}

// --- system queries, URLs, cloud and analytics ----------------------------------------------------------

std::vector<std::string> g_Errors;

// Like CallCells, but the result starts as -99, so a built-in that writes no result can be told
// apart from one that answers 0. It frees the argument cells, which means a caller must build new
// cells for every call.
RValue Invoke(const char* name, std::vector<RValue> args) {
  int32_t id = -1;
  EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
  RValue result;
  RValue_SetReal(&result, -99);
  if (id < 0) return result;
  const vm::BuiltinFunction* f = vm::Builtin_Get(id);
  vm::Builtin_SetCurrent(f);
  f->function(result, nullptr, nullptr, int32_t(args.size()), args.data());
  vm::Builtin_SetCurrent(nullptr);
  for (RValue& a : args) RValue_Free(&a);
  return result;
}
RValue Str(const std::string& text) {
  RValue v;
  RValue_SetUndefined(&v);
  SetValueString(&v, text.c_str());
  return v;
}
RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
// Accepts reals and bools, since both keep their number in val, and gives -12345 for any other
// kind. It takes over the result and frees it, so a call can be nested directly inside an EXPECT.
double AsNumber(RValue r) {
  const double d = RValue_GetKind(&r) == VALUE_REAL || RValue_GetKind(&r) == VALUE_BOOL ? r.val : -12345;
  RValue_Free(&r);
  return d;
}
std::string AsText(RValue r) {
  std::string out = RValue_GetKind(&r) == VALUE_STRING ? RValue_GetStringText(&r) : "<not a string>";
  RValue_Free(&r);
  return out;
}

class SystemTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    vm::Builtin_Reset();
    PlatformFunctions_Register();
    g_Errors.clear();
    // Errors are collected in order instead of overwritten, because these tests check how many
    // were raised and in which sequence.
    old_ = vm::RuntimeError_SetHandler([](const char* text) { g_Errors.push_back(text); });
  }
  void TearDown() override {
    vm::RuntimeError_SetHandler(old_);
    // The hooks and the machine-id paths are process-wide settings that single tests replace.
    // Clearing them here also covers a test that ends early at an ASSERT.
    Platform_SetHooks(PlatformHooks{});
    OS_SetMachineIdPathsForTest({});
    DS_FreeAll();
    vm::Builtin_Reset();
    SandboxTest::TearDown();
  }
  vm::RuntimeErrorHandler old_ = nullptr;
};

// Refused URLs never reach the opener: they raise and answer 0.
TEST_F(SystemTest, UrlRefusalsRaiseAndAnswerZero) {
  const char* kUnsupported = "Requested URI protocol is not supported.";
  const char* kMissing =
      "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.";
  // The scheme is compared without regard to case, so "JavaScript:" and "FILE:" are refused like
  // their lower-case forms. A single letter before the colon does not count as a scheme, so
  // "C:nowhere.txt" is looked up as a file and gets the missing-protocol text.
  const struct {
    const char* url;
    const char* error;
  } cases[] = {{"javascript:x", kUnsupported}, {"JavaScript:alert(1)", kUnsupported}, {"FILE:/x", kUnsupported},
               {"file:///etc/passwd", kUnsupported}, {"nowhere.txt", kMissing},    {"C:nowhere.txt", kMissing}};
  for (const char* name : {"url_open", "url_open_ext", "url_open_full"}) {
    for (const auto& c : cases) {
      g_Errors.clear();
      std::vector<RValue> args = {Str(c.url)};
      // The three names take one, two and three arguments, so the list grows with the variant. The
      // vector is rebuilt on each round because Invoke frees the cells.
      if (std::string(name) != "url_open") args.push_back(Str("_blank"));
      if (std::string(name) == "url_open_full") args.push_back(Num(0));
      EXPECT_EQ(AsNumber(Invoke(name, args)), 0) << name << " " << c.url;
      EXPECT_EQ(g_Errors, std::vector<std::string>{c.error}) << name << " " << c.url;
    }
  }
  g_Errors.clear();
  // A wrong type and a wrong count have their own messages, and both answer 0. The comparison of
  // the whole list also shows that each call raises exactly one error.
  EXPECT_EQ(AsNumber(Invoke("url_open", {Num(5)})), 0);
  EXPECT_EQ(AsNumber(Invoke("url_open", {})), 0);
  EXPECT_EQ(g_Errors, (std::vector<std::string>{"Illegal argument type", "Illegal argument count"}));

  // In a live wallpaper the variants name themselves and url_open, then go on.
  PlatformHooks hooks;
  hooks.liveWallpaper = [] { return true; };
  Platform_SetHooks(hooks);
  g_Errors.clear();
  // The warning does not end the call. The variant warns under its own name, goes on into
  // url_open, which warns again, and the URL is still refused at the end: three errors in this
  // order.
  EXPECT_EQ(AsNumber(Invoke("url_open_ext", {Str("javascript:x"), Str("_self")})), 0);
  EXPECT_EQ(g_Errors, (std::vector<std::string>{"Error :: url_open_ext invalid in a Live Wallpaper\n",
                                                "Error :: url_open invalid in a Live Wallpaper\n", kUnsupported}));
}

// Names without a scheme open their file, the save area's first, through a stand-in xdg-open that
// records its arguments; the answer is 0 when the opener succeeds and 1 when it fails.
TEST_F(SystemTest, FileNamesOpenAsLocalFileUrls) {
  const std::string bin = root + "/bin";
  ASSERT_TRUE(os::CreateDirectories(bin).ok());
  // The script appends its argument count and first argument to a log, and exits with 1 when the
  // URL contains "fail". A logged count of 1 proves that a name with spaces reached it as one
  // argument and was not split by a shell.
  Put(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + root +
                             "/calls'\ncase \"$1\" in *fail*) exit 1;; esac\nexit 0\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const char* path = getenv("PATH");
  const std::string oldPath = path ? path : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  Put(program + "shipped.txt", "b");
  Put(program + "both.txt", "b");
  Put(save + "both.txt", "s");
  Put(save + "fail me.txt", "s");
  Put(save + "100% #1?.txt", "s");
  EXPECT_EQ(AsNumber(Invoke("url_open", {Str("shipped.txt")})), 0);
  EXPECT_EQ(AsNumber(Invoke("url_open", {Str("both.txt")})), 0);
  EXPECT_EQ(AsNumber(Invoke("url_open_full", {Str("mailto:a@b"), Str("_blank"), Str("")})), 0);
  EXPECT_EQ(AsNumber(Invoke("url_open", {Str("fail me.txt")})), 1);
  EXPECT_EQ(AsNumber(Invoke("url_open", {Str("100% #1?.txt")})), 0);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(g_Errors.empty());
  // Characters with a meaning in URLs are escaped in the file name: a space becomes %20, % becomes
  // %25, # becomes %23 and ? becomes %3F. Left as they are, # and ? would cut the path short in
  // the opener. Path separators stay.
  EXPECT_EQ(Get(root + "/calls"), "1|file://" + program + "shipped.txt\n1|file://" + save + "both.txt\n1|mailto:a@b\n" +
                                      "1|file://" + save + "fail%20me.txt\n1|file://" + save + "100%25%20%231%3F.txt\n");
  EXPECT_NE(console.lines.find("OpenURL: ShellExecute failed."), std::string::npos);
}

TEST_F(SystemTest, CloudNamesAnswerTheNextRequestIdWithoutTakingIt) {
  // Peek reads the next id without using it up, so every accepted cloud call must answer this same
  // number, and it must still be the next one at the end of the test.
  const double next = Async_PeekRequestId();
  EXPECT_EQ(AsNumber(Invoke("cloud_synchronise", {})), next);
  EXPECT_EQ(AsNumber(Invoke("cloud_synchronise", {})), next);
  EXPECT_EQ(AsNumber(Invoke("cloud_string_save", {Str("data"), Str("desc")})), next);
  Put(save + "slot.sav", "saved");
  EXPECT_EQ(AsNumber(Invoke("cloud_file_save", {Str("slot.sav"), Str("desc")})), next);
  EXPECT_TRUE(g_Errors.empty());
  // A file that does not exist answers 0 and prints to the console but raises no runtime error, so
  // the error list checked below holds only the two argument faults.
  EXPECT_EQ(AsNumber(Invoke("cloud_file_save", {Str("nope.sav"), Str("desc")})), 0);
  EXPECT_NE(console.lines.find("ERROR!!! :: Failed to open file: nope.sav\n"), std::string::npos) << console.lines;
  EXPECT_EQ(AsNumber(Invoke("cloud_string_save", {Num(1), Num(2)})), 0);
  EXPECT_EQ(AsNumber(Invoke("cloud_string_save", {Str("only")})), 0);
  EXPECT_EQ(g_Errors, (std::vector<std::string>{"Illegal argument type", "Illegal argument count"}));
  EXPECT_EQ(Async_PeekRequestId(), next);
}

TEST_F(SystemTest, AnalyticsPairsAreCheckedOnce) {
  // The pairs start after the event name. "score" with 10 is a good pair, and the trailing
  // "unpaired" has no partner and is ignored without an error.
  Invoke("analytics_event_ext", {Str("level"), Str("score"), Num(10), Str("unpaired")});
  EXPECT_TRUE(g_Errors.empty());
  // Two pairs are bad here, number with number and then string with string, but the message must
  // come once for the whole call.
  Invoke("analytics_event_ext", {Str("level"), Num(1), Num(10), Str("k"), Str("v"), Str("ok"), Num(1)});
  EXPECT_EQ(g_Errors, std::vector<std::string>{"malformed analytics parameter must be string, number pair"});
  g_Errors.clear();
  Invoke("shop_leave_rating", {Str("a"), Str("b"), Str("c"), Str("d")});
  Invoke("analytics_event", {Str("start")});
  EXPECT_TRUE(g_Errors.empty());
  EXPECT_EQ(AsText(Invoke("url_get_domain", {Num(0)})), "localhost");
}

TEST_F(SystemTest, NetworkModesAndFixedAnswers) {
  RValue r = Invoke("os_is_network_connected", {Num(4)});
  EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_BOOL));
  EXPECT_EQ(r.val, 0);
  EXPECT_EQ(g_Errors,
            std::vector<std::string>{"os_is_network_connected called with unsupported attempt_connection parameter (4)\n"});
  g_Errors.clear();
  // No argument, 0 and 3 are accepted modes. Only the kind of the answer is checked, since its
  // value depends on the network of the machine running the test.
  for (std::vector<RValue> args : {std::vector<RValue>{}, std::vector<RValue>{Num(0)}, std::vector<RValue>{Num(3)}}) {
    r = Invoke("os_is_network_connected", args);
    EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_BOOL));
  }
  EXPECT_TRUE(g_Errors.empty());
  const std::pair<const char*, std::vector<double>> zeros[] = {
      {"device_get_tilt_x", {}}, {"device_get_tilt_z", {}}, {"device_is_keypad_open", {}},
      {"code_is_compiled", {}},  {"os_check_permission", {7}}, {"os_request_permission", {7}},
      {"os_lock_orientation", {1}}, {"os_set_orientation_lock", {1, 0}}, {"os_is_paused", {}},
      {"video_get_status", {}}, {"video_get_duration", {}}, {"video_get_position", {}}, {"video_is_looping", {}},
      {"video_get_format", {}}};
  for (const auto& [name, args] : zeros) {
    std::vector<RValue> cells;
    for (double d : args) cells.push_back(Num(d));
    EXPECT_EQ(AsNumber(Invoke(name, cells)), 0) << name;
  }
  // Without a screen the density is the classic 96.
  EXPECT_EQ(AsNumber(Invoke("display_get_dpi_x", {})), 96);
  EXPECT_EQ(AsNumber(Invoke("display_get_dpi_y", {})), 96);
  RValue untouched = Invoke("os_powersave_enable", {Num(1)});
  EXPECT_EQ(untouched.val, -99);  // the result cell is left as handed over
  EXPECT_TRUE(g_Errors.empty());
  Invoke("os_powersave_enable", {Str("yes")});
  EXPECT_EQ(g_Errors.size(), 1u);  // the bool getter's type error
}

TEST_F(SystemTest, LocaleAndConfiguration) {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = getenv(names[i]);
    // The flag records whether the variable existed at all, so that an unset one is removed again
    // afterwards and not left behind as an empty string. All three are unset first because LC_ALL
    // and LC_MESSAGES take precedence over LANG.
    had[i] = v != nullptr, saved[i] = v ? v : "";
    unsetenv(names[i]);
  }
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(AsText(Invoke("os_get_language", {})), "de");
  EXPECT_EQ(AsText(Invoke("os_get_region", {})), "DE");
  // The "C" locale names no language and no region, so both answers are empty strings and not the
  // letter C.
  setenv("LANG", "C", 1);
  EXPECT_EQ(AsText(Invoke("os_get_language", {})), "");
  EXPECT_EQ(AsText(Invoke("os_get_region", {})), "");
  for (int i = 0; i < 3; ++i) {
    if (had[i]) setenv(names[i], saved[i].c_str(), 1);
    else unsetenv(names[i]);
  }
  EXPECT_EQ(AsText(Invoke("os_get_config", {})), "Default");
  PlatformHooks hooks;
  hooks.configName = [] { return "Release"; };
  Platform_SetHooks(hooks);
  EXPECT_EQ(AsText(Invoke("os_get_config", {})), "Release");
}

TEST_F(SystemTest, InfoMapHoldsTheGraphicsKeysAndTheMachineId) {
  Put(root + "/machine-id", "5f3a9c\n");
  // The paths are tried in order, so the missing first one shows that the search goes on to the
  // second. The newline at the end of the file must not become part of the id.
  OS_SetMachineIdPathsForTest({root + "/missing", root + "/machine-id"});
  // Looks a key up while holding the data-structure lock, because the map and pair pointers are
  // only good under it. The value is copied out with RValue_Assign, so the caller owns the result
  // and frees it. A missing key comes back as undefined.
  auto value = [](int32_t map, const char* key) {
    DSLockGuard lock;
    CDS_Map* m = DsMap_GetLocked(map);
    RValue k = Str(key);
    DsMapPair* p = m ? m->Find(&k) : nullptr;
    RValue_Free(&k);
    RValue out;
    RValue_SetUndefined(&out);
    if (p) RValue_Assign(&out, &p->value);
    return out;
  };
  RValue info = Invoke("os_get_info", {});
  ASSERT_EQ(RValue_GetKind(&info), uint32_t(VALUE_REF));
  // A reference packs two numbers into 64 bits: the kind in the upper half and the index in the
  // lower. The index is taken out through unsigned casts, so the kind bits are cut off before it
  // becomes a signed int.
  EXPECT_EQ(int32_t(uint64_t(info.v64) >> 32), kRefDsMap);
  const int32_t map = int32_t(uint32_t(uint64_t(info.v64)));
  for (const char* key : {"video_adapter_description", "video_adapter_vendorid", "video_adapter_deviceid",
                          "video_adapter_subsysid", "video_adapter_revision", "video_adapter_dedicatedvideomemory",
                          "video_adapter_dedicatedsystemmemory", "video_adapter_sharedsystemmemory"}) {
    RValue v = value(map, key);
    EXPECT_NE(RValue_GetKind(&v), uint32_t(VALUE_UNDEFINED)) << key;
    RValue_Free(&v);
  }
  // Without a device the keys must still be present and hold a null pointer. The kind check
  // separates this from a missing key, which would read as undefined.
  for (const char* key : {"video_d3d11_device", "video_d3d11_context", "video_d3d11_swapchain"}) {
    RValue v = value(map, key);
    EXPECT_EQ(RValue_GetKind(&v), uint32_t(VALUE_PTR)) << key;
    EXPECT_EQ(v.ptr, nullptr) << key;  // no device in this test
  }
  EXPECT_EQ(AsText(value(map, "udid")), "5f3a9c");
  EXPECT_EQ(AsNumber(value(map, "is64bit")), 1);
  {
    // The inner block ends the lock before the next built-in is called. The 13 entries are the
    // eight adapter keys, the three device pointers, udid and is64bit, so an added or lost key
    // fails here.
    DSLockGuard lock;
    EXPECT_EQ(DsMap_GetLocked(map)->Size(), 13);
  }
  OS_SetMachineIdPathsForTest({root + "/missing"});
  RValue second = Invoke("os_get_info", {});
  const int32_t other = int32_t(uint32_t(uint64_t(second.v64)));
  // Each call builds a new map and leaves the earlier one alone. With no readable id file the udid
  // entry stays, holding a fixed text.
  EXPECT_NE(other, map);
  EXPECT_EQ(AsText(value(other, "udid")), "NOT SUPPORTED");
}

// --- keyboard, input method, clipboard hooks ----------------------------------------------------------

class KeyboardTest : public PlatformTest {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    PlatformTest::SetUp();
    // The keyboard names belong to the input group; the platform list gives them their bodies.
    vm::Builtin_Reset();
    InteractionFunctions_Register();
    PlatformFunctions_Register();
    // With both display variables unset, the window code starts without a screen, and injected
    // keys land in its own event queue where Drain can read them.
    ASSERT_TRUE(Window_InitEvents());
    // Events left from startup are thrown away, so the first Drain in a test returns only what the
    // test itself caused.
    Drain();
    IO_SetHooks(InputHooks{});
    IO_Init();
    IO_Reset();
  }
  void TearDown() override {
    IO_Quit();
    Window_Shutdown();
    PlatformTest::TearDown();
  }
  // The key events in our queue as "+65" (down) and "-65" (up).
  static std::vector<std::string> Drain() {
    std::vector<std::string> keys;
    Window_PumpEvents(
        [](const WindowEvent& e, void* ctx) {
          // The callback is a plain function pointer, so the output list travels through ctx.
          // Events of other kinds are skipped.
          auto* out = static_cast<std::vector<std::string>*>(ctx);
          if (e.kind == WindowEventKind::KeyDown) out->push_back("+" + std::to_string(e.a));
          if (e.kind == WindowEventKind::KeyUp) out->push_back("-" + std::to_string(e.a));
        },
        &keys);
    return keys;
  }
};

TEST_F(KeyboardTest, InjectedKeysAreOursAndReleasedOnceAtShutdown) {
  // 0, 255 and -3 are outside the accepted key codes. Neither the press nor the release may queue
  // an event or touch the per-key table, which a negative code would index out of bounds.
  for (double key : {0.0, 255.0, -3.0}) {
    Call("keyboard_key_press", {key});
    Call("keyboard_key_release", {key});
  }
  EXPECT_TRUE(Drain().empty());
  Call("keyboard_key_press", {65});
  Call("keyboard_key_press", {66});
  Call("keyboard_key_release", {66});
  EXPECT_EQ(Drain(), (std::vector<std::string>{"+65", "+66", "-66"}));
  // The table remembers keys that were pressed by injection and not yet released. Key 66 was
  // released by the test, so only 65 is still owed a release.
  EXPECT_TRUE(IO_State().synthesised[65]);
  EXPECT_FALSE(IO_State().synthesised[66]);
  // Shutting down releases the keys still held by injection, so none stays stuck down. The second
  // quit queues nothing because the mark was cleared along with the release.
  IO_Quit();
  EXPECT_EQ(Drain(), std::vector<std::string>{"-65"});
  IO_Quit();
  EXPECT_TRUE(Drain().empty());
  // The input is started again so that the IO_Quit in TearDown has something to shut down.
  IO_Init();
}

TEST_F(KeyboardTest, NumLockInjectsOnlyOnAChange) {
  // The lock state is forced on first, since the real one is not known. Asking for the state it
  // already has must inject nothing; a change is made by one press and release of key 144, which
  // toggles it.
  Window_SetNumLock(true);
  Call("keyboard_set_numlock", {1});
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(Call("keyboard_get_numlock"), 1);
  Call("keyboard_set_numlock", {0});
  EXPECT_EQ(Drain(), (std::vector<std::string>{"+144", "-144"}));
  EXPECT_EQ(Call("keyboard_get_numlock"), 0);
}

TEST_F(KeyboardTest, VirtualKeyboardStatusAndHeight) {
  auto status = [] {
    RValue r = CallCells("keyboard_virtual_status", {});
    EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_BOOL));
    return r.val;
  };
  EXPECT_EQ(status(), 1);
  Call("keyboard_virtual_show", {0, 0, 0, 0});  // before any hide: only the flag
  EXPECT_EQ(status(), 1);
  // The status starts at 1, so only a hide before the show proves that the show sets it again.
  Call("keyboard_virtual_hide");
  EXPECT_EQ(status(), 0);
  Call("keyboard_virtual_show", {0, 0, 0, 0});
  EXPECT_EQ(status(), 1);
  EXPECT_EQ(Call("keyboard_virtual_height"), 0);
}

// The pause event of a focus loss is seen in exactly one input pass.
TEST_F(KeyboardTest, PausedForOnePassAfterAFocusLoss) {
  EXPECT_EQ(Call("os_is_paused"), 0);
  IO_RequestPause();
  // The request only marks the pause; the next update makes it visible and the one after clears
  // it. The calls stand in for two successive input passes.
  IO_UpdatePause();
  EXPECT_EQ(Call("os_is_paused"), 1);
  IO_UpdatePause();
  EXPECT_EQ(Call("os_is_paused"), 0);
}

TEST_F(KeyboardTest, DeviceButtonsAndHooksWithoutVideo) {
  // Buttons are numbered from 1 in the built-in and from 0 in the table, so button 1 of device 3
  // is down[3][0]. Devices 10 and -1 must answer 0 without reading the table.
  IO_State().down[3][0] = 1;
  EXPECT_EQ(Call("device_mouse_check_button", {3, 1}), 1);
  EXPECT_EQ(Call("device_mouse_check_button", {2, 1}), 0);
  EXPECT_EQ(Call("device_mouse_check_button", {10, 1}), 0);
  EXPECT_EQ(Call("device_mouse_check_button_pressed", {-1, 1}), 0);
  IO_State().down[3][0] = 0;
  // No device and no video: null handles, an empty clipboard that ignores writes.
  const PlatformBuiltinHooks& h = PlatformBuiltin_Hooks();
  ASSERT_NE(h.windowDevice, nullptr);
  EXPECT_EQ(h.windowDevice(), nullptr);
  EXPECT_EQ(h.windowHandle(), nullptr);
  h.clipboardSetText("text");
  EXPECT_FALSE(h.clipboardHasText());
  EXPECT_EQ(h.clipboardGetText(), "");
}

// --- video --------------------------------------------------------------------------------------------

struct FakeVideo {
  VideoPlayerState state;
  // Negative starting values mean "not asked yet", so a test can tell a hook that was not called
  // from one that was called with 0.
  int64_t seekedTo = -1;
  uint32_t seekError = 0;
  double gain = -1;
};
// The fake that the hooks reach. It is global because the hooks are lambdas without captures; the
// object itself lives in the test body, so TearDown drops the hooks and this pointer.
FakeVideo* g_Fake = nullptr;

class VideoTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    LogConsole_SetMirrorSink(&console_);
  }
  void TearDown() override {
    LogConsole_SetMirrorSink(nullptr);
    Platform_SetVideoHooks(VideoPlayerHooks{});
    Platform_ResetVideoDraw();
    g_Fake = nullptr;
    PlatformTest::TearDown();
  }
  void UseFake(FakeVideo* fake) {
    g_Fake = fake;
    VideoPlayerHooks h;
    h.player = [] { return g_Fake ? &g_Fake->state : nullptr; };
    h.seek = [](int64_t units) {
      g_Fake->seekedTo = units;
      return g_Fake->seekError;
    };
    h.setGain = [](double gain) { g_Fake->gain = gain; };
    // Until a gain has been set, the fake reports full volume, which is what makes a request for
    // volume 1 count as no change.
    h.volume = [] { return g_Fake->gain < 0 ? 1.0 : g_Fake->gain; };
    Platform_SetVideoHooks(h);
  }
  CapturedConsole console_;
};

TEST_F(VideoTest, WithoutAPlayerDrawAnswersNoVideo) {
  RValue r = CallCells("video_draw", {});
  ASSERT_EQ(RValue_GetKind(&r), uint32_t(VALUE_ARRAY));
  RValue status, surface;
  RValue_SetUndefined(&status);
  RValue_SetUndefined(&surface);
  // The answer is a two-element array: a status and a surface reference. Without a player the
  // status is -1 and the reference keeps its kind but has the index -1.
  ASSERT_TRUE(vm::Array_GetElementValue(&status, &r, nullptr, 0, false, false));
  ASSERT_TRUE(vm::Array_GetElementValue(&surface, &r, nullptr, 1, false, false));
  EXPECT_EQ(status.val, -1);
  EXPECT_EQ(RValue_GetKind(&surface), uint32_t(VALUE_REF));
  EXPECT_EQ(int32_t(uint32_t(uint64_t(surface.v64))), -1);
  RValue_Free(&r);
  EXPECT_EQ(Call("video_get_volume"), 1);
  EXPECT_EQ(Call("video_seek_to", {1500}), 0);
  Call("video_pause");
  Call("video_close");
  EXPECT_EQ(console_.lines, "");
}

TEST_F(VideoTest, StateChangesSeekAndVolume) {
  FakeVideo fake;
  UseFake(&fake);
  // Columns are the state before, the call, the state after and the status then reported. Pause
  // acts only on state 2 and resume only on 5; from any other state listed they change nothing.
  // States 5, 8 and 9 are reported as 3, 0 and 0, so the internal numbers must not be handed out
  // directly.
  const struct {
    int32_t state;
    const char* call;
    int32_t after;
    double status;
  } cases[] = {{1, "video_pause", 1, 1}, {2, "video_pause", 5, 3}, {9, "video_pause", 9, 0},
               {5, "video_resume", 2, 2}, {1, "video_resume", 1, 1}, {8, "video_resume", 8, 0},
               {2, "video_close", 8, 0}};
  for (const auto& c : cases) {
    fake.state.state = c.state;
    Call(c.call);
    EXPECT_EQ(fake.state.state.load(), c.after) << c.call << " from " << c.state;
    EXPECT_EQ(Call("video_get_status"), c.status) << c.call << " from " << c.state;
  }
  fake.state.state = 2;
  // The player counts in units of 100 nanoseconds and the built-ins in milliseconds, so 10000
  // units make one: 123450000 / 10000 = 12345. Seeking goes the other way, 1500 * 10000 =
  // 15000000.
  fake.state.duration = 123450000;
  fake.state.position = 20000;
  EXPECT_EQ(Call("video_get_duration"), 12345);
  EXPECT_EQ(Call("video_get_position"), 2);
  // The argument is read as a bool, and a real counts as true only above 0.5, so 0.5 itself turns
  // looping off.
  Call("video_enable_loop", {0.6});
  EXPECT_EQ(Call("video_is_looping"), 1);
  Call("video_enable_loop", {0.5});
  EXPECT_EQ(Call("video_is_looping"), 0);

  Call("video_seek_to", {1500});
  // Still -1: without the seek capability the hook is not called and only the console line
  // appears.
  EXPECT_EQ(fake.seekedTo, -1);
  EXPECT_EQ(console_.lines, "Error seeking video (No capability)\n");
  fake.state.canSeek = true;
  Call("video_seek_to", {1500});
  EXPECT_EQ(fake.seekedTo, 15000000);
  // A failed seek is reported on the console with the code in hexadecimal and without a prefix.
  // The lines are cleared first so that the earlier message does not take part in the comparison.
  fake.seekError = 0x80004005u;
  console_.lines.clear();
  Call("video_seek_to", {2});
  EXPECT_EQ(console_.lines, "Error seeking video Error: 80004005.\n");

  EXPECT_EQ(Call("video_get_volume"), 1);
  Call("video_set_volume", {1});  // the volume already applied: nothing asked
  EXPECT_EQ(fake.gain, -1);
  Call("video_set_volume", {0.25});
  EXPECT_EQ(fake.state.requestedVolume, 0.25);
  EXPECT_EQ(Call("video_get_volume"), 0.25);
}

}  // namespace
