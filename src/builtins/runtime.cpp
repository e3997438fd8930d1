// The small runtime built-ins: events, native library calls, alarms, game speed, extension
// queries, window_post_message and the Windows 8 / UWP stubs.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "builtins/runtime_hooks.h"
#include "core/text_utils.h"
#include "core/timing.h"
#include "ds/async.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/services.h"

RuntimeBuiltinHooks& RuntimeBuiltin_Hooks() {
  // The runner's side of the runtime built-ins, set at start-up: functions only, the same for every
  // game.
  static RuntimeBuiltinHooks hooks;
  return hooks;
}

namespace builtins {
namespace {

constexpr int32_t kMaxExternalArgs = 16;

CInstance* AsInstance(void* o) {
  auto* s = static_cast<CScriptObject*>(o);
  return s && s->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(s) : nullptr;
}

// A self that is not an instance goes to the dispatch, which reports it and runs nothing.
int32_t PerformSafe(void* self, void* other, int32_t type, int32_t subtype) {
  CInstance* inst = AsInstance(self);
  if (!inst) {
    if (!self) return 0;
    return PerformEvent_Instance(static_cast<CInstance*>(self), static_cast<CInstance*>(other), -1, type, subtype,
                                 false);
  }
  // Exceptions out of the event are not the caller's to catch: they are reported unhandled.
  vm::ExceptionHandlerBarrier barrier;
  return PerformEvent_Safe(inst, static_cast<CInstance*>(other), type, subtype);
}

bool LiveWallpaperRefuses(const char* name) {
  auto* hook = RuntimeBuiltin_Hooks().liveWallpaper;
  if (!hook || !hook()) return false;
  vm::RuntimeError("Error :: %s invalid in a Live Wallpaper\n", name);
  return true;
}

int32_t FindExtension(const char* name) {
  const RuntimeBuiltinHooks& h = RuntimeBuiltin_Hooks();
  if (!name || !h.extensionCount || !h.extension) return -1;
  const int32_t n = h.extensionCount();
  for (int32_t i = 0; i < n; ++i) {
    const ExtensionRecord* e = h.extension(i);
    if (e && e->name && std::strcmp(e->name, name) == 0) return i;
  }
  return -1;
}

const ExtensionRecord* ExtensionAt(int32_t index) {
  const RuntimeBuiltinHooks& h = RuntimeBuiltin_Hooks();
  return index >= 0 && h.extension ? h.extension(index) : nullptr;
}

bool ArgCountIs(int32_t argc, int32_t wanted, const char* message) {
  if (argc == wanted) return true;
  vm::RuntimeError("%s", message);
  return false;
}

}  // namespace

// ---- Events -------------------------------------------------------------------------------------

void F_EventInherited(RValue&, void* self, void* other, int32_t, RValue*) {
  const vm::EventState& ev = vm::Event_State();
  CObjectDef* def = Object_Find(ev.objectIndex);
  if (!def) {
    vm::RuntimeError("Attempt to dispatch event on non-instance object");
    return;
  }
  PerformEvent_Instance(static_cast<CInstance*>(self), static_cast<CInstance*>(other), def->parentIndex, ev.type,
                        ev.number, false);
}

void F_EventPerform(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  const int32_t type = vm::GetArgInt32(args, 0);
  const int32_t subtype = vm::GetArgInt32(args, 1);
  SetBool(result, PerformSafe(self, other, type, subtype) != 0);
}

void F_EventUser(RValue&, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[1];
  args = PadArgs(args, argc, 1, pad);
  PerformSafe(self, other, EventType_Other, vm::GetArgInt32(args, 0) + 10);
}

void F_EventPerformObject(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[3];
  args = PadArgs(args, argc, 3, pad);
  const int32_t object = vm::GetArgInt32(args, 0);
  const int32_t type = vm::GetArgInt32(args, 1);
  const int32_t subtype = vm::GetArgInt32(args, 2);
  SetBool(result, PerformEvent_Instance(static_cast<CInstance*>(self), static_cast<CInstance*>(other), object, type,
                                        subtype, false) != 0);
}

void F_EventPerformAsync(RValue&, void*, void*, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  const int32_t subtype = vm::GetArgInt32(args, 0);
  const int32_t map = vm::GetArgInt32(args, 1);
  Async_PostEvent(map, subtype);
}

// ---- Native libraries ---------------------------------------------------------------------------

void F_ExternalDefine(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (LiveWallpaperRefuses("external_define")) return;
  if (argc < 5) {
    vm::RuntimeError("Wrong number of arguments to external_define()");
    return;
  }
  const char* file = vm::GetArgString(args, 0);
  const char* name = vm::GetArgString(args, 1);
  const int32_t callType = vm::GetArgInt32(args, 2);
  const int32_t resultType = vm::GetArgInt32(args, 3);
  const int32_t n = vm::GetArgInt32(args, 4);
  if (int64_t(argc) != int64_t(n) + 5) {
    vm::RuntimeError("Wrong number of arguments to external_define()");
    return;
  }
  if (n > kMaxExternalArgs) {
    vm::RuntimeError("DLL functions can have at most 16 arguments");
    return;
  }
  bool isString[kMaxExternalArgs + 1] = {};
  for (int32_t i = 0; i < n; ++i) {
    const int32_t code = vm::GetArgInt32(args, 5 + i);
    if (n > 4 && code != 0) {
      vm::RuntimeError("DLL functions with more than 4 arguments cannot have string arguments");
      return;
    }
    isString[i] = code == 1;
  }
  const RuntimeBuiltinHooks& h = RuntimeBuiltin_Hooks();
  char path[1024] = {};
  void* module = h.loadLibrary ? h.loadLibrary(file, path, sizeof path) : nullptr;
  const int32_t id = h.defineExternal
                         ? h.defineExternal(module, file, name, callType, n < 0 ? 0 : n, isString, resultType == 1)
                         : -1;
  SetReal(result, double(id));
  if (id == -1) vm::RuntimeError("Error defining an external function.");
}

void F_ExternalCall(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  if (LiveWallpaperRefuses("external_call")) {
    SetReal(result, -1);
    return;
  }
  if (argc < 1) return;
  const int32_t id = vm::GetArgInt32(args, 0);
  if (id < 0) {
    SetReal(result, -1);
    return;
  }
  SetReal(result, 0);
  if (auto* call = RuntimeBuiltin_Hooks().callExternal) call(self, other, id, argc - 1, args + 1, &result);
}

void F_ExternalFree(RValue&, void*, void*, int32_t argc, RValue* args) {
  RValue pad[1];
  args = PadArgs(args, argc, 1, pad);
  if (LiveWallpaperRefuses("external_free")) return;
  const char* file = vm::GetArgString(args, 0);
  if (file && RuntimeBuiltin_Hooks().freeLibrary) RuntimeBuiltin_Hooks().freeLibrary(file);
}

void F_WindowPostMessage(RValue&, void*, void*, int32_t, RValue*) {}

// ---- Alarms and game speed ----------------------------------------------------------------------

void F_AlarmSet(RValue&, void* self, void*, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  const int32_t value = vm::GetArgInt32(args, 1);
  const uint32_t index = uint32_t(vm::GetArgInt32(args, 0));
  CInstance* inst = AsInstance(self);
  if (index < 12 && inst) inst->SetAlarm(int(index), value);
}

void F_AlarmGet(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  RValue pad[1];
  args = PadArgs(args, argc, 1, pad);
  const uint32_t index = uint32_t(vm::GetArgInt32(args, 0));
  CInstance* inst = AsInstance(self);
  SetReal(result, index < 12 && inst ? double(inst->Alarm(int(index))) : -1.0);
}

void F_GameSetSpeed(RValue&, void*, void*, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  const double value = vm::GetArgReal(args, 0);
  const int32_t type = vm::GetArgInt32(args, 1);
  if (!std::isfinite(value)) return;  // a NaN or infinite rate would stop the frame timing
  if (value < 0) {
    vm::RuntimeError("game_set_speed() - game time can't run backwards");
    return;
  }
  double rate;
  if (value == 0) rate = 0;
  else if (type == 0) rate = value;
  else if (type == 1) rate = 1000000.0 / value;
  else return;
  if (!std::isfinite(rate)) return;
  Timing_SetFixedFrameRate(rate);
  Timing_FrameReset();
}

void F_GameGetSpeed(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue pad[1];
  args = PadArgs(args, argc, 1, pad);
  const int32_t type = vm::GetArgInt32(args, 0);
  if (!(Timing_GetFixedFrameRate() > 0)) {
    SetReal(result, 0);
    return;
  }
  const double fps = Timing_GetFps();
  SetReal(result, type == 0 ? fps : 1000000.0 / fps);
}

// ---- Extension queries --------------------------------------------------------------------------

void F_ExtensionExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (!ArgCountIs(argc, 1, "extension_exists() - requires one argument to be passed in")) return;
  SetReal(result, FindExtension(vm::GetArgString(args, 0)) >= 0 ? 1 : 0);
}

void F_ExtensionGetVersion(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (!ArgCountIs(argc, 1, "extension_get_version() - requires one argument to be passed in")) return;
  if (const ExtensionRecord* e = ExtensionAt(FindExtension(vm::GetArgString(args, 0))))
    SetValueString(&result, e->version ? e->version : "");
}

void F_ExtensionGetOptions(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (!ArgCountIs(argc, 1, "extension_get_options() - requires one argument to be passed in")) return;
  const int32_t index = FindExtension(vm::GetArgString(args, 0));
  const ExtensionRecord* e = ExtensionAt(index);
  if (!e) return;
  CScriptObject* o = NewStruct();
  SetObject(result, o);
  for (const ExtensionOption& opt : e->options) {
    RValue v;
    RValue_SetUndefined(&v);
    Extension_GetOptionValue(index, opt.name.c_str(), &v);
    o->AddValue(opt.name.c_str(), &v, 0);
    RValue_Free(&v);
  }
}

void F_ExtensionGetOptionCount(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (!ArgCountIs(argc, 1, "extension_get_option_count() - requires one argument to be passed in")) return;
  if (const ExtensionRecord* e = ExtensionAt(FindExtension(vm::GetArgString(args, 0))))
    SetReal(result, double(e->options.size()));
}

void F_ExtensionGetOptionNames(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (!ArgCountIs(argc, 1, "extension_get_option_names() - requires one argument to be passed in")) return;
  const ExtensionRecord* e = ExtensionAt(FindExtension(vm::GetArgString(args, 0)));
  if (!e) return;
  RefArray* a = NewArray(int32_t(e->options.size()));
  SetArray(result, a);
  for (size_t i = 0; i < e->options.size(); ++i) SetValueString(&a->items[i], e->options[i].name.c_str());
}

void F_ExtensionGetOptionValue(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (!ArgCountIs(argc, 2, "extension_get_option_value() - requires two arguments to be passed in")) return;
  const int32_t index = FindExtension(vm::GetArgString(args, 0));
  Extension_GetOptionValue(index, vm::GetArgString(args, 1), &result);
}

// ---- Windows 8 and UWP --------------------------------------------------------------------------

void Win8_Stub(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, 0);
  vm::DebugPrintf("Windows8 functionality not supported\n");
}

void Uwp_Stub(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, 0);
  vm::DebugPrintf("Windows UWP functionality not supported\n");
}

namespace {

constexpr Entry kWin8Uwp[] = {
    {"win8_livetile_tile_notification", Win8_Stub, 4},
    {"win8_livetile_tile_clear", Win8_Stub, 0},
    {"win8_livetile_badge_notification", Win8_Stub, 1},
    {"win8_livetile_badge_clear", Win8_Stub, 0},
    {"win8_livetile_queue_enable", Win8_Stub, 1},
    {"win8_appbar_enable", Win8_Stub, 1},
    {"win8_appbar_add_element", Win8_Stub, 6},
    {"win8_appbar_remove_element", Win8_Stub, 1},
    {"win8_share_image", Win8_Stub, 3},
    {"win8_share_screenshot", Win8_Stub, 2},
    {"win8_share_file", Win8_Stub, 3},
    {"win8_share_url", Win8_Stub, 3},
    {"win8_share_text", Win8_Stub, 3},
    {"win8_settingscharm_add_entry", Win8_Stub, 2},
    {"win8_settingscharm_add_html_entry", Win8_Stub, 3},
    {"win8_settingscharm_add_xaml_entry", Win8_Stub, 4},
    {"win8_settingscharm_set_xaml_property", Win8_Stub, 4},
    {"win8_settingscharm_get_xaml_property", Win8_Stub, 3},
    {"win8_settingscharm_remove_entry", Win8_Stub, 1},
    {"win8_search_enable", Win8_Stub, 1},
    {"win8_search_disable", Win8_Stub, 0},
    {"win8_search_add_suggestions", Win8_Stub, 1},
    {"win8_device_touchscreen_available", Win8_Stub, 0},
    {"win8_secondarytile_pin", Win8_Stub, 8},
    {"win8_secondarytile_delete", Win8_Stub, 1},
    {"win8_secondarytile_badge_notification", Win8_Stub, 2},
    {"win8_livetile_notification_begin", Win8_Stub, 1},
    {"win8_livetile_notification_secondary_begin", Win8_Stub, 2},
    {"win8_livetile_notification_expiry", Win8_Stub, 1},
    {"win8_livetile_notification_tag", Win8_Stub, 1},
    {"win8_livetile_notification_text_add", Win8_Stub, 1},
    {"win8_livetile_notification_image_add", Win8_Stub, 1},
    {"win8_livetile_notification_end", Win8_Stub, 0},
    {"uwp_livetile_tile_clear", Uwp_Stub, 0},
    {"uwp_livetile_badge_notification", Uwp_Stub, 1},
    {"uwp_livetile_badge_clear", Uwp_Stub, 0},
    {"uwp_livetile_queue_enable", Uwp_Stub, 1},
    {"uwp_secondarytile_pin", Uwp_Stub, 8},
    {"uwp_secondarytile_delete", Uwp_Stub, 1},
    {"uwp_secondarytile_badge_notification", Uwp_Stub, 2},
    {"uwp_secondarytile_tile_clear", Uwp_Stub, 1},
    {"uwp_secondarytile_badge_clear", Uwp_Stub, 1},
    {"uwp_livetile_notification_begin", Uwp_Stub, 1},
    {"uwp_livetile_notification_secondary_begin", Uwp_Stub, 2},
    {"uwp_livetile_notification_expiry", Uwp_Stub, 1},
    {"uwp_livetile_notification_tag", Uwp_Stub, 1},
    {"uwp_livetile_notification_text_add", Uwp_Stub, 1},
    {"uwp_livetile_notification_image_add", Uwp_Stub, 1},
    {"uwp_livetile_notification_end", Uwp_Stub, 0},
    {"uwp_livetile_notification_template_add", Uwp_Stub, 1},
    {"uwp_appbar_enable", Uwp_Stub, 1},
    {"uwp_appbar_add_element", Uwp_Stub, 7},
    {"uwp_appbar_remove_element", Uwp_Stub, 1},
    {"uwp_device_touchscreen_available", Uwp_Stub, 0},
};
static_assert(sizeof(kWin8Uwp) / sizeof(kWin8Uwp[0]) == 54, "33 Windows 8 and 21 UWP stubs");

}  // namespace
}  // namespace builtins

void Function_Win8Uwp_Init() {
  for (const builtins::Entry& e : builtins::kWin8Uwp) vm::FunctionAdd(e.name, e.fn, e.argc);
}

void Extension_OptionToValue(const ExtensionOption& opt, RValue* result) {
  RValue_Free(result);
  RValue_SetUndefined(result);
  std::string text(base64_decoded_length(opt.value.c_str()) + 1, '\0');
  const size_t n = base64_decode(opt.value.c_str(), text.size(), text.data(), false);
  text.resize(n < text.size() ? n : text.size());
  switch (opt.type) {
    case 0: builtins::SetBool(*result, text == "True"); break;
    case 1: RValue_SetReal(result, double(std::strtof(text.c_str(), nullptr))); break;
    case 2: SetValueString(result, text.c_str()); break;
    default: break;
  }
}

void Extension_GetOptionValue(int32_t extension, const char* option, RValue* result) {
  RValue_Free(result);
  RValue_SetUndefined(result);
  const ExtensionRecord* e = builtins::ExtensionAt(extension);
  if (!e || !option) return;
  for (const ExtensionOption& opt : e->options) {
    if (opt.name != option) continue;
    Extension_OptionToValue(opt, result);
    return;
  }
}

void Extension_GetOptionValueByName(RValue* result, const char* extension, const char* option) {
  Extension_GetOptionValue(builtins::FindExtension(extension), option, result);
}
