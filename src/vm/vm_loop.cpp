// The interpreter loop built with computed goto (vm_loop_switch.cpp builds the switch fallback,
// a unit of its own so that the two compile side by side); each runs plain (the pre-decoded
// steps) or checked (a debugger's run: every instruction through its check).
#include <cstring>

#include "vm/breakpoints.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"
#include "vm/number_ops_internal.h"
#include "vm/fast_vars_internal.h"
#include "vm/hooks.h"
#include "vm/vm_frames_internal.h"

namespace vm {

#if defined(__GNUC__)
#define VM_LOOP_GOTO 1
#define VM_LOOP_IMPL LoopGoto
#include "vm/vm_loop_body_internal.h"
#undef VM_LOOP_GOTO
#undef VM_LOOP_IMPL
uint8_t* VMLoop_Goto_Pre(VMExecContext* ctx) { return LoopGoto(ctx, false); }
uint8_t* VMLoop_Goto_Decode(VMExecContext* ctx) { return LoopGoto(ctx, true); }
#endif

}  // namespace vm
