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

namespace platform {
namespace {

// What only the runner knows, set at start-up: functions only, the same for every game.
PlatformHooks g_Hooks;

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
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
    {"url_open", F_UrlOpen, 1},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"url_open_full", F_UrlOpenFull, 3},
    {"url_get_domain", F_UrlGetDomain, 1},
    {"shop_leave_rating", F_ShopLeaveRating, 4},
    {"analytics_event", F_AnalyticsEvent, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    {"get_timer", F_GetTimer, 0},
    {"os_get_config", F_OsGetConfig, 0},
    {"os_get_info", F_OsGetInfo, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"os_request_permission", F_OsPermission, 1},
    {"os_check_permission", F_OsPermission, 1},
    {"code_is_compiled", F_CodeIsCompiled, 0},
    {"display_get_dpi_x", F_DisplayGetDpiX, 0},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    {"Ruko_IsKeypadOpen", F_DeviceIsKeypadOpen, 0},
    {"device_is_keypad_open", F_DeviceIsKeypadOpen, 0},  // the same function as Ruko_IsKeypadOpen
    {"device_get_tilt_x", F_DeviceGetTiltX, 0},
    {"device_get_tilt_y", F_DeviceGetTiltY, 0},
    {"device_get_tilt_z", F_DeviceGetTiltZ, 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"window_has_focus", F_WindowHasFocus, 0},
    {"os_is_network_connected", F_OsIsNetworkConnected, 0},
    {"os_powersave_enable", F_OsPowersaveEnable, 1},
    {"os_lock_orientation", F_OsLockOrientation, 1},
    {"os_set_orientation_lock", F_OsSetOrientationLock, 2},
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
    {"device_mouse_check_button", F_DeviceMouseCheckButton, 2},
    {"device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2},
    {"device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2},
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
    {"video_open", F_VideoOpen, 1},
    {"video_close", F_VideoClose, 0},
    {"video_draw", F_VideoDraw, 0},
    {"video_set_volume", F_VideoSetVolume, 1},
    {"video_pause", F_VideoPause, 0},
    {"video_resume", F_VideoResume, 0},
    {"video_enable_loop", F_VideoEnableLoop, 1},
    {"video_seek_to", F_VideoSeekTo, 1},
    {"video_get_duration", F_VideoGetDuration, 0},
    {"video_get_position", F_VideoGetPosition, 0},
    {"video_get_status", F_VideoGetStatus, 0},
    {"video_get_format", F_VideoGetFormat, 0},
    {"video_is_looping", F_VideoIsLooping, 0},
    {"video_get_volume", F_VideoGetVolume, 0},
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
  BindKeyboardBuiltins();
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
