// Input end to end, in process: a built game whose step calls a test built-in that pushes SDL
// events, run through WinMain with no display. The window's handler, the input pass, the key
// events, keyboard_string and the gesture events all take part.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ds/ds.h"
#include "game_builder.h"
#include "game_files.h"
#include "uilr_writer.h"
#include "input/input_replay.h"
#include "instance/game_state.h"
#include "platform/window/window.h"
#include "profile/overlay_timing.h"
#include "runner/builtin_groups.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner_test_util.h"
#include "ui/flexpanel.h"
#include "vm/args.h"
#include "vm/builtins.h"

using runner_test::TempDir;

namespace {

// Plays complete games inside the test process. Each test builds a game file, writes it to a
// temporary directory and runs WinMain on it, with test built-ins registered that the game's own
// bytecode calls. Those built-ins count frames in globals, push window events or change settings
// at chosen frames, and note what the game sees; the game then ends itself and the test checks the
// notes, the exit code or the captured output. All of this shares process-wide state, so counters,
// notes and runner state are reset before a run and the registrations are taken back after it.
int g_Step = 0;

// The game's single instance calls this once per step, so g_Step is the frame number. Spreading
// press, repeat and release over separate steps lets an input pass run between them.
void TestInputStep(RValue& r, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  switch (++g_Step) {
    // The 4 is SDL's scancode for A; the game sees it as key 65.
    case 2: Window_PushKey(4 /* A */, true, false); break;
    case 3: Window_PushKey(4, true, true); break;  // auto-repeat: no second press
    case 4: Window_PushKey(4, false, false); break;
    // Three bytes but two characters, so the text has to pass through as UTF-8.
    case 5: Window_PushText("h\xC3\xA9"); break;
    case 6:
      // The point (20, 20) is the middle of the 40 by 40 sprite at the room's origin, so the touch
      // lands on the instance.
      Window_PushMouseMove(20, 20);
      Window_PushMouseButton(1, true, 20, 20);
      break;
    // Released one step later at the same point, which makes it a tap and not a drag.
    case 7: Window_PushMouseButton(1, false, 20, 20); break;
    default: break;
  }
}

void TestReportTap(RValue& r, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  // Held to the end of the function, because the map and the pair found in it are used through
  // bare pointers.
  DSLockGuard ds;
  CDS_Map* m = DS_MapPool().Get(Game_State().eventData);
  // Stays -1 when the event has no map or the map has no "tapcount", so the output shows a failed
  // lookup.
  double count = -1;
  if (m) {
    RValue k;
    RValue_SetUndefined(&k);
    SetValueString(&k, "tapcount");
    if (DsMapPair* p = m->Find(&k)) count = p->value.val;
    // The key cell holds a string of its own, which has to be released after the lookup.
    RValue_Free(&k);
  }
  // Goes to standard output, where the test captures it along with the game's debug messages.
  std::printf("tap %g\n", count);
}

// The last argument is the number of arguments the function takes; the bytecode's calls pass the
// same number.
void RegisterTestBuiltins() {
  vm::FunctionAdd("test_input_step", TestInputStep, 0);
  vm::FunctionAdd("test_report_tap", TestReportTap, 0);
}

tools::GameCode Code(const std::string& text) { return tools::GameCode{text, "input_e2e"}; }

std::vector<uint8_t> InputGame() {
  tools::GameSpec spec;
  spec.name = "input";
  tools::GameSprite box;
  box.name = "spr_box";
  tools::GameImage img;
  img.width = img.height = 40;
  // Every byte is 255, so the sprite is opaque over its whole area.
  img.rgba.assign(40 * 40 * 4, 255);
  box.frames.push_back(img);
  spec.sprites.push_back(box);
  tools::GameObject obj;
  obj.name = "obj";
  obj.sprite = "spr_box";
  // Copies the event description for a name, attaches the code and appends it to obj. An unknown
  // name would dereference an empty result, so only names known to the builder may be used.
  auto event = [&](const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = Code(code);
    obj.events.push_back(e);
  };
  event("step", "call.i test_input_step, 0\npopz.v\nexit.i\n");
  event("keypress:65", "push.s \"press A\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\nexit.i\n");
  event("gesture:0", "call.i test_report_tap, 0\npopz.v\nexit.i\n");
  // Prints the typed text before ending the game, since nothing can read keyboard_string once the
  // run is over.
  event("alarm0",
        "push.s \"string=\"\nconv.s.v\npush.v builtin.keyboard_string\nadd.v.v\n"
        "call.i show_debug_message, 1\npopz.v\ncall.i game_end, 0\npopz.v\nexit.i\n");
  // Sets alarm[0] to 20 steps, which leaves time for the last event, pushed at step 7, to be
  // handled.
  event("create", "push.d 20\npush.i 0\npop.v.d self.alarm[]\nexit.i\n");
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

TEST(InputInProcess, KeysTextAndATap) {
  TempDir dir;
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", InputGame()));
  g_Step = 0;
  // Has to come before WinMain, as the game's bytecode calls these functions by name.
  ASSERT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 1, RegisterTestBuiltins));
  const std::string line = "runner -noaudio -game " + dir.path() + "/g.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  BuiltinGroups_ResetRegistrations();
  EXPECT_EQ(code, 0) << out;
  const size_t press = out.find("press A\n");
  EXPECT_NE(press, std::string::npos) << out;
  // Searching again from just past the first match shows that the auto-repeat pushed in step 3
  // caused no second press event.
  EXPECT_EQ(out.find("press A\n", press + 1), std::string::npos) << out;
  EXPECT_NE(out.find("string=h\xC3\xA9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tap 1\n"), std::string::npos) << out;
  Runner_ResetProcessState();
}

// ---- the raw record file of "-record" and "-playback"

struct KeyFrame {
  bool down65, pressed65, down66;
};
std::vector<KeyFrame> g_Keys;

// Adds one row per step, so g_Keys[i] holds what the game saw in step i + 1.
void TestKeys(RValue& r, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&r, 0);
  g_Keys.push_back({vm::GetArgReal(a, 0) != 0, vm::GetArgReal(a, 1) != 0, vm::GetArgReal(a, 2) != 0});
  // Pushes B in each run. During playback this key must not show up, which is how the test tells
  // recorded input from live input.
  if (g_Keys.size() == 1) Window_PushKey(5 /* B */, true, false);  // live input
}

void RegisterKeyBuiltins() { vm::FunctionAdd("test_keys", TestKeys, 3); }

std::vector<uint8_t> KeyGame() {
  tools::GameSpec spec;
  spec.name = "keys";
  tools::GameObject obj;
  obj.name = "obj";
  tools::GameEvent step = *tools::EventFromName("step");
  // The three results are pushed in reverse: the check of 66 goes first and arrives as argument 2,
  // while the check of 65 goes last and arrives as argument 0.
  step.code = tools::GameCode{
      "push.d 66\nconv.d.v\ncall.i keyboard_check, 1\n"
      "push.d 65\nconv.d.v\ncall.i keyboard_check_pressed, 1\n"
      "push.d 65\nconv.d.v\ncall.i keyboard_check, 1\n"
      "call.i test_keys, 3\npopz.v\nexit.i\n",
      "record_e2e"};
  obj.events.push_back(step);
  tools::GameEvent create = *tools::EventFromName("create");
  // Five steps, more than the two frames the playback file will hold, so the run goes on after the
  // file has ended.
  create.code = tools::GameCode{"push.d 5\npush.i 0\npop.v.d self.alarm[]\nexit.i\n", "record_e2e"};
  obj.events.push_back(create);
  tools::GameEvent alarm = *tools::EventFromName("alarm0");
  alarm.code = tools::GameCode{"call.i game_end, 0\npopz.v\nexit.i\n", "record_e2e"};
  obj.events.push_back(alarm);
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

// Runs k.win with the given options and leaves what each step saw in g_Keys. The file must already
// be in dir, and earlier rows are dropped, so a caller has to check one run before starting the
// next.
int RunKeyGame(const TempDir& dir, const std::string& options) {
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  g_Keys.clear();
  EXPECT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 1, RegisterKeyBuiltins));
  const std::string line = "runner -noaudio " + options + " -game " + dir.path() + "/k.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  // Passing nullptr takes this group's test registration out again, so that it does not hold over
  // to later games.
  BuiltinGroups_SetRegistration("Ruko..", 1, nullptr);
  Runner_ResetProcessState();
  EXPECT_EQ(code, 0) << out;
  return code;
}

TEST(RecordFileInProcess, RecordWritesWholeFramesAndPlaybackReplacesLiveInput) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "k.win", KeyGame()));
  const std::string recorded = dir.path() + "/rec.raw";
  RunKeyGame(dir, "-record " + recorded);
  ASSERT_FALSE(g_Keys.empty());
  // A remainder would mean that a frame was cut off in the middle of writing.
  EXPECT_EQ(std::filesystem::file_size(recorded) % kRecordFrameBytes, 0u);
  EXPECT_GE(std::filesystem::file_size(recorded), g_Keys.size() * kRecordFrameBytes);

  // Two frames: key 65 down and pressed, then held.
  const std::string played = dir.path() + "/play.raw";
  FILE* f = std::fopen(played.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Zero-initialised, so nothing but key 65 is active in the played frames.
  InputState frame{};
  frame.keys.down[65] = frame.keys.pressed[65] = 1;
  IO_WriteRecordFrameTo(f, frame);
  // Cleared for the second frame while down stays set, which is how a held key differs from a
  // fresh press.
  frame.keys.pressed[65] = 0;
  IO_WriteRecordFrameTo(f, frame);
  std::fclose(f);
  // The second pass records while it plays back; reading and writing at once must not change what
  // the game sees.
  for (const std::string& options : {"-playback " + played, "-record " + recorded + " -playback " + played}) {
    RunKeyGame(dir, options);
    // At least four steps, so that the loop below also covers steps after the file's two frames
    // are used up.
    ASSERT_GE(g_Keys.size(), 4u) << options;
    EXPECT_TRUE(g_Keys[0].pressed65 && g_Keys[0].down65) << options;
    for (size_t i = 1; i < g_Keys.size(); ++i) {
      EXPECT_FALSE(g_Keys[i].pressed65) << options << " frame " << i + 1;
      EXPECT_TRUE(g_Keys[i].down65) << options << " frame " << i + 1 << ": the held state stays";
      EXPECT_FALSE(g_Keys[i].down66) << options << " frame " << i + 1 << ": live input is ignored";
    }
  }
}

}  // namespace

// ---- the mouse through a room's view

namespace view_mouse {

// Counted in the begin step event, so the later step event of the same frame already sees the new
// number.
int g_Frame = 0;
std::vector<std::pair<std::string, int>> g_Seen;
std::vector<std::vector<double>> g_Reports;  // per frame: mouse_x, mouse_y, views, view 3, window, device_mouse_y(0)

void TestTick(RValue& r, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  // Pushed during frame 3, after its input was read, so the move shows from frame 4 on.
  if (++g_Frame == 3) Window_PushMouseMove(320, 240);
}
void TestSeen(RValue& r, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&r, 0);
  // Keeps the frame along with the name, because the expected target differs between the first
  // frame and the later ones.
  g_Seen.emplace_back(vm::GetArgString(a, 0), g_Frame);
}
// Only ctl calls this, once per step, so g_Reports[i] belongs to frame i + 1.
void TestReport(RValue& r, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&r, 0);
  std::vector<double> row;
  for (int i = 0; i < 6; ++i) row.push_back(vm::GetArgReal(a, i));
  g_Reports.push_back(row);
}
void Register() {
  vm::FunctionAdd("test_tick", TestTick, 0);
  vm::FunctionAdd("test_seen", TestSeen, 1);
  vm::FunctionAdd("test_report", TestReport, 6);
}

std::vector<uint8_t> Game() {
  tools::GameSpec spec;
  spec.name = "viewmouse";
  tools::GameSprite spr;
  spr.name = "spr";
  tools::GameImage img;
  img.width = img.height = 16;
  img.rgba.assign(16 * 16 * 4, 255);
  spr.frames.push_back(img);
  spec.sprites.push_back(spr);
  auto object = [&](const char* name, const char* sprite) {
    tools::GameObject obj;
    obj.name = name;
    obj.sprite = sprite;
    return obj;
  };
  auto event = [](tools::GameObject& obj, const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = tools::GameCode{code, "view_mouse_e2e"};
    obj.events.push_back(e);
  };
  tools::GameObject probe = object("probe", "spr"), far = object("far", "spr"), ctl = object("ctl", "");
  // Both objects report the same mouse event under their own names, so the list shows which of
  // them the mouse was over.
  for (tools::GameObject* o : {&probe, &far}) {
    event(*o, "mouse:3",
          "push.s \"" + o->name + "\"\nconv.s.v\ncall.i test_seen, 1\npopz.v\nexit.i\n");
  }
  event(ctl, "create", "push.d 6\npush.i 0\npop.v.d self.alarm[]\nexit.i\n");
  event(ctl, "step_begin", "call.i test_tick, 0\npopz.v\nexit.i\n");
  // The calls run in the reverse of the report's columns: device_mouse_y is pushed first and
  // becomes column 5, builtin.mouse_x is pushed last and becomes column 0.
  event(ctl, "step",
        "push.d 0\nconv.d.v\ncall.i device_mouse_y, 1\n"
        "call.i window_mouse_get_x, 0\n"
        "push.d 3\nconv.d.v\ncall.i window_view_mouse_get_x, 1\n"
        "call.i window_views_mouse_get_x, 0\n"
        "push.v builtin.mouse_y\npush.v builtin.mouse_x\n"
        "call.i test_report, 6\npopz.v\nexit.i\n");
  event(ctl, "alarm0", "call.i game_end, 0\npopz.v\nexit.i\n");
  spec.objects = {probe, far, ctl};
  tools::GameRoom room;
  room.name = "rm";
  // The probe sits on the view's corner and "far" on the room's origin. With the mouse at window
  // (0, 0), mapping through the view finds the first, and taking window points for room points
  // would find the second.
  room.instances = {{"probe", 1000, 2000, {}}, {"far", 0, 0, {}}, {"ctl", 0, 0, {}}};
  tools::RoomViewSpec view;
  view.visible = true;
  // The view is half the size of its port, so a window pixel is half a room unit: window x 320
  // gives 1000 + 320 * 320 / 640 = 1160.
  view.x = 1000, view.y = 2000, view.width = 320, view.height = 240;
  view.port_x = 0, view.port_y = 0, view.port_width = 640, view.port_height = 480;
  room.views.push_back(view);
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

}  // namespace view_mouse

TEST(ViewMouseInProcess, MousePositionsGoThroughTheView) {
  using namespace view_mouse;
  TempDir dir;
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(tools::WriteFileBytes(dir / "v.win", Game()));
  g_Frame = 0;
  // The mouse rests at the window's corner (earlier games in this process moved it).
  IO_State().inMouse.x = IO_State().inMouse.y = 0;
  g_Seen.clear();
  g_Reports.clear();
  ASSERT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 1, Register));
  const std::string line = "runner -noaudio -game " + dir.path() + "/v.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  BuiltinGroups_ResetRegistrations();
  Runner_ResetProcessState();
  EXPECT_EQ(code, 0) << out;
  // The first frame has no view table yet: the room-size mapping puts the mouse on "far".
  for (const auto& [name, frame] : g_Seen) {
    if (frame == 2) {
      EXPECT_EQ(name, "probe");
    }
  }
  bool probeSeen = false;
  // The loop above also passes on an empty list, so this demands at least one sighting of the
  // probe in frame 2.
  for (const auto& [name, frame] : g_Seen) probeSeen |= name == "probe" && frame == 2;
  EXPECT_TRUE(probeSeen);
  // The checks below index up to row 3.
  ASSERT_GE(g_Reports.size(), 4u);
  // Frame 2 onwards: the mouse at (0, 0) is the view's corner.
  EXPECT_EQ(g_Reports[1], (std::vector<double>{1000, 2000, 1000, 0, 0, 2000}));
  // The move pushed in frame 3 is read in frame 4.
  EXPECT_EQ(g_Reports[3][0], 1160);
  // The y axis scales the same way: 2000 + 240 * 240 / 480 = 2120.
  EXPECT_EQ(g_Reports[3][1], 2120);
  // The window position stays in window pixels, untouched by the view.
  EXPECT_EQ(g_Reports[3][4], 320);
  EXPECT_EQ(g_Reports[3][5], 2120);
}

// ---- gestures under a scrolled view: the targets are the instances at the touch's room point

namespace view_gesture {

int g_Frame = 0;
std::vector<std::string> g_Seen;  // "<event> <instance>"

// Plays two gestures: a press and release in place at frames 4 and 5, then a press at 12 that
// moves 50 pixels to the right before its release at 15.
void TestTick(RValue& r, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  switch (++g_Frame) {
    case 4:
      Window_PushMouseMove(20, 10);
      Window_PushMouseButton(1, true, 20, 10);
      break;
    case 5: Window_PushMouseButton(1, false, 20, 10); break;  // a tap
    // No move is needed first, because the pointer still rests at (20, 10) from the tap.
    case 12: Window_PushMouseButton(1, true, 20, 10); break;
    case 13: Window_PushMouseMove(45, 10); break;  // far past the drag distance
    case 14: Window_PushMouseMove(70, 10); break;
    // By now the pointer has left all the 16-pixel sprites. The drag end is still expected on the
    // instances where the drag began.
    case 15: Window_PushMouseButton(1, false, 70, 10); break;
    default: break;
  }
}
void TestSeen(RValue& r, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&r, 0);
  g_Seen.push_back(std::string(vm::GetArgString(a, 0)));
}
void Register() {
  vm::FunctionAdd("test_tick", TestTick, 0);
  vm::FunctionAdd("test_seen", TestSeen, 1);
}

std::vector<uint8_t> Game() {
  tools::GameSpec spec;
  spec.name = "viewgesture";
  tools::GameSprite spr;
  spr.name = "spr";
  tools::GameImage img;
  img.width = img.height = 16;
  img.rgba.assign(16 * 16 * 4, 255);
  spr.frames.push_back(img);
  spec.sprites.push_back(spr);
  auto event = [](tools::GameObject& obj, const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = tools::GameCode{code, "view_gesture_e2e"};
    obj.events.push_back(e);
  };
  // Builds the bytecode that reports one text, so that each event of each object leaves its own
  // line in g_Seen.
  auto seen = [](const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i test_seen, 1\npopz.v\nexit.i\n";
  };
  // at_gui and at_display move onto UI layers at once: they take the touch's GUI point and the
  // device's window point (both the window point here), not the room point.
  tools::GameObject atRoom, atWindow, atGui, atDisplay, ctl;
  atRoom.name = "at_room", atRoom.sprite = "spr";
  atWindow.name = "at_window", atWindow.sprite = "spr";
  atGui.name = "at_gui", atGui.sprite = "spr";
  atDisplay.name = "at_display", atDisplay.sprite = "spr";
  // Done in the create event, so the instance is already on its layer before the first touch at
  // frame 4.
  event(atGui, "create", "push.s \"HUD\"\nconv.s.v\ncall.i layer_get_id, 1\npop.v.v self.layer\nexit.i\n");
  event(atDisplay, "create", "push.s \"Overlay\"\nconv.s.v\ncall.i layer_get_id, 1\npop.v.v self.layer\nexit.i\n");
  for (tools::GameObject* o : {&atRoom, &atWindow, &atGui, &atDisplay}) {
    event(*o, "gesture:0", seen("tap " + o->name));
    event(*o, "gesture:2", seen("drag start " + o->name));
    event(*o, "gesture:4", seen("drag end " + o->name));
  }
  ctl.name = "ctl";
  // The alarm at 24 steps comes well after the release at frame 15.
  event(ctl, "create", "push.d 24\npush.i 0\npop.v.d self.alarm[]\nexit.i\n");
  event(ctl, "step_begin", "call.i test_tick, 0\npopz.v\nexit.i\n");
  event(ctl, "alarm0", "call.i game_end, 0\npopz.v\nexit.i\n");
  spec.objects = {atRoom, atWindow, atGui, atDisplay, ctl};
  tools::GameRoom room;
  room.name = "rm";
  // Larger than the 640 by 480 view, so the view can lie away from the origin and still be inside
  // the room.
  room.width = 1280, room.height = 960;
  // The touch at window (20, 10) is room (120, 60): inside at_room, not at_window.
  room.instances = {{"at_room", 110, 55, {}}, {"at_window", 12, 2, {}}, {"at_gui", 12, 2, {}},
                    {"at_display", 12, 2, {}}, {"ctl", 0, 0, {}}};
  tools::RoomViewSpec view;
  view.visible = true;
  // View and port have the same size, so nothing is scaled and a room point is the window point
  // plus (100, 50).
  view.x = 100, view.y = 50, view.width = 640, view.height = 480;
  view.port_x = 0, view.port_y = 0, view.port_width = 640, view.port_height = 480;
  room.views.push_back(view);
  spec.rooms.push_back(room);
  // Adds the two layers to the game file; their names must match the ones that the create events
  // look up.
  spec.extra_chunks = [](tools::DataFileWriter& w) {
    tools::UilrLayer hud, overlay;
    hud.name = "HUD";
    overlay.name = "Overlay";
    // Apart from its name, the kind is what sets this layer apart from "HUD", which keeps the
    // default.
    overlay.kind = 2;
    tools::WriteUilrChunk(w, {hud, overlay});
  };
  const tools::GameBuild build = tools::BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

}  // namespace view_gesture

TEST(ViewGestureInProcess, TapAndDragReachTheInstanceAtTheRoomPoint) {
  using namespace view_gesture;
  TempDir dir;
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", Game()));
  g_Frame = 0;
  IO_State().inMouse.x = IO_State().inMouse.y = 0;
  g_Seen.clear();
  ASSERT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 1, Register));
  const std::string line = "runner -noaudio -game " + dir.path() + "/g.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  BuiltinGroups_ResetRegistrations();
  Runner_ResetProcessState();
  EXPECT_EQ(code, 0) << out;
  // The order in which instances receive one gesture is not under test, so sort before comparing.
  std::sort(g_Seen.begin(), g_Seen.end());
  // The whole list is compared, so a repeated gesture fails, and so does an entry from at_window,
  // which lies under the window point but not under the room point.
  EXPECT_EQ(g_Seen, (std::vector<std::string>{"drag end at_display", "drag end at_gui", "drag end at_room",
                                              "drag start at_display", "drag start at_gui", "drag start at_room",
                                              "tap at_display", "tap at_gui", "tap at_room"}))
      << out;
}

// ---- the overlay's FlexPanel window, opened, then the game's end

namespace flexpanel_window {

int g_Frame = 0;
// Copied out while the game runs, because the table is emptied before the test gets control back.
int32_t g_Nodes = 0;

// Frame 3 opens the window as its menu item does (the window's bit in the overlay's flags); frame
// 6, after it drew, answers 1 and the game ends.
void TestOverlayStep(RValue& r, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  ++g_Frame;
  if (g_Frame == 3) DebugOverlay_Settings().flags |= kOverlayWindowFlexPanel;
  if (g_Frame == 6) {
    g_Nodes = FlexPanel_Table().count;  // the preview's nodes, made by the window's first draw
    RValue_SetReal(&r, 1);
  }
}

void Register() { vm::FunctionAdd("test_overlay_step", TestOverlayStep, 0); }

std::vector<uint8_t> Game() {
  tools::GameSpec spec;
  spec.name = "flexpanel_window";
  tools::GameObject ctl;
  ctl.name = "ctl";
  tools::GameEvent step = *tools::EventFromName("step");
  // There is no alarm here: the built-in's answer decides. A result other than 1 jumps to keep,
  // and the 1 of frame 6 falls through to game_end.
  step.code = Code("call.i test_overlay_step, 0\npush.d 1\nconv.d.v\nset.eq.v.v\nbf keep\n"
                   "call.i game_end, 0\npopz.v\nkeep:\nexit.i\n");
  ctl.events.push_back(step);
  spec.objects = {ctl};
  tools::GameRoom room;
  room.name = "rm";
  room.instances = {{"ctl", 0, 0, {}}};
  spec.rooms = {room};
  const tools::GameBuild build = tools::BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

}  // namespace flexpanel_window

// The window's preview root is a node of the flexpanel table, which the shutdown empties: the
// window has to go first, or its destructor frees the root a second time.
TEST(OverlayInProcess, FlexPanelWindowOpenedThenTheGameEnds) {
  using namespace flexpanel_window;
  TempDir dir;
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", Game()));
  g_Frame = 0;
  // Cleared so that a run that never reaches frame 6 fails the count below.
  g_Nodes = 0;
  ASSERT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 1, Register));
  const std::string line = "runner -noaudio -debug -game " + dir.path() + "/g.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  BuiltinGroups_ResetRegistrations();
  Runner_ResetProcessState();
  // The exit code covers the shutdown as well, which is where freeing the root twice would bring
  // the process down.
  EXPECT_EQ(code, 0) << out;
  // A smooth shutdown proves nothing if the window never opened, so the count shows that its nodes
  // existed before the end.
  EXPECT_GE(g_Nodes, 10) << "the window drew its default layout\n" << out;
}
