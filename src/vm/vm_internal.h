// Shared internals of the VM: process-wide run state, op ids of the pre-decoded form and the
// instruction handlers the two loops call out to.
#pragma once

#include <cstdint>
#include <cstring>

#include "value/value.h"
#include "vm/bytecode.h"
#include "vm/vm.h"

namespace vm {

struct VMGlobals {
  VMExecContext* current = nullptr;
  RValue* args = nullptr;     // argument base of the running frame
  int32_t argCount = 0;
  uint64_t branchCount = 0;
  int32_t constructorPermission = 0;
  VMDispatch dispatch = VMDispatch::Goto;
};
extern VMGlobals g_VM;

// Op ids of the pre-decoded form: the 32 handler indices, then the specialised forms.
enum VMOpId : uint8_t {
  OPX_FastLocalStore = 32,
  OPX_ConvIntToValue = 33,
  OPX_FastScriptCall = 34,
  OPX_FastBuiltinCall = 35,
  OPX_PushEnvStackTop = 36,  // pushenv whose instance code is the constant -9
  OPX_End = 37,              // the spare entry past the last instruction
  OPX_Count = 38,
};

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
template <typename T>
inline T LoadAs(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
inline void StoreAs(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}
inline RValue* CellAt(uint8_t* p) { return reinterpret_cast<RValue*>(p); }

inline int32_t StackPos(const VMExecContext* ctx, const void* p) {
  return int32_t((ctx->stack + ctx->stackSize) - static_cast<const uint8_t*>(p));
}
inline uint8_t* StackAt(const VMExecContext* ctx, int32_t pos) {
  return ctx->stack + ctx->stackSize - pos;
}

// Handler signature: (word, stack pointer, operand, context) -> new stack pointer.
using Handler = uint8_t* (*)(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);

uint8_t* VM_Push(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPushLocal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPushGlobal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPushBuiltin(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* VM_Pop(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoFastLocalStore(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoDup(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPopNull(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoConv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoSet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoArith(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoNeg(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoNot(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoCall(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoCallBuiltin(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoCallScript(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoRet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoExit(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPushEnvStackTop(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
uint8_t* DoBranch(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);

// Frames and the stack.
uint8_t* VM_PushScriptFrame(VMExecContext* ctx, CCode* code, int32_t argc, uint8_t* sp, VMLocals* given);
uint8_t* VM_PopFrame(VMExecContext* ctx);
uint8_t* VM_GrowStack(VMExecContext* ctx, uint8_t* sp);
uint8_t* VM_EnsureStack(VMExecContext* ctx, uint8_t* sp, int32_t need);
// Ends a run early (suppressed VM error): pc to the end of the running code.
void VM_AbortRun(VMExecContext* ctx);
// Pops every frame above the run's base frame, releasing their arguments.
uint8_t* VM_UnwindFrames(VMExecContext* ctx);
void VM_Pump();

// The loops, one body compiled with each dispatch.
uint8_t* VMLoop_Goto_Pre(VMExecContext* ctx);
uint8_t* VMLoop_Goto_Decode(VMExecContext* ctx);
uint8_t* VMLoop_Switch_Pre(VMExecContext* ctx);
uint8_t* VMLoop_Switch_Decode(VMExecContext* ctx);
// Finishes a run: result, stack block, locals.
void VM_FinishRun(VMExecContext* ctx, uint8_t* sp, RValue* result, bool freeLocals);

// Pre-decoded arrays for the running code; verifies the entry point on first use.
bool VM_PrepareEntry(VMBuffer* buf, uint32_t entryOffset);

const char* VM_VariableName(int32_t slot);

// The result slot (a type code) of a binary operator over a declared (left, right) pair; -1: none.
int Arith_ResultSlot(uint32_t handler, uint32_t left, uint32_t right);

}  // namespace vm
