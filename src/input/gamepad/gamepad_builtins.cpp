// The "Gamepad.." built-ins over the pad table and the mapping database.
#include "core/log_console.h"
#include "input/gamepad/gamepad.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

using vm::SetBool;
using vm::SetReal;

using Args = RValue*;

// Connects script calls to the pad table and the mapping database. Most functions take a slot
// number as their first argument, look up its pad through PadArg or Gamepad_Get, and answer a
// neutral value when the slot is outside the table. They read what the last poll stored instead of
// asking the device, and settings written here stay on the pad object. Gamepad_RegisterBuiltins
// enters the functions under their script names and then fills the database.
CGamepad* PadArg(Args a) { return Gamepad_Get(vm::GetArgInt32(a, 0)); }
bool Connected(const CGamepad* pad) { return pad && pad->connected; }

void F_IsSupported(RValue& r, void*, void*, int32_t, Args) { SetReal(r, Gamepad_IsSupported() ? 1 : 0); }
void F_DeviceCount(RValue& r, void*, void*, int32_t, Args) { SetReal(r, Gamepad_Count()); }
void F_IsConnected(RValue& r, void*, void*, int32_t, Args a) { SetReal(r, Connected(PadArg(a)) ? 1 : 0); }
void F_GetDescription(RValue& r, void*, void*, int32_t, Args a) {
  const CGamepad* pad = PadArg(a);
  SetValueString(&r, pad ? pad->description.c_str() : "");
}
void F_GetThreshold(RValue& r, void*, void*, int32_t, Args a) {
  const CGamepad* pad = PadArg(a);
  SetReal(r, pad ? pad->buttonThreshold : 0);
}
void F_SetThreshold(RValue& r, void*, void*, int32_t, Args a) {
  CGamepad* pad = PadArg(a);
  const float v = vm::GetArgFloat(a, 1);
  SetReal(r, 0);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  // The check runs even when the slot has no pad.
  if (!(v >= 0.0f && v <= 1.0f)) vm::RuntimeError("Button threshold is outside the accepted range");
  if (pad) pad->buttonThreshold = v;
}
void F_GetDeadZone(RValue& r, void*, void*, int32_t, Args a) {
  const CGamepad* pad = PadArg(a);
  SetReal(r, pad ? pad->axisDeadZone : 0);
}
void F_SetDeadZone(RValue& r, void*, void*, int32_t, Args a) {
  CGamepad* pad = PadArg(a);
  const float v = vm::GetArgFloat(a, 1);
  SetReal(r, 0);
  if (!(v >= 0.0f && v <= 1.0f)) vm::RuntimeError("Axis dead zone is outside the accepted range");
  if (pad) pad->axisDeadZone = v;
}
// A pad object outlives its device and keeps its counts, so an unconnected one must be answered as
// 0 here. The threshold and dead zone, by contrast, can be read and set without a connection.
void F_ButtonCount(RValue& r, void*, void*, int32_t, Args a) {
  const CGamepad* pad = PadArg(a);
  SetReal(r, Connected(pad) ? pad->buttonCount : 0);
}
void F_AxisCount(RValue& r, void*, void*, int32_t, Args a) {
  const CGamepad* pad = PadArg(a);
  SetReal(r, Connected(pad) ? pad->axisCount : 0);
}
void F_HatCount(RValue& r, void*, void*, int32_t, Args a) {
  const CGamepad* pad = PadArg(a);
  SetReal(r, Connected(pad) ? pad->hatCount : 0);
}

// The pad and the slot's own button code of the arguments (device, control code).
const CGamepad* ButtonArgs(Args a, int32_t* code) {
  // Shared by the four button functions. The control code is translated for the given slot, so the
  // same code can mean different buttons on a standard and a raw pad. The pad may be null, which
  // each caller tests; connection is not tested, because disconnecting resets the values.
  Gamepad_WarnUnsupported();
  const int32_t slot = vm::GetArgInt32(a, 0);
  *code = Gamepad_MapButton(slot, vm::GetArgInt32(a, 1));
  return Gamepad_Get(slot);
}
void F_ButtonCheck(RValue& r, void*, void*, int32_t, Args a) {
  int32_t code = 0;
  const CGamepad* pad = ButtonArgs(a, &code);
  SetReal(r, pad && pad->ButtonCheck(code) ? 1 : 0);
}
void F_ButtonPressed(RValue& r, void*, void*, int32_t, Args a) {
  int32_t code = 0;
  const CGamepad* pad = ButtonArgs(a, &code);
  SetReal(r, pad && pad->ButtonPressed(code) ? 1 : 0);
}
void F_ButtonReleased(RValue& r, void*, void*, int32_t, Args a) {
  int32_t code = 0;
  const CGamepad* pad = ButtonArgs(a, &code);
  SetReal(r, pad && pad->ButtonReleased(code) ? 1 : 0);
}
void F_ButtonValue(RValue& r, void*, void*, int32_t, Args a) {
  int32_t code = 0;
  const CGamepad* pad = ButtonArgs(a, &code);
  SetReal(r, pad ? pad->ButtonValue(code) : 0);
}
void F_AxisValue(RValue& r, void*, void*, int32_t, Args a) {
  Gamepad_WarnUnsupported();
  const int32_t slot = vm::GetArgInt32(a, 0);
  // Axis codes have their own translation, separate from the one for buttons.
  const int32_t code = Gamepad_MapAxis(slot, vm::GetArgInt32(a, 1));
  const CGamepad* pad = Gamepad_Get(slot);
  SetReal(r, pad ? pad->AxisValue(code) : 0);
}
void F_HatValue(RValue& r, void*, void*, int32_t, Args a) {
  Gamepad_WarnUnsupported();
  const CGamepad* pad = PadArg(a);
  const int32_t hat = vm::GetArgInt32(a, 1);
  // The hat number is used as given, without translation, so it must be checked against the pad's
  // count before indexing; with 1 hat only number 0 is read.
  SetReal(r, pad && hat >= 0 && hat < pad->hatCount ? pad->hats[size_t(hat)] : 0);
}
void F_RemoveMapping(RValue&, void*, void*, int32_t, Args a) {
  if (CGamepad* pad = PadArg(a)) pad->RemoveMapping();
}
// Changes this pad only: the parsed mapping belongs to the pad and does not enter the database.
// Text that does not parse leaves the pad with no mapping.
void F_TestMapping(RValue&, void*, void*, int32_t, Args a) {
  CGamepad* pad = PadArg(a);
  const char* text = vm::GetArgString(a, 1);
  if (pad) pad->SetMapping(text);
}
void F_GetMapping(RValue& r, void*, void*, int32_t, Args a) {
  const CGamepad* pad = PadArg(a);
  // A bad slot is reported in the returned text, not as a runtime error, so scripts must tell it
  // apart from a real mapping string.
  if (!pad) return SetValueString(&r, "device index out of range");
  SetValueString(&r, pad->mapping ? GamepadMapping_ToString(pad->mapping).c_str() : "no mapping");
}
void F_GetGuid(RValue& r, void*, void*, int32_t, Args a) {
  const CGamepad* pad = PadArg(a);
  if (!pad) return SetValueString(&r, "device index out of range");
  SetValueString(&r, pad->guid.empty() ? "none" : pad->guid.c_str());
}
// Clamps to 0..1, so 1.5 becomes 1 and -0.2 becomes 0. PollStandard depends on this range when it
// scales the speed by 65535 into 16 bits.
float Unit(float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; }
void F_SetVibration(RValue& r, void*, void*, int32_t, Args a) {
  Gamepad_WarnUnsupported();
  CGamepad* pad = PadArg(a);
  const float left = vm::GetArgFloat(a, 1), right = vm::GetArgFloat(a, 2);
  SetReal(r, 0);
  if (!pad) return;
  // Only stores the speeds; for a standard pad the back-end sends them to the motors at its next
  // poll.
  pad->leftVibration = Unit(left);
  pad->rightVibration = Unit(right);
}
// Does nothing when called, since the back-end finds devices in its own scans.
void F_Enumerate(RValue&, void*, void*, int32_t, Args) {}
void F_AddMappingString(RValue&, void*, void*, int32_t, Args a) { GamepadMapping_AddString(vm::GetArgString(a, 0)); }
void F_AddMappingFile(RValue& r, void*, void*, int32_t, Args a) {
  SetReal(r, GamepadMapping_AddFile(vm::GetArgString(a, 0)));
}
// Joins the whole database in list order, one mapping per line with a newline after the last too.
// An empty database gives an empty string.
void F_GetHardwareMappings(RValue& r, void*, void*, int32_t, Args) {
  std::string text;
  for (const GamepadMapping* m = GamepadMapping_Head(); m; m = m->next) {
    text += GamepadMapping_ToString(m);
    text += '\n';
  }
  SetValueString(&r, text.c_str());
}
// Fetches its arguments but changes nothing and answers 0.
void F_SetColour(RValue& r, void*, void*, int32_t, Args a) {
  Gamepad_WarnUnsupported();
  vm::GetArgInt32(a, 0);
  vm::GetArgInt32(a, 1);
  SetReal(r, 0);
}
// Null for a name that is not a string. Both option functions then print it as empty text, and
// F_SetOption does not ask the pad.
const char* OptionName(Args a) {
  return RValue_GetKind(&a[1]) == VALUE_STRING ? vm::GetArgString(a, 1) : nullptr;
}
void F_SetOption(RValue& r, void*, void*, int32_t, Args a) {
  Gamepad_WarnUnsupported();
  const int32_t slot = vm::GetArgInt32(a, 0);
  const char* name = OptionName(a);
  CGamepad* pad = Gamepad_Get(slot);
  SetBool(r, false);
  // The value is handed over as the raw RValue, without conversion. Pads here declare no options,
  // so the call ends in the message below and a false result.
  if (pad && name && pad->SetOption(name, &a[2])) return SetBool(r, true);
  DebugOutputConsole()->Output("Failed to set option '%s' for gamepad %d.\n", name ? name : "", slot);
}
void F_GetOption(RValue& r, void*, void*, int32_t, Args a) {
  Gamepad_WarnUnsupported();
  const int32_t slot = vm::GetArgInt32(a, 0);
  const char* name = OptionName(a);
  RValue_SetUndefined(&r);
  // No pad of this platform has options.
  DebugOutputConsole()->Output("Could not get option '%s' for gamepad %d.\n", name ? name : "", slot);
}

// One script name with its function and the argument count passed to vm::FunctionAdd.
struct Entry {
  const char* name;
  vm::BuiltinFn fn;
  int32_t argc;
};
// Both spellings of colour lead to the same function, so they take two entries.
constexpr Entry kGamepad[] = {
    {"gamepad_is_supported", F_IsSupported, 0},
    {"gamepad_get_device_count", F_DeviceCount, 0},
    {"gamepad_is_connected", F_IsConnected, 1},
    {"gamepad_get_description", F_GetDescription, 1},
    {"gamepad_get_button_threshold", F_GetThreshold, 1},
    {"gamepad_set_button_threshold", F_SetThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GetDeadZone, 1},
    {"gamepad_set_axis_deadzone", F_SetDeadZone, 2},
    {"gamepad_button_count", F_ButtonCount, 1},
    {"gamepad_axis_count", F_AxisCount, 1},
    {"gamepad_hat_count", F_HatCount, 1},
    {"gamepad_button_check", F_ButtonCheck, 2},
    {"gamepad_button_check_pressed", F_ButtonPressed, 2},
    {"gamepad_button_check_released", F_ButtonReleased, 2},
    {"gamepad_button_value", F_ButtonValue, 2},
    {"gamepad_axis_value", F_AxisValue, 2},
    {"gamepad_hat_value", F_HatValue, 2},
    {"gamepad_remove_mapping", F_RemoveMapping, 1},
    {"gamepad_test_mapping", F_TestMapping, 2},
    {"gamepad_get_mapping", F_GetMapping, 1},
    {"gamepad_get_guid", F_GetGuid, 1},
    {"gamepad_set_vibration", F_SetVibration, 3},
    {"gamepad_enumerate", F_Enumerate, 0},
    {"gamepad_add_hardware_mapping_from_string", F_AddMappingString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_AddMappingFile, 1},
    {"gamepad_get_hardware_mappings", F_GetHardwareMappings, 0},
    {"gamepad_set_colour", F_SetColour, 2},
    {"gamepad_set_color", F_SetColour, 2},
    {"gamepad_set_option", F_SetOption, 3},
    {"gamepad_get_option", F_GetOption, 2},
};
// Adding or removing an entry stops the build until this number is changed to match.
static_assert(sizeof(kGamepad) / sizeof(kGamepad[0]) == 30);

}  // namespace

// The database is emptied before loading, so registering again does not pile up duplicate records.
// That also discards mappings added by scripts, and pads drop the database records they were
// using.
void Gamepad_RegisterBuiltins() {
  for (const Entry& e : kGamepad) vm::FunctionAdd(e.name, e.fn, e.argc);
  GamepadMapping_Clear();
  GamepadMapping_LoadDefaults();
}
