// Variable and struct access by name or variable id: exists, get, set, names, counts, remove,
// the global forms and variable_get_hash. Instances and structs go through the same bodies.
#include <cstdint>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "instance/with_iterator.h"
#include "value/gc_hooks.h"
#include "value/name_table.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace builtins {
namespace {

// Scripts pass the same constant strings again and again: remember the slot found for a text's
// address, and trust it only while that slot still names the same text (tables may be rebuilt).
struct NameCacheEntry {
  // Compared as an address and not read through, so an entry may outlast the text it was made for.
  const char* text = nullptr;
  int32_t slot = -1;
};
// A cache only: a slot is checked against the name table before use, so it may outlive a game.
NameCacheEntry g_NameCache[256];

// The low four address bits are dropped and the next eight choose the entry, so 0x1230 and 0x2230
// share entry 0x23. The later name simply replaces the earlier one.
NameCacheEntry& CacheEntry(const char* name) { return g_NameCache[(uintptr_t(name) >> 4) & 255]; }

// The built-in variable names first, then the variable-name map; -1 when neither knows it.
int32_t SlotOfName(const char* name) {
  if (!name) return -1;
  NameCacheEntry& e = CacheEntry(name);
  // An equal address is not enough, since the memory may hold another text by now; the slot's name
  // is compared too. An unused entry has a null text and cannot match, so its slot of -1 is not
  // looked up.
  if (e.text == name && std::strcmp(vm::Variable_GetName(e.slot), name) == 0) return e.slot;
  int32_t slot = vm::Variable_BuiltIn_Find(name);
  // A miss is not stored, so a name that gets its slot later is found on the next call.
  if (slot < 0 && !(vm::Variable_LookupName(name, &slot, nullptr) && slot >= 0)) return -1;
  e.text = name;
  e.slot = slot;
  return slot;
}

// An object argument is its own target; anything else is read as a number and resolved against
// self and other. The result can be null, which the callers test for.
CScriptObject* Target(const RValue* args, int32_t n, void* self, void* other) {
  if (RValue_GetKind(&args[n]) == VALUE_OBJECT) return args[n].obj;
  return WithTargetFirst(vm::GetArgInt32(args, n), self, other);
}

bool IsInstance(const CScriptObject* o) { return o && o->objectKind == OBJECT_KIND_INSTANCE; }

bool HoldsSlot(const CScriptObject* o, int32_t slot) {
  if (o->values) return true;
  return o->OwnVar(slot) != nullptr;
}

// A failed name test stops the set: with errors suppressed nothing is stored either.
bool NameUsable(const char* name, const char* emptyText) {
  // Null and empty names share one message, passed through "%s" so that it is not read as a
  // format.
  if (!name || !*name) {
    vm::RuntimeError("%s", emptyText);
    return false;
  }
  if (name[0] == '@' && name[1] == '@') {
    vm::RuntimeError("illegal to use internal names (names that start with @@)");
    return false;
  }
  return true;
}

// Looks before adding, so a name that already has a slot, built-in ones included, keeps it. The
// name must have passed NameUsable, because a null one would go on to Variable_GetOrAddSlot.
int32_t SlotForSet(const char* name) {
  const int32_t known = SlotOfName(name);
  return known >= 0 ? known : vm::Variable_GetOrAddSlot(name);
}

void GetInto(RValue& result, CScriptObject* target, int32_t slot) {
  // Starts as unset so that a skipped or failed read can be told from a value. A null target, a
  // slot of -1 and an unset variable all end as undefined.
  result.kind = VALUE_UNSET;
  if (target && slot >= 0) vm::Variable_GetValue_Direct(target, slot, vm::kNoArrayIndex, &result, false, false);
  if (RValue_GetKind(&result) == VALUE_UNSET) RValue_SetUndefined(&result);
}

bool ExistsIn(RValue* args, void* self, void* other, int32_t slot) {
  // An object is tested alone. A number may stand for several instances, and the first one that
  // has the variable settles the answer.
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) return Object_HasVariableSlot(args[0].obj, slot);
  WithIterator it;
  WithIterator_Init(&it, vm::GetArgInt32(args, 0), static_cast<CScriptObject*>(self),
                    static_cast<CScriptObject*>(other), false);
  auto& services = vm::Instance_Services();
  for (CScriptObject* o = WithIterator_Current(&it); o; WithIterator_Next(&it), o = WithIterator_Current(&it)) {
    // Instances flagged unusable do not count. When no flags service is set, none are skipped.
    if (IsInstance(o) && services.flags && (services.flags(o) & vm::kInstanceUnusable)) continue;
    if (Object_HasVariableSlot(o, slot)) return true;
  }
  return false;
}

void RemoveSlot(CScriptObject* target, int32_t slot, const char* name) {
  if (!target || !target->HasMap() || slot < 0) return;
  // The first try uses the slot the caller found, and SlotOfName prefers built-in names. If
  // nothing was removed there, the name is looked up once more through Variable_FindSlot. Callers
  // that have only a slot pass a null name and stop after the first try.
  if (target->RemoveVar(slot) || !name) return;
  slot = vm::Variable_FindSlot(name);
  if (slot >= 0) target->RemoveVar(slot);
}

}  // namespace

bool Object_HasVariableSlot(CScriptObject* object, int32_t slot) {
  if (!object || slot < 0) return false;
  // Instances are asked by reading the variable, other objects by looking at their storage.
  if (IsInstance(object)) {
    RValue v;
    v.kind = VALUE_UNSET;
    const bool ok = vm::Variable_GetValue_Direct(object, slot, vm::kNoArrayIndex, &v, false, false);
    // A read that succeeds but leaves the value unset means the variable does not exist. Whatever
    // was read is freed, since only the answer is needed.
    const bool set = ok && RValue_GetKind(&v) != VALUE_UNSET;
    if (ok) RValue_Free(&v);
    return set;
  }
  // Inherited variables count: the walk goes up the prototypes until one holds the slot.
  for (const CScriptObject* o = object; o; o = o->prototype)
    if (HoldsSlot(o, slot)) return true;
  return false;
}

bool Object_HasVariable(CScriptObject* object, const char* name) {
  // An unknown name gives slot -1 and so false; asking does not create a slot.
  return Object_HasVariableSlot(object, SlotOfName(name));
}

void F_VariableInstanceExists(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[2];
  // The pad supplies the entries a short call leaves out, so the fixed indices below can be read
  // whatever argc is.
  args = PadArgs(args, argc, 2, pad);
  SetBool(result, ExistsIn(args, self, other, SlotOfName(vm::GetArgString(args, 1))));
}

void F_StructExistsFromHash(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  // The hash is the slot number itself, as F_VariableGetHash returns it, so no name lookup is
  // needed. A negative one gives false.
  SetBool(result, ExistsIn(args, self, other, vm::GetArgInt32(args, 1)));
}

void F_VariableInstanceGet(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  CScriptObject* target = Target(args, 0, self, other);
  GetInto(result, target, SlotOfName(vm::GetArgString(args, 1)));
}

void F_StructGetFromHash(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  CScriptObject* target = Target(args, 0, self, other);
  GetInto(result, target, vm::GetArgInt32(args, 1));
}

void F_VariableInstanceSet(RValue&, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[3];
  args = PadArgs(args, argc, 3, pad);
  const char* name = vm::GetArgString(args, 1);
  // Tested before the target is resolved and before SlotForSet, so a refused name neither gets a
  // slot nor changes an object.
  if (!NameUsable(name, "variable_struct_set: illegal to use empty names")) return;
  CScriptObject* target = Target(args, 0, self, other);
  if (target) vm::Variable_SetValue_Direct(target, SlotForSet(name), vm::kNoArrayIndex, &args[2]);
}

void F_VariableStructSetPre(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[3];
  args = PadArgs(args, argc, 3, pad);
  const char* name = vm::GetArgString(args, 1);
  if (!NameUsable(name, "illegal to use empty names")) return;
  CScriptObject* target = Target(args, 0, self, other);
  if (target) vm::Variable_SetValue_Direct(target, SlotForSet(name), vm::kNoArrayIndex, &args[2]);
  // Answers the value just assigned, even when there was no target to store it in.
  // F_VariableStructSetPost answers the earlier value instead.
  SetCopy(result, &args[2]);
}

void F_VariableStructSetPost(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[3];
  args = PadArgs(args, argc, 3, pad);
  const char* name = vm::GetArgString(args, 1);
  if (!NameUsable(name, "variable_struct_set: illegal to use empty names")) return;
  CScriptObject* target = Target(args, 0, self, other);
  if (!target) return;
  const int32_t slot = SlotForSet(name);
  // Variables beyond the built-in range on an ordinary object are changed directly in their cell,
  // which saves a second lookup. The global object and built-in variables go through the general
  // read and write further down.
  if (target != vm::Global_Object() && slot > vm::Variable_BuiltIn_Count()) {
    // The object's own storage: a new variable answers its unset cell.
    RValue* cell = !target->values ? target->GetOrAddVar(slot)
                   : uint32_t(slot) < target->capacity ? &target->values[slot] : nullptr;
    if (!cell) return;
    // The old value must be copied out before the store overwrites the cell.
    SetCopy(result, cell);
    // Push and pop must stay paired around the store, with no way out between them.
    GC_PushContainer(target);
    vm::Array_SetElementValue(cell, &args[2], target, vm::kNoArrayIndex);
    GC_PopContainer();
    return;
  }
  // The read has to come before the write, or the answer would be the new value. A failed read is
  // reset to unset, so nothing half-filled is returned.
  result.kind = VALUE_UNSET;
  if (!vm::Variable_GetValue_Direct(target, slot, vm::kNoArrayIndex, &result, false, false))
    result.kind = VALUE_UNSET;
  vm::Variable_SetValue_Direct(target, slot, vm::kNoArrayIndex, &args[2]);
}

void F_StructSetFromHash(RValue&, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[3];
  args = PadArgs(args, argc, 3, pad);
  CScriptObject* target = Target(args, 0, self, other);
  const int32_t slot = vm::GetArgInt32(args, 1);
  // There is no name to test here; a negative slot, such as the -1 F_VariableGetHash can return,
  // stores nothing.
  if (target && slot >= 0) vm::Variable_SetValue_Direct(target, slot, vm::kNoArrayIndex, &args[2]);
}

void F_VariableInstanceGetNames(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[1];
  args = PadArgs(args, argc, 1, pad);
  CScriptObject* target = Target(args, 0, self, other);
  RefArray* a = NewArray(0);
  // Handed to the result before the target is tested, so a missing target or one without a map
  // still answers an empty array.
  SetArray(result, a);
  if (!target || !target->HasMap()) return;
  // Sized for all own variables first and cut at the end to the names written. Five variables, one
  // of them without a known name, give a length of 4.
  ArrayResize(a, target->OwnVarCount());
  int32_t n = 0;
  target->ForEachVar([&](uint32_t key, RValue*) {
    const char* name = vm::Variable_GetName(int32_t(key));
    if (name[0] == '<' && name[1] == 'u') return;  // "<unknown variable>"
    if (n < a->length) SetValueString(&a->items[n++], name);
  });
  ArrayResize(a, n);
}

void F_VariableInstanceNamesCount(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[1];
  args = PadArgs(args, argc, 1, pad);
  CScriptObject* target = Target(args, 0, self, other);
  // -1 means no target, which keeps it apart from an object with no variables. The count includes
  // variables whose names F_VariableInstanceGetNames leaves out.
  SetReal(result, !target ? -1.0 : double(target->OwnVarCount()));
}

void F_VariableStructRemove(RValue&, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  CScriptObject* target = Target(args, 0, self, other);
  const char* name = vm::GetArgString(args, 1);
  // The name goes along with its slot so that RemoveSlot can make its second lookup.
  RemoveSlot(target, SlotOfName(name), name);
}

void F_StructRemoveFromHash(RValue&, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  RemoveSlot(Target(args, 0, self, other), vm::GetArgInt32(args, 1), nullptr);
}

void F_VariableGlobalExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue pad[1];
  args = PadArgs(args, argc, 1, pad);
  const int32_t slot = SlotOfName(vm::GetArgString(args, 0));
  bool found = false;
  // Existing takes both a successful read and a value that is not unset. Unlike in
  // F_VariableGlobalGet, built-in slots are not turned away.
  if (slot >= 0) {
    RValue v;
    v.kind = VALUE_UNSET;
    if (vm::Variable_GetValue_Direct(vm::Global_Object(), slot, vm::kNoArrayIndex, &v, false, false)) {
      found = RValue_GetKind(&v) != VALUE_UNSET;
      RValue_Free(&v);
    }
  }
  SetBool(result, found);
}

void F_VariableGlobalGet(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue pad[1];
  args = PadArgs(args, argc, 1, pad);
  const int32_t slot = SlotOfName(vm::GetArgString(args, 0));
  // One comparison covers both cases because an unknown name has slot -1. The result keeps what
  // the caller put in it.
  if (slot < vm::Variable_BuiltIn_Count()) return;  // built-in names and unknown names
  GetInto(result, vm::Global_Object(), slot);
}

void F_VariableGlobalSet(RValue&, void*, void*, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  const char* name = vm::GetArgString(args, 0);
  // Built-in names are left alone without an error; any other name gets a slot if it has none.
  if (!name || vm::Variable_BuiltIn_Find(name) >= 0) return;
  const int32_t slot = vm::Variable_GetOrAddSlot(name);
  if (slot < 0) return;
  vm::Global_Object();
  vm::Global_SetVariable(slot, vm::kNoArrayIndex, &args[1]);
}

void F_VariableGetHash(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue pad[1];
  args = PadArgs(args, argc, 1, pad);
  const char* name = vm::GetArgString(args, 0);
  // -1 marks a name that has no usable hash. The get, exists, set and remove forms that take a
  // hash all treat a negative slot as absent.
  if (!name || std::strcmp(name, "@@Dispose@@") == 0) {
    SetReal(result, -1);
    return;
  }
  // Adds the name when it is new, so a script can fetch the hash before any object has the
  // variable.
  SetReal(result, double(vm::Variable_GetOrAddSlot(name)));
}

}  // namespace builtins

// Forwards to the function of the same name in the namespace, so both share one body.
void F_VariableInstanceExists(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  builtins::F_VariableInstanceExists(result, self, other, argc, args);
}
void F_VariableInstanceGet(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  builtins::F_VariableInstanceGet(result, self, other, argc, args);
}
