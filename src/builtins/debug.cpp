// show_debug_message(_ext), the overlay switches, and the window and clipboard service hooks.
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "builtins/platform_hooks.h"
#include "builtins/text_internal.h"
#include "core/log_console.h"
#include "profile/debugger_events.h"
#include "profile/overlay_timing.h"
#include "instance/game_state.h"
#include "vm/args.h"
#include "vm/callstack.h"
#include "vm/errors.h"

namespace {

// Turns script values into debug text and sends it to the output console and, unless the debugger
// is disabled, to the debugger's log as well. Formatted messages end in PrintText, while single
// values take DebugMessage_Print, which prints a string from its own storage. The overlay
// built-ins only edit the shared settings behind DebugOverlay_Settings and draw nothing
// themselves. Window and clipboard calls go through g_PlatformHooks, filled in through
// PlatformBuiltin_Hooks; an entry may be unset, so each is tested before its call.
constexpr uint32_t kOverlayMain = kOverlayWindowFPS;
constexpr uint32_t kOverlayLog = kOverlayWindowLog;

// The platform's side of the debug built-ins, set at start-up: functions only, the same for every
// game.
PlatformBuiltinHooks g_PlatformHooks;

}  // namespace

// The flag lives in the game state, unlike the hooks. Here it gates only the copy sent to
// Debugger_LogEvent; console output goes on regardless.
void Builtins_SetDebuggerDisabled(bool disabled) { Game_State().debugDisabled = disabled ? 1 : 0; }
bool Builtins_DebuggerDisabled() { return Game_State().debugDisabled != 0; }
PlatformBuiltinHooks& PlatformBuiltin_Hooks() { return g_PlatformHooks; }

namespace {

// The console cuts texts at its buffer size: long lines go out in 1023-byte pieces, the line end
// only after the last one.
void PrintLine(const char* text, size_t length) {
  // The text is passed as an argument to "%s", never as the format, so a percent sign in a message
  // prints as itself.
  LogConsole* console = OutputConsole();
  if (length <= 1024) {
    console->Output("%s\n", text);
    return;
  }
  // Taking one off the length keeps the last piece from being empty on an exact multiple: 2046
  // bytes give one full piece and a tail of 1023. A text of 3000 bytes gives two pieces and a tail
  // of 954.
  const size_t pieces = (length - 1) / 1023;
  char piece[1024];
  for (size_t k = 0; k < pieces; ++k) {
    std::memcpy(piece, text + k * 1023, 1023);
    piece[1023] = '\0';
    console->Output("%s", piece);
  }
  // The tail needs no copy because it runs to the text's own terminator, so text must be
  // null-terminated at length.
  console->Output("%s\n", text + pieces * 1023);
}

void PrintText(const std::string& text) {
  PrintLine(text.c_str(), text.size());
  if (!Builtins_DebuggerDisabled()) Debugger_LogEvent(1, "%s", text.c_str());
}

}  // namespace

// A string with no text behind it fails the first test and is converted by AppendValueText like
// any other kind of value.
void DebugMessage_Print(const RValue* value) {
  if (RValue_GetKind(value) == VALUE_STRING && value->str && value->str->text) {
    PrintLine(value->str->text, RefString_Length(value->str));
    if (!Builtins_DebuggerDisabled()) Debugger_LogEvent(1, "%s", value->str->text);
    return;
  }
  std::string text;
  builtins::AppendValueText(text, value);
  PrintText(text);
}

namespace builtins {

// Only a string first argument followed by more arguments is treated as a format. With any other
// first value that value alone is printed and the rest are ignored; with no arguments an empty
// line goes out.
void F_ShowDebugMessage(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) {
    PrintText(std::string());
    return;
  }
  if (argc < 2 || RValue_GetKind(&args[0]) != VALUE_STRING) {
    DebugMessage_Print(&args[0]);
    return;
  }
  PrintText(FormatValues(RValue_GetStringText(&args[0]), args + 1, argc - 1));
}

void F_ShowDebugMessageExt(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
    vm::RuntimeError("show_debug_message_ext :: argument 0 is not a string");
    return;
  }
  if (argc < 2 || !IsArray(&args[1])) {
    vm::RuntimeError("show_debug_message_ext :: argument 1 is not an array");
    return;
  }
  // The array pointer may be null even though the value is of array kind; it then counts as an
  // empty list of values.
  const RefArray* a = args[1].arr;
  PrintText(FormatValues(RValue_GetStringText(&args[0]), a ? a->items : nullptr, a ? a->length : 0));
}

// Arguments left out or undefined keep the current setting. Argument 0 has to be handled first,
// because switching the overlay on also sets the collapsed bits, which argument 1 may then clear
// for the main window.
void F_ShowDebugOverlay(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  DebugOverlaySettings& o = DebugOverlay_Settings();
  if (vm::GetArgBool(args, 0)) {
    o.flags |= kOverlayShown | kOverlayMain;
    o.collapsedMask |= kOverlayShown | kOverlayMain;
  } else {
    o.flags &= ~kOverlayShown;
  }
  if (argc > 1 && RValue_GetKind(&args[1]) != VALUE_UNDEFINED) {
    if (vm::GetArgBool(args, 1)) o.collapsedMask |= kOverlayShown | kOverlayMain;
    else o.collapsedMask &= ~kOverlayMain;
  }
  if (argc > 2 && RValue_GetKind(&args[2]) != VALUE_UNDEFINED) {
    const double s = vm::GetArgReal(args, 2);
    // Limits the scale to 0.5 to 4: 10 becomes 4 and 0.1 becomes 0.5. NaN fails the first
    // comparison and so also ends as 0.5.
    o.scale = s > 0.5 ? float(s < 4.0 ? s : 4.0) : 0.5f;
  }
  if (argc > 3 && RValue_GetKind(&args[3]) != VALUE_UNDEFINED) {
    const double a = vm::GetArgReal(args, 3);
    o.alpha = a > 0.0 ? float(a < 1.0 ? a : 1.0) : 0.0f;
  }
}

void F_IsDebugOverlayOpen(RValue& result, void*, void*, int32_t, RValue*) {
  SetBool(result, (DebugOverlay_Settings().flags & kOverlayShown) != 0);
}

// Switching the log off, or calling with no argument, clears kOverlayShown too, so
// F_IsDebugOverlayOpen then answers false.
void F_ShowDebugLog(RValue&, void*, void*, int32_t argc, RValue* args) {
  DebugOverlaySettings& o = DebugOverlay_Settings();
  if (argc >= 1 && vm::GetArgBool(args, 0)) o.flags |= kOverlayShown | kOverlayLog;
  else o.flags &= ~(kOverlayShown | kOverlayLog);
}

// The call stack's texts belong to the VM; the entry here only gives it its place in the group.
void F_DebugGetCallstack(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  vm::F_DebugGetCallstack(result, self, other, argc, args);
}

// ---- Window and clipboard ----------------------------------------------------------------------

void F_WindowHandle(RValue& result, void*, void*, int32_t, RValue*) {
  // The value is built by hand as a raw pointer, so pointer, flags and kind must all be set;
  // without a hook the pointer is null.
  result.ptr = g_PlatformHooks.windowHandle ? g_PlatformHooks.windowHandle() : nullptr;
  result.flags = 0;
  result.kind = VALUE_PTR;
}

void F_WindowDevice(RValue& result, void*, void*, int32_t, RValue*) {
  result.ptr = g_PlatformHooks.windowDevice ? g_PlatformHooks.windowDevice() : nullptr;
  result.flags = 0;
  result.kind = VALUE_PTR;
}

void F_ClipboardHasText(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, g_PlatformHooks.clipboardHasText && g_PlatformHooks.clipboardHasText() ? 1.0 : 0.0);
}

void F_ClipboardGetText(RValue& result, void*, void*, int32_t, RValue*) {
  const std::string text = g_PlatformHooks.clipboardGetText ? g_PlatformHooks.clipboardGetText() : std::string();
  SetValueString(&result, text.c_str());
}

void F_ClipboardSetText(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) {
    SetReal(result, 0.0);
    return;
  }
  const char* text = vm::GetArgString(args, 0);
  if (g_PlatformHooks.clipboardSetText) g_PlatformHooks.clipboardSetText(text ? text : "");
}

}  // namespace builtins
