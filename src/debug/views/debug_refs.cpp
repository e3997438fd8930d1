// The debug-reference table and the walk down a reference chain.
#include "debug/views/debug_refs.h"

#include <json-c/json.h>

#include <cstdio>
#include <vector>

#include "ds/json.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/conversions.h"
#include "vm/gc_managed.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

struct RefTable {
  std::vector<DbgRef*> items;  // capacity entries; the first count are in use (a slot may be null)
  int32_t count = 0;
  int32_t callbackCounter = 0;
};
// References live until the process ends: the table is never destroyed, so none of them is left
// unreachable by exit-time destructors.
RefTable& g_DbgRefs = *new RefTable;

constexpr int32_t kMaxChainDepth = 4096;

// Reads out of range leave the VM's index error behind; the overlay reads outside any instruction,
// so the error the script may be about to report is kept as it was.
struct KeepIndexError {
  vm::ArrayIndexError saved = vm::Array_IndexError();
  ~KeepIndexError() { vm::Array_IndexError() = saved; }
};

std::string Suffixed(const std::string& base, int32_t index) {
  if (index < 0) return base;
  return base + "@" + std::to_string(index);
}

DbgRef* Lookup(int32_t id) { return DbgRefs_Get(id); }

CScriptObject* TargetOf(const DbgRef* r) { return r->target ? r->target->target : nullptr; }

bool IsArray(const RValue* v) { return RValue_GetKind(v) == VALUE_ARRAY && v->arr != nullptr; }
bool IsStruct(const RValue* v) { return RValue_GetKind(v) == VALUE_OBJECT && v->obj != nullptr; }

// The element of an array cell (false out of range, the whole array for kDbgRefWhole).
bool ReadElement(RValue* array, int32_t index, RValue* out) {
  if (index == kDbgRefWhole) {
    RValue_Assign(out, array);
    return true;
  }
  // Checked here, so the read below never leaves an index error behind.
  if (index < 0 || index >= array->arr->length) return false;
  return vm::Array_GetElementValue(out, array, nullptr, index, false, false);
}

// Writes into the live array the parent yields (never a private copy of it).
bool WriteElement(RValue* array, int32_t index, const RValue* value) {
  if (index < 0) return false;
  vm::Array_SetElement(array, value, nullptr, index);
  return true;
}

}  // namespace

int32_t DbgRefs_Count() { return g_DbgRefs.count; }
int32_t DbgRefs_Capacity() { return int32_t(g_DbgRefs.items.size()); }

DbgRef* DbgRefs_Get(int32_t index) {
  if (index < 0 || index >= g_DbgRefs.count) return nullptr;
  return g_DbgRefs.items[size_t(index)];
}

int32_t DbgRef_Register(DbgRef* ref) {
  RefTable& t = g_DbgRefs;
  for (int32_t i = 0; i < t.count; ++i)
    if (!t.items[size_t(i)]) {
      t.items[size_t(i)] = ref;
      return i;
    }
  if (t.count >= int32_t(t.items.size())) t.items.resize(size_t(std::max(t.count, 10) * 3 / 2), nullptr);
  t.items[size_t(t.count)] = ref;
  return t.count++;
}

void DbgRefs_Reset() {
  for (DbgRef* r : g_DbgRefs.items) delete r;
  g_DbgRefs = RefTable{};
}

namespace {

// A reference on a variable of `target`, held weakly and kept alive itself.
DbgRef* NewRoot(CScriptObject* target, int32_t slot) {
  auto* r = new DbgRef;
  if (target) {
    r->target = vm::WeakRef_Create(target);
    GC_AddKeepAlive(r->target);
  }
  r->slot = slot;
  return r;
}

}  // namespace

int32_t DbgRef_CreateRoot(const char* name, CScriptObject* target, int32_t slot, int32_t index) {
  DbgRef* r = NewRoot(target, slot);
  r->index = index;
  r->name = Suffixed(name ? name : "", index);
  return DbgRef_Register(r);
}

int32_t DbgRef_CreateRootIndexed(const char* name, CScriptObject* target, int32_t slot, int32_t indexRefId) {
  DbgRef* r = NewRoot(target, slot);
  r->indexRef = Lookup(indexRefId);
  r->name = name ? name : "";
  if (r->indexRef) r->name += "@" + r->indexRef->name;
  return DbgRef_Register(r);
}

int32_t DbgRef_CreateElement(int32_t parentId, int32_t index) {
  auto* r = new DbgRef;
  r->parent = Lookup(parentId);
  r->index = index;
  r->name = Suffixed(r->parent ? r->parent->name : "", index);
  return DbgRef_Register(r);
}

int32_t DbgRef_CreateMember(int32_t parentId, int32_t slot, int32_t index) {
  auto* r = new DbgRef;
  r->parent = Lookup(parentId);
  r->slot = slot;
  r->index = index;
  r->name = Suffixed(r->parent ? r->parent->name : "", index);  // members share their parent's name
  return DbgRef_Register(r);
}

int32_t DbgRef_CreateElementByRef(int32_t parentId, int32_t indexRefId) {
  auto* r = new DbgRef;
  r->parent = Lookup(parentId);
  r->indexRef = Lookup(indexRefId);
  r->name = r->parent ? r->parent->name : "";
  if (r->indexRef) r->name += "@" + r->indexRef->name;
  return DbgRef_Register(r);
}

int32_t DbgRef_CreateForCallback(const RValue* callable) {
  char name[32];
  std::snprintf(name, sizeof name, "@@DbgRef%d@@", g_DbgRefs.callbackCounter++);
  const int32_t slot = vm::Variable_GetOrAddSlot(name);
  CScriptObject* global = vm::Global_Object();
  vm::Variable_SetValue_Direct(global, slot, kDbgRefWhole, callable);
  return DbgRef_CreateRoot(name, global, slot, kDbgRefWhole);
}

namespace {

enum class Link { kFound, kFailed, kSlow };

bool IsBuiltInSlot(const CScriptObject* o, int32_t slot) {
  return o->objectKind == OBJECT_KIND_INSTANCE && slot < 10000 && slot < vm::Variable_BuiltinInstanceBound();
}

// A plain stored cell of an object's own map, or null (missing, unset, a bound property, a
// built-in instance variable: those go the long way through the variable access).
const RValue* OwnPlainCell(const CScriptObject* o, int32_t slot) {
  if (slot < 0 || IsBuiltInSlot(o, slot)) return nullptr;
  const RValue* c = o->OwnVar(slot);
  if (!c || RValue_GetKind(c) == VALUE_UNSET || vm::Property_Is(c)) return nullptr;
  return c;
}

// The common chain of whole variables, fixed elements and members, walked in place: the cell
// holding the value, no copies of the links on the way. kSlow for any link it does not read so.
Link Borrow(const DbgRef* r, int32_t depth, const RValue** cell) {
  if (depth > kMaxChainDepth) return Link::kFailed;
  if (r->indexRef) return Link::kSlow;
  if (!r->parent) {
    if (r->index != kDbgRefWhole) return Link::kSlow;
    CScriptObject* target = TargetOf(r);
    if (!target) return Link::kFailed;
    *cell = OwnPlainCell(target, r->slot);
    return *cell ? Link::kFound : Link::kSlow;
  }
  const RValue* p = nullptr;
  const Link l = Borrow(r->parent, depth + 1, &p);
  if (l != Link::kFound) return l;
  if (IsArray(p)) {
    if (r->index == kDbgRefWhole) {
      *cell = p;
      return Link::kFound;
    }
    if (r->index < 0 || r->index >= p->arr->length) return Link::kFailed;
    const RValue* e = &p->arr->items[r->index];
    if (vm::Property_Is(e)) return Link::kSlow;
    *cell = e;
    return Link::kFound;
  }
  if (IsStruct(p) && r->slot >= 0) {
    if (r->index != kDbgRefWhole) return Link::kSlow;
    *cell = OwnPlainCell(p->obj, r->slot);
    return *cell ? Link::kFound : Link::kSlow;
  }
  return Link::kFailed;
}

// out is a cleared cell (a real 0): the links of a chain read into fresh cells of their own.
bool EvaluateInto(const DbgRef* r, RValue* out, int32_t depth) {
  // Chains are only as deep as scripts make them: a runaway one answers false, not a stack overflow.
  if (!r || depth > kMaxChainDepth) return false;
  if (!r->parent) {
    int32_t index = r->index;
    if (r->indexRef) {
      DbgCell i;
      if (EvaluateInto(r->indexRef, &i.v, depth + 1)) index = vm::ValueToInt32(&i.v);
    }
    CScriptObject* target = TargetOf(r);
    if (!target) return false;
    if (index == kDbgRefWhole) {
      const bool ok = vm::Variable_GetValue_Direct(target, r->slot, kDbgRefWhole, out, false, false);
      if (!ok && RValue_GetKind(out) == VALUE_UNSET) RValue_SetReal(out, 0);
      return ok;
    }
    // An element: only of an array variable (indexing anything else would raise a script error
    // in the middle of the overlay's frame).
    DbgCell whole;
    if (!vm::Variable_GetValue_Direct(target, r->slot, kDbgRefWhole, &whole.v, false, false)) return false;
    if (!IsArray(&whole.v)) return false;
    return ReadElement(&whole.v, index, out);
  }
  DbgCell parent;
  if (!EvaluateInto(r->parent, &parent.v, depth + 1)) return false;
  if (r->indexRef) {
    if (!IsArray(&parent.v)) return false;
    DbgCell i;
    if (!EvaluateInto(r->indexRef, &i.v, depth + 1)) return false;
    const int32_t index = vm::ValueToInt32(&i.v);
    return index != kDbgRefWhole && ReadElement(&parent.v, index, out);
  }
  if (IsArray(&parent.v)) return ReadElement(&parent.v, r->index, out);
  if (IsStruct(&parent.v) && r->slot >= 0) {
    bool ok;
    if (r->index == kDbgRefWhole) {
      ok = vm::Variable_GetValue_Direct(parent.v.obj, r->slot, kDbgRefWhole, out, false, false);
    } else {
      KeepIndexError keep;  // an element of the member may be out of range
      ok = vm::Variable_GetValue_Direct(parent.v.obj, r->slot, r->index, out, false, false);
    }
    if (!ok && RValue_GetKind(out) == VALUE_UNSET) RValue_SetReal(out, 0);
    return ok;
  }
  return false;
}

}  // namespace

bool DbgRef_Evaluate(const DbgRef* r, RValue* out) {
  RValue_Free(out);
  RValue_SetReal(out, 0);
  if (!r) return false;
  const RValue* cell = nullptr;
  switch (Borrow(r, 0, &cell)) {
    case Link::kFound:
      RValue_Assign(out, cell);
      return true;
    case Link::kFailed: return false;
    case Link::kSlow: break;
  }
  return EvaluateInto(r, out, 0);
}

bool DbgRef_Assign(const DbgRef* r, const RValue* value) {
  if (!r) return false;
  if (!r->parent) {
    int32_t index = r->index;
    if (r->indexRef) {
      DbgCell i;
      if (DbgRef_Evaluate(r->indexRef, &i.v)) index = vm::ValueToInt32(&i.v);
    }
    CScriptObject* target = TargetOf(r);
    if (!target) return false;
    if (index != kDbgRefWhole && index < 0) return false;
    return vm::Variable_SetValue_Direct(target, r->slot, index, value);
  }
  DbgCell parent;
  if (!DbgRef_Evaluate(r->parent, &parent.v)) return false;
  if (r->indexRef) {
    if (!IsArray(&parent.v)) return false;
    DbgCell i;
    if (!DbgRef_Evaluate(r->indexRef, &i.v)) return false;
    return WriteElement(&parent.v, vm::ValueToInt32(&i.v), value);
  }
  if (IsArray(&parent.v)) {
    if (r->index == kDbgRefWhole) return false;  // the parent's variable is not known here
    return WriteElement(&parent.v, r->index, value);
  }
  if (IsStruct(&parent.v) && r->slot >= 0) {
    if (r->index != kDbgRefWhole && r->index < 0) return false;
    return vm::Variable_SetValue_Direct(parent.v.obj, r->slot, r->index, value);
  }
  return false;
}

void DbgRef_SaveJson(const DbgRef* r, json_object* object) {
  if (!r || !object) return;
  DbgCell v;
  if (!DbgRef_Evaluate(r, &v.v)) return;
  json_object_object_add(object, r->name.c_str(), Json_ValueToObject(r->name.c_str(), &v.v));
}

void DbgRef_LoadJson(const DbgRef* r, const char* key, json_object* value) {
  if (!r || !key || r->name != key) return;
  DbgCell v;
  Json_ObjectToValue(&v.v, key, value);
  DbgRef_Assign(r, &v.v);
}
