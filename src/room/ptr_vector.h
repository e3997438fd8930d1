// The growable pointer vector of the layer system.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

// A growable array of pointers; the capacity doubles (0 becomes 1) when an append finds it full.
struct PtrVector {
  void** items = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
};

void PtrVector_Init(PtrVector* v, int32_t capacity);
void PtrVector_Free(PtrVector* v);
// The index the pointer was stored at; -1 when the vector could not grow.
int32_t PtrVector_Append(PtrVector* v, void* p);
// The pointer's existing index (searched from 0), else the index it was appended at. The vector
// grows first when it is full on entry, whether or not the pointer is present.
int32_t PtrVector_AppendUnique(PtrVector* v, void* p);
