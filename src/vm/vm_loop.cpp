// The interpreter loop: computed goto over the pre-decoded op ids. A checked run (a debugger's)
// and any run while breakpoints are inserted take the checked half of the op ids: each
// instruction's own handler, entered through l_check, which reads the word in the code (a
// breakpoint's break word) and makes the debugger's step test. The end of the code is an op id of
// its own, and a frame's stack room is checked when it is entered (for the deepest use its code's
// verification found), so the fetch itself tests nothing.
//
// Registers live in locals; anything that can raise, call or change frames goes through CALL,
// which stores them in the context first and reloads them after. The hot steps stay in the loop;
// their arithmetic lives in the Step_ helpers (vm_steps_internal.h), the rare paths in
// vm_loop_cold.cpp.
#include <cstring>

#include "vm/breakpoints.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"
#include "vm/number_ops_internal.h"
#include "vm/fast_vars_internal.h"
#include "vm/hooks.h"
#include "vm/vm_frames_internal.h"
#include "vm/vm_steps_internal.h"

namespace vm {

// LOAD_ARRAYS: the running code's arrays. While breakpoints are inserted the handlers without
// fused steps (PICK_HANDLERS; anything that can insert them is a call or a pump, after which it
// runs again).
#define PICK_HANDLERS()                                                                                 \
  do {                                                                                                  \
    handlers = ctx->handlers;                                                                           \
    if (__builtin_expect(g_BreakWordsInCode || checked, 0)) handlers += indexMap[codeLength >> 2] + 1; \
  } while (0)
#define LOAD_ARRAYS()             \
  do {                            \
    code = ctx->codeBytes;        \
    indexMap = ctx->indexMap;     \
    nextPcs = ctx->nextPc;        \
    words = ctx->words;           \
    codeLength = ctx->codeLength; \
    PICK_HANDLERS();              \
  } while (0)
#define LOAD()                     \
  do {                             \
    pc = ctx->pc;                  \
    instrIndex = ctx->instrIndex;  \
    LOAD_ARRAYS();                 \
  } while (0)
// After a call or return, at the new position: the same buffer keeps its arrays; another one's
// (already the context's running buffer) are taken here.
#define RESUME_AFTER_SWITCH(switched, newPc, newIndex) \
  do {                                                 \
    pc = (newPc);                                      \
    instrIndex = (newIndex);                           \
    if (switched) {                                    \
      VM_TakeArrays(ctx, ctx->codeBuffer);             \
      LOAD_ARRAYS();                                   \
    }                                                  \
  } while (0)
#define SAVE()                      \
  do {                              \
    ctx->pc = pc;                   \
    ctx->instrIndex = instrIndex;   \
    ctx->instrOffset = instrOffset; \
  } while (0)
#define CALL(fn)                                             \
  do {                                                       \
    SAVE();                                                  \
    sp = fn(w, sp, operand, ctx);                            \
    LOAD();                                                  \
    if (__builtin_expect(g_Exc.unwinding, 0)) goto l_unwind; \
  } while (0)
#define NEXT()                      \
  do {                              \
    op = handlers[instrIndex];      \
    instrOffset = pc;               \
    w = words[instrIndex];          \
    operand = code + pc + 4;        \
    pc = nextPcs[instrIndex];       \
    ++instrIndex;                   \
    goto* kLabels[op];              \
  } while (0)
#define BRANCH_TO(target)                     \
  do {                                        \
    pc = (target);                            \
    instrIndex = indexMap[uint32_t(pc) >> 2]; \
  } while (0)
#define COUNT_BRANCH()                                                \
  do {                                                                \
    if (__builtin_expect((++g_VM.branchCount & kPumpMask) == 0, 0)) { \
      VM_Pump();                                                      \
      PICK_HANDLERS();                                                \
    }                                                                 \
  } while (0)
// A fused step's record (the fetch has moved past its instruction).
#define FUSE_RECORD() (ctx->fuse[ctx->fuseAt[instrIndex - 1]])
// A chained step falls back on the instructions at chainAt: the position and word the fetch
// would have left.
#define CHAIN_RESUME()                                    \
  do {                                                    \
    instrOffset = chainAt > 0 ? nextPcs[chainAt - 1] : 0; \
    pc = nextPcs[chainAt];                                \
    instrIndex = chainAt + 1;                             \
    w = LoadWord(code + instrOffset);                     \
    operand = code + instrOffset + 4;                     \
  } while (0)
// ... and a step entered without the fetch (NEXT_AFTER_SWITCH) on its own first instruction.
#define REFETCH_SELF()        \
  do {                        \
    chainAt = instrIndex - 1; \
    CHAIN_RESUME();           \
  } while (0)
// After a call or a return the next step may be a call of an argument plus or minus an integer
// ("f(n - 1) + f(n - 2)"), which reads only its record: entered without the fetch. Fused steps
// are never in the handlers that run while breakpoints are inserted.
#define NEXT_AFTER_SWITCH()               \
  do {                                    \
    op = handlers[instrIndex];            \
    if (op == OPX_CallArgOp) {            \
      ++instrIndex;                       \
      goto l_callargop;                   \
    }                                     \
    NEXT();                               \
  } while (0)
// Room below sp for a callee's frame and the deepest stack use of its code.
#define HAVE_FRAME_ROOM(c) \
  (sp - ctx->stack >= int64_t(sizeof(VMFrame)) + int64_t((c)->bytecode->maxStack) + kStackMargin)
// On past a fused group that ran as one step, past its fused store, or to its loop's back edge.
#define SKIP_FUSED_GROUP(info)       \
  do {                               \
    instrOffset = (info).lastOffset; \
    pc = (info).nextPc;              \
    instrIndex = (info).nextIndex;   \
  } while (0)
#define SKIP_FUSED_STORE(info)            \
  do {                                    \
    instrOffset = (info).storeOffset;     \
    pc = (info).storeNextPc;              \
    instrIndex = (info).storeNextIndex;   \
  } while (0)
#define TAKE_LOOP_B(info)                 \
  do {                                    \
    instrOffset = (info).loopBOffset;     \
    pc = (info).loopTargetPc;             \
    instrIndex = (info).loopTargetIndex;  \
  } while (0)
#define TAKE_FUSED_BRANCH(info, res)          \
  do {                                        \
    COUNT_BRANCH();                           \
    instrOffset = (info).lastOffset;          \
    if ((res) == bool((info).branchIfTrue)) { \
      pc = (info).targetPc;                   \
      instrIndex = (info).targetIndex;        \
    } else {                                  \
      pc = (info).nextPc;                     \
      instrIndex = (info).nextIndex;          \
    }                                         \
  } while (0)
// A script call's return: the frame popped here (the value stays where it is while the pop
// releases what the frame held, nothing there writes the stack), the value moved to the caller's top.
#define RET_POP_PLAIN()                                                \
  do {                                                                 \
    const uint8_t* top = sp;                                           \
    int32_t backPc, backIndex;                                         \
    bool switched;                                                     \
    sp = VM_PopFrameInline<true>(ctx, &backPc, &backIndex, &switched); \
    sp -= 16;                                                          \
    std::memcpy(sp, top, 16);                                          \
    RESUME_AFTER_SWITCH(switched, backPc, backIndex);                  \
  } while (0)

__attribute__((noinline)) static uint8_t* Loop(VMExecContext* ctx, const bool checked) {
#define RUNNER_VM_OP_LABEL(name, label) &&l_##label,
#define RUNNER_VM_OP_CHECKED(name, label) &&l_check,
  static const void* const kLabels[2 * OPX_Count] = {RUNNER_VM_OPS(RUNNER_VM_OP_LABEL, RUNNER_VM_OP_LABEL)
                                                         RUNNER_VM_OPS(RUNNER_VM_OP_CHECKED, RUNNER_VM_OP_CHECKED)};
#undef RUNNER_VM_OP_LABEL
#undef RUNNER_VM_OP_CHECKED
  uint8_t* sp = reinterpret_cast<uint8_t*>(ctx->frame);
  int32_t pc, instrIndex, instrOffset = ctx->instrOffset, codeLength;
  const uint8_t* code;
  const uint8_t* handlers;
  const int32_t* indexMap;
  const int32_t* nextPcs;
  const uint32_t* words;
  uint32_t w = 0;
  const uint8_t* operand = nullptr;
  uint32_t op = 0;
  // A fused step entered from the one before it (no dispatch): its record, the locals and its
  // instruction's index; the position registers are set from that index only if the step falls
  // back on the instructions (CHAIN_RESUME).
  const FuseInfo* chainF = nullptr;
  VMLocals* chainL = nullptr;
  int32_t chainAt = 0;
  uint32_t accumOp = 0;   // the accumulation's op id, entered from a counter step
  CCode* callee = nullptr;  // a script call's callee, on the way into its frame

  LOAD();
  // Restarted after a native exception that a script handler takes; then the running frame's room.
  if (__builtin_expect(ctx->resumeSp != nullptr, 0)) {
    sp = VM_ResumeCaught(ctx);
    LOAD();
    if (ctx->aborted) return sp;
  }
  if (__builtin_expect(sp - ctx->stack < int64_t(ctx->codeBuffer->maxStack) + kStackMargin, 0)) {
    SAVE();
    sp = VM_GrowStack(ctx, sp, int32_t(ctx->codeBuffer->maxStack));
    LOAD();
  }
  NEXT();

l_push: {
  if (uint8_t* next = Step_Push(w, sp, operand, ctx)) sp = next;
  else CALL(VM_Push);
  NEXT();
}
l_pushl: {
  if (uint8_t* next = Step_PushCell(sp, Local_Cell(ctx, Local_CellAt(ctx, instrOffset)))) sp = next;
  else CALL(DoPushLocal);
  NEXT();
}
l_pushlocalv:
l_pusharg: {
  uint8_t* next = Step_PushCell(sp, Fuse_Cell(w, operand, ctx, op == OPX_PushLocalV ? FS_Local : FS_Arg));
  if (!next) goto l_push;
  sp = next;
  if (handlers[instrIndex] == OPX_RetPlain) {
    // "return n": on to the return without a dispatch.
    instrOffset = pc;
    w = LoadWord(code + pc);
    operand = code + pc + 4;
    op = OPX_RetPlain;
    pc = nextPcs[instrIndex];
    ++instrIndex;
    goto l_retplain;
  }
  NEXT();
}

// a OP b, or a OP2 (b OP c) (a record with a second operator), as one number cell when all are
// numbers (and stored when a store follows, then maybe the loop's back edge and its compare).
l_fusebinstore:
l_fusebin:
l_fusebin2store:
l_fusebin2: {
  const FuseInfo& f = FUSE_RECORD();
  QNum R;
  RValue* dst;
  if (!Step_FuseBin(f, ctx, &R, &dst)) goto l_fuse_fallback;
  if (!dst) {
    SKIP_FUSED_GROUP(f);
    sp -= 16;
    QNum_Store(CellAt(sp), R);
    NEXT();
  }
  QNum_Store(dst, R);
  if (!f.loopFuse) {
    SKIP_FUSED_STORE(f);
    NEXT();
  }
  // The back edge's b and the compare-and-branch it lands on, as the b's own step runs them (but
  // the count's pump may insert breakpoints: then the plain branch).
  COUNT_BRANCH();
  const FuseInfo& g = ctx->fuse[f.loopFuse - 1];
  bool res;
  if (g_BreakWordsInCode || !FuseCompareAny(g, ctx, &res)) {
    TAKE_LOOP_B(f);
    NEXT();
  }
  TAKE_FUSED_BRANCH(g, res);
  NEXT();
}

// a = a + x or a - x into a's local: no store checks (a was just read as a number), no loop tail.
// Entered at l_accum_go from a loop's counter step with chainF, chainL and accumOp set.
l_accumstore:
l_accum2store:
l_accum2storemodk: {
  chainF = &FUSE_RECORD();
  chainL = ctx->locals;
  accumOp = op;
  if (!chainL || chainF->needLocals > chainL->count) goto l_fusebinstore;
  chainAt = instrIndex - 1;
l_accum_go:
  if (!AccumStepOf(accumOp, *chainF, chainL->cells)) {
    CHAIN_RESUME();
    goto l_fusebinstore;  // the general fused store (one operator or two, as its record says)
  }
  // A loop's counter step next (a loop body's last statement): straight on to it.
  if (__builtin_expect(chainF->chainRel != 0, 1)) {
    chainAt = chainF->chainIndex;
    chainF = Fuse_Near(chainF, chainF->chainRel);
    goto l_loopstep_go;
  }
  SKIP_FUSED_STORE(*chainF);
  NEXT();
}

// a = a + k (or a - k) into its local, then the back edge and its compare of a; anything else
// the general fused store. Entered at _go from an accumulation.
l_loopstep: {
  chainF = &FUSE_RECORD();
  chainL = ctx->locals;
  if (!chainL || chainF->loopNeed > chainL->count) goto l_fusebinstore;
  chainAt = instrIndex - 1;
l_loopstep_go:
  const FuseInfo& f = *chainF;
  const FuseInfo& g = *Fuse_Near(&f, f.loopCmpRel);
  bool res, quick;
  if (!Step_CountLoop(f, g, chainL->cells, &res, &quick)) {
    CHAIN_RESUME();
    goto l_fusebinstore;
  }
  const uint64_t counted = g_VM.branchCount + 2;  // the b's and the bf's
  if (__builtin_expect(quick && (counted & kPumpMask) >= 2, 1)) {
    g_VM.branchCount = counted;
    const bool taken = res == bool(g.branchIfTrue);
    const int32_t to = taken ? g.targetIndex : g.nextIndex;
    if (__builtin_expect(to == f.chainIndex && f.chainRel, 1)) {
      if (f.loopTight) {
        // The whole loop in registers, then on from where it stopped through a dispatch.
        FuseResume at;
        Fuse_RunLoop(f, chainL->cells, &g_VM.branchCount, &at);
        instrOffset = at.lastOffset;
        pc = at.pc;
        instrIndex = at.index;
        NEXT();
      }
      // Round the loop again: its body's first step without a dispatch.
      accumOp = f.chainOp;
      chainAt = to;
      chainF = Fuse_Near(&f, f.chainRel);
      goto l_accum_go;
    }
    instrOffset = g.lastOffset;
    pc = taken ? g.targetPc : g.nextPc;
    instrIndex = to;
    NEXT();
  }
  // The b's count: a pump there may change the cells (or insert breakpoints), and the compare
  // then reads them again (or runs on its own).
  if (__builtin_expect((++g_VM.branchCount & kPumpMask) == 0, 0)) {
    VM_Pump();
    PICK_HANDLERS();
    quick = false;
    if (g_BreakWordsInCode) {
      TAKE_LOOP_B(f);
      NEXT();
    }
  }
  if (__builtin_expect(!quick, 0) && !FuseCompareAny(g, ctx, &res)) {
    TAKE_LOOP_B(f);
    NEXT();
  }
  TAKE_FUSED_BRANCH(g, res);
  NEXT();
}

l_fusecmpbr: {
  const FuseInfo& f = FUSE_RECORD();
  bool res;
  if (!FuseCompareAny(f, ctx, &res)) goto l_fuse_fallback;
  TAKE_FUSED_BRANCH(f, res);
  NEXT();
}

// Locals' fields and elements: the field straight from the local's struct (no copy of the
// struct cell on the stack), "o.f = o.f OP x" on reals (else the field read's own step).
l_pushlocalfield: {
  const FuseInfo& f = FUSE_RECORD();
  uint8_t* next = FastVar_ReadLocalField(f, sp, ctx);
  if (!next) goto l_fuse_fallback;
  sp = next;
  SKIP_FUSED_GROUP(f);
  NEXT();
}
l_fieldupdate: {
  const FuseInfo& f = FUSE_RECORD();
  if (!FastVar_UpdateLocalField(f, ctx)) goto l_pushlocalfield;
  SKIP_FUSED_STORE(f);
  NEXT();
}
l_poplocalfield: {
  const FuseInfo& f = FUSE_RECORD();
  uint8_t* next = FastVar_WriteLocalField(f, sp, ctx);
  if (!next) goto l_fuse_fallback;
  sp = next;
  SKIP_FUSED_GROUP(f);
  NEXT();
}
l_localelementstore: {
  const FuseInfo& f = FUSE_RECORD();
  if (!FastVar_LocalElementToLocal(f, ctx)) goto l_fuse_fallback;
  SKIP_FUSED_GROUP(f);
  NEXT();
}
l_localselementwrite: {
  const FuseInfo& f = FUSE_RECORD();
  if (!FastVar_LocalsElementWrite(f, ctx)) goto l_fuse_fallback;
  SKIP_FUSED_GROUP(f);
  NEXT();
}
l_localelementpush: {
  const FuseInfo& f = FUSE_RECORD();
  uint8_t* next = FastVar_PushLocalElement(f, sp, ctx);
  if (!next) goto l_fuse_fallback;
  sp = next;
  SKIP_FUSED_GROUP(f);
  NEXT();
}
l_localelementpop: {
  const FuseInfo& f = FUSE_RECORD();
  uint8_t* next = FastVar_PopLocalElement(f, sp, ctx);
  if (!next) goto l_fuse_fallback;
  sp = next;
  SKIP_FUSED_GROUP(f);
  NEXT();
}
l_fuse_fallback:
  // Not numbers: run the first instruction on its own.
  if (Instr_Opcode(w) == OP_pushl) goto l_pushl;
  goto l_push;

l_pushg: { CALL(DoPushGlobal); NEXT(); }
l_pushb: { CALL(DoPushBuiltin); NEXT(); }
l_pushi: {
  sp -= 4;
  StoreAs<int32_t>(sp, Instr_Imm16(w));
  NEXT();
}
l_pop: {
  uint8_t* next = Step_PopNumberToLocal(w, sp, operand, ctx);
  if (!next) next = FastVar_WriteField(w, sp, operand);
  if (!next) next = FastVar_WriteOwn(w, sp, operand, ctx);
  if (!next) next = FastVar_WriteLocalElement(w, sp, operand, ctx);
  if (next) sp = next;
  else CALL(VM_Pop);
  NEXT();
}
l_fastlocalstore: {
  if (uint8_t* next = Step_LocalStore(w, sp, operand, ctx, instrOffset)) sp = next;
  else CALL(DoFastLocalStore);
  NEXT();
}
l_dup: {
  if (uint8_t* next = Step_Dup(w, sp)) sp = next;
  else CALL(DoDup);
  NEXT();
}
l_conv: {
  if (uint8_t* next = Step_Conv(w, sp)) sp = next;
  else CALL(DoConv);
  NEXT();
}
l_convintvalue: {
  const int32_t i = LoadAs<int32_t>(sp);
  sp -= 12;
  StoreRealCell(CellAt(sp), double(i));
  NEXT();
}
l_add: {
  if (uint8_t* next = Arith_AddSub<VMH_Add>(w, sp)) sp = next;
  else CALL(DoArith);
  NEXT();
}
l_sub: {
  if (uint8_t* next = Arith_AddSub<VMH_Sub>(w, sp)) sp = next;
  else CALL(DoArith);
  NEXT();
}
l_mul: {
  if (uint8_t* next = Arith_MulDiv<VMH_Mul>(w, sp)) sp = next;
  else CALL(DoArith);
  NEXT();
}
l_div: {
  if (uint8_t* next = Arith_MulDiv<VMH_Div>(w, sp)) sp = next;
  else CALL(DoArith);
  NEXT();
}
l_arith: {  // rem, mod, and, or, xor, shl, shr
  if (uint8_t* next = Arith_InlineAny(w, sp)) sp = next;
  else CALL(DoArith);
  NEXT();
}
l_neg: { CALL(DoNeg); NEXT(); }
l_not_: { CALL(DoNot); NEXT(); }
l_set: {
  if (uint8_t* next = Step_Set(w, sp)) sp = next;
  else CALL(DoSet);
  NEXT();
}

l_b: {
  COUNT_BRANCH();
  BRANCH_TO(instrOffset + 4 * Instr_BranchOffset(w));
  NEXT();
}
l_branchcmpbr: {
  // b, then the compare-and-branch it lands on, without a dispatch between (unless the count's
  // pump inserted breakpoints or its operands are no numbers: then the plain branch).
  COUNT_BRANCH();
  const FuseInfo& f = FUSE_RECORD();
  bool res;
  if (g_BreakWordsInCode || !FuseCompareAny(f, ctx, &res)) {
    BRANCH_TO(instrOffset + 4 * Instr_BranchOffset(w));
    NEXT();
  }
  TAKE_FUSED_BRANCH(f, res);
  NEXT();
}
l_bt: {
  COUNT_BRANCH();
  const int32_t c = LoadAs<int32_t>(sp);
  sp += 4;
  if (c != 0) BRANCH_TO(instrOffset + 4 * Instr_BranchOffset(w));
  NEXT();
}
l_bf: {
  COUNT_BRANCH();
  const int32_t c = LoadAs<int32_t>(sp);
  sp += 4;
  if (c == 0) BRANCH_TO(instrOffset + 4 * Instr_BranchOffset(w));
  NEXT();
}

l_call: { CALL(DoCall); NEXT(); }
l_fastbuiltincall: { CALL(DoCallBuiltin); NEXT(); }
l_fastscriptcall: {
  // A verified script with all its arguments given and room on the stack: its frame is pushed
  // here. Anything else (missing script, first run, constructor, tracing, short stack) takes the
  // handler.
  callee = Step_QuickCallee(w, operand);
  if (!callee || !HAVE_FRAME_ROOM(callee)) {
    CALL(DoCallScript);
    NEXT();
  }
l_enterscript:
  // The frame goes below the given arguments. (Nothing reads the context's instruction offset
  // before the callee's first instruction stores its own.)
  auto* f = reinterpret_cast<VMFrame*>(sp - sizeof(VMFrame));
  const bool switched = VM_EnterFrame<false>(ctx, f, callee, reinterpret_cast<RValue*>(sp), int32_t(w & 0xFFFF),
                                             pc, instrIndex, nullptr);
  sp = reinterpret_cast<uint8_t*>(f);
  RESUME_AFTER_SWITCH(switched, int32_t(callee->entryOffset), callee->entryIndex);
  NEXT_AFTER_SWITCH();
}
l_callargop: {
  // A real argument plus or minus an integer as the one argument of a script call: the call runs
  // next without a dispatch, straight into the callee this site found while the script table has
  // not changed. Another operand takes the plain operator step.
  const FuseInfo& f = FUSE_RECORD();
  const uint32_t n = uint32_t(f.a) - uint32_t(g_VM.argFirst);
  if (n >= 16 || int32_t(n) >= ctx->argCount || RValue_GetKind(&ctx->args[n]) != VALUE_REAL) {
    REFETCH_SELF();
    goto l_fusebin;
  }
  const double a = ctx->args[n].val, k = double(f.b);
  sp -= 16;
  StoreRealCell(CellAt(sp), f.kind == VMH_Sub ? a - k : a + k);
  pc = f.targetPc;  // the call's next instruction
  instrIndex = f.targetIndex;
  instrOffset = f.nextPc;  // the call's own
  callee = __builtin_expect(f.calleeGen == g_VM.scriptGen, 1) ? f.callee : Fuse_CallArgCallee(f, code);
  if (callee && HAVE_FRAME_ROOM(callee)) {
    w = 1;  // the entry reads only the call word's argument count, one for this step
    goto l_enterscript;
  }
  w = LoadWord(code + instrOffset);
  operand = code + instrOffset + 4;
  goto l_fastscriptcall;
}

l_pushenv: {
  // A checked run learns the stack-top form from the op ids too.
  if (ctx->handlers[instrIndex - 1] == OPX_PushEnvStackTop) CALL(DoPushEnvStackTop);
  else CALL(DoPushEnv);
  NEXT();
}
l_pushenvtop: { CALL(DoPushEnvStackTop); NEXT(); }
l_popenv: { CALL(DoPopEnv); NEXT(); }

l_retplain: {
  // A value return whose frame holds nothing else (verification marks them), from a script call:
  // a frame above the run's base is always a script call's (it saved the caller's code). Anything
  // else takes the general return below, with the word it reads.
  if (ctx->depth > 0 && !ctx->frame->tryRecords && ctx->frame->magic == kFrameMagic) {
    RET_POP_PLAIN();
    NEXT_AFTER_SWITCH();
  }
  op = OPX_RetPlain;
  REFETCH_SELF();
  goto l_ret;
}
l_ret: {
  // A checked run finds the plain value returns in the op ids too; frames with temporaries or try
  // blocks and the other forms take the handler.
  const bool plain = op == OPX_RetPlain || ctx->handlers[instrIndex - 1] == OPX_RetPlain;
  if (op != OPX_RetPlain && plain && ctx->depth > 0 && !ctx->frame->tryRecords && ctx->frame->magic == kFrameMagic) {
    RET_POP_PLAIN();
    NEXT();
  }
  // The run's own return (a script run from a built-in or an event) ends the run.
  if (plain && ctx->depth == 0) return VM_RunReturn(ctx, sp, instrOffset);
  CALL(DoRet);
  NEXT();
}
l_exit: { CALL(DoExit); NEXT(); }
l_popz: {
  const uint32_t t = (w >> 16) & 15;
  if (t == VMT_Double || t == VMT_Long) sp += 8;
  else if (t == VMT_Float || t == VMT_Int || t == VMT_Bool) sp += 4;
  else if (uint8_t* next = Step_PopzCell(w, sp)) sp = next;
  else CALL(DoPopNull);
  NEXT();
}
l_break_: { CALL(DoBreak); NEXT(); }

l_check:
  // A checked op id: the step test before the instruction (a debugger's run), then its word as the
  // code holds it now (the test may have inserted breakpoints).
  if (checked && __builtin_expect(g_DebugStepKind >= 0, 0)) {
    ctx->pc = instrOffset;
    ctx->instrIndex = instrIndex - 1;
    Debugger_StepTest(ctx);
    LOAD_ARRAYS();
  }
  op -= kCheckedOp;
  w = LoadWord(code + instrOffset);
  if (__builtin_expect(w == kBreakpointWord, 0)) op = VMH_Break;
  goto* kLabels[op];

l_unwind:
  // A script exception is unwinding: resume at its handler here, or end this run.
  sp = VM_Unwind(ctx, sp, true);
  LOAD();
  if (ctx->aborted) return sp;
  NEXT();

l_end:
  // Code ran out. Inside a call the call returns the number 0 and the caller goes on.
  SAVE();
  if (ctx->depth == 0) return sp;
  if (ctx->aborted) return VM_UnwindFrames(ctx);
  sp = VM_ReturnFromEnd(ctx, sp);
  LOAD();
  NEXT();
}

uint8_t* VMLoop_Pre(VMExecContext* ctx) { return Loop(ctx, false); }
uint8_t* VMLoop_Decode(VMExecContext* ctx) { return Loop(ctx, true); }

}  // namespace vm
