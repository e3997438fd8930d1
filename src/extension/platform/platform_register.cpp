// The "Ruko.." registration list, the fixed-answer stubs, lcl_release_mode and the platform
// variables.
#include <sys/utsname.h>

#include <cstdlib>

#include "extension/platform/platform_internal.h"
#include "input/dialog.h"
#include "gfx/device/device.h"
#include "vm/args.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace platform {
namespace {

PlatformHooks g_Hooks;

// Bodies owned by folders that have not landed yet keep the name's place.
void NotAvailable(RValue&, void*, void*, int32_t, RValue*) {
  const vm::BuiltinFunction* entry = vm::Builtin_Current();
  vm::RuntimeError("%s is not available in this runner yet", entry ? entry->name : "built-in");
}

void F_LclReleaseMode(RValue&, void*, void*, int32_t, RValue* args) {
  const bool checks = vm::GetArgReal(args, 0) < 0.5;
  if (g_Hooks.setReleaseMode) g_Hooks.setReleaseMode(checks);
}

struct Entry {
  const char* name;
  vm::BuiltinFn fn;
  int32_t argc;
};

const Entry kImplemented[] = {
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
    {"cloud_file_save", NotAvailable, 2},
    {"cloud_string_save", NotAvailable, 2},
    {"cloud_synchronise", NotAvailable, 0},
    {"url_open", NotAvailable, 1},
    {"url_open_ext", NotAvailable, 2},
    {"url_open_full", NotAvailable, 3},
    {"url_get_domain", NotAvailable, 1},
    {"shop_leave_rating", NotAvailable, 4},
    {"analytics_event", NotAvailable, 1},
    {"analytics_event_ext", NotAvailable, -1},
    {"get_timer", NotAvailable, 0},
    {"os_get_config", NotAvailable, 0},
    {"os_get_info", NotAvailable, 0},
    {"os_get_language", NotAvailable, 0},
    {"os_get_region", NotAvailable, 0},
    {"os_request_permission", NotAvailable, 1},
    {"os_check_permission", NotAvailable, 1},
    {"code_is_compiled", NotAvailable, 0},
    {"display_get_dpi_x", NotAvailable, 0},
    {"display_get_dpi_y", NotAvailable, 0},
    {"Ruko_IsKeypadOpen", NotAvailable, 0},
    {"device_is_keypad_open", NotAvailable, 0},  // the same function as Ruko_IsKeypadOpen
    {"device_get_tilt_x", NotAvailable, 0},
    {"device_get_tilt_y", NotAvailable, 0},
    {"device_get_tilt_z", NotAvailable, 0},
    {"os_is_paused", NotAvailable, 0},
    {"window_has_focus", NotAvailable, 0},
    {"os_is_network_connected", NotAvailable, 0},
    {"os_powersave_enable", NotAvailable, 1},
    {"os_lock_orientation", NotAvailable, 1},
    {"os_set_orientation_lock", NotAvailable, 2},
    {"display_set_gui_size", F_DisplaySetGUISize, 2},
    {"display_get_gui_width", F_DisplayGetGUIWidth, 0},
    {"display_get_gui_height", F_DisplayGetGUIHeight, 0},
    {"display_set_gui_maximise", F_DisplaySetGUIMaximise, 2},
    {"display_set_gui_maximize", F_DisplaySetGUIMaximise, 2},
    {"device_mouse_raw_x", F_DeviceMouseRawX, 1},
    {"device_mouse_raw_y", F_DeviceMouseRawY, 1},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGUI, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGUI, 1},
    {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1},
    {"application_get_position", F_ApplicationGetPosition, 0},
    {"application_surface_enable", F_ApplicationSurfaceEnable, 1},
    {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0},
    {"device_mouse_check_button", NotAvailable, 2},
    {"device_mouse_check_button_pressed", NotAvailable, 2},
    {"device_mouse_check_button_released", NotAvailable, 2},
    {"device_mouse_x", F_DeviceMouseX, 1},
    {"device_mouse_y", F_DeviceMouseY, 1},
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"md5_string_unicode", F_MD5StringUnicode, 1},
    {"md5_string_utf8", F_MD5StringUTF8, 1},
    {"md5_file", F_MD5File, 1},
    {"sha1_string_unicode", F_SHA1StringUnicode, 1},
    {"sha1_string_utf8", F_SHA1StringUTF8, 1},
    {"sha1_file", F_SHA1File, 1},
    {"lcl_release_mode", F_LclReleaseMode, 1},
    {"debug_input_record", F_DebugInputRecord, 1},
    {"debug_input_save", F_DebugInputSave, 1},
    {"debug_input_playback", F_DebugInputPlayback, 1},
    {"video_open", NotAvailable, 1},
    {"video_close", NotAvailable, 0},
    {"video_draw", NotAvailable, 0},
    {"video_set_volume", NotAvailable, 1},
    {"video_pause", NotAvailable, 0},
    {"video_resume", NotAvailable, 0},
    {"video_enable_loop", NotAvailable, 1},
    {"video_seek_to", NotAvailable, 1},
    {"video_get_duration", NotAvailable, 0},
    {"video_get_position", NotAvailable, 0},
    {"video_get_status", NotAvailable, 0},
    {"video_get_format", NotAvailable, 0},
    {"video_is_looping", NotAvailable, 0},
    {"video_get_volume", NotAvailable, 0},
    {"extension_stubfunc_string", F_StubReturnEmptyString, 0},
};

// --- variables ------------------------------------------------------------------------------------

bool GV_OSType(CInstance*, int32_t, RValue* cell) {
  RValue_SetReal(cell, 0);
  return true;
}
bool GV_MinusOne(CInstance*, int32_t, RValue* cell) {
  RValue_SetReal(cell, -1);
  return true;
}
bool GV_OSVersion(CInstance*, int32_t, RValue* cell) {
  RValue_SetReal(cell, OS_GetVersion());
  return true;
}
// The client size as the graphics device keeps it (the back buffer when there is no window).
bool GV_BrowserWidth(CInstance*, int32_t, RValue* cell) {
  RValue_SetReal(cell, Graphics_Device().backBufferWidth);
  return true;
}
bool GV_BrowserHeight(CInstance*, int32_t, RValue* cell) {
  RValue_SetReal(cell, Graphics_Device().backBufferHeight);
  return true;
}

}  // namespace

const PlatformHooks& Hooks() { return g_Hooks; }

}  // namespace platform

const char* const kReleaseModeNameTable[kReleaseModeNames] = {
    "ds_grid_set",     "ds_grid_get",   "vertex_position", "vertex_position_3d", "vertex_colour",
    "vertex_color",    "vertex_argb",   "vertex_texcoord", "vertex_normal",      "vertex_float1",
    "vertex_float2",   "vertex_float3", "vertex_float4",   "vertex_ubyte4",      "vertex_submit",
    "vertex_submit_ext", "vertex_freeze",
};

void Platform_SetHooks(const PlatformHooks& hooks) { platform::g_Hooks = hooks; }

void F_StubReturnZero(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_Free(&result);
  RValue_SetReal(&result, 0);
}

void F_StubReturnMinusOne(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_Free(&result);
  RValue_SetReal(&result, -1);
}

void F_StubReturnEmptyString(RValue& result, void*, void*, int32_t, RValue*) {
  static const char kEmpty[] = "";
  RefString* record = RefString_NewStatic(kEmpty);
  SetValueStringRecord(&result, record);
  RefString_Release(record);
}

void PlatformFunctions_Register() {
  using namespace platform;
  Iap_RegisterBuiltins();
  for (const Entry& e : kImplemented) vm::FunctionAdd(e.name, e.fn, e.argc);
  for (int32_t i = 0; i < kZeroNameCount; ++i) vm::FunctionAdd(kZeroNames[i].name, F_StubReturnZero, kZeroNames[i].argc);
  for (int32_t i = 0; i < kMinusOneNameCount; ++i)
    vm::FunctionAdd(kMinusOneNames[i].name, F_StubReturnMinusOne, kMinusOneNames[i].argc);
}

void PlatformVariables_Register() {
  using namespace platform;
  vm::Variable_BuiltIn_SetRoutines("os_type", GV_OSType, nullptr);
  vm::Variable_BuiltIn_SetRoutines("os_device", GV_MinusOne, nullptr);
  vm::Variable_BuiltIn_SetRoutines("os_version", GV_OSVersion, nullptr);
  vm::Variable_BuiltIn_SetRoutines("os_browser", GV_MinusOne, nullptr);
  vm::Variable_BuiltIn_SetRoutines("browser_width", GV_BrowserWidth, nullptr);
  vm::Variable_BuiltIn_SetRoutines("browser_height", GV_BrowserHeight, nullptr);
}

double OS_VersionFromRelease(const char* release) {
  if (release == nullptr || *release < '0' || *release > '9') return -1;
  char* end = nullptr;
  const long major = std::strtol(release, &end, 10);
  long minor = 0;
  if (*end == '.' && end[1] >= '0' && end[1] <= '9') minor = std::strtol(end + 1, nullptr, 10);
  return double(major) * 65536.0 + double(minor);
}

double OS_GetVersion() {
  struct utsname u;
  if (uname(&u) != 0) return -1;
  return OS_VersionFromRelease(u.release);
}
