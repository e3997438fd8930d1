// The matrix built-ins: matrix_get/set/build*/multiply/transform_vertex/inverse and the script
// matrix stack of 51 entries (entry 0 the bottom, identity at start; lives for the process).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "value/value.h"
#include "vm/builtins.h"

inline constexpr int32_t kMatrixStackSize = 51;

// matrix_build's rotation (degrees, about -x, -y, -z) with the scale on the columns.
Matrix Matrix_Build(float x, float y, float z, float xr, float yr, float zr, float xs, float ys, float zs);

// A new array of 16 reals in the result cell.
void Matrix_ToArrayResult(RValue& result, const Matrix& m);

int32_t MatrixStack_Top();
const Matrix& MatrixStack_Entry(int32_t index);
void MatrixStack_Reset();  // the game's end, tests

// The matrix_* and matrix_stack_* bodies by name (null for other names), which the "3D.." block
// binds in its own order.
vm::BuiltinFn Matrix_Builtin(const char* name);
// Appends the whole "3D.." block: matrices, the flushes, the matrix stack, the gpu_* built-ins and
// the lights, 127 entries in their fixed order.
void MatrixFunctions_Register();
