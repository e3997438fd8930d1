// The loops' inline paths for the variable forms compiled code runs most: a plain struct's own
// variable read or written through the stack top (push.v / pop.v.v stacktop.name) and an element
// read of a local array (push.v local.name[]). Each completes the instruction exactly as the full
// handler would (vm_variables.cpp) or changes nothing and answers null, and the loop then runs the
// full handler. Field look-ups go straight to the object's own map through OwnVar's home-slot
// probe: no name look-up, no allocation.
#pragma once

#include <cstdint>
#include <cstring>

#include "value/gc_hooks.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/cell_writers_internal.h"
#include "vm/conversions.h"
#include "vm/number_ops_internal.h"
#include "vm/variables.h"
#include "vm/vm_internal.h"

namespace vm {

// The operand names a variable with its instance in the word, no index popped and no reference
// wanted.
inline bool FastVar_PlainRef(uint32_t r) {
  return (r & (kVarRefNoIndex | kVarRefInstInWord | kVarRefMakeRef | kVarRefInstRelative)) ==
         (kVarRefNoIndex | kVarRefInstInWord);
}

// The globals' cells by variable id, each found once in the globals object and kept while
// ScriptObject_CellEpoch stands (no global removed or replaced, the object neither cleared nor
// replaced; a cell never moves otherwise): a global's read or write is then one probe here.
// Direct-mapped; only cells found are kept, so a missing global always asks the object
// (vm_variables.cpp fills it).
struct GlobalCellEntry {
  int32_t slot;
  RValue* cell;
};
inline constexpr uint32_t kGlobalCellEntries = 1024;
struct GlobalCellTable {
  uint64_t epoch;  // 0 until the first look-up (the epoch starts at 1)
  GlobalCellEntry entries[kGlobalCellEntries];
};
extern GlobalCellTable g_GlobalCells;

// A global's cell when the cache holds it, else null (the object is asked then).
inline RValue* FastVar_CachedGlobalCell(int32_t slot) {
  const GlobalCellEntry& e = g_GlobalCells.entries[uint32_t(slot) % kGlobalCellEntries];
  return e.slot == slot && g_GlobalCells.epoch == ScriptObject_CellEpoch() ? e.cell : nullptr;
}

// The cell of the global push.g names when the cache holds it (pushed as DoPushGlobal pushes it
// when set); null for the rest (not cached: DoPushGlobal reads it, and reports it unset).
inline const RValue* FastVar_GlobalOf(const uint8_t* operand) {
  return FastVar_CachedGlobalCell(int32_t(LoadAs<uint32_t>(operand) & kVarRefSlotMask));
}

// A stack-top target that names an instance by id (o.x with o a number or a reference): the read
// by id's form (VM_ReadByIdPlain), which no struct path takes.
inline bool FastVar_IdTarget(uint32_t w, const uint8_t* sp) {
  if (Instr_Imm16(w) != VMI_StackTop) return false;
  const uint32_t k = RValue_GetKind(reinterpret_cast<const RValue*>(sp));
  return k == VALUE_REAL || k == VALUE_REF;
}

// The plain struct a stack-top target cell holds, or null.
inline CScriptObject* FastVar_Struct(const RValue* target) {
  if (RValue_GetKind(target) != VALUE_OBJECT || !target->obj) return nullptr;
  CScriptObject* o = target->obj;
  return o->objectKind == OBJECT_KIND_STRUCT ? o : nullptr;
}

// push.v stacktop.name: the target cell on top becomes the variable's value.
inline bool FastVar_ReadField(uint32_t w, uint8_t* sp, const uint8_t* operand) {
  if (Instr_Imm16(w) != VMI_StackTop) return false;
  const uint32_t r = LoadAs<uint32_t>(operand);
  if (!FastVar_PlainRef(r)) return false;
  RValue* t = CellAt(sp);
  CScriptObject* o = FastVar_Struct(t);
  if (!o) return false;
  const RValue* c = o->OwnVar(int32_t(r & kVarRefSlotMask));
  if (!c) return false;
  const uint32_t k = RValue_GetKind(c);
  // Unset cells report, arrays take an owner, bound properties call their getter: the handler's.
  if (k == VALUE_UNSET || k == VALUE_ARRAY || Property_Is(c)) return false;
  RValue_Free(t);
  CopyCellUnowned(t, c);
  if (Kind_IsManaged(k)) RValue_Copy(t, c);
  return true;
}

// The stack's value cell moved into an own variable `c` of `o` (no bound property) as the general
// store does it: the old value released, the new one's reference taken over, a struct or an
// array seen by the write barrier with `o` as its container. False (nothing changed) for what
// only the general store does: unset values, accessors, and undefined over a collectable value
// (which asks the collector for a pass). FastVar_MoveCollectable is the part for a collectable
// value in or out, out of line (vm_variables.cpp): the loop keeps only the plain case's code.
bool FastVar_MoveCollectable(CScriptObject* o, RValue* c, RValue* value);
__attribute__((always_inline)) inline bool FastVar_MoveInto(CScriptObject* o, RValue* c, RValue* value) {
  const uint32_t vk = RValue_GetKind(value);
  if (Kind_IsCollectable(vk) || Kind_IsCollectable(RValue_GetKind(c))) return FastVar_MoveCollectable(o, c, value);
  if (vk == VALUE_UNSET) return false;
  RValue_Free(c);
  CopyCellUnowned(c, value);
  return true;
}

// pop.v.v stacktop.name into an own variable of a plain struct (FastVar_MoveInto's values); the
// new stack pointer, or null.
inline uint8_t* FastVar_WriteField(uint32_t w, uint8_t* sp, const uint8_t* operand) {
  if (Instr_TypeByte(w) != 0x55 || Instr_Imm16(w) != VMI_StackTop) return nullptr;
  const uint32_t r = LoadAs<uint32_t>(operand);
  if (!FastVar_PlainRef(r)) return nullptr;
  RValue* t = CellAt(sp);
  CScriptObject* o = FastVar_Struct(t);
  if (!o) return nullptr;
  RValue* c = o->OwnVar(int32_t(r & kVarRefSlotMask));
  if (!c || !FastVar_MoveInto(o, c, CellAt(sp + 16))) return nullptr;
  RValue_Free(t);
  return sp + 32;
}

// The object a plain self or other access (instance in the word, no index, no reference) of a
// variable targets, or null for any other form.
inline CScriptObject* FastVar_OwnTarget(uint32_t w, const uint8_t* operand, const VMExecContext* ctx, int32_t* slot) {
  if (!Instr_HasOperand(w)) return nullptr;
  const int32_t instance = Instr_Imm16(w);
  if (instance != VMI_Self && instance != VMI_Other) return nullptr;
  const uint32_t r = LoadAs<uint32_t>(operand);
  if ((r & (kVarRefNoIndex | kVarRefInstInWord | kVarRefMakeRef | kVarRefInstRelative)) !=
      (kVarRefNoIndex | kVarRefInstInWord))
    return nullptr;
  *slot = int32_t(r & kVarRefSlotMask);
  return static_cast<CScriptObject*>(instance == VMI_Self ? ctx->self : ctx->other);
}

// The instance built-in a slot names, when its value is stored in a field
// (builtin_variables.h); null for anything else (its routines run then).
inline const BuiltinVariable* FastVar_BuiltinField(int32_t slot) {
  return BuiltinField_ReadAt(slot) ? &Variable_BuiltIn_Table().entries[slot] : nullptr;
}

// A read by field of a built-in (`at`: BuiltinField_ReadAt's): it starts as every read does (no
// index error, an instance found) and pushes the value its getter would answer.
inline uint8_t* FastVar_PushBuiltinField(uint32_t at, const CScriptObject* o, uint8_t* sp) {
  Array_IndexError() = ArrayIndexError{};
  Variable_NoInstance() = false;
  sp -= 16;
  // One 16-byte store (BuiltinField_Read's value), so the next whole-cell read of it is forwarded.
  StoreRealCell(CellAt(sp), BuiltinField_RealAt(at, o));
  return sp;
}

// push.v self.name of an own variable holding a plain value, or of a built-in stored in a field:
// the value pushed as the general read (vm_variables.cpp) pushes it (its read runs with no
// container, so an object takes no barrier); null for anything else (not set, arrays, bound
// properties, inherited, built-ins with getters), with nothing changed.
__attribute__((always_inline)) inline uint8_t* FastVar_ReadOwn(uint32_t w, uint8_t* sp, const uint8_t* operand,
                                                             const VMExecContext* ctx) {
  int32_t slot;
  CScriptObject* o = FastVar_OwnTarget(w, operand, ctx, &slot);
  if (!o) return nullptr;
  // Low slots are an instance's built-ins; on a struct they are members like any other (x, y).
  // Those kept in a field are one load of the slot's offset and one of the value (the others, and
  // low slots on any other kind of object, take the general read).
  if (slot < 10000 && o->objectKind != OBJECT_KIND_STRUCT) {
    const uint32_t at = BuiltinField_ReadAt(slot);
    return at && o->objectKind == OBJECT_KIND_INSTANCE ? FastVar_PushBuiltinField(at, o, sp) : nullptr;
  }
  const RValue* c = o->OwnVar(slot);
  if (!c) return nullptr;
  const uint32_t k = RValue_GetKind(c);
  if (k == VALUE_UNSET || k == VALUE_ARRAY || Property_Is(c)) return nullptr;
  sp -= 16;
  RValue* dst = CellAt(sp);
  CopyCellUnowned(dst, c);
  if (k == VALUE_STRING) RefString_AddRef(c->str);
  return sp;
}

// The errors a store reports after it ran (vm_variables.cpp): the index error the access left,
// else a write that failed.
void VM_ReportStoreErrors(VMExecContext* ctx, int32_t instance, int32_t slot, int32_t index, bool stored);

// pop.v.v self.x of a real into a built-in stored in a field: by field where the setter is a plain
// store, else through the entry's setter, with the store's errors; null for anything else.
inline uint8_t* FastVar_WriteBuiltinField(uint32_t w, CScriptObject* o, int32_t slot, uint8_t* sp,
                                          const VMExecContext* ctx) {
  const BuiltinVariable* e = FastVar_BuiltinField(slot);
  RValue* value = CellAt(sp);
  if (!e || !e->canSet || RValue_GetKind(value) != VALUE_REAL) return nullptr;
  Array_IndexError() = ArrayIndexError{};
  const bool stored =
      BuiltinField_Store(e->field, o, value) || e->setter(reinterpret_cast<CInstance*>(o), kNoArrayIndex, value);
  if (!stored || Array_IndexError().set)
    VM_ReportStoreErrors(const_cast<VMExecContext*>(ctx), Instr_Imm16(w), slot, kNoArrayIndex, stored);
  return sp + 16;  // a real: nothing to release
}

// pop.v.v self.name into a plain struct's or instance's own variable, under the stack-top store's
// fast conditions (no collectable value in or out, no bound property): the stack's reference moves
// into the variable; or into an instance's built-in stored in a field. Null: nothing changed.
inline uint8_t* FastVar_WriteOwn(uint32_t w, uint8_t* sp, const uint8_t* operand, const VMExecContext* ctx) {
  if (Instr_TypeByte(w) != 0x55) return nullptr;
  int32_t slot;
  CScriptObject* o = FastVar_OwnTarget(w, operand, ctx, &slot);
  if (!o) return nullptr;
  // Instances go the general way while rollback checks their writes.
  if (o->objectKind == OBJECT_KIND_INSTANCE) {
    if (ManagedObject_Rules().mode) return nullptr;
    if (slot < 10000) return FastVar_WriteBuiltinField(w, o, slot, sp, ctx);
  } else if (o->objectKind != OBJECT_KIND_STRUCT) {
    return nullptr;
  }
  RValue* c = o->OwnVar(slot);
  if (!c || !FastVar_MoveInto(o, c, CellAt(sp))) return nullptr;
  return sp + 16;
}

// pop.v.i / pop.v.d self.name (or other.name) into a plain struct's or instance's own variable
// that is no bound property: the real the general store makes of the number; null for anything
// else (built-ins, instances while rollback checks their writes), with nothing changed.
__attribute__((always_inline)) inline bool FastVar_OwnNumberForm(uint32_t w) {
  const uint32_t t2 = Instr_Type2(w);
  return Instr_Type1(w) == VMT_Variable && (t2 == VMT_Int || t2 == VMT_Double);
}
inline uint8_t* FastVar_WriteOwnNumber(uint32_t w, uint8_t* sp, const uint8_t* operand, const VMExecContext* ctx) {
  const uint32_t t2 = Instr_Type2(w);
  if (!FastVar_OwnNumberForm(w)) return nullptr;
  int32_t slot;
  CScriptObject* o = FastVar_OwnTarget(w, operand, ctx, &slot);
  if (!o) return nullptr;
  if (o->objectKind == OBJECT_KIND_INSTANCE ? ManagedObject_Rules().mode || slot < 10000
                                            : o->objectKind != OBJECT_KIND_STRUCT)
    return nullptr;
  RValue* c = o->OwnVar(slot);
  if (!c || Property_Is(c)) return nullptr;
  const uint32_t ck = RValue_GetKind(c);
  if (ck == VALUE_ACCESSOR) return nullptr;
  RValue_Free(c);
  if (t2 == VMT_Int) {
    StoreRealCell(c, double(LoadAs<int32_t>(sp)));
    return sp + 4;
  }
  StoreRealCell(c, LoadAs<double>(sp));
  return sp + 8;
}

// The element a cell's array holds at index, copied out with its own reference as the element
// read gives it (the array takes an owner); false: no array, out of range, unset or a property.
// The element a cell's array holds at index, as the element read finds it (the array takes an
// owner); null: no array, out of range, unset or a property.
__attribute__((always_inline)) inline const RValue* FastVar_ElementCell(const RValue* cell, int32_t index) {
  if (RValue_GetKind(cell) != VALUE_ARRAY || !cell->arr) return nullptr;
  RefArray* a = cell->arr;
  if (index < 0 || index >= a->length) return nullptr;
  const RValue* e = &a->items[index];
  const uint32_t k = RValue_GetKind(e);
  if (k == VALUE_UNSET || Property_Is(e)) return nullptr;
  if (a->owner == 0) a->owner = Array_CurrentOwner();
  g_LastArrayContainer = nullptr;
  return e;
}

__attribute__((always_inline)) inline bool FastVar_Element(const RValue* cell, int32_t index, RValue* out) {
  const RValue* e = FastVar_ElementCell(cell, index);
  if (!e) return false;
  // One masked copy: a field store into a spilled copy stalls the 16-byte load that moves it on.
  CopyCellUnowned(out, e);
  if (Kind_IsManaged(RValue_GetKind(e))) RValue_Copy(out, e);
  return true;
}

// conv.v.i of a number cell, as an element index; false for any other kind.
__attribute__((always_inline)) inline bool FastVar_Index(const RValue* c, int32_t* index) {
  const uint32_t k = RValue_GetKind(c);
  if (k == VALUE_REAL || k == VALUE_BOOL) *index = TruncToInt32(c->val);
  else if (k == VALUE_INT32) *index = c->v32;
  else return false;
  return true;
}

// The element form of a local's operand: its instance in the word, an index popped, no reference.
inline bool FastVar_LocalElementRef(uint32_t r) {
  return (r & (kVarRefNoIndex | kVarRefInstInWord | kVarRefMakeRef | kVarRefInstRelative)) == kVarRefInstInWord;
}
// push.v local.name[]: an element of a local array, the int32 index on top. FastVar_ReadElementOf
// is the read of the local's cell (null: not laid out) with the form known.
__attribute__((always_inline)) inline uint8_t* FastVar_ReadElementOf(const RValue* cell, uint8_t* sp) {
  RValue v;
  if (!cell || !FastVar_Element(cell, LoadAs<int32_t>(sp), &v)) return nullptr;
  sp -= 12;
  *CellAt(sp) = v;
  return sp;
}
inline uint8_t* FastVar_ReadLocalElement(uint32_t w, uint8_t* sp, const uint8_t* operand, const VMExecContext* ctx) {
  if (Instr_Imm16(w) != VMI_Local || !FastVar_LocalElementRef(LoadAs<uint32_t>(operand))) return nullptr;
  return FastVar_ReadElementOf(Local_Cell(ctx, Local_CellOf(ctx, operand)), sp);
}

// The element write both fast paths make: at most one past the end (an append into spare room),
// never onto a property; `value` holds no reference that needs counting. false: nothing changed.
__attribute__((always_inline)) inline bool FastVar_StoreIntoElement(RefArray* a, int32_t index, const RValue* value) {
  if (index < 0 || index > a->length || index >= a->capacity) return false;
  RValue* e = &a->items[index];
  if (index == a->length) {
    RValue_SetReal(e, 0);  // what growing leaves in a new cell
    e->v64 = 0;
    ++a->length;
  } else if (Property_Is(e)) {
    return false;
  }
  if (a->owner == 0) a->owner = Array_CurrentOwner();
  RValue_Free(e);
  CopyCellUnowned(e, value);
  return true;
}

// pop.v.v local.name[]: a plain value into an element of a local array the running code may write
// without a copy, the int32 index on top and at most one past the end (an append into spare
// room); the new stack pointer, or null. FastVar_WriteElementOf is the write into the local's cell
// (null: not laid out) with the form known.
__attribute__((always_inline)) inline uint8_t* FastVar_WriteElementOf(RValue* cell, uint8_t* sp) {
  if (!cell || RValue_GetKind(cell) != VALUE_ARRAY || !cell->arr) return nullptr;
  RefArray* a = cell->arr;
  if ((a->flags & 1) || (Array_CopyOnWrite() && a->owner != Array_CurrentOwner() && a->refcount != 1)) return nullptr;
  const int32_t index = LoadAs<int32_t>(sp);
  RValue* value = CellAt(sp + 4);
  const uint32_t vk = RValue_GetKind(value);
  if (Kind_IsCollectable(vk) || vk == VALUE_UNSET) return nullptr;
  // The stack's reference moves into the element.
  return FastVar_StoreIntoElement(a, index, value) ? sp + 20 : nullptr;
}
__attribute__((always_inline)) inline uint8_t* FastVar_WriteLocalElement(uint32_t w, uint8_t* sp, const uint8_t* operand, const VMExecContext* ctx) {
  if (Instr_TypeByte(w) != 0x55 || Instr_Imm16(w) != VMI_Local || !FastVar_LocalElementRef(LoadAs<uint32_t>(operand)))
    return nullptr;
  return FastVar_WriteElementOf(Local_Cell(ctx, Local_CellOf(ctx, operand)), sp);
}

}  // namespace vm
