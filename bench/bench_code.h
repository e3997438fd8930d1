// Builds VM code word by word for the benchmarks, with labels for branches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vm/bytecode.h"

namespace bench {

// Collects instruction words in order and returns itself from each append, so a program reads as
// one chain. Operands that do not fit in the instruction follow it as extra words. A branch is
// written with an empty offset and noted in a list; Build fills the offsets in on a copy, so
// labels may be set after the jumps that use them.
class Code {
 public:
  Code& Word(uint32_t w) { return words_.push_back(w), *this; }
  Code& Op(uint8_t op, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t low = 0) { return Word(vm::Instr_Make(op, t1, t2, low)); }
  static uint32_t Ref(int32_t slot) { return vm::kVarRefNoIndex | vm::kVarRefInstInWord | uint32_t(slot); }
  // The cast to 16 bits keeps a negative value out of the upper fields: -1 becomes 0xFFFF, not
  // 0xFFFFFFFF, which would overwrite the opcode and types.
  Code& PushI(int16_t v) { return Op(vm::OP_pushi, vm::VMT_Int, 0, uint16_t(v)); }
  Code& PushInt(int32_t v) { return Op(vm::OP_push, vm::VMT_Int).Word(uint32_t(v)); }
  // The low word goes first, then the high word.
  Code& PushLong(int64_t v) { return Op(vm::OP_push, vm::VMT_Long).Word(uint32_t(v)).Word(uint32_t(uint64_t(v) >> 32)); }
  Code& PushS(int32_t index) { return Op(vm::OP_push, vm::VMT_String).Word(uint32_t(index)); }
  Code& PushVar(int16_t inst, int32_t slot) { return Op(vm::OP_push, vm::VMT_Variable, 0, uint16_t(inst)).Word(Ref(slot)); }
  Code& PushLocal(int32_t slot) { return Op(vm::OP_pushl, vm::VMT_Variable, 0, uint16_t(vm::VMI_Local)).Word(Ref(slot)); }
  Code& PopLocal(int32_t slot) { return Op(vm::OP_pop, vm::VMT_Variable, vm::VMT_Variable, uint16_t(vm::VMI_Local)).Word(Ref(slot)); }
  // The indexed and stack-top forms: an element index (int) popped first, or the target cell.
  static uint32_t IndexedRef(int32_t slot) { return vm::kVarRefInstInWord | uint32_t(slot); }
  Code& PushVarIndexed(int16_t inst, int32_t slot) { return Op(vm::OP_push, vm::VMT_Variable, 0, uint16_t(inst)).Word(IndexedRef(slot)); }
  Code& PopVar(int16_t inst, int32_t slot, uint32_t valueType = vm::VMT_Variable) {
    return Op(vm::OP_pop, vm::VMT_Variable, valueType, uint16_t(inst)).Word(Ref(slot));
  }
  Code& PopVarIndexed(int16_t inst, int32_t slot) {
    return Op(vm::OP_pop, vm::VMT_Variable, vm::VMT_Variable, uint16_t(inst)).Word(IndexedRef(slot));
  }
  Code& Label(const std::string& n) { return labels_[n] = words_.size(), *this; }
  Code& Jump(uint8_t op, const std::string& l) {
    // Noted before the word is appended, so the size is the index of the branch itself.
    fix_.push_back({words_.size(), l});
    return Word(uint32_t(op) << 24);
  }
  std::vector<uint32_t> Build() const {
    auto out = words_;
    // Offsets count words from the branch's own position and keep 23 bits. A branch at word 10 to
    // a label at word 4 gives -6, stored as 0x7FFFFA. A label that was never set makes at() throw.
    for (auto& f : fix_) out[f.first] |= uint32_t(int32_t(labels_.at(f.second)) - int32_t(f.first)) & 0x7FFFFF;
    return out;
  }

 private:
  std::vector<uint32_t> words_;
  std::map<std::string, size_t> labels_;
  std::vector<std::pair<size_t, std::string>> fix_;
};

}  // namespace bench
