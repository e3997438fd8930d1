// Instruction handlers the loops call out to: variables, stack shuffles, conversions, arithmetic,
// comparisons, calls, returns and with-environments.
#include <strings.h>

#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/convert_internal.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {

namespace {

inline uint32_t StackSize(uint32_t t) { return g_VMStackSize[t & 15]; }

// Moves a cell (ownership included) into a variable's cell.
inline void MoveInto(RValue* dst, RValue* src) {
  RValue_Free(dst);
  *dst = *src;
  RValue_SetUndefined(src);
}

inline void CopyOut(RValue* dst, const RValue* src) {
  *dst = *src;
  dst->flags &= ~kValueOwned;
  if (Kind_IsManaged(RValue_GetKind(src))) RValue_Copy(dst, src);
}

inline uint8_t* PushCell(uint8_t* sp, const RValue& v) {
  sp -= 16;
  *CellAt(sp) = v;
  return sp;
}

// Releases `n` argument cells at sp and drops them.
inline uint8_t* DropArgs(uint8_t* sp, int32_t n) {
  for (int32_t i = 0; i < n; ++i) RValue_Free(CellAt(sp + 16 * i));
  return sp + 16 * n;
}

const char* InstanceName(int32_t instance) {
  switch (instance) {
    case VMI_Self: return "self";
    case VMI_Other: return "other";
    case VMI_Global: return "global";
    case VMI_Builtin: return "builtin";
    case VMI_Local: return "local";
    case VMI_Argument: return "argument";
    default: {
      static thread_local char buf[16];
      std::snprintf(buf, sizeof buf, "%d", instance);
      return buf;
    }
  }
}

// Reference operand fields.
struct VarRef {
  int32_t instance;
  int32_t index = kNoArrayIndex;
  int32_t slot = -1;
  bool makeRef = false;
  bool instanceInWord = true;
};

VarRef DecodeRef(uint32_t w, uint8_t*& sp, const uint8_t* operand, bool popIndexRule) {
  VarRef ref;
  ref.instance = Instr_Imm16(w);
  if (!Instr_HasOperand(w)) return ref;
  const uint32_t r = LoadAs<uint32_t>(operand);
  ref.makeRef = (r & kVarRefMakeRef) != 0;
  bool popIndex;
  if (popIndexRule) popIndex = !((r & kVarRefNoIndex) && !(r & kVarRefMakeRef));  // reads
  else popIndex = !(r & kVarRefNoIndex);                                           // writes
  if (popIndex) {
    ref.index = LoadAs<int32_t>(sp);
    sp += 4;
  }
  if (!(r & kVarRefInstInWord)) {
    ref.instance = LoadAs<int32_t>(sp);
    sp += 4;
    ref.instanceInWord = false;
  }
  ref.slot = int32_t(r & kVarRefSlotMask);
  if (r & kVarRefInstRelative) ref.instance += 100000;
  return ref;
}

void* FirstTarget(int32_t code, void* self) {
  auto gather = VM_Hooks().gatherWith;
  if (!gather) return nullptr;
  std::vector<void*> targets;
  gather(code, self, &targets);
  return targets.empty() ? nullptr : targets.front();
}

// The argument number an argument variable names, or -1 (not an argument variable).
int32_t ArgumentNumber(int32_t slot, int32_t* index) {
  const int32_t rel = VM_Hooks().argumentRelativeSlot;
  if (slot == rel + 1) {
    const int32_t n = *index;
    *index = kNoArrayIndex;
    return n;
  }
  if (slot >= rel + 2 && slot <= rel + 17) return slot - rel - 2;
  return -1;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Variables (the object model is a stand-in: self/other/instances go through hooks).

static uint8_t* VarRead(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  VarRef ref = DecodeRef(w, sp, operand, true);
  VMHooks& hooks = VM_Hooks();
  const bool stackTop = ref.instanceInWord && ref.instance == VMI_StackTop;
  const bool keyed = ref.instanceInWord && ref.instance == VMI_Keyed;
  RValue result{};
  result.kind = VALUE_UNSET;
  bool found = false;
  bool noInstance = false;

  if (stackTop || keyed) {
    RValue target = *CellAt(sp);
    sp += 16;
    if (keyed) {
      // Keyed access needs arrays and structs.
      RValue_Free(&target);
      RValue_Free(CellAt(sp));
      RValue_SetUndefined(CellAt(sp));
      VMError(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", ref.instance,
              VM_VariableName(ref.slot), ref.slot, ref.index);
      return sp;
    }
    const uint32_t k = RValue_GetKind(&target);
    void* obj = nullptr;
    if (k == VALUE_OBJECT || k == VALUE_PTR) obj = target.ptr, found = true;
    else if (k == VALUE_UNDEFINED || k == VALUE_UNSET) {
      RuntimeError("Variable %s.%s(%d, %d) cannot be resolved.", InstanceName(ref.instance),
                   VM_VariableName(ref.slot), ref.slot, ref.index);
      found = true;
    } else if (k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_REF) {
      const int32_t c = k == VALUE_REAL || k == VALUE_BOOL ? TruncI32(target.val) : target.v32;
      obj = FirstTarget(c, ctx->self);
      if (!obj) RuntimeError("Unable to find instance for object index %d", c);
      found = true;
    } else {
      RuntimeError("Unable to get object for index %d\n", 0);
      found = true;
    }
    if (obj && hooks.getVar) hooks.getVar(obj, ref.slot, ref.index, &result);
    RValue_Free(&target);
    if (result.kind == VALUE_UNSET) RValue_SetUndefined(&result);
    sp -= 16;
    *CellAt(sp) = result;
    return sp;
  }

  switch (ref.instance) {
    case VMI_Self:
    case VMI_Other: {
      void* t = ref.instance == VMI_Self ? ctx->self : ctx->other;
      if (t && hooks.getVar) found = hooks.getVar(t, ref.slot, ref.index, &result);
      break;
    }
    case VMI_Noone:
      noInstance = true;
      break;
    case VMI_Global: {
      const RValue* c = Global_Cell(ref.slot, false);
      if (ref.index == kNoArrayIndex) {
        found = true;
        if (c) CopyOut(&result, c);
      }
      break;
    }
    case VMI_Builtin:
      if (ref.slot >= 0 && ref.slot < hooks.builtinVarCount && hooks.builtinVarGet) {
        RValue_SetReal(&result, 0);
        found = hooks.builtinVarGet(ctx->self, ref.slot, ref.index, &result);
      } else if (ctx->self && hooks.getVar) {
        found = hooks.getVar(ctx->self, ref.slot, ref.index, &result);
      }
      break;
    case VMI_Local:
    case VMI_LocalOrSelf: {
      if (ctx->locals && (ref.instance == VMI_Local || ref.slot >= 100000)) {
        RValue* c = Locals_Cell(ctx->locals, ref.slot);
        if (c && ref.index == kNoArrayIndex) {
          found = true;
          CopyOut(&result, c);
        }
      } else if (ref.instance == VMI_LocalOrSelf && ctx->self && hooks.getVar) {
        found = hooks.getVar(ctx->self, ref.slot, ref.index, &result);
      }
      break;
    }
    case VMI_ArgumentScope: {
      const int32_t a = ref.slot & 0xFF, d = (ref.slot >> 8) & 0xFF;
      if (d != 0) {
        VMError(ctx, "Unable to find any instance for argument scope '%d / %d'", a, d);
        RValue_SetUndefined(&result);
        break;
      }
      found = true;
      if (a < ctx->argCount) CopyOut(&result, &ctx->args[a]);
      else RValue_SetUndefined(&result);
      break;
    }
    case VMI_Unset:
      found = true;
      break;
    case VMI_Argument: {
      int32_t index = ref.index;
      const int32_t n = ArgumentNumber(ref.slot, &index);
      if (n < 0) break;
      if (index != kNoArrayIndex) break;  // element reads need arrays
      found = true;
      if (n < ctx->argCount) CopyOut(&result, &ctx->args[n]);
      else RValue_SetUndefined(&result);
      break;
    }
    case VMI_Static:
      break;
    default:
      if (ref.instance == VMI_StackTop || ref.instance == VMI_Keyed) {
        // Came off the stack rather than the word: its target cells were never verified.
        VMError(ctx, "Push :: Execution Error - Variable references invalid object (%d).%s", ref.instance,
                VM_VariableName(ref.slot));
        break;
      }
      if (void* t = FirstTarget(ref.instance, ctx->self)) {
        if (hooks.getVar) found = hooks.getVar(t, ref.slot, ref.index, &result);
      } else {
        noInstance = true;
      }
      break;
  }

  if (found && result.kind == VALUE_UNSET) {
    VMError(ctx, "Variable %s.%s(%d, %d) not set before reading it.", InstanceName(ref.instance),
            VM_VariableName(ref.slot), ref.slot, ref.index);
  } else if (!found) {
    if (noInstance)
      VMError(ctx, "Unable to find any instance for object index '%d' name '%s'", ref.instance, "<undefined>");
    else
      VMError(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", ref.instance,
              VM_VariableName(ref.slot), ref.slot, ref.index);
  }
  if (result.kind == VALUE_UNSET) RValue_SetUndefined(&result);
  return PushCell(sp, result);
}

uint8_t* VM_Push(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  switch (Instr_Type1(w)) {
    case VMT_Double:
    case VMT_Long:
      sp -= 8;
      std::memcpy(sp, operand, 8);
      return sp;
    case VMT_Float:
    case VMT_Int:
    case VMT_Bool:
      sp -= 4;
      std::memcpy(sp, operand, 4);
      return sp;
    case VMT_Error:
      sp -= 4;
      StoreAs<int32_t>(sp, Instr_Imm16(w));
      return sp;
    case VMT_String: {
      const int32_t idx = LoadAs<int32_t>(operand);
      const VMHooks& h = VM_Hooks();
      RefString* s = nullptr;
      if (idx >= 0 && idx < h.stringCount && h.strings) s = RefString_New(h.strings[idx]);
      else VMError(ctx, "Push :: string index %d out of range %d", idx, h.stringCount);
      sp -= 8;
      StoreAs<RefString*>(sp, s);
      return sp;
    }
    case VMT_DebugString:
      sp -= 8;
      StoreAs<RefString*>(sp, nullptr);
      return sp;
    case VMT_Variable:
      return VarRead(w, sp, operand, ctx);
    default:
      return sp;
  }
}

uint8_t* DoPushLocal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t slot = int32_t(LoadAs<uint32_t>(operand) & kVarRefSlotMask);
  RValue result{};
  result.kind = VALUE_UNSET;
  if (ctx->locals) {
    const int64_t idx = int64_t(slot) - 100000;
    if (idx >= 0 && idx < ctx->locals->count) CopyOut(&result, &ctx->locals->cells[idx]);
  }
  if (result.kind == VALUE_UNSET) {
    VMError(ctx, "local variable %s(%d) not set before reading it.", VM_VariableName(slot), slot);
    RValue_SetUndefined(&result);
  }
  return PushCell(sp, result);
}

uint8_t* DoPushGlobal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t slot = int32_t(LoadAs<uint32_t>(operand) & kVarRefSlotMask);
  RValue result{};
  result.kind = VALUE_UNSET;
  if (const RValue* c = Global_Cell(slot, false)) CopyOut(&result, c);
  if (result.kind == VALUE_UNSET) {
    VMError(ctx, "global variable name '%s' index (%d) not set before reading it.", VM_VariableName(slot), slot);
    RValue_SetUndefined(&result);
  }
  return PushCell(sp, result);
}

uint8_t* DoPushBuiltin(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t index = int32_t(LoadAs<uint32_t>(operand) & kVarRefSlotMask);
  const VMHooks& h = VM_Hooks();
  RValue result;
  RValue_SetReal(&result, 0);
  if (index < h.builtinVarCount && h.builtinVarGet) {
    h.builtinVarGet(nullptr, index, kNoArrayIndex, &result);
  } else {
    VMError(ctx, "DoPushBuiltin :: variable index is out of range %d max is %d", index, h.builtinVarCount);
  }
  return PushCell(sp, result);
}

// ------------------------------------------------------------------------------------------------
// Stores.

static uint8_t* PopValue(uint32_t t1, uint32_t t2, uint8_t* sp, RValue* value, bool* ok) {
  *ok = true;
  switch (t2) {
    case VMT_Double:
      RValue_SetReal(value, LoadAs<double>(sp));
      return sp + 8;
    case VMT_Int:
      RValue_SetReal(value, double(LoadAs<int32_t>(sp)));
      return sp + 4;
    case VMT_Long:
      if (t1 == VMT_Int) RValue_SetReal(value, double(LoadAs<int64_t>(sp)));
      else {
        value->v64 = LoadAs<int64_t>(sp);
        value->flags = 0;
        value->kind = VALUE_INT64;
      }
      return sp + 8;
    case VMT_Bool:
      value->val = LoadAs<int32_t>(sp) != 0 ? 1.0 : 0.0;
      value->flags = 0;
      value->kind = VALUE_BOOL;
      return sp + 4;
    case VMT_Variable:
      *value = *CellAt(sp);
      RValue_SetUndefined(CellAt(sp));
      return sp + 16;
    case VMT_String:
      value->str = LoadAs<RefString*>(sp);
      value->flags = 0;
      value->kind = VALUE_STRING;
      return sp + 8;
    case VMT_Unused:
      RValue_SetUndefined(value);
      return sp;
    default:
      RValue_SetUndefined(value);
      *ok = false;
      return sp;
  }
}

// Swap form: the top value (type 2) moves below the next `c` bytes, then `d` bytes are dropped.
static uint8_t* PopSwap(uint32_t w, uint8_t* sp) {
  const uint32_t s = StackSize(Instr_Type2(w));
  const int32_t c = 4 * int32_t(int8_t(w & 0xFF));
  const int32_t d = 4 * int32_t(int8_t((w >> 8) & 0xFF));
  if (c < 0 || d < 0) return sp;
  uint8_t saved[16];
  std::memcpy(saved, sp, s);
  std::memmove(sp, sp + s, size_t(c));
  std::memcpy(sp + c, saved, s);
  return sp + d;
}

uint8_t* VM_Pop(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t t1 = Instr_Type1(w), t2 = Instr_Type2(w);
  if (t1 == VMT_Error) return PopSwap(w, sp);
  if (t1 != VMT_Int && t1 != VMT_Variable) {
    VMError(ctx, "Pop :: Execution Error - Instruction malformed");
    return sp;
  }
  RValue value;
  bool ok = true;
  VarRef ref;
  RValue target{}, key{};
  bool stackTop = false, keyed = false;
  if (t1 == VMT_Int) {
    sp = PopValue(t1, t2, sp, &value, &ok);
    ref = DecodeRef(w, sp, operand, false);
  } else {
    ref = DecodeRef(w, sp, operand, false);
    stackTop = ref.instanceInWord && ref.instance == VMI_StackTop;
    keyed = ref.instanceInWord && ref.instance == VMI_Keyed;
    if (stackTop || keyed) {
      target = *CellAt(sp);
      sp += 16;
    }
    if (keyed) {
      key = *CellAt(sp);
      sp += 16;
    }
    sp = PopValue(t1, t2, sp, &value, &ok);
  }
  if (!ok) {
    VMError(ctx, "Pop :: Execution Engine");
    RValue_Free(&target);
    RValue_Free(&key);
    return sp;
  }
  if (ref.makeRef) value.flags &= ~kValueConfigurable;

  VMHooks& hooks = VM_Hooks();
  bool stored = false;
  if (stackTop) {
    const uint32_t k = RValue_GetKind(&target);
    void* obj = nullptr;
    if (k == VALUE_OBJECT || k == VALUE_PTR) obj = target.ptr;
    else if (k == VALUE_REAL || k == VALUE_BOOL) obj = FirstTarget(TruncI32(target.val), ctx->self);
    else if (k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_REF) obj = FirstTarget(target.v32, ctx->self);
    else
      RuntimeError("Variable %s.%s(%d, %d) cannot be resolved.", InstanceName(ref.instance),
                   VM_VariableName(ref.slot), ref.slot, ref.index);
    if (obj && hooks.setVar) hooks.setVar(obj, ref.slot, ref.index, &value);
    stored = true;
  } else if (keyed) {
    VMError(ctx, "Variable %s[%s](%d, %d) cannot be resolved.", InstanceName(ref.instance), "?", ref.slot, ref.index);
    stored = true;
  } else {
    switch (ref.instance) {
      case VMI_Self:
      case VMI_Other: {
        void* t = ref.instance == VMI_Self ? ctx->self : ctx->other;
        if (t && hooks.setVar) stored = hooks.setVar(t, ref.slot, ref.index, &value);
        break;
      }
      case VMI_Global:
        if (ref.index == kNoArrayIndex) {
          MoveInto(Global_Cell(ref.slot, true), &value);
          stored = true;
        }
        break;
      case VMI_Builtin:
      case VMI_LocalOrSelf:
        if (ctx->self && hooks.setVar) stored = hooks.setVar(ctx->self, ref.slot, ref.index, &value);
        break;
      case VMI_Local:
        if (!ctx->locals) {
          stored = true;  // nowhere to store: nothing happens
        } else if (RValue* c = Locals_Cell(ctx->locals, ref.slot); c && ref.index == kNoArrayIndex) {
          MoveInto(c, &value);
          stored = true;
        }
        break;
      case VMI_ArgumentScope: {
        const int32_t a = ref.slot & 0xFF, d = (ref.slot >> 8) & 0xFF;
        if (d != 0) {
          VMError(ctx, "Unable to find any instance for argument scope '%d / %d'", a, d);
          stored = true;
          break;
        }
        if (a < ctx->argCount) MoveInto(&ctx->args[a], &value);
        stored = true;
        break;
      }
      case VMI_Argument: {
        int32_t index = ref.index;
        const int32_t n = ArgumentNumber(ref.slot, &index);
        if (n < 0 || index != kNoArrayIndex) break;
        if (n < ctx->argCount) MoveInto(&ctx->args[n], &value);
        stored = true;
        break;
      }
      case VMI_Static:
        stored = true;
        break;
      case VMI_All:
      case VMI_Noone:
      case -11:
      case -12:
      case VMI_Unset:
      case VMI_StackTop:
      case VMI_Keyed:
        VMError(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", ref.instance,
                VM_VariableName(ref.slot));
        stored = true;
        break;
      default:
        if (ref.instance < -16) {
          VMError(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", ref.instance,
                  VM_VariableName(ref.slot));
          stored = true;
        } else if (void* t = FirstTarget(ref.instance, ctx->self)) {
          if (hooks.setVar) stored = hooks.setVar(t, ref.slot, ref.index, &value);
        }
        break;
    }
  }
  if (!stored) VMError(ctx, "Pop :: Execution Error - Variable set failed %s - read only variable?", VM_VariableName(ref.slot));
  RValue_Free(&value);
  RValue_Free(&target);
  RValue_Free(&key);
  return sp;
}

uint8_t* DoFastLocalStore(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t r = LoadAs<uint32_t>(operand);
  int32_t index = kNoArrayIndex;
  if (!(r & kVarRefNoIndex)) {
    index = LoadAs<int32_t>(sp);
    sp += 4;
  }
  if (!(r & kVarRefInstInWord)) sp += 4;  // instance code: not used
  RValue* value = CellAt(sp);
  if (r & kVarRefMakeRef) value->flags &= ~kValueConfigurable;
  if (ctx->locals) {
    RValue* c = Locals_Cell(ctx->locals, int32_t(r & kVarRefSlotMask));
    if (c && index == kNoArrayIndex) {
      MoveInto(c, value);
    } else {
      VMError(ctx, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", index, 0,
              VMI_Local, VM_VariableName(int32_t(r & kVarRefSlotMask)), int32_t(r & kVarRefSlotMask), index);
    }
  }
  RValue_Clear(value);
  return sp + 16;
}

// ------------------------------------------------------------------------------------------------
// Stack shuffles.

uint8_t* DoDup(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t tb = Instr_TypeByte(w);
  if (tb > VMT_String) return sp;
  const uint32_t size = StackSize(tb);
  if (!(w & 0x8000)) {
    const uint32_t n = (w & 0x7FFF) + 1;
    const uint32_t bytes = n * size;
    sp -= bytes;
    std::memcpy(sp, sp + bytes, bytes);
    if (tb == VMT_Variable) {
      for (uint32_t i = 0; i < n; ++i) {
        RValue* c = CellAt(sp + 16 * i);
        c->flags &= ~kValueOwned;
        if (Kind_IsManaged(RValue_GetKind(c))) RValue_Copy(c, c);
      }
    } else if (tb == VMT_String) {
      for (uint32_t i = 0; i < n; ++i) {
        RefString* s = LoadAs<RefString*>(sp + 8 * i);
        StoreAs<RefString*>(sp + 8 * i, s ? RefString_New(s->text) : nullptr);
      }
    }
    return sp;
  }
  const uint32_t m = w & 0x7FF, k = (w >> 11) & 0xF;
  if (tb != VMT_Int && tb != VMT_Variable) {
    RuntimeError("Argument type %d currently unhandled by DoDup swap mode", int(tb));
    return sp;
  }
  std::vector<uint8_t> top(sp, sp + m * size);
  std::memmove(sp, sp + m * size, k * size);
  std::memcpy(sp + k * size, top.data(), m * size);
  return sp;
}

uint8_t* DoPopNull(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  if (Instr_Opcode(w) == OP_brk) return DoBreak(w, sp, operand, ctx);
  switch (Instr_Type1(w)) {
    case VMT_Double:
    case VMT_Long:
      return sp + 8;
    case VMT_Float:
    case VMT_Int:
    case VMT_Bool:
      return sp + 4;
    case VMT_Variable: {
      RValue* c = CellAt(sp);
      if (c->kind == VALUE_UNSET || RValue_GetKind(c) == VALUE_UNSET) {
        RuntimeError("DoPopNull : Could not find variable");
      }
      RValue_Clear(c);
      return sp + 16;
    }
    case VMT_String:
      RefString_Release(LoadAs<RefString*>(sp));
      return sp + 8;
    default:
      return sp;
  }
}

uint8_t* DoBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  VMError(ctx, "Break :: operation 0x%04x is not supported", unsigned(w & 0xFFFF));
  return sp;
}

// Conversions, comparisons and operators live in compare.cpp and operators.cpp.

// ------------------------------------------------------------------------------------------------
// Calls and returns.

namespace {

struct CurrentBuiltinGuard {
  const BuiltinFunction* prev;
  explicit CurrentBuiltinGuard(const BuiltinFunction* e) : prev(Builtin_Current()) { Builtin_SetCurrent(e); }
  ~CurrentBuiltinGuard() { Builtin_SetCurrent(prev); }
};

uint8_t* CallBuiltin(int32_t id, int32_t n, uint8_t* sp, VMExecContext* ctx) {
  const BuiltinFunction* e = Builtin_Get(id);
  RValue result;
  RValue_SetUndefined(&result);
  if (!e || !e->function) {
    VMError(ctx, "DoCall :: Execution Engine - no built-in function %d", id);
  } else {
    CurrentBuiltinGuard guard(e);
    e->function(result, ctx->self, ctx->other, n, CellAt(sp));
    g_VM.current = ctx;
  }
  sp = DropArgs(sp, n);
  return PushCell(sp, result);
}

uint8_t* CallScript(int32_t id, int32_t n, uint8_t* sp, VMExecContext* ctx, VMLocals* given) {
  auto* table = g_VM.scripts;
  const uint32_t index = uint32_t(id - 100000);
  ScriptRecord* r = table && index < table->size() ? &(*table)[index] : nullptr;
  if (!r) {
    VMError(ctx, "call to non-existent script\n");
    RValue u;
    RValue_SetUndefined(&u);
    return PushCell(DropArgs(sp, n), u);
  }
  CCode* code = r->code;
  if (!code || !code->bytecode) {
    RValue u;
    RValue_SetUndefined(&u);
    return PushCell(DropArgs(sp, n), u);
  }
  if (g_VM.trace) std::printf("script call = %s\n", r->name);
  if (((code->flags | r->flags) & kCodeConstructor) && g_VM.constructorPermission <= 0)
    RuntimeError("calling a constructor directly - constructors should only be called using new");
  if (!code->entryReady && !(code->entryReady = VM_PrepareEntry(code->bytecode, code->entryOffset))) {
    VMError(ctx, "Unable to run %s: %s", code->name, code->bytecode->error.c_str());
    RValue u;
    RValue_SetUndefined(&u);
    return PushCell(DropArgs(sp, n), u);
  }
  return VM_PushScriptFrame(ctx, code, n, sp, given);
}

int32_t CellToInt32(const RValue* c) {
  switch (RValue_GetKind(c)) {
    case VALUE_REAL: case VALUE_BOOL: return TruncI32(c->val);
    case VALUE_INT32: case VALUE_INT64: case VALUE_REF: return c->v32;
    case VALUE_STRING: {
      int64_t v;
      String_ToInt64(c->str ? c->str->text : nullptr, &v);
      return int32_t(v);
    }
    default: return 0;
  }
}

}  // namespace

uint8_t* DoCallBuiltin(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  return CallBuiltin(LoadAs<int32_t>(operand), int32_t(w & 0xFFFF), sp, ctx);
}

uint8_t* DoCallScript(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  return CallScript(LoadAs<int32_t>(operand), int32_t(w & 0xFFFF), sp, ctx, nullptr);
}

uint8_t* DoCall(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  int32_t n = int32_t(w & 0xFFFF);
  const uint32_t t1 = Instr_Type1(w);
  if (t1 == VMT_Int && Instr_HasOperand(w)) {
    int32_t id = LoadAs<int32_t>(operand);
    if (id < 0) {
      VMError(ctx, "DoCall :: Execution Engine - no built-in function %d", id);
      RValue u;
      RValue_SetUndefined(&u);
      return PushCell(DropArgs(sp, n), u);
    }
    if (id < kScriptFunctionBase) return CallBuiltin(id, n, sp, ctx);
    if (id <= kExtensionFunctionBase) {
      if (id == kCallScriptByArgument) {
        id = CellToInt32(CellAt(sp));
        RValue_Free(CellAt(sp));
        sp += 16;
        --n;
      }
      return CallScript(id, n, sp, ctx, nullptr);
    }
    // Extension functions: index id - 500000 into their table.
    RValue result;
    RValue_SetUndefined(&result);
    const VMHooks& h = VM_Hooks();
    const int32_t index = id - kExtensionFunctionBase;
    if (index < h.extensionCount && h.extensionCall)
      h.extensionCall(ctx->self, ctx->other, index, n, CellAt(sp), &result);
    g_VM.current = ctx;
    return PushCell(DropArgs(sp, n), result);
  }
  if (t1 == VMT_Variable) {
    // Stack: function cell, self cell, then the arguments.
    RValue fn = *CellAt(sp);
    RValue selfCell = *CellAt(sp + 16);
    sp += 32;
    const uint32_t k = RValue_GetKind(&fn);
    const bool numeric = k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
                         (k == VALUE_REF && (uint64_t(fn.v64) >> 32) == 0x1000005u);
    if (numeric) {
      const int32_t id = CellToInt32(&fn);
      RValue_Free(&selfCell);
      const bool builtin = id >= 0 && id < Builtin_Count();
      const bool script = id >= kScriptFunctionBase && Script_Get(id - kScriptFunctionBase) &&
                          Script_Get(id - kScriptFunctionBase)->code;
      if (!builtin && !script) {
        RuntimeError("attempting to call invalid function with script index %d", id);
        RValue u;
        RValue_SetUndefined(&u);
        return PushCell(DropArgs(sp, n), u);
      }
      // Function objects are not there yet: call the function directly with the current self.
      return builtin ? CallBuiltin(id, n, sp, ctx) : CallScript(id, n, sp, ctx, nullptr);
    }
    if (k == VALUE_UNSET || fn.kind == VALUE_UNSET) RuntimeError("Invalid callv target");
    else RuntimeError("Invalid callv target #2");
    RValue_Free(&fn);
    RValue_Free(&selfCell);
    RValue u;
    RValue_SetUndefined(&u);
    return PushCell(DropArgs(sp, n), u);
  }
  VMError(ctx, "DoCall :: Execution Engine type error");
  return sp;
}

uint8_t* DoRet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t tb = Instr_TypeByte(w);
  RValue v;
  RValue_SetUndefined(&v);
  if (tb == VMT_Variable) {
    v = *CellAt(sp);
    sp += 16;
  }
  if (const auto* rest = VM_ExitShape(ctx->codeBuffer, ctx->instrIndex - 1)) VM_ReleaseTemporaries(sp, *rest);
  if (ctx->depth == 0) {
    if (tb == VMT_Variable || tb == 0x0F) {
      if (ctx->hasResult) RValue_Free(&ctx->result);
      ctx->result = v;
      ctx->hasResult = true;
    }
    ctx->pc = ctx->codeLength;
    ctx->instrIndex = ctx->indexMap ? ctx->indexMap[ctx->codeLength / 4] : 0;
    return sp;
  }
  sp = VM_PopFrame(ctx);
  return PushCell(sp, v);
}

uint8_t* DoExit(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  if (const auto* rest = VM_ExitShape(ctx->codeBuffer, ctx->instrIndex - 1)) {
    VM_ReleaseTemporaries(sp, *rest);
    if (ctx->depth == 0) sp = reinterpret_cast<uint8_t*>(ctx->frame);
  }
  if (ctx->depth == 0) {
    ctx->pc = ctx->codeLength;
    ctx->instrIndex = ctx->indexMap ? ctx->indexMap[ctx->codeLength / 4] : 0;
    return sp;
  }
  sp = VM_PopFrame(ctx);
  RValue u;
  RValue_SetUndefined(&u);
  return PushCell(sp, u);
}

// ------------------------------------------------------------------------------------------------
// With-environments. Frames are 8-byte words; see the layout in the stack (top first):
//   single: [second target,] 0, saved other, saved self
//   list:   -1, cursor, list, saved other, saved self

namespace {

inline uint8_t* PushWord(uint8_t* sp, uint64_t v) {
  sp -= 8;
  StoreAs<uint64_t>(sp, v);
  return sp;
}
inline uint64_t P2W(void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }
inline void* W2P(uint64_t v) { return reinterpret_cast<void*>(uintptr_t(v)); }

uint8_t* PushSingle(uint8_t* sp, VMExecContext* ctx) {
  sp = PushWord(sp, P2W(ctx->self));
  sp = PushWord(sp, P2W(ctx->other));
  return PushWord(sp, 0);
}

void SkipBlock(uint32_t w, VMExecContext* ctx) {
  ctx->pc = ctx->instrOffset + 4 * Instr_BranchOffset(w);
  ctx->instrIndex = ctx->indexMap[uint32_t(ctx->pc) >> 2];
}

uint8_t* EnterCode(uint32_t w, uint8_t* sp, int32_t c, VMExecContext* ctx) {
  if (c == VMI_Self || c == VMI_Builtin) {
    sp = PushSingle(sp, ctx);
    ctx->other = ctx->self;
    return sp;
  }
  if (c == VMI_Other) {
    sp = PushSingle(sp, ctx);
    std::swap(ctx->self, ctx->other);
    return sp;
  }
  if (c == VMI_Global) {
    VMError(ctx, "Cannot use global in with statement");
    return PushSingle(sp, ctx);
  }
  if (c == VMI_Local) {
    VMError(ctx, "Cannot use local in with statement");
    return PushSingle(sp, ctx);
  }
  if (c < 0 && c != VMI_All) {
    sp = PushSingle(sp, ctx);
    SkipBlock(w, ctx);
    return sp;
  }
  std::vector<void*> targets;
  if (auto gather = VM_Hooks().gatherWith) gather(c, ctx->self, &targets);
  const size_t k = targets.size();
  if (k == 0) {
    sp = PushSingle(sp, ctx);
    SkipBlock(w, ctx);
    return sp;
  }
  void* const entrySelf = ctx->self;
  if (k <= 2) {
    sp = PushSingle(sp, ctx);
    if (k == 2) sp = PushWord(sp, P2W(targets[1]));
    ctx->other = entrySelf;
    ctx->self = targets[0];
    return sp;
  }
  // Three or more: visited from the last gathered to the first.
  auto* list = static_cast<void**>(MemoryManager::Alloc(sizeof(void*) * k));
  if (!list) {
    RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                 (unsigned long long)(sizeof(void*) * k));
    sp = PushSingle(sp, ctx);
    SkipBlock(w, ctx);
    return sp;
  }
  list[0] = nullptr;
  for (size_t i = 0; i + 1 < k; ++i) list[i + 1] = targets[i];
  sp = PushWord(sp, P2W(ctx->self));
  sp = PushWord(sp, P2W(ctx->other));
  sp = PushWord(sp, P2W(list));
  sp = PushWord(sp, P2W(list + k));
  sp = PushWord(sp, uint64_t(-1));
  ctx->other = entrySelf;
  ctx->self = targets[k - 1];
  return sp;
}

}  // namespace

uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  if (w & (1u << 23)) {
    RValue c = *CellAt(sp);
    sp += 16;
    if (RValue_GetKind(&c) != VALUE_OBJECT) {
      VMError(ctx, "FOo");
      RValue_Free(&c);
      sp = PushSingle(sp, ctx);
      SkipBlock(w, ctx);
      return sp;
    }
    sp = PushSingle(sp, ctx);
    ctx->other = ctx->self;
    ctx->self = c.obj;
    return sp;
  }
  const int32_t c = LoadAs<int32_t>(sp);
  sp += 4;
  if (c == VMI_StackTop) {
    // Only the verified stack-top form has a target cell below the code.
    VMError(ctx, "invalid with reference");
    sp = PushSingle(sp, ctx);
    SkipBlock(w, ctx);
    return sp;
  }
  return EnterCode(w, sp, c, ctx);
}

uint8_t* DoPushEnvStackTop(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  sp += 4;  // the constant -9
  RValue t = *CellAt(sp);
  sp += 16;
  int32_t c;
  switch (RValue_GetKind(&t)) {
    case VALUE_REAL: case VALUE_BOOL: c = TruncI32(t.val); break;
    case VALUE_INT32: case VALUE_INT64: case VALUE_REF: c = t.v32; break;
    case VALUE_STRING: c = CellToInt32(&t); break;
    case VALUE_UNDEFINED:
      sp = PushSingle(sp, ctx);
      SkipBlock(w, ctx);
      return sp;
    case VALUE_OBJECT:
      sp = PushSingle(sp, ctx);
      ctx->other = ctx->self;
      ctx->self = t.obj;
      return sp;
    default:
      RuntimeError("invalid with reference");
      RValue_Free(&t);
      sp = PushSingle(sp, ctx);
      SkipBlock(w, ctx);
      return sp;
  }
  RValue_Free(&t);
  return EnterCode(w, sp, c, ctx);
}

uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const bool leave = Instr_TypeByte(w) == 0xF0;
  const int64_t top = LoadAs<int64_t>(sp);
  if (top == -1) {
    auto** cursor = static_cast<void**>(W2P(LoadAs<uint64_t>(sp + 8)));
    auto** list = static_cast<void**>(W2P(LoadAs<uint64_t>(sp + 16)));
    if (!leave) {
      --cursor;
      if (*cursor) {
        ctx->self = *cursor;
        StoreAs<uint64_t>(sp + 8, P2W(cursor));
        ctx->pc = ctx->instrOffset + 4 * Instr_BranchOffset(w);
        ctx->instrIndex = ctx->indexMap[uint32_t(ctx->pc) >> 2];
        return sp;
      }
    }
    MemoryManager::Free(list);
    ctx->other = W2P(LoadAs<uint64_t>(sp + 24));
    ctx->self = W2P(LoadAs<uint64_t>(sp + 32));
    return sp + 40;
  }
  if (leave) {
    while (LoadAs<uint64_t>(sp) != 0) sp += 8;
    sp += 8;
    ctx->other = W2P(LoadAs<uint64_t>(sp));
    ctx->self = W2P(LoadAs<uint64_t>(sp + 8));
    return sp + 16;
  }
  const uint64_t word = LoadAs<uint64_t>(sp);
  sp += 8;
  if (word == 0) {
    ctx->other = W2P(LoadAs<uint64_t>(sp));
    ctx->self = W2P(LoadAs<uint64_t>(sp + 8));
    return sp + 16;
  }
  ctx->self = W2P(word);
  ctx->pc = ctx->instrOffset + 4 * Instr_BranchOffset(w);
  ctx->instrIndex = ctx->indexMap[uint32_t(ctx->pc) >> 2];
  return sp;
}

}  // namespace vm
