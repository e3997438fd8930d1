// Shared internals of the VM: process-wide run state, op ids of the pre-decoded form and the
// instruction handlers the two loops call out to.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "value/value.h"
#include "vm/bytecode.h"
#include "vm/vm.h"
#include "vm/vm_ops_internal.h"

namespace vm {

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
template <typename T>
inline T LoadAs(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
inline void StoreAs(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}
inline RValue* CellAt(uint8_t* p) { return reinterpret_cast<RValue*>(p); }

// The binary operator handlers (mul .. xor, shl, shr).
inline bool IsBinaryHandler(uint32_t h) {
  return (h >= VMH_Mul && h <= VMH_Xor) || h == VMH_Shl || h == VMH_Shr;
}

// The operand sources a push names for the register form: a whole local, an argument variable,
// an integer immediate or a 64-bit constant that fits 32 bits (kept apart: .l operands give other
// result types).
enum FuseSource { FS_None, FS_Local, FS_Arg, FS_Int, FS_Long };
inline FuseSource Fuse_SourceOf(uint32_t w, const uint8_t* operand) {
  const uint8_t op = Instr_Opcode(w);
  if (op == OP_pushi) return FS_Int;
  if (op == OP_push && Instr_Type1(w) == VMT_Int) return FS_Int;
  if (op == OP_push && Instr_Type1(w) == VMT_Long) {
    const int64_t v = LoadAs<int64_t>(operand);
    return v == int64_t(int32_t(v)) ? FS_Long : FS_None;
  }
  if (op == OP_pushl && Instr_OperandSize(w) == 4) return FS_Local;
  if (op == OP_push && Instr_Type1(w) == VMT_Variable) {
    const uint32_t r = LoadWord(operand);
    if (!(r & kVarRefNoIndex) || !(r & kVarRefInstInWord) || (r & (kVarRefMakeRef | kVarRefInstRelative))) return FS_None;
    if (Instr_Imm16(w) == VMI_Local) return FS_Local;
    if (Instr_Imm16(w) == VMI_Argument) return FS_Arg;
  }
  return FS_None;
}
inline int32_t Fuse_Int(uint32_t w, const uint8_t* operand) {
  return Instr_Opcode(w) == OP_pushi ? Instr_Imm16(w) : int32_t(LoadAs<int32_t>(operand));
}

// A comparison's difference falls below, within or above the epsilon band, and each kind is the
// set of bands it accepts. Bit 0 below, 1 within, 2 above; kinds 1-6: <, <=, ==, !=, >=, >.
inline constexpr uint8_t kCompareBands[16] = {0, 0b001, 0b011, 0b010, 0b101, 0b110, 0b100};

// Where a register step's operand is (register_form.cpp): a local's cell by number, an argument
// by slot, a stack cell by its byte offset from the stack top at the step's start, or a constant
// held in the record (an integer, a 64-bit integer that fits 32 bits, a real); an element step's
// array may also be self's own variable by slot.
enum RegBase : uint8_t { RB_Local, RB_Stack, RB_Arg, RB_Int, RB_Long, RB_Real, RB_Self };
inline bool RegBase_IsConst(uint32_t b) { return b >= RB_Int; }  // (of an operator's operand: never RB_Self)
// The loop's handler of a step is picked by its operands' shapes: local, stack, argument, constant.
inline constexpr uint32_t kRegShapes = 4;
inline uint32_t RegBase_Shape(uint32_t b) { return b < kRegShapes ? b : kRegShapes - 1; }
// An element step's handler is picked by its array's shape (local, argument, self) and its index's.
inline constexpr uint32_t kRegArrayShapes = 3;
inline uint32_t RegBase_ArrayShape(uint32_t b) { return b == RB_Local ? 0 : b == RB_Arg ? 1 : 2; }
// An element read's destination (its record's kind): pushed, into a local, or its truth's branch.
enum RegElemTo : uint8_t { RE_Push, RE_Local, RE_Branch };

// A step of the register form: a OP b with its result pushed or stored into a local, or a CMP b
// and its branch, the operands named by place. The instructions it covers keep their own steps
// (a jump into the middle, a fallback, the checked run). 64 bytes, found by a shift. An element
// step names the array as a and the index as b; a read's kind is its RegElemTo (store: the local,
// or the branch), a write's kind is its value's base, store the value's cell, offset or slot and
// ka a constant value.
struct alignas(32) RegStep {
  uint8_t kind;          // operator handler (an operator) or comparison kind 1-6 (a compare)
  uint8_t baseA, baseB;  // RegBase of the two operands
  uint8_t branchIfTrue;  // a compare: bt (1) or bf (0)
  int32_t a, b;          // a local's cell, an argument's slot, a stack offset or an integer constant
  uint32_t misses;       // runs its operands sent to the general road (kRegMissesBeforePlain)
  double ka, kb;         // a constant's value as a real
  uint32_t opWord;       // the operator's word (the general path's)
  uint16_t pop;          // bytes of stack cells the step takes
  uint8_t op;            // the head's op id once verification reached it (RegBin, RegCmpBr)
  uint8_t baseOp;        // the head's op id without the register form (its step after misses)
  int32_t store;         // an operator's result: the local's cell it goes to; -1: pushed
  int32_t needLocals;    // locals the frame must have for the step's cells (its largest + 1)
  int32_t lastOffset, nextIndex;  // the step's last instruction, and the one after it
  union {
    struct {
      int32_t targetPc, targetIndex;  // a compare's branch target
    };
    struct {
      int32_t pushOffset, pushIndex;  // a store it cannot make: the result pushed, on at the store
    };
  };
};
// A step whose operands were not its numbers this many times becomes its head's own step for good
// (a compare of structs with undefined pays no failed attempt each time).
inline constexpr uint32_t kRegMissesBeforePlain = 16;
// Counts a miss of the register step record `record` heading instruction `index` of the running
// code, and past kRegMissesBeforePlain gives the instruction its own step back (out of line).
void VM_RegStepMissed(VMExecContext* ctx, int32_t index, uint32_t record);
static_assert(sizeof(RegStep) == 64, "a record is found by a shift");

// The translated form of an instruction, one per instruction in order (VMBuffer::steps): the
// loop's fetch is this record and a jump to its handler. The offset maps it back to the code for
// errors, call stacks, the debugger and the profiler; the word is the instruction's as decoded
// (a breakpoint's covered word), a register step's its record's number. The
// checked run's steps follow the others (each through the loop's check of the word in the code).
struct TranslatedStep {
  const void* go;
  uint32_t w;  // a local's push or store: the local's cell number (kNoLocalCell: not laid out); a
               // branch: its target's instruction index
  int32_t offset;  // the end's: the code's length
};
static_assert(sizeof(TranslatedStep) == 16, "a step is found by a shift");

// Where the loop's handlers are (vm_loop.cpp), for the translation: by op id, and a register
// operator's and compare's handler by its operands' shapes (a's shape * kRegShapes + b's), an
// operator's by its kind too (its index in kRegBinKinds, or their count for the others).
inline constexpr uint8_t kRegBinKinds[] = {VMH_Add, VMH_Sub, VMH_Mul, VMH_Div, VMH_Mod};
struct VMLoopLabels {
  const void* const* byOp;  // 2 * OPX_Count
  const void* const* regBinByShape;
  const void* const* regCompareByShape;
  const void* pushLocalCell;             // push.l by the local's cell number
  const void* const* branchTo;           // b, bt, bf by the target's instruction index
  // push.v of a local's element and pop.v.v into one, by the local's cell number; push.v of an
  // argument's element; push.v of a constant built-in, by its slot.
  const void* const* variableForms;
  // Element reads and writes by the array's shape * kRegShapes + the index's.
  const void* const* regElemGetByShape;
  const void* const* regElemSetByShape;
};
const VMLoopLabels& VMLoop_Labels();

// The pump runs on every 4,096th counted event: a backward branch taken or a script call.
constexpr uint64_t kPumpMask = 0xFFF;

struct VMGlobals {
  VMExecContext* current = nullptr;  // its running frame's arguments are the current ones
  uint64_t branchCount = 0;
  int32_t argRel = 0;         // slot of argument_relative, copied from the hooks at each run
  int32_t argFirst = 2;       // argRel + 2: argument0's slot, set with it (the register steps' reads)
  std::vector<struct ScriptRecord>* scripts = nullptr;  // script table, copied likewise
  bool trace = false;
  // Moves with every run and every change of the script table: a call site's remembered callee
  // holds while it has not moved (a run may start over another table, or with tracing on).
  uint64_t scriptGen = 1;
  // The built-in call in progress from script code: its context and the stack position just above
  // its arguments (where a try block's stack ends).
  VMExecContext* callSiteCtx = nullptr;
  uint8_t* callSiteEnd = nullptr;
};

extern VMGlobals g_VM;

// The locals cell of the instruction at `offset` of the running code (kNoLocalCell: none).
inline uint32_t Local_CellAt(const VMExecContext* ctx, int32_t offset) { return ctx->localAt[uint32_t(offset) >> 2]; }
// ... and of the instruction whose operand is at `operand`.
inline uint32_t Local_CellOf(const VMExecContext* ctx, const uint8_t* operand) {
  return ctx->localAt[size_t(operand - 4 - ctx->codeBytes) >> 2];
}
// A local's cell by number, or null.
inline RValue* Local_Cell(const VMExecContext* ctx, uint32_t cell) {
  VMLocals* L = ctx->locals;
  return L && cell < uint32_t(L->count) ? &L->cells[cell] : nullptr;
}

// The cell a fusable source names (a local by cell number, an argument by slot), or null when
// the fast path does not apply.
inline const RValue* Fuse_SlotCell(uint32_t slot, const VMExecContext* ctx, uint32_t src) {
  if (src == FS_Local) return Local_Cell(ctx, slot);
  const uint32_t n = slot - uint32_t(g_VM.argFirst);
  return n < 16 && int32_t(n) < ctx->argCount ? &ctx->args[n] : nullptr;
}
inline const RValue* Fuse_Cell(uint32_t w, const uint8_t* operand, const VMExecContext* ctx, FuseSource src) {
  if (src == FS_Local) return Local_Cell(ctx, Local_CellOf(ctx, operand));
  return Fuse_SlotCell(LoadWord(operand) & kVarRefSlotMask, ctx, src);
}



inline int32_t StackPos(const VMExecContext* ctx, const void* p) {
  return int32_t((ctx->stack + ctx->stackSize) - static_cast<const uint8_t*>(p));
}
inline uint8_t* StackAt(const VMExecContext* ctx, int32_t pos) {
  return ctx->stack + ctx->stackSize - pos;
}

// Handler signature: (word, stack pointer, operand, context) -> new stack pointer.
using Handler = uint8_t* (*)(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);

uint8_t* VM_Push(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPushLocal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPushGlobal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPushBuiltin(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* VM_Pop(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoFastLocalStore(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoDup(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPopNull(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoConv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoSet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoArith(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoNeg(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoNot(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoCall(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoCallBuiltin(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoCallScript(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
// The loop's step of callv: where VM_CallV would run the method as a plain script call, its frame
// entered below the arguments (without VM_CallV's copies; the cells dropped hold nothing to
// release) and the callee's position in the context; else callv's handler. Out of the loop's
// line: entered inline, a frame's entry costs the loop's other steps registers.
uint8_t* DoFastMethodCall(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
// o.name(...) (dup.v 0 at sp; push.v stacktop.name, its operand; callv.v argc): the method's code
// when the loop can enter its frame below the arguments as DoFastMethodCall would, with the self
// and other VM_CallV gives it; null: the instructions run on their own.
CCode* Method_QuickByName(VMExecContext* ctx, uint8_t* sp, const uint8_t* pushOperand, int32_t argc,
                          CScriptObject** self, CScriptObject** other);
uint8_t* DoRet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoExit(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPushEnvStackTop(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);

// Script exception state (vm/exceptions.h).
struct TryRecord;
struct ExceptionState {
  RValue value{{0}, 0, VALUE_UNDEFINED};    // being thrown, or last caught
  bool pending = false;
  bool unwinding = false;
  VMExecContext* target = nullptr;          // context that resumes
  int32_t targetFramePos = -1;              // frame holding the record (distance from the stack's top end)
  TryRecord* record = nullptr;              // the record it resumes at
  RValue handler{{0}, 0, VALUE_UNDEFINED};  // exception_unhandled_handler's function
};
extern ExceptionState g_Exc;

// Carries out the unwinding in a loop's context: ends the run (aborted, the base frame returned)
// when the context is not the target, else pops the frames above the record's frame and returns
// the stack pointer with the exception value on top, pc at the handler. `shape` (ResumeShape) says
// what is known of the running frame at sp, which is released.
uint8_t* VM_Unwind(VMExecContext* ctx, uint8_t* sp, uint8_t shape);
// Where a native exception that stopped the run leaves the running frame: the stack pointer and
// what is known there (the instruction's start when it raised inside its handler, else the frame).
uint8_t* VM_FaultSp(VMExecContext* ctx, uint8_t* shape);
// Releases what a run that a native exception ends still holds: every frame's values (as far as
// they are known), their arguments and locals, down to the base frame.
void VM_AbandonRun(VMExecContext* ctx);
// What a frame holds after the instruction at byte offset `offset` (bottom first), or null.
const std::vector<uint8_t>* VM_ShapeAfter(const VMBuffer* buf, int32_t offset);
// What a caller frame suspended in a call holds, given its saved pc (the call's result excluded).
const std::vector<uint8_t>* VM_ShapeAtCall(const VMBuffer* buf, int32_t pc);
// What a frame holds below the operands of the instruction at byte offset `offset` that raised
// inside its handler, given *sp, the stack pointer when the instruction began; *sp moves up to
// those values. What the instruction takes is its handler's, which drops it before raising. Null
// when *sp and the frame's shape there do not agree (nothing is known then).
const std::vector<uint8_t>* VM_ShapeInside(const VMBuffer* buf, int32_t offset, uint8_t** sp, const uint8_t* frame);
// Releases values of the shape from the top while sp is below limit.
void VM_ReleaseTemporariesUntil(uint8_t* sp, const std::vector<uint8_t>& shape, uint8_t* limit);
// True when offset is a verified try handler of the buffer whose try block's values lie exactly
// from top up to base (the running frame).
bool VM_IsHandlerTarget(const VMBuffer* buf, int32_t offset, const uint8_t* top, const uint8_t* base);
// Runs one instruction (the covered instruction of a breakpoint): pc moves past it.
uint8_t* VMStep(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);

// Frames and the stack.
// A frame without the magic word: the stack is damaged, the program stops.
[[noreturn]] void VM_FrameCorrupt();
// Visits a context's script frames, newest first, at most `limit` of them; a frame holds what ran
// before the call it starts (the caller's code, pc, self, other, arguments and locals). The walk
// ends with the context's call depth or at the run's base frame (a frame without code).
template <class Fn>
void VM_ForEachFrame(const VMExecContext* c, int32_t limit, Fn&& visit) {
  const VMFrame* f = c->frame;
  for (int32_t d = 0; d < c->depth && d < limit && f; ++d) {
    if (f->magic != kFrameMagic) VM_FrameCorrupt();
    if (!f->savedCodeBuffer || !f->savedCode) return;
    visit(*f);
    f = Frame_Caller(f);
  }
}
// `given` (may be null) becomes the callee's locals when it is laid out for the callee's code.
uint8_t* VM_PushScriptFrame(VMExecContext* ctx, CCode* code, int32_t argc, uint8_t* sp, VMLocals* given);
// Code run over another code's locals (a debugger watch over a stopped script's): locals laid out
// for the code holding the lender's cells of the same names, which Locals_GiveBack moves back
// (with any local the run added) before freeing the loan.
VMLocals* Locals_Borrow(VMLocals* lender, const VMBuffer* code);
void Locals_GiveBack(VMLocals* loan, VMLocals* lender);
uint8_t* VM_PopFrame(VMExecContext* ctx);
// Room every instruction has below the deepest stack use that verification found for its code:
// a frame is entered only with that much free below it (a handler's scratch, a built-in's
// realigned arguments).
inline constexpr int64_t kStackMargin = 1024;
// At least need + kStackMargin bytes free below sp (the stack may move): the new sp, or null when
// the run was ended for want of room. The `held` cells at sp (a call's arguments, which the caller
// took) are released before that error is raised, as the raise does not come back.
uint8_t* VM_EnsureStack(VMExecContext* ctx, uint8_t* sp, int32_t need, int32_t held = 0);
// The same, returning sp unchanged when the run was ended.
uint8_t* VM_GrowStack(VMExecContext* ctx, uint8_t* sp, int32_t need);
// Ends a run early (suppressed VM error): pc to the end of the running code.
void VM_AbortRun(VMExecContext* ctx);
// Pops every frame above the run's base frame, releasing their arguments.
uint8_t* VM_UnwindFrames(VMExecContext* ctx);
void VM_Pump();
// A backward branch or a script call taken outside the loop's registers: counted for the pump,
// which runs on every 4,096th.
inline void VM_CountForPump() {
  if ((++g_VM.branchCount & kPumpMask) == 0) VM_Pump();
}
// The debugger's step test before an instruction (the decoding loop, while a step is asked for).
void Debugger_StepTest(VMExecContext* ctx);

// The loop over the pre-decoded steps, and the same over each instruction's own checked handler
// (a debugger's run).
uint8_t* VMLoop_Pre(VMExecContext* ctx);
uint8_t* VMLoop_Decode(VMExecContext* ctx);
// The loop's rare paths (vm_loop_cold.cpp). The restart after a native exception that a script
// handler takes: the stack pointer at the handler.
uint8_t* VM_ResumeCaught(VMExecContext* ctx);
// A plain return at the run's base: the value becomes the run's result, the position the end.
uint8_t* VM_RunReturn(VMExecContext* ctx, uint8_t* sp, int32_t instrOffset);
// Code ran off its end inside a call: the frame popped, the call's result the number 0 on top.
uint8_t* VM_ReturnFromEnd(VMExecContext* ctx, uint8_t* sp);
// Finishes a run: result, stack block, locals.
void VM_FinishRun(VMExecContext* ctx, uint8_t* sp, RValue* result, bool freeLocals);

// (VM_PrepareEntry, vm.h.) The same for a code record, which then keeps its entry's instruction index (entryReady).
bool VM_PrepareCode(CCode* code);

const char* VM_VariableName(int32_t slot);

// The values a frame still holds when it leaves through instruction `instrIndex` (a ret, an exit,
// or the end of the code as index = instruction count), bottom first; null when none.
const std::vector<uint8_t>* VM_ExitShape(const VMBuffer* buf, int32_t instrIndex);
// Releases those values, which lie from sp upwards.
void VM_ReleaseTemporaries(uint8_t* sp, const std::vector<uint8_t>& shape);
inline constexpr uint8_t kShapeWith = 20;

// The result slot (a type code) of a binary operator over a declared (left, right) pair; -1: none.
int Arith_ResultSlot(uint32_t handler, uint32_t left, uint32_t right);

// Tolerance of real comparisons (compare.cpp; written by math_set_epsilon and the game end). The loop and the
// number steps read it directly; other folders through Compare_Epsilon.
extern double CompareEpsilon;

// True while Insert has written break words that Remove has not taken back: the loops' register
// steps then check the words they run over (breakpoints.cpp).
extern bool g_BreakWordsInCode;
// The step request (break_ops.cpp); other folders use Debugger_StepKind / Debugger_SetStepKind.
extern int32_t g_DebugStepKind;

// The owner object of the array whose element was last taken by reference (arrays.cpp).
extern CScriptObject* g_LastArrayContainer;
// The object whose variable is being read (write-barrier container of arrays made on the way).
extern CScriptObject* g_CurrentVarContainer;

}  // namespace vm
