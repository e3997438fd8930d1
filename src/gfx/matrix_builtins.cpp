// The matrix_* built-ins and the script matrix stack.
#include <cmath>
#include <cstring>

#include "core/matrix.h"
#include "gfx/camera.h"
#include "gfx/device/device.h"
#include "gfx/matrix_stack.h"
#include "gfx/projection.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

// Lets scripts read, set, build and combine 4x4 matrices, which they hold as arrays of 16 reals. A
// body checks its arguments, turns arrays into Matrix values with ReadMatrix, computes in float
// and returns a new array through ResultArray. Setting the view or projection also updates the
// camera's view from both matrices. The script stack is separate state shared by the stack bodies
// and the MatrixStack_ functions; nothing here copies its top to the device, so a script does that
// itself with matrix_set.
constexpr float kDegToRad = 0.017453292f;

// top is the index of the current entry, not a count, and stays within 0 to 50. Entries above it
// are leftovers of earlier pushes.
struct MatrixStackState {
  Matrix entries[kMatrixStackSize];
  int32_t top = 0;
  MatrixStackState() { entries[0] = Matrix_Identity(); }
};

MatrixStackState& Stack() {
  // Built on the first call, so other code can use the stack without depending on the order in
  // which static objects are initialised.
  static MatrixStackState s;
  return s;
}

const RefArray* ArrayOf(const RValue* v) {
  return RValue_GetKind(v) == VALUE_ARRAY ? v->arr : nullptr;
}

// Reads 16 elements as reals rounded to float.
Matrix ReadMatrix(const RefArray* a) {
  Matrix m;
  // Does not look at the array's length: callers must have made sure that it holds at least 16
  // items.
  for (int i = 0; i < 16; ++i) {
    const RValue* c = &a->items[i];
    // Real cells are read directly; other kinds go through the argument conversion, with the cell
    // treated as argument 0 of its own list.
    m.m[i] = RValue_GetKind(c) == VALUE_REAL ? float(c->val) : float(vm::GetArgReal(c, 0));
  }
  return m;
}

void ResultArray(RValue& result, const float* values, int count) {
  vm::Array_MakeEmpty(&result);
  for (int i = count - 1; i >= 0; --i) {  // the last first: the array grows once
    RValue cell;
    RValue_SetReal(&cell, double(values[i]));
    vm::Array_SetElement(&result, &cell, nullptr, i);
  }
}


void F_MatrixGet(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t kind = vm::GetArgInt32(args, 0);
  // The unsigned comparison also rejects negative kinds, so one test guards the table index below.
  if (uint32_t(kind) > 2) {
    vm::RuntimeError("Illegal matrix type");
    return;
  }
  Matrix_ToArrayResult(result, Graphics_GetMatrices()[kind]);
}

void F_MatrixSet(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t kind = vm::GetArgInt32(args, 0);
  if (uint32_t(kind) > 2) {
    vm::RuntimeError("Illegal matrix type");
    return;
  }
  const RefArray* a = ArrayOf(&args[1]);
  if (!a) {
    vm::RuntimeError("Illegal argument type, expecting matrix");
    return;
  }
  if (a->length != 16) {
    vm::RuntimeError("Illegal matrix");
    return;
  }
  // The array is converted to a local copy before any device matrix changes.
  const Matrix m = ReadMatrix(a);
  const Matrix* cur = Graphics_GetMatrices();
  if (kind == 2) {
    Graphics_SetMatrix(kMatrixWorld, m.m);
  } else if (kind == 1) {
    // Copied by value, because cur points at the current matrices and the next call changes them.
    const Matrix view = cur[kMatrixView];
    Graphics_SetMatrix(kMatrixProjection, m.m);
    Graphics_UpdateViewFromMatrices(view, m, nullptr, nullptr);
  } else {
    // Identity with m[5] = -1 mirrors Y. The current projection is multiplied by it just for the
    // camera update; the device's projection stays as it is. The projection branch above passes
    // the script's matrix on without this step.
    Matrix flip = Matrix_Identity();
    flip.m[5] = -1.0f;
    const Matrix projection = Matrix_Product(cur[kMatrixProjection], flip);
    Graphics_SetMatrix(kMatrixView, m.m);
    Graphics_UpdateViewFromMatrices(m, projection, nullptr, nullptr);
  }
}

void F_MatrixBuildIdentity(RValue& result, void*, void*, int32_t, RValue*) { Matrix_ToArrayResult(result, Matrix_Identity()); }

void F_MatrixBuild(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Registered without padding, so an exact count is what makes reading nine arguments valid.
  if (argc != 9) {
    vm::RuntimeError("Illegal argument count or type");
    return;
  }
  float a[9];
  for (int i = 0; i < 9; ++i) a[i] = vm::GetArgFloat(args, i);
  Matrix_ToArrayResult(result, Matrix_Build(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]));
}

void F_MatrixBuildLookat(RValue& result, void*, void*, int32_t, RValue* args) {
  float a[9];
  for (int i = 0; i < 9; ++i) a[i] = vm::GetArgFloat(args, i);
  Matrix m;
  // The nine numbers are passed as three consecutive triples within the one array.
  Matrix_LookAt(&m, a, a + 3, a + 6);
  Matrix_ToArrayResult(result, m);
}

void F_MatrixBuildOrtho(RValue& result, void*, void*, int32_t, RValue* args) {
  const float w = vm::GetArgFloat(args, 0), h = vm::GetArgFloat(args, 1);
  const float zn = vm::GetArgFloat(args, 2), zf = vm::GetArgFloat(args, 3);
  Matrix m = Matrix_Identity();
  // Sizes or depths that would divide by zero give the identity instead of an error.
  if (w != 0 && h != 0 && zn != zf) {
    m = Matrix{};
    m.m[0] = 2.0f / w;
    m.m[5] = 2.0f / h;
    // These two terms map depth zn to 0 and zf to 1. With zn = 10 and zf = 110, m[10] is 0.01 and
    // m[14] is -0.1, so z = 10 gives 0 and z = 110 gives 1.
    m.m[10] = 1.0f / (zf - zn);
    m.m[14] = zn / (zn - zf);
    m.m[15] = 1.0f;
  }
  Matrix_ToArrayResult(result, m);
}

void F_MatrixBuildPerspective(RValue& result, void*, void*, int32_t, RValue* args) {
  const float w = vm::GetArgFloat(args, 0), h = vm::GetArgFloat(args, 1);
  const float zn = vm::GetArgFloat(args, 2), zf = vm::GetArgFloat(args, 3);
  // Unlike the orthographic builder, a zero size is an error here and leaves the result unset;
  // equal depths still give the identity.
  if (w == 0 || h == 0) {
    vm::RuntimeError("matrix_build_projection_perspective() - can't have width or height of zero");
    return;
  }
  Matrix m = Matrix_Identity();
  if (zn != zf) {
    m = Matrix{};
    m.m[0] = 2.0f * zn / w;
    m.m[5] = 2.0f * zn / h;
    // m[11] = 1 copies z into w, and the later division by w makes depth run from 0 to 1. With zn
    // = 1 and zf = 101, m[10] is 1.01 and m[14] is -1.01: z = 1 gives 0 / 1, and z = 101 gives 101
    // / 101.
    m.m[10] = zf / (zf - zn);
    m.m[11] = 1.0f;
    m.m[14] = -zn * zf / (zf - zn);
  }
  Matrix_ToArrayResult(result, m);
}

void F_MatrixBuildPerspectiveFov(RValue& result, void*, void*, int32_t, RValue* args) {
  const float fov = vm::GetArgFloat(args, 0), aspect = vm::GetArgFloat(args, 1);
  const float zn = vm::GetArgFloat(args, 2), zf = vm::GetArgFloat(args, 3);
  if (fov == 0 || aspect == 0) {
    vm::RuntimeError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    return;
  }
  Matrix m;
  // The script's angle is in degrees and is converted to radians here.
  Matrix_Perspective(&m, fov * kDegToRad, aspect, zn, zf);
  Matrix_ToArrayResult(result, m);
}

void F_MatrixMultiply(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Must come before the array checks, since args[1] does not exist in a shorter call.
  if (argc != 2) {
    vm::RuntimeError("Illegal argument count expected 2 got %d", argc);
    return;
  }
  const RefArray* a = ArrayOf(&args[0]);
  const RefArray* b = ArrayOf(&args[1]);
  if (!a || !b) {
    vm::RuntimeError("Illegal argument type expected array");
    return;
  }
  if (a->length != 16 || b->length != 16) {
    vm::RuntimeError("Illegal matrix expected array with 16 elements");
    return;
  }
  // The product depends on the order: the script's first argument is the first factor.
  Matrix_ToArrayResult(result, Matrix_Product(ReadMatrix(a), ReadMatrix(b)));
}

void F_MatrixTransformVertex(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const RefArray* a = ArrayOf(&args[0]);
  if (!a) {
    vm::RuntimeError("Illegal argument type");
    return;
  }
  if (a->length < 16) {  // never read past a short array
    vm::RuntimeError("Illegal matrix");
    return;
  }
  const Matrix m = ReadMatrix(a);
  const float x = vm::GetArgFloat(args, 1), y = vm::GetArgFloat(args, 2), z = vm::GetArgFloat(args, 3);
  // Four arguments mean a point with w = 1, and the transformed w is not returned. With m[12] = 10
  // in an otherwise identity matrix, (1, 2, 3) becomes (11, 2, 3). No division by w takes place in
  // either form.
  if (argc == 4) {
    const float out[3] = {m.m[0] * x + m.m[4] * y + m.m[8] * z + m.m[12],
                          m.m[1] * x + m.m[5] * y + m.m[9] * z + m.m[13],
                          m.m[2] * x + m.m[6] * y + m.m[10] * z + m.m[14]};
    ResultArray(result, out, 3);
    return;
  }
  // With an explicit w the translation is scaled by it, so w = 0 transforms a direction: the
  // example above then keeps x = 1.
  const float w = vm::GetArgFloat(args, 4);
  const float out[4] = {m.m[0] * x + m.m[4] * y + m.m[8] * z + m.m[12] * w,
                        m.m[1] * x + m.m[5] * y + m.m[9] * z + m.m[13] * w,
                        m.m[2] * x + m.m[6] * y + m.m[10] * z + m.m[14] * w,
                        m.m[3] * x + m.m[7] * y + m.m[11] * z + m.m[15] * w};
  ResultArray(result, out, 4);
}

void F_MatrixInverse(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc != 1) {
    vm::RuntimeError("matrix_inverse: Illegal argument count expected 1 got %d", argc);
    return;
  }
  const RefArray* a = ArrayOf(&args[0]);
  if (!a) {
    vm::RuntimeError("matrix_inverse: Illegal argument type expected array");
    return;
  }
  if (a->length != 16) {
    vm::RuntimeError("matrix_inverse: Illegal matrix expected array with 16 elements");
    return;
  }
  Matrix m = ReadMatrix(a);
  // When the inversion reports failure the result cell is left untouched and no error is raised
  // here.
  if (!Matrix_Invert(&m)) return;
  Matrix_ToArrayResult(result, m);
}

void F_MatrixStackPush(RValue&, void*, void*, int32_t argc, RValue* args) {
  MatrixStackState& s = Stack();
  // The last usable index is 50, so 50 pushes fit above the bottom entry.
  if (s.top >= kMatrixStackSize - 1) {
    vm::RuntimeError("matrix_stack_push() - stack is full");
    return;
  }
  ++s.top;  // raised first: it stays raised after the errors below
  if (argc < 1) {
    // A push without a matrix duplicates the current entry, which a script can then change and pop
    // again.
    s.entries[s.top] = s.entries[s.top - 1];
    return;
  }
  const RefArray* a = ArrayOf(&args[0]);
  if (!a) {
    vm::RuntimeError("matrix_stack_push() - argument must be matrix");
    return;
  }
  if (a->length == 0 || a->length != 16) {
    vm::RuntimeError("matrix_stack_push() - matrix not valid");
    return;
  }
  // Entries are cumulative: the new matrix is multiplied with the one below it. Pushing A and then
  // B on a fresh stack leaves the product of B and A, in that order, on top.
  s.entries[s.top] = Matrix_Product(ReadMatrix(a), s.entries[s.top - 1]);
}

void F_MatrixStackPop(RValue&, void*, void*, int32_t, RValue*) {
  MatrixStackState& s = Stack();
  // Popping at the bottom is no error. It puts top back to 0 and resets entry 0 to the identity,
  // dropping whatever matrix_stack_set stored there.
  if (--s.top < 0) {
    s.top = 0;
    s.entries[0] = Matrix_Identity();
  }
}

void F_MatrixStackSet(RValue&, void*, void*, int32_t argc, RValue* args) {
  const RefArray* a = argc == 1 ? ArrayOf(&args[0]) : nullptr;
  if (!a) {
    vm::RuntimeError("matrix_stack_set() - expects matrix");
    return;
  }
  if (a->length != 16) {
    vm::RuntimeError("matrix_stack_set() - Illegal matrix");
    return;
  }
  // Replaces the current entry outright; unlike a push, it does not multiply with the entry below.
  Stack().entries[Stack().top] = ReadMatrix(a);
}

void F_MatrixStackClear(RValue&, void*, void*, int32_t, RValue*) {
  Stack().top = 0;
  Stack().entries[0] = Matrix_Identity();
}

void F_MatrixStackTop(RValue& result, void*, void*, int32_t, RValue*) {
  Matrix_ToArrayResult(result, Stack().entries[Stack().top]);
}

void F_MatrixStackIsEmpty(RValue& result, void*, void*, int32_t, RValue*) {
  // Empty means that just the bottom entry is left, even if that entry was set to something other
  // than the identity.
  RValue_SetReal(&result, Stack().top == 0 ? 1.0 : 0.0);
}

}  // namespace

void Matrix_ToArrayResult(RValue& result, const Matrix& m) { ResultArray(result, m.m, 16); }

Matrix Matrix_Build(float x, float y, float z, float xr, float yr, float zr, float xs, float ys, float zs) {
  // The angles are negated first. With zr = 90 alone, SZ is -1 and CZ is 0, so m[1] is -ys and
  // m[4] is xs: the point (1, 0, 0) turns to (0, -ys, 0).
  const float SX = std::sin(-xr * kDegToRad), CX = std::cos(-xr * kDegToRad);
  const float SY = std::sin(-yr * kDegToRad), CY = std::cos(-yr * kDegToRad);
  const float SZ = std::sin(-zr * kDegToRad), CZ = std::cos(-zr * kDegToRad);
  Matrix m;
  // xs, ys and zs multiply the x, y and z outputs, so scaling acts along the fixed axes after the
  // rotation.
  m.m[0] = (CZ * CY - SX * SZ * SY) * xs;
  m.m[1] = (SZ * CY + SX * CZ * SY) * ys;
  m.m[2] = -SY * CX * zs;
  m.m[3] = 0;
  m.m[4] = -SZ * CX * xs;
  m.m[5] = CZ * CX * ys;
  m.m[6] = SX * zs;
  m.m[7] = 0;
  m.m[8] = (SX * SZ * CY + CZ * SY) * xs;
  m.m[9] = (SZ * SY - SX * CZ * CY) * ys;
  m.m[10] = CY * CX * zs;
  m.m[11] = 0;
  // The translation is stored unscaled and is therefore added last.
  m.m[12] = x, m.m[13] = y, m.m[14] = z, m.m[15] = 1;
  return m;
}

int32_t MatrixStack_Top() { return Stack().top; }
// The index is not checked, so keep it within 0 to MatrixStack_Top(). The reference points into
// the live stack and shows later changes.
const Matrix& MatrixStack_Entry(int32_t index) { return Stack().entries[index]; }
void MatrixStack_Reset() { Stack() = MatrixStackState{}; }

vm::BuiltinFn Matrix_Builtin(const char* name) {
  // Bodies reading a fixed number of arguments get undefined cells for the ones a call leaves out.
  static constexpr struct {
    const char* name;
    vm::BuiltinFn fn;
  } kBodies[] = {
      {"matrix_get", vm::Padded<F_MatrixGet, 1>},
      {"matrix_set", vm::Padded<F_MatrixSet, 2>},
      {"matrix_build_identity", F_MatrixBuildIdentity},
      {"matrix_build", F_MatrixBuild},
      {"matrix_build_lookat", vm::Padded<F_MatrixBuildLookat, 9>},
      {"matrix_build_projection_ortho", vm::Padded<F_MatrixBuildOrtho, 4>},
      {"matrix_build_projection_perspective", vm::Padded<F_MatrixBuildPerspective, 4>},
      {"matrix_build_projection_perspective_fov", vm::Padded<F_MatrixBuildPerspectiveFov, 4>},
      {"matrix_multiply", F_MatrixMultiply},
      {"matrix_transform_vertex", vm::Padded<F_MatrixTransformVertex, 5>},
      {"matrix_inverse", F_MatrixInverse},
      {"matrix_stack_push", F_MatrixStackPush},
      {"matrix_stack_pop", F_MatrixStackPop},
      {"matrix_stack_set", F_MatrixStackSet},
      {"matrix_stack_clear", F_MatrixStackClear},
      {"matrix_stack_top", F_MatrixStackTop},
      {"matrix_stack_is_empty", F_MatrixStackIsEmpty},
  };
  // Names are compared exactly, in table order; one that is not listed gives null.
  for (const auto& b : kBodies)
    if (std::strcmp(b.name, name) == 0) return b.fn;
  return nullptr;
}
