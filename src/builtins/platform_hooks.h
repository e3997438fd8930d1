// The window and clipboard services the built-ins and the debug overlay use; the platform layer
// fills them (null hooks: no window, an empty clipboard).
//
// Threading: main thread only.
#pragma once

#include <string>

struct PlatformBuiltinHooks {
  void* (*windowHandle)() = nullptr;
  void* (*windowDevice)() = nullptr;
  bool (*clipboardHasText)() = nullptr;
  std::string (*clipboardGetText)() = nullptr;
  void (*clipboardSetText)(const char* text) = nullptr;
};
PlatformBuiltinHooks& PlatformBuiltin_Hooks();
