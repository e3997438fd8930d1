// NameTable: the process-wide list of variable names first met while the game runs (and those of
// the data file's variable chunk). Entry n names variable slot 100000 + n.
//
// Invariants: names are only appended, never removed or deduplicated (callers look names up in
// the variable-name map first); the table owns each name it holds (a StrDup copy) until it is
// resized. Growth takes the capacity from c to (3c + 2) / 2 (8, 13, 20, 31, ...).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

// Appends `name` (a StrDup copy the table now owns) and returns its index.
int32_t NameTable_Add(char* name);
// Frees every held name and reallocates the array for `capacity` entries with count 0; 0 frees it.
void NameTable_Resize(uint32_t capacity);
// Entry `index`, or null beyond the count.
const char* NameTable_Get(int64_t index);
uint32_t NameTable_Count();
// Moves with every name added and every resize: a slot found by name holds while it stands.
uint64_t NameTable_Epoch();
uint32_t NameTable_Capacity();
