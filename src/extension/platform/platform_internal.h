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
