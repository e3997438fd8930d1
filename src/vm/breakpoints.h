// The debugger's breakpoint table: up to 255 breakpoints, each the address of an instruction word
// in loaded bytecode with the word it replaced and optional condition bytes. Insert writes the
// break word over every breakpoint's instruction; Remove puts the saved words back. The debugger
// link removes them before it changes the table and inserts them again after, so the table only
// changes while the true words are in the code.
//
// Invariants: an entry is free when its address is the free mark; only the first 255 of the 256
// entries are ever used; a saved word is taken when the breakpoint is set (never a break word).
// Condition bytes are copied and owned by the table.
//
// Threading: the thread that services the debugger link, while no script instruction executes.
#pragma once

#include <cstdint>
#include <string>

namespace vm {

inline constexpr uint32_t kBreakWord = 0xFFFF0000u;
inline constexpr int32_t kBreakpointTableSize = 256;
inline constexpr int32_t kBreakpointsUsable = 255;

struct BreakpointEntry {
  uint32_t savedWord;
  uint32_t* address;  // the instruction word; free when this is the free mark
  uint32_t conditionLength;
  uint8_t* condition;
};

// Frees every entry (start-up, debugger connection set up or lost).
void Debugger_ResetBreakpoints();
// Sets a breakpoint on the instruction word at `address`, with optional condition bytes (copied).
// A breakpoint already on that address stays as it is. Returns the entry index, or -1 when
// all 255 entries are in use (the request is ignored).
int32_t Debugger_SetBreakpoint(uint32_t* address, const uint8_t* condition, uint32_t conditionLength);
// Clears the breakpoint on `address` (its word must be the true word, i.e. breakpoints removed).
bool Debugger_ClearBreakpoint(uint32_t* address);
// The entry for an address among the first 255, or null.
const BreakpointEntry* Debugger_FindBreakpoint(const uint32_t* address);
int32_t Debugger_BreakpointCount();

void Debugger_InsertBreakpoints();
void Debugger_RemoveBreakpoints();
// While a debugger-ordered restart is pending, Insert does nothing.
void Debugger_SetRestartPending(bool pending);

// What the interpreter needs of the debugger link, which installs it while its server runs: the
// connection, the stopped mark, the condition evaluator (a number; a script error during the
// evaluation sets the error-occurred mark), the break loop and the
// service that long scripts run on the branch counter.
struct DebuggerHooks {
  bool connected = false;
  bool stopped = false;
  double (*evaluateCondition)(const uint8_t* bytes, uint32_t length) = nullptr;
  void (*breakLoop)() = nullptr;
  void (*service)() = nullptr;
};
DebuggerHooks& Debugger_Hooks();

// A position in the running scripts as the debugger's step compares them: the code, its source
// line, the locals frame and the call depth summed over the contexts (code null: no script runs).
struct DebugPosition {
  const void* code = nullptr;
  int32_t line = -1;
  const void* frame = nullptr;
  int32_t depth = 0;
};
DebugPosition Debugger_CurrentPosition();
// The step request: -1 none, 0 into, 1 over, 2 out (3 and up as 1). While it is 0 or more the
// decoding loop runs Debugger_StepTest before every instruction. The setter stores the kind as given.
int32_t Debugger_StepKind();
void Debugger_SetStepKind(int32_t kind);
void Debugger_SetStep(int32_t kind, const DebugPosition& start);
void Debugger_ClearStepStart();  // line -1, code and frame null

// The text of the last runtime error handed to the debugger; the next break-state reply takes it
// (it goes once).
void Debugger_SetPendingError(const char* text);
std::string Debugger_TakePendingError();

}  // namespace vm
