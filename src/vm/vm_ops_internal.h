// The one list of op ids of the pre-decoded form: the 32 handlers of the instruction set (in
// their fixed order, the low five bits of an opcode byte), then the specialised steps the
// pre-decoder picks, the register form's steps (register_form.cpp), then the spare entry past the
// last instruction. The enum, the loop's label table and the names are made from it.
// X(name, loop label): handlers first (H), steps after (S).
#pragma once

#include <cstdint>

#include "vm/bytecode.h"

namespace vm {

#define RUNNER_VM_OPS(H, S)                                                                    \
  H(Push, push) H(PushLocal, pushl) H(PushGlobal, pushg) H(PushBuiltin, pushb) H(PushI, pushi) \
  H(Pop, pop) H(Dup, dup) H(Conv, conv) H(Mul, mul) H(Div, div) H(Rem, arith)                  \
  H(Mod, arith) H(Add, add) H(Sub, sub) H(And, arith) H(Or, arith) H(Xor, arith) H(Neg, neg)   \
  H(Not, not_) H(Shl, arith) H(Shr, arith) H(Set, set) H(B, b) H(Bt, bt) H(Bf, bf)             \
  H(Call, call) H(PushEnv, pushenv) H(PopEnv, popenv) H(Ret, ret) H(Exit, exit) H(Popz, popz)  \
  H(Break, break_)                                                                             \
  /* one instruction, specialised by the pre-decoder */                                        \
  S(FastLocalStore, fastlocalstore)   /* pop.v.v local: the cell moves into the local */       \
  S(LocalElementStore, localelementstore) /* pop.v.v local's other forms: an element's store */ \
  S(ConvIntToValue, convintvalue)     /* conv.i.v */                                           \
  S(PushRealCell, pushrealcell)       /* push.d before its conv.d.v: the real cell, conv skipped */ \
  S(PushIntCell, pushintcell)         /* pushi / push.i before its conv.i.v: likewise */        \
  S(PushStringCell, pushstringcell)   /* push.s before its conv.s.v: the run's record as a cell */ \
  S(FastScriptCall, fastscriptcall)   /* call.i of a script id */                              \
  S(FastBuiltinCall, fastbuiltincall) /* call.i of a built-in id */                            \
  S(FastMethodCall, fastmethodcall)   /* callv of a function cell */                           \
  S(PushEnvStackTop, pushenvtop)      /* pushenv whose instance code is the constant -9 */     \
  S(RetPlain, retplain)               /* ret of a value cell, its frame holding nothing else */ \
  S(ExitPlain, exitplain)             /* exit, its frame holding nothing else */               \
  S(PushVariable, pushvariable)       /* push.v: the variable reads without the type's switch */ \
  /* the register form's steps (register_form.cpp), given after verification */              \
  S(RegPushLocal, regpushlocal)       /* push.v local: a local's cell pushed, by cell number */ \
  S(RegPushArg, regpusharg)           /* push.v argument.argumentN: an argument pushed */       \
  S(RegBin, regbin)                   /* a OP b, operands and result by place */                \
  S(RegCmpBr, regcmpbr)               /* a CMP b and its branch */                              \
  S(MethodByName, methodbyname)       /* dup.v 0; push.v stacktop.name; callv.v n */            \
  S(RegPushSelf, regpushself)         /* call.i @@This@@, 0: self pushed as a struct cell */    \
  S(End, end)                         /* the spare entry past the last instruction */

#define RUNNER_VM_OP_H(name, label) OPH_##name,
#define RUNNER_VM_OP_S(name, label) OPX_##name,
enum VMOpId : uint8_t { RUNNER_VM_OPS(RUNNER_VM_OP_H, RUNNER_VM_OP_S) OPX_Count };
#undef RUNNER_VM_OP_H
#undef RUNNER_VM_OP_S

// The handlers keep the instruction set's order.
#define RUNNER_VM_OP_H(name, label) static_assert(int(OPH_##name) == int(VMH_##name), "handler order");
#define RUNNER_VM_OP_S(name, label)
RUNNER_VM_OPS(RUNNER_VM_OP_H, RUNNER_VM_OP_S)
#undef RUNNER_VM_OP_H
#undef RUNNER_VM_OP_S
static_assert(OPX_End == OPX_Count - 1, "the end entry is the last op id");

// A checked handler's op id: its instruction's handler plus this (the loop checks the word in the
// code and the debugger's step first).
inline constexpr uint32_t kCheckedOp = OPX_Count;
static_assert(2 * OPX_Count <= 256, "checked op ids fit a byte");

// The op id's name ("RegBin"), or "?" past the list.
const char* VM_OpName(uint32_t op);

}  // namespace vm
