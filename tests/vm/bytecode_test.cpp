/*
 * Checks the helpers that build and decode 32-bit instruction words: lengths, signed operands,
 * opcode lookup, handler choice and the in-place rewrite of old-format code. The tests use literal
 * words or a local buffer, so they need no fixture and no order among themselves.
 */
#include "vm/bytecode.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vm;

TEST(Bytecode, InstructionLengths) {
  EXPECT_EQ(Instr_Length(Instr_Make(OP_call, VMT_Int, 0, 2)), 8u);
  EXPECT_EQ(Instr_Length(Instr_Make(OP_callv, VMT_Variable, 0, 2)), 4u);
  EXPECT_EQ(Instr_Length(Instr_Make(OP_push, VMT_Double, 0, 0)), 12u);
  EXPECT_EQ(Instr_Length(Instr_Make(OP_push, VMT_Long, 0, 0)), 12u);
  // No operand follows this push, hence 4 bytes; its 16-bit operand 0xFFFF is sign-extended on
  // reading and gives -1.
  EXPECT_EQ(Instr_Length(Instr_Make(OP_push, VMT_Error, 0, 0xFFFF)), 4u);
  EXPECT_EQ(Instr_Imm16(Instr_Make(OP_push, VMT_Error, 0, 0xFFFF)), -1);
}

TEST(Bytecode, BranchOffsetsAreSigned23Bit) {
  EXPECT_EQ(Instr_BranchOffset(0xB6000000u | 0x7FFFFFu), -1);
  EXPECT_EQ(Instr_BranchOffset(0xB6000000u | 0x000001u), 1);
  // Bit 22 is the sign: 0x400000 - 0x800000 = -4194304, the lowest offset the field can hold.
  EXPECT_EQ(Instr_BranchOffset(0xB6000000u | 0x400000u), -(1 << 22));
}

TEST(Bytecode, OpcodeTableAndHandlers) {
  ASSERT_NE(Opcode_Info(0xC1), nullptr);
  EXPECT_STREQ(Opcode_Info(0xC1)->mnemonic, "push.l");
  EXPECT_EQ(Opcode_Info(0x01), nullptr);
  EXPECT_EQ(Instr_Handler(0xD9000000u), uint32_t(VMH_Call));
  EXPECT_EQ(Instr_Handler(0x99000000u), uint32_t(VMH_Call));
  EXPECT_EQ(Instr_Handler(0xFFFF0000u), uint32_t(VMH_Break));
  EXPECT_STREQ(Break_Name(0xFFF5), "pushref");
}

TEST(Bytecode, OldFormatRewriteMakesSetKinds) {
  // Old 0x13 is a comparison: it becomes set with kind 3, bits 0-7 and 16-23 kept.
  uint32_t w = 0x13AB00CDu;
  uint8_t code[4];
  std::memcpy(code, &w, 4);
  Bytecode_RewriteOldFormat(code, sizeof code);
  uint32_t out;
  std::memcpy(&out, code, 4);
  EXPECT_EQ(Instr_Handler(out), uint32_t(VMH_Set));
  EXPECT_EQ(Instr_CmpKind(out), 3u);
  EXPECT_EQ(out & 0xFFu, 0xCDu);
  EXPECT_EQ(Instr_TypeByte(out), 0xABu);
}
