// The built-in function table: every native function scripts can call, registered once at
// start-up with its name and argument count. An id is the table index and never changes; the
// same name may be registered twice (look-ups find the first). While a built-in runs, its entry
// is the current built-in, which argument errors name. Main thread only.
#pragma once

#include <cstdint>

#include "value/value.h"

namespace vm {

using BuiltinFn = void (*)(RValue& result, void* self, void* other, int32_t argc, RValue* args);

struct BuiltinFunction {
  const char* name;  // lives as long as the process
  BuiltinFn function;
  int32_t argCount;  // -1: any number
};

void FunctionAdd(const char* name, BuiltinFn function, int32_t argCount);
// Resolves a name to a function id: a script (100000 + index), an extension function
// (500000 + id) or a built-in (its index). False and -1 when none.
bool FunctionFind(const char* name, int32_t* id);

namespace detail {
// The entries, their count and the executing entry as plain data: every built-in call reads them,
// so the accessors below inline.
struct BuiltinCore {
  BuiltinFunction* entries = nullptr;
  int32_t count = 0;
  const BuiltinFunction* current = nullptr;
};
// The one record (builtins.cpp fills it); constant-initialised, so no guard.
inline BuiltinCore& Core() {
  static constinit BuiltinCore core{};
  return core;
}
}  // namespace detail

int32_t Builtin_Count();
int32_t Builtin_Capacity();
// An entry that a name look-up reaches but that has no body (a registration left an id it held
// unfilled); null when there is none. Later entries of a name already added are not reached.
const char* Builtin_FirstWithoutBody();
inline const BuiltinFunction* Builtin_Get(int32_t id) {
  const detail::BuiltinCore& c = detail::Core();
  return id >= 0 && id < c.count ? &c.entries[id] : nullptr;
}
// Rebinds an entry's function (release-mode switching); false outside the table.
bool Builtin_SetFunction(int32_t id, BuiltinFn function);
// Entry of the built-in that is executing, or null.
inline const BuiltinFunction* Builtin_Current() { return detail::Core().current; }
inline void Builtin_SetCurrent(const BuiltinFunction* entry) { detail::Core().current = entry; }
// Empties the table (tests).
void Builtin_Reset();

// The VM passes only the cells a call gives: a built-in reading up to N arguments gets undefined
// for the missing ones.
template <BuiltinFn F, int N>
void Padded(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  if (argc >= N) return F(result, self, other, argc, args);
  RValue cells[N];
  for (int i = 0; i < N; ++i) {
    if (i < argc) cells[i] = args[i];  // borrowed
    else RValue_SetUndefined(&cells[i]);
  }
  F(result, self, other, argc, cells);
}

}  // namespace vm
