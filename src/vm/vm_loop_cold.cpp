// The loop's rare paths, out of line so that the loop keeps only its hot steps: a restart after a
// caught native exception, the run's own return and code running off its end.
#include "vm/vm_frames_internal.h"
#include "vm/vm_internal.h"

namespace vm {

uint8_t* VM_ResumeCaught(VMExecContext* ctx) {
  uint8_t* sp = ctx->resumeSp;
  const uint8_t shape = ctx->resumeShape;
  ctx->resumeSp = nullptr;
  ctx->resumeShape = kResumeUnknown;
  return VM_Unwind(ctx, sp, shape);
}

uint8_t* VM_RunReturn(VMExecContext* ctx, uint8_t* sp, int32_t instrOffset) {
  if (ctx->hasResult) RValue_Free(&ctx->result);
  ctx->result = *CellAt(sp);
  ctx->hasResult = true;
  ctx->pc = ctx->codeLength;
  ctx->instrIndex = ctx->indexMap[uint32_t(ctx->codeLength) >> 2];
  ctx->instrOffset = instrOffset;
  return sp + 16;
}

uint8_t* VM_ReturnFromEnd(VMExecContext* ctx, uint8_t* sp) {
  if (const auto* rest = VM_ExitShape(ctx->codeBuffer, ctx->indexMap[ctx->codeLength / 4]))
    VM_ReleaseTemporaries(sp, *rest);
  sp = VM_PopFrame(ctx) - 16;
  RValue_SetReal(CellAt(sp), 0.0);
  return sp;
}

}  // namespace vm
