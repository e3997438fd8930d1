#include "vm/hooks.h"

#include <cstring>
#include <unordered_map>

namespace vm {

VMHooks& VM_Hooks() {
  static VMHooks hooks;
  return hooks;
}

ScriptRecord* Script_Get(int32_t index) {
  auto* scripts = VM_Hooks().scripts;
  if (!scripts || index < 0 || size_t(index) >= scripts->size()) return nullptr;
  return &(*scripts)[size_t(index)];
}

int32_t Script_Find(const char* name) {
  auto* scripts = VM_Hooks().scripts;
  if (!scripts || !name) return -1;
  for (size_t i = scripts->size(); i-- > 0;) {
    const ScriptRecord& r = (*scripts)[i];
    if (r.name && std::strcmp(r.name, name) == 0) return int32_t(i);
  }
  return -1;
}

namespace {
std::unordered_map<int32_t, RValue>& Globals() {
  static std::unordered_map<int32_t, RValue> g;
  return g;
}
}  // namespace

RValue* Global_Cell(int32_t slot, bool add) {
  auto& g = Globals();
  auto it = g.find(slot);
  if (it != g.end()) return &it->second;
  if (!add) return nullptr;
  RValue unset{};
  unset.kind = VALUE_UNSET;
  return &g.emplace(slot, unset).first->second;
}

void Global_Clear() {
  for (auto& [slot, cell] : Globals()) RValue_Free(&cell);
  Globals().clear();
}

}  // namespace vm
