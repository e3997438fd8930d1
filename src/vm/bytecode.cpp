/*
 * Translates between opcode bytes, break sub-operations, comparison kinds and their mnemonics, and
 * converts old-format code to the current numbering. The look-ups read constant tables, with the
 * opcode one generated from the header's list; the converter changes the caller's buffer in place.
 */
#include "vm/bytecode.h"

#include <cstring>

namespace vm {
namespace {

struct OpcodeTable {
  // Points into this same object's entries, so a copied table would still refer to the original.
  // Bytes without a row stay null.
  const OpcodeInfo* byByte[256] = {};
  OpcodeInfo entries[64] = {};
  constexpr OpcodeTable() {
    int n = 0;
#define RUNNER_VM_OP_ROW(byte, id, name, operand) entries[n++] = OpcodeInfo{byte, name, OperandKind::operand};
    RUNNER_VM_OPCODES(RUNNER_VM_OP_ROW)
#undef RUNNER_VM_OP_ROW
    for (int i = 0; i < n; ++i) byByte[entries[i].byte] = &entries[i];
  }
};
const OpcodeTable g_OpcodeTable;

struct BreakName {
  uint16_t subop;
  const char* name;
};
constexpr BreakName kBreakNames[] = {
    {VMB_ChkIndex, "chkindex"},       {VMB_PushAF, "pushaf"},       {VMB_PopAF, "popaf"},
    {VMB_PushAC, "pushac"},           {VMB_SetOwner, "setowner"},   {VMB_IsStaticOk, "isstaticok"},
    {VMB_SetStatic, "setstatic"},     {VMB_SaveARef, "savearef"},   {VMB_RestoreARef, "restorearef"},
    {VMB_IsNullish, "isnullish"},     {VMB_PushRef, "pushref"},
};

constexpr const char* kCompareNames[7] = {nullptr, "lt", "le", "eq", "ne", "ge", "gt"};

// Old opcode handler index -> new handler index.
constexpr uint8_t kOldToNew[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                   20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};

}  // namespace

const OpcodeInfo* Opcode_Info(uint8_t byte) { return g_OpcodeTable.byByte[byte]; }

const char* Break_Name(uint16_t subop) {
  for (const auto& b : kBreakNames)
    if (b.subop == subop) return b.name;
  return nullptr;
}

bool Break_FromName(const char* name, uint16_t* subop) {
  for (const auto& b : kBreakNames) {
    if (std::strcmp(b.name, name) == 0) {
      *subop = b.subop;
      return true;
    }
  }
  return false;
}

const char* Compare_Name(uint32_t kind) { return kind >= 1 && kind <= 6 ? kCompareNames[kind] : nullptr; }

void Bytecode_RewriteOldFormat(uint8_t* code, size_t size) {
  size_t p = 0;
  while (p + 4 <= size) {
    uint32_t w;
    std::memcpy(&w, code + p, 4);
    const uint32_t oldByte = w >> 24;
    const uint32_t n = kOldToNew[oldByte & 31];
    // Only the low five opcode bits change; the upper three, with the operand flag among them, are
    // kept.
    uint32_t nw = (w & 0xE0FFFFFFu) | (n << 24);
    // Old opcodes 17 to 22 all become the one set handler, so the comparison moves into bits 8-15:
    // old byte 0x11 gives kind 1 (lt), 0x16 gives kind 6 (gt).
    if (n == VMH_Set) nw = (nw & 0xFFFF00FFu) | (((oldByte - 16) & 0xFFu) << 8);
    std::memcpy(code + p, &nw, 4);
    p += 4;
    // Operands are stepped over, or their bytes would be renumbered as if they were instructions.
    // A flagged word with a double at offset 0 puts the next instruction at 12.
    if (w & kInstrOperandFlag) {
      const uint32_t t1 = Instr_Type1(w);
      if (t1 == VMT_Double || t1 == VMT_Long) p += 8;
      else if (t1 == VMT_Float || t1 == VMT_Int || t1 == VMT_Bool || t1 == VMT_Variable || t1 == VMT_String) p += 4;
    }
  }
}

}  // namespace vm
