#include "vm/builtins.h"
#include "core/asset_names.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/memory_manager.h"
#include "vm/bytecode.h"
#include "vm/hooks.h"

namespace vm {
namespace {

struct Table {
  BuiltinFunction* entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  // Name -> lowest index with that name.
  std::unordered_map<std::string_view, int32_t> byName;
  const BuiltinFunction* current = nullptr;
};
// Inlined: every built-in call reads and sets the current entry.
[[gnu::always_inline]] inline Table& T() {
  static Table t;
  return t;
}

}  // namespace

void FunctionAdd(const char* name, BuiltinFn function, int32_t argCount) {
  AssetNames_Changed();
  Table& t = T();
  if (t.count == t.capacity) {
    const int32_t cap = t.capacity + 500;
    auto* grown = static_cast<BuiltinFunction*>(MemoryManager::ReAlloc(t.entries, sizeof(BuiltinFunction) * size_t(cap)));
    if (!grown) std::abort();
    t.entries = grown;
    t.capacity = cap;
  }
  const int32_t id = t.count++;
  t.entries[id] = BuiltinFunction{name, function, argCount};
  if (name) t.byName.emplace(std::string_view(name), id);  // keeps the first registration
}

bool FunctionFind(const char* name, int32_t* id) {
  *id = -1;
  if (!name || !*name) return false;
  const int32_t script = Script_Find(name);
  if (script >= 0) {
    *id = 100000 + script;
    return true;
  }
  if (auto* find = VM_Hooks().extensionFind) {
    const int32_t ext = find(name);
    if (ext >= 0) {
      *id = kExtensionFunctionBase + ext;
      return true;
    }
  }
  const Table& t = T();
  auto it = t.byName.find(std::string_view(name));
  if (it == t.byName.end()) return false;
  *id = it->second;
  return true;
}

int32_t Builtin_Count() { return T().count; }
int32_t Builtin_Capacity() { return T().capacity; }
const BuiltinFunction* Builtin_Get(int32_t id) {
  return id >= 0 && id < T().count ? &T().entries[id] : nullptr;
}
bool Builtin_SetFunction(int32_t id, BuiltinFn function) {
  Table& t = T();
  if (id < 0 || id >= t.count) return false;
  t.entries[id].function = function;
  return true;
}

const BuiltinFunction* Builtin_Current() { return T().current; }
void Builtin_SetCurrent(const BuiltinFunction* entry) { T().current = entry; }

void Builtin_Reset() {
  AssetNames_Changed();
  Table& t = T();
  MemoryManager::Free(t.entries);
  t.entries = nullptr;
  t.count = t.capacity = 0;
  t.byName.clear();
  t.current = nullptr;
}

}  // namespace vm
