// What the debugger's data writers need of the interpreter's own state: the running position, the
// arguments of the innermost script call, and the call stack as plain frames. The writers live
// above the VM (they also read instances, rooms and containers); this header keeps the VM's
// context and frame layout to itself.
//
// Threading: main thread, while no instruction runs (inside a built-in, the break loop or the
// debugger's packet processing).
#pragma once

#include <cstdint>

#include "value/value.h"

namespace vm {

struct VMLocals;

// One place in the running scripts: the bytecode, the byte offset at which it continues, self,
// other, the arguments and the locals.
struct DebugFrame {
  const uint8_t* code = nullptr;
  int32_t pc = 0;
  void* self = nullptr;
  void* other = nullptr;
  int32_t argCount = 0;
  const RValue* args = nullptr;
  const VMLocals* locals = nullptr;
};

// The innermost context's position (the instruction running); false when no script runs.
bool Debug_CurrentPosition(DebugFrame* out);
// The arguments of the innermost script call (count 0 when no script runs).
const RValue* Debug_CurrentArgs(int32_t* count);
// Visits the call stack, newest first: each outer context's own position, then every context's
// script frames (at most `perContext` per context). The innermost position is not visited.
void Debug_ForEachCaller(int32_t perContext, void (*visit)(const DebugFrame& frame, void* user), void* user);

}  // namespace vm
