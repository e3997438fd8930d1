// Shared pieces of the ds containers: cell arrays and the nested-destroy walk.
#pragma once

#include <cstdint>

#include "ds/ds.h"

namespace ds_internal {

// Grows (or shrinks) a cell array through the allocator; new cells are the number 0.
RValue* ResizeCells(RValue* cells, int64_t oldCount, int64_t newCount);
void FreeCells(RValue* cells);
// Copies a value into a released cell slot (full kind word, marks included).
inline void CopyInto(RValue* dst, const RValue* src) {
  dst->v64 = src->v64;  // RValue_Copy moves only managed payloads
  RValue_Copy(dst, src);
  dst->flags = src->flags;
  dst->kind = src->kind;
}
// Releases and overwrites.
inline void AssignInto(RValue* dst, const RValue* src) {
  RValue tmp;
  CopyInto(&tmp, src);
  RValue_Free(dst);
  *dst = tmp;
}
// Destroys the map or list a marked cell owns (once per walk, never one being cleared).
void DestroyNested(const RValue* cell);
// The running built-in's name, "Unknown Function" outside built-ins.
const char* CurrentBuiltinName();

}  // namespace ds_internal
