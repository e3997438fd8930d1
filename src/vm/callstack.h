// Texts of the script call stack: the one error reports and error structs carry, and the
// debug_get_callstack built-in.
//
// Both walk the contexts from the current one outwards; each context gives its own position
// (the running code and instruction) and then one entry per script frame while its call depth
// lasts (the frame's saved code and program counter), stopping at a frame without code. A
// position is "name:line", the line being the source line of the last line-table entry at or
// before the program counter.
//
// Threading: main thread only, except VM_ReadCrashCallstack (any moment, in a signal handler).
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/value.h"

namespace vm {

// A new text (StrFree it): one "name:line\n" per position, -1 for code without a line table;
// "allocated_outside_vm:-1" when no script runs.
char* VM_BuildCallstackText();
// debug_get_callstack([max_depth]): an array of "name:line" texts (just the name without a line
// table), at most max_depth (100 by default) of them, then the number 0; empty for a negative depth.
void F_DebugGetCallstack(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// The texts debug_get_callstack() would give, one a line, into `stack`, and the running code's
// name (empty: none) into `function`, for a crash report: async-signal-safe (no allocation, no
// lock), so a fatal signal's handler may run it whatever the VM was doing. It reads only what the
// VM keeps anyway. A stack caught while a call or return changes it gives false, as does one that
// does not hold together (a frame without its mark or outside its stack block, frames and depth
// that disagree). Names are cut at 255 bytes (the stack then needs at most 100 x 268 bytes);
// lines that do not fit are left out. Code records, names, line tables and sources are followed
// without a check: a damaged one may fault, which the caller must catch.
bool VM_ReadCrashCallstack(char* stack, size_t stackSize, char* function, size_t functionSize);

}  // namespace vm
