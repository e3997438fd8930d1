// The services of the runner and the extension layer that the runtime built-ins call: live
// wallpaper, native libraries, extension options, debug pools and tables, the crash path. The
// runner and the extension layer fill them at start.
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "value/value.h"

// An extension the data file declares: its options keep their values Base64-encoded.
struct ExtensionOption {
  std::string name;
  std::string value;  // Base64
  int32_t type = 0;   // 0 bool ("True"), 1 number, 2 string
};
struct ExtensionRecord {
  const char* name = nullptr;
  const char* version = nullptr;
  std::vector<ExtensionOption> options;
};

// Pools and tables whose owners sit above the built-ins; debug_event reads them through hooks.
enum class DebugPool { MpGrids, VertexBuffers, AudioEmitters, ParticleSystems, ParticleTypes };
enum class DebugCount { Surfaces, ParticleEmitters, TimeSources, Sprites, Paths, Fonts, Rooms, Timelines };

// Null hooks: not a live wallpaper, no native libraries (nothing loads or defines), no extensions,
// empty pools (0, -1, 0) and tables (0), and a crash that aborts.
struct RuntimeBuiltinHooks {
  bool (*liveWallpaper)() = nullptr;
  // Loads a library file (the resolved path goes into `path`); null after printing why.
  void* (*loadLibrary)(const char* file, char* path, size_t pathSize) = nullptr;
  // The id of the definition (an existing one for the same library and function), -1 on failure.
  int32_t (*defineExternal)(void* module, const char* file, const char* function, int32_t callType,
                            int32_t argc, const bool* argIsString, bool resultIsString) = nullptr;
  // Writes the function's result; an unknown id or argument count leaves the 0 already there.
  void (*callExternal)(void* self, void* other, int32_t id, int32_t argc, RValue* args, RValue* result) = nullptr;
  void (*freeLibrary)(const char* file) = nullptr;
  int32_t (*extensionCount)() = nullptr;
  const ExtensionRecord* (*extension)(int32_t index) = nullptr;  // may be null for an index
  void (*poolStats)(DebugPool pool, int32_t* count, int32_t* maxIndex, int32_t* allocated) = nullptr;
  int32_t (*tableCount)(DebugCount table) = nullptr;
  // Ends the game through the runner's fatal-error path (a crash report); does not return.
  void (*crashNow)() = nullptr;
};
RuntimeBuiltinHooks& RuntimeBuiltin_Hooks();

// An extension option's value: undefined unless the extension (by index) has the option.
void Extension_GetOptionValue(int32_t extension, const char* option, RValue* result);
// An option's typed value: "True" for a boolean, a number read as a float, or the text.
void Extension_OptionToValue(const ExtensionOption& option, RValue* result);
// The same with the extension found by name (exact case).
void Extension_GetOptionValueByName(RValue* result, const char* extension, const char* option);
