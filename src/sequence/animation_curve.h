// Animation curves: a curve ("AnimationCurve") holds channels ("AnimationCurveChannel"), a channel
// holds points ("CurvePoint") and turns them into samples, (x, y) pairs it keeps until a point or
// a setting changes, and evaluates a position by linear interpolation between samples (linear,
// centripetal Catmull-Rom or cubic Bezier pieces). AnimationCurveTable holds the curves of the
// data file and the ones scripts make; free-standing curves (held by keyframe data) are outside it.
//
// Invariants: an empty sample list is always stale, so a curved channel with fewer than two points
// rebuilds (and says so on the debug console) at every use; the staleness test asks the points at
// most once per SequenceStampCounter() value; evaluation only touches the samples. One piece of a
// curved channel makes at most kCurveMaxPieceSamples samples whatever its iteration count.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/time_index.h"
#include "value/script_object.h"

struct CurveSample {
  float x;
  float y;
};

inline constexpr int32_t kCurveMaxPieceSamples = 65536;

struct CCurvePoint : CSequenceLaidOutObject {
  float posx = 0;
  float value = 0;
  float inHandleX = 0, inHandleY = 0;    // towards the previous point, as an offset
  float outHandleX = 0, outHandleY = 0;  // towards the next point

  CCurvePoint();
  static void InitPrototype(CCurvePoint* point);
};

struct CAnimationCurveChannel : CSequenceLaidOutObject {
  enum : int32_t { kLinear = 0, kCatmullRom = 1, kBezier = 2 };
  std::string name;
  int32_t type = kLinear;  // 1 Catmull-Rom, 2 Bezier, anything else linear
  int32_t iterations = 16;
  std::vector<CCurvePoint*> points;
  std::vector<CurveSample> samples;  // empty: stale
  TimeIndex sampleIndex;             // over the sample positions, when in order
  bool sampleIndexStale = true;      // set whenever the samples change

  CAnimationCurveChannel();
  static void InitPrototype(CAnimationCurveChannel* channel);
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void RefreshChangeStamp() override;

  bool IsDirty();
  void Rebuild();
  void RebuildCatmullRom();
  void RebuildBezier();
  // Rebuilds when stale and then takes a new stamp.
  void BringUpToDate();
  CurveSample* AddSample();
  const CurveSample* GetSamples(int32_t* count);
  float Evaluate(float position);
  [[gnu::noinline]] void IndexSamples();  // kept out of Evaluate's path
  // Replaces the points (each store recorded for the collector); the samples become stale.
  void SetPoints(const std::vector<CCurvePoint*>& list);
};

struct CAnimationCurve : CSequenceLaidOutObject {
  int32_t index = -1;  // slot in AnimationCurveTable, -1 when free-standing
  std::string name;
  std::vector<CAnimationCurveChannel*> channels;
  uint8_t createdInEditor = 0;

  CAnimationCurve();
  static void InitPrototype(CAnimationCurve* curve);
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void Free(bool keepMap) override;
  void ClearWeakRefs() override;
  void RefreshChangeStamp() override;
  void SetChannels(const std::vector<CAnimationCurveChannel*>& list);
};

double CatmullRom_KnotStep(double t, double x1, double y1, double x2, double y2, double alpha);
void AnimationCurve_ReserveScratch(int32_t pairs);
int32_t AnimationCurve_ScratchCapacity();

// The curve table: slots (a slot may be empty), the occupied count; grows by doubling from 1.
struct AnimationCurveTableState {
  std::vector<CAnimationCurve*> slots;
  int32_t count = 0;
};
AnimationCurveTableState& AnimationCurveTable();
// A new curve in the first empty slot, kept alive while there; null when no slot is found.
CAnimationCurve* AnimationCurve_Create();
// The curve at an index when the index names one (0 <= index < slot count, slot occupied).
CAnimationCurve* AnimationCurve_Get(int32_t index);
// Takes the curve out of the table (slot emptied, count lowered, keep-alive dropped).
void AnimationCurve_RemoveFromTable(CAnimationCurve* curve);
// Empties the table and the scratch without touching the curves (the collector owns them); for
// game restart and tests.
void AnimationCurve_ResetTable();
