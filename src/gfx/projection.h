// The 2-D view projection: a view area (room rectangle, maybe rotated) turned into the device's
// view and projection matrices, the axis-aligned bounds used for culling (`g_ViewRect`), the
// view area derived back from arbitrary matrices, and the view frustum rebuilt lazily.
//
// Threading: main thread only.
#pragma once

#include "core/matrix.h"

struct ViewGlobals {
  float viewArea[5] = {0, 0, 0, 0, 0};  // g_ViewArea: x, y, width, height, angle (degrees)
  float viewRect[4] = {0, 0, 0, 0};     // g_ViewRect: left, top, right, bottom
};
ViewGlobals& Graphics_View();

struct ViewFrustum {
  float planes[6][4];  // left, right, top, bottom, near, far: (a, b, c, d) normalised
};

void Graphics_SetViewBounds(float x, float y, float width, float height, float angle);
// Builds the 2-D view V and projection P for a view area (what Graphics_SetProjectionOrtho loads).
void Graphics_BuildProjectionOrtho(float x, float y, float width, float height, float angle, Matrix* view,
                                   Matrix* projection);
void Graphics_SetProjectionOrtho(float x, float y, float width, float height, float angle);
// Derives g_ViewArea and g_ViewRect from the matrices; null inverses are computed here.
void Graphics_UpdateViewFromMatrices(const Matrix& view, const Matrix& projection, const Matrix* invView,
                                     const Matrix* invViewProjection);
void Frustum_FromMatrix(ViewFrustum* frustum, const Matrix& m);
const ViewFrustum& Graphics_GetViewFrustum();

// The running room's size for a perspective view area; null or false: 1 x 1.
void Graphics_SetRoomSizeHook(bool (*roomSize)(int* width, int* height));
