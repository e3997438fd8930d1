// The Interaction.. group: its order and the keyboard, mouse and gesture built-ins.
#include "input/input_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input/gesture.h"
#include "input/input_state.h"
#include "vm/builtins.h"

namespace {

// Resets the built-in table before registering, so that ids start at 0 and the order test can name
// them. Key and gesture settings are process-wide and are put back after each test.
class InteractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::Builtin_Reset();
    InteractionFunctions_Register();
    IO_SetHooks(InputHooks{});
    IO_Reset();
    Gesture_Settings() = GestureSettings{};
  }
  void TearDown() override {
    vm::Builtin_Reset();
    IO_Reset();
    Gesture_Settings() = GestureSettings{};
  }
  // Calls a built-in by name the way a script would, with real arguments only. The result starts
  // at -12345, so a function that writes nothing can't look like one returning 0. EXPECT_TRUE does
  // not stop the helper, hence the separate return for an unknown name.
  static double Call(const char* name, std::vector<double> args = {}) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    if (id < 0) return NAN;
    std::vector<RValue> a(args.size());
    for (size_t i = 0; i < args.size(); ++i) RValue_SetReal(&a[i], args[i]);
    RValue r;
    RValue_SetReal(&r, -12345);
    const vm::BuiltinFunction* f = vm::Builtin_Get(id);
    vm::Builtin_SetCurrent(f);
    f->function(r, nullptr, nullptr, int32_t(a.size()), a.data());
    vm::Builtin_SetCurrent(nullptr);
    return r.val;
  }
  // Moves the events posted since the last call into the readable state. The old edges are cleared
  // first; in the other order the new presses would be wiped before a query could see them.
  static void Pass() {
    IO_ClearEdges();
    IO_LatchFrame();
  }
};

TEST_F(InteractionTest, GroupOrderAndCounts) {
  // Ids 0 to 45 are the interaction functions and 46 to 67 the gesture ones. The marks below pin
  // both ends of each block.
  ASSERT_EQ(vm::Builtin_Count(), 46 + 22);
  const struct {
    int32_t id;
    const char* name;
    int32_t argc;
  } marks[] = {{0, "show_message", 1}, {25, "keyboard_set_map", 2}, {45, "browser_input_capture", 1},
               {46, "gesture_drag_time", 1}, {67, "gesture_get_tap_count", 0}};
  for (const auto& m : marks) {
    EXPECT_STREQ(vm::Builtin_Get(m.id)->name, m.name);
    EXPECT_EQ(vm::Builtin_Get(m.id)->argCount, m.argc);
  }
}

TEST_F(InteractionTest, KeyboardQueries) {
  // Key 0 means no key and 1 means any key, so these two swap once 65 is down. Numbers outside the
  // key range read 0 in both states.
  const struct {
    double key, idle, held;
  } cases[] = {{0, 1, 0}, {1, 0, 1}, {65, 0, 1}, {66, 0, 0}, {300, 0, 0}, {-5, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(Call("keyboard_check", {c.key}), c.idle) << c.key;
  IO_OnKeyDown(65, false);
  Pass();
  for (const auto& c : cases) EXPECT_EQ(Call("keyboard_check", {c.key}), c.held) << c.key;
  EXPECT_EQ(Call("keyboard_check_pressed", {65}), 1);
  // Key 0 asks whether no key was released, which holds in a frame with a press only.
  EXPECT_EQ(Call("keyboard_check_released", {0}), 1);
  Call("keyboard_clear", {65});
  EXPECT_EQ(Call("keyboard_check", {65}), 0);
  Pass();
  EXPECT_EQ(Call("keyboard_check", {65}), 0);  // the incoming side was cleared too
}

TEST_F(InteractionTest, KeyMap) {
  Call("keyboard_set_map", {65, 66});
  EXPECT_EQ(Call("keyboard_get_map", {65}), 66);
  EXPECT_EQ(Call("keyboard_get_map", {300}), 300);
  EXPECT_EQ(Call("keyboard_get_map", {-2}), -2);
  // The map is applied to incoming events: pressing 65 shows up as 66. A key mapped to -1, like 67
  // below, is dropped.
  IO_OnKeyDown(65, false);
  Pass();
  EXPECT_EQ(Call("keyboard_check", {66}), 1);
  Call("keyboard_set_map", {67, -1});
  Call("keyboard_set_map", {300, 1});  // ignored
  IO_OnKeyDown(67, false);
  Pass();
  EXPECT_EQ(Call("keyboard_check", {67}), 0);
  Call("keyboard_unset_map");
  EXPECT_EQ(Call("keyboard_get_map", {65}), 65);
}

TEST_F(InteractionTest, MouseQueriesAndClears) {
  IO_OnMouseDown(1, 0, 0);
  IO_OnWheel(-1, 0);
  Pass();
  EXPECT_EQ(Call("mouse_check_button", {1}), 1);
  // Button -1 means any button. Button 0 means none, so it reads 0 while one is held.
  EXPECT_EQ(Call("mouse_check_button_pressed", {-1}), 1);
  EXPECT_EQ(Call("mouse_check_button", {0}), 0);
  EXPECT_EQ(Call("mouse_check_button", {7}), 0);
  EXPECT_EQ(Call("mouse_wheel_down"), 1);
  EXPECT_EQ(Call("mouse_wheel_up"), 0);
  Call("mouse_clear", {-1});
  // Clearing -1 removes the state of all buttons, not just the one that was down.
  for (double b : {-1.0, 1.0, 2.0, 3.0, 4.0, 5.0}) EXPECT_EQ(Call("mouse_check_button_pressed", {b}), 0) << b;
  EXPECT_EQ(Call("mouse_check_button", {1}), 0);
  RValue r;
  IO_DeviceMouseCheck(r, 0, 12);
  EXPECT_EQ(r.val, 1);
  IO_DeviceMouseCheck(r, 1, 12);
  EXPECT_EQ(r.val, 0);
  IO_DeviceMouseReleased(r, -1, -3);
  EXPECT_EQ(r.val, 0);
  IO_OnKeyDown(65, false);
  Pass();
  Call("io_clear");
  EXPECT_EQ(Call("keyboard_check", {1}), 0);
}

TEST_F(InteractionTest, GestureSettings) {
  Call("gesture_drag_time", {0.25});
  // Scripts give seconds and the settings hold whole microseconds. 0.25 becomes 250000, while
  // 0.0000001 s is a tenth of a microsecond and becomes 0. NaN is stored as 0 as well.
  EXPECT_EQ(Gesture_Settings().dragTime, 250000);
  EXPECT_EQ(Call("gesture_get_drag_time"), 0.25);
  Call("gesture_rotate_time", {0.0000001});
  EXPECT_EQ(Gesture_Settings().rotateTime, 0);
  Call("gesture_double_tap_time", {NAN});
  EXPECT_EQ(Gesture_Settings().doubleTapTime, 0);
  Call("gesture_flick_speed", {3.5});
  EXPECT_EQ(Call("gesture_get_flick_speed"), 3.5);
  Call("gesture_pinch_distance", {NAN});
  EXPECT_EQ(Call("gesture_get_pinch_distance"), 0);
  Call("gesture_tap_count", {0});
  EXPECT_EQ(Call("gesture_get_tap_count"), 0);
}

}  // namespace
