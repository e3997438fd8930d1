// The interpreter loop's registers (vm_loop.cpp) and the moves its handlers make on them. The loop
// keeps one LoopRegs in its own frame and passes it only to always-inlined functions, so the
// compiler holds its fields in machine registers as it would plain locals. A handler returns where
// the loop goes next (Go); the loop's jumps are its own, since every label lives in the one
// function.
#pragma once

#include <cstdint>
#include <cstring>

#include "vm/breakpoints.h"
#include "vm/vm_frames_internal.h"
#include "vm/vm_internal.h"

#define RUNNER_VM_INLINE __attribute__((always_inline)) inline

namespace vm {

// Where a handler sends the loop: the fetch, a frame's first instruction after a call or return,
// the unwind, the run's end (with r.sp), or another step's handler (a register step's first
// instruction on its own, or a step that goes on to another).
enum class Go : uint8_t {
  Next,
  AfterSwitch,
  Unwind,
  Return,
  RegFallback,
  RegBinGeneral,
  EnterScript,
  RetPlain,
  PushVariable,
};

struct LoopRegs {
  VMExecContext* ctx;
  bool checked;
  uint8_t* sp;
  // The next instruction's index (the position: its step holds the offset) and the running one's
  // offset and word.
  int32_t instrIndex = 0, instrOffset = 0;
  const uint8_t* handlers = nullptr;
  const TranslatedStep* steps = nullptr;
  uint32_t w = 0;
  // The running frame's locals (null and 0: none), read again wherever they may have changed:
  // a frame entered or left, a handler or the pump run (a handler may add a cell, a watch may
  // lend them out and give them back grown).
  RValue* lcells = nullptr;
  uint32_t lcount = 0;
  CCode* callee = nullptr;  // a script call's callee, on the way into its frame
  // The pump's count (g_VM.branchCount) while the loop runs: stored back wherever the loop leaves
  // its registers (Save, the pump, the run's end) and read again with them (Load).
  uint64_t branches = 0;

  // The running code's arrays. While breakpoints are inserted the checked steps, without register
  // steps (anything that can insert them is a call or a pump, after which PickHandlers runs again).
  RUNNER_VM_INLINE void PickHandlers() { PickHalf(g_BreakWordsInCode || checked); }
  RUNNER_VM_INLINE void PickHalf(bool checkedHalf) {
    handlers = ctx->handlers;
    steps = ctx->steps;
    if (__builtin_expect(checkedHalf, 0)) {
      const int32_t half = ctx->indexMap[ctx->codeLength >> 2] + 1;
      handlers += half;
      steps += half;
    }
  }
  RUNNER_VM_INLINE void LoadLocals() {
    const VMLocals* L = ctx->locals;
    lcells = L ? L->cells : nullptr;
    lcount = L ? uint32_t(L->count) : 0u;
  }
  // A local's cell by number, or null.
  RUNNER_VM_INLINE RValue* LocalCell(uint32_t cell) const { return cell < lcount ? &lcells[cell] : nullptr; }
  // The running code's bytes and index map are read from the context where they are used: a copy
  // in the loop's registers would live on the stack all the same, and cost two moves at every
  // frame change and handler call.
  RUNNER_VM_INLINE const uint8_t* Code() const { return ctx->codeBytes; }
  RUNNER_VM_INLINE void LoadArrays() {
    PickHandlers();
    LoadLocals();
  }
  // The offset of the next instruction.
  RUNNER_VM_INLINE int32_t Pc() const { return steps[instrIndex].offset; }
  RUNNER_VM_INLINE void Load() {
    instrIndex = ctx->instrIndex;
    branches = g_VM.branchCount;
    LoadArrays();
  }
  RUNNER_VM_INLINE void SaveCount() const { g_VM.branchCount = branches; }
  RUNNER_VM_INLINE void Save() {
    SaveCount();
    ctx->pc = Pc();
    ctx->instrIndex = instrIndex;
    ctx->instrOffset = instrOffset;
    ctx->instrSp = sp;  // what the frame holds is known if the instruction raises
  }
  // The same past the end's step (which has no next one): the position is the code's length.
  RUNNER_VM_INLINE void SaveAtEnd() {
    SaveCount();
    ctx->pc = ctx->codeLength;
    ctx->instrIndex = instrIndex;
    ctx->instrOffset = instrOffset;
    ctx->instrSp = sp;
  }
  // The next instruction's step: its offset and word taken; its handler's place.
  RUNNER_VM_INLINE const void* Fetch() {
    const TranslatedStep& s = steps[instrIndex];
    instrOffset = s.offset;
    w = s.w;
    ++instrIndex;
    return s.go;
  }
  // The running instruction's operand (its word's next).
  RUNNER_VM_INLINE const uint8_t* Operand() const { return Code() + instrOffset + 4; }
  // Anything that can raise, call or change frames: the registers stored in the context first and
  // reloaded after.
  template <class Fn>
  RUNNER_VM_INLINE Go Call(Fn fn) {
    Save();
    sp = fn(w, sp, Operand(), ctx);
    Load();
    return __builtin_expect(g_Exc.unwinding, 0) ? Go::Unwind : Go::Next;
  }
  // A hot step's fast path, or (null from it) its instruction's handler.
  template <class Fn>
  RUNNER_VM_INLINE Go StepOr(uint8_t* next, Fn fn) {
    if (!next) return Call(fn);
    sp = next;
    return Go::Next;
  }
  // After a call or return, at the new position: the same buffer keeps its arrays; another one's
  // (already the context's running buffer) are taken here. The half the loop runs stays: nothing
  // in a frame's entry or return inserts or removes break words or gives a form new arrays (only
  // a handler or the pump, after which the half is picked again), so the loop runs the checked
  // half exactly when its steps are not the context's own.
  RUNNER_VM_INLINE void ResumeAfterSwitch(bool switched, int32_t newIndex) {
    instrIndex = newIndex;
    LoadLocals();  // (first: the entry's own stores still name them)
    if (switched) {
      const bool checkedHalf = steps != ctx->steps;
      VM_TakeArrays(ctx, ctx->codeBuffer);
      PickHalf(checkedHalf);
    }
  }
  RUNNER_VM_INLINE void BranchTo(int32_t target) { instrIndex = ctx->indexMap[uint32_t(target) >> 2]; }
  // A taken branch: a backward one (a loop's) counts for the pump.
  RUNNER_VM_INLINE void BranchOfWord() {
    const int32_t off = Instr_BranchOffset(w);
    if (off <= 0) CountBranch();
    BranchTo(instrOffset + 4 * off);
  }
  // A backward branch or a script call: the pump runs on every 4,096th. (Only those: code that
  // runs on for long loops or recurses, and a forward branch costs nothing.)
  RUNNER_VM_INLINE void CountBranch() {
    if (__builtin_expect((++branches & kPumpMask) == 0, 0)) {
      ctx->instrSp = nullptr;  // the stack has moved on since the last store
      SaveCount();
      VM_Pump();
      branches = g_VM.branchCount;
      PickHandlers();
      LoadLocals();
    }
  }
  // The running instruction's word from the code, for a step whose word is something else (a
  // local's cell number); the fast steps run only while no break word is in the code.
  RUNNER_VM_INLINE void RefetchWord() { w = LoadWord(Code() + instrOffset); }
  // A register step's record: the translation put its number in the word.
  RUNNER_VM_INLINE const RegStep& RegRecord() const { return ctx->regs[w]; }
  // A step entered without the fetch on its own first instruction: the position and word the
  // fetch would have left.
  RUNNER_VM_INLINE void RefetchSelf() {
    instrOffset = steps[instrIndex - 1].offset;
    w = LoadWord(Code() + instrOffset);
  }
  // Room below sp for a callee's frame and the deepest stack use of its code.
  RUNNER_VM_INLINE bool HaveFrameRoom(const CCode* c) const {
    return sp - ctx->stack >=
           int64_t(sizeof(VMFrame)) + c->localsBytes + int64_t(c->bytecode->maxStack) + kStackMargin;
  }
  // On past the instructions a register step ran: the last one's offset, the next one's index.
  RUNNER_VM_INLINE void SkipTo(int32_t lastOffset, int32_t nextIndex) {
    instrOffset = lastOffset;
    instrIndex = nextIndex;
  }
  // A compare step's branch, taken or not (a backward one counts for the pump).
  RUNNER_VM_INLINE void TakeRegBranch(const RegStep& f, bool res) {
    instrOffset = f.lastOffset;
    if (res == bool(f.branchIfTrue)) {
      if (f.targetPc <= f.lastOffset) CountBranch();
      instrIndex = f.targetIndex;
    } else {
      instrIndex = f.nextIndex;
    }
  }
  // A script call's return: the frame popped here (the value stays where it is while the pop
  // releases what the frame held, nothing there writes the stack), the value moved to the
  // caller's top.
  RUNNER_VM_INLINE void RetPopPlain() {
    const uint8_t* top = sp;
    int32_t backPc, backIndex;
    bool switched;
    sp = VM_PopPlainFrame(ctx, &backPc, &backIndex, &switched);
    sp -= 16;
    std::memcpy(sp, top, 16);
    ResumeAfterSwitch(switched, backIndex);
  }
  // A value return whose frame holds nothing else, from a script call: a frame above the run's
  // base is always a script call's (it saved the caller's code).
  RUNNER_VM_INLINE bool PlainReturnHere() const {
    return ctx->depth > 0 && !ctx->frame->tryRecords && ctx->frame->magic == kFrameMagic;
  }
};

}  // namespace vm
