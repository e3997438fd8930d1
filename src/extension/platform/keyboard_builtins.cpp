// Num Lock, injected keys, the on-screen keyboard (text input) and the device mouse buttons, and
// the clipboard and window hooks of the language built-ins.
//
// Injected keys go into our own event queue only: other programs never see them, and a key still
// down at shutdown is released there.
#include "builtins/platform_hooks.h"
#include "extension/platform/platform_internal.h"
#include "gfx/device/device.h"
#include "input/input_builtins.h"
#include "input/input_state.h"
#include "platform/window/window.h"
#include "vm/args.h"
#include "vm/builtins.h"

namespace {

using vm::SetReal;

constexpr int32_t kNumLock = 0x90;

struct KeyboardState {
  bool textInputDetached = false;  // hidden once: show restarts text input
  bool virtualShown = true;
};
// Put back by BindKeyboardBuiltins, which every start-up runs with the registration.
KeyboardState g_Keyboard;

void InjectKey(int32_t key, bool down) { Window_PushVirtualKey(key, down); }

}  // namespace

void F_KeyboardGetNumlock(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, Window_NumLockOn() ? 1 : 0); }

void F_KeyboardSetNumlock(RValue&, void*, void*, int32_t, RValue* args) {
  const bool on = vm::GetArgBool(args, 0);
  if (on == Window_NumLockOn()) return;
  InjectKey(kNumLock, true);
  InjectKey(kNumLock, false);
  Window_SetNumLock(on);
}

void F_KeyboardKeyPress(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t key = vm::GetArgInt32(args, 0);
  if (key < 1 || key > 254) return;
  InjectKey(key, true);
  IO_MarkSynthesised(key, true);
}

void F_KeyboardKeyRelease(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t key = vm::GetArgInt32(args, 0);
  if (key < 1 || key > 254) return;
  InjectKey(key, false);
  IO_MarkSynthesised(key, false);
}

void F_KeyboardVirtualShow(RValue&, void*, void*, int32_t, RValue*) {
  if (g_Keyboard.textInputDetached) Window_SetTextInput(true);
  g_Keyboard.virtualShown = true;
}

void F_KeyboardVirtualHide(RValue&, void*, void*, int32_t, RValue*) {
  Window_SetTextInput(false);
  g_Keyboard.textInputDetached = true;
  g_Keyboard.virtualShown = false;
}

void F_KeyboardVirtualStatus(RValue& r, void*, void*, int32_t, RValue*) {
  RValue_Free(&r);
  RValue_SetBool(&r, g_Keyboard.virtualShown);
}

void F_KeyboardVirtualHeight(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, 0); }

void F_DeviceMouseCheckButton(RValue& r, void*, void*, int32_t, RValue* args) {
  const int32_t device = vm::GetArgInt32(args, 0), button = vm::GetArgInt32(args, 1);
  IO_DeviceMouseCheck(r, button, device);
}
void F_DeviceMouseCheckButtonPressed(RValue& r, void*, void*, int32_t, RValue* args) {
  const int32_t device = vm::GetArgInt32(args, 0), button = vm::GetArgInt32(args, 1);
  IO_DeviceMousePressed(r, button, device);
}
void F_DeviceMouseCheckButtonReleased(RValue& r, void*, void*, int32_t, RValue* args) {
  const int32_t device = vm::GetArgInt32(args, 0), button = vm::GetArgInt32(args, 1);
  IO_DeviceMouseReleased(r, button, device);
}

namespace platform {

void BindKeyboardBuiltins() {
  g_Keyboard = KeyboardState{};
  static const struct {
    const char* name;
    vm::BuiltinFn fn;
  } kBodies[] = {
      {"keyboard_get_numlock", F_KeyboardGetNumlock},     {"keyboard_set_numlock", F_KeyboardSetNumlock},
      {"keyboard_key_press", F_KeyboardKeyPress},         {"keyboard_key_release", F_KeyboardKeyRelease},
      {"keyboard_virtual_show", F_KeyboardVirtualShow},   {"keyboard_virtual_hide", F_KeyboardVirtualHide},
      {"keyboard_virtual_status", F_KeyboardVirtualStatus}, {"keyboard_virtual_height", F_KeyboardVirtualHeight},
  };
  for (const auto& e : kBodies) {
    int32_t id = -1;
    if (vm::FunctionFind(e.name, &id)) vm::Builtin_SetFunction(id, e.fn);
  }
  IO_SetSynthesisedRelease([](int32_t key) { InjectKey(key, false); });
  PlatformBuiltinHooks& h = PlatformBuiltin_Hooks();
  h.windowHandle = [] { return Window_Handle(); };
  h.windowDevice = [] { return Graphics_NativeDevice(); };
  h.clipboardHasText = [] { return Window_ClipboardHasText(); };
  h.clipboardGetText = [] { return Window_GetClipboardText(); };
  h.clipboardSetText = [](const char* text) { Window_SetClipboardText(text); };
}

}  // namespace platform
