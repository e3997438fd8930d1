// What the VM needs of the runner, instances, language built-ins, the debugger and extensions,
// which it cannot include. Each is a plain hook with a harmless default: the runner and the owning
// folders fill them at start and while loading the data file, and tests fill them to observe the
// VM. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "value/value.h"

namespace vm {

struct CCode;

// Script table entry: function ids 100000 + index name these.
struct ScriptRecord {
  const char* name = "";
  CCode* code = nullptr;  // null: not a bytecode script
  uint32_t flags = 0;     // bit 31: constructor
  CScriptObject* staticObject = nullptr;  // the script's static object, once made
};

struct VMHooks {
  // Window message pump, run once every 4,096 executed branches (the runner's, for the whole run).
  void (*pump)() = nullptr;
  // Script table.
  std::vector<ScriptRecord>* scripts = nullptr;
  // String table of the data file (push .s operands index it).
  const char* const* strings = nullptr;
  int32_t stringCount = 0;
  // Options.
  bool trace = false;          // print "script = %s\n" for every run and call
  bool methodOther = true;     // the method-other option of callv
  bool badRefsIgnored = false; // unresolvable variable accesses read undefined instead of failing
  // A debugger is connected: runs use the decoding loop.
  bool debuggerConnected = false;
  // Instances: the qualifying with-targets of an instance code (-3, an object index or an
  // instance id), in gathering order. Null: no instances exist.
  void (*gatherWith)(int32_t code, void* self, std::vector<void*>* out) = nullptr;
  // The targets a with block visits: gatherWith's, less the instances not yet created (still in
  // their PreCreate event, or never through it).
  void (*gatherWithBlock)(int32_t code, void* self, std::vector<void*>* out) = nullptr;
  // Slot of the built-in variable `argument_relative`; `argument` is the next slot and
  // `argument0`..`argument15` the sixteen after it.
  int32_t argumentRelativeSlot = 0;
  // The built-in `method`: turns a function index into a callable value.
  void (*method)(RValue* result, void* self, void* other, int32_t argc, RValue* args) = nullptr;
  // Extension functions: table size and the call (false when nothing was called).
  int32_t extensionCount = 0;
  bool (*extensionCall)(void* self, void* other, int32_t index, int32_t argc, RValue* args,
                        RValue* result) = nullptr;
  // The id of the extension function of that name, or -1.
  int32_t (*extensionFind)(const char* name) = nullptr;
};

// Constant-initialised and inline: the variable and call paths read hooks on every access.
inline VMHooks& VM_Hooks() {
  static constinit VMHooks hooks{};
  return hooks;
}

// Script table look-ups over `scripts` (the code chunk reader fills it).
ScriptRecord* Script_Get(int32_t index);
int32_t Script_Find(const char* name);
// A change of the table or of a listed code while a run is in progress (between runs nothing is
// needed): call sites forget the scripts they found.
void Script_TableChanged();

// A global variable's cell on the global object (added unset when asked); Global_Clear drops all.
RValue* Global_Cell(int32_t slot, bool add);
void Global_Clear();

}  // namespace vm
