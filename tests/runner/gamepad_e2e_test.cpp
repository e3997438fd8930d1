// Gamepads end to end, in process: SDL virtual devices attached before WinMain and driven by a
// test built-in; the game reads them through the gamepad built-ins, the legacy joystick events
// and the system events, with a save-area "gamecontrollerdb.txt" mapping the joystick.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "game_builder.h"
#include "game_files.h"
#include "runner/builtin_groups.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner_test_util.h"
#include "vm/builtins.h"

using runner_test::TempDir;

namespace {

// These globals link RunPadGame, which sets them before WinMain, to TestPadStep, which the running
// game calls. SDL frees both handles when WinMain ends, so they must not be used after the run.
SDL_Joystick* g_Pad = nullptr;
SDL_Joystick* g_Stick = nullptr;
// Kept outside the game, so game_restart does not set it back: the count goes on from 7 to 8.
int g_Frame = 0;

// Input set here shows up one frame later, because the game has already read its devices for the
// current step. The press made in frame 3 is first printed on the f4 line, and the release made in
// frame 5 on the f6 line.
void TestPadStep(RValue& r, void*, void*, int32_t, RValue*) {
  ++g_Frame;
  if (g_Frame == 3 || g_Frame == 5) {
    const bool down = g_Frame == 3;
    SDL_JoystickSetVirtualButton(g_Pad, SDL_CONTROLLER_BUTTON_A, down);
    SDL_JoystickSetVirtualButton(g_Stick, 0, down);
    // -32768 is the far end of the axis, which raises the "joy left" event; 0 is the centre and
    // ends it.
    SDL_JoystickSetVirtualAxis(g_Stick, 0, down ? -32768 : 0);
  }
  RValue_SetReal(&r, g_Frame);
}

void RegisterTestBuiltins() { vm::FunctionAdd("test_pad_step", TestPadStep, 0); }

// show_debug_message(label + string(<code's value>))
std::string Print(const std::string& label, const std::string& value) {
  // The value code must leave exactly one variable on the stack. It goes through string before the
  // add, so a number is joined as text instead of being added to the label.
  return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\n" +
         "call.i show_debug_message, 1\npopz.v\n";
}
// Arguments are pushed last to first, so a1 goes on the stack before a0. MapValue follows the same
// order: the key first, then the map.
std::string Call2(const char* fn, int a0, int a1) {
  return "push.d " + std::to_string(a1) + "\nconv.d.v\npush.d " + std::to_string(a0) + "\nconv.d.v\ncall.i " + fn +
         ", 2\n";
}
std::string MapValue(const char* key) {
  return std::string("push.s \"") + key + "\"\nconv.s.v\npush.v builtin.async_load\ncall.i ds_map_find_value, 2\n";
}

std::vector<uint8_t> PadGame() {
  tools::GameSpec spec;
  spec.name = "padgame";
  tools::GameObject obj;
  obj.name = "obj";
  auto event = [&](const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = tools::GameCode{code, "pad_e2e"};
    obj.events.push_back(e);
  };
  // "f<frame> <pressed><held><released> <slot 4 a held>"
  const std::string pad = Call2("gamepad_button_check_pressed", 0, 32769) +
                          "call.i string, 1\nadd.v.v\n" + Call2("gamepad_button_check", 0, 32769) +
                          "call.i string, 1\nadd.v.v\n" + Call2("gamepad_button_check_released", 0, 32769) +
                          "call.i string, 1\nadd.v.v\npush.s \" \"\nconv.s.v\nadd.v.v\n" +
                          Call2("gamepad_button_check", 4, 32769) + "call.i string, 1\nadd.v.v\n";
  // The step drives the devices first, then prints. The restart happens only once, since global.k
  // comes from g_Frame and is already 8 on the next step.
  event("step",
        "call.i test_pad_step, 0\npop.v.v global.k\n" +
            Print("f", "push.v global.k\ncall.i string, 1\npush.s \" \"\nconv.s.v\nadd.v.v\n" + pad) +
            "push.v global.k\npush.d 7\nconv.d.v\nset.eq.v.v\nbf skip\ncall.i game_restart, 0\npopz.v\n"
            "skip:\nexit.i\n");
  // Alarm 0 ends the game and is the only way out of the run. Its 10 steps are more than the 7
  // before the restart; the create event then runs again and sets it anew, so frames 8 and later
  // are printed too.
  event("create", Print("count ", "call.i gamepad_get_device_count, 0\n") + Print("desc ", "push.d 4\nconv.d.v\ncall.i gamepad_get_description, 1\n") +
                      Print("guid ", "push.d 4\nconv.d.v\ncall.i gamepad_get_guid, 1\n") +
                      "push.d 10\npush.i 0\npop.v.d self.alarm[]\nexit.i\n");
  event("other:75", Print("event ", MapValue("event_type") + "call.i string, 1\npush.s \" \"\nconv.s.v\nadd.v.v\n" +
                                        MapValue("pad_index") + "call.i string, 1\nadd.v.v\n"));
  event("mouse:16", Print("joy ", "push.s \"left\"\nconv.s.v\n"));
  event("mouse:21", Print("joy ", "push.s \"button 1\"\nconv.s.v\n"));
  event("alarm0", "call.i game_end, 0\npopz.v\nexit.i\n");
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a function
  // that returns one.
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

SDL_Joystick* Attach(bool controller) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.vendor_id = 0x1234;
  // The product id is part of the GUID, so the two devices get different GUIDs and the saved
  // mapping matches the stick alone.
  d.product_id = controller ? 0x0001 : 0x0002;
  if (controller) {
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = 15;
    // One bit for each button: (1 << 15) - 1 is 0x7FFF, buttons 0 to 14.
    d.button_mask = (1u << 15) - 1;
    d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    d.name = "Virtual Pad";
  } else {
    d.naxes = 2;
    d.nbuttons = 4;
    d.nhats = 1;
    d.name = "Virtual Stick";
  }
  // A failed attach gives index -1, for which the open answers null; RunPadGame checks for that.
  return SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&d));
}

// Runs the game with the two devices attached; answers the game's own lines and the joystick's GUID.
std::string RunPadGame(const std::string& options, std::string* guidOut) {
  TempDir dir;
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_TRUE(tools::WriteFileBytes(dir / "g.win", PadGame()));
  // WinMain ends with SDL_Quit, which detaches these and frees the handles.
  EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  // The stick is attached first and still ends up in slot 4, with the pad in slot 0: the kind of
  // device picks the slot, not the order.
  g_Stick = Attach(false);
  g_Pad = Attach(true);
  EXPECT_TRUE(g_Stick && g_Pad) << SDL_GetError();
  // 32 hex digits and the terminator.
  char guid[33] = {};
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(g_Stick), guid, sizeof guid);
  *guidOut = guid;
  ::mkdir((dir / "padgame").c_str(), 0755);
  // The name differs from the device's own "Virtual Stick", so "desc Saved Stick" proves that this
  // file was read. a:b0 makes the stick's button 0 answer as button A.
  std::ofstream(dir / "padgame/gamecontrollerdb.txt") << "# saved\n" << guid << ",Saved Stick,a:b0,platform:Linux,\n";
  g_Frame = 0;
  // Must come before WinMain, so that the name test_pad_step is known when the game's code calls
  // it.
  EXPECT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 1, RegisterTestBuiltins));
  const std::string line = "runner -noaudio " + options + " -game " + dir.path() + "/g.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  BuiltinGroups_ResetRegistrations();
  ::unsetenv("XDG_DATA_HOME");
  Runner_ResetProcessState();
  EXPECT_EQ(code, 0) << out;
  std::string seen;
  size_t at = 0;
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string l = out.substr(at, end - at);
    // The digit tells "f1 000 0" from other output that starts with an f.
    const bool frame = l.size() > 1 && l[0] == 'f' && std::isdigit(static_cast<unsigned char>(l[1]));
    for (const char* p : {"event gamepad", "joy ", "count ", "desc ", "guid "})
      if (frame || l.rfind(p, 0) == 0) {
        seen += l + "\n";
        // Without the break a frame line would be added once for each prefix in the list.
        break;
      }
  }
  return seen;
}

TEST(GamepadInProcess, VirtualDevicesThroughTheRunner) {
  std::string guid;
  const std::string seen = RunPadGame("", &guid);
  // The three digits are pressed, held and released for slot 0, the last one is held for slot 4.
  // The legacy joystick events come again in each frame the stick is held, so they stand before
  // both f4 and f5.
  const std::string first = "count 12\ndesc Saved Stick\nguid " + guid +
                            "\nf1 000 0\nevent gamepad discovered 0\nevent gamepad discovered 4\n"
                            "f2 000 0\nf3 000 0\njoy left\njoy button 1\nf4 110 1\njoy left\njoy button 1\n"
                            "f5 010 1\nf6 001 0\nf7 000 0\n";
  // A restart announces the connected pads again.
  const std::string restart =
      "count 12\ndesc Saved Stick\nguid " + guid + "\nf8 000 0\nevent gamepad discovered 0\nevent gamepad discovered 4\n";
  // Only the beginning is compared; the frames that follow until the alarm ends the game are left
  // open.
  EXPECT_EQ(seen.substr(0, first.size() + restart.size()), first + restart) << seen;
}

TEST(GamepadInProcess, NoDirectInputKeepsOnlyTheStandardSlots) {
  std::string guid;
  const std::string seen = RunPadGame("-nodirectinput", &guid);
  // The stick is still attached and pressed, but slot 4 is now out of range: its digit stays 0,
  // its description is empty and no "joy" line appears.
  const std::string first = "count 4\ndesc \nguid device index out of range\nf1 000 0\nevent gamepad discovered 0\n"
                            "f2 000 0\nf3 000 0\nf4 110 0\nf5 010 0\nf6 001 0\n";
  EXPECT_EQ(seen.substr(0, first.size()), first) << seen;
}

}  // namespace
