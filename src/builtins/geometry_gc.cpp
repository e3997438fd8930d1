// Geometry (single precision where the language computes in floats), the maths epsilon and the
// garbage-collector controls.
#include <cmath>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/conversions.h"
#include "vm/vm.h"

namespace builtins {
namespace {

// Implements the distance, direction, angle and dot-product built-ins, along with script access to
// the comparison epsilon and the garbage collector. Arguments are read through F as floats or
// through D as doubles, and the choice decides the precision of the whole calculation, although
// results are handed back as doubles. Angles are in degrees and run counter-clockwise with y
// pointing down. The epsilon and collector functions keep no state here and pass straight through
// to the VM and the collector.
constexpr float kPiF = 3.1415927f;

// A missing argument reads as zero, so the geometry built-ins need no argument count checks of
// their own.
inline float F(const RValue* args, int32_t argc, int32_t n) { return n < argc ? vm::GetArgFloat(args, n) : 0.0f; }
inline double D(const RValue* args, int32_t argc, int32_t n) { return n < argc ? vm::GetArgReal(args, n) : 0.0; }

// Results within 0.0001 of a whole number in magnitude become that number.
float SnapWhole(float v) {
  // modf cuts toward zero, so the fraction is what exceeds the whole part: 3.00005 becomes 3,
  // while 2.99995 has the fraction 0.99995 and stays. This clears the noise of float trigonometry,
  // where the cosine of 90 degrees comes out near -0.00000004 instead of zero.
  float whole;
  const float fraction = std::modf(v, &whole);
  return std::fabs(fraction) < 0.0001f ? whole : v;
}

}  // namespace

// The subtraction is done in float as well, so coordinates are rounded to single precision before
// they are compared.
void F_PointDistance(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const float dx = F(args, argc, 2) - F(args, argc, 0);
  const float dy = F(args, argc, 3) - F(args, argc, 1);
  SetReal(result, double(std::sqrt(dy * dy + dx * dx)));
}

void F_PointDistance3D(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const float dx = F(args, argc, 3) - F(args, argc, 0);
  const float dy = F(args, argc, 4) - F(args, argc, 1);
  const float dz = F(args, argc, 5) - F(args, argc, 2);
  SetReal(result, double(std::sqrt(dz * dz + dy * dy + dx * dx)));
}

void F_PointDirection(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const float dx = F(args, argc, 2) - F(args, argc, 0);
  const float dy = F(args, argc, 3) - F(args, argc, 1);
  float r;
  if (dx != 0.0f) {
    // atan2 gives -180 to 180 with y upward, and the next line mirrors it for y downward. From
    // (0,0) to (1,-1) the angle is -45 and the result 45; to (1,1) it is 45 and the result 315.
    const float a = std::atan2(dy, dx) * 180.0f / kPiF;
    r = a <= 0.0f ? -a : 360.0f - a;
  } else {
    // Vertical directions are answered exactly instead of through rounded trigonometry, and two
    // identical points give 0.
    r = dy > 0.0f ? 270.0f : (dy < 0.0f ? 90.0f : 0.0f);
  }
  SetReal(result, double(r));
}

void F_LengthdirX(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const float len = F(args, argc, 0), dir = F(args, argc, 1);
  SetReal(result, double(SnapWhole(len * std::cos(dir * kPiF / 180.0f))));
}

// The sine is negated because y grows downward: length 10 at 90 degrees gives -10.
void F_LengthdirY(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const float len = F(args, argc, 0), dir = F(args, argc, 1);
  SetReal(result, double(SnapWhole(-(len * std::sin(dir * kPiF / 180.0f)))));
}

void F_AngleDifference(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const float d = std::fmod(F(args, argc, 0) - F(args, argc, 1), 360.0f);
  // The first fmod leaves a value between -360 and 360, so adding 540 makes it positive and the
  // second fmod cannot go negative. The result lies from -180 up to, but not including, 180. For
  // 10 and 350: -340, then 200, then 20. A difference of exactly 180 comes out as -180.
  SetReal(result, double(std::fmod(d + 540.0f, 360.0f) - 180.0f));
}

void F_DotProduct(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, D(args, argc, 0) * D(args, argc, 2) + D(args, argc, 1) * D(args, argc, 3));
}

void F_DotProduct3D(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, D(args, argc, 0) * D(args, argc, 3) + D(args, argc, 1) * D(args, argc, 4) +
                      D(args, argc, 2) * D(args, argc, 5));
}

// Works in float, unlike the plain dot product. Neither vector may have zero length, because the
// divisor is the product of both lengths. (3,4) and (4,3) give 24 / 25 = 0.96.
void F_DotProductNormalised(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const float x1 = F(args, argc, 0), y1 = F(args, argc, 1), x2 = F(args, argc, 2), y2 = F(args, argc, 3);
  SetReal(result, double((x1 * x2 + y1 * y2) / (std::sqrt(x2 * x2 + y2 * y2) * std::sqrt(x1 * x1 + y1 * y1))));
}

void F_DotProduct3DNormalised(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const float x1 = F(args, argc, 0), y1 = F(args, argc, 1), z1 = F(args, argc, 2);
  const float x2 = F(args, argc, 3), y2 = F(args, argc, 4), z2 = F(args, argc, 5);
  SetReal(result, double((x1 * x2 + y1 * y2 + z1 * z2) /
                         (std::sqrt(x2 * x2 + y2 * y2 + z2 * z2) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1))));
}

// Without an argument the current epsilon is kept.
void F_MathSetEpsilon(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc >= 1) vm::Math_SetEpsilon(vm::GetArgReal(args, 0));
}

void F_MathGetEpsilon(RValue& result, void*, void*, int32_t, RValue*) { SetReal(result, vm::Compare_Epsilon()); }

// ---- Collector -----------------------------------------------------------------------------------

void F_GcCollect(RValue&, void*, void*, int32_t, RValue*) { GC_RequestCollect(); }

void F_GcEnable(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc >= 1) GC_Enable(vm::GetArgBool(args, 0));
}

void F_GcIsEnabled(RValue& result, void*, void*, int32_t, RValue*) { SetReal(result, GC_IsEnabled() ? 1 : 0); }

// The value is passed on as a 64-bit integer with no scaling, and the getter returns the same
// type.
void F_GcTargetFrameTime(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc >= 1) GC_SetTargetFrameTime(vm::GetArgInt64(args, 0));
}

void F_GcGetTargetFrameTime(RValue& result, void*, void*, int32_t, RValue*) {
  SetInt64(result, GC_GetTargetFrameTime());
}

// Takes one snapshot of the statistics and copies it into a new struct, so the figures belong
// together and do not change later. All of them are stored as reals, including the counts.
void F_GcGetStats(RValue& result, void*, void*, int32_t, RValue*) {
  const GCStats s = GC_GetStats();
  CScriptObject* o = NewStruct();
  SetObject(result, o);
  o->AddReal("objects_touched", double(s.objectsTouched));
  o->AddReal("objects_collected", double(s.objectsCollected));
  o->AddReal("traversal_time", double(s.traversalTime));
  o->AddReal("collection_time", double(uint32_t(s.collectionTime)));
  o->AddReal("gc_frame", double(s.gcFrame));
  o->AddReal("generation_collected", double(s.generationCollected));
  o->AddReal("num_generations", double(s.numGenerations));
  // One element per generation; the array length and the loop share kGCGenerationCount, so every
  // element is filled.
  RefArray* a = NewArray(kGCGenerationCount);
  for (int32_t g = 0; g < kGCGenerationCount; ++g) RValue_SetReal(&a->items[g], double(s.objectsInGeneration[g]));
  RValue cell;
  SetArray(cell, a);
  o->AddValue("num_objects_in_generation", &cell, 0);
  // The struct now refers to the array, so the collector is told of this new link; an array
  // without a collector object of its own has nothing to report.
  if (a->object) GC_WriteBarrier(o, a->object);
}

}  // namespace builtins
