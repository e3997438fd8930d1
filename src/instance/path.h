// Paths: control points (position and speed factor) and the computed polyline that instances
// follow, straight or smooth, open or closed; point edits, whole-path transforms, the global path
// table with its names, the PATH chunk, and the draw_path line strip.
//
// Invariant: an operation that changes points or settings only marks the computed list stale;
// reading any of the computed fields (computed, computedCount, length, and so GetPosition, drawing,
// path following, the path_get_* built-ins) recomputes it first, once, so that a run of edits
// costs one recompute and readers never see a stale list. Smooth paths subdivide at most 8 levels (2^8 - 1 points per span): a larger
// precision from the data file is clamped with a warning.
//
// Threading: main thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "instance/chunk_input.h"

struct PathPoint {
  float x, y, speed;
};
struct PathComputedPoint {
  float x, y, speed, l;  // l: polyline length from the first point
};

inline constexpr int32_t kPathMaxPrecision = 8;

// One draw_path vertex (the 16-byte position-and-colour format).
struct PathVertex {
  float x, y, z;
  uint32_t colour;
};
// Where draw_path vertices go until the renderer's batcher takes them: reserve gives room for
// `count` vertices of a primitive type (3: line strip) or null; depth and colour are the current
// drawing depth and draw colour with alpha.
struct PathDrawSink {
  PathVertex* (*reserve)(int32_t primitive, int32_t count) = nullptr;
  float (*depth)() = nullptr;
  uint32_t (*colour)() = nullptr;
};
void Path_SetDrawSink(const PathDrawSink& sink);
const PathDrawSink& Path_GetDrawSink();

class CPath;

// A field of the computed list: reading it brings the path up to date first. `raw` is for the
// path's own code, which fills it.
template <typename T>
class PathComputedField {
 public:
  explicit PathComputedField(const CPath* owner) : owner_(owner) {}
  PathComputedField(const PathComputedField&) = delete;
  PathComputedField& operator=(const PathComputedField&) = delete;
  inline operator T() const;
  T raw{};

 private:
  const CPath* owner_;
};

class CPath {
 public:
  CPath() = default;
  ~CPath();
  CPath(const CPath&) = delete;
  CPath& operator=(const CPath&) = delete;

  // Recomputes now (and clears the stale mark).
  void Compute();
  // Recomputes when an edit left the list stale.
  void Refresh() const {
    // Paths are table records, never const objects: the const readers may bring them up to date.
    if (stale) const_cast<CPath*>(this)->Compute();
  }
  void GetPosition(float f, float* x, float* y, float* speed) const;
  float GetX(float f) const;
  float GetY(float f) const;
  float GetSpeed(float f) const;
  int32_t AddPoint(float x, float y, float speed);
  void InsertPoint(int32_t index, float x, float y, float speed);
  void ChangePoint(int32_t index, float x, float y, float speed);
  void DeletePoint(int32_t index);
  void Clear();
  void Reverse();
  void Mirror();
  void Flip();
  void Rotate(float degrees);
  void Scale(float sx, float sy);
  void Shift(float dx, float dy);
  void Append(const CPath* other);
  // Replaces the points with `count` given ones and recomputes once (routes of many points).
  void SetPoints(const PathPoint* source, int32_t count);
  void Assign(const CPath* source);
  void SetKind(int32_t kind);
  void SetClosed(bool closed);
  void SetPrecision(int32_t precision);
  // The draw_path line strip through the draw sink; the vertex block or null when nothing is drawn.
  PathVertex* BuildDrawVertices(uint8_t absolute, float x, float y) const;

  int32_t pointCapacity = 0;
  PathPoint* points = nullptr;
  int32_t computedCapacity = 0;
  PathComputedField<PathComputedPoint*> computed{this};
  int32_t pointCount = 0;
  int32_t kind = 0;      // 1 smooth, anything else straight
  uint8_t closed = 1;
  int32_t precision = 4;
  PathComputedField<int32_t> computedCount{this};
  PathComputedField<float> length{this};

 private:
  // Edits set it; Compute clears it.
  bool stale = false;
  void Edited() { stale = true; }
  void AddComputed(float x, float y, float speed);
  void Subdivide(int32_t depth, const float* a, const float* b, const float* c);
  void Transform(float m00, float m01, float m10, float m11);
  void MakeRoom();
};

// The table.
bool Path_Load(const ChunkInput& in, std::string* error);
bool Path_Exists(int32_t id);
CPath* Path_Get(int32_t id);  // null for an empty or absent slot
const char* Path_GetName(int32_t id);
int32_t Path_Find(const char* name);
void Path_GetAllIds(std::vector<int32_t>* out);
int32_t Path_Add();
int32_t Path_Delete(int32_t id);
int32_t Path_Duplicate(int32_t id);
int32_t Path_Assign(int32_t target, int32_t source);
void Path_FreeAll();
int32_t Path_Count();

template <typename T>
inline PathComputedField<T>::operator T() const {
  owner_->Refresh();
  return raw;
}

// Inline: followers and draw_path sample it in tight loops.
inline void CPath::GetPosition(float f, float* x, float* y, float* speed) const {
  *x = 0;
  *y = 0;
  *speed = 100;
  Refresh();
  const int32_t count = computedCount.raw;
  const float total = length.raw;
  if (count <= 0) return;
  const PathComputedPoint* c = computed.raw;
  if (count == 1 || total == 0) {
    *x = c[0].x, *y = c[0].y, *speed = c[0].speed;
    return;
  }
  f = f < 0 ? 0 : (f > 1 ? 1 : f);
  if (f == 0) {
    *x = c[0].x, *y = c[0].y, *speed = c[0].speed;
    return;
  }
  if (f == 1) {
    const PathComputedPoint& e = c[count - 1];
    *x = e.x, *y = e.y, *speed = e.speed;
    return;
  }
  const float target = total * f;
  // The span starts at the last point i (at most count - 2) whose successor's length is at or
  // below the target: the first length above it, searched among points 1 .. count - 2.
  const PathComputedPoint* hit = std::upper_bound(c + 1, c + count - 1, target,
                                                  [](float t, const PathComputedPoint& p) { return t < p.l; });
  const int32_t i = int32_t(hit - (c + 1));
  const float l0 = c[i].l, l1 = c[i + 1].l;
  if (l1 - l0 == 0) {
    *x = c[i].x, *y = c[i].y, *speed = c[i].speed;
    return;
  }
  const float t = (target - l0) / (l1 - l0);
  *x = c[i].x + (c[i + 1].x - c[i].x) * t;
  *y = c[i].y + (c[i + 1].y - c[i].y) * t;
  *speed = c[i].speed + (c[i + 1].speed - c[i].speed) * t;
}

