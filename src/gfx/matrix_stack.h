// The matrix built-ins: matrix_get/set/build*/multiply/transform_vertex/inverse and the script
// matrix stack of 51 entries (entry 0 the bottom, identity at start; lives for the process).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "value/value.h"

inline constexpr int32_t kMatrixStackSize = 51;

// matrix_build's rotation (degrees, about -x, -y, -z) with the scale on the columns.
Matrix Matrix_Build(float x, float y, float z, float xr, float yr, float zr, float xs, float ys, float zs);

// A new array of 16 reals in the result cell.
void Matrix_ToArrayResult(RValue& result, const Matrix& m);

int32_t MatrixStack_Top();
const Matrix& MatrixStack_Entry(int32_t index);
void MatrixStack_Reset();  // tests

// Registration in the GPU-state block's order: the first eleven (matrix_get … matrix_inverse),
// then, after the flush built-ins, the six matrix_stack_* ones.
void Matrix_RegisterBuiltins();
void MatrixStack_RegisterBuiltins();
// Both, for the "3D.." group until the GPU-state block registers them around its flush entries.
void MatrixFunctions_Register();
