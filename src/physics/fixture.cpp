// Fixture definitions, their table, and the validated Box2D shapes made from them at binding.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "instance/instance.h"
#include "instance/objects.h"
#include "physics/physics_internal.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

// Definitions live until deleted, or until the process ends.
std::unordered_map<uint32_t, std::unique_ptr<CPhysicsFixture>>& Table() {
  // Entries are held through unique_ptr, so a CPhysicsFixture pointer stays good while the map
  // grows and ends when its entry is erased.
  static std::unordered_map<uint32_t, std::unique_ptr<CPhysicsFixture>> table(1024);
  return table;
}
// Raised before use, so the first id is 1; deleting a fixture does not free its id for reuse.
uint32_t g_LastFixtureId = 0;

constexpr float kMinSeparation = b2_linearSlop;  // Box2D welds closer points and checks chains against it
constexpr float kMinPieceArea = 4 * FLT_EPSILON;  // Box2D's centroid check is area > epsilon

bool AllFinite(const std::vector<b2Vec2>& v) {
  for (const b2Vec2& p : v)
    if (!Finite(p.x) || !Finite(p.y)) return false;
  return true;
}

float Cross(b2Vec2 o, b2Vec2 a, b2Vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Gift wrapping as Box2D's polygon set-up does it: counter-clockwise (y up), collinear points
// dropped.
std::vector<b2Vec2> Hull(const std::vector<b2Vec2>& ps) {
  const int n = int(ps.size());
  int i0 = 0;
  // The rightmost point, or the lowest of several, is a corner of the hull, so the walk can start
  // and stop there.
  for (int i = 1; i < n; ++i)
    if (ps[i].x > ps[i0].x || (ps[i].x == ps[i0].x && ps[i].y < ps[i0].y)) i0 = i;
  std::vector<b2Vec2> hull;
  int ih = i0;
  // The guard caps the walk at n + 1 points should rounding keep it from coming back to i0.
  for (int guard = 0; guard <= n; ++guard) {
    hull.push_back(ps[ih]);
    int ie = 0;
    for (int j = 1; j < n; ++j) {
      if (ie == ih) {
        ie = j;
        continue;
      }
      const b2Vec2 r = ps[ie] - ps[ih], v = ps[j] - ps[ih];
      const float c = b2Cross(r, v);
      // A negative cross product means j lies clockwise of the best candidate and must replace it,
      // or it would fall outside the hull. On a tie the farther point wins, which skips points in
      // the middle of an edge.
      if (c < 0 || (c == 0 && v.LengthSquared() > r.LengthSquared())) ie = j;
    }
    ih = ie;
    if (ie == i0) break;
  }
  return hull;
}

// Sums a fan of triangles from v[0], positive for counter-clockwise order: a 2 by 1 box gives 1 +
// 1 = 2. Fewer than 3 points give 0.
float Area(const std::vector<b2Vec2>& v) {
  float a = 0;
  for (size_t i = 1; i + 1 < v.size(); ++i) a += 0.5f * Cross(v[0], v[i], v[i + 1]);
  return a;
}

bool PolygonPieces(const std::vector<b2Vec2>& src, b2Vec2 t, ShapePieces* out) {
  if (src.size() < 3) {
    Physics_Refuse("count >= 3", "the polygon has fewer than 3 points");
    return false;
  }
  if (!AllFinite(src)) {
    Physics_Refuse("b2IsValid(v)", "a polygon point is not a finite number");
    return false;
  }
  std::vector<b2Vec2> ps;
  ps.reserve(src.size());
  // The offset is added before distances are measured, because rounding far from the origin can
  // bring separate points together.
  for (const b2Vec2& p : src) ps.push_back(p + t);
  for (size_t i = 0; i < ps.size(); ++i)
    for (size_t j = i + 1; j < ps.size(); ++j)
      if (b2DistanceSquared(ps[i], ps[j]) < kMinSeparation * kMinSeparation) {
        Physics_Refuse("b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop",
                       "two polygon points are less than 0.005 m apart");
        return false;
      }
  const std::vector<b2Vec2> hull = Hull(ps);
  if (hull.size() < 3 || Area(hull) <= kMinPieceArea) {
    Physics_Refuse("area > b2_epsilon", "the polygon's points are collinear");
    return false;
  }
  // A fan from the first hull point: pieces of at most 8 vertices sharing their edges.
  std::vector<std::vector<b2Vec2>> fans;
  for (size_t i = 1; i + 1 < hull.size();) {
    std::vector<b2Vec2> piece{hull[0]};
    // Each piece is hull[0] plus at most 7 more points. A hull of 10 gives points 0 to 7, then 0,
    // 7, 8 and 9. The next piece begins at `last`, not after it, or a gap would be left between
    // them.
    const size_t last = std::min(hull.size() - 1, i + size_t(b2_maxPolygonVertices) - 2);
    for (size_t k = i; k <= last; ++k) piece.push_back(hull[k]);
    // The whole hull can pass while one thin piece is still too small for Box2D.
    if (Area(piece) <= kMinPieceArea) {
      Physics_Refuse("area > b2_epsilon", "the polygon's points are collinear");
      return false;
    }
    fans.push_back(std::move(piece));
    i = last;
  }
  out->kind = ShapeKind::Polygon;
  out->outline = hull;
  out->polygons.resize(fans.size());
  for (size_t k = 0; k < fans.size(); ++k) out->polygons[k].Set(fans[k].data(), int32_t(fans[k].size()));
  return true;
}

}  // namespace

// Raises the bare check text when Physics_DebugChecks is on, otherwise the running builtin's name
// and a readable problem, such as "physics: the edge has no length" when no builtin is current.
// Callers return false themselves afterwards.
void Physics_Refuse(const char* check, const char* problem) {
  if (Physics_DebugChecks()) {
    vm::RuntimeError("%s", check);
    return;
  }
  const vm::BuiltinFunction* entry = vm::Builtin_Current();
  vm::RuntimeError("%s: %s", entry ? entry->name : "physics", problem);
}

CPhysicsFixture* PhysicsFixture_Create() {
  auto f = std::make_unique<CPhysicsFixture>();
  f->id = ++g_LastFixtureId;
  CPhysicsFixture* out = f.get();
  Table()[out->id] = std::move(f);
  return out;
}

CPhysicsFixture* PhysicsFixture_Find(int64_t id) {
  // The range test comes before narrowing, or 4294967297 would be cut to 1 and find another
  // fixture.
  if (id < 0 || id > int64_t(UINT32_MAX)) return nullptr;
  auto it = Table().find(uint32_t(id));
  return it == Table().end() ? nullptr : it->second.get();
}

bool PhysicsFixture_Delete(int64_t id) {
  CPhysicsFixture* f = PhysicsFixture_Find(id);
  if (!f) return false;
  Table().erase(f->id);
  return true;
}

size_t PhysicsFixture_Count() { return Table().size(); }

// Each shape setter begins here, so points or a radius from an earlier shape do not linger.
// Density, friction and restitution are left as they were.
void CPhysicsFixture::ClearShape() {
  kind = ShapeKind::None;
  verts.clear();
  points.clear();
  capacity = 0;
  hasPoints = false;
  radius = 0;
}

void CPhysicsFixture::SetCircleShape(float r) {
  ClearShape();
  kind = ShapeKind::Circle;
  radius = r;
}

// `w` and `h` are half sizes: 2 and 1 make a box 4 wide and 2 high. hasPoints stays false, so
// AddPoint takes no more points and FinaliseShape leaves these corners alone.
void CPhysicsFixture::SetBoxShape(float w, float h) {
  ClearShape();
  kind = ShapeKind::Polygon;
  verts = {{-w, -h}, {w, -h}, {w, h}, {-w, h}};
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
  ClearShape();
  kind = ShapeKind::Edge;
  verts = {{x1, y1}, {x2, y2}};
  points = verts;
  capacity = 2;
  hasPoints = true;
}

void CPhysicsFixture::SetPolygonShape() {
  ClearShape();
  kind = ShapeKind::Polygon;
  hasPoints = true;
  capacity = kMaxPolygonPoints;
}

void CPhysicsFixture::SetChainShape(bool loop) {
  ClearShape();
  kind = ShapeKind::Chain;
  chainLoop = loop;
  hasPoints = true;
  capacity = kMaxPolygonPoints;
}

// Tests the other points against each edge's line, with a small allowance for rounding on straight
// runs. For (0, 0), (1, 0), (1, 1) the first edge gives the last point +1, which passes; the
// reverse order gives -1 and fails.
bool CPhysicsFixture::CheckPolygon() const {
  const size_t n = points.size();
  if (n < 3) return true;
  for (size_t i = 0; i < n; ++i) {
    const b2Vec2 p = points[i], e = points[(i + 1) % n] - p;
    for (size_t j = 0; j < n; ++j) {
      if (j == i || j == (i + 1) % n) continue;
      const float c = (points[j].y - p.y) * e.x - (points[j].x - p.x) * e.y;
      if (c <= -0.00001f) return false;
    }
  }
  return true;
}

bool CPhysicsFixture::AddPoint(float x, float y) {
  if (kind == ShapeKind::None) {
    vm::RuntimeError("physics_fixture_add_point called without shape having been set");
    return false;
  }
  if (kind == ShapeKind::Polygon && hasPoints) {
    if (int32_t(points.size()) >= kMaxPolygonPoints) return false;
    points.push_back({x, y});
    // Runs after every added point, so a polygon has to be convex at each stage and not just when
    // finished.
    if (!CheckPolygon()) {
      vm::RuntimeError("ERROR: The polygon shape for fixture %u is concave or ordered anti-clockwise", id);
      return false;
    }
    return true;
  }
  if (kind == ShapeKind::Chain) {
    if (int32_t(points.size()) >= capacity) capacity = int32_t(points.size()) * 3 / 2;
    points.push_back({x, y});
    return true;
  }
  return false;
}

// Has to run after the last AddPoint and before the shape is built, because BuildShape reads
// `verts`, not `points`. An edge already has its `verts` from SetEdgeShape.
bool CPhysicsFixture::FinaliseShape(CInstance* inst) {
  if (!hasPoints) return true;
  if (kind == ShapeKind::Polygon) {
    if (points.size() < 3) {
      vm::RuntimeError("Too few vertices in polygon shape fixture for %s",
                       inst && inst->object ? Object_GetName(inst->object_index) : "<undefined>");
      return false;
    }
    verts = points;
  } else if (kind == ShapeKind::Chain) {
    verts = points;
  }
  return true;
}

namespace {

// `t` moves the shape within the body. A definition with no shape returns false without raising an
// error.
bool BuildShape(const CPhysicsFixture& def, b2Vec2 t, ShapePieces* out) {
  out->kind = def.kind;
  switch (def.kind) {
    case ShapeKind::None:
      return false;
    case ShapeKind::Circle:
      if (!Finite(def.radius) || !Finite(t.x) || !Finite(t.y)) {
        Physics_Refuse("b2IsValid(radius)", "the circle's radius or place is not a finite number");
        return false;
      }
      out->circle.m_radius = def.radius;
      out->circle.m_p = t;
      return true;
    case ShapeKind::Polygon:
      return PolygonPieces(def.verts, t, out);
    case ShapeKind::Edge: {
      const b2Vec2 a = def.verts[0] + t, b = def.verts[1] + t;
      if (!Finite(a.x) || !Finite(a.y) || !Finite(b.x) || !Finite(b.y)) {
        Physics_Refuse("b2IsValid(v)", "an edge point is not a finite number");
        return false;
      }
      if (b2DistanceSquared(a, b) < kMinSeparation * kMinSeparation) {
        Physics_Refuse("b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop", "the edge has no length");
        return false;
      }
      out->edge.SetTwoSided(a, b);
      return true;
    }
    case ShapeKind::Chain: {
      const size_t n = def.verts.size();
      if (n < (def.chainLoop ? 3u : 2u)) {
        Physics_Refuse(def.chainLoop ? "count >= 3" : "count >= 2",
                       def.chainLoop ? "a looped chain needs at least 3 points" : "a chain needs at least 2 points");
        return false;
      }
      if (!AllFinite(def.verts) || !Finite(t.x) || !Finite(t.y)) {
        Physics_Refuse("b2IsValid(v)", "a chain point is not a finite number");
        return false;
      }
      out->chain.clear();
      for (const b2Vec2& p : def.verts) out->chain.push_back(p + t);
      // A loop has one more edge, from the last point back to the first: 4 points give 4 edges
      // looped and 3 open. Just neighbours are compared, so a chain may return to an earlier
      // place.
      const size_t edges = def.chainLoop ? n : n - 1;
      for (size_t i = 0; i < edges; ++i)
        if (b2DistanceSquared(out->chain[i], out->chain[(i + 1) % n]) <= kMinSeparation * kMinSeparation) {
          Physics_Refuse("b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop", "the chain repeats a point");
          return false;
        }
      out->loop = def.chainLoop;
      return true;
    }
  }
  return false;
}

}  // namespace

bool Physics_MassFits(const b2Shape* const* shapes, size_t count, float density) {
  if (!(density > 0)) return true;  // goes in as 0: no mass
  // Box2D subtracts m|c|^2 from the inertia about the body origin and asserts that the rest is
  // above 0, in floats. Each fixture keeps a clear margin so that any sum of them keeps one too.
  constexpr double kMinMass = 1e-18, kMaxMass = 1e18, kMaxInertia = 1e30, kMargin = 32 * double(FLT_EPSILON);
  double mass = 0, mx = 0, my = 0, inertia = 0;
  for (size_t k = 0; k < count; ++k) {
    b2MassData md;
    shapes[k]->ComputeMass(&md, density);
    if (md.mass == 0 && md.I == 0) continue;  // edges and chains
    if (!Finite(md.mass) || !Finite(md.I) || !md.center.IsValid() || !(md.mass >= kMinMass) ||
        !(md.I >= 0))
      return false;
    mass += md.mass;
    mx += double(md.mass) * md.center.x;
    my += double(md.mass) * md.center.y;
    inertia += md.I;
  }
  // Edges and chains alone have no mass, and the division below needs one.
  if (mass == 0) return true;
  if (mass > kMaxMass || inertia > kMaxInertia) return false;
  const double cx = mx / mass, cy = my / mass;
  // What is left after moving the inertia to the centre of mass must be a clear share of the
  // total. A circle of mass 1 and radius 1 at x = 3 has 9.5 - 9 = 0.5 left and passes. At x = 1000
  // the same 0.5 is left of 1000000.5, below a margin of about 3.8, and it fails.
  return inertia - mass * (cx * cx + cy * cy) >= kMargin * inertia;
}

// Checks a definition without touching a body, so a refusal leaves the world unchanged. `out`
// should be fresh, since polygons left from an earlier call would be weighed along with a new
// circle.
bool Physics_BuildPieces(const CPhysicsFixture& def, b2Vec2 t, ShapePieces* out) {
  if (!Finite(def.density) || !Finite(def.friction) || !Finite(def.restitution)) {
    Physics_Refuse("b2IsValid(density) && density >= 0.0f",
                   "the density, friction or restitution is not a finite number");
    return false;
  }
  if (!BuildShape(def, t, out)) return false;
  std::vector<const b2Shape*> shapes;
  if (out->kind == ShapeKind::Circle) shapes.push_back(&out->circle);
  for (const b2PolygonShape& p : out->polygons) shapes.push_back(&p);
  if (!Physics_MassFits(shapes.data(), shapes.size(), def.density)) {
    Physics_Refuse("m_I > 0.0f", "the density and shape give a mass or inertia out of range");
    return false;
  }
  return true;
}

namespace {

void MakeChain(b2ChainShape* shape, const std::vector<b2Vec2>& v, bool loop) {
  if (loop) {
    shape->CreateLoop(v.data(), int32_t(v.size()));
    return;
  }
  // Ghosts continue the end edges straight on.
  const size_t n = v.size();
  // For a chain starting (0, 0), (1, 0) the first ghost is (-1, 0). The indexing needs at least 2
  // points, which BuildShape has checked.
  shape->CreateChain(v.data(), int32_t(n), v[0] + (v[0] - v[1]), v[n - 1] + (v[n - 1] - v[n - 2]));
}

}  // namespace

// Expects pieces accepted by Physics_BuildPieces and a world that is not in the middle of a step,
// when Box2D does not create fixtures. Each piece carries the same `bound` pointer, which lets
// contacts on separate pieces meet in one record, so `bound` must outlive them.
void Physics_CreatePieces(b2Body* body, const CPhysicsFixture& def, const ShapePieces& pieces,
                          PhysicsBoundFixture* bound) {
  b2FixtureDef fd;
  fd.friction = def.friction;
  fd.restitution = def.restitution;
  fd.density = def.density > 0 ? def.density : 0;  // negative density goes in as 0
  fd.isSensor = def.sensor;
  fd.userData.pointer = reinterpret_cast<uintptr_t>(bound);
  bound->kind = pieces.kind;
  auto add = [&](const b2Shape* shape) {
    // CreateFixture clones the shape, so the local chains below can go out of scope afterwards.
    fd.shape = shape;
    bound->pieces.push_back(body->CreateFixture(&fd));
  };
  switch (pieces.kind) {
    case ShapeKind::Circle: add(&pieces.circle); break;
    case ShapeKind::Edge: add(&pieces.edge); break;
    case ShapeKind::Polygon:
      bound->outline = pieces.outline;
      for (const b2PolygonShape& p : pieces.polygons) add(&p);
      break;
    case ShapeKind::Chain: {
      // Box2D chains collide from one side only: a second chain of the opposite winding.
      b2ChainShape forward, backward;
      MakeChain(&forward, pieces.chain, pieces.loop);
      std::vector<b2Vec2> reversed(pieces.chain.rbegin(), pieces.chain.rend());
      MakeChain(&backward, reversed, pieces.loop);
      add(&forward);
      add(&backward);
      break;
    }
    case ShapeKind::None: break;
  }
}

// Frees every definition, so pointers from PhysicsFixture_Find end here, and ids start again at 1.
void PhysicsFixtures_Reset() {
  Table().clear();
  g_LastFixtureId = 0;
}
