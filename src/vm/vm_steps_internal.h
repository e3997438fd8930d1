// The arithmetic of the loop's hot steps (vm_loop.cpp), inlined there: each works on the stack
// pointer, a cell or a register step's record and returns null (or false) when the instruction's own
// handler must run instead, so the loop keeps only the control flow.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vm/fast_vars_internal.h"
#include "vm/hooks.h"
#include "vm/number_ops_internal.h"
#include "vm/vm_internal.h"

namespace vm {

// push.v of a variable the fast reads cover; null: the handler's path.
__attribute__((always_inline)) inline uint8_t* Step_PushVariable(uint32_t w, uint8_t* sp, const uint8_t* operand,
                                                                 const VMExecContext* ctx) {
  if (FastVar_ReadField(w, sp, operand)) return sp;
  if (uint8_t* next = FastVar_ReadOwn(w, sp, operand, ctx)) return next;
  return FastVar_ReadLocalElement(w, sp, operand, ctx);
}

// push of a constant; null: the handler's path (push.v has its own step, above).
__attribute__((always_inline)) inline uint8_t* Step_Push(uint32_t w, uint8_t* sp, const uint8_t* operand) {
  switch ((w >> 16) & 15) {
    case VMT_Double:
    case VMT_Long:
      std::memcpy(sp - 8, operand, 8);
      return sp - 8;
    case VMT_Float:
    case VMT_Int:
    case VMT_Bool:
      std::memcpy(sp - 4, operand, 4);
      return sp - 4;
    case VMT_Error:
      StoreAs<int32_t>(sp - 4, Instr_Imm16(w));
      return sp - 4;
    default:
      return nullptr;
  }
}

// A set cell copied onto the stack (with its own reference); null: missing or unset.
__attribute__((always_inline)) inline uint8_t* Step_PushCell(uint8_t* sp, const RValue* src) {
  if (!src || src->kind == VALUE_UNSET) return nullptr;
  sp -= 16;
  RValue* dst = CellAt(sp);
  CopyCellUnowned(dst, src);
  if (Kind_IsManaged(RValue_GetKind(src))) RValue_Copy(dst, src);
  return sp;
}

// pop.v.v into a whole local (the pre-decoder gives this op id to no other form): the stack's cell
// moves in (one reference, no count traffic); null: the handler's path (a local not laid out). The
// other forms have their own op id (the element store's fast path).
__attribute__((always_inline)) inline uint8_t* Step_LocalStore(uint8_t* sp, RValue* cell) {
  if (!cell) return nullptr;
  RValue_Free(cell);
  *cell = *CellAt(sp);
  return sp + 16;
}

// The conversions of numbers between the stack's forms; null: the handler's path.
__attribute__((always_inline)) inline uint8_t* Step_Conv(uint32_t w, uint8_t* sp) {
  const uint32_t tb = (w >> 16) & 0xFF;
  if (tb == 0x52) {  // int -> cell
    const int32_t i = LoadAs<int32_t>(sp);
    StoreRealCell(CellAt(sp - 12), double(i));
    return sp - 12;
  }
  if (tb == 0x50) {  // double -> cell
    const double d = LoadAs<double>(sp);
    StoreRealCell(CellAt(sp - 8), d);
    return sp - 8;
  }
  if (tb != 0x45 && tb != 0x25) return nullptr;
  const RValue* c = CellAt(sp);
  const uint32_t k = RValue_GetKind(c);
  if (tb == 0x45 && (k == VALUE_REAL || k == VALUE_BOOL)) {  // cell -> bool
    StoreAs<int32_t>(sp + 12, c->val > 0.5 ? 1 : 0);
    return sp + 12;
  }
  if (tb == 0x25 && (k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_INT32)) {  // cell -> int (an index)
    StoreAs<int32_t>(sp + 12, k == VALUE_INT32 ? c->v32 : TruncToInt32(c->val));
    return sp + 12;
  }
  return nullptr;
}

// pop.v.i / pop.v.d into a whole local that holds no reference ("var i = 0"): the real the
// handler stores; null: the handler's path (other forms, a cell with a reference or a property).
__attribute__((always_inline)) inline uint8_t* Step_PopNumberToLocal(uint32_t w, uint8_t* sp, const uint8_t* operand,
                                                                     const VMExecContext* ctx) {
  const uint32_t t2 = Instr_Type2(w);
  if ((t2 != VMT_Int && t2 != VMT_Double) || Instr_Type1(w) != VMT_Variable || Instr_Imm16(w) != VMI_Local ||
      !Instr_HasOperand(w))
    return nullptr;
  const uint32_t r = LoadAs<uint32_t>(operand);
  if ((r & (kVarRefNoIndex | kVarRefInstInWord | kVarRefMakeRef | kVarRefInstRelative)) !=
      (kVarRefNoIndex | kVarRefInstInWord))
    return nullptr;
  const VMLocals* L = ctx->locals;
  const uint32_t idx = L ? Local_CellOf(ctx, operand) : kNoLocalCell;
  if (!L || idx >= uint32_t(L->count)) return nullptr;
  RValue* c = &L->cells[idx];
  const uint32_t old = RValue_GetKind(c);
  if (old != VALUE_REAL && old != VALUE_INT32 && old != VALUE_INT64 && old != VALUE_BOOL && old != VALUE_UNDEFINED &&
      old != VALUE_UNSET)
    return nullptr;
  if (t2 == VMT_Int) {
    StoreRealCell(c, double(LoadAs<int32_t>(sp)));
    return sp + 4;
  }
  StoreRealCell(c, LoadAs<double>(sp));
  return sp + 8;
}

// popz.v of a cell that holds nothing to release (a number, a struct: a call's unused result),
// emptied as the handler empties it; null: the handler's path (strings, arrays, pointers, unset).
__attribute__((always_inline)) inline uint8_t* Step_PopzCell(uint32_t w, uint8_t* sp) {
  if (Instr_Type1(w) != VMT_Variable || Instr_Opcode(w) != OP_popz) return nullptr;
  const uint32_t k = RValue_GetKind(CellAt(sp));
  if (k == VALUE_STRING || k == VALUE_ARRAY || k == VALUE_PTR || k == VALUE_UNSET) return nullptr;
  StoreCell(CellAt(sp), 0, VALUE_UNDEFINED);
  return sp + 16;
}

// dup.v 0 (one cell: a method call's receiver), counted as the handler counts it; null: the
// handler's path (more cells, other types, the swap form).
__attribute__((always_inline)) inline uint8_t* Step_Dup(uint32_t w, uint8_t* sp) {
  if (Instr_TypeByte(w) != VMT_Variable || (w & 0xFFFFu) != 0) return nullptr;
  RValue* c = CellAt(sp - 16);
  const RValue* top = CellAt(sp);
  const uint32_t k = RValue_GetKind(top);
  CopyCellUnowned(c, top);
  // A struct takes only the barrier RValue_Copy would give it.
  if (k == VALUE_OBJECT) {
    if (c->obj) GC_WriteBarrier(GC_ContainerTop(), c->obj);
  } else if (Kind_IsManaged(k)) {
    RValue_Copy(c, c);
  }
  return sp - 16;
}

// neg.v of a real cell (a bool cell keeps its kind, as in the handler); null: the handler's path.
__attribute__((always_inline)) inline uint8_t* Step_Neg(uint32_t w, uint8_t* sp) {
  if (Instr_Type1(w) != VMT_Variable || RValue_GetKind(CellAt(sp)) != VALUE_REAL) return nullptr;
#if defined(__SSE2__)
  // The sign flipped in a copy of the whole cell, stored whole: the next step reads it whole.
  const __m128i sign = _mm_set_epi64x(0, int64_t(0x8000000000000000ull));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sp), _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<__m128i*>(sp)), sign));
#else
  CellAt(sp)->val = -CellAt(sp)->val;
#endif
  return sp;
}

// set of two numbers; null: the handler's path (NaN rules, other types).
__attribute__((always_inline)) inline uint8_t* Step_Set(uint32_t w, uint8_t* sp) {
  const uint32_t tb = (w >> 16) & 0xFF;
  const uint32_t kind = (w >> 8) & 0xF;
  bool res;
  uint32_t size;
  if (tb == 0x55 && RValue_GetKind(CellAt(sp)) == VALUE_REAL && RValue_GetKind(CellAt(sp + 16)) == VALUE_REAL) {
    if (!Compare_Reals(kind, CellAt(sp + 16)->val, CellAt(sp)->val, &res)) return nullptr;
    size = 32;
  } else if (tb == 0x52 && RValue_GetKind(CellAt(sp + 4)) == VALUE_REAL) {
    res = Compare_Mixed(kind, CellAt(sp + 4)->val, double(LoadAs<int32_t>(sp)));
    size = 20;
  } else if (tb == 0x22) {
    res = CompareDecideInt(kind, LoadAs<int32_t>(sp + 4), LoadAs<int32_t>(sp));
    size = 8;
  } else {
    // Any other pair of numbers (int32 and int64 cells, .l and .d operands).
    Opnd R, L;
    uint8_t* p = sp;
    if (!StackNumber(tb & 15, p, &R) || !StackNumber(tb >> 4, p, &L) || !CompareNumbers(kind, L, R, &res))
      return nullptr;
    StoreAs<int32_t>(p - 4, res ? 1 : 0);
    return p - 4;
  }
  StoreAs<int32_t>(sp + size - 4, res ? 1 : 0);
  return sp + size - 4;
}

// A register step's operand as a real: a constant (an integer one as a real), or a real cell at
// its place; false: the general path decides.
__attribute__((always_inline)) inline bool Step_RegReal(uint32_t base, int32_t v, double k, const RValue* lcells,
                                                        uint32_t lcount, const uint8_t* sp,
                                                        const VMExecContext* ctx, double* out) {
  if (RegBase_IsConst(base)) {
    *out = k;
    return true;
  }
  const RValue* c = Reg_Cell(base, v, lcells, lcount, sp, ctx);
  if (!c || RValue_GetKind(c) != VALUE_REAL) return false;
  *out = c->val;
  return true;
}

// The element steps (register_form.cpp: a[i], a[i] = v). Each answers false, having changed
// nothing, for anything but the plain case, and the loop takes the general road from the step's
// first instruction: the element handlers' errors, copies and property rules stay theirs.

// The array variable's cell: a local's (within the frame's count: the step checked needLocals),
// an argument's, or self's own variable (no instance built-in, none inherited, and for a write no
// instance while rollback checks writes); null: the general road.
template <uint32_t kArr, bool kWrite>
__attribute__((always_inline)) inline RValue* RegElem_ArrayCell(const RegStep& f, RValue* lcells,
                                                                const VMExecContext* ctx) {
  if constexpr (kArr == 0) {
    return &lcells[f.a];
  } else if constexpr (kArr == 1) {
    return const_cast<RValue*>(Fuse_SlotCell(uint32_t(f.a), ctx, FS_Arg));
  } else {
    auto* o = static_cast<CScriptObject*>(ctx->self);
    if (!o) return nullptr;
    if (o->objectKind != OBJECT_KIND_STRUCT) {
      if (f.a < 10000) return nullptr;
      if (kWrite && (o->objectKind != OBJECT_KIND_INSTANCE || ManagedObject_Rules().mode)) return nullptr;
    }
    return o->OwnVar(f.a);
  }
}

// The index as conv.v.i makes it of a number cell (a local, the stack's top, an argument), or an
// integer constant; false: another kind.
template <uint32_t kIdx>
__attribute__((always_inline)) inline bool RegElem_Index(const RegStep& f, const RValue* lcells, const uint8_t* sp,
                                                         const VMExecContext* ctx, int32_t* index) {
  if constexpr (kIdx == RB_Int) {
    *index = f.b;
    return true;
  } else {
    const RValue* c = kIdx == RB_Local   ? &lcells[f.b]
                      : kIdx == RB_Stack ? reinterpret_cast<const RValue*>(sp)
                                         : Fuse_SlotCell(uint32_t(f.b), ctx, FS_Arg);
    return c && FastVar_Index(c, index);
  }
}

// The set element an array cell holds at index, as the element read takes it; null: no array,
// out of range, unset or a property. Nothing is changed until RegElem_Took.
__attribute__((always_inline)) inline const RValue* RegElem_Of(const RValue* cell, int32_t index) {
  if (RValue_GetKind(cell) != VALUE_ARRAY || !cell->arr) return nullptr;
  const RefArray* a = cell->arr;
  if (index < 0 || index >= a->length) return nullptr;
  const RValue* e = &a->items[index];
  if (RValue_GetKind(e) == VALUE_UNSET || Property_Is(e)) return nullptr;
  return e;
}
// What the element read leaves behind: the array's owner, no container taken; a read of self's
// variable starts as every variable read does (no index error, an instance found).
template <uint32_t kArr>
__attribute__((always_inline)) inline void RegElem_Took(RefArray* a) {
  if constexpr (kArr == 2) {
    Array_IndexError() = ArrayIndexError{};
    Variable_NoInstance() = false;
  }
  if (a->owner == 0) a->owner = Array_CurrentOwner();
  g_LastArrayContainer = nullptr;
}

// value into the element at index of the array cell, as the element store makes it when it needs
// no copy (not immutable; copy-on-write off, or the running owner's, or no other reference) and
// the element exists or is one past the end in spare room. `moves`: the value is a stack cell whose
// reference goes into the element; else the element takes a reference of its own (a local's or an
// argument's value, never an array: the general road's pushed copy would count for the copy rule).
// A struct or an array goes through the store's own barrier (out of line), into an element that
// exists.
__attribute__((always_inline)) inline bool RegElem_Store(RValue* cell, int32_t index, RValue* value, bool moves,
                                                         CScriptObject* self) {
  if (RValue_GetKind(cell) != VALUE_ARRAY || !cell->arr) return false;
  RefArray* a = cell->arr;
  if ((a->flags & 1) || (Array_CopyOnWrite() && a->owner != Array_CurrentOwner() && a->refcount != 1)) return false;
  const uint32_t vk = RValue_GetKind(value);
  if (vk == VALUE_UNSET) return false;
  if (Kind_IsCollectable(vk)) {
    if ((!moves && vk != VALUE_OBJECT) || index < 0 || index >= a->length) return false;
    if (a->owner == 0) a->owner = Array_CurrentOwner();
    Array_SetElement(cell, value, self, index);
    if (moves) RValue_Free(value);
    return true;
  }
  if (!FastVar_StoreIntoElement(a, index, value)) return false;
  if (!moves && Kind_IsManaged(vk)) RValue_Copy(&a->items[index], value);
  return true;
}

// The script a call.i enters without the handler: verified, all its arguments given, no
// constructor, no tracing; else null.
__attribute__((always_inline)) inline CCode* Step_QuickCallee(uint32_t w, const uint8_t* operand) {
  const std::vector<ScriptRecord>* table = g_VM.scripts;
  const uint32_t index = uint32_t(LoadAs<int32_t>(operand)) - 100000u;
  if (!table || index >= table->size()) return nullptr;
  const ScriptRecord& r = (*table)[index];
  CCode* c = r.code;
  if (c && c->bytecode && c->entryReady && !g_VM.trace && !((c->flags | r.flags) & kCodeConstructor) &&
      int32_t(c->argCount) <= int32_t(w & 0xFFFF))
    return c;
  return nullptr;
}

}  // namespace vm
