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
  int32_t count = 0;  // instructions
  // Op id per instruction and the end's; then, once a checked run may start (checkedHalf), the
  // checked run's (each instruction's own handler plus kCheckedOp).
  std::vector<uint8_t> handlers;
  std::vector<int32_t> indexMap;
  // The translated form (VMBuffer::steps), halves as `handlers`, made again when they change. Step
  // i's offset is instruction i's byte offset (every other pass reads it there).
  std::vector<TranslatedStep> steps;
  bool checkedHalf = false;
  // The arrays before the checked half was added: a running loop may still hold them until it next
  // reads the context's (never after a call or the pump), so they go with the form.
  std::vector<std::vector<TranslatedStep>> oldSteps;
  std::vector<std::vector<uint8_t>> oldHandlers;
  std::vector<VMBuffer*> users;  // the buffers that share these arrays
  bool rejected = false;
  std::string error;
  std::vector<int32_t> entries;  // verified entry points
  uint32_t maxStack = 0;
  bool endHasResult = false;
  int refs = 0;
  std::unordered_map<int32_t, std::vector<uint8_t>> exitShapes;  // what a leaving frame still holds
  std::vector<int32_t> regAt;        // while built: instruction index -> the register step it heads, -1 none
  std::vector<int32_t> regHeads;     // then: the heads, ascending; the k-th heads record k, or
  std::vector<int32_t> regOrder;     // regOrder[k] when the records are in another order
  std::vector<RegStep> regs;         // made once, before any buffer takes the arrays
  std::vector<uint8_t> formOps;      // the register form's op id of each instruction, 0 none
  std::vector<uint8_t> reached;      // while verified: 1 where verification reached the instruction
  std::vector<uint16_t> localAt;     // word index of an instruction -> its local's cell
  std::vector<int32_t> localSlots;   // name slot of each local cell, ascending
  // What the frame holds before each instruction (and the end), made from the verified entries
  // when an unwinding first asks: instruction k's types are stateTypes[stateAt[k] .. stateAt[k + 1]).
  std::vector<uint8_t> stateTypes;
  std::vector<int32_t> stateAt;
  std::unordered_map<int32_t, std::vector<uint8_t>> handlerTargets;  // try handler -> its block's stack

  int32_t Offset(int32_t i) const { return steps[size_t(i)].offset; }
};

// A checked run may start (a debugger's run, breakpoints inserted): every form takes its checked
// half now (the buffers and the runs that share it see the new arrays), and every later one when
// made.
void VM_WantCheckedSteps();
// For tests, with nothing running and no break word in the code: later forms are made without
// their checked half again, until a checked run asks.
void VM_ForgetCheckedSteps();

// The instruction word at p: a breakpoint's break word reads as the word it covers.
uint32_t Predecode_TrueWord(const uint8_t* p);
// The cell number of a local slot in the code's layout, or -1.
int32_t Predecode_LocalCell(const Predecoded* pd, int32_t slot);

// Follows every path from the entries (verify.cpp): fills what verification settles (the with
// forms in `handlers`, the exit shapes, the try handlers' entry shapes, pd->reached, and with
// `types`/`at` the frame's shape before each instruction as Predecoded::stateTypes/stateAt lay it
// out) and the code's deepest stack use. Returns false with `err` set.
bool Verify(Predecoded* pd, const uint8_t* code, const std::vector<int32_t>& entries, std::string* err,
            std::vector<uint8_t>* handlers, std::unordered_map<int32_t, std::vector<uint8_t>>* exits,
            std::vector<uint8_t>* types, std::vector<int32_t>* at,
            std::unordered_map<int32_t, std::vector<uint8_t>>* tryTargets);

// How many values at the bottom of `before` (the frame's shape before instruction i) the
// instruction leaves as they are: those below everything it takes or moves.
int32_t Verify_UntouchedBelow(const Predecoded* pd, const uint8_t* code, int32_t i, const std::vector<uint8_t>& before);

// What the register form's translation sees: the instructions with their single op ids picked.
struct RegBuild {
  Predecoded* pd;
  const uint8_t* code;
  int32_t length, count;

  uint32_t Word(int32_t i) const { return Predecode_TrueWord(code + pd->Offset(i)); }
  const uint8_t* Operand(int32_t i) const { return code + pd->Offset(i) + 4; }
  uint8_t Op(int32_t i) const { return pd->handlers[size_t(i)]; }
  int32_t Offset(int32_t i) const { return pd->Offset(i); }
  // Where the branch word at i goes, and the index there (the decoding checked it is a start).
  int32_t TargetPc(int32_t i) const { return pd->Offset(i) + 4 * Instr_BranchOffset(Word(i)); }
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
