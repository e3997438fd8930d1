// The interpreter loop body, compiled twice by vm_loop.cpp: with computed goto (VM_LOOP_GOTO 1)
// and with a switch (VM_LOOP_GOTO 0). It dispatches on the pre-decoded op ids. A checked run (a
// debugger's) and any run while breakpoints are inserted take the checked half of the op ids:
// each instruction's own handler, entered through l_check, which reads the word in the code (a
// breakpoint's break word) and makes the debugger's step test. So the fetch itself tests nothing
// but the stack's room: the end of the code is an op id of its own.
//
// Registers live in locals; anything that can raise, call or change frames goes through CALL,
// which stores them in the context first and reloads them after.
// Expects VM_LOOP_GOTO and VM_LOOP_IMPL to be defined.

__attribute__((noinline)) static uint8_t* VM_LOOP_IMPL(VMExecContext* ctx, const bool checked) {
  uint8_t* sp = reinterpret_cast<uint8_t*>(ctx->frame);
  int32_t pc, instrIndex, instrOffset = ctx->instrOffset, codeLength;
  const uint8_t* code;
  const uint8_t* handlers;
  const int32_t* indexMap;
  const int32_t* nextPcs;
  const uint32_t* words;
  uint8_t* stackLimit;
  uint32_t w = 0;
  const uint8_t* operand = nullptr;
  uint32_t op = 0;
  // A fused step entered from the one before it (no dispatch): its record, the locals and its
  // instruction's index; the position registers are set from that index only if the step falls
  // back on the instructions (CHAIN_RESUME).
  [[maybe_unused]] const FuseInfo* chainF = nullptr;
  [[maybe_unused]] VMLocals* chainL = nullptr;
  [[maybe_unused]] int32_t chainAt = 0;
  [[maybe_unused]] uint32_t accumOp = 0;  // the accumulation's op id, entered from a counter step
  [[maybe_unused]] CCode* callee = nullptr;  // a script call's callee, on the way into its frame

// LOAD_CODE: the running code's position and arrays (a frame switch that cannot move the stack).
// While breakpoints are inserted the handlers without fused steps (PICK_HANDLERS; anything that
// can insert them is a call or a pump, after which it runs again).
#define PICK_HANDLERS()                                                                       \
  do {                                                                                        \
    handlers = ctx->handlers;                                                                 \
    if (__builtin_expect(g_BreakWordsInCode || checked, 0)) handlers += indexMap[codeLength >> 2] + 1; \
  } while (0)
#define LOAD_ARRAYS()                  \
  do {                                 \
    code = ctx->codeBytes;             \
    indexMap = ctx->indexMap;          \
    nextPcs = ctx->nextPc;             \
    words = ctx->words;                \
    codeLength = ctx->codeLength;      \
    PICK_HANDLERS();                   \
  } while (0)
#define LOAD_CODE()                    \
  do {                                 \
    pc = ctx->pc;                      \
    instrIndex = ctx->instrIndex;      \
    LOAD_ARRAYS();                     \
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
#define LOAD()                         \
  do {                                 \
    LOAD_CODE();                       \
    stackLimit = ctx->stack + 1024;    \
  } while (0)
#define SAVE()                         \
  do {                                 \
    ctx->pc = pc;                      \
    ctx->instrIndex = instrIndex;      \
    ctx->instrOffset = instrOffset;    \
  } while (0)
#define CALL(fn)                                          \
  do {                                                    \
    SAVE();                                               \
    sp = fn(w, sp, operand, ctx);                         \
    LOAD();                                               \
    if (__builtin_expect(g_Exc.unwinding, 0)) goto l_unwind; \
  } while (0)
#define FETCH()                                 \
  do {                                          \
    if (__builtin_expect(sp < stackLimit, 0)) { \
      SAVE();                                   \
      sp = VM_GrowStack(ctx, sp);               \
      LOAD();                                   \
    }                                           \
    op = handlers[instrIndex];                  \
    instrOffset = pc;                           \
    w = words[instrIndex];                      \
    operand = code + pc + 4;                    \
    pc = nextPcs[instrIndex];                   \
    ++instrIndex;                               \
  } while (0)
#define BRANCH_TO(target)                            \
  do {                                               \
    pc = (target);                                   \
    instrIndex = indexMap[uint32_t(pc) >> 2];        \
  } while (0)
#define COUNT_BRANCH()                                               \
  do {                                                               \
    if (__builtin_expect((++g_VM.branchCount & kPumpMask) == 0, 0)) {    \
      VM_Pump();                                                     \
      PICK_HANDLERS();                                               \
    }                                                                \
  } while (0)
// A fused compare's branch once its result is known: taken or not, to the indices it recorded.
#define CHAIN_RESUME()                                                   \
  do {                                                                   \
    instrOffset = chainAt > 0 ? nextPcs[chainAt - 1] : 0;                \
    pc = nextPcs[chainAt];                                               \
    instrIndex = chainAt + 1;                                            \
    w = LoadWord(code + instrOffset);                                    \
    operand = code + instrOffset + 4;                                    \
  } while (0)
// A fused step entered without the fetch (NEXT_AFTER_CALL ...) falls back on its first instruction:
// the position and word the fetch would have left.
#define REFETCH_SELF()          \
  do {                          \
    chainAt = instrIndex - 1;   \
    CHAIN_RESUME();             \
  } while (0)
// After a call or a return: a fused step that reads only its record or operand (a callee's
// "if (n < 2)", the caller's next call or "return a + b") is entered without the fetch. Fused
// steps are never in the handlers that run while breakpoints are inserted. No stack check: every
// site has its margin already. A call checked room for the frame and a cell below it; a return
// leaves sp above the frame it pops, which lay at least a cell above the limit when entered (a
// growth only moves the limit away from the top); a compare-and-branch moves nothing and was
// entered through a fetch or a call.
// Each site tries the steps in the order they most often follow it there: a call's callee starts
// with a compare, a compare goes on to a call or "return n", a return to a call or "return a + b".
#define AFTER_SWITCH_TRY(id, label)                                  \
  if (op == (id)) {                                                  \
    if ((id) == OPX_ArgRet) operand = code + pc + 4;                 \
    ++instrIndex;                                                    \
    goto label;                                                      \
  }
#define NEXT_AFTER_SWITCH_ORDERED(offset, a, la, b, lb, c, lc, d, ld) \
  do {                                                               \
    op = handlers[instrIndex];                                       \
    AFTER_SWITCH_TRY(a, la)                                          \
    AFTER_SWITCH_TRY(b, lb)                                          \
    AFTER_SWITCH_TRY(c, lc)                                          \
    AFTER_SWITCH_TRY(d, ld)                                          \
    instrOffset = (offset);                                          \
    NEXT();                                                          \
  } while (0)
#define NEXT_AFTER_CALL()                                                                  \
  NEXT_AFTER_SWITCH_ORDERED(instrOffset, OPX_ArgCmpBr, l_argcmpbr, OPX_CallArgOp, l_callargop, \
                            OPX_ArgRet, l_argret, OPX_AddRet, l_addret)
// ... with the instruction offset the fetch's own paths (a stack growth's error) see otherwise.
#define NEXT_AFTER_BRANCH(offset)                                                           \
  NEXT_AFTER_SWITCH_ORDERED(offset, OPX_CallArgOp, l_callargop, OPX_ArgRet, l_argret,       \
                            OPX_ArgCmpBr, l_argcmpbr, OPX_AddRet, l_addret)
#define NEXT_AFTER_RETURN()                                                                 \
  NEXT_AFTER_SWITCH_ORDERED(instrOffset, OPX_CallArgOp, l_callargop, OPX_AddRet, l_addret, \
                            OPX_ArgRet, l_argret, OPX_ArgCmpBr, l_argcmpbr)
// Room for a script frame and one cell below sp (besides the margin every instruction has).
#define HAVE_FRAME_ROOM() (uintptr_t(sp) >= uintptr_t(stackLimit) + sizeof(VMFrame) + 16)
// On past a fused group that ran as one step.
#define SKIP_FUSED_GROUP(info)       \
  do {                               \
    instrOffset = (info).lastOffset; \
    pc = (info).nextPc;              \
    instrIndex = (info).nextIndex;   \
  } while (0)
#define TAKE_FUSED_BRANCH(info, res)                 \
  do {                                               \
    COUNT_BRANCH();                                  \
    instrOffset = (info).lastOffset;                 \
    if ((res) == bool((info).branchIfTrue)) {        \
      pc = (info).targetPc;                          \
      instrIndex = (info).targetIndex;               \
    } else {                                         \
      pc = (info).nextPc;                            \
      instrIndex = (info).nextIndex;                 \
    }                                                \
  } while (0)

#if VM_LOOP_GOTO
#define RUNNER_VM_OP_LABEL(name, label) &&l_##label,
#define RUNNER_VM_OP_CHECKED(name, label) &&l_check,
  static const void* const kLabels[2 * OPX_Count] = {RUNNER_VM_OPS(RUNNER_VM_OP_LABEL, RUNNER_VM_OP_LABEL)
                                                         RUNNER_VM_OPS(RUNNER_VM_OP_CHECKED, RUNNER_VM_OP_CHECKED)};
#undef RUNNER_VM_OP_LABEL
#undef RUNNER_VM_OP_CHECKED
#define CASE(id, label) l_##label:
#define NEXT()      \
  do {              \
    FETCH();        \
    goto* kLabels[op]; \
  } while (0)
#else
#define CASE(id, label) \
  case id:              \
  l_##label:            \
  __attribute__((unused));
#define NEXT() goto l_next
#endif

  LOAD();
  if (__builtin_expect(ctx->resumeSp != nullptr, 0)) {
    // Restarted after a native exception that a script handler takes.
    sp = ctx->resumeSp;
    const bool known = ctx->resumeShapeKnown;
    ctx->resumeSp = nullptr;
    ctx->resumeShapeKnown = false;
    sp = VM_Unwind(ctx, sp, known);
    LOAD();
    if (ctx->aborted) return sp;
  }

l_next:
  __attribute__((unused));
  FETCH();
l_dispatch:
  __attribute__((unused));
#if VM_LOOP_GOTO
  goto* kLabels[op];
#else
  switch (op) {
#endif

  CASE(VMH_Push, push) {
    switch ((w >> 16) & 15) {
      case VMT_Double:
      case VMT_Long:
        sp -= 8;
        std::memcpy(sp, operand, 8);
        break;
      case VMT_Float:
      case VMT_Int:
      case VMT_Bool:
        sp -= 4;
        std::memcpy(sp, operand, 4);
        break;
      case VMT_Error:
        sp -= 4;
        StoreAs<int32_t>(sp, Instr_Imm16(w));
        break;
      case VMT_Variable:
        if (FastVar_ReadField(w, sp, operand)) break;
        if (uint8_t* next = FastVar_ReadLocalElement(w, sp, operand, ctx)) {
          sp = next;
          break;
        }
        CALL(VM_Push);
        break;
      default:
        CALL(VM_Push);
        break;
    }
    NEXT();
  }

  CASE(VMH_PushLocal, pushl) {
    const uint32_t idx = Local_CellAt(ctx, instrOffset);
    VMLocals* L = ctx->locals;
    if (L && idx < uint32_t(L->count) && L->cells[idx].kind != VALUE_UNSET) {
      const RValue* src = &L->cells[idx];
      sp -= 16;
      RValue* dst = CellAt(sp);
      CopyCellUnowned(dst, src);
      if (Kind_IsManaged(RValue_GetKind(src))) RValue_Copy(dst, src);
    } else {
      CALL(DoPushLocal);
    }
    NEXT();
  }

  CASE(OPX_PushLocalV, pushlocalv)
  CASE(OPX_PushArg, pusharg) {
    const RValue* src = Fuse_Cell(w, operand, ctx, op == OPX_PushLocalV ? FS_Local : FS_Arg);
    if (!src || src->kind == VALUE_UNSET) goto l_push;
    sp -= 16;
    RValue* dst = CellAt(sp);
    CopyCellUnowned(dst, src);
    if (Kind_IsManaged(RValue_GetKind(src))) RValue_Copy(dst, src);
    {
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
    }
    NEXT();
  }

  // a OP b, or a OP2 (b OP c) (a record with a second operator), as one number cell when all are
  // numbers (and stored when a store follows).
  CASE(OPX_FuseBinStore, fusebinstore)
  CASE(OPX_FuseBin, fusebin)
  CASE(OPX_FuseBin2Store, fusebin2store)
  CASE(OPX_FuseBin2, fusebin2) {
    const FuseInfo& f = ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    const bool two = f.kind2 != 0;
    QNum R;
    VMLocals* L = ctx->locals;
    RValue* dst = nullptr;  // the local a fused store writes
    if (f.localsForm && L && f.needLocals <= L->count &&
        (two ? LocalsFuseStep<true>(f, L->cells, &R) : LocalsFuseStep<false>(f, L->cells, &R))) {
      // A store back into a, just read as a number, needs no release.
      if (f.storeSlot >= 0 && (f.storeIsA || !Kind_IsManaged(RValue_GetKind(&L->cells[f.is])))) dst = &L->cells[f.is];
    } else {
      if (!FuseBinAny(f, two, ctx, &R)) goto l_fuse_fallback;
      const uint32_t idx = uint32_t(f.storeSlot);
      if (f.storeSlot >= 0 && L && idx < uint32_t(L->count) && !Kind_IsManaged(RValue_GetKind(&L->cells[idx])))
        dst = &L->cells[idx];
    }
    if (!dst) {
      instrOffset = f.lastOffset;
      pc = f.nextPc;
      instrIndex = f.nextIndex;
      sp -= 16;
      QNum_Store(CellAt(sp), R);
      NEXT();
    }
    QNum_Store(dst, R);
    if (!f.loopFuse) {
      instrOffset = f.storeOffset;
      pc = f.storeNextPc;
      instrIndex = f.storeNextIndex;
      NEXT();
    }
    // The loop's back edge follows: its b and the compare-and-branch it lands on, as the b's own
    // step runs them (but the count's pump may insert breakpoints: then the plain branch).
    COUNT_BRANCH();
    const FuseInfo& g = ctx->fuse[f.loopFuse - 1];
    bool res;
    if (g_BreakWordsInCode || !FuseCompareAny(g, ctx, &res)) {
      instrOffset = f.loopBOffset;
      pc = f.loopTargetPc;
      instrIndex = f.loopTargetIndex;
      NEXT();
    }
    TAKE_FUSED_BRANCH(g, res);
    NEXT();
  }

  // a = a + x or a - x into a's local: no store checks (a was just read as a number), no loop tail.
  // Entered at l_accum_go from a loop's counter step with chainF, chainL and accumOp set, and the
  // position and word of its own first instruction.
  CASE(OPX_AccumStore, accumstore)
  CASE(OPX_Accum2Store, accum2store)
  CASE(OPX_Accum2StoreModK, accum2storemodk) {
    chainF = &ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    chainL = ctx->locals;
    accumOp = op;
    if (!chainL || chainF->needLocals > chainL->count) goto l_accum_general;
    chainAt = instrIndex - 1;
  l_accum_go:
    if (!AccumStepOf(accumOp, *chainF, chainL->cells)) {
      CHAIN_RESUME();
      goto l_accum_general;
    }
    // A loop's counter step next (a loop body's last statement): straight on to it.
    if (__builtin_expect(chainF->chainRel != 0, 1)) {
      chainAt = chainF->chainIndex;
      chainF = Fuse_Near(chainF, chainF->chainRel);
      goto l_loopstep_go;
    }
    instrOffset = chainF->storeOffset;
    pc = chainF->storeNextPc;
    instrIndex = chainF->storeNextIndex;
    NEXT();
  l_accum_general:
    goto l_fusebinstore;  // the general fused store (one operator or two, as its record says)
  }

  CASE(OPX_LoopStep, loopstep) {
    // a = a + k (or a - k) into its local, then the back edge and its compare of a, as the fused
    // store and the back edge's step compute them. A local that is no real or integer, or a
    // compare that is no quick one: the general step. Entered at _go from an accumulation.
    chainF = &ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    chainL = ctx->locals;
    if (!chainL || chainF->loopNeed > chainL->count) goto l_fusebinstore;
    chainAt = instrIndex - 1;
  l_loopstep_go:
    const FuseInfo& f = *chainF;
    RValue* a = &chainL->cells[f.ia];
    const FuseInfo& g = *Fuse_Near(&f, f.loopCmpRel);
    const RValue* b = &chainL->cells[g.ib];
    const uint32_t ka = RValue_GetKind(a);
    bool res, quick;
    if (__builtin_expect(ka == VALUE_REAL, 1)) {
      const double v = a->val + f.loopAddend;
      StoreRealCell(a, v);
      if (g.constB) {
        res = CompareDecide(g.kind, v - double(g.b));
        quick = true;
      } else {
        const double D = v - b->val;
        quick = RValue_GetKind(b) == VALUE_REAL && D == D;  // a NaN difference: the general rules
        res = CompareDecide(g.kind, D);
      }
    } else if (ka == VALUE_INT32 || ka == VALUE_INT64) {
      const bool isLong = ka == VALUE_INT64 || f.longB;
      const uint64_t sum = uint64_t(ka == VALUE_INT64 ? a->v64 : int64_t(a->v32)) + uint64_t(f.loopIntAddend);
      const int64_t v = isLong ? int64_t(sum) : int64_t(int32_t(sum));
      StoreCell(a, uint64_t(v), isLong ? VALUE_INT64 : VALUE_INT32);
      int64_t bv = g.b;
      const uint32_t kb = RValue_GetKind(b);
      quick = true;
      if (!g.constB) {
        if (kb == VALUE_INT64) bv = b->v64;
        else if (kb == VALUE_INT32) bv = b->v32;
        else quick = false;
      }
      res = CompareDecideInt(g.kind, v, bv);
    } else {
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
          // The whole loop in registers, then on from where it stopped through a dispatch (so
          // that nothing but the context is live across the call).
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
        instrOffset = f.loopBOffset;
        pc = f.loopTargetPc;
        instrIndex = f.loopTargetIndex;
        NEXT();
      }
    }
    if (__builtin_expect(!quick, 0) && !FuseCompareAny(g, ctx, &res)) {
      instrOffset = f.loopBOffset;
      pc = f.loopTargetPc;
      instrIndex = f.loopTargetIndex;
      NEXT();
    }
    TAKE_FUSED_BRANCH(g, res);
    NEXT();
  }

  CASE(OPX_ArgCmpBr, argcmpbr) {
    // A real or integer argument against an integer, read straight from the frame; anything else
    // takes the general compare step.
    const FuseInfo& f = ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    const uint32_t n = uint32_t(f.a) - uint32_t(g_VM.argFirst);
    if (n < 16 && int32_t(n) < ctx->argCount) {
      const RValue* a = &ctx->args[n];
      uint32_t band;
      if (RValue_GetKind(a) == VALUE_REAL) {
        const double D = a->val - double(f.b);
        // A NaN difference compares false: the branch goes as for a difference in no band.
        band = __builtin_expect(D == D, 1) ? CompareBand(D) : 3;
      } else if (RValue_GetKind(a) == VALUE_INT32) {
        band = CompareBandInt(a->v32, f.b);
      } else if (RValue_GetKind(a) == VALUE_INT64) {
        band = CompareBandInt(a->v64, f.b);
      } else {
        REFETCH_SELF();
        goto l_fusecmpbr;
      }
      COUNT_BRANCH();
      // takenBands folds the branch's sense in; a NaN (band 3) takes it only for bf.
      if (band == 3 ? !f.branchIfTrue : (f.takenBands >> band) & 1) {
        pc = f.targetPc;
        instrIndex = f.targetIndex;
      } else {
        pc = f.nextPc;
        instrIndex = f.nextIndex;
      }
      NEXT_AFTER_BRANCH(f.lastOffset);
    }
    REFETCH_SELF();
    goto l_fusecmpbr;
  }

  CASE(OPX_FuseCmpBr, fusecmpbr) {
    const FuseInfo& f = ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    bool res;
    if (!FuseCompareAny(f, ctx, &res)) goto l_fuse_fallback;
    TAKE_FUSED_BRANCH(f, res);
    NEXT();
  }

  CASE(OPX_PushLocalField, pushlocalfield) {
    // The field straight from the local's struct: no copy of the struct cell on the stack.
    const FuseInfo& f = ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    if (uint8_t* next = FastVar_ReadLocalField(f, sp, ctx)) {
      sp = next;
      SKIP_FUSED_GROUP(f);
      NEXT();
    }
    goto l_fuse_fallback;
  }

  CASE(OPX_FieldUpdate, fieldupdate) {
    // The whole "o.f = o.f OP x" on reals; otherwise the field read's own step.
    const FuseInfo& f = ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    if (FastVar_UpdateLocalField(f, ctx)) {
      instrOffset = f.storeOffset;
      pc = f.storeNextPc;
      instrIndex = f.storeNextIndex;
      NEXT();
    }
    goto l_pushlocalfield;
  }

  CASE(OPX_PopLocalField, poplocalfield) {
    const FuseInfo& f = ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    if (uint8_t* next = FastVar_WriteLocalField(f, sp, ctx)) {
      sp = next;
      SKIP_FUSED_GROUP(f);
      NEXT();
    }
    goto l_fuse_fallback;
  }

  CASE(OPX_LocalElementStore, localelementstore) {
    const FuseInfo& f = ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    if (FastVar_LocalElementToLocal(f, ctx)) {
      SKIP_FUSED_GROUP(f);
      NEXT();
    }
    goto l_fuse_fallback;
  }

  CASE(OPX_LocalsElementWrite, localselementwrite) {
    const FuseInfo& f = ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    if (FastVar_LocalsElementWrite(f, ctx)) {
      SKIP_FUSED_GROUP(f);
      NEXT();
    }
    goto l_fuse_fallback;
  }

l_fuse_fallback:
  __attribute__((unused));
  // Not numbers: run the first instruction on its own.
  if (Instr_Opcode(w) == OP_pushl) goto l_pushl;
  goto l_push;

  CASE(VMH_PushGlobal, pushg) {
    CALL(DoPushGlobal);
    NEXT();
  }

  CASE(VMH_PushBuiltin, pushb) {
    CALL(DoPushBuiltin);
    NEXT();
  }

  CASE(VMH_PushI, pushi) {
    sp -= 4;
    StoreAs<int32_t>(sp, Instr_Imm16(w));
    NEXT();
  }

  CASE(VMH_Pop, pop) {
    if (uint8_t* next = FastVar_WriteField(w, sp, operand)) sp = next;
    else if (uint8_t* next2 = FastVar_WriteLocalElement(w, sp, operand, ctx)) sp = next2;
    else CALL(VM_Pop);
    NEXT();
  }

  CASE(OPX_FastLocalStore, fastlocalstore) {
    const uint32_t r = LoadAs<uint32_t>(operand);
    VMLocals* L = ctx->locals;
    const uint32_t idx = Local_CellAt(ctx, instrOffset);
    if ((r & kVarRefNoIndex) && (r & kVarRefInstInWord) && !(r & kVarRefMakeRef) && L &&
        idx < uint32_t(L->count)) {
      // The stack's cell moves into the local: one reference, no count traffic.
      RValue* cell = &L->cells[idx];
      RValue_Free(cell);
      *cell = *CellAt(sp);
      sp += 16;
    } else if (uint8_t* next = FastVar_WriteLocalElement(w, sp, operand, ctx)) {
      sp = next;
    } else {
      CALL(DoFastLocalStore);
    }
    NEXT();
  }

  CASE(VMH_Dup, dup) {
    CALL(DoDup);
    NEXT();
  }

  CASE(VMH_Conv, conv) {
    const uint32_t tb = (w >> 16) & 0xFF;
    if (tb == 0x52) {  // int -> cell
      const int32_t i = LoadAs<int32_t>(sp);
      sp -= 12;
      StoreRealCell(CellAt(sp), double(i));
    } else if (tb == 0x45 && (RValue_GetKind(CellAt(sp)) == VALUE_REAL || RValue_GetKind(CellAt(sp)) == VALUE_BOOL)) {
      const double d = CellAt(sp)->val;
      sp += 12;
      StoreAs<int32_t>(sp, d > 0.5 ? 1 : 0);
    } else if (tb == 0x25 && (RValue_GetKind(CellAt(sp)) == VALUE_REAL || RValue_GetKind(CellAt(sp)) == VALUE_BOOL ||
                              RValue_GetKind(CellAt(sp)) == VALUE_INT32)) {  // number cell -> int (an index)
      const RValue* c = CellAt(sp);
      const int32_t i = RValue_GetKind(c) == VALUE_INT32 ? c->v32 : TruncToInt32(c->val);
      sp += 12;
      StoreAs<int32_t>(sp, i);
    } else if (tb == 0x50) {  // double -> cell
      const double d = LoadAs<double>(sp);
      sp -= 8;
      StoreRealCell(CellAt(sp), d);
    } else {
      CALL(DoConv);
    }
    NEXT();
  }

  CASE(OPX_ConvIntToValue, convintvalue) {
    const int32_t i = LoadAs<int32_t>(sp);
    sp -= 12;
    StoreRealCell(CellAt(sp), double(i));
    NEXT();
  }

  CASE(VMH_Add, add) {
    if (uint8_t* next = Arith_AddSub<VMH_Add>(w, sp)) sp = next;
    else CALL(DoArith);
    NEXT();
  }

  CASE(VMH_Sub, sub) {
    if (uint8_t* next = Arith_AddSub<VMH_Sub>(w, sp)) sp = next;
    else CALL(DoArith);
    NEXT();
  }

  CASE(VMH_Mul, mul) {
    if (uint8_t* next = Arith_MulDiv<VMH_Mul>(w, sp)) sp = next;
    else CALL(DoArith);
    NEXT();
  }

  CASE(VMH_Div, div) {
    if (uint8_t* next = Arith_MulDiv<VMH_Div>(w, sp)) sp = next;
    else CALL(DoArith);
    NEXT();
  }

#if VM_LOOP_GOTO
  l_arith:
#else
  case VMH_Rem: case VMH_Mod: case VMH_And: case VMH_Or:
  case VMH_Xor: case VMH_Shl: case VMH_Shr:
#endif
  {
    if (uint8_t* next = Arith_InlineAny(w, sp)) sp = next;
    else CALL(DoArith);
    NEXT();
  }

  CASE(VMH_Neg, neg) {
    CALL(DoNeg);
    NEXT();
  }

  CASE(VMH_Not, not_) {
    CALL(DoNot);
    NEXT();
  }

  CASE(VMH_Set, set) {
    const uint32_t tb = (w >> 16) & 0xFF;
    double D;
    bool fast = true;
    uint32_t size = 0;
    if (tb == 0x55 && RValue_GetKind(CellAt(sp)) == VALUE_REAL && RValue_GetKind(CellAt(sp + 16)) == VALUE_REAL) {
      const double l = CellAt(sp + 16)->val, r = CellAt(sp)->val;
      D = l - r;
      if (D != D) fast = false;  // NaN rules live in the general handler
      size = 32;
    } else if (tb == 0x52 && RValue_GetKind(CellAt(sp + 4)) == VALUE_REAL) {
      D = CellAt(sp + 4)->val - double(LoadAs<int32_t>(sp));
      size = 20;
    } else if (tb == 0x22) {
      D = double(int64_t(LoadAs<int32_t>(sp + 4)) - int64_t(LoadAs<int32_t>(sp)));
      size = 8;
    } else {
      // Any other pair of numbers (int32 and int64 cells, .l and .d operands).
      Opnd R, L;
      uint8_t* p = sp;
      bool res;
      if (StackNumber(tb & 15, p, &R) && StackNumber(tb >> 4, p, &L) && CompareNumbers((w >> 8) & 0xF, L, R, &res)) {
        sp = p - 4;
        StoreAs<int32_t>(sp, res ? 1 : 0);
        NEXT();
      }
      fast = false;
    }
    if (fast && D == D) {
      const double eps = CompareEpsilon;
      bool res;
      switch ((w >> 8) & 0xF) {
        case 1: res = D < -eps; break;
        case 2: res = D <= eps; break;
        case 3: res = D >= -eps && D <= eps; break;
        case 4: res = D < -eps || D > eps; break;
        case 5: res = D >= -eps; break;
        case 6: res = D > eps; break;
        default: res = false; break;
      }
      sp += size - 4;
      StoreAs<int32_t>(sp, res ? 1 : 0);
    } else {
      CALL(DoSet);
    }
    NEXT();
  }

  CASE(VMH_B, b) {
    COUNT_BRANCH();
    BRANCH_TO(instrOffset + 4 * Instr_BranchOffset(w));
    NEXT();
  }

  CASE(OPX_BranchCmpBr, branchcmpbr) {
    // b, then the compare-and-branch it lands on, without a dispatch between (unless the count's
    // pump inserted breakpoints or its operands are no numbers: then the plain branch).
    COUNT_BRANCH();
    const int32_t target = instrOffset + 4 * Instr_BranchOffset(w);
    const FuseInfo& f = ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    bool res;
    if (g_BreakWordsInCode || !FuseCompareAny(f, ctx, &res)) {
      BRANCH_TO(target);
      NEXT();
    }
    TAKE_FUSED_BRANCH(f, res);
    NEXT();
  }

  CASE(VMH_Bt, bt) {
    COUNT_BRANCH();
    const int32_t c = LoadAs<int32_t>(sp);
    sp += 4;
    if (c != 0) BRANCH_TO(instrOffset + 4 * Instr_BranchOffset(w));
    NEXT();
  }

  CASE(VMH_Bf, bf) {
    COUNT_BRANCH();
    const int32_t c = LoadAs<int32_t>(sp);
    sp += 4;
    if (c == 0) BRANCH_TO(instrOffset + 4 * Instr_BranchOffset(w));
    NEXT();
  }

  CASE(VMH_Call, call) {
    CALL(DoCall);
    NEXT();
  }

  CASE(OPX_FastScriptCall, fastscriptcall) {
    {
      // A verified script with all its arguments given and room on the stack: its frame is pushed
      // here. Anything else (missing script, first run, constructor, tracing, short stack) takes
      // the handler.
      const std::vector<ScriptRecord>* table = g_VM.scripts;
      const uint32_t index = uint32_t(LoadAs<int32_t>(operand)) - 100000u;
      if (table && index < table->size()) {
        const ScriptRecord& r = (*table)[index];
        callee = r.code;
        if (callee && callee->bytecode && callee->entryReady && !g_VM.trace &&
            !((callee->flags | r.flags) & kCodeConstructor) && int32_t(callee->argCount) <= int32_t(w & 0xFFFF) &&
            HAVE_FRAME_ROOM())
          goto l_enterscript;
      }
    }
    CALL(DoCallScript);
    NEXT();
  l_enterscript: {
      // Room checked: the stack stays; the frame goes below the given arguments. (Nothing reads
      // the context's instruction offset before the callee's first instruction stores its own.)
      auto* f = reinterpret_cast<VMFrame*>(sp - sizeof(VMFrame));
      const bool switched =
          VM_EnterFrame<false>(ctx, f, callee, reinterpret_cast<RValue*>(sp), int32_t(w & 0xFFFF), pc, instrIndex,
                               nullptr);
      sp = reinterpret_cast<uint8_t*>(f);
      RESUME_AFTER_SWITCH(switched, int32_t(callee->entryOffset), callee->entryIndex);
      NEXT_AFTER_CALL();
    }
  }

  CASE(OPX_CallArgOp, callargop) {
    // A real argument plus or minus an integer as the one argument of a script call: the call
    // runs next without a dispatch, straight into the callee this site found while the script
    // table has not changed. Another operand takes the plain operator step.
    const FuseInfo& f = ctx->fuse[ctx->fuseAt[instrIndex - 1]];
    const uint32_t n = uint32_t(f.a) - uint32_t(g_VM.argFirst);
    if (n < 16 && int32_t(n) < ctx->argCount && RValue_GetKind(&ctx->args[n]) == VALUE_REAL) {
      const double a = ctx->args[n].val, k = double(f.b);
      sp -= 16;
      StoreRealCell(CellAt(sp), f.kind == VMH_Sub ? a - k : a + k);
      pc = f.targetPc;  // the call's next instruction
      instrIndex = f.targetIndex;
      if (__builtin_expect(f.calleeGen == g_VM.scriptGen, 1) && HAVE_FRAME_ROOM()) {
        callee = f.callee;
        w = 1;  // the entry reads only the call word's argument count, one for this step
        goto l_enterscript;
      }
      instrOffset = f.nextPc;  // the call's own
      if (f.calleeGen != g_VM.scriptGen) {
        w = LoadWord(code + instrOffset);
        operand = code + instrOffset + 4;
        callee = VM_QuickCallee(LoadAs<int32_t>(operand), 1);
        if (!callee) goto l_fastscriptcall;
        FuseInfo& m = const_cast<FuseInfo&>(f);
        m.callee = callee;
        m.calleeGen = g_VM.scriptGen;
      }
      callee = f.callee;
      if (HAVE_FRAME_ROOM()) {
        w = 1;  // the entry reads only the call word's argument count, one for this step
        goto l_enterscript;
      }
      w = LoadWord(code + instrOffset);
      operand = code + instrOffset + 4;
      goto l_fastscriptcall;
    }
    REFETCH_SELF();
    goto l_fusebin;
  }

  CASE(OPX_FastBuiltinCall, fastbuiltincall) {
    CALL(DoCallBuiltin);
    NEXT();
  }

  CASE(VMH_PushEnv, pushenv) {
    // A checked run learns the stack-top form from the op ids too.
    if (ctx->handlers[instrIndex - 1] == OPX_PushEnvStackTop) CALL(DoPushEnvStackTop);
    else CALL(DoPushEnv);
    NEXT();
  }

  CASE(OPX_PushEnvStackTop, pushenvtop) {
    CALL(DoPushEnvStackTop);
    NEXT();
  }

  CASE(VMH_PopEnv, popenv) {
    CALL(DoPopEnv);
    NEXT();
  }

  // A script call's return: the frame popped here, the value left on the caller's stack.
#define RET_POP_PLAIN()                                                 \
  do {                                                                  \
    /* The value stays where it is while the pop releases what the frame held (nothing there */ \
    /* writes the stack), then moves to the caller's top. */              \
    const uint8_t* top = sp;                                            \
    int32_t backPc, backIndex;                                          \
    bool switched;                                                      \
    sp = VM_PopFrameInline<true>(ctx, &backPc, &backIndex, &switched);  \
    sp -= 16;                                                           \
    std::memcpy(sp, top, 16);                                           \
    RESUME_AFTER_SWITCH(switched, backPc, backIndex);                   \
  } while (0)

  CASE(OPX_RetPlain, retplain) {
    // A value return whose frame holds nothing else (verification marks them), from a script
    // call: a frame above the run's base is always a script call's (it saved the caller's code).
    // Anything else takes the general return below, with the word it reads.
    if (ctx->depth > 0 && !ctx->frame->tryRecords && ctx->frame->magic == kFrameMagic) {
      RET_POP_PLAIN();
      NEXT_AFTER_RETURN();
    }
    op = OPX_RetPlain;
    REFETCH_SELF();
    goto l_ret;
  }

  CASE(OPX_AddRet, addret) {
    // "return a + b" of two reals: the sum straight into the plain return (no dispatch between).
    if (RValue_GetKind(CellAt(sp)) == VALUE_REAL && RValue_GetKind(CellAt(sp + 16)) == VALUE_REAL) {
      RValue* l = CellAt(sp + 16);
      StoreRealKeepFlags(l, l->val + CellAt(sp)->val);
      sp += 16;
      ++instrIndex;
      goto l_retplain;
    }
    REFETCH_SELF();
    goto l_add;
  }

  CASE(OPX_ArgRet, argret) {
    // "return argument": the push's own step when the argument is missing or unset.
    const RValue* src = Fuse_SlotCell(LoadWord(operand) & kVarRefSlotMask, ctx, FS_Arg);
    if (!src || src->kind == VALUE_UNSET) {
      REFETCH_SELF();
      goto l_push;
    }
    sp -= 16;
    RValue* dst = CellAt(sp);
    CopyCellUnowned(dst, src);
    if (Kind_IsManaged(RValue_GetKind(src))) RValue_Copy(dst, src);
    ++instrIndex;
    goto l_retplain;
  }

  CASE(VMH_Ret, ret) {
    // A checked run finds the plain value returns in the op ids too; frames with temporaries or try
    // blocks and the other forms take the handler.
    const bool plain = op == OPX_RetPlain || ctx->handlers[instrIndex - 1] == OPX_RetPlain;
    if (op != OPX_RetPlain && plain && ctx->depth > 0 && !ctx->frame->tryRecords && ctx->frame->magic == kFrameMagic) {
      RET_POP_PLAIN();
      NEXT();
    }
    if (plain && ctx->depth == 0) {
      // The run's own return (a script run from a built-in or an event): the value is the result
      // and the run ends here.
      if (ctx->hasResult) RValue_Free(&ctx->result);
      ctx->result = *CellAt(sp);
      ctx->hasResult = true;
      sp += 16;
      pc = codeLength;
      instrIndex = indexMap[uint32_t(codeLength) >> 2];
      SAVE();
      return sp;
    }
    CALL(DoRet);
    NEXT();
  }

  CASE(VMH_Exit, exit) {
    CALL(DoExit);
    NEXT();
  }

  CASE(VMH_Popz, popz) {
    switch ((w >> 16) & 15) {
      case VMT_Double:
      case VMT_Long:
        sp += 8;
        break;
      case VMT_Float:
      case VMT_Int:
      case VMT_Bool:
        sp += 4;
        break;
      default:
        CALL(DoPopNull);
        break;
    }
    NEXT();
  }

  CASE(VMH_Break, break_) {
    CALL(DoBreak);
    NEXT();
  }

#if !VM_LOOP_GOTO
    default:
      if (op >= kCheckedOp) goto l_check;
      goto l_end;
  }
#endif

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
  goto l_dispatch;

l_unwind:
  // A script exception is unwinding: resume at its handler here, or end this run.
  sp = VM_Unwind(ctx, sp, true);
  LOAD();
  if (ctx->aborted) return sp;
  NEXT();

l_end:
  // Code ran out. Inside a call: the call returns the number 0 and the caller goes on.
  if (ctx->depth > 0) {
    SAVE();
    if (ctx->aborted) return VM_UnwindFrames(ctx);
    if (const auto* rest = VM_ExitShape(ctx->codeBuffer, ctx->indexMap[ctx->codeLength / 4])) VM_ReleaseTemporaries(sp, *rest);
    sp = VM_PopFrame(ctx);
    sp -= 16;
    RValue_SetReal(CellAt(sp), 0.0);
    LOAD();
    NEXT();
  }
  SAVE();
  return sp;

#undef LOAD
#undef LOAD_CODE
#undef LOAD_ARRAYS
#undef SAVE
#undef CALL
#undef FETCH
#undef BRANCH_TO
#undef COUNT_BRANCH
#undef TAKE_FUSED_BRANCH
#undef SKIP_FUSED_GROUP
#undef RESUME_AFTER_SWITCH
#undef CHAIN_RESUME
#undef REFETCH_SELF
#undef AFTER_SWITCH_TRY
#undef NEXT_AFTER_SWITCH_ORDERED
#undef NEXT_AFTER_CALL
#undef NEXT_AFTER_BRANCH
#undef NEXT_AFTER_RETURN
#undef HAVE_FRAME_ROOM
#undef PICK_HANDLERS
#undef CASE
#undef NEXT
#undef RET_POP_PLAIN
}
