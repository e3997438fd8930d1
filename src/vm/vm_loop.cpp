// The interpreter loop: computed goto over the pre-decoded op ids. A checked run (a debugger's)
// and any run while breakpoints are inserted take the checked half of the op ids: each
// instruction's own handler, entered through l_check, which reads the word in the code (a
// breakpoint's break word) and makes the debugger's step test. The end of the code is an op id of
// its own, and a frame's stack room is checked when it is entered (for the deepest use its code's
// verification found), so the fetch itself tests nothing.
//
// Each handler is an always-inlined function over the loop's registers (LoopRegs) that returns
// where the loop goes next; the loop keeps the labels and the jumps. A step's handler is
// Op_<its name>. The hot steps' arithmetic lives in the Step_ helpers (vm_steps_internal.h), the
// rare paths in vm_loop_cold.cpp.
//
// Without the straight-line vectoriser: it packs a frame entry's stores of four 32-bit fields
// into one vector store made by six shuffles, two instructions more than the plain stores, and
// more elsewhere (callgrind, bench/vm_calls_bench: a script call 376 -> 372 instructions, a
// method call 517 -> 514, the loop alone the same).
#pragma GCC optimize("no-tree-slp-vectorize")
#include <cstring>

#include "profile/profiler.h"
#include "vm/breakpoints.h"
#include "vm/fast_vars_internal.h"
#include "vm/hooks.h"
#include "vm/number_ops_internal.h"
#include "vm/run_strings_internal.h"
#include "vm/variables_internal.h"
#include "vm/vm.h"
#include "vm/vm_frames_internal.h"
#include "vm/vm_internal.h"
#include "vm/vm_loop_regs_internal.h"
#include "vm/vm_steps_internal.h"

namespace vm {
namespace {

// The run's start: restarted after a native exception that a script handler takes, then the
// running frame's room.
RUNNER_VM_INLINE Go Op_Enter(LoopRegs& r) {
  r.Load();
  if (__builtin_expect(r.ctx->resumeSp != nullptr, 0)) {
    r.sp = VM_ResumeCaught(r.ctx);
    r.Load();
    if (r.ctx->aborted) return Go::Return;
  }
  if (__builtin_expect(r.sp - r.ctx->stack < int64_t(r.ctx->codeBuffer->maxStack) + kStackMargin, 0)) {
    r.Save();
    r.sp = VM_GrowStack(r.ctx, r.sp, int32_t(r.ctx->codeBuffer->maxStack));
    r.Load();
  }
  return Go::Next;
}

// Pushes, pops and the stack.
// (A push.v that comes here, from a checked run or a register step's fallback, goes on to its own.)
RUNNER_VM_INLINE Go Op_Push(LoopRegs& r) {
  if (Instr_Type1(r.w) == VMT_Variable) return Go::PushVariable;
  return r.StepOr(Step_Push(r.w, r.sp, r.Operand()), VM_Push);
}
// push.v of a local's element from its translated step (the word: the local's cell number; the
// other fast reads are for other forms).
RUNNER_VM_INLINE Go Op_PushLocalElement(LoopRegs& r) {
  if (uint8_t* next = FastVar_ReadElementOf(r.LocalCell(r.w), r.sp)) {
    r.sp = next;
    return Go::Next;
  }
  r.RefetchWord();
  return r.Call(VM_Push);
}
// pop.v.v into a local's element, from its translated step (the word: the local's cell number).
RUNNER_VM_INLINE Go Op_PopLocalElement(LoopRegs& r) {
  if (uint8_t* next = FastVar_WriteElementOf(r.LocalCell(r.w), r.sp)) {
    r.sp = next;
    return Go::Next;
  }
  r.RefetchWord();
  return r.Call(DoFastLocalStore);
}
// push.v argument.argumentN[] from its translated step: an element of an argument, as a local's.
RUNNER_VM_INLINE Go Op_PushArgElement(LoopRegs& r) {
  if (uint8_t* next = FastVar_ReadElementOf(Fuse_Cell(r.w, r.Operand(), r.ctx, FS_Arg), r.sp)) {
    r.sp = next;
    return Go::Next;
  }
  return r.Call(VM_Push);
}
// push.v builtin.name of a constant from its translated step (the word: the slot): its entry's
// ready cell, which the getter would answer, pushed as a read does (no index error, an instance
// found). A slot the run reads as the instance's own, or new routines, take the read.
RUNNER_VM_INLINE Go Op_PushReadyBuiltin(LoopRegs& r) {
  const BuiltinVariable& e = Variable_BuiltIn_Table().entries[r.w];
  if (__builtin_expect(e.hasReady && int32_t(r.w) >= g_VM.argRel, 1)) {
    Array_IndexError() = ArrayIndexError{};
    Variable_NoInstance() = false;
    r.sp -= 16;
    *CellAt(r.sp) = e.ready;
    return Go::Next;
  }
  r.RefetchWord();
  return Go::PushVariable;
}
RUNNER_VM_INLINE Go Op_PushVariable(LoopRegs& r) {
  // Another instance's variable by id (o.x): out of line, but without the general read's road
  // (and without the struct and self paths, which an id never takes).
  if (FastVar_IdTarget(r.w, r.sp)) return r.StepOr(VM_ReadByIdPlain(r.w, r.sp, r.Operand()), VM_Push);
  return r.StepOr(Step_PushVariable(r.w, r.sp, r.Operand(), r.ctx), VM_Push);
}
RUNNER_VM_INLINE Go Op_PushLocal(LoopRegs& r) {
  return r.StepOr(Step_PushCell(r.sp, r.LocalCell(Local_CellAt(r.ctx, r.instrOffset))), DoPushLocal);
}
// The same from a translated step, whose word is the local's cell number (the handler reads the
// instruction's word from the code).
RUNNER_VM_INLINE Go Op_PushLocalCell(LoopRegs& r) {
  if (uint8_t* next = Step_PushCell(r.sp, r.LocalCell(r.w))) {
    r.sp = next;
    return Go::Next;
  }
  r.RefetchWord();
  return r.Call(DoPushLocal);
}
RUNNER_VM_INLINE Go Op_PushI(LoopRegs& r) {
  r.sp -= 4;
  StoreAs<int32_t>(r.sp, Instr_Imm16(r.w));
  return Go::Next;
}
// A constant and its conversion to a cell (4 bytes, no operand) as one push.
RUNNER_VM_INLINE Go Op_PushConstCell(LoopRegs& r, double d) {
  r.sp -= 16;
  StoreRealCell(CellAt(r.sp), d);
  ++r.instrIndex;
  return Go::Next;
}
RUNNER_VM_INLINE Go Op_PushRealCell(LoopRegs& r) { return Op_PushConstCell(r, LoadAs<double>(r.Operand())); }
RUNNER_VM_INLINE Go Op_PushIntCell(LoopRegs& r) {
  return Op_PushConstCell(r, double(Instr_HasOperand(r.w) ? LoadAs<int32_t>(r.Operand()) : Instr_Imm16(r.w)));
}
// A string constant and its conversion: the run's record of the table entry pushed as a cell (an
// index the table lacks takes the push's own handler, its error, and the conversion's own step).
RUNNER_VM_INLINE Go Op_PushStringCell(LoopRegs& r) {
  const int32_t idx = LoadAs<int32_t>(r.Operand());
  const VMHooks& h = VM_Hooks();
  if (__builtin_expect(idx < 0 || idx >= h.stringCount || !h.strings, 0)) return r.Call(VM_Push);
  RefString* s = RunStrings_Constant(idx, h.strings[idx]);
  r.sp -= 16;
  StoreCell(CellAt(r.sp), uint64_t(reinterpret_cast<uintptr_t>(s)), VALUE_STRING);
  ++r.instrIndex;
  return Go::Next;
}
RUNNER_VM_INLINE Go Op_Pop(LoopRegs& r) {
  uint8_t* next = Step_PopNumberToLocal(r.w, r.sp, r.Operand(), r.ctx);
  if (!next) next = FastVar_WriteField(r.w, r.sp, r.Operand());
  if (!next) next = FastVar_WriteOwn(r.w, r.sp, r.Operand(), r.ctx);
  if (!next && FastVar_OwnNumberForm(r.w)) next = FastVar_WriteOwnNumber(r.w, r.sp, r.Operand(), r.ctx);
  if (!next) next = FastVar_WriteLocalElement(r.w, r.sp, r.Operand(), r.ctx);
  return r.StepOr(next, VM_Pop);
}
// (Its step's word is the local's cell number, as Op_PushLocalCell's.)
RUNNER_VM_INLINE Go Op_FastLocalStore(LoopRegs& r) {
  if (uint8_t* next = Step_LocalStore(r.sp, r.LocalCell(r.w))) {
    r.sp = next;
    return Go::Next;
  }
  r.RefetchWord();
  return r.Call(DoFastLocalStore);
}
RUNNER_VM_INLINE Go Op_ConvIntToValue(LoopRegs& r) {
  const int32_t i = LoadAs<int32_t>(r.sp);
  r.sp -= 12;
  StoreRealCell(CellAt(r.sp), double(i));
  return Go::Next;
}
RUNNER_VM_INLINE Go Op_Popz(LoopRegs& r) {
  const uint32_t t = (r.w >> 16) & 15;
  if (t == VMT_Double || t == VMT_Long) r.sp += 8;
  else if (t == VMT_Float || t == VMT_Int || t == VMT_Bool) r.sp += 4;
  else return r.StepOr(Step_PopzCell(r.w, r.sp), DoPopNull);
  return Go::Next;
}

// Branches.
// From a translated step, whose word is the target's instruction index (a backward branch's is
// at most its own).
RUNNER_VM_INLINE void TakeTranslatedBranch(LoopRegs& r) {
  if (int32_t(r.w) < r.instrIndex) r.CountBranch();
  r.instrIndex = int32_t(r.w);
}
RUNNER_VM_INLINE Go Op_BTo(LoopRegs& r) {
  TakeTranslatedBranch(r);
  return Go::Next;
}
template <bool kIfTrue>
RUNNER_VM_INLINE Go Op_BranchIfTo(LoopRegs& r) {
  const int32_t c = LoadAs<int32_t>(r.sp);
  r.sp += 4;
  if ((c != 0) == kIfTrue) TakeTranslatedBranch(r);
  return Go::Next;
}
RUNNER_VM_INLINE Go Op_B(LoopRegs& r) {
  r.BranchOfWord();
  return Go::Next;
}
template <bool kIfTrue>
RUNNER_VM_INLINE Go Op_BranchIf(LoopRegs& r) {
  const int32_t c = LoadAs<int32_t>(r.sp);
  r.sp += 4;
  if ((c != 0) == kIfTrue) r.BranchOfWord();
  return Go::Next;
}

// Calls, environments and returns.
RUNNER_VM_INLINE Go Op_FastScriptCall(LoopRegs& r) {
  // A verified script with all its arguments given and room on the stack: its frame is pushed
  // here. Anything else (missing script, first run, constructor, tracing, short stack) takes the
  // handler.
  r.callee = Step_QuickCallee(r.w, r.Operand());
  if (!r.callee || !r.HaveFrameRoom(r.callee)) return r.Call(DoCallScript);  // (it counts the call)
  r.CountBranch();
  return Go::EnterScript;
}
RUNNER_VM_INLINE Go Op_EnterScript(LoopRegs& r) {
  // The frame and its locals go below the given arguments. (Nothing reads the context's
  // instruction offset before the callee's first instruction stores its own.)
  VMFrame* f = Frame_Below(r.sp, r.callee);
  const bool switched = VM_EnterFrame<false>(r.ctx, f, r.callee, reinterpret_cast<RValue*>(r.sp),
                                             int32_t(r.w & 0xFFFF), r.Pc(), r.instrIndex, nullptr);
  r.sp = reinterpret_cast<uint8_t*>(f);
  r.ResumeAfterSwitch(switched, r.callee->entryIndex);
  return Go::AfterSwitch;
}
RUNNER_VM_INLINE Go Op_PushEnv(LoopRegs& r) {
  // A checked run learns the stack-top form from the op ids too.
  if (r.ctx->handlers[r.instrIndex - 1] == OPX_PushEnvStackTop) return r.Call(DoPushEnvStackTop);
  return r.Call(DoPushEnv);
}
// The run's own return (a script run from a built-in or an event) ends the run.
RUNNER_VM_INLINE Go Op_RunReturn(LoopRegs& r) {
  r.sp = VM_RunReturn(r.ctx, r.sp, r.instrOffset);
  return Go::Return;
}
RUNNER_VM_INLINE Go Op_RetPlain(LoopRegs& r) {
  // Verification marks the value returns whose frame holds nothing else; from a script call the
  // frame is popped here. Anything else takes the general return, with the word it reads.
  if (r.PlainReturnHere()) {
    r.RetPopPlain();
    return Go::AfterSwitch;
  }
  r.RefetchSelf();
  if (r.ctx->depth == 0) return Op_RunReturn(r);
  return r.Call(DoRet);
}
// An exit whose frame holds nothing else (verification marks them), from a script call: the frame
// popped here and undefined pushed, as the general exit does.
RUNNER_VM_INLINE Go Op_ExitPlain(LoopRegs& r) {
  if (!r.PlainReturnHere()) return r.Call(DoExit);
  int32_t backPc, backIndex;
  bool switched;
  r.sp = VM_PopPlainFrame(r.ctx, &backPc, &backIndex, &switched);
  r.sp -= 16;
  StoreCell(CellAt(r.sp), 0, VALUE_UNDEFINED);
  r.ResumeAfterSwitch(switched, backIndex);
  return Go::AfterSwitch;
}
RUNNER_VM_INLINE Go Op_Ret(LoopRegs& r) {
  // A checked run finds the plain value returns in the op ids too; frames with temporaries or try
  // blocks and the other forms take the handler.
  const bool plain = r.ctx->handlers[r.instrIndex - 1] == OPX_RetPlain;
  if (plain && r.PlainReturnHere()) {
    r.RetPopPlain();
    return Go::Next;
  }
  if (plain && r.ctx->depth == 0) return Op_RunReturn(r);
  return r.Call(DoRet);
}

// A checked op id: the step test before the instruction (a debugger's run), then its word as the
// code holds it now (the test may have inserted breakpoints); the instruction's own op id.
RUNNER_VM_INLINE uint32_t Op_Check(LoopRegs& r) {
  uint32_t op = r.handlers[r.instrIndex - 1];
  if (r.checked && __builtin_expect(g_DebugStepKind >= 0, 0)) {
    r.ctx->pc = r.instrOffset;
    r.ctx->instrIndex = r.instrIndex - 1;
    Debugger_StepTest(r.ctx);
    r.LoadArrays();
  }
  op -= kCheckedOp;
  r.w = LoadWord(r.Code() + r.instrOffset);
  if (__builtin_expect(r.w == kBreakpointWord, 0)) op = VMH_Break;
  return op;
}
// A script exception is unwinding: resume at its handler here, or end this run.
RUNNER_VM_INLINE Go Op_Unwind(LoopRegs& r) {
  r.SaveCount();
  r.sp = VM_Unwind(r.ctx, r.sp, kResumeAfter);
  r.Load();
  return r.ctx->aborted ? Go::Return : Go::Next;
}
// Code ran out. Inside a call the call returns the number 0 and the caller goes on.
RUNNER_VM_INLINE Go Op_End(LoopRegs& r) {
  r.SaveAtEnd();
  if (r.ctx->depth == 0) return Go::Return;
  if (r.ctx->aborted) {
    r.sp = VM_UnwindFrames(r.ctx);
    return Go::Return;
  }
  r.sp = VM_ReturnFromEnd(r.ctx, r.sp);
  r.Load();
  return Go::Next;
}

// o.name(...) (dup.v 0; push.v stacktop.name; callv.v n): the method found out of line
// (methods.cpp), its frame entered here below the arguments, the receiver's cell dropped (a struct
// or a number: nothing to release); the caller goes on past the callv. Anything else runs the dup
// on its own.
RUNNER_VM_INLINE Go Op_MethodByName(LoopRegs& r) {
  // (The step runs only over the pre-decoded steps, while no break word is in the code.)
  const int32_t back = r.instrIndex + 2;
  const int32_t argc = int32_t(r.steps[back - 1].w & 0xFFFF);
  CScriptObject *self, *other;
  CCode* c = Method_QuickByName(r.ctx, r.sp, r.Code() + r.steps[back - 2].offset + 4, argc, &self, &other);
  if (!c) return r.Call(DoDup);
  r.CountBranch();
  uint8_t* args = r.sp + 16;
  VMFrame* f = Frame_Below(args, c);
  const bool switched = VM_EnterFrame<false, true>(r.ctx, f, c, reinterpret_cast<RValue*>(args), argc,
                                                   r.steps[back].offset, back, nullptr, self, other);
  r.sp = reinterpret_cast<uint8_t*>(f);
  r.ResumeAfterSwitch(switched, c->entryIndex);
  return Go::AfterSwitch;
}

// The register form's steps (register_form.cpp). A step whose operands are not the numbers it is
// made for runs its first instruction on its own (Go::RegFallback), and the instructions after it
// their own steps: the general road.

// A local or an argument pushed; "return n" goes on to the return without a dispatch.
// (A local's step has the local's cell number for its word; the fallback reads the word.)
template <FuseSource kSource>
RUNNER_VM_INLINE Go Op_PushVar(LoopRegs& r) {
  const RValue* cell = kSource == FS_Local ? r.LocalCell(r.w) : Fuse_Cell(r.w, r.Operand(), r.ctx, kSource);
  uint8_t* next = Step_PushCell(r.sp, cell);
  if (!next) return Go::RegFallback;
  r.sp = next;
  if (r.handlers[r.instrIndex] != OPX_RetPlain) return Go::Next;
  r.Fetch();
  r.w = LoadWord(r.Code() + r.instrOffset);
  return Go::RetPlain;
}
RUNNER_VM_INLINE Go Op_RegPushLocal(LoopRegs& r) { return Op_PushVar<FS_Local>(r); }
// call.i @@This@@, 0: the cell the built-in answers (self as a struct cell), unless the profiler
// counts built-in calls.
RUNNER_VM_INLINE Go Op_RegPushSelf(LoopRegs& r) {
  if (__builtin_expect(Profiler_Active(), 0)) return r.Call(DoCallBuiltin);
  r.sp -= 16;
  StoreCell(CellAt(r.sp), uint64_t(reinterpret_cast<uintptr_t>(r.ctx->self)), VALUE_OBJECT);
  return Go::Next;
}
RUNNER_VM_INLINE Go Op_RegPushArg(LoopRegs& r) { return Op_PushVar<FS_Arg>(r); }

// A register step's operand of shape kShape (RegBase_Shape) as a real; false: not a real cell.
// A local's cell is within the frame's count (the step checked its needLocals).
template <uint32_t kShape>
RUNNER_VM_INLINE bool RegReal(const LoopRegs& r, int32_t v, double k, double* out) {
  const RValue* c;
  if constexpr (kShape == RB_Local) {
    c = &r.lcells[v];
  } else if constexpr (kShape == RB_Stack) {
    c = reinterpret_cast<const RValue*>(r.sp + v);
  } else if constexpr (kShape == RB_Arg) {
    c = Fuse_SlotCell(uint32_t(v), r.ctx, FS_Arg);
    if (!c) return false;
  } else {
    *out = k;
    return true;
  }
  if (RValue_GetKind(c) != VALUE_REAL) return false;
  *out = c->val;
  return true;
}
// Both operands of a step whose shapes are kA and kB as reals.
template <uint32_t kA, uint32_t kB>
RUNNER_VM_INLINE bool RegReals(const LoopRegs& r, const RegStep& f, double* a, double* b) {
  if constexpr (kA == RB_Local || kB == RB_Local) {
    if (uint32_t(f.needLocals) > r.lcount) return false;
  }
  return RegReal<kA>(r, f.a, f.ka, a) && RegReal<kB>(r, f.b, f.kb, b);
}

// b is an integer constant (the kernels' rules for % and NaN differences tell it from a real).
template <uint32_t kB>
RUNNER_VM_INLINE bool RegIntB(const RegStep& f) {
  if constexpr (kB == RB_Int) return f.baseB != RB_Real;  // (the constants' shape: int, long, real)
  else return false;
}

// a OP b: pushed, or stored into its local when that holds nothing to release. The reals inline,
// other numbers out of line. kKind: the operator (0: the record's, for the operators the kernels
// have no handler of their own for).
template <uint32_t kKind, uint32_t kA, uint32_t kB>
RUNNER_VM_INLINE Go Op_RegBinOf(LoopRegs& r) {
  const RegStep& f = r.RegRecord();
  double a, b, v;
  if (RegReals<kA, kB>(r, f, &a, &b) && Real_Arith(kKind ? kKind : f.kind, a, b, RegIntB<kB>(f), f.b, &v)) {
    // The stack cells it took were numbers: nothing to release.
    if constexpr (kA == RB_Stack || kB == RB_Stack) r.sp += f.pop;
    if (f.store >= 0) {
      // (needLocals covers the store too: checked when a or b is a local.)
      RValue* dst;
      if constexpr (kA == RB_Local || kB == RB_Local) dst = &r.lcells[f.store];
      else dst = r.LocalCell(uint32_t(f.store));
      if (dst && !Kind_IsManaged(RValue_GetKind(dst))) {
        StoreRealCell(dst, v);
        r.SkipTo(f.lastOffset, f.nextIndex);
        return Go::Next;
      }
      r.sp -= 16;
      StoreRealCell(CellAt(r.sp), v);
      r.SkipTo(f.pushOffset, f.pushIndex);
      return Go::Next;
    }
    r.sp -= 16;
    StoreRealCell(CellAt(r.sp), v);
    r.SkipTo(f.lastOffset, f.nextIndex);
    return Go::Next;
  }
  return Go::RegBinGeneral;
}
// Any numbers (the reals' path declined): as the full handlers compute them, or the general road.
RUNNER_VM_INLINE Go Op_RegBinGeneral(LoopRegs& r) {
  const RegStep& f = r.RegRecord();
  QNum R;
  if (!Reg_General(f, r.lcells, r.lcount, r.sp, r.ctx, &R)) return Go::RegFallback;
  r.sp += f.pop;
  if (RValue* dst = f.store >= 0 ? r.LocalCell(uint32_t(f.store)) : nullptr;
      dst && !Kind_IsManaged(RValue_GetKind(dst))) {
    QNum_Store(dst, R);
    r.SkipTo(f.lastOffset, f.nextIndex);
    return Go::Next;
  }
  r.sp -= 16;
  QNum_Store(CellAt(r.sp), R);
  if (f.store >= 0) r.SkipTo(f.pushOffset, f.pushIndex);
  else r.SkipTo(f.lastOffset, f.nextIndex);
  return Go::Next;
}

// a CMP b and the branch.
template <uint32_t kA, uint32_t kB>
RUNNER_VM_INLINE Go Op_RegCmpBrOf(LoopRegs& r) {
  const RegStep& f = r.RegRecord();
  double a, b;
  bool res;
  // A NaN difference goes on to the general compare, whose rules tell a real from an integer.
  if (!(RegReals<kA, kB>(r, f, &a, &b) && Compare_RealWith(f.kind, a, b, RegIntB<kB>(f), &res)) &&
      !Reg_GeneralCompare(f, r.lcells, r.lcount, r.sp, r.ctx, &res))
    return Go::RegFallback;
  r.sp += f.pop;
  r.TakeRegBranch(f, res);
  return Go::Next;
}

// a[i]: the element pushed, moved into a local, or its truth taken for the branch (conv.v.b and
// bt / bf). kArr: the array's shape (RegBase_ArrayShape), kIdx: the index's base shape.
template <uint32_t kArr, uint32_t kIdx>
RUNNER_VM_INLINE Go Op_RegElemGetOf(LoopRegs& r) {
  const RegStep& f = r.RegRecord();
  if (uint32_t(f.needLocals) > r.lcount) return Go::RegFallback;
  const RValue* cell = RegElem_ArrayCell<kArr, false>(f, r.lcells, r.ctx);
  int32_t index;
  if (!cell || !RegElem_Index<kIdx>(f, r.lcells, r.sp, r.ctx, &index)) return Go::RegFallback;
  const RValue* e = RegElem_Of(cell, index);
  if (!e) return Go::RegFallback;
  const uint32_t k = RValue_GetKind(e);
  if (f.kind == RE_Branch) {
    if (k != VALUE_REAL && k != VALUE_BOOL) return Go::RegFallback;
    RegElem_Took<kArr>(cell->arr);
    r.sp += f.pop;  // (a stack index is a number: nothing to release)
    r.TakeRegBranch(f, e->val > 0.5);
    return Go::Next;
  }
  RegElem_Took<kArr>(cell->arr);
  RValue v;
  CopyCellUnowned(&v, e);
  if (Kind_IsManaged(k)) RValue_Copy(&v, e);
  r.sp += f.pop;
  if (f.kind == RE_Local) {
    RValue* dst = &r.lcells[f.store];
    RValue_Free(dst);
    *dst = v;
  } else {
    r.sp -= 16;
    *CellAt(r.sp) = v;
  }
  r.SkipTo(f.lastOffset, f.nextIndex);
  return Go::Next;
}
// a[i] = v: the value a stack cell (moved in), a local, an argument or a constant.
template <uint32_t kArr, uint32_t kIdx>
RUNNER_VM_INLINE Go Op_RegElemSetOf(LoopRegs& r) {
  const RegStep& f = r.RegRecord();
  if (uint32_t(f.needLocals) > r.lcount) return Go::RegFallback;
  RValue* cell = RegElem_ArrayCell<kArr, true>(f, r.lcells, r.ctx);
  int32_t index;
  if (!cell || !RegElem_Index<kIdx>(f, r.lcells, r.sp, r.ctx, &index)) return Go::RegFallback;
  RValue constant;
  RValue* value;
  switch (f.kind) {
    case RB_Stack: value = CellAt(r.sp + f.store); break;
    case RB_Local: value = &r.lcells[f.store]; break;
    case RB_Arg: value = const_cast<RValue*>(Fuse_SlotCell(uint32_t(f.store), r.ctx, FS_Arg)); break;
    default:
      StoreRealCell(&constant, f.ka);
      value = &constant;
      break;
  }
  CScriptObject* self = kArr == 2 ? static_cast<CScriptObject*>(r.ctx->self) : nullptr;
  if (!value || !RegElem_Store(cell, index, value, f.kind == RB_Stack, self)) return Go::RegFallback;
  r.sp += f.pop;
  r.SkipTo(f.lastOffset, f.nextIndex);
  return Go::Next;
}

}  // namespace

// The fetch and its dispatch.
#define NEXT() goto* r.Fetch()
// A handler run, then where it sends the loop.
#define STEP(go)                                      \
  switch (go) {                                       \
    default: NEXT();                                  \
    case Go::AfterSwitch: NEXT();                     \
    case Go::Unwind: goto l_unwind;                   \
    case Go::Return: r.SaveCount(); return r.sp;      \
    case Go::RegFallback: goto l_reg_fallback;        \
    case Go::RegBinGeneral: goto l_reg_general;       \
    case Go::EnterScript: goto l_enterscript;         \
    case Go::RetPlain: goto l_retplain;               \
    case Go::PushVariable: goto l_pushvariable;       \
  }
static VMLoopLabels g_LoopLabels{};

__attribute__((noinline)) static uint8_t* Loop(VMExecContext* ctx, const bool checked) {
#define RUNNER_VM_OP_LABEL(name, label) &&l_##label,
#define RUNNER_VM_OP_CHECKED(name, label) &&l_check,
  static const void* const kLabels[2 * OPX_Count] = {RUNNER_VM_OPS(RUNNER_VM_OP_LABEL, RUNNER_VM_OP_LABEL)
                                                         RUNNER_VM_OPS(RUNNER_VM_OP_CHECKED, RUNNER_VM_OP_CHECKED)};
#undef RUNNER_VM_OP_LABEL
#undef RUNNER_VM_OP_CHECKED
  // By a's shape * kRegShapes + b's (RegBase: local, stack, argument, constant); the operators'
  // by kind too, in kRegBinKinds' order then the others' (the record's kind).
#define RUNNER_VM_REG_SHAPES(X)                                                                   \
  X(0, 0) X(0, 1) X(0, 2) X(0, 3) X(1, 0) X(1, 1) X(1, 2) X(1, 3) X(2, 0) X(2, 1) X(2, 2) X(2, 3) \
  X(3, 0) X(3, 1) X(3, 2) X(3, 3)
#define RUNNER_VM_REG_BIN_LABEL(a, b) &&l_regbin_add_##a##b, &&l_regbin_sub_##a##b, &&l_regbin_mul_##a##b, \
      &&l_regbin_div_##a##b, &&l_regbin_mod_##a##b, &&l_regbin_any_##a##b,
#define RUNNER_VM_REG_CMP_LABEL(a, b) &&l_regcmp_##a##b,
  static const void* const kRegBinLabels[] = {RUNNER_VM_REG_SHAPES(RUNNER_VM_REG_BIN_LABEL)};
  static const void* const kRegCmpLabels[] = {RUNNER_VM_REG_SHAPES(RUNNER_VM_REG_CMP_LABEL)};
  // Element steps by the array's shape (local, argument, self) * kRegShapes + the index's.
#define RUNNER_VM_REG_ELEM_SHAPES(X) \
  X(0, 0) X(0, 1) X(0, 2) X(0, 3) X(1, 0) X(1, 1) X(1, 2) X(1, 3) X(2, 0) X(2, 1) X(2, 2) X(2, 3)
#define RUNNER_VM_REG_GET_LABEL(a, i) &&l_regget_##a##i,
#define RUNNER_VM_REG_SET_LABEL(a, i) &&l_regset_##a##i,
  static const void* const kRegGetLabels[] = {RUNNER_VM_REG_ELEM_SHAPES(RUNNER_VM_REG_GET_LABEL)};
  static const void* const kRegSetLabels[] = {RUNNER_VM_REG_ELEM_SHAPES(RUNNER_VM_REG_SET_LABEL)};
  static_assert(sizeof kRegGetLabels / sizeof kRegGetLabels[0] == kRegArrayShapes * kRegShapes, "one per shape pair");
#undef RUNNER_VM_REG_GET_LABEL
#undef RUNNER_VM_REG_SET_LABEL
  static_assert(sizeof kRegBinLabels / sizeof kRegBinLabels[0] == kRegShapes * kRegShapes * (sizeof kRegBinKinds + 1),
                "one per shape pair and kind");
#undef RUNNER_VM_REG_BIN_LABEL
#undef RUNNER_VM_REG_CMP_LABEL
  static const void* const kPushLocalCell = &&l_pushlocalcell;
  static const void* const kBranchTo[] = {&&l_bto, &&l_btto, &&l_bfto};
  static const void* const kVariableForms[] = {&&l_pushlocalelement, &&l_poplocalelement, &&l_pushargelement,
                                               &&l_pushreadybuiltin};
  // The translation asks where the handlers are (no context: nothing runs).
  if (__builtin_expect(ctx == nullptr, 0)) {
    g_LoopLabels = {kLabels,  kRegBinLabels,  kRegCmpLabels, kPushLocalCell,
                    kBranchTo, kVariableForms, kRegGetLabels, kRegSetLabels};
    return nullptr;
  }
  LoopRegs r{ctx, checked, reinterpret_cast<uint8_t*>(ctx->frame)};
  r.instrOffset = ctx->instrOffset;
  STEP(Op_Enter(r));

l_push: STEP(Op_Push(r));
l_pushl: STEP(Op_PushLocal(r));
l_pushlocalcell: STEP(Op_PushLocalCell(r));
l_pushvariable: STEP(Op_PushVariable(r));
l_pushlocalelement: STEP(Op_PushLocalElement(r));
l_poplocalelement: STEP(Op_PopLocalElement(r));
l_pushargelement: STEP(Op_PushArgElement(r));
l_pushreadybuiltin: STEP(Op_PushReadyBuiltin(r));
  // The register form's steps: by operator and comparison where the loop has one.
l_regpushlocal: STEP(Op_RegPushLocal(r));
l_regpusharg: STEP(Op_RegPushArg(r));
l_regpushself: STEP(Op_RegPushSelf(r));
#define RUNNER_VM_REG_HANDLERS(a, b)                           \
  l_regbin_add_##a##b: STEP((Op_RegBinOf<VMH_Add, a, b>(r)));   \
  l_regbin_sub_##a##b: STEP((Op_RegBinOf<VMH_Sub, a, b>(r)));   \
  l_regbin_mul_##a##b: STEP((Op_RegBinOf<VMH_Mul, a, b>(r)));   \
  l_regbin_div_##a##b: STEP((Op_RegBinOf<VMH_Div, a, b>(r)));   \
  l_regbin_mod_##a##b: STEP((Op_RegBinOf<VMH_Mod, a, b>(r)));   \
  l_regbin_any_##a##b: STEP((Op_RegBinOf<0, a, b>(r)));         \
  l_regcmp_##a##b: STEP((Op_RegCmpBrOf<a, b>(r)));
  RUNNER_VM_REG_SHAPES(RUNNER_VM_REG_HANDLERS)
#undef RUNNER_VM_REG_HANDLERS
#undef RUNNER_VM_REG_SHAPES
  // (An index's shapes are its bases: local, stack, argument, an integer constant.)
  static_assert(RB_Int == kRegShapes - 1, "the constant shape is an integer's");
#define RUNNER_VM_REG_ELEM_HANDLERS(a, i)                 \
  l_regget_##a##i: STEP((Op_RegElemGetOf<a, i>(r)));     \
  l_regset_##a##i: STEP((Op_RegElemSetOf<a, i>(r)));
  RUNNER_VM_REG_ELEM_SHAPES(RUNNER_VM_REG_ELEM_HANDLERS)
#undef RUNNER_VM_REG_ELEM_HANDLERS
#undef RUNNER_VM_REG_ELEM_SHAPES
  // (Every register step's handler is by its shapes; the op ids' own labels are never reached.)
l_regbin:
l_regcmpbr:
l_regelemget:
l_regelemset:
  goto l_reg_fallback;
l_reg_general: STEP(Op_RegBinGeneral(r));
l_methodbyname: STEP(Op_MethodByName(r));
l_reg_fallback:
  // The step's first instruction by its own handler (its fetched word was the record's or a cell).
  // (An element step keeps trying: what sends it here is mostly passing, an array made or grown
  // or copied, and its attempt costs little beside the general road.)
  if (const uint8_t op = r.handlers[r.instrIndex - 1]; op == OPX_RegBin || op == OPX_RegCmpBr)
    VM_RegStepMissed(r.ctx, r.instrIndex - 1, r.w);
  r.RefetchWord();
  goto* kLabels[Instr_Handler(r.w)];

l_pushg: STEP(r.StepOr(Step_PushCell(r.sp, FastVar_GlobalOf(r.Operand())), DoPushGlobal));
l_pushb: STEP(r.Call(DoPushBuiltin));
l_pushi: STEP(Op_PushI(r));
l_pop: STEP(Op_Pop(r));
l_fastlocalstore: STEP(Op_FastLocalStore(r));
l_localelementstore: STEP(r.StepOr(FastVar_WriteLocalElement(r.w, r.sp, r.Operand(), r.ctx), DoFastLocalStore));
l_dup: STEP(r.StepOr(Step_Dup(r.w, r.sp), DoDup));
l_conv: STEP(r.StepOr(Step_Conv(r.w, r.sp), DoConv));
l_convintvalue: STEP(Op_ConvIntToValue(r));
l_pushrealcell: STEP(Op_PushRealCell(r));
l_pushintcell: STEP(Op_PushIntCell(r));
l_pushstringcell: STEP(Op_PushStringCell(r));
l_popz: STEP(Op_Popz(r));

l_add: STEP(r.StepOr(Arith_AddSub<VMH_Add>(r.w, r.sp), DoArith));
l_sub: STEP(r.StepOr(Arith_AddSub<VMH_Sub>(r.w, r.sp), DoArith));
l_mul: STEP(r.StepOr(Arith_MulDiv<VMH_Mul>(r.w, r.sp), DoArith));
l_div: STEP(r.StepOr(Arith_MulDiv<VMH_Div>(r.w, r.sp), DoArith));
l_arith: STEP(r.StepOr(Arith_InlineAny(r.w, r.sp), DoArith));  // rem, mod, and, or, xor, shl, shr
l_neg: STEP(r.StepOr(Step_Neg(r.w, r.sp), DoNeg));
l_not_: STEP(r.Call(DoNot));
l_set: STEP(r.StepOr(Step_Set(r.w, r.sp), DoSet));

l_b: STEP(Op_B(r));
l_bt: STEP(Op_BranchIf<true>(r));
l_bf: STEP(Op_BranchIf<false>(r));
l_bto: STEP(Op_BTo(r));
l_btto: STEP(Op_BranchIfTo<true>(r));
l_bfto: STEP(Op_BranchIfTo<false>(r));

l_call: STEP(r.Call(DoCall));
l_fastbuiltincall: STEP(r.Call(DoCallBuiltin));
l_fastscriptcall: STEP(Op_FastScriptCall(r));
l_fastmethodcall: STEP(r.Call(DoFastMethodCall));
l_enterscript: STEP(Op_EnterScript(r));
l_pushenv: STEP(Op_PushEnv(r));
l_pushenvtop: STEP(r.Call(DoPushEnvStackTop));
l_popenv: STEP(r.Call(DoPopEnv));
l_retplain: STEP(Op_RetPlain(r));
l_ret: STEP(Op_Ret(r));
l_exit: STEP(r.Call(DoExit));
l_exitplain: STEP(Op_ExitPlain(r));
l_break_: STEP(r.Call(DoBreak));

l_check: goto* kLabels[Op_Check(r)];
l_unwind: STEP(Op_Unwind(r));
l_end: STEP(Op_End(r));
}

#undef NEXT
#undef STEP

uint8_t* VMLoop_Pre(VMExecContext* ctx) { return Loop(ctx, false); }

const VMLoopLabels& VMLoop_Labels() {
  if (!g_LoopLabels.byOp) Loop(nullptr, false);
  return g_LoopLabels;
}
uint8_t* VMLoop_Decode(VMExecContext* ctx) { return Loop(ctx, true); }

}  // namespace vm
