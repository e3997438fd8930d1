// Script frames pushed and popped: shared by the out-of-line entry points (vm_exec.cpp) and the
// loops' own call and return steps, which run them without leaving the loop.
#pragma once

#include <cstdint>
#include <cstring>

#include "value/value.h"
#include "vm/exceptions.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {

inline void VM_SwitchToCode(VMExecContext* ctx, CCode* code, int32_t pc) {
  VMBuffer* buf = code->bytecode;
  ctx->code = code;
  ctx->codeBuffer = buf;
  ctx->codeBytes = buf->code;
  ctx->codeLength = buf->length;
  ctx->name = code->name;
  ctx->handlers = buf->handlers;
  ctx->indexMap = buf->indexMap;
  ctx->nextPc = buf->nextPc;
  ctx->fuseAt = buf->fuseAt;
  ctx->fuse = buf->fuse;
  ctx->pc = pc;
  ctx->instrIndex = buf->indexMap[uint32_t(pc) >> 2];
}

__attribute__((always_inline)) inline uint8_t* VM_PushScriptFrameInline(VMExecContext* ctx, CCode* code, int32_t argc, uint8_t* sp,
                                                                       VMLocals* given) {
  const int32_t declared = int32_t(code->argCount);
  const int32_t missing = declared > argc ? declared - argc : 0;
  const int32_t need = 16 * missing + int32_t(sizeof(VMFrame)) + 16;
  uint8_t* room = sp - ctx->stack >= int64_t(need) + 1024 ? sp : VM_EnsureStack(ctx, sp, need);
  if (!room) {
    for (int32_t i = 0; i < argc; ++i) RValue_Free(CellAt(sp + 16 * i));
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
  auto* f = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(args) - sizeof(VMFrame));
  f->magic = kFrameMagic;
  f->savedPc = ctx->pc;
  f->savedFrameWord = ctx->frameWord;
  f->savedArgCount = ctx->argCount;
  f->savedFramePos = ctx->frame ? StackPos(ctx, ctx->frame) : -1;
  f->savedLocalsBorrowed = ctx->localsBorrowed;
  f->savedArgsPos = StackPos(ctx, ctx->args);
  f->savedSelf = ctx->self;
  f->savedOther = ctx->other;
  f->savedCode = ctx->code;
  f->savedCodeBuffer = ctx->codeBuffer;
  f->savedLineTable = ctx->lineTable;
  f->savedSourceInfo = ctx->sourceInfo;
  f->savedName = ctx->name;
  f->tryRecords = nullptr;
  f->savedLocals = ctx->locals;
  f->savedSelfPrototype = nullptr;

  VM_SwitchToCode(ctx, code, int32_t(code->entryOffset));
  ctx->lineTable = nullptr;
  ctx->sourceInfo = nullptr;
  ctx->frameWord = 0;
  ctx->frame = f;
  ctx->args = args;
  ctx->argCount = argc;
  g_VM.args = args;
  g_VM.argCount = argc;
  g_CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(ctx->self));

  if (code->flags & kCodeNoLocals) {
    ctx->locals = nullptr;
    ctx->localsBorrowed = 1;
  } else if (given) {
    ctx->locals = given;
    ctx->localsBorrowed = 1;
  } else {
    ctx->locals = code->localCount ? Locals_Create(code->localCount) : nullptr;
    ctx->localsBorrowed = 0;
  }
  ++ctx->depth;
  return reinterpret_cast<uint8_t*>(f);
}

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
    if (!ctx->localsBorrowed && ctx->locals) Locals_Free(ctx->locals);
    ctx->locals = f->savedLocals;
    ctx->localsBorrowed = f->savedLocalsBorrowed;
    ctx->self = f->savedSelf;
    ctx->other = f->savedOther;
    ctx->code = f->savedCode;
    ctx->codeBuffer = f->savedCodeBuffer;
    ctx->codeBytes = f->savedCodeBuffer->code;
    ctx->codeLength = f->savedCodeBuffer->length;
    ctx->handlers = f->savedCodeBuffer->handlers;
    ctx->indexMap = f->savedCodeBuffer->indexMap;
    ctx->nextPc = f->savedCodeBuffer->nextPc;
    ctx->fuseAt = f->savedCodeBuffer->fuseAt;
    ctx->fuse = f->savedCodeBuffer->fuse;
    ctx->lineTable = f->savedLineTable;
    ctx->sourceInfo = f->savedSourceInfo;
    ctx->name = f->savedName;
    ctx->frameWord = f->savedFrameWord;
    ctx->pc = f->savedPc;
    ctx->instrIndex = ctx->indexMap[uint32_t(ctx->pc) >> 2];
    ctx->frame = f->savedFramePos == -1 ? nullptr : reinterpret_cast<VMFrame*>(StackAt(ctx, f->savedFramePos));
    for (int32_t i = 0; i < calleeCount; ++i) RValue_Clear(&calleeArgs[i]);
    ctx->args = reinterpret_cast<RValue*>(StackAt(ctx, f->savedArgsPos));
    ctx->argCount = f->savedArgCount;
    g_VM.args = ctx->args;
    g_VM.argCount = ctx->argCount;
    g_CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(ctx->self));
  }
  return reinterpret_cast<uint8_t*>(calleeArgs + calleeCount);
}

}  // namespace vm
