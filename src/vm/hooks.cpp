/*
 * Looks up script records by index or name in the hooked table, answering null or -1 on a miss,
 * and reaches global variables through the global object.
 */
#include "vm/hooks.h"

#include "value/script_object.h"
#include "vm/variables.h"
#include "vm/vm_internal.h"

#include <cstring>

namespace vm {

ScriptRecord* Script_Get(int32_t index) {
  auto* scripts = VM_Hooks().scripts;
  if (!scripts || index < 0 || size_t(index) >= scripts->size()) return nullptr;
  return &(*scripts)[size_t(index)];
}

void Script_TableChanged() { ++g_VM.scriptGen; }

int32_t Script_Find(const char* name) {
  auto* scripts = VM_Hooks().scripts;
  if (!scripts || !name) return -1;
  // Searched from the end, so the last of several equal names wins; with three records i runs 2,
  // 1, 0.
  for (size_t i = scripts->size(); i-- > 0;) {
    const ScriptRecord& r = (*scripts)[i];
    if (r.name && std::strcmp(r.name, name) == 0) return int32_t(i);
  }
  return -1;
}

// Globals live on the global object.
RValue* Global_Cell(int32_t slot, bool add) {
  CScriptObject* g = Global_Object();
  return add ? g->GetOrAddVar(slot) : g->OwnVar(slot);
}

void Global_Clear() { Global_ClearVariables(); }

}  // namespace vm
