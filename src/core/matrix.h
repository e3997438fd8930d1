// 4×4 single-precision matrices for the renderer and the matrix built-ins: 16 floats, row-major
// (m[r][c] at index 4r + c), translation in the fourth row, points as row vectors multiplied on the
// left (p' = p × M). Rotation angles are degrees; the perspective field of view is radians.
//
// Threading: pure functions.
#pragma once

struct Matrix {
  float m[16];
  float& at(int row, int column) { return m[4 * row + column]; }
  float at(int row, int column) const { return m[4 * row + column]; }
};

Matrix Matrix_Identity();
// destination = a × b. The destination may be one of the inputs.
void Matrix_Multiply(Matrix* destination, const Matrix& a, const Matrix& b);
Matrix Matrix_Product(const Matrix& a, const Matrix& b);
void Matrix_RotationX(Matrix* m, float degrees);
void Matrix_RotationY(Matrix* m, float degrees);
void Matrix_RotationZ(Matrix* m, float degrees);
// Normalises axis (x, y, z) in place; the sign convention is the transpose of the single-axis forms.
void Matrix_RotationAxis(Matrix* m, float axis[3], float degrees);
// Left-handed view matrix looking from eye at at.
void Matrix_LookAt(Matrix* m, const float eye[3], const float at[3], const float up[3]);
// Left-handed perspective projection; identity when the field of view or aspect is 0 or near = far.
void Matrix_Perspective(Matrix* m, float field_of_view, float aspect, float near_plane, float far_plane);
// Inverts in place from the cofactors; false (m unchanged) when the determinant is exactly 0.
bool Matrix_Invert(Matrix* m);
// The largest length of the three axis vectors (m0, m4, m8), (m1, m5, m9), (m2, m6, m10).
float Matrix_MaxScale(const float m[16]);
