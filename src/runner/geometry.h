// Geometry tests of the "Game.." built-ins, for hit testing without instances.
//
// Rectangle tests answer 0 (apart), 1 (the rectangle lies entirely inside the other shape) or 2
// (overlap, touching included). rectangle_in_rectangle normalises both rectangles;
// point_in_rectangle and rectangle_in_circle take the corners as given. Circles and rectangles
// compute in single precision, triangles in double; a NaN anywhere gives 0.
//
// Threading: pure functions.
#pragma once

#include "vm/builtins.h"

// Barycentric test: the edges from vertex 1 are inside, the edge from vertex 2 to 3 is not.
bool PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3);
int RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2);
int RectangleInTriangle(double sx1, double sy1, double sx2, double sy2, double x1, double y1, double x2, double y2,
                        double x3, double y3);
int RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float radius);
// The circle against the rectangle: 1 when the circle lies entirely inside.
int CircleInRectangle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float radius);

// The bodies of the six geometry built-ins and scheduler_resolution_set/get; null for other names.
vm::BuiltinFn Geometry_Builtin(const char* name);
