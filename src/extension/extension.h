// Native extensions: the packages the data file declares, loading shared libraries from the game's
// bundle, the table of defined external functions and the calls into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builtins/builtins.h"  // ExtensionOption, ExtensionRecord
#include "builtins/runtime_hooks.h"
#include "value/value.h"

inline constexpr int32_t kExtensionMaxArgs = 16;
inline constexpr int32_t kExtensionCallBase = 500000;
inline constexpr size_t kDllPathMax = 1024;

// ---- Packages ----------------------------------------------------------------------------------
// A text absent from the data file is nullopt.
using ExtText = std::optional<std::string>;

struct ExtensionFunction {
  ExtText name;
  ExtText externalName;
  uint32_t callType = 0;
  int32_t id = 0;
  int32_t argCount = -1;
  uint32_t argTypes[kExtensionMaxArgs] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  uint32_t resultType = 2;
};

struct ExtensionFile {
  ExtText fileName;
  uint32_t kind = 0;
  ExtText initName;
  ExtText finalName;
  std::vector<std::unique_ptr<ExtensionFunction>> functions;
  const ExtensionFunction* FindFunction(const char* name) const;
};

struct ExtensionPackage {
  ExtensionPackage();  // draws one random number for its "temp%d" group name
  ExtText name;
  ExtText version;
  ExtText groupName;
  ExtText fourth;
  std::vector<std::unique_ptr<ExtensionFile>> files;
  ExtensionRecord record;  // name, version and options as the built-ins see them
  const ExtensionFunction* FindFunction(const char* name) const;
  const ExtensionOption* FindOption(const char* name) const;
};

struct ExtensionTable {
  std::vector<std::unique_ptr<ExtensionPackage>> packages;  // null for a 0 offset
};
ExtensionTable& Extensions();

// Reads an EXTN chunk body. Offsets are absolute within `image`; every one is checked. On a bad
// chunk the table is left empty and `error` says what was wrong.
bool Extension_Load(const uint8_t* image, uint64_t imageSize, const uint8_t* body, uint32_t length,
                    std::string* error);
void Extension_Clear();
// The id of the first function of that name over all packages in order, or -1.
int32_t Extension_FindFunctionId(const char* name);

// ---- Libraries ---------------------------------------------------------------------------------
// Path a library name resolves to: the bundle's file when it exists there, else the bare name for
// the system's own search. Empty (and false) for names that could escape the bundle.
bool DLL_ResolvePath(const char* name, char* out, size_t outSize);
void* DLL_LoadFile(const char* name, char* pathOut, size_t pathOutSize);
// Loads a library (trying the alternative names); prints why when it fails. `resolvedPath` gets
// the path of the name as given (kDllPathMax bytes).
void* DLL_Load(const char* name, char* resolvedPath);
// kind: 0 plain name, 1 "_name@N", 2 built-in signature; left alone when nothing is found.
void* DLL_FindEntry(void* module, const char* name, uint32_t* kind, int32_t argCount, const uint32_t* argTypes);
// Why a file cannot be a library of this machine; empty when nothing is wrong with it.
std::string DLL_Inspect(const char* path);
const char* DLL_MachineTypeName(uint32_t machine);

// ---- Definitions and calls -----------------------------------------------------------------
// Calls a library function through one fixed prototype and stores its result.
using ExternalInvoker = void (*)(void* entry, const double* numbers, const char* const* pointers, RValue* result);

struct ExternalFunction {
  std::string dllPath;
  void* module = nullptr;
  std::string name;
  void* entry = nullptr;
  uint32_t kind = 0;
  int32_t argCount = 0;
  uint32_t argTypes[kExtensionMaxArgs] = {};
  uint32_t resultType = 0;
  ExternalInvoker invoke = nullptr;  // chosen from the types when they are set
};

int32_t External_Define(void* module, const char* dllPath, const char* functionName, uint32_t callType,
                        int32_t argCount, const uint32_t* argTypes, uint32_t resultType);
void External_Call(void* self, void* other, int32_t index, int32_t argc, RValue* args, RValue* result);
void External_Free(const char* dllName);
int32_t External_Find(const char* dllPath, const char* functionName);
int32_t External_SlotCount();
int32_t External_UsedCount();
const ExternalFunction* External_Get(int32_t index);
// "Could not find function ..." with the argument types.
void External_ReportNotFound(const char* dllPath, const char* functionName, int32_t argCount, const uint32_t* argTypes);
// Forgets every definition (libraries stay loaded).
void External_Clear();
// The game's end (shutdown, relaunch): the packages, the id bindings and every external
// definition go. The libraries stay loaded for the process: a relaunch, like a restart, runs
// their init again on the same load, so their own statics carry over into the next game.
void Extension_Reset();

// The "options.ini" pre-graphics call: the first of the '|'-separated names present in the bundle
// is loaded and its "PreGraphicsInitialisation" gets argText.
void Extension_PreGraphicsInit(const char* fileList, const char* argText);
int32_t Extension_CallPreGraphicsInit(const char* dllName, const char* argText);  // 0, or -1

// Fills the 800-byte runner interface table (RKRunnerInterface of include/rk_extension.h).
void Extension_BuildRunnerInterface(void* out);
// The header's flag bit 16, as the table's slot 97 reports it.
void Extension_SetInfoFlag16(bool set);
// Hands the table to the library's entry, when it exports one; true when it was called.
bool Extension_CallEntry(void* module);

// ---- Binding -----------------------------------------------------------------------------------
// Loads every library of the packages and defines its functions by id.
void Extension_BindNative();
// Calls the extension function of that id; false (result untouched) for an id past the table or
// of another call kind than the editor's 12.
bool Extension_CallFunction(void* self, void* other, int32_t id, int32_t argc, RValue* args, RValue* result);
// Game start and end: every file's init / final function (script "lcl_Script_<name>" first, else
// the package's function of that name); false after reporting one that cannot be found.
bool Extension_Initialize();
bool Extension_Finalize();
// Puts the loader, the definitions and the package table behind the built-ins' and VM's hooks.
void Extension_InstallHooks();
// "-ext": kinds 0 and 1 answer 0 without entering the library.
void Extension_SetCallsDisabled(bool disabled);
