#include "core/matrix.h"

#include <cmath>

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

void Normalise(float v[3]) {
  float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  v[0] /= length;
  v[1] /= length;
  v[2] /= length;
}

void Cross(float out[3], const float a[3], const float b[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

Matrix Matrix_Identity() {
  Matrix m{};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
  return m;
}

void Matrix_Multiply(Matrix* destination, const Matrix& a, const Matrix& b) {
  Matrix out;  // a separate result, so the destination may alias an input
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      out.m[4 * r + c] = a.m[4 * r] * b.m[c] + a.m[4 * r + 1] * b.m[4 + c] + a.m[4 * r + 2] * b.m[8 + c] +
                         a.m[4 * r + 3] * b.m[12 + c];
    }
  }
  *destination = out;
}

Matrix Matrix_Product(const Matrix& a, const Matrix& b) {
  Matrix out;
  Matrix_Multiply(&out, a, b);
  return out;
}

void Matrix_RotationX(Matrix* m, float degrees) {
  float t = degrees * kDegreesToRadians, c = std::cos(t), s = std::sin(t);
  *m = Matrix_Identity();
  m->at(1, 1) = c;
  m->at(1, 2) = -s;
  m->at(2, 1) = s;
  m->at(2, 2) = c;
}

void Matrix_RotationY(Matrix* m, float degrees) {
  float t = degrees * kDegreesToRadians, c = std::cos(t), s = std::sin(t);
  *m = Matrix_Identity();
  m->at(0, 0) = c;
  m->at(0, 2) = s;
  m->at(2, 0) = -s;
  m->at(2, 2) = c;
}

void Matrix_RotationZ(Matrix* m, float degrees) {
  float t = degrees * kDegreesToRadians, c = std::cos(t), s = std::sin(t);
  *m = Matrix_Identity();
  m->at(0, 0) = c;
  m->at(0, 1) = -s;
  m->at(1, 0) = s;
  m->at(1, 1) = c;
}

void Matrix_RotationAxis(Matrix* m, float axis[3], float degrees) {
  Normalise(axis);
  float x = axis[0], y = axis[1], z = axis[2];
  float theta = degrees * kDegreesToRadians, c = std::cos(theta), s = std::sin(theta), t = 1.0f - c;
  *m = Matrix{{t * x * x + c, t * x * y + z * s, t * x * z - y * s, 0.0f,  //
               t * x * y - z * s, t * y * y + c, t * y * z + x * s, 0.0f,  //
               t * x * z + y * s, t * y * z - x * s, t * z * z + c, 0.0f,  //
               0.0f, 0.0f, 0.0f, 1.0f}};
}

void Matrix_LookAt(Matrix* m, const float eye[3], const float at[3], const float up[3]) {
  float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
  Normalise(z);
  float up_n[3] = {up[0], up[1], up[2]};
  Normalise(up_n);
  float x[3];
  Cross(x, up_n, z);
  Normalise(x);
  float y[3];
  Cross(y, z, x);
  Normalise(y);
  *m = Matrix{{x[0], y[0], z[0], 0.0f,  //
               x[1], y[1], z[1], 0.0f,  //
               x[2], y[2], z[2], 0.0f,  //
               -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1.0f}};
}

void Matrix_Perspective(Matrix* m, float field_of_view, float aspect, float near_plane, float far_plane) {
  if (field_of_view == 0.0f || aspect == 0.0f || near_plane == far_plane) {
    *m = Matrix_Identity();
    return;
  }
  float y_scale = 1.0f / std::tan(field_of_view / 2.0f);
  *m = Matrix{};
  m->at(0, 0) = y_scale / aspect;
  m->at(1, 1) = y_scale;
  m->at(2, 2) = far_plane / (far_plane - near_plane);
  m->at(2, 3) = 1.0f;
  m->at(3, 2) = -near_plane * far_plane / (far_plane - near_plane);
}

bool Matrix_Invert(Matrix* m) {
  const float* a = m->m;
  float c[16];
  c[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
         a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  c[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
         a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  c[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
         a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  c[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
          a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  c[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
         a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  c[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
         a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  c[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
         a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  c[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
          a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  c[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
         a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  c[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
         a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  c[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
          a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  c[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
          a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  c[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
         a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  c[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
         a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  c[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
          a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  c[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
          a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  const float det = a[0] * c[0] + a[1] * c[4] + a[2] * c[8] + a[3] * c[12];
  if (det == 0.0f) return false;
  for (int i = 0; i < 16; ++i) m->m[i] = c[i] / det;
  return true;
}

float Matrix_MaxScale(const float m[16]) {
  auto length = [m](int i) { return std::sqrt(m[i] * m[i] + m[i + 4] * m[i + 4] + m[i + 8] * m[i + 8]); };
  return std::fmax(std::fmax(length(0), length(1)), length(2));
}
