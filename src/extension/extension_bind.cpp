// Binding the packages' library functions by id, and the hooks through which the built-ins and
// the VM reach them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "builtins/runtime_hooks.h"
#include "extension/extension.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/hooks.h"

namespace {

// Ids come from the data file: keep the binding table to a sane size.
constexpr int32_t kMaxExtensionId = 1 << 20;

// Per id: the definition index (-1 when unbound) and the call kind (0 for the editor's 12).
struct Bound {
  int32_t index = -1;
  uint32_t kind = 0;
};
// Indexed by function id. Extension_BindNative fills it, and the calls by id and the init and
// final functions read it.
std::vector<Bound>& Binding() {
  static std::vector<Bound> b;
  return b;
}

// Takes the text after the last dot and compares it exactly: "a.lcl" is a script file, while
// "a.LCL" and a bare "lcl" are not.
bool IsScriptFile(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "lcl") == 0;
}

// Packages of this group get no ids and no libraries in Extension_BindNative, yet RunLifeFunctions
// still goes through their files.
bool Skipped(const ExtensionPackage& p) { return p.groupName && *p.groupName == "RukoGames"; }

}  // namespace

// Works in three passes over the packages: find the highest id, record the call kinds, then load
// the libraries and define their functions. The table has to reach its full size first, because
// the later passes index it by id.
void Extension_BindNative() {
  std::vector<Bound>& binding = Binding();
  binding.clear();
  int32_t maxId = -1;
  for (const auto& p : Extensions().packages) {
    if (!p || Skipped(*p)) continue;
    for (const auto& file : p->files)
      for (const auto& f : file->functions)
        if (f->id >= 0 && f->id <= kMaxExtensionId && f->id > maxId) maxId = f->id;
  }
  // Ids 3 and 7 give eight entries, with the gaps unbound. Without a usable id, maxId stays -1 and
  // the table is empty.
  binding.assign(size_t(maxId + 1), Bound{});
  // Call kinds come from the first function of each id, whether or not its library loads.
  std::vector<bool> seen(binding.size());
  for (const auto& p : Extensions().packages) {
    if (!p || Skipped(*p)) continue;
    for (const auto& file : p->files)
      for (const auto& f : file->functions)
        if (f->id >= 0 && f->id <= maxId && !seen[size_t(f->id)]) {
          // When an id occurs twice, the first function sets the kind, even if the index later
          // comes from another one.
          seen[size_t(f->id)] = true;
          binding[size_t(f->id)].kind = f->callType == 12 ? 0 : 1;
        }
  }
  for (const auto& p : Extensions().packages) {
    if (!p || Skipped(*p)) continue;
    for (const auto& file : p->files) {
      if (!file->fileName || file->fileName->empty() || IsScriptFile(*file->fileName)) continue;
      char path[kDllPathMax] = {};
      void* module = DLL_Load(file->fileName->c_str(), path);
      if (!module) continue;  // its functions answer 0
      for (const auto& f : file->functions) {
        // An id that already has a definition keeps it. One whose earlier library failed to load
        // is still at -1 and can be bound by a later file.
        if (f->id < 0 || f->id > maxId || binding[size_t(f->id)].index >= 0) continue;
        // The external name is the symbol to look up. Only an absent one falls back to the
        // function's own name; an empty one does not.
        const char* entry = f->externalName ? f->externalName->c_str() : (f->name ? f->name->c_str() : nullptr);
        if (!entry) continue;
        uint32_t types[kExtensionMaxArgs] = {};
        const int32_t n = f->argCount < 0 ? 0 : f->argCount;
        // The data file's types are reduced to the two that External_Define is given here: 1 for a
        // string and 0 for everything else, including the default 2. A negative argument count was
        // taken as no arguments above.
        for (int32_t i = 0; i < n && i < kExtensionMaxArgs; ++i) types[i] = f->argTypes[i] == 1 ? 1 : 0;
        binding[size_t(f->id)].index = External_Define(module, path, entry, f->callType == 12 ? 0 : 1, n, types,
                                                 f->resultType == 1 ? 1 : 0);
      }
      // Comes after this file's functions are defined and before the next file is loaded.
      Extension_CallEntry(module);
    }
  }
  // This is the highest id plus one, not the number of functions that were bound.
  vm::VM_Hooks().extensionCount = int32_t(binding.size());
}

void Extension_Reset() {
  // The bindings go first, as they hold indexes into the definitions that External_Clear drops.
  // From here on Extension_CallFunction returns false for every id until the next bind.
  Binding().clear();
  vm::VM_Hooks().extensionCount = 0;
  External_Clear();
  Extension_Clear();
}

bool Extension_CallFunction(void* self, void* other, int32_t id, int32_t argc, RValue* args, RValue* result) {
  const std::vector<Bound>& binding = Binding();
  // An id in a gap of the table has kind 0 and index -1, so it passes this test and is handled
  // like an unbound one.
  if (id < 0 || size_t(id) >= binding.size() || binding[size_t(id)].kind != 0) return false;
  // An unbound id (its library did not load) answers the number 0.
  External_Call(self, other, binding[size_t(id)].index, argc, args, result);
  return true;
}

namespace {

// "lcl_Script_" + name, searched from the last script to the first; -1 when none has code.
int32_t FindLifeScript(const std::string& name) {
  const std::vector<vm::ScriptRecord>* scripts = vm::VM_Hooks().scripts;
  if (!scripts) return -1;
  const std::string wanted = "lcl_Script_" + name;
  // The test comes before the decrement, so index 0 is visited and the unsigned counter never
  // wraps inside the loop. Of two scripts with the same name, the later one wins.
  for (size_t i = scripts->size(); i-- > 0;) {
    const vm::ScriptRecord& s = (*scripts)[i];
    if (s.code && s.name && wanted == s.name) return int32_t(i);
  }
  return -1;
}

// A short-lived instance for init and final code to run on. It owns `inst` and releases it on
// every way out of the loop body, so it must not be copied.
struct TempInstance {
  CInstance* inst;
  explicit TempInstance(int32_t object) : inst(CInstance::Create(0, object, false, 0, 0)) {}
  ~TempInstance() {
    if (!inst) return;
    // Taken off its object's list before it is freed, or the list would keep a dangling pointer.
    if (inst->listed_object) inst->listed_object->RemoveInstance(inst);
    inst->Free(false);
  }
};

// Runs every file's init (or final) function: a "lcl_Script_" script first, else the package's
// extension function of that name. False when one is found neither way or its script fails.
bool RunLifeFunctions(bool init) {
  const std::vector<Bound>& binding = Binding();
  for (const auto& p : Extensions().packages) {
    if (!p) continue;
    for (const auto& file : p->files) {
      const ExtText& name = init ? file->initName : file->finalName;
      // An absent name is passed over in both phases. An empty one is dropped here only for init;
      // in the final phase it is dropped after the temporary instance has been made.
      if (!name || (init && name->empty())) continue;
      int32_t object = 0;
      // A negative index is raised to 0, the object the final phase uses as well.
      if (init) object = std::max(Object_InternalIndex(), 0);  // the loaded game's placeholder
      TempInstance temp(object);
      if (name->empty()) continue;
      RValue result{};
      // Set up front, so that RValue_Free below has a valid value even when no call is made.
      result.kind = VALUE_UNDEFINED;
      RValue args[1] = {};
      const int32_t script = FindLifeScript(*name);
      if (script >= 0) {
        // The temporary instance serves as both self and other.
        const bool ok = vm::Code_Execute(temp.inst, temp.inst, (*vm::VM_Hooks().scripts)[size_t(script)].code, &result);
        // Freed before the outcome is looked at, so a failing script does not leak its result.
        RValue_Free(&result);
        if (!ok) return false;
        continue;
      }
      if (const ExtensionFunction* f = p->FindFunction(name->c_str())) {
        // A function found by name but of another call kind, or with an id outside the table, is
        // not called, and the file still counts as done.
        if (f->id >= 0 && size_t(f->id) < binding.size() && binding[size_t(f->id)].kind == 0)
          External_Call(temp.inst, temp.inst, binding[size_t(f->id)].index, 0, args, &result);
        RValue_Free(&result);
        continue;
      }
      // Stops at the first missing function, so the files after it do not get their turn.
      vm::RuntimeError(init ? "Could not locate initialization function %s" : "Could not locate finalization function %s",
                       name->c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

bool Extension_Initialize() { return RunLifeFunctions(true); }
bool Extension_Finalize() { return RunLifeFunctions(false); }

void Extension_InstallHooks() {
  RuntimeBuiltinHooks& h = RuntimeBuiltin_Hooks();
  h.loadLibrary = [](const char* file, char* path, size_t pathSize) -> void* {
    // DLL_Load writes up to kDllPathMax bytes, whatever the caller's buffer holds, so it gets a
    // local one and the result is cut to pathSize.
    char resolved[kDllPathMax] = {};
    void* m = DLL_Load(file, resolved);
    if (path && pathSize) std::snprintf(path, pathSize, "%s", resolved);
    return m;
  };
  h.defineExternal = [](void* module, const char* file, const char* function, int32_t callType, int32_t argc,
                        const bool* argIsString, bool resultIsString) {
    uint32_t types[kExtensionMaxArgs + 1] = {};
    // A null argIsString makes every argument a number. Flags past kExtensionMaxArgs are not read,
    // though argc is passed on as given.
    for (int32_t i = 0; i < argc && i < kExtensionMaxArgs; ++i) types[i] = argIsString && argIsString[i] ? 1 : 0;
    return External_Define(module, file, function, uint32_t(callType), argc, types, resultIsString ? 1 : 0);
  };
  h.callExternal = External_Call;
  h.freeLibrary = External_Free;
  // Counts packages, including null entries, for which the next hook returns null. The VM's
  // extensionCount below counts function ids.
  h.extensionCount = [] { return int32_t(Extensions().packages.size()); };
  h.extension = [](int32_t index) -> const ExtensionRecord* {
    const auto& packages = Extensions().packages;
    if (index < 0 || size_t(index) >= packages.size() || !packages[size_t(index)]) return nullptr;
    return &packages[size_t(index)]->record;
  };
  vm::VMHooks& v = vm::VM_Hooks();
  v.extensionCall = Extension_CallFunction;
  v.extensionFind = Extension_FindFunctionId;
  // Takes the table as it stands now; Extension_BindNative and Extension_Reset update the count
  // afterwards.
  v.extensionCount = int32_t(Binding().size());
}
