// Shared between the platform built-in files; not for other folders.
#pragma once

#include <cstdint>

#include "extension/platform/platform.h"

namespace platform {

struct PlatformName {
  const char* name;
  int32_t argc;
};
extern const PlatformName kZeroNames[];
extern const int32_t kZeroNameCount;
extern const PlatformName kMinusOneNames[];
extern const int32_t kMinusOneNameCount;

const PlatformHooks& Hooks();

}  // namespace platform

#define PLATFORM_BUILTIN(name) void name(RValue& result, void* self, void* other, int32_t argc, RValue* args)

// virtual keys
PLATFORM_BUILTIN(F_VirtualKeyAdd);
PLATFORM_BUILTIN(F_VirtualKeyDelete);
PLATFORM_BUILTIN(F_VirtualKeyShow);
PLATFORM_BUILTIN(F_VirtualKeyHide);
// GUI size, application surface, pointer conversions
PLATFORM_BUILTIN(F_DisplaySetGUISize);
PLATFORM_BUILTIN(F_DisplayGetGUIWidth);
PLATFORM_BUILTIN(F_DisplayGetGUIHeight);
PLATFORM_BUILTIN(F_DisplaySetGUIMaximise);
PLATFORM_BUILTIN(F_DeviceMouseRawX);
PLATFORM_BUILTIN(F_DeviceMouseRawY);
PLATFORM_BUILTIN(F_DeviceMouseX);
PLATFORM_BUILTIN(F_DeviceMouseY);
PLATFORM_BUILTIN(F_DeviceMouseXToGUI);
PLATFORM_BUILTIN(F_DeviceMouseYToGUI);
PLATFORM_BUILTIN(F_ApplicationSurfaceDrawEnable);
PLATFORM_BUILTIN(F_ApplicationGetPosition);
PLATFORM_BUILTIN(F_ApplicationSurfaceEnable);
PLATFORM_BUILTIN(F_ApplicationSurfaceIsEnabled);
// hashing and Base64
PLATFORM_BUILTIN(F_Base64Encode);
PLATFORM_BUILTIN(F_Base64Decode);
PLATFORM_BUILTIN(F_MD5StringUnicode);
PLATFORM_BUILTIN(F_MD5StringUTF8);
PLATFORM_BUILTIN(F_MD5File);
PLATFORM_BUILTIN(F_SHA1StringUnicode);
PLATFORM_BUILTIN(F_SHA1StringUTF8);
PLATFORM_BUILTIN(F_SHA1File);
// input recording
PLATFORM_BUILTIN(F_DebugInputRecord);
PLATFORM_BUILTIN(F_DebugInputSave);
PLATFORM_BUILTIN(F_DebugInputPlayback);
// URLs, cloud, store and analytics
PLATFORM_BUILTIN(F_UrlOpen);
PLATFORM_BUILTIN(F_UrlOpenExt);
PLATFORM_BUILTIN(F_UrlOpenFull);
PLATFORM_BUILTIN(F_UrlGetDomain);
PLATFORM_BUILTIN(F_CloudFileSave);
PLATFORM_BUILTIN(F_CloudStringSave);
PLATFORM_BUILTIN(F_CloudSynchronise);
PLATFORM_BUILTIN(F_ShopLeaveRating);
PLATFORM_BUILTIN(F_AnalyticsEvent);
PLATFORM_BUILTIN(F_AnalyticsEventExt);
// system and device queries
PLATFORM_BUILTIN(F_GetTimer);
PLATFORM_BUILTIN(F_OsGetConfig);
PLATFORM_BUILTIN(F_OsGetInfo);
PLATFORM_BUILTIN(F_OsGetLanguage);
PLATFORM_BUILTIN(F_OsGetRegion);
PLATFORM_BUILTIN(F_OsIsPaused);
PLATFORM_BUILTIN(F_WindowHasFocus);
PLATFORM_BUILTIN(F_OsIsNetworkConnected);
PLATFORM_BUILTIN(F_DisplayGetDpiX);
PLATFORM_BUILTIN(F_DisplayGetDpiY);
PLATFORM_BUILTIN(F_DeviceGetTiltX);
PLATFORM_BUILTIN(F_DeviceGetTiltY);
PLATFORM_BUILTIN(F_DeviceGetTiltZ);
PLATFORM_BUILTIN(F_DeviceIsKeypadOpen);
PLATFORM_BUILTIN(F_CodeIsCompiled);
PLATFORM_BUILTIN(F_OsPermission);
PLATFORM_BUILTIN(F_OsLockOrientation);
PLATFORM_BUILTIN(F_OsSetOrientationLock);
PLATFORM_BUILTIN(F_OsPowersaveEnable);
// keyboard, mouse buttons and the input method
PLATFORM_BUILTIN(F_KeyboardGetNumlock);
PLATFORM_BUILTIN(F_KeyboardSetNumlock);
PLATFORM_BUILTIN(F_KeyboardKeyPress);
PLATFORM_BUILTIN(F_KeyboardKeyRelease);
PLATFORM_BUILTIN(F_KeyboardVirtualShow);
PLATFORM_BUILTIN(F_KeyboardVirtualHide);
PLATFORM_BUILTIN(F_KeyboardVirtualStatus);
PLATFORM_BUILTIN(F_KeyboardVirtualHeight);
PLATFORM_BUILTIN(F_DeviceMouseCheckButton);
PLATFORM_BUILTIN(F_DeviceMouseCheckButtonPressed);
PLATFORM_BUILTIN(F_DeviceMouseCheckButtonReleased);
// video
PLATFORM_BUILTIN(F_VideoOpen);
PLATFORM_BUILTIN(F_VideoClose);
PLATFORM_BUILTIN(F_VideoDraw);
PLATFORM_BUILTIN(F_VideoSetVolume);
PLATFORM_BUILTIN(F_VideoPause);
PLATFORM_BUILTIN(F_VideoResume);
PLATFORM_BUILTIN(F_VideoEnableLoop);
PLATFORM_BUILTIN(F_VideoSeekTo);
PLATFORM_BUILTIN(F_VideoGetDuration);
PLATFORM_BUILTIN(F_VideoGetPosition);
PLATFORM_BUILTIN(F_VideoGetStatus);
PLATFORM_BUILTIN(F_VideoGetFormat);
PLATFORM_BUILTIN(F_VideoIsLooping);
PLATFORM_BUILTIN(F_VideoGetVolume);

namespace platform {
// The keyboard names registered by the input group get their bodies here; the clipboard, window
// and key-release hooks are installed. Also resets the keyboard state (a new registration).
void BindKeyboardBuiltins();
}  // namespace platform
