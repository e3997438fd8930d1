// The interpreter loop built with the switch fallback (vm_loop.cpp builds the computed-goto one);
// it also stands for the computed-goto loop where the compiler has no computed goto.
#include <cstring>

#include "vm/breakpoints.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"
#include "vm/number_ops_internal.h"
#include "vm/fast_vars_internal.h"
#include "vm/hooks.h"
#include "vm/vm_frames_internal.h"

namespace vm {

#define VM_LOOP_GOTO 0
#define VM_LOOP_IMPL LoopSwitch
#include "vm/vm_loop_body_internal.h"
#undef VM_LOOP_GOTO
#undef VM_LOOP_IMPL
uint8_t* VMLoop_Switch_Pre(VMExecContext* ctx) { return LoopSwitch(ctx, false); }
uint8_t* VMLoop_Switch_Decode(VMExecContext* ctx) { return LoopSwitch(ctx, true); }

#if !defined(__GNUC__)
uint8_t* VMLoop_Goto_Pre(VMExecContext* ctx) { return LoopSwitch(ctx, false); }
uint8_t* VMLoop_Goto_Decode(VMExecContext* ctx) { return LoopSwitch(ctx, true); }
#endif

}  // namespace vm
