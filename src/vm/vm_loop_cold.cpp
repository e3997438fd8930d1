// The loop's rare paths, out of line so that the loop keeps only its hot steps: a restart after a
// caught native exception, the run's own return, code running off its end, and a fused call
// site's callee looked up again after the script table changed.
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

CCode* Fuse_CallArgCallee(const FuseInfo& f, const uint8_t* code) {
  CCode* callee = VM_QuickCallee(LoadAs<int32_t>(code + f.nextPc + 4), 1);
  if (callee) {
    // The record is the code's, shared by every run: the site remembers its callee.
    auto& m = const_cast<FuseInfo&>(f);
    m.callee = callee;
    m.calleeGen = g_VM.scriptGen;
  }
  return callee;
}

}  // namespace vm
