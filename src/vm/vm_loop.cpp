// The two interpreter loops, each built with computed goto and with the switch fallback.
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
uint8_t* VMLoop_Goto_Pre(VMExecContext* ctx) { return LoopGoto<true>(ctx); }
uint8_t* VMLoop_Goto_Decode(VMExecContext* ctx) { return LoopGoto<false>(ctx); }
#endif

#define VM_LOOP_GOTO 0
#define VM_LOOP_IMPL LoopSwitch
#include "vm/vm_loop_body_internal.h"
#undef VM_LOOP_GOTO
#undef VM_LOOP_IMPL
uint8_t* VMLoop_Switch_Pre(VMExecContext* ctx) { return LoopSwitch<true>(ctx); }
uint8_t* VMLoop_Switch_Decode(VMExecContext* ctx) { return LoopSwitch<false>(ctx); }

#if !defined(__GNUC__)
uint8_t* VMLoop_Goto_Pre(VMExecContext* ctx) { return LoopSwitch<true>(ctx); }
uint8_t* VMLoop_Goto_Decode(VMExecContext* ctx) { return LoopSwitch<false>(ctx); }
#endif

}  // namespace vm
