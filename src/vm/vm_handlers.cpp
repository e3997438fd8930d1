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
#include "vm/convert_internal.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {

double CompareEpsilon = 0.00001;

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

// ------------------------------------------------------------------------------------------------
// Conversions.

namespace {

enum NumKind { NK_D, NK_I, NK_L, NK_B, NK_S, NK_None };
struct Num {
  NumKind k = NK_None;
  double d = 0;
  int64_t i = 0;
  RefString* s = nullptr;
};

RefString* FormatString(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
RefString* FormatString(const char* fmt, ...) {
  char buf[64];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return RefString_New(buf);
}

const char* TextOf(RefString* s) { return s && s->text ? s->text : ""; }

double StringToReal(RefString* s) {
  double d;
  if (!ParseReal(TextOf(s), &d)) RuntimeError("unable to convert string \"%s\" to float", TextOf(s));
  return d;
}
int64_t StringToInt64(RefString* s) {
  int64_t v;
  if (!ParseInt64(TextOf(s), &v)) RuntimeError("unable to convert string \"%s\" to int64", TextOf(s));
  return v;
}
bool StringToBool(RefString* s) {
  const char* t = TextOf(s);
  if (strcasecmp(t, "true") == 0) return true;
  if (strcasecmp(t, "false") == 0) return false;
  double d;
  if (ParseReal(t, &d)) return d > 0.5;
  RuntimeError("unable to convert string \"%s\" to bool", t);
  return false;
}

}  // namespace

uint8_t* DoConv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t from = Instr_Type1(w), to = Instr_Type2(w);
  if (from > VMT_String || to > VMT_String || (from == VMT_Variable && to == VMT_Variable)) {
    VMError(ctx, "DoConv :: Execution Error");
    return sp;
  }
  Num n;
  switch (from) {
    case VMT_Double: n.k = NK_D; n.d = LoadAs<double>(sp); break;
    case VMT_Float: n.k = NK_D; n.d = double(TruncI32(LoadAs<float>(sp))); break;
    case VMT_Int: n.k = NK_I; n.i = LoadAs<int32_t>(sp); break;
    case VMT_Long: n.k = NK_L; n.i = LoadAs<int64_t>(sp); break;
    case VMT_Bool: n.k = NK_B; n.i = LoadAs<int32_t>(sp) != 0; break;
    case VMT_String: n.k = NK_S; n.s = LoadAs<RefString*>(sp); break;
    case VMT_Variable: {
      RValue* c = CellAt(sp);
      switch (RValue_GetKind(c)) {
        case VALUE_REAL: case VALUE_BOOL: n.k = NK_D; n.d = c->val; break;
        case VALUE_STRING: n.k = NK_S; n.s = c->str; break;
        case VALUE_INT32: case VALUE_REF: n.k = NK_I; n.i = c->v32; break;
        case VALUE_INT64: case VALUE_PTR: case VALUE_OBJECT: n.k = NK_L; n.i = c->v64; break;
        case VALUE_UNDEFINED: case VALUE_NULL:
          n.k = NK_B;
          n.i = 0;
          if (to != VMT_Bool) VMError(ctx, "DoConv :1: illegal undefined/null use");
          break;
        case VALUE_ARRAY:
          VMError(ctx, "DoConv :1: illegal array use");
          RValue_Free(c);
          n.k = NK_I;
          break;
        case VALUE_UNSET:
          VMError(ctx, "DoConv :1: Could not find variable");
          n.k = NK_I;
          break;
        default:
          VMError(ctx, "DoConv :1: Malformed variable");
          n.k = NK_I;
          break;
      }
      break;
    }
  }
  sp += StackSize(from);
  // The float source of ".f" keeps its own value when it goes to text or a cell.
  const bool floatSrc = from == VMT_Float;
  const float fsrc = floatSrc ? LoadAs<float>(sp - 4) : 0.f;
  switch (to) {
    case VMT_Double: {
      double d = 0;
      if (n.k == NK_D) d = n.d;
      else if (n.k == NK_S) { d = StringToReal(n.s); RefString_Release(n.s); }
      else d = double(n.i);
      if (floatSrc) d = double(TruncI32(fsrc));
      sp -= 8;
      StoreAs<double>(sp, d);
      break;
    }
    case VMT_Float: {
      float f;
      if (floatSrc) f = fsrc;
      else if (n.k == NK_D) f = float(n.d);
      else if (n.k == NK_S) { f = float(StringToReal(n.s)); RefString_Release(n.s); }
      else f = float(n.i);
      sp -= 4;
      StoreAs<float>(sp, f);
      break;
    }
    case VMT_Int:
    case VMT_Long: {
      int64_t v;
      if (floatSrc) v = to == VMT_Int ? TruncI32(fsrc) : TruncI64(fsrc);
      else if (n.k == NK_D) v = to == VMT_Int ? TruncI32(n.d) : TruncI64(n.d);
      else if (n.k == NK_S) { v = StringToInt64(n.s); RefString_Release(n.s); }
      else v = n.i;
      if (to == VMT_Int) {
        sp -= 4;
        StoreAs<int32_t>(sp, int32_t(uint32_t(uint64_t(v))));
      } else {
        sp -= 8;
        StoreAs<int64_t>(sp, v);
      }
      break;
    }
    case VMT_Bool: {
      bool b;
      if (floatSrc) b = fsrc > 0.5f;
      else if (n.k == NK_D) b = n.d > 0.5;
      else if (n.k == NK_S) { b = StringToBool(n.s); RefString_Release(n.s); }
      else if (n.k == NK_B) b = n.i != 0;
      else if (from == VMT_Variable && (RValue_GetKind(CellAt(sp - 16)) == VALUE_PTR ||
                                        RValue_GetKind(CellAt(sp - 16)) == VALUE_OBJECT)) b = n.i != 0;
      else b = n.i > 0;
      sp -= 4;
      StoreAs<int32_t>(sp, b ? 1 : 0);
      break;
    }
    case VMT_Variable: {
      RValue v{};
      if (floatSrc) RValue_SetReal(&v, double(fsrc));
      else if (n.k == NK_D) RValue_SetReal(&v, n.d);
      else if (n.k == NK_I) RValue_SetReal(&v, double(n.i));
      else if (n.k == NK_L) { v.v64 = n.i; v.kind = VALUE_INT64; }
      else if (n.k == NK_B) { v.val = n.i ? 1.0 : 0.0; v.kind = VALUE_BOOL; }
      else { v.str = n.s; v.kind = VALUE_STRING; }
      sp -= 16;
      *CellAt(sp) = v;
      break;
    }
    case VMT_String: {
      RefString* s;
      if (floatSrc) s = FormatString("%g", double(fsrc));
      else if (n.k == NK_D) s = FormatString("%g", n.d);
      else if (n.k == NK_I) s = FormatString("%d", int32_t(n.i));
      else if (n.k == NK_L) s = FormatString("%lld", (long long)n.i);
      else if (n.k == NK_B) s = FormatString("%s", n.i ? "true" : "false");
      else s = n.s;
      sp -= 8;
      StoreAs<RefString*>(sp, s);
      break;
    }
  }
  return sp;
}

// ------------------------------------------------------------------------------------------------
// Comparison.

namespace {

enum Cls { C_D, C_I, C_L, C_B, C_F, C_S, C_P, C_U, C_Bad };
struct Cmp {
  Cls c = C_Bad;
  double d = 0;
  int64_t i = 0;
  float f = 0;
  RefString* s = nullptr;
  int64_t p = 0;
  RValue cell{};  // private copy to release
  bool hasCell = false;
};

uint8_t* ReadCmp(uint32_t t, uint8_t* sp, Cmp* o, VMExecContext* ctx, int which) {
  switch (t) {
    case VMT_Double: o->c = C_D; o->d = LoadAs<double>(sp); return sp + 8;
    case VMT_Float: o->c = C_F; o->f = LoadAs<float>(sp); return sp + 4;
    case VMT_Int: o->c = C_I; o->i = LoadAs<int32_t>(sp); return sp + 4;
    case VMT_Long: o->c = C_L; o->i = LoadAs<int64_t>(sp); return sp + 8;
    case VMT_Bool: o->c = C_B; o->i = LoadAs<int32_t>(sp); return sp + 4;
    case VMT_String:
      o->c = C_S;
      o->s = LoadAs<RefString*>(sp);
      o->cell.str = o->s;
      o->cell.kind = VALUE_STRING;
      o->hasCell = true;
      return sp + 8;
    case VMT_Variable: {
      o->cell = *CellAt(sp);
      o->hasCell = true;
      const RValue* c = &o->cell;
      switch (RValue_GetKind(c)) {
        case VALUE_REAL: case VALUE_BOOL: o->c = C_D; o->d = c->val; break;
        case VALUE_INT32: case VALUE_REF: o->c = C_I; o->i = c->v32; break;
        case VALUE_INT64: o->c = C_L; o->i = c->v64; break;
        case VALUE_STRING: o->c = C_S; o->s = c->str; break;
        case VALUE_ARRAY: case VALUE_PTR: case VALUE_OBJECT: o->c = C_P; o->p = c->v64; break;
        case VALUE_UNDEFINED: o->c = C_U; o->i = c->v32; break;
        default:
          VMError(ctx, which == 1 ? "DoSet :1: Malformed variable" : "DoSet :2: Malformed variable");
          o->c = C_Bad;
          break;
      }
      return sp + 16;
    }
    default:
      o->c = C_Bad;
      return sp;
  }
}

bool Decide(uint32_t kind, double D) {
  const double eps = CompareEpsilon;
  if (D != D) return false;
  switch (kind) {
    case 1: return D < -eps;
    case 2: return D <= eps;
    case 3: return D >= -eps && D <= eps;
    case 4: return D < -eps || D > eps;
    case 5: return D >= -eps;
    case 6: return D > eps;
    default: return false;
  }
}

bool IsIntCls(Cls c) { return c == C_I || c == C_L || c == C_B; }

}  // namespace

uint8_t* DoSet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t kind = (w >> 8) & 0xF;
  Cmp R, L;
  sp = ReadCmp(Instr_Type1(w), sp, &R, ctx, 1);
  sp = ReadCmp(Instr_Type2(w), sp, &L, ctx, 2);
  const bool equality = kind == 3 || kind == 4;
  bool res = false;
  const bool larr = L.hasCell && RValue_GetKind(&L.cell) == VALUE_ARRAY;
  const bool rarr = R.hasCell && RValue_GetKind(&R.cell) == VALUE_ARRAY;
  if (!equality && ((larr && !(rarr || R.c == C_U)) || (rarr && !(larr || L.c == C_U)))) {
    VMError(ctx, "illegal array use");
  } else if (L.c == C_D && R.c == C_D) {
    double D = L.d - R.d;
    if (D != D) {
      if (std::isinf(L.d) && std::isinf(R.d)) D = 0;
      else if (L.d != L.d && R.d != R.d) D = 2 * CompareEpsilon;
    }
    res = Decide(kind, D);
  } else if ((L.c == C_D && (R.c == C_I || R.c == C_L)) || ((L.c == C_I || L.c == C_L) && R.c == C_D)) {
    const double l = L.c == C_D ? L.d : double(L.i), r = R.c == C_D ? R.d : double(R.i);
    res = Decide(kind, l - r);
  } else if ((L.c == C_D && R.c == C_B) || (L.c == C_B && R.c == C_D)) {
    const double l = L.c == C_D ? L.d : double(L.i), r = R.c == C_D ? R.d : double(R.i);
    double D = l - r;
    if (D != D) D = 2 * CompareEpsilon;
    res = Decide(kind, D);
  } else if (IsIntCls(L.c) && IsIntCls(R.c)) {
    res = Decide(kind, double(int64_t(uint64_t(L.i) - uint64_t(R.i))));
  } else if ((L.c == C_S) != (R.c == C_S) && (L.c == C_S ? R.c : L.c) <= C_F) {
    // A number against a string: the string is parsed.
    const Cmp& S = L.c == C_S ? L : R;
    const Cmp& N = L.c == C_S ? R : L;
    double v;
    const bool ok = ParseReal(TextOf(S.s), &v);
    if (!ok && equality) {
      res = kind == 4;
    } else {
      if (!ok) RuntimeError("unable to convert string \"%s\" to float", TextOf(S.s));
      const double n = N.c == C_D ? N.d : N.c == C_F ? double(N.f) : double(N.i);
      double D = L.c == C_S ? v - n : n - v;
      if (D != D && std::isinf(v) && std::isinf(n)) D = 0;
      res = Decide(kind, D);
    }
  } else if (L.c == C_S && R.c == C_S) {
    if (equality) {
      bool eq;
      const char* lt = L.s ? L.s->text : nullptr;
      const char* rt = R.s ? R.s->text : nullptr;
      if (lt == rt) eq = true;
      else if (RefString_Length(L.s) != RefString_Length(R.s)) eq = false;
      else if (!lt || !rt) eq = true;
      else eq = std::strcmp(lt, rt) == 0;
      res = kind == 3 ? eq : !eq;
    } else {
      const int c = std::strcmp(TextOf(L.s), TextOf(R.s));
      res = Decide(kind, double(c));
    }
  } else if (L.c == C_P && R.c == C_P) {
    const int64_t d = L.p == R.p ? 0 : (L.p < R.p ? -1 : 1);
    res = Decide(kind, double(d));
  } else if (L.c == C_U && R.c == C_U) {
    res = Decide(kind, double(int64_t(int32_t(L.i)) - int64_t(int32_t(R.i))));
  } else {
    res = kind == 4;
  }
  if (R.hasCell) RValue_Free(&R.cell);
  if (L.hasCell) RValue_Free(&L.cell);
  sp -= 4;
  StoreAs<int32_t>(sp, res ? 1 : 0);
  return sp;
}

// ------------------------------------------------------------------------------------------------
// Arithmetic.

namespace {

const char* const kArithName[32] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    "DoMul", "DoDiv", "DoRem", "DoMod", "DoAdd", "DoSub", "DoAnd", "DoOr",
                                    "DoXor", nullptr, nullptr, "DoShl", "DoShr"};

enum Eff { E_D = 0, E_I = 2, E_L = 3, E_B = 4, E_S = 6, E_Bad = 15 };
struct Opnd {
  Eff e = E_Bad;
  double d = 0;
  int64_t i = 0;
  RefString* s = nullptr;
  bool cell = false;
};

void OperandError(VMExecContext* ctx, uint32_t h, int which, const char* what) {
  const char* name = kArithName[h];
  if (h == VMH_Mul) {
    if (which == 2 && std::strcmp(what, "illegal array use") == 0) what = "Variable is malformed";
    if (std::strcmp(what, "Malformed variable") == 0) what = "Variable is malformed";
    VMError(ctx, "%s", what);
  } else if (h == VMH_Shl && which == 1) {
    VMError(ctx, "%s :: %s", name, what);
  } else {
    VMError(ctx, "%s :%d: %s", name, which, what);
  }
}

// Reads one operand of declared type t. Strings are parsed for every handler but add and mul.
uint8_t* ReadOpnd(uint32_t h, uint32_t t, uint8_t* sp, Opnd* o, VMExecContext* ctx, int which) {
  const bool keepStrings = h == VMH_Add || h == VMH_Mul;
  RefString* str = nullptr;
  uint8_t* next = sp;
  switch (t) {
    case VMT_Double: o->e = E_D; o->d = LoadAs<double>(sp); return sp + 8;
    case VMT_Int: o->e = E_I; o->i = LoadAs<int32_t>(sp); return sp + 4;
    case VMT_Long: o->e = E_L; o->i = LoadAs<int64_t>(sp); return sp + 8;
    case VMT_Bool: o->e = E_B; o->i = LoadAs<int32_t>(sp); return sp + 4;
    case VMT_Float: o->e = E_Bad; return sp + 4;
    case VMT_String: str = LoadAs<RefString*>(sp); next = sp + 8; break;
    case VMT_Variable: {
      const RValue* c = CellAt(sp);
      o->cell = true;
      next = sp + 16;
      switch (RValue_GetKind(c)) {
        case VALUE_REAL: case VALUE_BOOL: o->e = E_D; o->d = c->val; return next;
        case VALUE_INT32: o->e = E_I; o->i = c->v32; return next;
        case VALUE_INT64: o->e = E_L; o->i = c->v64; return next;
        case VALUE_STRING: str = c->str; break;
        case VALUE_ARRAY: OperandError(ctx, h, which, "illegal array use"); return next;
        case VALUE_PTR: OperandError(ctx, h, which, "illegal pointer use"); return next;
        case VALUE_UNDEFINED: OperandError(ctx, h, which, "undefined value"); return next;
        default: OperandError(ctx, h, which, "Malformed variable"); return next;
      }
      break;
    }
    default:
      o->e = E_Bad;
      return sp + StackSize(t);
  }
  if (keepStrings) {
    o->e = E_S;
    o->s = str;
    return next;
  }
  double d;
  const bool ok = ParseReal(TextOf(str), &d);
  if (!ok) {
    RuntimeError("unable to convert string \"%s\" to float", TextOf(str));
    const bool cellRight = which == 1 && o->cell && (h == VMH_Div || h == VMH_Rem);
    VMError(ctx, "%s %s Execution Engine - Cannot operate on string type", kArithName[h], cellRight ? ":1:" : "::");
  }
  RefString_Release(str);
  if (o->cell) RValue_SetUndefined(CellAt(sp));
  o->e = E_D;
  o->d = d;
  return next;
}

}  // namespace

// The result slot of a declared pair, as a type code; -1 when the pair has none.
int Arith_ResultSlot(uint32_t h, uint32_t left, uint32_t right) {
  if (left == VMT_Variable || right == VMT_Variable) return VMT_Variable;
  const bool addmul = h == VMH_Add || h == VMH_Mul;
  if (!addmul) {
    if (left == VMT_String) left = VMT_Double;
    if (right == VMT_String) right = VMT_Double;
  }
  auto num = [](uint32_t t) { return t == VMT_Double || t == VMT_Int || t == VMT_Long; };
  if (left == VMT_Int && right == VMT_Int) return VMT_Int;
  if (num(left) && num(right)) {
    const bool anyD = left == VMT_Double || right == VMT_Double;
    const bool anyL = left == VMT_Long || right == VMT_Long;
    if (h == VMH_Rem && left == VMT_Double && right == VMT_Long) return VMT_Long;
    if ((h == VMH_And || h == VMH_Or || h == VMH_Xor) && anyD && anyL) return VMT_Long;
    return anyD ? VMT_Double : VMT_Long;
  }
  if (left == VMT_Bool && right == VMT_Bool && (h == VMH_And || h == VMH_Or || h == VMH_Xor)) return VMT_Bool;
  if (h == VMH_Add && right == VMT_String) {
    if (left == VMT_String) return VMT_String;
    if (left == VMT_Double) return VMT_Double;
    if (left == VMT_Long) return VMT_Long;
    if (left == VMT_Int) return VMT_Int;
  }
  if (h == VMH_Mul && left == VMT_String && right == VMT_String) return VMT_String;
  return -1;
}

uint8_t* DoArith(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t h = Instr_Handler(w);
  const uint32_t t1 = Instr_Type1(w), t2 = Instr_Type2(w);
  Opnd R, L;
  uint8_t* rightAt = sp;
  uint8_t* p = ReadOpnd(h, t1, sp, &R, ctx, 1);
  uint8_t* leftAt = p;
  uint8_t* end = ReadOpnd(h, t2, p, &L, ctx, 2);
  (void)rightAt;
  (void)leftAt;
  const int slot = Arith_ResultSlot(h, t2, t1);
  const char* name = kArithName[h];

  // Result as a kind and payload.
  uint32_t rk = VALUE_UNDEFINED;
  double rd = 0;
  int64_t ri = 0;
  RefString* rs = nullptr;
  bool ok = true;

  auto execError = [&]() {
    if (h == VMH_Sub) VMError(ctx, "DoSub:: Execution Error");
    else VMError(ctx, "%s :: Execution Error", name);
    ok = false;
  };

  if (L.e == E_S || R.e == E_S) {
    if (h == VMH_Add) {
      if (L.e == E_S && R.e == E_S) {
        const uint32_t ll = RefString_Length(L.s), rl = RefString_Length(R.s);
        std::vector<char> buf(size_t(ll) + rl);
        if (ll) std::memcpy(buf.data(), L.s->text, ll);
        if (rl) std::memcpy(buf.data() + ll, R.s->text, rl);
        rs = RefString_NewLength(buf.data(), buf.size());
        rk = VALUE_STRING;
      } else if (R.e == E_S && L.e == E_D) {
        double v;
        if (!ParseReal(TextOf(R.s), &v)) RuntimeError("unable to convert string \"%s\" to float", TextOf(R.s));
        rd = L.d + double(TruncI32(v));
        rk = VALUE_REAL;
      } else if (R.e == E_S && (L.e == E_I || L.e == E_L)) {
        int64_t v;
        if (!ParseInt64(TextOf(R.s), &v)) RuntimeError("unable to convert string \"%s\" to int64", TextOf(R.s));
        if (L.e == E_I) {
          ri = int32_t(uint32_t(L.i) + uint32_t(uint64_t(v)));
          rk = VALUE_INT32;
        } else {
          ri = int64_t(uint64_t(L.i) + uint64_t(v));
          rk = VALUE_INT64;
        }
      } else {
        execError();
      }
    } else {  // mul: repetition
      if (R.e == E_S && (L.e == E_D || L.e == E_I)) {
        const int32_t count = L.e == E_D ? TruncI32(L.d) : int32_t(L.i);
        const uint32_t len = RefString_Length(R.s);
        std::string out;
        if (count > 0 && len) {
          if (uint64_t(count) * len > (1u << 30)) {
            RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                         (unsigned long long)(uint64_t(count) * len));
          } else {
            out.reserve(size_t(count) * len);
            for (int32_t i = 0; i < count; ++i) out.append(R.s->text, len);
          }
        }
        rs = RefString_NewLength(out.data(), out.size());
        rk = VALUE_STRING;
      } else {
        execError();
      }
    }
    if (L.e == E_S) RefString_Release(L.s);
    if (R.e == E_S) RefString_Release(R.s);
  } else if (L.e == E_B && R.e == E_B && (h == VMH_And || h == VMH_Or || h == VMH_Xor)) {
    const bool l = L.i != 0, r = R.i != 0;
    ri = h == VMH_And ? (l && r) : h == VMH_Or ? (l || r) : (l != r);
    rk = VALUE_BOOL;
  } else if (L.e == E_Bad || R.e == E_Bad || L.e == E_B || R.e == E_B) {
    execError();
  } else {
    const bool anyD = L.e == E_D || R.e == E_D;
    const bool anyL = L.e == E_L || R.e == E_L;
    // Result type per pair.
    Eff res = anyD ? E_D : anyL ? E_L : E_I;
    if (h == VMH_Rem && L.e == E_D && R.e == E_L) res = E_L;
    if ((h == VMH_And || h == VMH_Or || h == VMH_Xor) && anyD && anyL) res = E_L;
    auto asD = [](const Opnd& o) { return o.e == E_D ? o.d : double(o.i); };
    auto asL = [](const Opnd& o) { return o.e == E_D ? TruncI64(o.d) : o.i; };
    switch (h) {
      case VMH_Add: case VMH_Sub: case VMH_Mul:
        if (res == E_D) {
          const double l = asD(L), r = asD(R);
          rd = h == VMH_Add ? l + r : h == VMH_Sub ? l - r : l * r;
        } else {
          const uint64_t l = uint64_t(L.i), r = uint64_t(R.i);
          const uint64_t v = h == VMH_Add ? l + r : h == VMH_Sub ? l - r : l * r;
          ri = res == E_I ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
        }
        break;
      case VMH_Div:
        if (res == E_D) {
          rd = asD(L) / asD(R);
        } else if (R.i == 0) {
          VMError(ctx, "DoDiv :: Divide by zero");
          ok = false;
        } else if (res == E_I) {
          const int32_t l = int32_t(L.i), r = int32_t(R.i);
          ri = (l == INT32_MIN && r == -1) ? INT32_MIN : l / r;
        } else {
          ri = (L.i == INT64_MIN && R.i == -1) ? INT64_MIN : L.i / R.i;
        }
        break;
      case VMH_Rem: {
        bool zero;
        if (R.e == E_D) zero = TruncI32(std::fabs(R.d)) == 0;
        else zero = R.i == 0;
        if (zero) {
          VMError(ctx, "DoRem :: Divide by zero");
          ok = false;
          break;
        }
        if (L.e == E_I && R.e == E_D) {
          const int32_t l = int32_t(L.i), r = TruncI32(R.d);
          rd = double((l == INT32_MIN && r == -1) ? INT32_MIN : l / r);
        } else if (res == E_I) {
          const int32_t l = int32_t(L.i), r = int32_t(R.i);
          ri = (l == INT32_MIN && r == -1) ? INT32_MIN : l / r;
        } else {
          const int64_t l = asL(L), r = asL(R);
          const int64_t q = (l == INT64_MIN && r == -1) ? INT64_MIN : l / r;
          if (res == E_D) rd = double(q);
          else ri = q;
        }
        break;
      }
      case VMH_Mod:
        if (R.e == E_D) {
          if (std::fabs(R.d) < 1e-10) {
            VMError(ctx, "DoMod :: Divide by zero");
            ok = false;
            break;
          }
          rd = std::fmod(asD(L), R.d);
        } else if (R.i == 0) {
          VMError(ctx, "DoMod :: Divide by zero");
          ok = false;
        } else if (L.e == E_D) {
          rd = std::fmod(L.d, double(R.i));
        } else if (res == E_I) {
          const int32_t l = int32_t(L.i), r = int32_t(R.i);
          ri = r == -1 ? 0 : l % r;
        } else {
          ri = R.i == -1 ? 0 : L.i % R.i;
        }
        break;
      case VMH_And: case VMH_Or: case VMH_Xor: {
        const int64_t l = asL(L), r = asL(R);
        const int64_t v = h == VMH_And ? (l & r) : h == VMH_Or ? (l | r) : (l ^ r);
        if (res == E_D) rd = double(v);
        else if (res == E_I) ri = int32_t(v);
        else ri = v;
        break;
      }
      case VMH_Shl: case VMH_Shr: {
        const bool narrow = L.e == E_I && (R.e == E_I || R.e == E_D);
        const int64_t count = asL(R);
        if (narrow) {
          const int32_t l = int32_t(L.i);
          const uint32_t c = uint32_t(count) & 31;
          int32_t v;
          if (h == VMH_Shl) v = int32_t(uint32_t(l) << c);
          else {
            v = l >> c;
            if (w & 0x8000) v &= 0x7FFFFFFF;
          }
          if (res == E_D) rd = h == VMH_Shl ? double(v) : double(uint32_t(v));
          else ri = v;
        } else {
          const int64_t l = asL(L);
          const uint64_t c = uint64_t(count) & 63;
          int64_t v;
          if (h == VMH_Shl) v = int64_t(uint64_t(l) << c);
          else {
            v = l >> c;
            if (w & 0x8000) v &= INT64_MAX;
          }
          if (res == E_D) rd = h == VMH_Shl ? double(v) : double(uint64_t(v));
          else ri = v;
        }
        break;
      }
      default:
        execError();
        break;
    }
    rk = res == E_D ? VALUE_REAL : res == E_I ? VALUE_INT32 : VALUE_INT64;
  }
  if (!ok) {
    if (rs) RefString_Release(rs);
    rs = nullptr;
    rk = VALUE_UNDEFINED;
    rd = 0;
    ri = 0;
  }
  // Write the result into the slot the declared pair calls for.
  sp = end;
  switch (slot) {
    case VMT_Variable: {
      RValue v{};
      if (rk == VALUE_REAL) v.val = rd;
      else if (rk == VALUE_STRING) v.str = rs;
      else if (rk == VALUE_BOOL) v.val = double(ri);
      else v.v64 = ri;
      v.kind = rk;
      sp -= 16;
      *CellAt(sp) = v;
      break;
    }
    case VMT_Int:
    case VMT_Bool:
      sp -= 4;
      StoreAs<int32_t>(sp, int32_t(rk == VALUE_REAL ? TruncI32(rd) : ri));
      break;
    case VMT_Double:
      sp -= 8;
      StoreAs<double>(sp, rk == VALUE_REAL ? rd : double(ri));
      break;
    case VMT_Long:
      sp -= 8;
      StoreAs<int64_t>(sp, rk == VALUE_REAL ? TruncI64(rd) : ri);
      break;
    case VMT_String:
      sp -= 8;
      StoreAs<RefString*>(sp, rs);
      rs = nullptr;
      break;
    default:
      break;
  }
  if (slot != VMT_Variable && slot != VMT_String && rs) RefString_Release(rs);
  return sp;
}

uint8_t* DoNeg(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  switch (Instr_Type1(w)) {
    case VMT_Double: StoreAs<double>(sp, -LoadAs<double>(sp)); return sp;
    case VMT_Float: StoreAs<float>(sp, -LoadAs<float>(sp)); return sp;
    case VMT_Int: case VMT_Bool: StoreAs<int32_t>(sp, int32_t(0u - LoadAs<uint32_t>(sp))); return sp;
    case VMT_Long: StoreAs<int64_t>(sp, int64_t(0ull - LoadAs<uint64_t>(sp))); return sp;
    case VMT_Variable: {
      RValue* c = CellAt(sp);
      switch (RValue_GetKind(c)) {
        case VALUE_REAL: case VALUE_BOOL: c->val = -c->val; break;
        case VALUE_INT32: c->v32 = int32_t(0u - uint32_t(c->v32)); break;
        case VALUE_INT64: c->v64 = int64_t(0ull - uint64_t(c->v64)); break;
        case VALUE_STRING: {
          double d;
          if (!ParseReal(TextOf(c->str), &d)) {
            RuntimeError("unable to convert string \"%s\" to float", TextOf(c->str));
            VMError(ctx, "DoNeg :: Execution Engine - Cannot operate on string type");
          }
          RValue_Free(c);
          RValue_SetReal(c, -d);
          break;
        }
        case VALUE_ARRAY: VMError(ctx, "DoNeg :1: illegal array use"); break;
        case VALUE_PTR: VMError(ctx, "DoNeg :1: illegal pointer use"); break;
        case VALUE_UNDEFINED: VMError(ctx, "DoNeg :1: undefined value"); break;
        case VALUE_REF: VMError(ctx, "DoNeg :1: illegal reference use"); break;
        default: VMError(ctx, "DoNeg :1: Malformed variable"); break;
      }
      return sp;
    }
    case VMT_String: {
      RefString* s = LoadAs<RefString*>(sp);
      double d;
      if (!ParseReal(TextOf(s), &d)) {
        RuntimeError("unable to convert string \"%s\" to float", TextOf(s));
        VMError(ctx, "DoNeg :: Execution Engine - Cannot operate on string type");
      }
      RefString_Release(s);
      sp -= 8;
      RValue_SetReal(CellAt(sp), -d);
      return sp;
    }
    default:
      return sp;
  }
}

uint8_t* DoNot(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  switch (Instr_Type1(w)) {
    case VMT_Bool: StoreAs<int32_t>(sp, LoadAs<int32_t>(sp) == 0 ? 1 : 0); return sp;
    case VMT_Int: StoreAs<int32_t>(sp, ~LoadAs<int32_t>(sp)); return sp;
    case VMT_Long: StoreAs<int64_t>(sp, ~LoadAs<int64_t>(sp)); return sp;
    case VMT_Double: StoreAs<double>(sp, double(~TruncI64(LoadAs<double>(sp)))); return sp;
    case VMT_Float: StoreAs<float>(sp, float(~TruncI32(LoadAs<float>(sp)))); return sp;
    case VMT_Variable: {
      RValue* c = CellAt(sp);
      switch (RValue_GetKind(c)) {
        case VALUE_REAL: case VALUE_BOOL: c->val = double(~TruncI64(c->val)); break;
        case VALUE_INT32: c->v32 = ~c->v32; break;
        case VALUE_INT64: c->v64 = ~c->v64; break;
        case VALUE_STRING: {
          double d;
          if (!ParseReal(TextOf(c->str), &d)) {
            RuntimeError("unable to convert string \"%s\" to float", TextOf(c->str));
            VMError(ctx, "DoNot :: Execution Engine - Cannot operate on string type");
          }
          RValue_Free(c);
          RValue_SetReal(c, double(~TruncI64(d)));
          break;
        }
        case VALUE_ARRAY: VMError(ctx, "DoNot :: illegal array use"); break;
        default: VMError(ctx, "DoNot :: Malformed variable"); break;
      }
      return sp;
    }
    case VMT_String: {
      RefString* s = LoadAs<RefString*>(sp);
      double d;
      if (!ParseReal(TextOf(s), &d)) {
        RuntimeError("unable to convert string \"%s\" to float", TextOf(s));
        VMError(ctx, "DoNot :: Execution Engine - Cannot operate on string type");
      }
      RefString_Release(s);
      sp -= 8;
      RValue_SetReal(CellAt(sp), double(~TruncI64(d)));
      return sp;
    }
    default:
      return sp;
  }
}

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
      ParseInt64(TextOf(c->str), &v);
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
