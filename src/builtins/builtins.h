// The core-language built-ins: the "Math.." group (type tests, methods, arrays, random numbers,
// maths, conversions, strings, geometry, typeof / instanceof, weak references) and the "Misc.."
// group (debug output and overlay switches, the collector controls, and the runtime families).
//
// Function_Math_Init and Function_Misc_Init append every entry at its final id in a fixed order,
// so ids never move; an entry whose body lives in another folder is added without one and filled
// in by that folder's registration later in the same start.
//
// Also here, for folders above this one: the debug-overlay switches, the flexpanel registration
// step and the window / clipboard services (the platform layer fills them). Each is a small hook
// or plain state.
//
// Threading: main thread only (placeholder texts, unbound-method cache, sort context stack, the
// overlay words).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/method_object.h"
#include "value/value.h"

// Group registrations, each called once by the runner's BuiltinGroupsInit.
void Function_Math_Init();
void Function_Misc_Init();
// The Windows 8 and UWP names: each answers 0 and prints that the platform is not supported.
void Function_Win8Uwp_Init();

// variable_instance_exists and variable_instance_get, for callers outside the built-in table
// (args: target, name).
void F_VariableInstanceExists(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_VariableInstanceGet(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// Replaces the numbered placeholders "{0}", "{1}", ... of format with args[i]; "{{" and "}}" give
// one brace. With no arguments the format is returned unchanged. A null format gives "".
std::string String_FormatPlaceholders(const char* format, const char* const* args, int32_t argc);

// The implementation of `method` (the method values themselves are the VM's, vm/methods.h).
void F_Method(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// Whether a reference of this type and index names something that exists.
bool Handle_Exists(int32_t type, int32_t index);
// What Handle_Exists and handle_parse ask of the owners of tables; null hooks take the defaults
// (asset names through the VM's asset look-up, everything else exists).
struct HandleServices {
  int32_t (*tableCount)(int32_t type) = nullptr;                // -1: no table of this type
  bool (*dsExists)(int32_t dsKind, int32_t index) = nullptr;    // 1 map, 2 list, 3 stack, ...
  int32_t (*nextInstanceId)() = nullptr;
  bool (*assetExists)(int32_t assetKind, int32_t index) = nullptr;
  bool (*timeSourceExists)(int32_t index) = nullptr;
  int32_t (*findAsset)(int32_t assetKind, const char* name) = nullptr;  // -1 when none
};
HandleServices& Handle_Services();

// Prints one value as a line on the release console, in pieces of at most 1023 bytes, and logs
// it for the debugger while the game is debuggable.
void DebugMessage_Print(const RValue* value);
// The data file's "debugger disabled" byte, as a flag (true until a data file says otherwise); it
// lives in the game state (`GameState::debugDisabled`).
void Builtins_SetDebuggerDisabled(bool disabled);
bool Builtins_DebuggerDisabled();

// ---- Window and clipboard services (the platform layer fills them) -----------------------------
struct PlatformBuiltinHooks {
  void* (*windowHandle)() = nullptr;
  void* (*windowDevice)() = nullptr;
  bool (*clipboardHasText)() = nullptr;
  std::string (*clipboardGetText)() = nullptr;
  void (*clipboardSetText)(const char* text) = nullptr;
};
PlatformBuiltinHooks& PlatformBuiltin_Hooks();

// ---- Services of the runner and the extension layer --------------------------------------------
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

// The flexpanel registration that Function_Misc_Init runs first: the UI subsystem's 66 built-ins
// unless a test puts its own in (null restores them).
void Builtins_SetFlexpanelRegistration(void (*registration)());

// Test support: forgets the unbound-method cache, the prototype and the placeholder texts.
void Builtins_Reset();
