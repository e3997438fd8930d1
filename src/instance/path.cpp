#include "instance/path.h"
#include "core/asset_names.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "vm/errors.h"

namespace {

PathDrawSink& Sink() {
  // The renderer's batcher as draw_path's sink, set at start-up: functions only, the same for every
  // game.
  static PathDrawSink s;
  return s;
}

struct PathTable {
  std::vector<CPath*> paths;
  std::vector<std::string> names;
};

PathTable& T() {
  static PathTable t;
  return t;
}

// Bounds centre of the control points; an empty path has (0, 0).
void Centre(const CPath& p, float* cx, float* cy) {
  float minX = 1e8f, minY = 1e8f, maxX = -1e8f, maxY = -1e8f;
  for (int32_t i = 0; i < p.pointCount; ++i) {
    minX = std::min(minX, p.points[i].x);
    maxX = std::max(maxX, p.points[i].x);
    minY = std::min(minY, p.points[i].y);
    maxY = std::max(maxY, p.points[i].y);
  }
  *cx = (minX + maxX) / 2;
  *cy = (minY + maxY) / 2;
}

}  // namespace

void Path_SetDrawSink(const PathDrawSink& sink) { Sink() = sink; }
const PathDrawSink& Path_GetDrawSink() { return Sink(); }

// ---- CPath

CPath::~CPath() { Clear(); }

void CPath::Clear() {
  MemoryManager::Free(points);
  MemoryManager::Free(computed.raw);
  points = nullptr;
  computed.raw = nullptr;
  pointCapacity = computedCapacity = pointCount = computedCount.raw = 0;
  length.raw = 0;
  stale = false;
}

void CPath::AddComputed(float x, float y, float speed) {
  int32_t& count = computedCount.raw;
  if (count >= computedCapacity) {
    // Grows by half: routes of many points must not copy the list once per ten points.
    computedCapacity = count + count / 2 + 10;
    computed.raw = static_cast<PathComputedPoint*>(MemoryManager::ReAlloc(
        computed.raw, sizeof(PathComputedPoint) * size_t(computedCapacity), "CPath::computed", __LINE__));
  }
  computed.raw[count++] = PathComputedPoint{x, y, speed, 0};
}

void CPath::Subdivide(int32_t depth, const float* a, const float* b, const float* c) {
  if (depth <= 0) return;
  float m[3], ab[3], bc[3];
  for (int k = 0; k < 3; ++k) {
    m[k] = (a[k] + 2 * b[k] + c[k]) / 4;
    ab[k] = (a[k] + b[k]) / 2;
    bc[k] = (b[k] + c[k]) / 2;
  }
  const float dxa = b[0] - a[0], dya = b[1] - a[1];
  if (dxa * dxa + dya * dya > 16) Subdivide(depth - 1, a, ab, m);
  AddComputed(m[0], m[1], m[2]);
  const float dxc = b[0] - c[0], dyc = b[1] - c[1];
  if (dxc * dxc + dyc * dyc > 16) Subdivide(depth - 1, m, bc, c);
}

void CPath::Compute() {
  stale = false;
  int32_t& count = computedCount.raw;
  float& total = length.raw;
  count = 0;
  if (kind == 1) {
    const int32_t n = pointCount;
    if (n >= 1) {
      if (!closed) AddComputed(points[0].x, points[0].y, points[0].speed);
      const int32_t spans = closed ? n : n - 2;
      const int32_t depth = std::clamp(precision, 0, kPathMaxPrecision);
      for (int32_t i = 0; i < spans; ++i) {
        const PathPoint& p0 = points[i % n];
        const PathPoint& p1 = points[(i + 1) % n];
        const PathPoint& p2 = points[(i + 2) % n];
        const float a[3] = {(p0.x + p1.x) / 2, (p0.y + p1.y) / 2, (p0.speed + p1.speed) / 2};
        const float b[3] = {p1.x, p1.y, p1.speed};
        const float c[3] = {(p1.x + p2.x) / 2, (p1.y + p2.y) / 2, (p1.speed + p2.speed) / 2};
        Subdivide(depth, a, b, c);
      }
      if (!closed) {
        AddComputed(points[n - 1].x, points[n - 1].y, points[n - 1].speed);
      } else if (count > 0) {
        const PathComputedPoint first = computed.raw[0];
        AddComputed(first.x, first.y, first.speed);
      }
    }
  } else {
    for (int32_t i = 0; i < pointCount; ++i) AddComputed(points[i].x, points[i].y, points[i].speed);
    if (closed && pointCount > 0) AddComputed(points[0].x, points[0].y, points[0].speed);
  }
  total = 0;
  if (count > 0) computed.raw[0].l = 0;
  for (int32_t i = 1; i < count; ++i) {
    const float dx = computed.raw[i].x - computed.raw[i - 1].x;
    const float dy = computed.raw[i].y - computed.raw[i - 1].y;
    computed.raw[i].l = computed.raw[i - 1].l + std::sqrt(dx * dx + dy * dy);
  }
  if (count > 1) total = computed.raw[count - 1].l;
}

float CPath::GetX(float f) const {
  float x, y, s;
  GetPosition(f, &x, &y, &s);
  return x;
}
float CPath::GetY(float f) const {
  float x, y, s;
  GetPosition(f, &x, &y, &s);
  return y;
}
float CPath::GetSpeed(float f) const {
  float x, y, s;
  GetPosition(f, &x, &y, &s);
  return s;
}

void CPath::MakeRoom() {
  if (pointCount < pointCapacity) return;
  // Grows by half: a path built point by point must not copy itself once per six points.
  const int32_t grown = pointCount + std::max(6, pointCount / 2);
  points = static_cast<PathPoint*>(
      MemoryManager::ReAlloc(points, sizeof(PathPoint) * size_t(grown), "CPath::points", __LINE__));
  pointCapacity = grown;
}

int32_t CPath::AddPoint(float x, float y, float speed) {
  MakeRoom();
  points[pointCount++] = PathPoint{x, y, speed};
  Edited();
  return pointCount - 1;
}

void CPath::InsertPoint(int32_t index, float x, float y, float speed) {
  if (index < 0 || index > pointCount) return;
  MakeRoom();
  std::memmove(points + index + 1, points + index, sizeof(PathPoint) * size_t(pointCount - index));
  points[index] = PathPoint{x, y, speed};
  ++pointCount;
  Edited();
}

void CPath::ChangePoint(int32_t index, float x, float y, float speed) {
  if (index < 0 || index >= pointCount) return;
  points[index] = PathPoint{x, y, speed};
  Edited();
}

void CPath::DeletePoint(int32_t index) {
  if (index < 0 || index >= pointCount) return;
  std::memmove(points + index, points + index + 1, sizeof(PathPoint) * size_t(pointCount - index - 1));
  --pointCount;
  Edited();
}

void CPath::SetPoints(const PathPoint* source, int32_t count) {
  if (count < 0) count = 0;
  if (count > pointCapacity) {
    points = static_cast<PathPoint*>(
        MemoryManager::ReAlloc(points, sizeof(PathPoint) * size_t(count), "CPath::points", __LINE__));
    pointCapacity = count;
  }
  if (count > 0) std::memcpy(points, source, sizeof(PathPoint) * size_t(count));
  pointCount = count;
  Edited();
}

void CPath::Reverse() {
  if (pointCount < 2) return;
  std::reverse(points, points + pointCount);
  Edited();
}

void CPath::Transform(float m00, float m01, float m10, float m11) {
  float cx, cy;
  Centre(*this, &cx, &cy);
  for (int32_t i = 0; i < pointCount; ++i) {
    const float x = points[i].x - cx, y = points[i].y - cy;
    points[i].x = m00 * x + m01 * y + cx;
    points[i].y = m10 * x + m11 * y + cy;
  }
  Edited();
}

void CPath::Mirror() { Transform(-1, 0, 0, 1); }
void CPath::Flip() { Transform(1, 0, 0, -1); }
void CPath::Scale(float sx, float sy) { Transform(sx, 0, 0, sy); }

void CPath::Rotate(float degrees) {
  const float r = degrees * 3.1415927f / 180.0f;
  const float c = std::cos(r), s = std::sin(r);
  Transform(c, s, -s, c);
}

void CPath::Shift(float dx, float dy) {
  for (int32_t i = 0; i < pointCount; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  Edited();
}

void CPath::Append(const CPath* other) {
  if (!other || other->pointCount <= 0) return;
  // Copy first: the other path may be this one.
  const std::vector<PathPoint> add(other->points, other->points + other->pointCount);
  for (const PathPoint& p : add) {
    MakeRoom();
    points[pointCount++] = p;
  }
  Edited();
}

void CPath::Assign(const CPath* source) {
  if (!source || source == this) return;
  Clear();
  kind = source->kind;
  closed = source->closed;
  precision = source->precision;
  if (source->pointCount > 0) {
    points = static_cast<PathPoint*>(
        MemoryManager::AllocChecked(sizeof(PathPoint) * size_t(source->pointCount), "CPath::points", __LINE__));
    std::memcpy(points, source->points, sizeof(PathPoint) * size_t(source->pointCount));
    pointCount = pointCapacity = source->pointCount;
  }
  Edited();
}

void CPath::SetKind(int32_t k) {
  kind = k == 1 ? 1 : 0;
  Edited();
}

void CPath::SetClosed(bool c) {
  closed = c ? 1 : 0;
  Edited();
}

void CPath::SetPrecision(int32_t p) {
  precision = std::clamp(p, 0, kPathMaxPrecision);
  Edited();
}

PathVertex* CPath::BuildDrawVertices(uint8_t absolute, float x, float y) const {
  float x0, y0, s0;
  GetPosition(0, &x0, &y0, &s0);
  const float ox = absolute ? x : x - x0;
  const float oy = absolute ? y : y - y0;
  const int32_t n = int32_t(std::nearbyint(length * 0.25f));  // halves to even
  if (n <= 0) return nullptr;
  const int32_t count = n + (closed ? 1 : 0);
  const PathDrawSink& sink = Sink();
  if (!sink.reserve) return nullptr;
  PathVertex* v = sink.reserve(3, count);
  if (!v) return nullptr;
  const float z = sink.depth ? sink.depth() : 0.0f;
  const uint32_t colour = sink.colour ? sink.colour() : 0xFFFFFFFFu;
  for (int32_t k = 0; k < count; ++k) {
    float px, py, ps;
    GetPosition(float(k) / float(count), &px, &py, &ps);
    v[k] = PathVertex{px + ox, py + oy, z, colour};
  }
  return v;
}

// ---- the table

bool Path_Load(const ChunkInput& in, std::string* error) {
  AssetNames_Changed();
  using namespace chunkin;
  Path_FreeAll();
  uint32_t n = 0;
  if (!SlotTable(in, &n)) {
    *error = "PATH: slot count past the chunk";
    return false;
  }
  PathTable& t = T();
  t.paths.assign(n, nullptr);
  t.names.assign(n, std::string());
  // Slots sharing one record must not cost more points than the file has bytes for.
  uint64_t budget = in.imageSize / 12;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t offset = U32(in.body + 4 + 4ull * i);
    if (offset == 0) continue;
    const uint8_t* r = At(in, offset, 20);
    const char* what = nullptr;
    const char* name = nullptr;
    uint32_t points = 0;
    if (!r) {
      what = "record past the end of the file";
    } else {
      points = U32(r + 16);
      if (U32(r) != 0 && !(name = Text(in, U32(r)))) what = "name does not end inside the file";
      else if (!At(in, uint64_t(offset) + 20, uint64_t(points) * 12)) what = "point count past the end of the file";
      else if (points > budget) what = "more points than the file can hold";
      else budget -= points;
    }
    if (what) {
      *error = Error("PATH", i, what);
      Path_FreeAll();
      return false;
    }
    auto* p = new CPath;
    p->kind = int32_t(U32(r + 4));
    p->closed = U32(r + 8) != 0;
    uint32_t precision = U32(r + 12);
    if (precision > uint32_t(kPathMaxPrecision)) {
      DebugOutputConsole()->Output("Path %s: precision %u above %d, using %d\n", name ? name : "", precision,
                                   kPathMaxPrecision, kPathMaxPrecision);
      precision = kPathMaxPrecision;
    }
    p->precision = int32_t(precision);
    if (points > 0) {
      p->points = static_cast<PathPoint*>(
          MemoryManager::AllocChecked(sizeof(PathPoint) * uint64_t(points), "CPath::points", __LINE__));
      for (uint32_t k = 0; k < points; ++k) {
        const uint8_t* q = r + 20 + 12ull * k;
        p->points[k] = PathPoint{F32(q), F32(q + 4), F32(q + 8)};
      }
      p->pointCount = p->pointCapacity = int32_t(points);
    }
    p->Compute();
    t.paths[i] = p;
    t.names[i] = name ? name : "";
  }
  return true;
}

int32_t Path_Count() { return int32_t(T().paths.size()); }

CPath* Path_Get(int32_t id) {
  const auto& p = T().paths;
  return id >= 0 && size_t(id) < p.size() ? p[size_t(id)] : nullptr;
}

bool Path_Exists(int32_t id) { return Path_Get(id) != nullptr; }

const char* Path_GetName(int32_t id) { return Path_Exists(id) ? T().names[size_t(id)].c_str() : "<undefined>"; }

int32_t Path_Find(const char* name) {
  if (!name) return -1;
  const PathTable& t = T();
  for (size_t i = 0; i < t.paths.size(); ++i)
    if (t.paths[i] && t.names[i] == name) return int32_t(i);
  return -1;
}

void Path_GetAllIds(std::vector<int32_t>* out) {
  const PathTable& t = T();
  for (size_t i = 0; i < t.paths.size(); ++i)
    if (t.paths[i]) out->push_back(int32_t(i));
}

int32_t Path_Add() {
  AssetNames_Changed();
  PathTable& t = T();
  const int32_t id = int32_t(t.paths.size());
  t.paths.push_back(new CPath);
  t.names.push_back("__newpath" + std::to_string(id));
  return id;
}

int32_t Path_Delete(int32_t id) {
  AssetNames_Changed();
  if (!Path_Exists(id)) return 0;
  delete T().paths[size_t(id)];
  T().paths[size_t(id)] = nullptr;
  T().names[size_t(id)].clear();
  return 1;
}

int32_t Path_Duplicate(int32_t id) {
  CPath* source = Path_Get(id);
  if (!source) return -1;
  const int32_t copy = Path_Add();
  T().paths[size_t(copy)]->Assign(source);
  return copy;
}

int32_t Path_Assign(int32_t target, int32_t source) {
  CPath* s = Path_Get(source);
  if (!s || target < 0 || target >= Path_Count()) return 0;
  if (target == source) {
    vm::RuntimeError("ERROR: Can not assign a path to itself!");
    return 0;
  }
  CPath*& slot = T().paths[size_t(target)];
  if (!slot) slot = new CPath;
  slot->Assign(s);
  return 1;
}

void Path_FreeAll() {
  AssetNames_Changed();
  PathTable& t = T();
  for (CPath* p : t.paths) delete p;
  t.paths.clear();
  t.names.clear();
}
