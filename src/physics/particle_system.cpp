// The particle solver and its bookkeeping (see particle_system.h).
#include "physics/particle_system.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// Solver strengths, as fractions of what one step can undo.
constexpr float kPressureStrength = 0.05f;
// Caps the pressure from crowding. At 0.05 for each unit of weight above 1, the cap is reached at
// weight 6, since 0.05 * 5 = 0.25; packing tighter pushes no harder.
constexpr float kMaxPressure = 0.25f;
// Weight a particle may carry before it builds up any pressure.
constexpr float kMinWeight = 1.0f;
constexpr float kViscousStrength = 0.25f;
constexpr float kPowderStrength = 0.5f;
constexpr float kTensionPressure = 0.2f;
constexpr float kTensionNormal = 0.2f;
constexpr float kSpringStrength = 0.25f;
constexpr float kElasticStrength = 0.25f;
constexpr float kEjectionStrength = 0.1f;
// Lattice points a group may cover: a larger shape is refused rather than filled.
constexpr int64_t kMaxLatticePoints = int64_t(1) << 20;

// Positive when b lies counter-clockwise of a. The hull, the point test and the spin sums all
// depend on this sign.
float Cross(b2Vec2 a, b2Vec2 b) { return a.x * b.y - a.y * b.x; }

// Monotone chain, counter-clockwise, collinear points dropped.
std::vector<b2Vec2> ConvexHull(std::vector<b2Vec2> ps) {
  // Ties in x are ordered by y, which gives the chain a definite start and end and puts equal
  // points side by side for std::unique.
  std::sort(ps.begin(), ps.end(), [](b2Vec2 a, b2Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  ps.erase(std::unique(ps.begin(), ps.end(), [](b2Vec2 a, b2Vec2 b) { return a.x == b.x && a.y == b.y; }), ps.end());
  if (ps.size() < 3) return {};
  std::vector<b2Vec2> h(ps.size() * 2);
  size_t k = 0;
  for (size_t i = 0; i < ps.size(); ++i) {
    while (k >= 2 && Cross(h[k - 1] - h[k - 2], ps[i] - h[k - 2]) <= 0) --k;
    h[k++] = ps[i];
  }
  // The post-decrement skips the last point, which already ends the lower chain. The bound t stops
  // the upper chain from popping points that belong to the lower one.
  for (size_t i = ps.size() - 1, t = k + 1; i-- > 0;) {
    while (k >= t && Cross(h[k - 1] - h[k - 2], ps[i] - h[k - 2]) <= 0) --k;
    h[k++] = ps[i];
  }
  // The walk ends where it began, so the last entry repeats the first. A square leaves k at 5 and
  // a hull of 4.
  h.resize(k - 1);
  float area = 0;
  // The sum is twice the enclosed area. Points on a line give about 0 and come back as an empty
  // hull, the same result as having too few points.
  for (size_t i = 0; i < h.size(); ++i) area += Cross(h[i], h[(i + 1) % h.size()]);
  if (h.size() < 3 || !(area > 1e-12f)) return {};
  return h;
}

// Floor, not truncation, so that -0.3 falls in cell -1 and cell 0 is no wider than the rest. The
// clamp keeps the conversion to int in range and leaves room for the +1 and -1 of neighbour
// look-ups.
int32_t CellCoord(float v) {
  const float f = std::floor(v);
  return f > 1e9f ? 1000000000 : f < -1e9f ? -1000000000 : int32_t(f);
}

// Unsigned arithmetic lets the products wrap. Different cells can share a hash, so whoever reads a
// bucket must also compare the stored cell coordinates.
uint32_t CellHash(int32_t x, int32_t y) { return uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u; }

// Signed distance from a fixture child to p, and the unit normal from the shape towards p.
void ShapeDistance(const b2Fixture* f, int32_t child, b2Vec2 p, float* distance, b2Vec2* normal) {
  const b2Transform& xf = f->GetBody()->GetTransform();
  const b2Shape* s = f->GetShape();
  const b2Vec2 local = b2MulT(xf, p);
  b2Vec2 d(0, 0);
  float dist = 0;
  // Closest point on a segment: t is held to 0..1 so that points past an end measure to that end.
  // A zero-length segment is treated as its first point.
  auto segment = [&](b2Vec2 a, b2Vec2 b) {
    const b2Vec2 e = b - a;
    const float len2 = e.LengthSquared();
    float t = len2 > 0 ? b2Dot(local - a, e) / len2 : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    d = local - (a + t * e);
    dist = d.Length();
  };
  switch (s->GetType()) {
    case b2Shape::e_circle: {
      const auto* c = static_cast<const b2CircleShape*>(s);
      d = local - c->m_p;
      dist = d.Length() - c->m_radius;
      break;
    }
    case b2Shape::e_polygon: {
      const auto* poly = static_cast<const b2PolygonShape*>(s);
      float best = -b2_maxFloat;
      b2Vec2 bestNormal(0, 1);
      for (int32 i = 0; i < poly->m_count; ++i) {
        const float dot = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
        // Keeps the face with the largest separation. Inside the polygon every separation is 0 or
        // less, and the largest marks the shallowest way out: in a box of half-width 1, a point at
        // (0.8, 0) gives -0.2 and the normal +x.
        if (dot > best) best = dot, bestNormal = poly->m_normals[i];
      }
      if (best > 0) {
        // Outside: the nearer of the face and the corners.
        b2Vec2 nearest = best * bestNormal;
        float nearest2 = best * best;
        for (int32 i = 0; i < poly->m_count; ++i) {
          const b2Vec2 v = local - poly->m_vertices[i];
          if (v.LengthSquared() < nearest2) nearest = v, nearest2 = v.LengthSquared();
        }
        d = nearest;
        dist = std::sqrt(nearest2);
      } else {
        d = bestNormal;
        dist = best;
      }
      break;
    }
    case b2Shape::e_edge: {
      const auto* e = static_cast<const b2EdgeShape*>(s);
      // Edges and chain links have no inside: the distance is not negative, and the normal points
      // to whichever side p is on.
      segment(e->m_vertex1, e->m_vertex2);
      break;
    }
    case b2Shape::e_chain: {
      b2EdgeShape e;
      static_cast<const b2ChainShape*>(s)->GetChildEdge(&e, child);
      segment(e.m_vertex1, e.m_vertex2);
      break;
    }
    default: break;
  }
  const float len = d.Length();
  *normal = len > 0 ? b2Mul(xf.q, (1.0f / len) * d) : b2Vec2(0, 1);
  *distance = dist;
}

class FixtureCollector final : public b2QueryCallback {
 public:
  explicit FixtureCollector(std::vector<b2Fixture*>* out) : out_(out) {}
  bool ReportFixture(b2Fixture* f) override {
    // Sensors are left out, so they neither push nor stop particles. Returning true keeps the
    // query going.
    if (!f->IsSensor()) out_->push_back(f);
    return true;
  }

 private:
  std::vector<b2Fixture*>* out_;
};

}  // namespace

// --- shapes ------------------------------------------------------------------------------------

void ParticleShape::SetCircle(b2Vec2 c, float r) {
  kind = kCircle;
  centre = c;
  radius = r;
  points.clear();
  hull.clear();
}

void ParticleShape::SetBox(float hw, float hh) {
  // Listed counter-clockwise about the shape's own origin; hw and hh are half sizes. The hull is
  // built at once, so a box needs no separate Finalise.
  const b2Vec2 ps[4] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  SetPolygon(ps, 4);
  Finalise();
}

void ParticleShape::SetPolygon(const b2Vec2* ps, int32_t count) {
  kind = kPolygon;
  radius = 0;
  // A negative count gives no points, and points past the maximum are dropped. The hull stays
  // empty until Finalise runs, and until then TestPoint is false everywhere.
  points.assign(ps, ps + std::clamp(count, 0, kMaxParticleShapePoints));
  hull.clear();
}

bool ParticleShape::Finalise() {
  if (kind != kPolygon) return Usable();
  // Only the hull is used for tests and bounds, so a concave outline gets filled in. Returns false
  // when the points enclose no area; the points themselves are kept as given.
  hull = points.size() >= 3 ? ConvexHull(points) : std::vector<b2Vec2>{};
  return hull.size() >= 3;
}

bool ParticleShape::TestPoint(b2Vec2 p) const {
  if (kind == kCircle) return (p - centre).LengthSquared() <= radius * radius;
  if (hull.size() < 3) return false;
  // The hull runs counter-clockwise, so an inside point is on the left of each edge and no cross
  // product is negative. Points on the border count as inside, as they do for the circle.
  for (size_t i = 0; i < hull.size(); ++i)
    if (Cross(hull[(i + 1) % hull.size()] - hull[i], p - hull[i]) < 0) return false;
  return true;
}

b2AABB ParticleShape::Bounds() const {
  b2AABB box;
  if (kind == kCircle) {
    box.lowerBound = centre - b2Vec2(radius, radius);
    box.upperBound = centre + b2Vec2(radius, radius);
    return box;
  }
  // An empty hull gives a zero-size box at the origin.
  box.lowerBound = box.upperBound = hull.empty() ? b2Vec2(0, 0) : hull[0];
  for (const b2Vec2& p : hull) {
    box.lowerBound = b2Min(box.lowerBound, p);
    box.upperBound = b2Max(box.upperBound, p);
  }
  return box;
}

// --- particles and groups ------------------------------------------------------------------------

void ParticleSystem::SetRadius(float radius) {
  // The diameter is the range of a contact, the width of a grid cell and the farthest a particle
  // may go in a step, so these derived values must change together. The radius must be above 0
  // because the inverse is stored.
  diameter = 2 * radius;
  squaredDiameter = diameter * diameter;
  inverseDiameter = 1 / diameter;
}

void ParticleSystem::SetDensity(float d) {
  density = d;
  inverseDensity = 1 / d;
}

int32_t ParticleSystem::CreateParticle(uint32_t f, b2Vec2 p, b2Vec2 v, ParticleColour c, int32_t cat) {
  // A maxCount of 0 or less means no limit.
  if (maxCount > 0 && Count() >= maxCount) return -1;
  // The per-particle arrays run in parallel, so an array left out here would shift every later
  // index. The returned index is good only until RemoveZombies compacts the arrays or JoinGroups
  // rotates them.
  flags.push_back(f);
  pos.push_back(p);
  vel.push_back(v);
  colour.push_back(c);
  category.push_back(cat);
  groupOf.push_back(nullptr);
  return Count() - 1;
}

int32_t ParticleSystem::DestroyInShape(const ParticleShape& shape, const b2Transform& xf) {
  if (!shape.Usable()) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    if (shape.TestPoint(b2MulT(xf, pos[size_t(i)]))) {
      // Only marks the particle. The arrays stay as they are until the next step calls
      // RemoveZombies, so indices hold while this loop runs.
      flags[size_t(i)] |= kParticleZombie;
      ++n;
    }
  }
  return n;
}

ParticleGroup* ParticleSystem::CreateGroup(const ParticleGroupDef& def, const ParticleShape& shape) {
  const float stride = Stride();
  // The empty ranges make the fill loops do nothing, so a shape that is not usable still yields a
  // group, with no particles in it.
  int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  if (shape.Usable()) {
    const b2AABB box = shape.Bounds();
    // In doubles first: a huge shape must be refused before its extent overflows an integer.
    const double fx0 = std::floor(double(box.lowerBound.x) / stride), fx1 = std::floor(double(box.upperBound.x) / stride);
    const double fy0 = std::floor(double(box.lowerBound.y) / stride), fy1 = std::floor(double(box.upperBound.y) / stride);
    // The negated form also refuses a NaN extent. The limit is 1048576 points of the bounding box,
    // not of the shape: 1024 by 1024 passes, 1025 by 1024 does not.
    if (!((fx1 - fx0 + 1) * (fy1 - fy0 + 1) <= double(kMaxLatticePoints))) return nullptr;
    x0 = int64_t(fx0), x1 = int64_t(fx1), y0 = int64_t(fy0), y1 = int64_t(fy1);
  }
  auto owned = std::make_unique<ParticleGroup>();
  ParticleGroup* g = owned.get();
  g->groupFlags = def.groupFlags;
  g->strength = def.strength;
  g->category = def.category;
  g->destroyAutomatically = def.destroyAutomatically;
  g->transform.Set(def.position, def.angle);
  // New particles go to the end of the arrays, so the group is one run from first up to, but not
  // including, last. Code that walks a group relies on that run being unbroken.
  g->first = Count();
  std::unordered_map<int64_t, int32_t> lattice;
  const bool constrained = (def.flags & (kParticleSpring | kParticleElastic)) != 0;
  bool full = false;
  for (int64_t iy = y0; iy <= y1 && !full; ++iy) {
    for (int64_t ix = x0; ix <= x1; ++ix) {
      // Lattice points are whole multiples of the stride in the shape's own frame, not offsets
      // from the corner of its box.
      const b2Vec2 local(float(ix) * stride, float(iy) * stride);
      if (!shape.TestPoint(local)) continue;
      const b2Vec2 p = b2Mul(g->transform, local);
      // The spin adds to each particle the velocity it has as part of a body turning about
      // def.position.
      const b2Vec2 v = def.linearVelocity + b2Cross(def.angularVelocity, p - def.position);
      const int32_t i = CreateParticle(def.flags, p, v, def.colour, def.category);
      if (i < 0) {
        // Once the particle limit is hit, both loops stop and the group keeps what already fitted.
        full = true;
        break;
      }
      groupOf[size_t(i)] = g;
      // Rows are two keys wider than the lattice, so looking past an end finds nothing rather than
      // a point of another row. With 4 columns a row takes 6 keys: columns use 0 to 3, the right
      // neighbour of column 3 is key 4, the lower left of column 0 is key 5, and both are unused.
      if (constrained) lattice[(iy - y0) * (x1 - x0 + 3) + (ix - x0)] = i;
    }
  }
  g->last = Count();
  if (constrained) {
    const int64_t row = x1 - x0 + 3;
    auto at = [&](int64_t key) {
      auto it = lattice.find(key);
      return it == lattice.end() ? -1 : it->second;
    };
    for (const auto& [key, a] : lattice) {
      // Four of the eight neighbours are enough: the other four find this point from their own
      // side, so no spring is made twice.
      const int32_t right = at(key + 1), down = at(key + row), diag = at(key + row + 1), anti = at(key + row - 1);
      if (def.flags & kParticleSpring) {
        for (int32_t b : {right, down, diag, anti})
          if (b >= 0) pairs_.push_back({a, b, def.strength, b2Distance(pos[size_t(a)], pos[size_t(b)])});
      }
      if ((def.flags & kParticleElastic) && right >= 0 && down >= 0 && diag >= 0) {
        // Both splits of the lattice square, so the constraint has no preferred diagonal.
        const int32_t tris[4][3] = {{a, right, down}, {right, diag, down}, {a, right, diag}, {a, diag, down}};
        for (const auto& t : tris) {
          const b2Vec2 pa = pos[size_t(t[0])], pb = pos[size_t(t[1])], pc = pos[size_t(t[2])];
          const b2Vec2 mid = (1.0f / 3.0f) * (pa + pb + pc);
          // The rest shape is stored relative to its centroid, so the solver can compare it with
          // the current triangle wherever that has moved.
          triads_.push_back({t[0], t[1], t[2], def.strength, pa - mid, pb - mid, pc - mid});
        }
      }
    }
  }
  // The group lives behind a unique_ptr, so g and the pointers in groupOf stay valid when this
  // vector grows or is reordered.
  groups_.push_back(std::move(owned));
  return g;
}

void ParticleSystem::DestroyGroupParticles(ParticleGroup* g) {
  for (int32_t i = g->first; i < g->last; ++i) flags[size_t(i)] |= kParticleZombie;
}

void ParticleSystem::DestroyGroup(ParticleGroup* g) {
  // Called while the group is still whole, so the hook can read it. The pointer is dead once this
  // method returns.
  if (goneHook_) goneHook_(goneContext_, g);
  // The particles live on without a group, and any springs or triads between them stay.
  for (int32_t i = g->first; i < g->last; ++i) groupOf[size_t(i)] = nullptr;
  for (size_t k = 0; k < groups_.size(); ++k) {
    if (groups_[k].get() == g) {
      groups_.erase(groups_.begin() + std::ptrdiff_t(k));
      break;
    }
  }
}

void ParticleSystem::UpdateStatistics(ParticleGroup* g) const {
  const int32_t n = g->Count();
  const float m = ParticleMass();
  g->mass = m * float(n);
  g->centre.SetZero();
  g->linearVelocity.SetZero();
  g->inertia = 0;
  g->angularVelocity = 0;
  // An empty group keeps zeros and avoids dividing by 0.
  if (n == 0) return;
  for (int32_t i = g->first; i < g->last; ++i) {
    g->centre += pos[size_t(i)];
    g->linearVelocity += vel[size_t(i)];
  }
  g->centre *= 1.0f / float(n);
  g->linearVelocity *= 1.0f / float(n);
  float angular = 0;
  for (int32_t i = g->first; i < g->last; ++i) {
    const b2Vec2 r = pos[size_t(i)] - g->centre;
    g->inertia += m * r.LengthSquared();
    angular += m * Cross(r, vel[size_t(i)] - g->linearVelocity);
  }
  // Spin is angular momentum over inertia. Unit masses at (-1, 0) and (1, 0) moving at (0, -1) and
  // (0, 1) give 2 / 2 = 1 radian per second. A single particle has no inertia and keeps a spin of
  // 0.
  if (g->inertia > 0) g->angularVelocity = angular / g->inertia;
}

void ParticleSystem::JoinGroups(ParticleGroup* a, ParticleGroup* b) {
  if (a == b) return;
  const int32_t nb = b->Count();
  // A group must be one unbroken run, so unless b already starts where a ends, the arrays have to
  // be rearranged before the two can merge.
  if (nb > 0 && a->last != b->first) {
    // Rotate [lo, hi) so that [mid, hi) comes first: b's block lands next to a's.
    int32_t lo, mid, hi;
    if (b->first >= a->last) {
      lo = a->last, mid = b->first, hi = b->last;
    } else {
      lo = b->first, mid = b->last, hi = a->last;
    }
    auto rot = [&](auto& v) { std::rotate(v.begin() + lo, v.begin() + mid, v.begin() + hi); };
    rot(flags), rot(pos), rot(vel), rot(colour), rot(category), rot(groupOf);
    // Where an old index ends up after the rotation. With a at 0..2 and b at 5..6, lo is 3, mid 5
    // and hi 7: 5 and 6 become 3 and 4, while 3 and 4 become 5 and 6.
    auto moved = [&](int32_t i) {
      if (i < lo || i >= hi) return i;
      return i < mid ? i + (hi - mid) : i - (mid - lo);
    };
    // Springs, triads and group ranges hold plain indices, so each must follow the rotation or it
    // would point at other particles.
    for (Pair& p : pairs_) p.a = moved(p.a), p.b = moved(p.b);
    for (Triad& t : triads_) t.a = moved(t.a), t.b = moved(t.b), t.c = moved(t.c);
    for (const auto& g : groups_) {
      if (g->Count() == 0) {
        g->first = g->last = moved(g->first);
        continue;
      }
      const int32_t first = moved(g->first);
      // Count() must be read while first and last are both still old, which is why the new start
      // waits in a local.
      g->last = first + g->Count();
      g->first = first;
    }
  }
  if (nb > 0) {
    // After the rotation b sits right after a (or a is empty and b is where it was).
    if (a->Count() == 0) a->first = a->last = b->first;
    for (int32_t i = b->first; i < b->last; ++i) groupOf[size_t(i)] = a;
    a->last += nb;
    // Leaves b empty, so that DestroyGroup below does not clear the group of the particles just
    // handed to a.
    b->first = b->last;
  }
  a->groupFlags |= b->groupFlags;
  DestroyGroup(b);
}

void ParticleSystem::RemoveZombies() {
  const int32_t n = Count();
  bool any = false;
  for (int32_t i = 0; i < n && !any; ++i) any = (flags[size_t(i)] & kParticleZombie) != 0;
  if (any) {
    // One entry more than there are particles, because a group's last may equal n and needs a new
    // value too.
    newIndex_.resize(size_t(n) + 1);
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
      newIndex_[size_t(i)] = k;  // survivors before i
      // Survivors slide down in order, so groups stay unbroken runs. As k is never above i,
      // nothing is overwritten before it has been read.
      if (flags[size_t(i)] & kParticleZombie) continue;
      if (k != i) {
        flags[size_t(k)] = flags[size_t(i)];
        pos[size_t(k)] = pos[size_t(i)];
        vel[size_t(k)] = vel[size_t(i)];
        colour[size_t(k)] = colour[size_t(i)];
        category[size_t(k)] = category[size_t(i)];
        groupOf[size_t(k)] = groupOf[size_t(i)];
      }
      ++k;
    }
    newIndex_[size_t(n)] = k;
    // A removed particle adds no survivor, so its entry equals the next. With particle 1 of 4 gone
    // the table reads 0, 1, 1, 2, 3, and only index 1 matches its successor.
    auto gone = [&](int32_t i) { return newIndex_[size_t(i) + 1] == newIndex_[size_t(i)]; };
    // Must come before the renumbering, because the test works on old indices. A constraint goes
    // when any one of its ends is gone.
    pairs_.erase(std::remove_if(pairs_.begin(), pairs_.end(), [&](const Pair& p) { return gone(p.a) || gone(p.b); }),
                 pairs_.end());
    triads_.erase(std::remove_if(triads_.begin(), triads_.end(),
                                 [&](const Triad& t) { return gone(t.a) || gone(t.b) || gone(t.c); }),
                  triads_.end());
    for (Pair& p : pairs_) p.a = newIndex_[size_t(p.a)], p.b = newIndex_[size_t(p.b)];
    for (Triad& t : triads_) t.a = newIndex_[size_t(t.a)], t.b = newIndex_[size_t(t.b)], t.c = newIndex_[size_t(t.c)];
    for (const auto& g : groups_) g->first = newIndex_[size_t(g->first)], g->last = newIndex_[size_t(g->last)];
    flags.resize(size_t(k));
    pos.resize(size_t(k)), vel.resize(size_t(k)), colour.resize(size_t(k)), category.resize(size_t(k));
    groupOf.resize(size_t(k));
  }
  // Runs even when no particle was removed, since a group can also be empty from the start. It
  // goes backwards because DestroyGroup erases from this same vector.
  for (size_t k = groups_.size(); k-- > 0;) {
    ParticleGroup* g = groups_[k].get();
    if (g->Count() == 0 && g->destroyAutomatically) DestroyGroup(g);
  }
}

// --- solver ----------------------------------------------------------------------------------------

void ParticleSystem::BuildGrid() {
  const size_t n = pos.size();
  // A power of two, for the mask, and at least twice the particle count to keep buckets short: 100
  // particles get 256.
  size_t buckets = 64;
  while (buckets < 2 * n) buckets <<= 1;
  bucketMask_ = uint32_t(buckets - 1);
  cellX_.resize(n), cellY_.resize(n), bucketOf_.resize(n), sorted_.resize(n);
  bucketStart_.assign(buckets + 1, 0);
  // Needs at least one particle; Step returns early when there are none.
  bounds_.lowerBound = bounds_.upperBound = pos[0];
  for (size_t i = 0; i < n; ++i) {
    const b2Vec2 p = pos[i];
    bounds_.lowerBound = b2Min(bounds_.lowerBound, p);
    bounds_.upperBound = b2Max(bounds_.upperBound, p);
    const int32_t cx = CellCoord(p.x * inverseDiameter), cy = CellCoord(p.y * inverseDiameter);
    cellX_[i] = cx, cellY_[i] = cy;
    const uint32_t b = CellHash(cx, cy) & bucketMask_;
    bucketOf_[i] = int32_t(b);
    // Counted one place up, so that the running sum below leaves in entry b + 1 the end of bucket
    // b.
    ++bucketStart_[b + 1];
  }
  for (size_t b = 0; b < buckets; ++b) bucketStart_[b + 1] += bucketStart_[b];
  // Filled from the back so that each bucket lists its particles in index order.
  for (size_t i = n; i-- > 0;) {
    const int32_t b = bucketOf_[i];
    sorted_[size_t(--bucketStart_[size_t(b) + 1])] = int32_t(i);
  }
  // bucketStart_[b + 1] now holds b's start; shift back into place.
  for (size_t b = 0; b < buckets; ++b) bucketStart_[b] = bucketStart_[b + 1];
  bucketStart_[buckets] = int32_t(n);
}

template <typename F>
void ParticleSystem::ForCellsOverlapping(const b2AABB& box, F&& f) const {
  const int32_t x0 = CellCoord(box.lowerBound.x * inverseDiameter), x1 = CellCoord(box.upperBound.x * inverseDiameter);
  const int32_t y0 = CellCoord(box.lowerBound.y * inverseDiameter), y1 = CellCoord(box.upperBound.y * inverseDiameter);
  if (x1 < x0 || y1 < y0) return;
  // Cell coordinates lie within a billion of 0, so the product, about 4e18 at most, fits in 64
  // bits.
  const int64_t cells = (int64_t(x1) - x0 + 1) * (int64_t(y1) - y0 + 1);
  // A box covering more cells than there are particles is cheaper to answer by testing each
  // particle's stored cell.
  if (cells > int64_t(pos.size())) {
    for (int32_t i = 0; i < Count(); ++i)
      if (cellX_[size_t(i)] >= x0 && cellX_[size_t(i)] <= x1 && cellY_[size_t(i)] >= y0 && cellY_[size_t(i)] <= y1) f(i);
    return;
  }
  for (int32_t cy = y0; cy <= y1; ++cy) {
    for (int32_t cx = x0; cx <= x1; ++cx) {
      const uint32_t b = CellHash(cx, cy) & bucketMask_;
      for (int32_t k = bucketStart_[b]; k < bucketStart_[b + 1]; ++k) {
        const int32_t i = sorted_[size_t(k)];
        // The cell test drops particles that share only the hash. It also keeps a particle from
        // being reported twice when two cells of the box fall in the same bucket.
        if (cellX_[size_t(i)] == cx && cellY_[size_t(i)] == cy) f(i);
      }
    }
  }
}

void ParticleSystem::FindContacts() {
  contacts_.clear();
  const int32_t n = Count();
  // Right, upper left, up and upper right. Cells are one diameter wide, so a pair in contact is in
  // the same cell or in adjoining ones.
  const int32_t dx[4] = {1, -1, 0, 1}, dy[4] = {0, 1, 1, 1};
  auto consider = [&](int32_t a, int32_t b) {
    const b2Vec2 d = pos[size_t(b)] - pos[size_t(a)];
    const float d2 = d.LengthSquared();
    if (!(d2 < squaredDiameter)) return;
    const ParticleGroup* ga = groupOf[size_t(a)];
    if (ga && ga == groupOf[size_t(b)] && (ga->groupFlags & kGroupRigid)) return;  // moves as one
    const float dist = std::sqrt(d2);
    const b2Vec2 normal = dist > 0 ? (1.0f / dist) * d : b2Vec2(0, 0);
    // The weight is the overlap as a fraction: 0 at one diameter apart, 0.75 at a quarter of it, 1
    // when the centres coincide. The normal points from a to b and is zero for coincident centres,
    // which then get no push along it.
    contacts_.push_back({a, b, 1 - dist * inverseDiameter, normal});
  };
  for (int32_t a = 0; a < n; ++a) {
    const int32_t cx = cellX_[size_t(a)], cy = cellY_[size_t(a)];
    // The same cell: later particles only.
    const uint32_t own = uint32_t(bucketOf_[size_t(a)]);
    for (int32_t k = bucketStart_[own]; k < bucketStart_[own + 1]; ++k) {
      const int32_t b = sorted_[size_t(k)];
      if (b > a && cellX_[size_t(b)] == cx && cellY_[size_t(b)] == cy) consider(a, b);
    }
    // Half of the neighbouring cells, so that each pair is met once.
    for (int k4 = 0; k4 < 4; ++k4) {
      const int32_t nx = cx + dx[k4], ny = cy + dy[k4];
      const uint32_t bucket = CellHash(nx, ny) & bucketMask_;
      for (int32_t k = bucketStart_[bucket]; k < bucketStart_[bucket + 1]; ++k) {
        const int32_t b = sorted_[size_t(k)];
        if (cellX_[size_t(b)] == nx && cellY_[size_t(b)] == ny) consider(a, b);
      }
    }
  }
}

void ParticleSystem::FindBodyContacts() {
  bodyContacts_.clear();
  fixtures_.clear();
  b2AABB box = bounds_;
  // Widened by a diameter, both the contact range and the most a particle can travel in a step, so
  // that SolveCollision can use the same fixture list.
  box.lowerBound -= b2Vec2(diameter, diameter);
  box.upperBound += b2Vec2(diameter, diameter);
  FixtureCollector collect(&fixtures_);
  world_->QueryAABB(&collect, box);
  const float particleInvMass = 1.0f / ParticleMass();
  for (b2Fixture* f : fixtures_) {
    b2Body* body = f->GetBody();
    const float bodyMass = body->GetMass();
    const float bodyInvMass = bodyMass > 0 ? 1 / bodyMass : 0;
    // Box2D gives the inertia about the body's origin, while the impulses act about its centre of
    // mass; the parallel axis term is taken off again.
    const float inertia = body->GetInertia() - bodyMass * body->GetLocalCenter().LengthSquared();
    const float bodyInvI = inertia > 0 ? 1 / inertia : 0;
    const b2Vec2 centre = body->GetWorldCenter();
    for (int32 child = 0; child < f->GetShape()->GetChildCount(); ++child) {
      b2AABB fb = f->GetAABB(child);
      fb.lowerBound -= b2Vec2(diameter, diameter);
      fb.upperBound += b2Vec2(diameter, diameter);
      ForCellsOverlapping(fb, [&](int32_t i) {
        float d;
        b2Vec2 n;
        ShapeDistance(f, child, pos[size_t(i)], &d, &n);
        if (!(d < diameter)) return;
        // Turned round to point from the particle to the body, matching the a-to-b normal of
        // particle contacts.
        const b2Vec2 normal = -n;
        const float invAm = (flags[size_t(i)] & kParticleWall) ? 0 : particleInvMass;
        const float rn = Cross(pos[size_t(i)] - centre, normal);
        // Inverse of the mass felt at the contact, including how easily the body turns. Static
        // bodies and wall particles add 0; if nothing can move, the stored mass is 0 and so are
        // the impulses scaled by it.
        const float invM = invAm + bodyInvMass + bodyInvI * rn * rn;
        // The distance is negative inside a shape, so the weight can pass 1: half a diameter deep
        // gives 1.5 and a stronger push.
        bodyContacts_.push_back({i, body, 1 - d * inverseDiameter, invM > 0 ? 1 / invM : 0, normal});
      });
    }
  }
}

void ParticleSystem::SolveCollision(float dt) {
  const float invDt = 1 / dt;
  const float m = ParticleMass();
  for (b2Fixture* f : fixtures_) {
    b2Body* body = f->GetBody();
    const bool dynamic = body->GetType() == b2_dynamicBody;
    for (int32 child = 0; child < f->GetShape()->GetChildCount(); ++child) {
      b2AABB fb = f->GetAABB(child);
      fb.lowerBound -= b2Vec2(diameter, diameter);
      fb.upperBound += b2Vec2(diameter, diameter);
      ForCellsOverlapping(fb, [&](int32_t i) {
        if (flags[size_t(i)] & kParticleWall) return;
        const b2Vec2 p = pos[size_t(i)], v = vel[size_t(i)];
        b2RayCastInput in;
        in.p1 = p;
        in.p2 = p + dt * v;
        in.maxFraction = 1;
        // A particle that is not moving gives no ray to cast.
        if (!(in.p1.x != in.p2.x || in.p1.y != in.p2.y)) return;
        b2RayCastOutput out;
        if (!f->RayCast(&out, in, child)) return;
        // Stops a slop in front of the surface, so the next ray does not begin on it. Moving from
        // x = 0 to 1 with a wall at 0.5 and a slop of 0.005, the particle ends at 0.495.
        const b2Vec2 hit = (1 - out.fraction) * in.p1 + out.fraction * in.p2 + b2_linearSlop * out.normal;
        const b2Vec2 nv = invDt * (hit - p);
        vel[size_t(i)] = nv;
        // The body receives the momentum the particle lost.
        if (dynamic) body->ApplyLinearImpulse(m * (v - nv), hit, true);
      });
    }
  }
}

void ParticleSystem::SolveRigid(float dt) {
  const float invDt = 1 / dt;
  for (const auto& owned : groups_) {
    ParticleGroup* g = owned.get();
    if (!(g->groupFlags & kGroupRigid) || g->Count() == 0) continue;
    UpdateStatistics(g);
    const b2Rot rotation(dt * g->angularVelocity);
    const b2Vec2 c = g->centre;
    b2Transform move;
    move.q = rotation;
    // Turns about the group's centre and not the world origin: p becomes c + dt * v + R(p - c),
    // rearranged into a rotation and an offset.
    move.p = c + dt * g->linearVelocity - b2Mul(rotation, c);
    g->transform = b2Mul(move, g->transform);
    for (int32_t i = g->first; i < g->last; ++i) {
      const b2Vec2 p = pos[size_t(i)];
      // Stores the velocity that carries the particle to its rigid position in one step, so the
      // common position update at the end of Step moves the group without changing its shape.
      vel[size_t(i)] = invDt * (b2Mul(move, p) - p);
    }
  }
}

void ParticleSystem::Step(float dt) {
  // Written this way so that NaN is turned away along with zero and negative steps.
  if (!(dt > 0)) return;
  RemoveZombies();
  const int32_t n = Count();
  if (n == 0) return;
  // Gathers the flags of all particles, so a pass for behaviour that no particle has is skipped as
  // a whole.
  allFlags_ = 0;
  for (uint32_t f : flags) allFlags_ |= f;
  const float invDt = 1 / dt;
  // The speed that covers one diameter in a step: a diameter of 0.2 and a step of 0.02 give 10.
  // The strengths below scale with it.
  const float critVel = diameter * invDt;
  const float critVel2 = critVel * critVel;
  const float critPressure = density * critVel2;
  const float m = ParticleMass();
  const float invMass = 1 / m;

  // The order is fixed: both contact searches read the grid. Positions do not change until the
  // last loop, so grid and contacts hold for the whole step.
  BuildGrid();
  FindContacts();
  FindBodyContacts();

  weight_.assign(size_t(n), 0);
  for (const Contact& c : contacts_) weight_[size_t(c.a)] += c.w, weight_[size_t(c.b)] += c.w;
  for (const BodyContact& c : bodyContacts_) weight_[size_t(c.index)] += c.w;

  const b2Vec2 g = (dt * gravityScale) * world_->GetGravity();
  for (int32_t i = 0; i < n; ++i)
    if (!(flags[size_t(i)] & kParticleWall)) vel[size_t(i)] += g;

  // Pressure grows with the local weight; powder and walls keep none of their own.
  const float pressurePerWeight = kPressureStrength * critPressure;
  const float maxPressure = kMaxPressure * critPressure;
  accumulation_.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    // A weight of 3 gives 0.05 * 2 = 0.1 of the critical pressure; a weight of 1 or less gives
    // none.
    const float h = pressurePerWeight * std::max(0.0f, weight_[size_t(i)] - kMinWeight);
    accumulation_[size_t(i)] = (flags[size_t(i)] & kParticlePowder) ? 0 : std::min(h, maxPressure);
  }
  const float velocityPerPressure = dt / (density * diameter);
  for (const BodyContact& c : bodyContacts_) {
    const b2Vec2 p = pos[size_t(c.index)];
    // The contact's own overlap adds pressure, so a lone particle is still pushed off a body.
    const float h = accumulation_[size_t(c.index)] + pressurePerWeight * c.w;
    const b2Vec2 f = (velocityPerPressure * c.w * c.mass * h) * c.n;
    vel[size_t(c.index)] -= invMass * f;
    if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(f, p, true);
  }
  for (const Contact& c : contacts_) {
    const float h = accumulation_[size_t(c.a)] + accumulation_[size_t(c.b)];
    // All particles have the same mass, so equal and opposite velocity changes conserve momentum.
    // Each contact sees the velocities left by those before it.
    const b2Vec2 f = (velocityPerPressure * c.w * h) * c.n;
    vel[size_t(c.a)] -= f;
    vel[size_t(c.b)] += f;
  }

  // Damping of approaching motion, linear with the overlap, quadratic with the speed.
  const float quadratic = 1 / critVel;
  for (const BodyContact& c : bodyContacts_) {
    const b2Vec2 p = pos[size_t(c.index)];
    const b2Vec2 rv = c.body->GetLinearVelocityFromWorldPoint(p) - vel[size_t(c.index)];
    const float vn = b2Dot(rv, c.n);
    if (vn < 0) {
      const float d = std::max(damping * c.w, std::min(-quadratic * vn, 0.5f));
      const b2Vec2 f = (d * c.mass * vn) * c.n;
      vel[size_t(c.index)] += invMass * f;
      if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(-f, p, true);
    }
  }
  for (const Contact& c : contacts_) {
    const b2Vec2 rv = vel[size_t(c.b)] - vel[size_t(c.a)];
    const float vn = b2Dot(rv, c.n);
    if (vn < 0) {
      // Speeds of half the critical one or more reach 0.5, which applied to both particles cancels
      // the whole approach. At critVel 10 and an approach of 4 the factor is 0.4 (if damping * w
      // is lower): each changes by 1.6 and 0.8 is left.
      const float d = std::max(damping * c.w, std::min(-quadratic * vn, 0.5f));
      const b2Vec2 f = (d * vn) * c.n;
      vel[size_t(c.a)] += f;
      vel[size_t(c.b)] -= f;
    }
  }

  if (allFlags_ & kParticleViscous) {
    for (const Contact& c : contacts_) {
      if (!((flags[size_t(c.a)] | flags[size_t(c.b)]) & kParticleViscous)) continue;
      // Draws the two velocities together in all directions, not just along the normal. At weight
      // 0.8 the factor is 0.2, so a difference of 5 shrinks to 3.
      const b2Vec2 f = (kViscousStrength * c.w) * (vel[size_t(c.b)] - vel[size_t(c.a)]);
      vel[size_t(c.a)] += f;
      vel[size_t(c.b)] -= f;
    }
  }
  if (allFlags_ & kParticlePowder) {
    // Powder repels only when closer than three quarters of a diameter. A weight of 0.45 is 0.2
    // over the threshold and gives a push of 0.1 times the critical speed.
    const float minWeight = 1.0f - 0.75f;
    for (const Contact& c : contacts_) {
      if (!((flags[size_t(c.a)] | flags[size_t(c.b)]) & kParticlePowder) || c.w <= minWeight) continue;
      const b2Vec2 f = (kPowderStrength * critVel * (c.w - minWeight)) * c.n;
      vel[size_t(c.a)] -= f;
      vel[size_t(c.b)] += f;
    }
  }
  if (allFlags_ & kParticleTensile) {
    accumulation2_.assign(size_t(n), b2Vec2(0, 0));
    for (const Contact& c : contacts_) {
      if (!((flags[size_t(c.a)] | flags[size_t(c.b)]) & kParticleTensile)) continue;
      // Each particle sums directions away from its neighbours. Deep inside they nearly cancel; at
      // a surface the sum points outwards.
      accumulation2_[size_t(c.a)] -= c.w * c.n;
      accumulation2_[size_t(c.b)] += c.w * c.n;
    }
    for (const Contact& c : contacts_) {
      if (!((flags[size_t(c.a)] | flags[size_t(c.b)]) & kParticleTensile)) continue;
      const float h = weight_[size_t(c.a)] + weight_[size_t(c.b)];
      const b2Vec2 s = accumulation2_[size_t(c.b)] - accumulation2_[size_t(c.a)];
      // Positive pushes apart, negative pulls together. Two particles of weight 0.5 give h - 2 =
      // -1, so sparse ones attract; the second term evens out the surface direction.
      const float fn = (kTensionPressure * critVel * (h - 2) + kTensionNormal * critVel * b2Dot(s, c.n)) * c.w;
      vel[size_t(c.a)] -= fn * c.n;
      vel[size_t(c.b)] += fn * c.n;
    }
  }
  // Solid groups push other groups' particles out.
  for (const Contact& c : contacts_) {
    const ParticleGroup* ga = groupOf[size_t(c.a)];
    const ParticleGroup* gb = groupOf[size_t(c.b)];
    if (ga == gb || !((ga && (ga->groupFlags & kGroupSolid)) || (gb && (gb->groupFlags & kGroupSolid)))) continue;
    const b2Vec2 f = (kEjectionStrength * critVel * c.w) * c.n;
    vel[size_t(c.a)] -= f;
    vel[size_t(c.b)] += f;
  }
  if (!pairs_.empty()) {
    const float strength = kSpringStrength * invDt;
    for (const Pair& p : pairs_) {
      // Uses the positions this step is heading for, so the spring corrects the length the pair
      // would otherwise end up with.
      const b2Vec2 pa = pos[size_t(p.a)] + dt * vel[size_t(p.a)], pb = pos[size_t(p.b)] + dt * vel[size_t(p.b)];
      const b2Vec2 d = pb - pa;
      const float r1 = d.Length();
      if (!(r1 > 0)) continue;
      // At strength 1 each end takes a quarter of the error. A rest length of 1 stretched to 1.2
      // moves both ends by 0.05 and leaves 1.1.
      const b2Vec2 f = (strength * p.strength * (p.distance - r1) / r1) * d;
      vel[size_t(p.a)] -= f;
      vel[size_t(p.b)] += f;
    }
  }
  if (!triads_.empty()) {
    const float strength = kElasticStrength * invDt;
    for (const Triad& t : triads_) {
      b2Vec2 pa = pos[size_t(t.a)] + dt * vel[size_t(t.a)];
      b2Vec2 pb = pos[size_t(t.b)] + dt * vel[size_t(t.b)];
      b2Vec2 pc = pos[size_t(t.c)] + dt * vel[size_t(t.c)];
      const b2Vec2 mid = (1.0f / 3.0f) * (pa + pb + pc);
      pa -= mid, pb -= mid, pc -= mid;
      // The rotation that best maps the rest shape onto the current one.
      float s = Cross(t.pa, pa) + Cross(t.pb, pb) + Cross(t.pc, pc);
      float c = b2Dot(t.pa, pa) + b2Dot(t.pb, pb) + b2Dot(t.pc, pc);
      const float r2 = s * s + c * c;
      if (!(r2 > 0)) continue;
      const float inv = 1 / std::sqrt(r2);
      b2Rot r;
      r.s = s * inv, r.c = c * inv;
      const float k = strength * t.strength;
      // Pulls each corner a quarter of the way, at strength 1, to the rest shape as turned by r.
      // Both triangles are centred on their centroid, so the three changes add up to zero and
      // momentum is kept.
      vel[size_t(t.a)] += k * (b2Mul(r, t.pa) - pa);
      vel[size_t(t.b)] += k * (b2Mul(r, t.pb) - pb);
      vel[size_t(t.c)] += k * (b2Mul(r, t.pc) - pc);
    }
  }
  if (allFlags_ & kParticleColourMixing) {
    for (const Contact& c : contacts_) {
      if (!(flags[size_t(c.a)] & flags[size_t(c.b)] & kParticleColourMixing)) continue;
      ParticleColour& x = colour[size_t(c.a)];
      ParticleColour& y = colour[size_t(c.b)];
      auto mix = [](uint8_t& u, uint8_t& v) {
        // What one side gains the other loses, so the sum is kept and the results stay between the
        // two inputs: 10 and 13 become 11 and 12. A difference of 1 halves to 0 and stays.
        const int d = (int(v) - int(u)) / 2;
        u = uint8_t(int(u) + d);
        v = uint8_t(int(v) - d);
      };
      mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b), mix(x.a, y.a);
    }
  }

  // No particle moves more than a diameter a step: the grid and the ray casts rely on it.
  for (int32_t i = 0; i < n; ++i) {
    b2Vec2& v = vel[size_t(i)];
    const float v2 = v.LengthSquared();
    if (v2 > critVel2) v *= std::sqrt(critVel2 / v2);
    else if (!(v2 == v2)) v.SetZero();  // a NaN from a broken constraint stops rather than spreads
  }
  // Collisions first, so that the rigid pass averages velocities already stopped at surfaces. Any
  // velocity change must come before these calls to be taken into account by them.
  SolveCollision(dt);
  SolveRigid(dt);
  for (int32_t i = 0; i < n; ++i) {
    // Wall particles take part in the contact passes like the others; clearing their velocity here
    // is what holds them in place.
    if (flags[size_t(i)] & kParticleWall) vel[size_t(i)].SetZero();
    pos[size_t(i)] += dt * vel[size_t(i)];
  }
}
