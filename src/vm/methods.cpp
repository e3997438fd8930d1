#include "vm/constructor_permit.h"
#include "vm/methods.h"

#include <cstring>
#include <vector>

#include "value/gc_hooks.h"
#include "value/name_table.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/fast_vars_internal.h"
#include "vm/hooks.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/variables_internal.h"
#include "vm/vm_frames_internal.h"
#include "vm/vm_internal.h"

namespace vm {

namespace {

inline CScriptObject* Obj(void* p) { return static_cast<CScriptObject*>(p); }

bool IsIndexKind(const RValue* c) {
  const uint32_t k = RValue_GetKind(c);
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
         (k == VALUE_REF && (uint64_t(c->v64) >> 32) == 0x1000005u);
}

int32_t IndexOf(const RValue* c) {
  const uint32_t k = RValue_GetKind(c);
  if (k == VALUE_REAL || k == VALUE_BOOL) return TruncToInt32(c->val);
  return c->v32;
}

CMethodObject* AsMethod(const RValue* c) {
  if (RValue_GetKind(c) != VALUE_OBJECT || !c->obj || c->obj->objectKind != OBJECT_KIND_METHOD) return nullptr;
  return static_cast<CMethodObject*>(c->obj);
}

inline uint8_t* PushCell(uint8_t* sp, const RValue& v) {
  sp -= 16;
  *CellAt(sp) = v;
  return sp;
}

uint8_t* DropArgs(uint8_t* sp, int32_t n) {
  for (int32_t i = 0; i < n; ++i) RValue_Free(CellAt(sp + 16 * i));
  return sp + 16 * n;
}

uint8_t* PushUndefined(uint8_t* sp) {
  RValue u;
  RValue_SetUndefined(&u);
  return PushCell(sp, u);
}

CScriptObject* FirstWithTarget(int32_t code, VMExecContext* ctx) {
  auto gather = VM_Hooks().gatherWith;
  if (!gather) return nullptr;
  std::vector<void*> targets;
  gather(code, ctx->self, &targets);
  return targets.empty() ? nullptr : Obj(targets.front());
}

// The elements of a method's bound arguments ("[[BoundArgs]]": an object whose variable 1 is an
// elements object holding argument i in its dense cell i), or null.
CScriptObject* BoundArgs(CMethodObject* m) {
  // Never among the names a game declares: found (or not) again only when the names change.
  static uint64_t epoch = 0;
  static int32_t id = -1;
  if (epoch != NameTable_Epoch()) {
    id = Variable_FindSlot("[[BoundArgs]]");
    epoch = NameTable_Epoch();
  }
  const RValue* c = id >= 0 ? m->OwnVar(id) : nullptr;
  if (!c || RValue_GetKind(c) != VALUE_OBJECT || !c->obj) return nullptr;
  const RValue* e = c->obj->OwnVar(1);
  if (!e || RValue_GetKind(e) != VALUE_OBJECT || !e->obj || !e->obj->values) return nullptr;
  return e->obj;
}

}  // namespace

bool Method_IsValidIndex(int32_t index) {
  if (index >= 0 && index < Builtin_Count()) return true;
  if (index < kScriptFunctionBase) return false;
  ScriptRecord* r = Script_Get(index - kScriptFunctionBase);
  return r && r->code;
}

CMethodObject* Method_ForIndex(int32_t index, void* self, void* other) {
  if (!Method_IsValidIndex(index)) return nullptr;
  if (auto make = VM_Hooks().method) {
    RValue args[2], result;
    RValue_SetUndefined(&args[0]);
    RValue_SetReal(&args[1], index);
    RValue_SetUndefined(&result);
    make(&result, self, other, 2, args);
    if (CMethodObject* m = AsMethod(&result)) return m;
    RValue_Free(&result);
  }
  if (index < kScriptFunctionBase) {
    const BuiltinFunction* e = Builtin_Get(index);
    return e ? JS_NewFunctionObject(e->function, e->argCount) : nullptr;
  }
  ScriptRecord* r = Script_Get(index - kScriptFunctionBase);
  CMethodObject* m = CMethodObject::New();
  m->className = "method";
  m->script = r;
  m->scriptName = r->name;
  if (r->flags & kCodeConstructor) m->flags |= kObjectConstructor;
  return m;
}

bool Method_Invoke(RValue* result, CScriptObject* self, CScriptObject* other, const RValue* function, int32_t argc,
                   RValue* args) {
  CMethodObject* m = nullptr;
  bool temporary = false;
  if (IsIndexKind(function)) {
    const int32_t index = IndexOf(function);
    m = Method_ForIndex(index, self, other);
    if (!m) {
      RuntimeError("attempting to call invalid function with script index %d", index);
      return false;
    }
    temporary = true;
  } else {
    m = AsMethod(function);
  }
  if (!m) {
    RuntimeError("argument is not a method, unable to call");
    return false;
  }
  // The copies and a temporary method are released even when the call unwinds with an error.
  struct Held {
    CMethodObject* temporary = nullptr;
    std::vector<RValue> copies;
    ~Held() {
      for (RValue& c : copies) RValue_Free(&c);
      if (temporary) ScriptObject_Release(temporary);
    }
  } held;
  if (temporary) held.temporary = m;
  RValue_Free(result);
  RValue_SetUndefined(result);
  if (m->IsBound()) {
    CScriptObject* given = self;
    self = m->boundSelf.obj;
    other = VM_Hooks().methodOther ? given : other;
  }
  if (m->compiled) {
    std::vector<RValue*> pointers(size_t(argc > 0 ? argc : 0));
    for (int32_t i = 0; i < argc; ++i) pointers[size_t(i)] = &args[i];
    m->compiled(*result, self, other, argc, pointers.data());
  } else {
    held.copies.resize(size_t(argc > 0 ? argc : 0));
    for (int32_t i = 0; i < argc; ++i) {
      held.copies[size_t(i)].kind = VALUE_UNDEFINED;
      RValue_Assign(&held.copies[size_t(i)], &args[i]);
    }
    Method_Call(self, other, result, m, argc, held.copies.data());
  }
  return true;
}

// ------------------------------------------------------------------------------------------------
// callv

namespace {

// dup.v 0; push.v stacktop.name; callv.v n (o.name(...), the struct o on top): the cell the read
// of o.name finds, its own or its nearest prototype's (a constructor's static), read in place;
// null for any other target, or none found (the read then looks further).
const RValue* MethodCellOf(const uint8_t* pushOperand, uint8_t* sp) {
  const int32_t slot = int32_t(LoadAs<uint32_t>(pushOperand) & kVarRefSlotMask);
  CScriptObject* o = FastVar_Struct(CellAt(sp));
  if (!o) return nullptr;
  if (const RValue* c = o->OwnVar(slot)) return c;
  for (const CScriptObject* p = o->prototype; p; p = p->prototype)
    if (const RValue* c = p->OwnVar(slot)) return c;
  return nullptr;
}

// A bytecode script's method with no variables of its own (so no bound arguments and no "length"
// to pad to), given all the arguments its code declares and room for its frame below them, and a
// self cell naming an object or a number (the caller's self): its code, with the self and other
// VM_CallV gives it. Null for anything else.
__attribute__((always_inline)) inline CCode* QuickMethod(VMExecContext* ctx, const RValue* fn, const RValue* s,
                                                        const uint8_t* args, int32_t argc, CScriptObject** self,
                                                        CScriptObject** other) {
  CMethodObject* m = AsMethod(fn);
  const ScriptRecord* rec = m ? m->script : nullptr;
  if (!rec || m->OwnVarCount() != 0) return nullptr;
  CCode* c = rec->code;
  if (!c || !c->bytecode || !c->entryReady || g_VM.trace || (c->flags & kCodeConstructor) ||
      int32_t(c->argCount) > argc)
    return nullptr;
  if (args - ctx->stack < int64_t(sizeof(VMFrame)) + c->localsBytes + int64_t(c->bytecode->maxStack) + kStackMargin)
    return nullptr;
  const uint32_t sk = RValue_GetKind(s);
  CScriptObject* const curSelf = Obj(ctx->self);
  CScriptObject* const curOther = Obj(ctx->other);
  CScriptObject* given;
  if (sk == VALUE_OBJECT) given = s->obj;
  else if (sk == VALUE_REAL || sk == VALUE_INT32 || sk == VALUE_INT64) given = curSelf;
  else return nullptr;
  const bool methodOther = VM_Hooks().methodOther;
  *self = given;
  *other = methodOther ? curSelf : curOther;
  if (m->IsBound()) {
    *self = m->boundSelf.obj;
    *other = methodOther ? given : curOther;
  }
  return c;
}

// The method's frame entered below its arguments, as VM_CallV's call would (the call already
// counted for the pump).
__attribute__((always_inline)) inline uint8_t* EnterMethod(VMExecContext* ctx, CCode* c, CScriptObject* self,
                                                          CScriptObject* other, uint8_t* args, int32_t argc,
                                                          int32_t callerPc, int32_t callerIndex) {
  VMFrame* f = Frame_Below(args, c);
  VM_EnterFrame<true, true>(ctx, f, c, reinterpret_cast<RValue*>(args), argc, callerPc, callerIndex, nullptr, self,
                            other);
  return reinterpret_cast<uint8_t*>(f);
}

}  // namespace

// The loop stored its position: the next instruction's.
uint8_t* DoFastMethodCall(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t argc = int32_t(w & 0xFFFF);
  CScriptObject *self, *other;
  CCode* c = QuickMethod(ctx, CellAt(sp), CellAt(sp + 16), sp + 32, argc, &self, &other);
  if (!c) return DoCall(w, sp, operand, ctx);
  VM_CountForPump();
  return EnterMethod(ctx, c, self, other, sp + 32, argc, ctx->pc, ctx->instrIndex);
}

CCode* Method_QuickByName(VMExecContext* ctx, uint8_t* sp, const uint8_t* pushOperand, int32_t argc,
                          CScriptObject** self, CScriptObject** other) {
  const RValue* fn = MethodCellOf(pushOperand, sp);
  return fn ? QuickMethod(ctx, fn, CellAt(sp), sp + 16, argc, self, other) : nullptr;
}

uint8_t* VM_CallV(uint8_t* sp, int32_t n, VMExecContext* ctx) {
  // The function and self cells, and a method made for a function number, are the step's own:
  // released however the step ends. The arguments are released before any raise of its own.
  struct Held {
    RValue fn, s;
    CMethodObject* temporary = nullptr;
    void Release() {
      RValue_Free(&fn);
      RValue_Free(&s);
      RValue_SetUndefined(&fn);
      RValue_SetUndefined(&s);
      if (temporary) ScriptObject_Release(temporary);
      temporary = nullptr;
    }
    ~Held() { Release(); }
  } held{*CellAt(sp), *CellAt(sp + 16)};
  const RValue& fn = held.fn;
  const RValue& s = held.s;
  sp += 32;
  CMethodObject* m = nullptr;
  if (IsIndexKind(&fn)) {
    const int32_t index = IndexOf(&fn);
    m = Method_ForIndex(index, ctx->self, ctx->other);
    if (!m) {
      sp = PushUndefined(DropArgs(sp, n));
      RuntimeError("attempting to call invalid function with script index %d", index);
      return sp;
    }
    held.temporary = m;
  } else {
    m = AsMethod(&fn);
  }
  if (!m) {
    const bool unset = RValue_GetKind(&fn) == VALUE_UNSET;
    sp = PushUndefined(DropArgs(sp, n));
    if (unset) RuntimeError("Invalid callv target");
    else RuntimeError("Invalid callv target #2");
    return sp;
  }
  const uint32_t sk = RValue_GetKind(&s);
  const bool bound = m->IsBound();
  CScriptObject* const curSelf = Obj(ctx->self);
  CScriptObject* const curOther = Obj(ctx->other);
  CScriptObject *self = nullptr, *other = nullptr;

  // Bound arguments go in front of the call's.
  CScriptObject* boundArgs = bound ? BoundArgs(m) : nullptr;
  const int32_t k = boundArgs ? int32_t(boundArgs->varCount) : 0;
  const int32_t length = m->script ? Method_Length(m) : 0;
  const int32_t pad = length > n + k ? length - (n + k) : 0;
  if (k || pad) {
    uint8_t* moved = VM_EnsureStack(ctx, sp, 16 * (k + pad) + 64, n);
    if (!moved) return PushUndefined(sp + 16 * n);  // the arguments went before the error
    sp = moved;
  }
  if (pad) {
    sp -= 16 * pad;
    std::memmove(sp, sp + 16 * pad, size_t(n) * 16);
    for (int32_t i = n; i < n + pad; ++i) RValue_SetUndefined(CellAt(sp + 16 * i));
    n += pad;
  }
  if (k) {
    sp -= 16 * k;
    for (int32_t i = 0; i < k; ++i) {
      RValue* c = CellAt(sp + 16 * i);
      RValue_SetUndefined(c);
      RValue_Assign(c, &boundArgs->values[i]);
    }
    n += k;
  }

  if (!m->script) {
    if (!m->native && !m->compiled) {
      sp = PushUndefined(DropArgs(sp, n));
      RuntimeError("Invalid callv target #1");
      return sp;
    }
    if (bound) {
      self = m->boundSelf.obj;
      other = curSelf;
    } else if (sk == VALUE_REAL || sk == VALUE_INT32 || sk == VALUE_INT64) {
      self = other = curSelf;
    } else if (sk == VALUE_OBJECT || sk == VALUE_PTR) {
      self = Obj(s.ptr);
      other = curSelf;
    } else if (sk == VALUE_REF) {
      self = FirstWithTarget(s.v32, ctx);
      if (!self) {
        sp = PushUndefined(DropArgs(sp, n));
        RuntimeError("Unable to get object for index %d\n", s.v32);
        return sp;
      }
      other = curSelf;
    } else {
      self = curSelf;
      other = curOther;
    }
    RValue result;
    RValue_SetUndefined(&result);
    GC_PushContainer(nullptr);
    try {
      if (m->native) {
        m->native(result, self, other, n, CellAt(sp));
      } else {
        std::vector<RValue*> pointers(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) pointers[size_t(i)] = CellAt(sp + 16 * i);
        m->compiled(result, self, other, n, pointers.data());
      }
    } catch (...) {
      // As a built-in call that raises: the call ends as if it returned undefined, so what the
      // frame holds is known where it unwinds.
      GC_PopContainer();
      g_VM.current = ctx;
      RValue_Free(&result);
      ctx->resumeSp = PushUndefined(DropArgs(sp, n));
      ctx->resumeShape = kResumeAfter;
      throw;
    }
    GC_PopContainer();
    g_VM.current = ctx;
    held.Release();
    return PushCell(DropArgs(sp, n), result);
  }

  // Script method.
  const bool methodOther = VM_Hooks().methodOther;
  auto selfFromCell = [&](CScriptObject* fallback) -> CScriptObject* {
    if (sk == VALUE_OBJECT || sk == VALUE_PTR) return Obj(s.ptr);
    if (sk == VALUE_REF) {
      CScriptObject* t = FirstWithTarget(s.v32, ctx);
      return t ? t : curSelf;
    }
    if (sk == VALUE_REAL || sk == VALUE_INT32 || sk == VALUE_INT64) return curSelf;
    return fallback;
  };
  if (bound) {
    self = m->boundSelf.obj;
    other = methodOther ? selfFromCell(curOther) : curOther;
  } else {
    other = methodOther ? curSelf : curOther;
    self = selfFromCell(nullptr);
  }
  CCode* code = m->script->code;
  held.Release();
  if (!code || !code->bytecode) return PushUndefined(DropArgs(sp, n));
  if ((code->flags & kCodeConstructor) && VM_ConstructorPermission() <= 0) {
    sp = PushUndefined(DropArgs(sp, n));
    RuntimeError("calling a constructor directly - constructors should only be called using new");
    return sp;
  }
  if (!code->entryReady && !VM_PrepareCode(code)) {
    sp = PushUndefined(DropArgs(sp, n));
    VMError(ctx, "Unable to run %s: %s", code->name, code->bytecode->error.c_str());
    return sp;
  }
  sp = VM_PushScriptFrame(ctx, code, n, sp, nullptr);
  if (ctx->code == code) {
    ctx->self = self;
    ctx->other = other;
    Array_CurrentOwner() = int64_t(reinterpret_cast<intptr_t>(self));
  }
  return sp;
}

}  // namespace vm
