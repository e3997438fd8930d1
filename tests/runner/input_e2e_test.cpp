// Input end to end, in process: a built game whose step calls a test built-in that pushes SDL
// events, run through WinMain with no display. The window's handler, the input pass, the key
// events, keyboard_string and the gesture events all take part.
#include <gtest/gtest.h>

#include <string>

#include "ds/ds.h"
#include "game_builder.h"
#include "game_files.h"
#include "instance/game_state.h"
#include "platform/window/window.h"
#include "runner/builtin_groups.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner_test_util.h"
#include "vm/builtins.h"

using runner_test::TempDir;

namespace {

int g_Step = 0;

void TestInputStep(RValue& r, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  switch (++g_Step) {
    case 2: Window_PushKey(4 /* A */, true, false); break;
    case 3: Window_PushKey(4, true, true); break;  // auto-repeat: no second press
    case 4: Window_PushKey(4, false, false); break;
    case 5: Window_PushText("h\xC3\xA9"); break;
    case 6:
      Window_PushMouseMove(20, 20);
      Window_PushMouseButton(1, true, 20, 20);
      break;
    case 7: Window_PushMouseButton(1, false, 20, 20); break;
    default: break;
  }
}

void TestReportTap(RValue& r, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  DSLockGuard ds;
  CDS_Map* m = DS_MapPool().Get(Game_State().eventData);
  double count = -1;
  if (m) {
    RValue k;
    RValue_SetUndefined(&k);
    SetValueString(&k, "tapcount");
    if (DsMapPair* p = m->Find(&k)) count = p->value.val;
    RValue_Free(&k);
  }
  std::printf("tap %g\n", count);
}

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
  img.rgba.assign(40 * 40 * 4, 255);
  box.frames.push_back(img);
  spec.sprites.push_back(box);
  tools::GameObject obj;
  obj.name = "obj";
  obj.sprite = "spr_box";
  auto event = [&](const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = Code(code);
    obj.events.push_back(e);
  };
  event("step", "call.i test_input_step, 0\npopz.v\nexit.i\n");
  event("keypress:65", "push.s \"press A\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\nexit.i\n");
  event("gesture:0", "call.i test_report_tap, 0\npopz.v\nexit.i\n");
  event("alarm0",
        "push.s \"string=\"\nconv.s.v\npush.v builtin.keyboard_string\nadd.v.v\n"
        "call.i show_debug_message, 1\npopz.v\ncall.i game_end, 0\npopz.v\nexit.i\n");
  event("create", "push.d 20\npush.i 0\npop.v.d self.alarm[]\nexit.i\n");
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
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
  ASSERT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 1, RegisterTestBuiltins));
  const std::string line = "runner -noaudio -game " + dir.path() + "/g.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  BuiltinGroups_SetRegistration("Ruko..", 1, nullptr);
  EXPECT_EQ(code, 0) << out;
  const size_t press = out.find("press A\n");
  EXPECT_NE(press, std::string::npos) << out;
  EXPECT_EQ(out.find("press A\n", press + 1), std::string::npos) << out;
  EXPECT_NE(out.find("string=h\xC3\xA9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tap 1\n"), std::string::npos) << out;
  Runner_ResetProcessState();
}

}  // namespace
