// Script frames pushed and popped: shared by the out-of-line entry points (vm_exec.cpp) and the
// loops' own call and return steps, which run them without leaving the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "value/value.h"
#include "vm/cell_writers_internal.h"
#include "vm/exceptions.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {

// The caller's locals, self, other and code: the same four words in the context and the frame.
inline void VM_MoveCallerBlock(void* to, const void* from) {
  std::memcpy(to, from, 4 * sizeof(void*));
}
static_assert(offsetof(VMExecContext, self) - offsetof(VMExecContext, locals) == sizeof(void*) &&
                  offsetof(VMExecContext, other) - offsetof(VMExecContext, locals) == 2 * sizeof(void*) &&
                  offsetof(VMExecContext, code) - offsetof(VMExecContext, locals) == 3 * sizeof(void*) &&
                  offsetof(VMFrame, savedSelf) - offsetof(VMFrame, savedLocals) == sizeof(void*) &&
                  offsetof(VMFrame, savedOther) - offsetof(VMFrame, savedLocals) == 2 * sizeof(void*) &&
                  offsetof(VMFrame, savedCode) - offsetof(VMFrame, savedLocals) == 3 * sizeof(void*),
              "locals, self, other and code lie in the same order in both");

// The context's copy of a buffer's arrays (code .. localAt), one block: a call into another
// buffer copies them twice, and six field copies cost f(i) and o.m(i) 8 instructions more each
// (375 -> 383, 513 -> 521 by callgrind; vm_loop.cpp is built without the vectoriser that would
// merge them).
inline void VM_TakeArrays(VMExecContext* ctx, const VMBuffer* buf) {
  static_assert(offsetof(VMBuffer, localAt) - offsetof(VMBuffer, code) == 5 * sizeof(void*) &&
                    offsetof(VMExecContext, localAt) - offsetof(VMExecContext, codeBytes) == 5 * sizeof(void*),
                "the arrays lie in the same order in both");
  std::memcpy(&ctx->codeBytes, &buf->code, 6 * sizeof(void*));
  ctx->codeLength = buf->length;
}

// The bytes a call of code keeps its own locals in, between its frame and its arguments: the
// header and a cell for every local of its buffer's layout (0: it makes none). A prepared code
// holds it (CCode::localsBytes).
inline int32_t Frame_LocalsBytes(const CCode* code) {
  if (__builtin_expect(code->localCount == 0, 1) || (code->flags & kCodeNoLocals)) return 0;
  const int32_t n = code->bytecode->localSlotCount;
  return kFrameLocalsHeader + 16 * (n < int32_t(kNoLocalCell) - 1 ? n : int32_t(kNoLocalCell) - 1);
}
// The frame of a call of the prepared code whose arguments start at args.
__attribute__((always_inline)) inline VMFrame* Frame_Below(uint8_t* args, const CCode* code) {
  return reinterpret_cast<VMFrame*>(args - code->localsBytes - int32_t(sizeof(VMFrame)));
}

// A call's locals laid out in its frame (`bytes` of it at `at`), cells unset; Locals_Free (or
// Frame_ReleaseLocals) releases them.
__attribute__((always_inline)) inline VMLocals* Frame_MakeLocals(uint8_t* at, int32_t bytes, const VMBuffer* buf) {
  static_assert(sizeof(VMLocals) <= size_t(kFrameLocalsHeader), "the header fits its room in the frame");
  const int32_t n = (bytes - kFrameLocalsHeader) >> 4;
  auto* cells = reinterpret_cast<RValue*>(at + kFrameLocalsHeader);
  for (int32_t i = 0; i < n; ++i) StoreCell(&cells[i], 0, VALUE_UNSET);
  return ::new (static_cast<void*>(at)) VMLocals{cells, n, n, buf->localSlots, nullptr, n, kLocalsInFrame};
}
// A leaving call's own locals: a frame's that hold no reference need nothing done (their cells go
// with the frame); anything else takes Locals_Free.
__attribute__((always_inline)) inline void Frame_ReleaseLocals(VMLocals* L) {
  if (L->pool == kLocalsInFrame && !L->added) {
    const RValue* cells = L->cells;
    const int32_t n = L->count;
    int32_t i = 0;
    for (; i < n; ++i) {
      const uint32_t k = cells[i].kind & kValueKindMask;
      if (k == VALUE_STRING || k == VALUE_ARRAY || k == VALUE_PTR) break;
    }
    if (i == n) return;
  }
  Locals_Free(L);
}

inline void VM_SwitchToCode(VMExecContext* ctx, CCode* code, int32_t pc) {
  VMBuffer* buf = code->bytecode;
  ctx->code = code;
  ctx->codeBuffer = buf;
  VM_TakeArrays(ctx, buf);
  ctx->pc = pc;
  ctx->instrIndex = buf->indexMap[uint32_t(pc) >> 2];
}

// Saves the caller's state in the frame at f (Frame_Below(args, code)) (callerPc: where the caller goes
// on), and makes code the running one with its argc cells at args. A callee in the caller's own
// buffer (recursion, a nested function) keeps the context's copy of the arrays. kSetPosition false: the caller (a loop,
// which keeps pc and index in registers) takes the entry's position from the code record itself.
// True when the callee's buffer is another one (its arrays taken, or for kSetPosition false to
// be taken by the caller: VM_TakeArrays(ctx, ctx->codeBuffer)). kNewSelf: the callee runs for
// self and other (a method's), else for the caller's.
template <bool kSetPosition = true, bool kNewSelf = false>
__attribute__((always_inline)) inline bool VM_EnterFrame(VMExecContext* ctx, VMFrame* f, CCode* code, RValue* args,
                                                        int32_t argc, int32_t callerPc, int32_t callerIndex,
                                                        VMLocals* given, void* self = nullptr,
                                                        void* other = nullptr) {
  f->magic = kFrameMagic;
  f->savedPc = callerPc;
  f->savedIndex = callerIndex;
  f->savedArgCount = ctx->argCount;
  f->savedLocalsBorrowed = ctx->localsBorrowed;
  f->savedFrameOff = int32_t(reinterpret_cast<uint8_t*>(ctx->frame) - reinterpret_cast<uint8_t*>(f));  // a run has its base frame
  VM_MoveCallerBlock(&f->savedLocals, &ctx->locals);
  f->savedCodeBuffer = ctx->codeBuffer;
  f->tryRecords = nullptr;
  const int32_t localsBytes = code->localsBytes;  // f is Frame_Below(args, code)
  f->localsBytes = localsBytes;

  // The frame before the code: a crash report caught in between sees a frame that the depth does
  // not count yet, or a code that is not its buffer's, and says so.
  ctx->frame = f;
  VMBuffer* buf = code->bytecode;
  ctx->code = code;
  const bool switched = buf != ctx->codeBuffer;
  if (kSetPosition) {
    if (switched) {
      ctx->codeBuffer = buf;
      VM_TakeArrays(ctx, buf);
    }
    ctx->pc = int32_t(code->entryOffset);
    ctx->instrIndex = code->entryIndex;
  }
  ctx->args = args;
  ctx->argCount = argc;
  if (kNewSelf) {
    ctx->self = self;
    ctx->other = other;
  }
  Array_CurrentOwner() = int64_t(reinterpret_cast<intptr_t>(kNewSelf ? self : ctx->self));

  // (The room first: a call without a given object, as the loop's, tests one word for code
  // without locals.)
  if (given && !(code->flags & kCodeNoLocals) && Locals_LaidOutFor(given, buf)) {
    ctx->locals = given;
    ctx->localsBorrowed = 1;
  } else if (__builtin_expect(localsBytes == 0, 1)) {
    // Nothing to free: marked as borrowed, so the pop tests one word (as a run's base does).
    ctx->locals = nullptr;
    ctx->localsBorrowed = 1;
  } else {
    ctx->locals = Frame_MakeLocals(reinterpret_cast<uint8_t*>(f + 1), localsBytes, buf);
    ctx->localsBorrowed = 0;
  }
  ++ctx->depth;
  // The arrays: the caller's, when switched (one test there).
  if (!kSetPosition) ctx->codeBuffer = buf;
  return switched;
}

__attribute__((always_inline)) inline uint8_t* VM_PushScriptFrameInline(VMExecContext* ctx, CCode* code, int32_t argc, uint8_t* sp,
                                                                       VMLocals* given) {
  const int32_t declared = int32_t(code->argCount);
  const int32_t missing = declared > argc ? declared - argc : 0;
  // The frame, its locals, the missing arguments and the deepest stack use of the callee's code.
  const int32_t need = 16 * missing + int32_t(sizeof(VMFrame)) + code->localsBytes + int32_t(code->bytecode->maxStack);
  uint8_t* room = sp - ctx->stack >= int64_t(need) + kStackMargin ? sp : VM_EnsureStack(ctx, sp, need, argc);
  if (!room) {
    // The arguments went before the error.
    sp += 16 * argc - 16;
    RValue_SetUndefined(CellAt(sp));
    return sp;
  }
  sp = room;
  auto* args = reinterpret_cast<RValue*>(sp);
  if (missing) {
    args -= missing;
    std::memmove(args, sp, size_t(argc) * 16);
    for (int32_t i = argc; i < declared; ++i) RValue_SetUndefined(&args[i]);
    argc = declared;
  }
  VMFrame* f = Frame_Below(reinterpret_cast<uint8_t*>(args), code);
  VM_EnterFrame(ctx, f, code, args, argc, ctx->pc, ctx->codeBuffer->indexMap[uint32_t(ctx->pc) >> 2], given);
  return reinterpret_cast<uint8_t*>(f);
}

// The running frame popped (its magic checked, its try blocks ended); a script call's frame gives
// the context back its caller's state. Returns the stack top past the callee's arguments.
__attribute__((always_inline)) inline uint8_t* VM_PopFrameInline(VMExecContext* ctx) {
  VMFrame* f = ctx->frame;
  if (f->magic != kFrameMagic) VM_FrameCorrupt();
  --ctx->depth;
  // Try blocks still open in the leaving code end with it.
  if (f->tryRecords) {
    TryRecords_Free(f->tryRecords);
    f->tryRecords = nullptr;
  }
  RValue* calleeArgs = ctx->args;
  const int32_t calleeCount = ctx->argCount;
  if (f->savedCodeBuffer) {
    if (!ctx->localsBorrowed && ctx->locals) Frame_ReleaseLocals(ctx->locals);
    VM_MoveCallerBlock(&ctx->locals, &f->savedLocals);
    ctx->localsBorrowed = f->savedLocalsBorrowed;
    VMBuffer* buf = f->savedCodeBuffer;
    if (buf != ctx->codeBuffer) {
      ctx->codeBuffer = buf;
      VM_TakeArrays(ctx, buf);
    }
    ctx->pc = f->savedPc;
    ctx->instrIndex = f->savedIndex;
    // A script call's frame always has its caller's (at least the run's base frame).
    ctx->frame = const_cast<VMFrame*>(Frame_Caller(f));
    // The argument cells are below the stack top from here on: released, not cleared.
    if (calleeCount == 1) {
      if (RValue_GetKind(calleeArgs) != VALUE_REAL) RValue_Free(calleeArgs);
    } else {
      for (int32_t i = 0; i < calleeCount; ++i) RValue_Free(&calleeArgs[i]);
    }
    ctx->args = Frame_CallerArgs(f);
    ctx->argCount = f->savedArgCount;
    Array_CurrentOwner() = int64_t(reinterpret_cast<intptr_t>(f->savedSelf));
  }
  return reinterpret_cast<uint8_t*>(calleeArgs + calleeCount);
}

// A loop's return from a script call whose frame holds nothing else (no try block, a script
// call's frame): what the callee held is released first, then the caller's state is read back
// from the context and the frame, so the releases' calls keep nothing alive. The caller's position
// goes to *pcOut and *indexOut; *switched tells whether its buffer is another one.
__attribute__((always_inline)) inline uint8_t* VM_PopPlainFrame(VMExecContext* ctx, int32_t* pcOut, int32_t* indexOut,
                                                                bool* switched) {
  if (!ctx->localsBorrowed && ctx->locals) Frame_ReleaseLocals(ctx->locals);
  // The argument cells are below the stack top from here on: released, not cleared. (Read once:
  // the releases' calls could change the context as far as the compiler knows.)
  RValue* const args = ctx->args;
  const int32_t count = ctx->argCount;
  uint8_t* top = reinterpret_cast<uint8_t*>(args + count);
  if (count == 1) {
    // The common case, without the loop; a number (the usual argument) holds nothing.
    if (RValue_GetKind(args) != VALUE_REAL) RValue_Free(args);
  } else {
    for (int32_t i = 0; i < count; ++i) RValue_Free(&args[i]);
  }
  VMFrame* f = ctx->frame;
  --ctx->depth;
  VM_MoveCallerBlock(&ctx->locals, &f->savedLocals);
  ctx->localsBorrowed = f->savedLocalsBorrowed;
  ctx->frame = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(f) + f->savedFrameOff);
  ctx->args = Frame_CallerArgs(f);
  ctx->argCount = f->savedArgCount;
  Array_CurrentOwner() = int64_t(reinterpret_cast<intptr_t>(f->savedSelf));
  VMBuffer* buf = f->savedCodeBuffer;
  *switched = buf != ctx->codeBuffer;
  ctx->codeBuffer = buf;
  *pcOut = f->savedPc;
  *indexOut = f->savedIndex;
  return top;
}

}  // namespace vm
