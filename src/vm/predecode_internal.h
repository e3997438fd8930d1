// The pre-decoded form of a code buffer while it is built: the arrays the loops read, and the
// register form (register_form.cpp) whose steps verification lets them run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vm/vm_internal.h"

namespace vm {

struct Predecoded {
  int32_t length = 0;
  std::vector<uint8_t> handlers;  // op id per instruction and the end's, then the checked run's
  std::vector<int32_t> indexMap;
  std::vector<int32_t> offsets;  // byte offset of each instruction
  std::vector<uint32_t> words;   // each instruction's word (a breakpoint's covered word), plus the end's 0
  std::vector<TranslatedStep> steps;     // the translated form (VMBuffer::steps), made again when `handlers` changes
  bool rejected = false;
  std::string error;
  std::vector<int32_t> entries;  // verified entry points
  uint32_t maxStack = 0;
  bool endHasResult = false;
  int refs = 0;
  std::unordered_map<int32_t, std::vector<uint8_t>> exitShapes;  // what a leaving frame still holds
  std::vector<int32_t> regAt;        // instruction index -> the register step it heads, -1 none
  std::vector<RegStep> regs;         // made once, before any buffer takes the arrays
  std::vector<uint8_t> formOps;      // the register form's op id of each instruction, 0 none
  std::vector<uint8_t> reached;      // 1: verification reached the instruction from an entry
  std::vector<uint16_t> localAt;     // word index of an instruction -> its local's cell
  std::vector<int32_t> localSlots;   // name slot of each local cell, ascending
  std::vector<std::vector<uint8_t>> states;            // what the frame holds before each instruction
  std::unordered_map<int32_t, std::vector<uint8_t>> handlerTargets;  // try handler -> its block's stack
};

// The instruction word at p: a breakpoint's break word reads as the word it covers.
uint32_t Predecode_TrueWord(const uint8_t* p);
// The cell number of a local slot in the code's layout, or -1.
int32_t Predecode_LocalCell(const Predecoded* pd, int32_t slot);

// Follows every path from the entries (verify.cpp): fills what verification settles (the with
// forms in `handlers`, the exit shapes, the frame's shape before each instruction, the try
// handlers' entry shapes) and the code's deepest stack use. Returns false with `err` set.
bool Verify(Predecoded* pd, const uint8_t* code, const std::vector<int32_t>& entries, std::string* err,
            std::vector<uint8_t>* handlers, std::unordered_map<int32_t, std::vector<uint8_t>>* exits,
            std::vector<std::vector<uint8_t>>* statesOut,
            std::unordered_map<int32_t, std::vector<uint8_t>>* tryTargets);

// How many values at the bottom of `before` (the frame's shape before instruction i) the
// instruction leaves as they are: those below everything it takes or moves.
int32_t Verify_UntouchedBelow(const Predecoded* pd, const uint8_t* code, int32_t i, const std::vector<uint8_t>& before);

// What the register form's translation sees: the instructions with their single op ids picked.
struct RegBuild {
  Predecoded* pd;
  const uint8_t* code;
  int32_t length, count;

  uint32_t Word(int32_t i) const { return Predecode_TrueWord(code + pd->offsets[size_t(i)]); }
  const uint8_t* Operand(int32_t i) const { return code + pd->offsets[size_t(i)] + 4; }
  uint8_t Op(int32_t i) const { return pd->handlers[size_t(i)]; }
  int32_t Offset(int32_t i) const { return pd->offsets[size_t(i)]; }
  // Where the branch word at i goes, and the index there (the decoding checked it is a start).
  int32_t TargetPc(int32_t i) const { return pd->offsets[size_t(i)] + 4 * Instr_BranchOffset(Word(i)); }
  int32_t TargetIndex(int32_t i) const { return pd->indexMap[size_t(TargetPc(i) / 4)]; }
};

// Finds every site of the register form in the code (its steps' records, and the op id each
// instruction takes once verification reaches it), once, before any buffer takes the arrays.
void RegForm_Build(RegBuild& b);
// The register form's op ids into a verified code's op ids, for the instructions verification
// reached (pd->reached).
void RegForm_Give(const Predecoded* pd, std::vector<uint8_t>* handlers);
// Counts the op ids of a verified code's instructions into the statistics.
void RegForm_CountOps(const uint8_t* handlers, int32_t count);

// The op ids of the verified code over this process (RUNNER_VM_STATS=1 prints them at exit), one
// line each.
std::string RegForm_StatsText();

}  // namespace vm
