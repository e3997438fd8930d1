/*
 * Turns a room-space view area into the view and projection matrices the device draws with, and
 * keeps that area, its axis-aligned bounds and the frustum in one static state. Control runs two
 * ways: Graphics_SetProjectionOrtho goes from an area to matrices, while
 * Graphics_UpdateViewFromMatrices recovers an area from matrices, and both refresh the bounds
 * through Graphics_SetViewBounds. The frustum is rebuilt on request, when the device's edit
 * counter has moved since the last build.
 */
#include "gfx/projection.h"

#include <cmath>

#include "gfx/device/batch.h"
#include "gfx/device/device.h"

namespace {

constexpr float kDegToRad = 0.017453292f;

struct ProjectionState {
  ViewGlobals view;
  ViewFrustum frustum{};
  uint64_t frustumEdits = 0;  // the view and projection the frustum was built from
  bool (*roomSize)(int*, int*) = nullptr;
};

ProjectionState& P() {
  static ProjectionState s;
  return s;
}

}  // namespace

ViewGlobals& Graphics_View() { return P().view; }

void Graphics_SetRoomSizeHook(bool (*roomSize)(int*, int*)) { P().roomSize = roomSize; }

void Graphics_SetViewBounds(float x, float y, float w, float h, float angle) {
  float* r = P().view.viewRect;
  if (std::fabs(angle) < 0.001f) {
    r[0] = x - 0.999f;
    r[1] = y - 0.999f;
    r[2] = x + w + 0.999f;
    r[3] = y + h + 0.999f;
    return;
  }
  const float s = std::fabs(std::sin(angle * kDegToRad)), c = std::fabs(std::cos(angle * kDegToRad));
  // Size of the upright box around the rotated area, centred on the same point. A 200 x 100 view
  // turned by 90 degrees gives W = 100 and H = 200, so the bounds run from x + 50 to x + 150 and
  // from y - 50 to y + 150.
  const float W = c * w + s * h, H = s * w + c * h;
  r[0] = x + (w - W) / 2;
  r[1] = y + (h - H) / 2;
  r[2] = x + (W + w) / 2;
  r[3] = y + (H + h) / 2;
}

void Graphics_BuildProjectionOrtho(float x, float y, float w, float h, float angle, Matrix* view,
                                   Matrix* projection) {
  const float cx = x + w / 2, cy = y + h / 2;
  const float r = -angle * kDegToRad;
  const float eye[3] = {cx, cy, -16000.0f};
  const float at[3] = {cx, cy, 0.0f};
  const float up[3] = {std::sin(r), std::cos(r), 0.0f};
  Matrix_LookAt(view, eye, at, up);
  // A zero width or height would divide by zero below, so such an area gets the identity
  // projection.
  if (w != 0 && h != 0) {
    *projection = Matrix{};
    projection->m[0] = 2.0f / w;
    projection->m[5] = 2.0f / -h;  // room y grows downwards on screen
    // Maps a view-space z of 1 to depth 0 and 32000 to depth 1.
    projection->m[10] = 1.0f / 31999.0f;
    projection->m[14] = -1.0f / 31999.0f;
    projection->m[15] = 1.0f;
  } else {
    *projection = Matrix_Identity();
  }
}

void Graphics_SetProjectionOrtho(float x, float y, float w, float h, float angle) {
  float* a = P().view.viewArea;
  a[0] = x, a[1] = y, a[2] = w, a[3] = h, a[4] = angle;
  Graphics_SetViewBounds(x, y, w, h, angle);
  // The area and its bounds are already stored, so they stay current even with no device.
  if (!Graphics_HasDevice()) return;
  Matrix v, p;
  Graphics_BuildProjectionOrtho(x, y, w, h, angle, &v, &p);
  Graphics_SetMatrices(nullptr, v.m, p.m);
}

void Graphics_UpdateViewFromMatrices(const Matrix& V, const Matrix& Pm, const Matrix* invV,
                                     const Matrix* invVP) {
  float* area = P().view.viewArea;
  // A non-zero m[11] feeds z into w, which marks a perspective projection; it has no fixed
  // rectangle, so the room's size is used.
  if (Pm.m[11] != 0) {
    int w = 1, h = 1;
    if (!P().roomSize || !P().roomSize(&w, &h)) w = h = 1;
    area[0] = 0, area[1] = 0, area[2] = float(w), area[3] = float(h), area[4] = 0;
  } else {
    Matrix iv = invV ? *invV : V;
    if (!invV) Matrix_Invert(&iv);  // a singular matrix stands in for its inverse
    Matrix ivp;
    if (invVP) {
      ivp = *invVP;
    } else {
      Matrix_Multiply(&ivp, V, Pm);
      Matrix_Invert(&ivp);
    }
    auto unproject = [&](float px, float py, float out[3]) {
      // Transforms (px, py, 0, 1) with no divide by w, which is enough because this branch has no
      // perspective term.
      for (int c = 0; c < 3; ++c) out[c] = px * ivp.m[c] + py * ivp.m[4 + c] + ivp.m[12 + c];
    };
    float A[3], B[3], C[3], D[3];
    unproject(-1, 0, A);
    unproject(1, 0, B);
    unproject(0, -1, C);
    unproject(0, 1, D);
    const float W[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    const float H[3] = {D[0] - C[0], D[1] - C[1], D[2] - C[2]};
    const float w2 = W[0] * W[0] + W[1] * W[1] + W[2] * W[2];
    const float h2 = H[0] * H[0] + H[1] * H[1] + H[2] * H[2];
    const float width = w2 > 0 ? std::sqrt(w2) : 0.0f;
    const float height = h2 > 0 ? std::sqrt(h2) : 0.0f;
    float angle = 0;
    if (height > 0) {  // a flat vertical extent keeps angle 0 instead of dividing by zero
      float ny = H[1] / height;
      const float nx = H[0] / height;
      // Rounding can push the ratio just past 1, where acos would give NaN.
      ny = ny < -1 ? -1 : (ny > 1 ? 1 : ny);
      float a = std::acos(ny);
      // acos covers only 0 to 180 degrees, so the sign of nx picks the other half: nx = -1 with ny
      // = 0 gives 270.
      if (nx < 0) a = 2.0f * float(M_PI) - a;
      angle = a / (2.0f * float(M_PI)) * 360.0f;
    }
    // The inverse view's translation is the eye, which sits over the centre of the area.
    area[0] = iv.m[12] - width / 2;
    area[1] = iv.m[13] - height / 2;
    area[2] = width;
    area[3] = height;
    area[4] = angle;
  }
  Graphics_SetViewBounds(area[0], area[1], area[2], area[3], area[4]);
}

void Frustum_FromMatrix(ViewFrustum* f, const Matrix& M) {
  float c[4][4];
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) c[j][k] = M.m[4 * k + j];
  for (int k = 0; k < 4; ++k) {
    f->planes[0][k] = c[3][k] + c[0][k];
    f->planes[1][k] = c[3][k] - c[0][k];
    f->planes[2][k] = c[3][k] - c[1][k];
    f->planes[3][k] = c[3][k] + c[1][k];
    // The near plane is the z column alone because clip depth starts at 0, not at -w.
    f->planes[4][k] = c[2][k];
    f->planes[5][k] = c[3][k] - c[2][k];
  }
  for (auto& p : f->planes) {
    // Only the normal's length counts, but d is scaled with it, so plane distances come out in
    // world units.
    const float l2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    if (!(l2 > 0)) continue;  // a degenerate plane stays as it is rather than turning to NaN
    const float inv = 1.0f / std::sqrt(l2);
    for (float& v : p) v *= inv;
  }
}

const ViewFrustum& Graphics_GetViewFrustum() {
  if (P().frustumEdits != Graphics_ViewProjectionEdits()) {
    const Matrix* m = Graphics_GetMatrices();
    Frustum_FromMatrix(&P().frustum, Matrix_Product(m[kMatrixView], m[kMatrixProjection]));
    P().frustumEdits = Graphics_ViewProjectionEdits();
  }
  return P().frustum;
}
