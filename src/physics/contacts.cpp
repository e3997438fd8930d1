// Contacts captured during the step, their Collision events, and the collision categories.
#include <cstring>

#include "core/debug_output.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "physics/physics_internal.h"
#include "vm/errors.h"

namespace {

// Puts the two pointers in a fixed order, so a pair hashes and compares the same whichever fixture
// Box2D names first.
std::pair<const void*, const void*> Ordered(const void* a, const void* b) {
  return a < b ? std::pair{a, b} : std::pair{b, a};
}

size_t HashPair(const void* lo, const void* hi) {
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(lo)) * 0x9E3779B97F4A7C15ull;
  h ^= uint64_t(reinterpret_cast<uintptr_t>(hi)) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
  return size_t(h ^ (h >> 29));
}

}  // namespace

// `size` must be a power of two, because Index and Find wrap their probes with `size - 1` as a
// mask.
void PhysicsContactStack::Rehash(size_t size) {
  slots.assign(size, Slot{nullptr, nullptr, -1, 0});
  ++stamp;
  for (int32_t i = 0; i < count; ++i) Index(i);
}

// Enters a record by linear probing, in the first slot whose stamp is not current. It does not
// look for duplicates, so the pair must be known to be absent, as Physics_CaptureContact makes
// sure through Find. The probe ends because Push keeps at least twice as many slots as records.
void PhysicsContactStack::Index(int32_t record) {
  const PhysicsContactRecord& r = records[size_t(record)];
  auto [lo, hi] = Ordered(r.a, r.b);
  const size_t mask = slots.size() - 1;
  for (size_t i = HashPair(lo, hi) & mask;; i = (i + 1) & mask) {
    if (slots[i].stamp != stamp) {
      slots[i] = Slot{lo, hi, record, stamp};
      return;
    }
  }
}

PhysicsContactRecord* PhysicsContactStack::Find(const void* a, const void* b) {
  if (slots.empty()) return nullptr;
  auto [lo, hi] = Ordered(a, b);
  const size_t mask = slots.size() - 1;
  for (size_t i = HashPair(lo, hi) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots[i];
    // An out-of-date stamp ends the probe run: entries are not removed one at a time, so this pair
    // cannot lie beyond the gap.
    if (s.stamp != stamp) return nullptr;
    if (s.lo == lo && s.hi == hi) return &records[size_t(s.index)];
  }
}

PhysicsContactRecord* PhysicsContactStack::Push(PhysicsBoundFixture* a, PhysicsBoundFixture* b) {
  // Slots refer to records by index, so growing here keeps the table valid, but pointers from an
  // earlier Push or Find may not survive it.
  if (size_t(count) == records.size()) records.resize(records.size() + 10);
  PhysicsContactRecord& r = records[size_t(count)];
  r.manifoldCount = 0;
  r.a = a;
  r.b = b;
  ++count;
  // With 64 slots, record 33 needs 66, so the table doubles to 128.
  if (slots.size() < size_t(count) * 2) {
    size_t size = slots.empty() ? 64 : slots.size();
    while (size < size_t(count) * 2) size *= 2;
    Rehash(size);  // indexes the new record too
  } else {
    Index(count - 1);
  }
  return &r;
}

// Raising the stamp empties the table without touching its slots, and the records keep their
// storage for later captures.
void PhysicsContactStack::Clear() {
  count = 0;
  ++stamp;
  if (stamp == 0) {  // wrapped: every slot would look current
    for (Slot& s : slots) s.stamp = 0;
    stamp = 1;
  }
}

// One pair can have several Box2D contacts, since a polygon may be split into pieces and a chain
// has two windings. They gather as manifolds of one record, so the pair gets one round of
// Collision events. The manifold is copied because Box2D goes on changing the contact after the
// callback.
void Physics_CaptureContact(CPhysicsWorld* world, b2Contact* contact) {
  PhysicsBoundFixture* a = BoundOf(contact->GetFixtureA());
  PhysicsBoundFixture* b = BoundOf(contact->GetFixtureB());
  if (!a || !b) return;
  PhysicsContactStack& stack = world->parts->contacts;
  PhysicsContactRecord* r = stack.Find(a, b);
  if (r == nullptr) {
    r = stack.Push(a, b);
  } else if (r->manifoldCount >= kMaxManifolds) {
    Output_Printf(OutputChannel::Debug, "WARNING: Too many manifolds in collision\n");
    return;
  }
  const int32_t m = r->manifoldCount++;
  r->manifolds[m] = *contact->GetManifold();
  // A sensor's manifold has no points and no meaningful world manifold.
  if (r->manifolds[m].pointCount > 0) {
    contact->GetWorldManifold(&r->worldManifolds[m]);
  } else {
    std::memset(static_cast<void*>(&r->worldManifolds[m]), 0, sizeof(b2WorldManifold));
  }
}

void CPhysicsContactListener::BeginContact(b2Contact* contact) {
  // Box2D does not solve sensor contacts, so PostSolve never reports them and they are taken here.
  // Solid contacts are left to PostSolve.
  if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) Physics_CaptureContact(world, contact);
}

void CPhysicsContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
  Physics_CaptureContact(world, contact);
}

bool CPhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
  const PhysicsBoundFixture* fa = BoundOf(a);
  const PhysicsBoundFixture* fb = BoundOf(b);
  if (!fa || !fb) return false;
  return Physics_ShouldCollide(fa, fb);
}

// Pops records from the end, so the pair captured last gets its events first. currentContact_ is
// set just around the two event calls, and the contact queries below read it.
void CPhysicsWorld::DispatchCollisionEvents() {
  PhysicsContactStack& stack = parts->contacts;
  while (stack.count > 0) {
    PhysicsContactRecord* r = &stack.records[size_t(--stack.count)];
    if (!r->a || !r->b) continue;
    CInstance* ia = InstanceOf(r->a->owner->body);
    CInstance* ib = InstanceOf(r->b->owner->body);
    if (!ia || !ib) continue;
    constexpr uint32_t kGone = kInstDeleted | kInstTimedDestroy;
    if ((ia->iflags & kGone) || (ib->iflags & kGone)) continue;
    currentContact_ = r;
    // Both object indices are read before either event runs, so a first event that changes an
    // instance's object cannot alter which event the second call performs.
    const int32_t objectA = ia->object_index, objectB = ib->object_index;
    PerformEvent_Safe(ia, ib, EventType_Collision, objectB);
    PerformEvent_Safe(ib, ia, EventType_Collision, objectA);
    currentContact_ = nullptr;
  }
  stack.Clear();
}

// Blanks the fixture's side of waiting records instead of removing them, since slots refer to
// records by position. DispatchCollisionEvents skips a record with a null side.
void CPhysicsWorld::ForgetFixture(const PhysicsBoundFixture* f) {
  PhysicsContactStack& stack = parts->contacts;
  for (int32_t i = 0; i < stack.count; ++i) {
    PhysicsContactRecord& r = stack.records[size_t(i)];
    if (r.a == f) r.a = nullptr;
    if (r.b == f) r.b = nullptr;
  }
}

void CPhysicsWorld::ForgetBody(const CPhysicsObject* o) {
  PhysicsContactStack& stack = parts->contacts;
  for (int32_t i = 0; i < stack.count; ++i) {
    PhysicsContactRecord& r = stack.records[size_t(i)];
    if (r.a && r.a->owner == o) r.a = nullptr;
    if (r.b && r.b->owner == o) r.b = nullptr;
  }
}

namespace {

const PhysicsContactRecord* RecordFor(const PhysicsContactRecord* r, const CInstance* inst) {
  if (!r || !inst || !r->a || !r->b) return nullptr;
  if (InstanceOf(r->a->owner->body) != inst && InstanceOf(r->b->owner->body) != inst) return nullptr;
  return r;
}

// The manifold holding point k and the point's index within it; false past the last point.
bool Locate(const PhysicsContactRecord* r, int32_t k, int32_t* m, int32_t* p) {
  // Sensor manifolds have no points and are passed over. With manifolds of 2 and 1 points, k = 2
  // gives m = 1 and p = 0.
  if (k < 0) return false;
  int32_t sum = 0;
  for (int32_t i = 0; i < r->manifoldCount; ++i) {
    if (sum + r->manifolds[i].pointCount > k) {
      *m = i;
      *p = k - sum;
      return true;
    }
    sum += r->manifolds[i].pointCount;
  }
  return false;
}

}  // namespace

int32_t CPhysicsWorld::ContactPointCount(const CInstance* inst) const {
  const PhysicsContactRecord* r = RecordFor(currentContact_, inst);
  if (!r) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < r->manifoldCount; ++i) n += r->manifolds[i].pointCount;
  return n;
}

bool CPhysicsWorld::ContactPoint(const CInstance* inst, int32_t index, float* x, float* y) const {
  const PhysicsContactRecord* r = RecordFor(currentContact_, inst);
  int32_t m = 0, p = 0;
  if (!r || !Locate(r, index, &m, &p)) return false;
  *x = r->worldManifolds[m].points[p].x;
  *y = r->worldManifolds[m].points[p].y;
  return true;
}

bool CPhysicsWorld::ContactNormal(const CInstance* inst, int32_t index, float* x, float* y) const {
  const PhysicsContactRecord* r = RecordFor(currentContact_, inst);
  int32_t m = 0, p = 0;
  if (!r || !Locate(r, index, &m, &p)) return false;
  const b2Vec2 n = r->worldManifolds[m].normal;
  // The stored normal is read as pointing from a to b and is turned round for b's owner, which
  // gets (0, 1) as (0, -1).
  const bool isB = r->b->owner == inst->PhysicsObject();
  *x = isB ? -n.x : n.x;
  *y = isB ? -n.y : n.y;
  return true;
}

namespace {

// The other members of every collision pair holding o (o itself for a pair with itself).
int32_t PartnerCount(int32_t o, std::vector<int32_t>* partners) {
  int32_t n = 0;
  for (uint64_t key : ObjectCollisionPairSet()) {
    const int32_t lo = int32_t(uint32_t(key)), hi = int32_t(uint32_t(key >> 32));
    int32_t other;
    if (lo == o) other = hi;
    else if (hi == o) other = lo;
    else continue;
    if (other == -1) continue;
    ++n;
    if (partners) partners->push_back(other);
  }
  return n;
}

}  // namespace

// Returns one of 32 categories, or -1 when o has no partners or no category is free. It climbs the
// parents while they have as many partners as o, so a family can share one category.
int32_t CPhysicsWorld::GetCollisionCategory(int32_t o) {
  std::vector<int32_t> partners;
  const int32_t n = PartnerCount(o, &partners);
  if (n == 0) return -1;
  int32_t owner = o;
  const CObjectDef* def = Object_Find(o);
  for (const CObjectDef* p = def ? def->parent : nullptr; p && PartnerCount(p->index, nullptr) == n; p = p->parent)
    owner = p->index;
  int32_t index = -1;
  for (int32_t i = 0; i < 32 && index < 0; ++i)
    if (categories[i].object == owner) index = i;
  for (int32_t i = 0; i < 32 && index < 0; ++i)
    if (categories[i].object == -1) {
      // Category i owns bit i, so index 5 gets bits 32; the mask starts empty and is filled from
      // the partners below.
      categories[i] = {owner, 1u << i, 0};
      index = i;
    }
  if (index < 0) {
    vm::RuntimeError(
        "Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
        "overheads where possible.",
        Object_GetName(owner));
    return -1;
  }
  PhysicsCollisionCategory& me = categories[index];
  for (int32_t p : partners)
    for (PhysicsCollisionCategory& c : categories) {
      if (c.object != p) continue;
      const uint32_t mine = me.mask | c.bits, theirs = c.mask | me.bits;
      if (mine != me.mask || theirs != c.mask) filtersDirty_ = true;
      me.mask = mine;
      c.mask = theirs;
    }
  return index;
}

// Brings existing fixtures up to date with widened masks. Refilter makes Box2D ask the contact
// filter again about current contacts and look anew for pairs turned down before, so fixtures
// whose bits already match skip it.
void CPhysicsWorld::RefreshCollisionFilters() {
  if (!filtersDirty_) return;
  filtersDirty_ = false;
  for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
    CInstance* inst = InstanceOf(b);
    CPhysicsObject* o = inst ? inst->PhysicsObject() : nullptr;
    if (!o || o->category < 0) continue;
    const PhysicsCollisionCategory& c = categories[o->category];
    for (PhysicsBoundFixture* f : o->fixtures) {
      if (!f || (f->category == c.bits && f->mask == c.mask)) continue;
      f->category = c.bits;
      f->mask = c.mask;
      for (b2Fixture* piece : f->pieces) piece->Refilter();
    }
  }
}
