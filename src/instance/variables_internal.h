// Helpers shared by the built-in variable routines of instances and of the global state.
#pragma once

#include <cstdint>

#include "value/value.h"

struct CInstance;

namespace instvar {

inline bool Real(RValue* cell, double d) {
  RValue_Free(cell);
  RValue_SetReal(cell, d);
  return true;
}
inline bool Undefined(RValue* cell) {
  RValue_Free(cell);
  RValue_SetUndefined(cell);
  return true;
}
inline bool Ref(RValue* cell, int32_t type, int32_t handle) {
  RValue_Free(cell);
  cell->v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(handle));
  cell->flags = 0;
  cell->kind = VALUE_REF;
  return true;
}

inline constexpr int32_t kRefObject = 0x1000000;
inline constexpr int32_t kRefPath = 0x1000004;
inline constexpr int32_t kRefLayer = 0x8000006;
inline constexpr int32_t kRefRoom = 0x1000003;
inline constexpr int32_t kRefSurface = 0x8000004;

}  // namespace instvar

// Registration of the routines (each file fills its own names).
void Instance_InstallInstanceVariables();
void Instance_InstallGlobalVariables();
