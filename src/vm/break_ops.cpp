// The break instruction's sub-operations (multi-dimensional array writes, statics, references,
// nullish tests, index checks) and the breakpoint hook; VMStep for the instruction a breakpoint
// covers.
#include <cstring>

#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/arrays.h"
#include "profile/profiler.h"
#include "vm/breakpoints.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/line_map.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {

namespace {

// Saved and restored by a pair of VM steps; null after the restore, so it holds no game state.
CScriptObject* g_SavedArrayContainer = nullptr;

inline uint8_t* PushCell(uint8_t* sp, const RValue& v) {
  sp -= 16;
  *CellAt(sp) = v;
  return sp;
}

inline uint8_t* PushBool(uint8_t* sp, bool b) {
  sp -= 4;
  StoreAs<int32_t>(sp, b ? 1 : 0);
  return sp;
}

// Reports an index error left by the array code.
void ReportIndexError() {
  ArrayIndexError& ie = Array_IndexError();
  if (!ie.set) return;
  ie.set = false;
  RuntimeError("Variable Index [%d] out of range [%d]", ie.index, ie.length);
}

// The element a pointer cell refers to. Pointer cells are only trusted as element references
// made by the VM for the last array container (code is outside input, and a pointer cell can come
// from elsewhere): null when the pointer is not an element of that array, as it is now.
RValue* ElementPointer(const RValue* c) {
  if (RValue_GetKind(c) != VALUE_PTR || !c->ptr) return nullptr;
  CScriptObject* o = g_LastArrayContainer;
  if (!o || o->objectKind != OBJECT_KIND_ARRAY) return nullptr;
  const RefArray* a = static_cast<CArrayObject*>(o)->array;
  auto* p = static_cast<RValue*>(c->ptr);
  if (!a || !a->items || p < a->items || p >= a->items + a->length) return nullptr;
  return p;
}

// The array cell a stack cell stands for (itself, or the element a pointer cell refers to); null
// for a pointer that is not a valid element reference.
RValue* Target(RValue* c) { return RValue_GetKind(c) == VALUE_PTR ? ElementPointer(c) : c; }

uint8_t* PushI(uint32_t w, uint8_t* sp, const uint8_t*, VMExecContext*) {
  sp -= 4;
  StoreAs<int32_t>(sp, Instr_Imm16(w));
  return sp;
}

void BranchTo(VMExecContext* ctx, uint32_t w) {
  if (Instr_BranchOffset(w) <= 0) VM_CountForPump();
  ctx->pc = ctx->instrOffset + 4 * Instr_BranchOffset(w);
  ctx->instrIndex = ctx->indexMap[uint32_t(ctx->pc) >> 2];
}

uint8_t* Branch(uint32_t w, uint8_t* sp, const uint8_t*, VMExecContext* ctx) {
  BranchTo(ctx, w);
  return sp;
}

uint8_t* BranchIf(uint32_t w, uint8_t* sp, const uint8_t*, VMExecContext* ctx) {
  const int32_t c = LoadAs<int32_t>(sp);
  sp += 4;
  const bool onTrue = Instr_Handler(w) == VMH_Bt;
  if ((c != 0) == onTrue) BranchTo(ctx, w);
  return sp;
}

uint8_t* PushEnvAny(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t idx = ctx->instrIndex - 1;
  if (ctx->handlers && idx >= 0 && ctx->handlers[idx] == OPX_PushEnvStackTop) return DoPushEnvStackTop(w, sp, operand, ctx);
  return DoPushEnv(w, sp, operand, ctx);
}

constexpr Handler kStepHandlers[32] = {
    VM_Push, DoPushLocal, DoPushGlobal, DoPushBuiltin, PushI,   VM_Pop,  DoDup,      DoConv,
    DoArith, DoArith,     DoArith,      DoArith,       DoArith, DoArith, DoArith,    DoArith,
    DoArith, DoNeg,       DoNot,        DoArith,       DoArith, DoSet,   Branch,     BranchIf,
    BranchIf, DoCall,     PushEnvAny,   DoPopEnv,      DoRet,   DoExit,  DoPopNull,  DoBreak,
};

// The breakpoint (or single-step) word at the current instruction.
uint8_t* Breakpoint(uint8_t* sp, VMExecContext* ctx) {
  DebuggerHooks& dbg = Debugger_Hooks();
  auto* at = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(ctx->codeBytes) + ctx->instrOffset);
  bool hit = true;
  if (const BreakpointEntry* e = Debugger_FindBreakpoint(at)) {
    if (e->condition && e->conditionLength && dbg.evaluateCondition) {
      const bool savedError = RuntimeError_Occurred();
      RuntimeError_Occurred() = false;
      const double v = dbg.evaluateCondition(e->condition, e->conditionLength);
      hit = v > 0.5 || RuntimeError_Occurred();
      RuntimeError_Occurred() = savedError;
    }
  }
  if (hit) {
    dbg.stopped = true;
    Profiler_SetSuspended(true);
  }
  ctx->pc = ctx->instrOffset;
  Debugger_RemoveBreakpoints();
  if (hit && dbg.connected && dbg.breakLoop) dbg.breakLoop();
  const uint32_t w = LoadWord(ctx->codeBytes + ctx->instrOffset);
  uint8_t* result = sp;
  if (Instr_Handler(w) == VMH_Break && Instr_Low16(w) == 0) {
    // A break word that no breakpoint covers (the single-step word of the debugger, or any other
    // word of this sub-operation, which would land here again): nothing to run.
    ctx->pc = ctx->instrOffset + int32_t(Instr_Length(w));
  } else {
    result = VMStep(w, sp, ctx->codeBytes + ctx->instrOffset + 4, ctx);
  }
  Debugger_InsertBreakpoints();
  return result;
}

}  // namespace

DebuggerHooks& Debugger_Hooks() {
  // The debugger link's side of breakpoints, set at start-up: functions only, the same for every
  // game.
  static DebuggerHooks hooks;
  return hooks;
}

int32_t g_DebugStepKind = -1;
int32_t Debugger_StepKind() { return g_DebugStepKind; }
void Debugger_SetStepKind(int32_t kind) { g_DebugStepKind = kind; }

namespace {
DebugPosition g_StepStart;

// The position of the instruction at `offset` of the innermost context `ctx`.
DebugPosition PositionOf(const VMExecContext* ctx, int32_t offset) {
  DebugPosition p;
  if (ctx == nullptr || ctx->code == nullptr) return p;
  p.code = ctx->code;
  p.frame = ctx->locals;
  for (const VMExecContext* c = ctx; c != nullptr; c = c->parent) p.depth += c->depth + 1;
  const CCode* code = ctx->code;
  if (code->lineTable != nullptr && code->lineCount > 0) {
    if (const uint32_t* entry = Code_LineEntry(code, offset))
      p.line = Code_ResolveSourceLine(entry, code->source ? code->source : "", nullptr);
  }
  return p;
}
}  // namespace

DebugPosition Debugger_CurrentPosition() {
  const VMExecContext* ctx = VM_CurrentContext();
  return PositionOf(ctx, ctx ? ctx->instrOffset : 0);
}

void Debugger_SetStep(int32_t kind, const DebugPosition& start) {
  g_StepStart = start;
  g_DebugStepKind = kind < 0 ? -1 : kind;
}

void Debugger_ClearStepStart() {
  g_StepStart.line = -1;
  g_StepStart.code = nullptr;
  g_StepStart.frame = nullptr;
}

void Debugger_StepTest(VMExecContext* ctx) {
  const DebugPosition now = PositionOf(ctx, ctx->pc);
  const DebugPosition& s = g_StepStart;
  const int32_t kind = g_DebugStepKind;
  if (now.code == nullptr) return;
  if (now.code == s.code && now.line == s.line && now.frame == s.frame) return;
  if (kind != 0 && now.depth > s.depth) return;
  if (kind == 2 && now.code == s.code && now.frame == s.frame) return;
  g_DebugStepKind = -1;
  // Stopped before the instruction at pc: that is where the debugger is told the script stands (and
  // where a further step starts from), not the one just run. The loop sets the offset anew on fetch.
  ctx->instrOffset = ctx->pc;
  DebuggerHooks& dbg = Debugger_Hooks();
  dbg.stopped = true;
  Profiler_SetSuspended(true);
  Debugger_RemoveBreakpoints();
  if (dbg.connected && dbg.breakLoop) dbg.breakLoop();
  Debugger_InsertBreakpoints();
}

uint8_t* VMStep(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  ctx->pc = ctx->instrOffset + int32_t(Instr_Length(w));
  if (ctx->indexMap) ctx->instrIndex = ctx->indexMap[uint32_t(ctx->instrOffset) >> 2] + 1;
  return kStepHandlers[Instr_Handler(w)](w, sp, operand, ctx);
}

uint8_t* DoBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  auto* self = static_cast<CScriptObject*>(ctx->self);
  switch (w & 0xFFFF) {
    case VMB_ChkIndex: {
      const int32_t index = LoadAs<int32_t>(sp);
      if (index < 0) VMError(ctx, "Array index must be positive");
      else if (index >= 32000) VMError(ctx, "Array index must be < %d", 32000);
      return sp;
    }
    case VMB_PushAF: {
      const int32_t index = LoadAs<int32_t>(sp);
      sp += 4;
      RValue* cell = CellAt(sp);
      RValue out;
      RValue_SetUndefined(&out);
      RValue* target = Target(cell);
      if (!target) {
        RuntimeError("Array setup incorrect");
      } else {
        Array_GetElementValue(&out, target, self, index, false, false);
      }
      RValue_Free(cell);
      *cell = out;
      ReportIndexError();
      return sp;
    }
    case VMB_PopAF: {
      const int32_t index = LoadAs<int32_t>(sp);
      sp += 4;
      RValue pointer = *CellAt(sp);
      sp += 16;
      RValue value = *CellAt(sp);
      sp += 16;
      RValue* target = ElementPointer(&pointer);
      if (!target) {
        RuntimeError("Array setup incorrect");
        RValue_Free(&pointer);
        RValue_Free(&value);
        return sp;
      }
      CScriptObject* container = g_LastArrayContainer;
      if (container) GC_PushContainer(container);
      Array_SetElementValue(target, &value, self, index);
      if (container) GC_PopContainer();
      g_LastArrayContainer = nullptr;
      RValue_Free(&value);
      ReportIndexError();
      return sp;
    }
    case VMB_PushAC: {
      const int32_t index = LoadAs<int32_t>(sp);
      sp += 4;
      RValue* cell = CellAt(sp);
      RValue* target = Target(cell);
      if (!target) {
        RuntimeError("Array setup incorrect");
        return sp;
      }
      if (RValue_GetKind(target) != VALUE_ARRAY || !target->arr) {
        RuntimeError("variable is not an array");
        return sp;
      }
      if (index < 0) {
        RuntimeError("Variable Index [%d] out of range [%d]", index, target->arr->length);
        return sp;
      }
      if (target->arr->owner == 0) target->arr->owner = Array_CurrentOwner();
      RValue out;
      RValue_SetUndefined(&out);
      Array_GetElementValue(&out, target, self, index, true, true);
      if (RValue_GetKind(&out) != VALUE_PTR) {
        ReportIndexError();
        return sp;
      }
      RValue_Free(cell);
      *cell = out;
      return sp;
    }
    case VMB_SetOwner:
      Array_CurrentOwner() = int64_t(LoadAs<int32_t>(sp));
      return sp + 4;
    case VMB_IsStaticOk: {
      CScriptObject* s = Code_StaticObject(ctx->code);
      const RValue* mark = s ? s->OwnVar(kStaticHolderSlot) : nullptr;
      return PushBool(sp, mark && RValue_GetKind(mark) != VALUE_UNSET);
    }
    case VMB_SetStatic: {
      if (CScriptObject* s = Code_StaticObject(ctx->code)) {
        RValue one;
        RValue_SetReal(&one, 1.0);
        s->SetVarById(kStaticHolderSlot, &one, 0);
      }
      return sp;
    }
    case VMB_SaveARef:
      g_SavedArrayContainer = g_LastArrayContainer;
      return sp;
    case VMB_RestoreARef:
      g_LastArrayContainer = g_SavedArrayContainer;
      g_SavedArrayContainer = nullptr;
      return sp;
    case VMB_IsNullish: {
      const RValue* c = CellAt(sp);
      const uint32_t k = RValue_GetKind(c);
      return PushBool(sp, k == VALUE_UNDEFINED || (k == VALUE_PTR && !c->ptr));
    }
    case VMB_PushRef: {
      const uint32_t u = LoadAs<uint32_t>(operand);
      const uint32_t top = u >> 24;
      const uint32_t type = top == 14 ? uint32_t(0x4000001) : (top | 0x1000000u);
      RValue ref;
      ref.v64 = int64_t((uint64_t(type) << 32) | (u & 0xFFFFFFu));
      ref.flags = 0;
      ref.kind = VALUE_REF;
      return PushCell(sp, ref);
    }
    case 0:
      return Breakpoint(sp, ctx);
    default:
      VMError(ctx, "Unhandled break instruction %08x", unsigned(w & 0xFFFF));
      return sp;
  }
}

}  // namespace vm
