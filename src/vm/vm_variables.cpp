// Variable instructions: push.v, pop, push.g, push.b and the fast local store's slow path reach
// their targets here (self, other, instances and objects, all, the global object, locals,
// arguments, static objects, built-ins, stack-top values and keyed targets); callv calls method
// objects.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "value/gc_hooks.h"
#include "value/method_object.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/convert_internal.h"
#include "vm/errors.h"
#include "vm/fast_vars_internal.h"
#include "vm/hooks.h"
#include "vm/services.h"
#include "vm/methods.h"
#include "vm/number_ops_internal.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/variables_internal.h"
#include "vm/struct_runtime.h"
#include "vm/vm_internal.h"

namespace vm {

constinit GlobalCellTable g_GlobalCells{};

namespace {

inline uint8_t* PushCell(uint8_t* sp, const RValue& v) {
  sp -= 16;
  *CellAt(sp) = v;
  return sp;
}

// The globals' cell cache (fast_vars_internal.h): a cell found in the object is kept.
__attribute__((noinline)) RValue* GlobalCellSlow(int32_t slot) {
  RValue* c = Global_Object()->OwnVar(slot);  // may make the object, which starts a new epoch
  const uint64_t epoch = ScriptObject_CellEpoch();
  if (g_GlobalCells.epoch != epoch) {
    for (GlobalCellEntry& e : g_GlobalCells.entries) e = GlobalCellEntry{-1, nullptr};
    g_GlobalCells.epoch = epoch;
  }
  if (c) g_GlobalCells.entries[uint32_t(slot) % kGlobalCellEntries] = GlobalCellEntry{slot, c};
  return c;
}

// Global_Object()->OwnVar(slot).
inline RValue* GlobalCell(int32_t slot) {
  if (RValue* c = FastVar_CachedGlobalCell(slot)) return c;
  return GlobalCellSlow(slot);
}

inline CScriptObject* Obj(void* p) { return static_cast<CScriptObject*>(p); }

struct VarRef {
  int32_t instance;
  int32_t index = kNoArrayIndex;
  int32_t slot = -1;
  bool prepare = false;  // bit 28: the access prepares a write (element by reference)
  bool grow = false;     // bits 31 and 28
  bool instanceInWord = true;
};

VarRef DecodeRef(uint32_t w, uint8_t*& sp, const uint8_t* operand, bool read) {
  VarRef ref;
  ref.instance = Instr_Imm16(w);
  if (!Instr_HasOperand(w)) return ref;
  const uint32_t r = LoadAs<uint32_t>(operand);
  ref.prepare = (r & kVarRefMakeRef) != 0;
  ref.grow = (r & kVarRefNoIndex) && (r & kVarRefMakeRef);
  const bool popIndex = read ? !((r & kVarRefNoIndex) && !(r & kVarRefMakeRef)) : !(r & kVarRefNoIndex);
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

const char* InstanceName(VMExecContext* ctx, int32_t instance) {
  switch (instance) {
    case VMI_Global: return "global";
    case VMI_Builtin: return "builtin";
    case VMI_Local: return "local";
    case VMI_Argument: return "argument";
    case VMI_Static: return "static";
    default: return Variable_TargetName(Obj(ctx->self), Obj(ctx->other), instance);
  }
}

const char* ObjectNameOf(int32_t object) { return Object_GetName(object); }

bool IsNumberLike(uint32_t k) {
  return k == VALUE_REAL || k == VALUE_STRING || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
         k == VALUE_REF;
}

int32_t InstanceCodeOf(const RValue* c) {
  switch (RValue_GetKind(c)) {
    case VALUE_REAL:
    case VALUE_BOOL: return TruncToInt32(c->val);
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: return c->v32;
    default: return ValueToInt32(c);
  }
}

// The first with-target of an instance code that is neither marked for deletion nor pending
// timed destruction.
CScriptObject* FirstWithTarget(int32_t code, VMExecContext* ctx, bool skipDying) {
  auto gather = VM_Hooks().gatherWith;
  if (!gather) return nullptr;
  const InstanceServices& services = Instance_Services();
  if (code >= 100000 && services.findById && services.flags) {
    // An id names one instance: what the with-walk gives without building its list.
    CScriptObject* o = services.findById(code);
    if (!o) return nullptr;
    const uint32_t f = services.flags(o);
    if (f & kInstanceDeactivated) return nullptr;
    return skipDying && (f & (kInstanceMarkedForDeletion | kInstanceTimedDestroy)) ? nullptr : o;
  }
  std::vector<void*> targets;
  gather(code, ctx->self, &targets);
  auto flags = Instance_Services().flags;
  for (void* t : targets) {
    const uint32_t f = flags ? flags(Obj(t)) : 0;
    if (!skipDying || !(f & (kInstanceMarkedForDeletion | kInstanceTimedDestroy))) return Obj(t);
  }
  return nullptr;
}

// The argument number an argument variable names into *n (`argument[i]` takes any popped i,
// negative ones too); false for a slot that names no argument variable.
bool ArgumentNumber(int32_t slot, int32_t* index, int32_t* n) {
  const int32_t rel = g_VM.argRel;
  if (slot == rel + 1) {
    *n = *index;
    *index = kNoArrayIndex;
    return true;
  }
  if (slot >= rel + 2 && slot <= rel + 17) {
    *n = slot - rel - 2;
    return true;
  }
  return false;
}

// The running code's static object, made empty on first use.
CScriptObject* StaticObject(VMExecContext* ctx) { return Code_StaticObject(ctx->code); }

// Text of a key of keyed access.
bool KeyText(const RValue* key, char* buf, size_t n, const char** out) {
  switch (RValue_GetKind(key)) {
    case VALUE_STRING: *out = RValue_GetStringText(key); return true;
    case VALUE_REAL:
    case VALUE_BOOL: {
      const double d = key->val;
      if (d == std::floor(d) && std::fabs(d) < 1e15) std::snprintf(buf, n, "%" PRId64, int64_t(d));
      else std::snprintf(buf, n, "%.17g", d);
      *out = buf;
      return true;
    }
    case VALUE_INT32: std::snprintf(buf, n, "%d", key->v32); *out = buf; return true;
    case VALUE_INT64: std::snprintf(buf, n, "%" PRId64, key->v64); *out = buf; return true;
    default: return false;
  }
}

// Property read of the struct runtime (own map and prototypes; an accessor pair runs its getter).
void ObjectGet(CScriptObject* o, const char* name, RValue* out) {
  RValue_SetUndefined(out);
  const int32_t slot = Variable_FindSlot(name);
  if (slot < 0) return;
  for (CScriptObject* p = o; p; p = p->prototype) {
    RValue* c = p->OwnVar(slot);
    if (!c || RValue_GetKind(c) == VALUE_UNSET) continue;
    if (RValue_GetKind(c) == VALUE_OBJECT && c->obj && c->obj->objectKind == OBJECT_KIND_ACCESSOR)
      Accessor_Get(o, out, c->obj);
    else
      Property_Get(out, c, o, kNoArrayIndex);
    return;
  }
}

// Property write of the struct runtime: an accessor's setter, else the own variable.
void ObjectSet(CScriptObject* o, const char* name, const RValue* value) {
  const int32_t slot = Variable_GetOrAddSlot(name);
  if (slot < 0) return;
  for (CScriptObject* p = o; p; p = p->prototype) {
    RValue* c = p->OwnVar(slot);
    if (c && RValue_GetKind(c) == VALUE_OBJECT && c->obj && c->obj->objectKind == OBJECT_KIND_ACCESSOR) {
      Accessor_Set(o, value, c->obj);
      return;
    }
  }
  if (!(o->flags & kObjectExtensible) && !o->OwnVar(slot)) return;
  GC_PushContainer(o);
  Property_Set(o->GetOrAddVar(slot), value, o, kNoArrayIndex);
  GC_PopContainer();
}

bool BadRefsIgnored() { return VM_Hooks().badRefsIgnored; }

// Values a step took off the stack: released when the step ends, also when it ends by a raise
// (an error, or a native property's setter that refuses the value).
struct StepCells {
  RValue a{}, b{}, c{};
  ~StepCells() {
    RValue_Free(&a);
    RValue_Free(&b);
    RValue_Free(&c);
  }
};

}  // namespace

// ------------------------------------------------------------------------------------------------
// Reads.

namespace {

// A read starts with no index error, an instance found and nothing read yet.
inline void StartRead(RValue& result) {
  Array_IndexError() = ArrayIndexError{};
  Variable_NoInstance() = false;
  result.v64 = 0;
  result.flags = 0;
  result.kind = VALUE_UNSET;
}

// The end of every read: the messages of a value not set, out of range or without an instance,
// then the value pushed.
uint8_t* FinishRead(uint8_t* sp, const VarRef& ref, CScriptObject* self, bool found, bool noInstance, RValue& result,
                    VMExecContext* ctx) {
  // A variable that holds nothing, or that the instance never had, reads as "not set"; only a
  // missing instance keeps its own message.
  if (result.kind == VALUE_UNSET && (found || !noInstance)) {
    VMError(ctx, "Variable %s.%s(%d, %d) not set before reading it.", InstanceName(ctx, ref.instance),
            Variable_GetName(ref.slot), ref.slot, ref.index);
  } else if (!found) {
    const ArrayIndexError& ie = Array_IndexError();
    if (ie.set) {
      VMError(ctx, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", ie.index,
              ie.length, ref.instance, Variable_GetName(ref.slot), ref.slot, ref.index);
    } else if (noInstance) {
      VMError(ctx, "Unable to find any instance for object index '%d' name '%s'", ref.instance,
              ObjectNameOf(ref.instance));
    } else {
      int32_t inst = ref.instance;
      if (inst == VMI_Self && self && Instance_Services().objectIndex) inst = Instance_Services().objectIndex(self);
      VMError(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", inst, Variable_GetName(ref.slot),
              ref.slot, ref.index);
    }
  }
  if (result.kind == VALUE_UNSET) RValue_SetUndefined(&result);
  return PushCell(sp, result);
}

// Reads the built-in through its getter for `target` and pushes the value; a read that finds
// nothing ends as the general path's does.
uint8_t* PushBuiltinRead(const BuiltinVariable* e, CScriptObject* target, int32_t instance, int32_t slot, uint8_t* sp,
                         CScriptObject* self, VMExecContext* ctx) {
  if (e->field.type != kBuiltinFieldNone) return FastVar_PushBuiltinField(uint32_t(e->field.offset) + 1, target, sp);
  VarRef ref;
  ref.instance = instance;
  ref.slot = slot;
  RValue result;
  StartRead(result);
  GC_PushContainer(nullptr);
  const bool found = e->getter(reinterpret_cast<CInstance*>(target), ref.index, &result);
  GC_PopContainer();
  if (!found || result.kind == VALUE_UNSET) return FinishRead(sp, ref, self, found, false, result, ctx);
  sp -= 16;
  StoreCellFields(CellAt(sp), result);
  return sp;
}

// A built-in variable read in its plain form (self.x, builtin.room_width: instance in the word, no
// index, no reference) goes straight to its getter, as the general path below would reach it for
// the same operand; null for any other form, with nothing changed.
uint8_t* ReadBuiltinPlain(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  if (!Instr_HasOperand(w)) return nullptr;
  const uint32_t r = LoadAs<uint32_t>(operand);
  if ((r & (kVarRefNoIndex | kVarRefInstInWord | kVarRefMakeRef | kVarRefInstRelative)) !=
      (kVarRefNoIndex | kVarRefInstInWord))
    return nullptr;
  const int32_t instance = Instr_Imm16(w);
  const int32_t slot = int32_t(r & kVarRefSlotMask);
  CScriptObject* const self = Obj(ctx->self);
  if (slot >= 10000) return nullptr;
  CScriptObject* target = self;
  if (instance == VMI_Self || instance == VMI_Other || (instance == VMI_Builtin && slot < g_VM.argRel)) {
    // An instance's own built-in (a struct's reads its own map instead).
    if (instance == VMI_Other) target = Obj(ctx->other);
    if (slot >= Variable_BuiltinInstanceBound() || !target || target->objectKind != OBJECT_KIND_INSTANCE)
      return nullptr;
  } else if (instance != VMI_Builtin) {
    return nullptr;
  }
  const BuiltinVariable* e = Variable_BuiltIn_Entry(slot);
  if (!e) return nullptr;
  return PushBuiltinRead(e, target, instance, slot, sp, self, ctx);
}

// The instance an id on the stack names for a variable read in its plain form (o.x, o.name with o
// an instance reference or a number >= 100000; no index, no reference), with the slot; null for
// any other form or value, and for an id naming no usable instance (the general path reports it).
inline CScriptObject* StackInstanceOf(uint32_t w, uint8_t* sp, const uint8_t* operand, int32_t* slot) {
  if (!Instr_HasOperand(w) || Instr_Imm16(w) != VMI_StackTop) return nullptr;
  const uint32_t r = LoadAs<uint32_t>(operand);
  if (!FastVar_PlainRef(r)) return nullptr;
  *slot = int32_t(r & kVarRefSlotMask);
  if (*slot >= Variable_BuiltinInstanceBound() && *slot < 10000) return nullptr;
  const RValue* target = CellAt(sp);
  const uint32_t k = RValue_GetKind(target);
  int32_t code;
  if (k == VALUE_REAL) code = TruncToInt32(target->val);
  else if (k == VALUE_REF) code = target->v32;
  else return nullptr;
  const InstanceServices& services = Instance_Services();
  if (code < 100000 || !services.findUsable || !VM_Hooks().gatherWith) return nullptr;
  return services.findUsable(code);
}

// An own variable of `o` holding a plain value, copied over the stack's id as the general read
// gives it (no index error, an instance found, and no container, so an object takes no barrier;
// the stack's number or reference needs no release); null: unset, arrays, bound properties,
// inherited.
inline uint8_t* CopyOwnOverId(CScriptObject* o, int32_t slot, uint8_t* sp) {
  const RValue* c = o->OwnVar(slot);
  if (!c) return nullptr;
  const uint32_t vk = RValue_GetKind(c);
  if (vk == VALUE_UNSET || vk == VALUE_ARRAY || Property_Is(c)) return nullptr;
  Array_IndexError() = ArrayIndexError{};
  Variable_NoInstance() = false;
  RValue* dst = CellAt(sp);
  CopyCellUnowned(dst, c);
  if (vk == VALUE_STRING) RefString_AddRef(c->str);
  return sp;
}

// A variable of the instance an id on the stack names (StackInstanceOf's forms): the instance
// found once, a built-in read by field or through its getter and an own variable holding a plain
// value copied, as ReadOfStackTarget would for the same operand. Null for anything else, with
// nothing changed.
uint8_t* ReadOfStackInstance(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  int32_t slot;
  CScriptObject* o = StackInstanceOf(w, sp, operand, &slot);
  if (!o) return nullptr;
  if (slot >= 10000) return CopyOwnOverId(o, slot, sp);
  const BuiltinVariable* e = Variable_BuiltIn_Entry(slot);
  if (!e) return nullptr;
  sp += 16;  // a number or a reference: nothing to release
  return PushBuiltinRead(e, o, VMI_StackTop, slot, sp, Obj(ctx->self), ctx);
}

// A variable of an instance or struct that came on the stack (its key too, for a keyed read);
// sp moves past them. True when the read found it (or reported why not).
bool ReadOfStackTarget(const VarRef& ref, bool keyed, uint8_t*& sp, CScriptObject* self, VMExecContext* ctx,
                       RValue& result) {
  // The target and key cells are the read's own, released however it ends (a raise included).
  StepCells cells;
  RValue& target = cells.a;
  RValue& key = cells.b;
  target = *CellAt(sp);
  sp += 16;
  if (keyed) {
    key = *CellAt(sp);
    sp += 16;
  }
  const uint32_t k = RValue_GetKind(&target);
  bool found = true;
  if (k == VALUE_UNDEFINED || k == VALUE_UNSET) {
    if (BadRefsIgnored()) RValue_SetUndefined(&result);
    else if (keyed)
      RuntimeError("Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", "[]", ref.slot, ref.index);
    else
      RuntimeError("Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", Variable_GetName(ref.slot),
                   ref.slot, ref.index);
  } else if (keyed) {
    if (k == VALUE_ARRAY) {
      const double kd = RValue_GetKind(&key) == VALUE_REAL ? key.val : ValueToReal(&key);
      found = Array_GetElementValue(&result, &target, self, TruncToInt32(kd), false, false);
    } else {
      CScriptObject* o = nullptr;
      if (k == VALUE_OBJECT || k == VALUE_PTR) o = Obj(target.ptr);
      else if (!(o = FirstWithTarget(InstanceCodeOf(&target), ctx, false)))
        RuntimeError("Unable to get object for index %d\n", InstanceCodeOf(&target));
      char buf[32];
      const char* name = nullptr;
      if (o && KeyText(&key, buf, sizeof buf, &name)) ObjectGet(o, name, &result);
      else RValue_SetUndefined(&result);
    }
  } else if (k == VALUE_OBJECT || k == VALUE_PTR) {
    // A null pointer reads nothing (found, result unset).
    if (target.ptr) found = Variable_GetValue_Direct(Obj(target.ptr), ref.slot, ref.index, &result, ref.prepare, ref.grow);
  } else if (IsNumberLike(k)) {
    const int32_t code = InstanceCodeOf(&target);
    if (CScriptObject* o = FirstWithTarget(code, ctx, true))
      found = Variable_GetValue_Direct(o, ref.slot, ref.index, &result, ref.prepare, ref.grow);
    else {
      RuntimeError("Unable to find instance for object index %d", code);
      RValue_SetUndefined(&result);
    }
  } else {
    const int32_t code = InstanceCodeOf(&target);
    if (CScriptObject* o = FirstWithTarget(code, ctx, false))
      found = Variable_GetValue_Direct(o, ref.slot, ref.index, &result, ref.prepare, ref.grow);
    else {
      RuntimeError("Unable to get object for index %d\n", code);
      RValue_SetUndefined(&result);
    }
  }
  return found;
}

}  // namespace

uint8_t* VM_ReadByIdPlain(uint32_t w, uint8_t* sp, const uint8_t* operand) {
  int32_t slot;
  CScriptObject* o = StackInstanceOf(w, sp, operand, &slot);
  if (!o) return nullptr;
  if (slot >= 10000) return CopyOwnOverId(o, slot, sp);
  const uint32_t at = BuiltinField_ReadAt(slot);
  return at ? FastVar_PushBuiltinField(at, o, sp + 16) : nullptr;
}

uint8_t* VM_VarRead(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  if (uint8_t* next = FastVar_ReadOwn(w, sp, operand, ctx)) return next;
  if (uint8_t* next = ReadBuiltinPlain(w, sp, operand, ctx)) return next;
  if (uint8_t* next = ReadOfStackInstance(w, sp, operand, ctx)) return next;
  VarRef ref = DecodeRef(w, sp, operand, true);
  RValue result;
  StartRead(result);
  bool found = false;
  bool noInstance = false;
  CScriptObject* const self = Obj(ctx->self);
  GC_PushContainer(nullptr);  // objects made while reading are not linked to an outer container

  const bool stackTop = ref.instanceInWord && ref.instance == VMI_StackTop;
  const bool keyed = ref.instanceInWord && ref.instance == VMI_Keyed;
  if (stackTop || keyed) {
    found = ReadOfStackTarget(ref, keyed, sp, self, ctx, result);
  } else {
    switch (ref.instance) {
      case VMI_Self:
      case VMI_Other: {
        CScriptObject* t = Obj(ref.instance == VMI_Self ? ctx->self : ctx->other);
        found = t && Variable_GetValue_Direct(t, ref.slot, ref.index, &result, ref.prepare, ref.grow);
        break;
      }
      case VMI_Noone:
        noInstance = true;
        break;
      case VMI_Global:
        found = Global_GetVariable(ref.slot, ref.index, &result, ref.prepare, ref.grow);
        break;
      case VMI_Builtin:
        if (Global_IsDeclared(ref.slot)) {
          found = Global_GetVariable(ref.slot, ref.index, &result, ref.prepare, ref.grow);
        } else if (ref.slot < g_VM.argRel || ref.slot >= 10000) {
          found = self && Variable_GetValue_Direct(self, ref.slot, ref.index, &result, ref.prepare, ref.grow);
        } else if (const BuiltinVariable* e = Variable_BuiltIn_Entry(ref.slot)) {
          found = e->getter(reinterpret_cast<CInstance*>(self), ref.index, &result);
        }
        break;
      case VMI_Local: {
        if (!ctx->locals) break;
        RValue* cell = Locals_Cell(ctx->locals, ref.slot);
        if (!cell) break;
        if (ref.prepare && RValue_GetKind(cell) != VALUE_ARRAY) Array_MakeEmpty(cell);
        CScriptObject* saved = g_CurrentVarContainer;
        g_CurrentVarContainer = nullptr;
        found = Array_GetElementValue(&result, cell, nullptr, ref.index, ref.prepare, ref.grow);
        g_CurrentVarContainer = saved;
        break;
      }
      case VMI_LocalOrSelf:
        if (ref.slot >= 100000 && ctx->locals) {
          if (RValue* cell = Locals_Find(ctx->locals, ref.slot)) {
            found = Array_GetElementValue(&result, cell, nullptr, ref.index, false, false);
            if (found) break;
          }
        }
        found = self && Variable_GetValue_Direct(self, ref.slot, ref.index, &result, ref.prepare, ref.grow);
        break;
      case VMI_ArgumentScope: {
        const int32_t a = ref.slot & 0xFF, d = (ref.slot >> 8) & 0xFF;
        if (d != 0) {
          VMError(ctx, "Unable to find any instance for argument scope '%d / %d'", a, d);
          RValue_SetUndefined(&result);
          found = true;
          break;
        }
        found = true;
        if (a < ctx->argCount) RValue_Assign(&result, &ctx->args[a]);
        else RValue_SetUndefined(&result);
        break;
      }
      case VMI_Unset:
        found = true;
        break;
      case VMI_Argument: {
        int32_t index = ref.index, n = 0;
        if (!ArgumentNumber(ref.slot, &index, &n)) break;
        found = true;
        if (n < 0 || n >= ctx->argCount) RValue_SetUndefined(&result);
        else found = Array_GetElementValue(&result, &ctx->args[n], nullptr, index, ref.prepare, ref.grow);
        break;
      }
      case VMI_Static: {
        CScriptObject* s = StaticObject(ctx);
        found = s && Variable_GetValue_Direct(s, ref.slot, ref.index, &result, ref.prepare, ref.grow);
        break;
      }
      case VMI_StackTop:
      case VMI_Keyed:
        // Came off the stack rather than the word: its target cells were never verified.
        VMError(ctx, "Push :: Execution Error - Variable references invalid object (%d).%s", ref.instance,
                Variable_GetName(ref.slot));
        found = true;
        RValue_SetUndefined(&result);
        break;
      default:  // object indices, instance ids, all and the other codes
        found = Variable_GetValue_ById(ref.instance, ref.slot, ref.index, &result, ref.prepare, ref.grow);
        if (!found && Variable_NoInstance() && !Array_IndexError().set) noInstance = true;
        break;
    }
  }
  GC_PopContainer();
  return FinishRead(sp, ref, self, found, noInstance, result, ctx);
}

uint8_t* DoPushGlobal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  (void)w;
  const int32_t slot = int32_t(LoadAs<uint32_t>(operand) & kVarRefSlotMask);
  const RValue* c = GlobalCell(slot);
  if (!c || c->kind == VALUE_UNSET) {
    VMError(ctx, "global variable name '%s' index (%d) not set before reading it.", Variable_GetName(slot), slot);
    RValue result;
    RValue_SetUndefined(&result);
    return PushCell(sp, result);
  }
  // Copied straight into the stack's cell (a copy built aside and then moved stalls the move).
  sp -= 16;
  RValue* dst = CellAt(sp);
  CopyCellUnowned(dst, c);
  if (Kind_IsManaged(RValue_GetKind(c))) RValue_Copy(dst, c);
  return sp;
}

uint8_t* DoPushBuiltin(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  (void)w;
  const int32_t index = int32_t(LoadAs<uint32_t>(operand) & kVarRefSlotMask);
  RValue result;
  RValue_SetReal(&result, 0);
  if (const BuiltinVariable* e = Variable_BuiltIn_Entry(index)) {
    e->getter(nullptr, kNoArrayIndex, &result);
  } else {
    VMError(ctx, "DoPushBuiltin :: variable index is out of range %d max is %d", index, Variable_BuiltIn_Count());
  }
  return PushCell(sp, result);
}

// ------------------------------------------------------------------------------------------------
// Stores.

namespace {

uint8_t* PopValue(uint32_t t1, uint32_t t2, uint8_t* sp, RValue* value, bool* ok) {
  *ok = true;
  switch (t2) {
    case VMT_Double: RValue_SetReal(value, LoadAs<double>(sp)); return sp + 8;
    case VMT_Int: RValue_SetReal(value, double(LoadAs<int32_t>(sp))); return sp + 4;
    case VMT_Long:
      if (t1 == VMT_Int) RValue_SetReal(value, double(LoadAs<int64_t>(sp)));
      else value->v64 = LoadAs<int64_t>(sp), value->flags = 0, value->kind = VALUE_INT64;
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
uint8_t* PopSwap(uint32_t w, uint8_t* sp) {
  const uint32_t s = g_VMStackSize[Instr_Type2(w) & 15];
  const int32_t c = 4 * int32_t(int8_t(w & 0xFF));
  const int32_t d = 4 * int32_t(int8_t((w >> 8) & 0xFF));
  if (c < 0 || d < 0) return sp;
  uint8_t saved[16];
  std::memcpy(saved, sp, s);
  std::memmove(sp, sp + s, size_t(c));
  std::memcpy(sp + c, saved, s);
  return sp + d;
}

// pop.v.v global.name of a number or string into a global that exists, holds a value and is no
// bound property: stored as Global_SetVariable stores it (the cell keeps its flags; no container,
// as no collectable value moves); null for any other form or value, with nothing changed.
uint8_t* StoreGlobalPlain(uint32_t w, uint8_t* sp, const uint8_t* operand) {
  if (Instr_TypeByte(w) != 0x55 || Instr_Imm16(w) != VMI_Global || !Instr_HasOperand(w)) return nullptr;
  const uint32_t r = LoadAs<uint32_t>(operand);
  if ((r & (kVarRefNoIndex | kVarRefInstInWord | kVarRefMakeRef | kVarRefInstRelative)) !=
      (kVarRefNoIndex | kVarRefInstInWord))
    return nullptr;
  RValue* value = CellAt(sp);
  const uint32_t vk = RValue_GetKind(value);
  if (vk != VALUE_REAL && vk != VALUE_INT32 && vk != VALUE_INT64 && vk != VALUE_BOOL && vk != VALUE_STRING)
    return nullptr;
  RValue* cell = GlobalCell(int32_t(r & kVarRefSlotMask));
  if (!cell || RValue_GetKind(cell) == VALUE_UNSET || Property_Is(cell)) return nullptr;
  Array_IndexError() = ArrayIndexError{};
  // The stack's reference moves into the variable.
  RValue v;
  v.v64 = value->v64;
  v.flags = cell->flags;
  v.kind = value->kind;
  RValue_Free(cell);
  StoreCellFields(cell, v);
  return sp + 16;
}

void StoreLocal(VMExecContext* ctx, int32_t slot, int32_t index, const RValue* value) {
  if (!ctx->locals) return;
  RValue* c = Locals_Cell(ctx->locals, slot);
  if (!c) return;
  Array_SetElementValue(c, value, nullptr, index);
}

// pop.v.i / .d / .l / .b into a whole local laid out for the code ("var i = 0"): the number
// stored as StoreLocal stores it, without the slot's search; null for any other form (a bound
// property included), with nothing changed.
uint8_t* StoreNumberToLocal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t t2 = Instr_Type2(w);
  if (Instr_Type1(w) != VMT_Variable || Instr_Imm16(w) != VMI_Local || !Instr_HasOperand(w)) return nullptr;
  if (t2 != VMT_Int && t2 != VMT_Double && t2 != VMT_Long && t2 != VMT_Bool) return nullptr;
  const uint32_t r = LoadAs<uint32_t>(operand);
  if ((r & (kVarRefNoIndex | kVarRefInstInWord | kVarRefMakeRef | kVarRefInstRelative)) !=
      (kVarRefNoIndex | kVarRefInstInWord))
    return nullptr;
  VMLocals* L = ctx->locals;
  const uint32_t idx = L ? Local_CellOf(ctx, operand) : kNoLocalCell;
  if (!L || idx >= uint32_t(L->count) || Property_Is(&L->cells[idx])) return nullptr;
  RValue value;
  bool ok;
  sp = PopValue(VMT_Variable, t2, sp, &value, &ok);
  RValue_Assign(&L->cells[idx], &value);
  return sp;
}

}  // namespace

bool FastVar_MoveCollectable(CScriptObject* o, RValue* c, RValue* value) {
  const uint32_t vk = RValue_GetKind(value);
  const uint32_t ck = RValue_GetKind(c);
  if (vk == VALUE_UNSET || vk == VALUE_ACCESSOR || ck == VALUE_ACCESSOR || Property_Is(c)) return false;
  if (vk == VALUE_UNDEFINED && Kind_IsCollectable(ck)) return false;
  RValue_Free(c);
  CopyCellUnowned(c, value);
  if (vk == VALUE_OBJECT) {
    if (value->obj) GC_WriteBarrier(o, value->obj);
  } else if (vk == VALUE_ARRAY && value->arr) {
    // The copy's reference and the stack's release cancel out; what remains of both is the owner
    // an unowned array takes.
    RefArray* a = value->arr;
    if (Array_CopyOnWrite() && a->owner == 0) a->owner = Array_CurrentOwner();
    GC_WriteBarrier(o, a->object);
  }
  return true;
}

void VM_ReportStoreErrors(VMExecContext* ctx, int32_t instance, int32_t slot, int32_t index, bool stored) {
  const ArrayIndexError& ie = Array_IndexError();
  if (ie.set)
    VMError(ctx, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", ie.index, ie.length,
            instance, Variable_GetName(slot), slot, index);
  else if (!stored)
    VMError(ctx, "Pop :: Execution Error - Variable set failed %s - read only variable?", Variable_GetName(slot));
}

uint8_t* VM_Pop(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t t1 = Instr_Type1(w), t2 = Instr_Type2(w);
  if (t1 == VMT_Error) return PopSwap(w, sp);
  if (t1 != VMT_Int && t1 != VMT_Variable) {
    VMError(ctx, "Pop :: Execution Error - Instruction malformed");
    return sp;
  }
  if (uint8_t* next = FastVar_WriteOwn(w, sp, operand, ctx)) return next;
  if (uint8_t* next = FastVar_WriteOwnNumber(w, sp, operand, ctx)) return next;
  if (uint8_t* next = StoreNumberToLocal(w, sp, operand, ctx)) return next;
  if (uint8_t* next = StoreGlobalPlain(w, sp, operand)) return next;
  Array_IndexError() = ArrayIndexError{};
  StepCells cells;
  RValue& value = cells.a;
  RValue& target = cells.b;
  RValue& key = cells.c;
  bool ok = true;
  VarRef ref;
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
    return sp;
  }
  if (ref.prepare) value.flags &= ~kValueConfigurable;

  CScriptObject* const self = Obj(ctx->self);
  bool stored = true;  // false: the write reported failure
  if (stackTop) {
    const uint32_t k = RValue_GetKind(&target);
    if (k == VALUE_OBJECT || k == VALUE_PTR) {
      if (target.ptr) Variable_SetValue_Direct(Obj(target.ptr), ref.slot, ref.index, &value);
    } else if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF) {
      Variable_SetValue_ById(InstanceCodeOf(&target), ref.slot, ref.index, &value);
    } else if (!BadRefsIgnored()) {
      RuntimeError("Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", Variable_GetName(ref.slot),
                   ref.slot, ref.index);
    }
  } else if (keyed) {
    const uint32_t k = RValue_GetKind(&target);
    if (k == VALUE_ARRAY) {
      const double kd = RValue_GetKind(&key) == VALUE_REAL ? key.val : ValueToReal(&key);
      // The target cell is a stack copy of the holder's reference: write the shared record.
      Array_SetElement(&target, &value, self, TruncToInt32(kd));
    } else if (k == VALUE_OBJECT || k == VALUE_PTR) {
      char buf[32];
      const char* name = nullptr;
      if (!KeyText(&key, buf, sizeof buf, &name)) RuntimeError("could not convert array-style access key to a string");
      else if (target.ptr) ObjectSet(Obj(target.ptr), name, &value);
    } else if (!BadRefsIgnored()) {
      RuntimeError("Variable %s[%s](%d, %d) cannot be resolved.", "<unknown_object>", "?", ref.slot, ref.index);
    }
  } else {
    switch (ref.instance) {
      case VMI_Self:
      case VMI_Other: {
        CScriptObject* t = Obj(ref.instance == VMI_Self ? ctx->self : ctx->other);
        stored = t && Variable_SetValue_Direct(t, ref.slot, ref.index, &value);
        break;
      }
      case VMI_Global:
        Global_SetVariable(ref.slot, ref.index, &value);
        break;
      case VMI_Builtin:
        if (Global_IsDeclared(ref.slot)) {
          Global_SetVariable(ref.slot, ref.index, &value);
        } else if (ref.slot < g_VM.argRel || ref.slot > 9999) {
          if (self) Variable_SetValue_Direct(self, ref.slot, ref.index, &value);
        } else if (Variable_BuiltIn_CanSet(ref.slot)) {
          stored = Variable_BuiltIn_Entry(ref.slot)->setter(reinterpret_cast<CInstance*>(self), ref.index, &value);
        } else {
          RuntimeError("unable to set built in variable %s\n", Variable_GetName(ref.slot));
          stored = false;
        }
        break;
      case VMI_Local:
        StoreLocal(ctx, ref.slot, ref.index, &value);
        break;
      case VMI_LocalOrSelf:
        if (Global_IsDeclared(ref.slot)) Global_SetVariable(ref.slot, ref.index, &value);
        else if (self) Variable_SetValue_Direct(self, ref.slot, ref.index, &value);
        break;
      case VMI_ArgumentScope: {
        const int32_t a = ref.slot & 0xFF, d = (ref.slot >> 8) & 0xFF;
        if (d != 0) VMError(ctx, "Unable to find any instance for argument scope '%d / %d'", a, d);
        else if (a < ctx->argCount) Array_SetElementValue(&ctx->args[a], &value, nullptr, kNoArrayIndex);
        break;
      }
      case VMI_Argument: {
        int32_t index = ref.index, n = 0;
        if (ArgumentNumber(ref.slot, &index, &n) && n >= 0 && n < ctx->argCount)
          Array_SetElementValue(&ctx->args[n], &value, nullptr, index);
        break;
      }
      case VMI_Static:
        if (CScriptObject* s = StaticObject(ctx)) Variable_SetValue_Direct(s, ref.slot, ref.index, &value);
        break;
      default:
        if (ref.instance >= 0) {
          stored = Variable_SetValue_ById(ref.instance, ref.slot, ref.index, &value);
        } else {  // all, noone, the unset code and unknown codes
          VMError(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", ref.instance,
                  Variable_GetName(ref.slot));
        }
        break;
    }
  }
  VM_ReportStoreErrors(ctx, ref.instance, ref.slot, ref.index, stored);
  return sp;
}

uint8_t* DoFastLocalStore(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  (void)w;
  const uint32_t r = LoadAs<uint32_t>(operand);
  int32_t index = kNoArrayIndex;
  if (!(r & kVarRefNoIndex)) {
    index = LoadAs<int32_t>(sp);
    sp += 4;
  }
  if (!(r & kVarRefInstInWord)) sp += 4;  // instance code: not used
  RValue* value = CellAt(sp);
  if (r & kVarRefMakeRef) value->flags &= ~kValueConfigurable;
  Array_IndexError() = ArrayIndexError{};
  StoreLocal(ctx, int32_t(r & kVarRefSlotMask), index, value);
  RValue_Clear(value);  // before the error, which does not come back
  const ArrayIndexError& ie = Array_IndexError();
  if (ie.set)
    VMError(ctx, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", ie.index, ie.length,
            VMI_Local, Variable_GetName(int32_t(r & kVarRefSlotMask)), int32_t(r & kVarRefSlotMask), index);
  return sp + 16;
}

}  // namespace vm
