// String constants and member-name slots held for the outermost run: push.s gives each string
// table entry's record once per run instead of a fresh copy per push, and the struct-literal
// helper finds a name's slot by its record instead of hashing the text again. Both hold their own
// references; VMExec drops them when its outermost run ends, so nothing outlives the run (the
// data file's table may be reloaded between runs). Main thread only.
#pragma once

#include <cstdint>

#include "value/value.h"

namespace vm {

// The record for string table entry `index` (text `text`), with a reference for the caller.
RefString* RunStrings_Constant(int32_t index, const char* text);
// The variable slot a string record names (added to the name map when new; "" for none), as
// Variable_GetOrAddSlot gives it.
int32_t RunStrings_NameSlot(RefString* name);
// Drops every held record (the outermost run's end).
void RunStrings_Release();

}  // namespace vm
