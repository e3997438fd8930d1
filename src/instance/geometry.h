// Instance geometry shared by bounding boxes, motion and the collision tests: the collision
// settings of the running game, the rounding rules, and rotated boxes with their separating-axis
// tests.
//
// Angles are degrees, anticlockwise on screen with y down; radians are computed in f32 with
// pi = 3.1415927. Rounding to a whole number rounds halves to even.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct CollisionSettings {
  bool compatibility = false;  // g_CollisionCompatibility: whole-pixel boxes, inclusive right/bottom
  bool treeHoldsAll = false;   // g_CollisionTreeHoldsAll: every instance belongs in a tree
  bool rollbackActive = false; // g_RollbackActive: managed instances stay out of the trees
};
CollisionSettings& Collision_Settings();

constexpr float kGeomPi = 3.1415927f;
inline float DegToRad(float deg) { return deg * kGeomPi / 180.0f; }

// Compatibility rounding: to a 32-bit integer, halves to even; NaN and values beyond the 32-bit
// range become -2147483648.
int32_t Geom_RoundInt(float v);
// Round to the nearest whole value (halves to even) without leaving float.
float Geom_Round(float v);
// v becomes round(v) when |v - round(v)| < 0.0001.
float Geom_Snap(float v);

enum CollisionMaskKind : int32_t {
  kMaskRectangle = 0,
  kMaskPrecise = 1,
  kMaskRotatedRectangle = 2,
  kMaskSkeleton = 3,
};

struct GeomPoint {
  float x, y;
};

// Corners of a collision rectangle after scale, rotation and translation: top-left, top-right,
// bottom-right, bottom-left of the unrotated box.
struct RotatedBox {
  GeomPoint p[4];
};

// Unit normal (-dy, dx) / length of the edge a -> b.
GeomPoint RotatedBox_EdgeNormal(GeomPoint a, GeomPoint b);
// The box's two axes: edges 0->1 and 1->2.
void RotatedBox_EdgeNormals(const RotatedBox& box, GeomPoint out[2]);
// Separating axes over both boxes' edge normals; touching intervals meet.
bool RotatedBox_OverlapsBox(const RotatedBox& a, const RotatedBox& b);
bool RotatedBox_ContainsPoint(const RotatedBox& box, float x, float y);
bool RotatedBox_OverlapsLine(const RotatedBox& box, float x1, float y1, float x2, float y2);
// The ellipse with centre (cx, cy) and half-widths rx, ry.
bool RotatedBox_OverlapsEllipse(const RotatedBox& box, float cx, float cy, float rx, float ry);
// The axis-aligned rect as a box of corners (x1, y1), (x2, y1), (x2, y2), (x1, y2).
RotatedBox RotatedBox_FromRect(float x1, float y1, float x2, float y2);

// The ellipse inscribed in the rect (any corner order) contains the point; double precision.
bool Ellipse_ContainsPoint(float x1, float y1, float x2, float y2, float x, float y);
