// Input recording through the game's own built-ins, in process: a first run records mode 7 over
// injected key and mouse input and saves; a second run plays the file back with no input and
// must see the same events on the same frames and draw the same random numbers, then learn that
// the playback ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_builder.h"
#include "game_files.h"
#include "platform/window/window.h"
#include "runner/builtin_groups.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner_test_util.h"
#include "vm/args.h"
#include "vm/builtins.h"

using runner_test::TempDir;

namespace {

struct Frame {
  double down, pressed, mouse, random;
  bool operator==(const Frame&) const = default;
};
// Global because a built-in is a plain function with no place for test data. Its size also serves
// as the frame counter, and RunGame clears it, so a caller must copy it before the next run.
std::vector<Frame> g_Frames;
bool g_Inject = false;

// Called by every step with keyboard_check(65), keyboard_check_pressed(65), mouse_check_button(1)
// and irandom(1000000); while recording it pushes the next frame's input.
void TestFrame(RValue& r, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&r, 0);
  g_Frames.push_back({vm::GetArgReal(a, 0), vm::GetArgReal(a, 1), vm::GetArgReal(a, 2), vm::GetArgReal(a, 3)});
  if (!g_Inject) return;
  // The size already includes the current step, so case 2 is the second step. Its checks were made
  // before this call, so a pushed event can show only from a later step on.
  switch (g_Frames.size()) {
    // Key events take an SDL scancode, where A is 4, while the game asks for key code 65.
    case 2: Window_PushKey(4 /* A */, true, false); break;
    case 3:
      Window_PushMouseMove(20, 20);
      Window_PushMouseButton(1, true, 20, 20);
      break;
    case 4: Window_PushKey(4, false, false); break;
    case 5: Window_PushMouseButton(1, false, 20, 20); break;
    default: break;
  }
}

void RegisterTestBuiltins() { vm::FunctionAdd("test_frame", TestFrame, 4); }

// Both helpers write VM assembly that pushes a constant and converts it to a variable, the form
// the calls take their arguments in. The text is not escaped, so it must hold no quotes.
std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Num(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }

std::vector<uint8_t> ReplayGame(bool record) {
  tools::GameSpec spec;
  spec.name = "replaytest";
  tools::GameObject obj;
  obj.name = "obj";
  auto event = [&](const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = tools::GameCode{code, "replay_e2e"};
    obj.events.push_back(e);
  };
  // The two games differ only here and in alarm 0; their step code is the same, so both draw one
  // random number a step.
  const std::string start = record ? Num(7) + "call.i debug_input_record, 1\npopz.v\n"
                                   : Str("rec.bin") + "call.i debug_input_playback, 1\npopz.v\n";
  // Alarm 0 is set to 10 steps and saves the recording, and alarm 1 is set to 14 and ends the
  // game. The playback therefore runs on past the end of its data, and both runs finish by
  // themselves.
  event("create", start + "push.d 10\npush.i 0\npop.v.d self.alarm[]\n"
                          "push.d 14\npush.i 1\npop.v.d self.alarm[]\nexit.i\n");
  // Arguments are pushed last one first. The result of irandom goes on the stack first and becomes
  // argument 3, and that of keyboard_check goes last and becomes argument 0.
  event("step", Num(1000000) + "call.i irandom, 1\n" + Num(1) + "call.i mouse_check_button, 1\n" + Num(65) +
                    "call.i keyboard_check_pressed, 1\n" + Num(65) +
                    "call.i keyboard_check, 1\ncall.i test_frame, 4\npopz.v\nexit.i\n");
  event("alarm0", record ? Str("rec.bin") + "call.i debug_input_save, 1\npopz.v\nexit.i\n" : "exit.i\n");
  event("alarm1", "call.i game_end, 0\npopz.v\nexit.i\n");
  // Prints the type entry of the async_load map. This is how the test sees the game being told
  // that the playback stopped.
  event("other:75", Str("async ") + Str("type") + "push.v builtin.async_load\n" +
                        "call.i ds_map_find_value, 2\ncall.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\nexit.i\n");
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  // EXPECT and not ASSERT, because ASSERT can be used only in functions that return nothing.
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

std::string RunGame(const TempDir& dir, const char* file, bool inject) {
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  g_Frames.clear();
  g_Inject = inject;
  // Registered before WinMain so that the game's call to test_frame finds its function, and taken
  // out again after the run.
  EXPECT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 1, RegisterTestBuiltins));
  const std::string line = "runner -noaudio -game " + dir.path() + "/" + file;
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  BuiltinGroups_ResetRegistrations();
  Runner_ResetProcessState();
  // Checked after the clean-up, so a failing run leaves no registration or state behind for the
  // next one.
  EXPECT_EQ(code, 0) << out;
  return out;
}

TEST(ReplayInProcess, PlaybackRepeatsTheRecordedInputAndRandomNumbers) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
  // Both games have the same name and the same data folder, so the second finds the rec.bin that
  // the first saved.
  ASSERT_TRUE(tools::WriteFileBytes(dir / "record.win", ReplayGame(true)));
  ASSERT_TRUE(tools::WriteFileBytes(dir / "play.win", ReplayGame(false)));
  const std::string recordOut = RunGame(dir, "record.win", true);
  const std::vector<Frame> recorded = g_Frames;
  const std::string playOut = RunGame(dir, "play.win", false);
  const std::vector<Frame> played = g_Frames;
  ::unsetenv("XDG_DATA_HOME");

  // Fatal, because the loop below reads nine entries of each list.
  ASSERT_GE(recorded.size(), 9u) << recordOut;
  ASSERT_GE(played.size(), 9u) << playOut;
  // The injected input reached the recording run.
  bool sawKey = false, sawMouse = false;
  // Without this check, two runs that saw no input at all would compare as equal and pass.
  for (const Frame& f : recorded) sawKey |= f.pressed != 0, sawMouse |= f.mouse != 0;
  EXPECT_TRUE(sawKey && sawMouse);
  // The recorded frames (those before the save on frame 10) play back as they were.
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(played[i].down, recorded[i].down) << "frame " << i;
    EXPECT_EQ(played[i].pressed, recorded[i].pressed) << "frame " << i;
    EXPECT_EQ(played[i].mouse, recorded[i].mouse) << "frame " << i;
    EXPECT_EQ(played[i].random, recorded[i].random) << "frame " << i;
  }
  EXPECT_NE(playOut.find("Found input playback of "), std::string::npos) << playOut;
  EXPECT_NE(playOut.find("Ending playback as we have reached the end of the buffer "), std::string::npos) << playOut;
  EXPECT_NE(playOut.find("async ReplayPlaybackStopped\n"), std::string::npos) << playOut;
}

}  // namespace
