/*
 * Keeps native functions in one growing array, where an entry's position is its id, and resolves
 * names to function ids. The entries and their count sit in the record that the header's inline
 * accessors read, while the capacity and the name index stay private here, so adding and resetting
 * update both sides together.
 */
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
  int32_t capacity = 0;
  // Name -> lowest index with that name.
  std::unordered_map<std::string_view, int32_t> byName;
};
Table& T() {
  static Table t;
  return t;
}

}  // namespace

namespace detail {
}  // namespace detail
using detail::BuiltinCore;
using detail::Core;

void FunctionAdd(const char* name, BuiltinFn function, int32_t argCount) {
  AssetNames_Changed();
  Table& t = T();
  BuiltinCore& c = Core();
  // Grows by 500 entries: the first registration makes room for 500, the 501st for 1000. The array
  // may move, so an entry pointer must not be kept across a registration.
  if (c.count == t.capacity) {
    const int32_t cap = t.capacity + 500;
    auto* grown = static_cast<BuiltinFunction*>(MemoryManager::ReAlloc(c.entries, sizeof(BuiltinFunction) * size_t(cap)));
    if (!grown) std::abort();
    c.entries = grown;
    t.capacity = cap;
  }
  const int32_t id = c.count++;
  c.entries[id] = BuiltinFunction{name, function, argCount};
  if (name) t.byName.emplace(std::string_view(name), id);  // keeps the first registration
}

bool FunctionFind(const char* name, int32_t* id) {
  *id = -1;
  if (!name || !*name) return false;
  // Scripts are asked first and extensions second, so either one hides a built-in of the same
  // name.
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

int32_t Builtin_Count() { return Core().count; }
const char* Builtin_FirstWithoutBody() {
  const char* first = nullptr;
  int32_t firstId = Core().count;
  for (const auto& [name, id] : T().byName) {
    // The map has no order, so the lowest id is tracked: with bodies lacking at 12 and 7, the name
    // of 7 wins whichever is visited first.
    if (Core().entries[id].function != nullptr || id > firstId) continue;
    first = Core().entries[id].name;
    firstId = id;
  }
  return first;
}
int32_t Builtin_Capacity() { return T().capacity; }
bool Builtin_SetFunction(int32_t id, BuiltinFn function) {
  BuiltinCore& c = Core();
  if (id < 0 || id >= c.count) return false;
  c.entries[id].function = function;
  return true;
}

void Builtin_Reset() {
  AssetNames_Changed();
  Table& t = T();
  MemoryManager::Free(Core().entries);
  Core() = BuiltinCore{};
  t.capacity = 0;
  t.byName.clear();
}

}  // namespace vm
