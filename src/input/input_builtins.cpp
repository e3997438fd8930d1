// The "Interaction.." group: keyboard, mouse and gesture built-ins over the game-visible input
// state, and the dialog built-ins. The highscore, numlock, key-injection and on-screen keyboard entries keep their
// places and names here; their owners bind them.
#include "input/input_builtins.h"

#include <cmath>

#include "input/dialog_internal.h"
#include "input/gesture.h"
#include "input/input_state.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

using Args = RValue*;

void Num(RValue& r, double d) { RValue_SetReal(&r, d); }

// Bound to names that scripts may call without effect: the argument is ignored and the result is
// left as it came in.
void Nothing(RValue&, void*, void*, int32_t, RValue*) {}

void PumpFirst() {
  // A press still waiting in the queue would come back after the clear.
  if (IO_Hooks().pumpEvents) IO_Hooks().pumpEvents();
}

// Key 0: no key has the flag; 1: some key has it; 2-255 the key; others 0.
double KeyQuery(const uint8_t* flags, int32_t key) {
  // One scan answers both values, since key 1 asks for any being true and key 0 for it being
  // false. With nothing held, key 0 compares false with false and gives 1, while key 1 gives 0.
  if (key == 0 || key == 1) {
    bool any = false;
    for (int32_t k = 0; k < kInputKeys && !any; ++k) any = flags[k] != 0;
    return (key == 1) == any ? 1 : 0;
  }
  // The range is tested before the array is indexed, so a key such as -5 gives 0 without a read
  // outside the flags.
  return key >= 2 && key < kInputKeys && flags[key] ? 1 : 0;
}

// The three queries read IO_State().keys, the side the game sees, not inKeys, which collects what
// is still arriving. They differ only in the flag array they hand to KeyQuery.
void F_KeyboardCheck(RValue& r, void*, void*, int32_t, Args a) {
  Num(r, KeyQuery(IO_State().keys.down, vm::GetArgInt32(a, 0)));
}
void F_KeyboardCheckPressed(RValue& r, void*, void*, int32_t, Args a) {
  Num(r, KeyQuery(IO_State().keys.pressed, vm::GetArgInt32(a, 0)));
}
void F_KeyboardCheckReleased(RValue& r, void*, void*, int32_t, Args a) {
  Num(r, KeyQuery(IO_State().keys.released, vm::GetArgInt32(a, 0)));
}
// Does not go through KeyQuery, so what keys 0 and 1 mean here is up to IO_KeyCheckDirect.
void F_KeyboardCheckDirect(RValue& r, void*, void*, int32_t, Args a) {
  Num(r, IO_KeyCheckDirect(vm::GetArgInt32(a, 0)) ? 1 : 0);
}

// A key outside the table is ignored; keyboard_get_map then still reports that key as mapped to
// itself.
void F_KeyboardSetMap(RValue&, void*, void*, int32_t, Args a) {
  const int32_t key = vm::GetArgInt32(a, 0), mapped = vm::GetArgInt32(a, 1);
  if (key >= 0 && key < kInputKeys) IO_State().keyMap[key] = mapped;
}
void F_KeyboardGetMap(RValue& r, void*, void*, int32_t, Args a) {
  const int32_t key = vm::GetArgInt32(a, 0);
  // A key outside the table maps to itself, the same answer an unmapped key gives from the
  // identity table.
  Num(r, key >= 0 && key < kInputKeys ? IO_State().keyMap[key] : key);
}
// Unmapped means that each entry holds its own index, not zero, so a reset has to write the whole
// table.
void F_KeyboardUnsetMap(RValue&, void*, void*, int32_t, Args) {
  for (int32_t k = 0; k < kInputKeys; ++k) IO_State().keyMap[k] = k;
}

void F_KeyboardClear(RValue&, void*, void*, int32_t, Args a) {
  const int32_t key = vm::GetArgInt32(a, 0);
  // Pumping comes before the range test, so even a key outside the table drains the queue.
  PumpFirst();
  if (key < 0 || key >= kInputKeys) return;
  InputState& s = IO_State();
  // Clears the incoming side as well as the visible one; otherwise inKeys would still hold the
  // flags of a key just cleared. Keys 0 and 1 are plain entries here, not the "none" and "any" of
  // the queries.
  for (KeySide* side : {&s.inKeys, &s.keys}) side->down[key] = side->pressed[key] = side->released[key] = 0;
}

// The mouse is device 0, so the three button built-ins share DeviceQuery's rules with the device
// back-ends: button -1 asks for any button and 0 for none.
void F_MouseCheckButton(RValue& r, void*, void*, int32_t, Args a) {
  IO_DeviceMouseCheck(r, vm::GetArgInt32(a, 0), 0);
}
void F_MouseCheckButtonPressed(RValue& r, void*, void*, int32_t, Args a) {
  IO_DeviceMousePressed(r, vm::GetArgInt32(a, 0), 0);
}
void F_MouseCheckButtonReleased(RValue& r, void*, void*, int32_t, Args a) {
  IO_DeviceMouseReleased(r, vm::GetArgInt32(a, 0), 0);
}
void F_MouseWheelUp(RValue& r, void*, void*, int32_t, Args) { Num(r, IO_State().wheelUp[0] ? 1 : 0); }
void F_MouseWheelDown(RValue& r, void*, void*, int32_t, Args) { Num(r, IO_State().wheelDown[0] ? 1 : 0); }

void F_MouseClear(RValue&, void*, void*, int32_t, Args a) {
  const int32_t button = vm::GetArgInt32(a, 0);
  PumpFirst();
  // Only -1 stands for all buttons. Any other value, 0 included, is passed on to
  // IO_ClearMouseButton as it is.
  if (button != -1) {
    IO_ClearMouseButton(button);
    return;
  }
  for (int32_t b = 1; b <= kInputButtons; ++b) IO_ClearMouseButton(b);
  // Drops the low five bits of device 0's touch mask, as many as there are buttons, and keeps the
  // higher ones: 0x23 becomes 0x20.
  IO_State().touchNow[0] &= ~0x1Fu;
}

void F_IoClear(RValue&, void*, void*, int32_t, Args) {
  PumpFirst();
  IO_Clear();
}

// ---- gestures

double Seconds(int64_t us) { return double(us) / 1000000.0; }
// Turns a script's seconds into whole microseconds, cutting the fraction towards zero: 0.25 is
// stored as 250000.
int64_t Micros(const RValue* a) {
  const double s = vm::GetArgReal(a, 0) * 1000000.0;
  // NaN and values beyond the range store 0 and the range's end.
  if (std::isnan(s)) return 0;
  // The limit lies just under 2^63, about 9.223e18. Casting a double beyond the int64 range is
  // undefined, so both ends are caught before the cast below.
  if (s >= 9.2e18) return INT64_MAX;
  if (s <= -9.2e18) return INT64_MIN;
  return int64_t(s);
}
// A stored NaN would make every ordered comparison with the setting false, so it becomes 0. Other
// values are kept without clamping, negative ones too.
float Finite(const RValue* a) {
  const float f = vm::GetArgFloat(a, 0);
  return std::isnan(f) ? 0.0f : f;
}

GestureSettings& G() { return Gesture_Settings(); }

// Defines a setter and getter pair for a time. Scripts see seconds while the field holds
// microseconds, so the default dragTime of 160000 reads back as 0.16.
#define GESTURE_TIME(set, get, field)                                                       \
  void set(RValue&, void*, void*, int32_t, Args a) { G().field = Micros(a); }                \
  void get(RValue& r, void*, void*, int32_t, Args) { Num(r, Seconds(G().field)); }
// The same pair for a float field, with no change of unit. The value is narrowed to float on the
// way in, so 0.1 reads back as about 0.1000000015.
#define GESTURE_FLOAT(set, get, field)                                                      \
  void set(RValue&, void*, void*, int32_t, Args a) { G().field = Finite(a); }                \
  void get(RValue& r, void*, void*, int32_t, Args) { Num(r, double(G().field)); }

// Each line names the setter, the getter and the field. The functions exist only through these
// expansions, and kGesture below refers to them by the names given here.
GESTURE_TIME(F_DragTime, F_GetDragTime, dragTime)
GESTURE_FLOAT(F_DragDistance, F_GetDragDistance, dragDistance)
GESTURE_FLOAT(F_FlickSpeed, F_GetFlickSpeed, flickSpeed)
GESTURE_TIME(F_DoubleTapTime, F_GetDoubleTapTime, doubleTapTime)
GESTURE_FLOAT(F_DoubleTapDistance, F_GetDoubleTapDistance, doubleTapDistance)
GESTURE_FLOAT(F_PinchDistance, F_GetPinchDistance, pinchDistance)
GESTURE_FLOAT(F_PinchTowards, F_GetPinchTowards, pinchAngleTowards)
GESTURE_FLOAT(F_PinchAway, F_GetPinchAway, pinchAngleAway)
GESTURE_TIME(F_RotateTime, F_GetRotateTime, rotateTime)
GESTURE_FLOAT(F_RotateAngle, F_GetRotateAngle, rotateAngle)
#undef GESTURE_TIME
#undef GESTURE_FLOAT
void F_TapCount(RValue&, void*, void*, int32_t, Args a) { G().tapCount = vm::GetArgBool(a, 0); }
void F_GetTapCount(RValue& r, void*, void*, int32_t, Args) { Num(r, G().tapCount ? 1 : 0); }

struct Entry {
  const char* name;
  // May be null: the name and argument count are then registered without a function.
  vm::BuiltinFn fn;
  int32_t argc;
};

// Rows are registered from top to bottom, so a row moved or inserted shifts the position of those
// after it. get_integer_async and get_string_async share one function.
constexpr Entry kInteraction[] = {
    {"show_message", F_ShowMessage, 1}, {"show_question", F_ShowQuestion, 1},
    {"show_message_async", F_ShowMessageAsync, 1}, {"show_question_async", F_ShowQuestionAsync, 1},
    {"show_error", F_ShowError, 2}, {"show_info", F_ShowInfo, 0}, {"load_info", F_LoadInfo, 1},
    // The highscore table lives with the runner, which binds these by name.
    {"highscore_clear", nullptr, 0}, {"highscore_add", nullptr, 2}, {"highscore_value", nullptr, 1},
    {"highscore_name", nullptr, 1}, {"draw_highscore", nullptr, 4}, {"get_integer", F_GetInteger, 2},
    {"get_integer_async", F_GetStringAsync, 2}, {"get_string", F_GetString, 2},
    {"get_string_async", F_GetStringAsync, 2}, {"get_login_async", F_GetLoginAsync, 2},
    {"get_open_filename", F_GetOpenFilename, 2}, {"get_save_filename", F_GetSaveFilename, 2},
    {"get_open_filename_ext", F_GetOpenFilenameExt, 4}, {"get_save_filename_ext", F_GetSaveFilenameExt, 4}, {"keyboard_get_numlock", nullptr, 0},
    {"keyboard_set_numlock", nullptr, 1}, {"keyboard_key_press", nullptr, 1},
    {"keyboard_key_release", nullptr, 1}, {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_get_map", F_KeyboardGetMap, 1}, {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_check", F_KeyboardCheck, 1}, {"keyboard_check_pressed", F_KeyboardCheckPressed, 1},
    {"keyboard_check_released", F_KeyboardCheckReleased, 1}, {"keyboard_check_direct", F_KeyboardCheckDirect, 1},
    {"mouse_check_button", F_MouseCheckButton, 1}, {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1},
    {"mouse_check_button_released", F_MouseCheckButtonReleased, 1}, {"mouse_wheel_up", F_MouseWheelUp, 0},
    {"mouse_wheel_down", F_MouseWheelDown, 0}, {"keyboard_virtual_show", nullptr, 4},
    {"keyboard_virtual_hide", nullptr, 0}, {"keyboard_virtual_status", nullptr, 0},
    {"keyboard_virtual_height", nullptr, 0}, {"keyboard_clear", F_KeyboardClear, 1},
    {"mouse_clear", F_MouseClear, 1}, {"io_clear", F_IoClear, 0}, {"device_mouse_dbclick_enable", Nothing, 0},
    {"browser_input_capture", Nothing, 1},
};
// Stops the build when a row is added or lost, which would also shift the gesture built-ins
// registered after this table.
static_assert(sizeof(kInteraction) / sizeof(kInteraction[0]) == 46);

// The eleven setters take one argument each and come first; their getters follow in the same order
// with none.
constexpr Entry kGesture[] = {
    {"gesture_drag_time", F_DragTime, 1}, {"gesture_drag_distance", F_DragDistance, 1},
    {"gesture_flick_speed", F_FlickSpeed, 1}, {"gesture_double_tap_time", F_DoubleTapTime, 1},
    {"gesture_double_tap_distance", F_DoubleTapDistance, 1}, {"gesture_pinch_distance", F_PinchDistance, 1},
    {"gesture_pinch_angle_towards", F_PinchTowards, 1}, {"gesture_pinch_angle_away", F_PinchAway, 1},
    {"gesture_rotate_time", F_RotateTime, 1}, {"gesture_rotate_angle", F_RotateAngle, 1},
    {"gesture_tap_count", F_TapCount, 1}, {"gesture_get_drag_time", F_GetDragTime, 0},
    {"gesture_get_drag_distance", F_GetDragDistance, 0}, {"gesture_get_flick_speed", F_GetFlickSpeed, 0},
    {"gesture_get_double_tap_time", F_GetDoubleTapTime, 0},
    {"gesture_get_double_tap_distance", F_GetDoubleTapDistance, 0},
    {"gesture_get_pinch_distance", F_GetPinchDistance, 0},
    {"gesture_get_pinch_angle_towards", F_GetPinchTowards, 0},
    {"gesture_get_pinch_angle_away", F_GetPinchAway, 0}, {"gesture_get_rotate_time", F_GetRotateTime, 0},
    {"gesture_get_rotate_angle", F_GetRotateAngle, 0}, {"gesture_get_tap_count", F_GetTapCount, 0},
};
static_assert(sizeof(kGesture) / sizeof(kGesture[0]) == 22);

// Device back-ends: button -1 any down, 0 none down, 1-5 that button; devices 0-9.
double DeviceQuery(const uint8_t (*flags)[kInputButtons], int32_t button, int32_t device) {
  // Decides whether flags[device] may be read at all; each access below depends on it.
  const bool valid = device >= 0 && device < kInputDevices;
  if (button == -1 || button == 0) {
    bool any = false;
    // A device out of range skips the scan and leaves any false, so it counts as having no button
    // down: button 0 gives 1 and button -1 gives 0.
    if (valid)
      for (int32_t b = 0; b < kInputButtons; ++b) any = any || flags[device][b] != 0;
    return button == -1 ? (any ? 1 : 0) : (any ? 0 : 1);
  }
  // Buttons count from 1 and columns from 0, so button 3 reads column 2.
  if (button >= 1 && button <= kInputButtons && valid) return flags[device][button - 1] ? 1 : 0;
  return 0;
}

}  // namespace

// This and the next two differ only in the array queried: down is the held state, pressed and
// released are the changes.
void IO_DeviceMouseCheck(RValue& result, int32_t button, int32_t device) {
  Num(result, DeviceQuery(IO_State().down, button, device));
}
void IO_DeviceMousePressed(RValue& result, int32_t button, int32_t device) {
  Num(result, DeviceQuery(IO_State().pressed, button, device));
}
void IO_DeviceMouseReleased(RValue& result, int32_t button, int32_t device) {
  Num(result, DeviceQuery(IO_State().released, button, device));
}

// The order of the two loops matters, because the gesture built-ins must land behind the whole
// interaction group.
void InteractionFunctions_Register() {
  for (const Entry& e : kInteraction) vm::FunctionAdd(e.name, e.fn, e.argc);
  for (const Entry& e : kGesture) vm::FunctionAdd(e.name, e.fn, e.argc);
}
