// Bytecode instruction format: the 32-bit instruction word, its type codes and operand sizes, the
// variable-reference operand, the instance codes and the opcode table.
//
// Compiled code is a flat run of little-endian 32-bit words; a word with the operand flag (bit 30)
// is followed by one operand whose size depends on type 1 alone. The interpreter dispatches on the
// low five bits of the opcode byte, so bytes without a mnemonic still run (as their handler).
// This header is shared by the interpreter and the assembler / disassembler tools.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm {

// Type codes (bits 16-19 type 1, bits 20-23 type 2).
enum VMType : uint8_t {
  VMT_Double = 0,       // ".d"  64-bit float
  VMT_Float = 1,        // ".f"  32-bit float
  VMT_Int = 2,          // ".i"  32-bit int
  VMT_Long = 3,         // ".l"  64-bit int
  VMT_Bool = 4,         // ".b"  bool in 32 bits
  VMT_Variable = 5,     // ".v"  RValue (operand: variable reference)
  VMT_String = 6,       // ".s"  RefString* (operand: string table index)
  VMT_DebugString = 7,  // ".ds" RefString* from the debugger's run-time strings
  VMT_Tilde = 8,        // ".~"  no value
  VMT_Unused = 9,       // ".u"  no value
  VMT_Error = 15,       // ".e"  16-bit immediate in the word
};

inline constexpr uint32_t g_VMOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint32_t g_VMStackSize[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};
// Suffix of each type code in mnemonics and messages; "" for the unnamed codes 10-14.
inline constexpr const char* g_VMTypeSuffix[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                                   ".~", ".u", "", "", "", "", "", ".e"};

// Instruction word fields.
inline constexpr uint32_t kInstrOperandFlag = 0x40000000u;
inline constexpr uint8_t Instr_Opcode(uint32_t w) { return uint8_t(w >> 24); }
inline constexpr uint32_t Instr_Handler(uint32_t w) { return (w >> 24) & 31u; }
inline constexpr bool Instr_HasOperand(uint32_t w) { return (w & kInstrOperandFlag) != 0; }
inline constexpr uint32_t Instr_Type1(uint32_t w) { return (w >> 16) & 0xFu; }
inline constexpr uint32_t Instr_Type2(uint32_t w) { return (w >> 20) & 0xFu; }
inline constexpr uint32_t Instr_TypeByte(uint32_t w) { return (w >> 16) & 0xFFu; }
inline constexpr uint32_t Instr_CmpKind(uint32_t w) { return (w >> 8) & 0xFFu; }
inline constexpr uint32_t Instr_Low16(uint32_t w) { return w & 0xFFFFu; }
inline constexpr int32_t Instr_Imm16(uint32_t w) { return int16_t(uint16_t(w & 0xFFFFu)); }
// Signed 23-bit branch offset, in words, relative to the branch word itself.
inline constexpr int32_t Instr_BranchOffset(uint32_t w) {
  return int32_t((w & 0x7FFFFFu) << 9) >> 9;
}
inline constexpr uint32_t Instr_OperandSize(uint32_t w) {
  return Instr_HasOperand(w) ? g_VMOperandSize[Instr_Type1(w)] : 0;
}
// Bytes taken by the instruction: the word plus its operand.
inline constexpr uint32_t Instr_Length(uint32_t w) { return 4 + Instr_OperandSize(w); }

inline constexpr uint32_t Instr_Make(uint8_t opcode, uint32_t type1, uint32_t type2, uint32_t low16) {
  return (uint32_t(opcode) << 24) | ((type2 & 0xF) << 20) | ((type1 & 0xF) << 16) | (low16 & 0xFFFFu);
}

// Variable reference operand (push/pop with a variable, push.l, push.g, push.b).
inline constexpr uint32_t kVarRefSlotMask = 0x07FFFFFFu;  // bits 0-26
inline constexpr uint32_t kVarRefMakeRef = 1u << 28;      // write preparation
inline constexpr uint32_t kVarRefInstInWord = 1u << 29;   // instance code in the low 16 bits
inline constexpr uint32_t kVarRefInstRelative = 1u << 30; // add 100000 to the instance code
inline constexpr uint32_t kVarRefNoIndex = 1u << 31;      // clear: an array index is popped
inline constexpr int32_t kNoArrayIndex = int32_t(0x80000000u);

// Instance codes, after the 100000 adjustment.
enum VMInstance : int32_t {
  VMI_Self = -1,
  VMI_Other = -2,
  VMI_All = -3,
  VMI_Noone = -4,
  VMI_Global = -5,
  VMI_Builtin = -6,
  VMI_Local = -7,
  VMI_LocalOrSelf = -8,
  VMI_StackTop = -9,
  VMI_Keyed = -10,
  VMI_ArgumentScope = -13,
  VMI_Unset = -14,
  VMI_Argument = -15,
  VMI_Static = -16,
};

// Function index ranges of the `call` operand.
inline constexpr int32_t kScriptFunctionBase = 100000;
inline constexpr int32_t kCallScriptByArgument = 499999;
inline constexpr int32_t kExtensionFunctionBase = 500000;
inline constexpr uint32_t kPushRefFunctionTag = 0x05000000u;

// `break` sub-operations (bits 0-15 of a 0xFF word).
enum VMBreak : uint16_t {
  VMB_ChkIndex = 0xFFFF,
  VMB_PushAF = 0xFFFE,
  VMB_PopAF = 0xFFFD,
  VMB_PushAC = 0xFFFC,
  VMB_SetOwner = 0xFFFB,
  VMB_IsStaticOk = 0xFFFA,
  VMB_SetStatic = 0xFFF9,
  VMB_SaveARef = 0xFFF8,
  VMB_RestoreARef = 0xFFF7,
  VMB_IsNullish = 0xFFF6,
  VMB_PushRef = 0xFFF5,
};
inline constexpr uint32_t kBreakpointWord = 0xFFFF0000u;
inline constexpr uint32_t kSingleStepWord = 0xFF0F0000u;

// What follows an opcode's word.
enum class OperandKind : uint8_t {
  None,      // no operand word
  ByType1,   // sized by type 1 (push constants, break)
  VarRef,    // variable reference
  Function,  // function index (call.i)
};

// The opcode table: byte, handler-table index, mnemonic, operand. One list; everything else is
// generated from it.
#define RUNNER_VM_OPCODES(X)                   \
  X(0x05, popv, "popv", None)                  \
  X(0x45, pop, "pop", VarRef)                  \
  X(0x07, conv, "conv", None)                  \
  X(0x08, mul, "mul", None)                    \
  X(0x09, div, "div", None)                    \
  X(0x0A, rem, "rem", None)                    \
  X(0x0B, mod, "mod", None)                    \
  X(0x0C, add, "add", None)                    \
  X(0x0D, sub, "sub", None)                    \
  X(0x0E, and_, "and", None)                   \
  X(0x0F, or_, "or", None)                     \
  X(0x10, xor_, "xor", None)                   \
  X(0x11, neg, "neg", None)                    \
  X(0x12, not_, "not", None)                   \
  X(0x13, shl, "shl", None)                    \
  X(0x14, shr, "shr", None)                    \
  X(0x15, set, "set", None)                    \
  X(0x80, pushv, "pushv", None)                \
  X(0xC0, push, "push", ByType1)               \
  X(0xC1, pushl, "push.l", VarRef)             \
  X(0xC2, pushg, "push.g", VarRef)             \
  X(0xC3, pushb, "push.b", VarRef)             \
  X(0x84, pushi, "push.i", None)               \
  X(0x86, dup, "dup", None)                    \
  X(0xB6, b, "b", None)                        \
  X(0xB7, bt, "bt", None)                      \
  X(0xB8, bf, "bf", None)                      \
  X(0xD9, call, "call", Function)              \
  X(0x99, callv, "call", None)                 \
  X(0xBA, pushenv, "pushenv", None)            \
  X(0xBB, popenv, "popenv", None)              \
  X(0x9C, ret, "ret", None)                    \
  X(0x9D, exit, "exit", None)                  \
  X(0x9E, popz, "popz", None)                  \
  X(0xFF, brk, "break", ByType1)

enum VMOpcode : uint8_t {
#define RUNNER_VM_OP_ENUM(byte, id, name, operand) OP_##id = byte,
  RUNNER_VM_OPCODES(RUNNER_VM_OP_ENUM)
#undef RUNNER_VM_OP_ENUM
};

// Handler-table indices (the low five bits of the opcode byte).
enum VMHandler : uint8_t {
  VMH_Push = 0, VMH_PushLocal = 1, VMH_PushGlobal = 2, VMH_PushBuiltin = 3, VMH_PushI = 4,
  VMH_Pop = 5, VMH_Dup = 6, VMH_Conv = 7, VMH_Mul = 8, VMH_Div = 9, VMH_Rem = 10, VMH_Mod = 11,
  VMH_Add = 12, VMH_Sub = 13, VMH_And = 14, VMH_Or = 15, VMH_Xor = 16, VMH_Neg = 17, VMH_Not = 18,
  VMH_Shl = 19, VMH_Shr = 20, VMH_Set = 21, VMH_B = 22, VMH_Bt = 23, VMH_Bf = 24, VMH_Call = 25,
  VMH_PushEnv = 26, VMH_PopEnv = 27, VMH_Ret = 28, VMH_Exit = 29, VMH_Popz = 30, VMH_Break = 31,
};

struct OpcodeInfo {
  uint8_t byte;
  const char* mnemonic;
  OperandKind operand;
};

// Entry for an opcode byte, or null for bytes without a mnemonic.
const OpcodeInfo* Opcode_Info(uint8_t byte);
// Name of a break sub-operation, or null.
const char* Break_Name(uint16_t subop);
bool Break_FromName(const char* name, uint16_t* subop);
// The comparison mnemonics of `set` kinds 1-6 ("lt", "le", "eq", "ne", "ge", "gt"), or null.
const char* Compare_Name(uint32_t kind);

// Rewrites a code buffer of the older format in place, word by word (opcode renumbering, `set`
// comparison kinds from the old opcodes). `size` is in bytes; a trailing partial word is left.
void Bytecode_RewriteOldFormat(uint8_t* code, size_t size);

}  // namespace vm
