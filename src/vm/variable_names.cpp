/*
 * Gives each variable name a slot number and turns slots back into names. A text map answers name
 * to slot, the name table answers slot to name, and the built-in names are asked when the map
 * misses. The map borrows its key texts from the table, so the two are rebuilt and dropped
 * together, map first.
 */
#include "vm/variable_names.h"

#include <vector>

#include "core/hash_map.h"
#include "value/name_table.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"
#include "vm/variables.h"

namespace vm {

namespace {

struct Names {
  CHashMap<const char*, int32_t>* map = nullptr;  // keys are the name table's copies
  // Copies owned here; entry n is the name of slot kFirstNameSlot + n while oldFormatOn is set.
  std::vector<char*> oldFormat;
  bool oldFormatOn = false;
};

Names& N() {
  // Built on first use, so it does not depend on the order in which statics are initialised.
  static Names n;
  return n;
}

// The copy becomes both the table's text and the map's key, and is freed here only if the table
// refuses it. Index 3 becomes slot 100003.
int32_t AddName(const char* name) {
  char* copy = StrDup(name);
  const int32_t index = NameTable_Add(copy);
  if (index < 0) {
    StrFree(copy);
    return -1;
  }
  if (!N().map) N().map = new CHashMap<const char*, int32_t>(8);
  N().map->Insert(copy, kFirstNameSlot + index);
  return kFirstNameSlot + index;
}

}  // namespace

// Indices start again from 0, so slots handed out earlier no longer name the same variables.
void VariableNames_Resize(uint32_t capacity) {
  // Script objects resolve names through us (value cannot see the VM).
  Variables_InstallHooks();
  Names& n = N();
  delete n.map;  // its keys belong to the table, freed next
  n.map = nullptr;
  NameTable_Resize(capacity);
  n.map = new CHashMap<const char*, int32_t>(8);
  Error_SetNameMapReady(true);  // the game's code is loaded: errors become script exceptions
}

void VariableNames_Free() {
  Names& n = N();
  delete n.map;
  n.map = nullptr;
  NameTable_Resize(0);
  VariableNames_OldFormatClear();
  Error_SetNameMapReady(false);
}

bool VariableNames_MapExists() { return N().map != nullptr; }

int32_t VariableNames_Find(const char* name) {
  if (!name) return -1;
  if (N().map)
    if (const int32_t* s = N().map->FindValue(name); s && *s >= 0) return *s;
  const int32_t b = Variable_BuiltIn_Find(name);
  if (b >= 0) return b;
  return AddName(name);
}

int32_t Variable_FindSlot(const char* name) {
  if (!name) return -1;
  if (N().map)
    if (const int32_t* s = N().map->FindValue(name); s && *s >= 0) return *s;
  return Variable_BuiltIn_Find(name);
}

int32_t Variable_GetOrAddSlot(const char* name) {
  const int32_t slot = Variable_FindSlot(name);
  // A null name also yields -1 here and must not reach AddName.
  return slot >= 0 || !name ? slot : AddName(name);
}

// Asks the map alone, so built-in names are not found. The key points at the name table's text and
// dies with it.
bool Variable_LookupName(const char* name, int32_t* slot, const char** key) {
  if (!name || !N().map) return false;
  auto* s = N().map->Find(name);
  if (!s) return false;
  if (slot) *slot = s->value;
  if (key) *key = s->key;
  return true;
}

const char* Variable_GetName(int32_t slot) {
  // Also catches negative slots and the static holder's 99999.
  if (slot < kFirstNameSlot) {
    const char* name = slot >= 0 ? Variable_BuiltIn_Name(slot) : nullptr;
    return name ? name : "<unknown built-in variable>";
  }
  const int64_t n = int64_t(slot) - kFirstNameSlot;
  // While old-format names are in use, their list replaces the name table.
  if (N().oldFormatOn) return n < int64_t(N().oldFormat.size()) ? N().oldFormat[size_t(n)] : "<unknown variable>";
  const char* name = NameTable_Get(n);
  return name ? name : "<unknown variable>";
}

void VariableNames_OldFormatAdd(const char* name) {
  N().oldFormatOn = true;
  // A null name is stored as an empty one so that later names keep their positions.
  N().oldFormat.push_back(StrDup(name ? name : ""));
}

void VariableNames_OldFormatClear() {
  for (char* s : N().oldFormat) StrFree(s);
  N().oldFormat.clear();
  N().oldFormatOn = false;
}

bool VariableNames_OldFormat() { return N().oldFormatOn; }

}  // namespace vm
