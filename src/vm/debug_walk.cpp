#include "vm/debug_walk.h"

#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {

bool Debug_CurrentPosition(DebugFrame* out) {
  VMExecContext* ctx = VM_CurrentContext();
  if (ctx == nullptr) return false;
  out->code = ctx->codeBytes;
  out->pc = ctx->instrOffset;
  out->self = ctx->self;
  out->other = ctx->other;
  out->argCount = ctx->argCount;
  out->args = ctx->args;
  out->locals = ctx->locals;
  return true;
}

const RValue* Debug_CurrentArgs(int32_t* count) {
  if (VM_CurrentContext() == nullptr) {
    *count = 0;
    return nullptr;
  }
  *count = VM_CurrentArgCount();
  return VM_CurrentArgs();
}

void Debug_ForEachCaller(int32_t perContext, void (*visit)(const DebugFrame& frame, void* user), void* user) {
  VMExecContext* current = VM_CurrentContext();
  for (VMExecContext* c = current; c != nullptr; c = c->parent) {
    if (c != current) {
      DebugFrame f{c->codeBytes, c->instrOffset, c->self, c->other, c->argCount, c->args, c->locals};
      visit(f, user);
    }
    VM_ForEachFrame(c, perContext, [&](const VMFrame& fr) {
      DebugFrame f{fr.savedCodeBuffer->code, fr.savedPc, fr.savedSelf, fr.savedOther, fr.savedArgCount,
                   Frame_CallerArgs(&fr), fr.savedLocals};
      visit(f, user);
    });
  }
}

}  // namespace vm
