// Step-wise motion planning: a straight step towards a goal that stops at obstacles, a
// potential-field step that turns away from them within a rotation limit, and both run ahead to
// record a route into a path, the instance put back where it stood afterwards.
//
// obj -3 means "any instance" (checkall) or "any solid instance"; any other value is an object or
// instance that must not be met.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

class CPath;
struct CInstance;

struct PotentialSettings {
  float maxrot = 30;   // largest turn in one step, and the turn made on the spot
  float rotstep = 10;  // angle between the directions tried
  float ahead = 3;     // the first probe lies ahead * step size away
  bool onspot = true;  // turn on the spot when no direction works
};
PotentialSettings& Motion_PotentialSettings();

// Degrees from (x1, y1) to (x2, y2), anticlockwise on screen with y down.
float Motion_PointDirection(float x1, float y1, float x2, float y2);
bool Motion_PlaceFreeFor(CInstance* inst, int32_t obj, bool checkall, float x, float y);
// True when the goal is reached or lies within one step.
bool Motion_LinearStep(CInstance* inst, int32_t obj, bool checkall, float x, float y, float step);
bool Motion_PotentialTryDirection(CInstance* inst, int32_t obj, bool checkall, float direction, float step);
bool Motion_PotentialStep(CInstance* inst, int32_t obj, bool checkall, float x, float y, float step);
// True when a route to the goal was recorded.
bool Motion_LinearPath(CInstance* inst, CPath* path, int32_t obj, bool checkall, float x, float y, float step);
bool Motion_PotentialPath(CInstance* inst, CPath* path, int32_t obj, bool checkall, float x, float y, float step,
                          float factor);
