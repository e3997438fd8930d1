// Inside the physics folder: Box2D types, fixture definitions, bound fixtures, contact records.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

#include "physics/particle_system.h"
#include "physics/physics.h"

inline constexpr float kPhysicsPi = 3.1415927f;
inline constexpr int32_t kMaxPolygonPoints = 32;
inline constexpr int32_t kMaxManifolds = 8;

// A refused kit call, reported once: the kit's check text with physics_debug on, else a runtime
// error naming the running built-in and the problem.
void Physics_Refuse(const char* check, const char* problem);
inline bool Finite(float v) { return v - v == 0; }

enum class ShapeKind { None, Circle, Polygon, Edge, Chain };

// A reusable fixture definition (lengths in metres).
class CPhysicsFixture {
 public:
  void ClearShape();
  void SetCircleShape(float radius);
  void SetBoxShape(float halfWidth, float halfHeight);
  void SetEdgeShape(float x1, float y1, float x2, float y2);
  void SetPolygonShape();
  void SetChainShape(bool loop);
  bool AddPoint(float x, float y);
  bool CheckPolygon() const;
  // Collected points into the shape; false (reported) for a polygon of under 3 points.
  bool FinaliseShape(CInstance* inst);

  float linearDamping = 0, angularDamping = 0;
  bool awake = true;
  std::vector<b2Vec2> points;  // collected polygon or chain points
  int32_t capacity = 0;        // slots of the point array (grows as the Parts' array does)
  bool hasPoints = false;
  bool kinematic = false;
  bool chainLoop = false;
  uint32_t id = 0;
  // Shape and material.
  ShapeKind kind = ShapeKind::None;
  float radius = 0;
  std::vector<b2Vec2> verts;  // polygon, edge (2) or chain vertices
  float friction = 0.2f, restitution = 0, density = 0;
  bool sensor = false;
  uint32_t category = 1, mask = 0xFFFF;
  int16_t group = 0;
};

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int64_t id);
bool PhysicsFixture_Delete(int64_t id);
size_t PhysicsFixture_Count();
void PhysicsFixtures_Reset();  // every definition gone, ids from 1 again

// One fixture bound to a body: one or more Box2D fixtures (a 9-32-point polygon is a fan of
// convex pieces; a chain is two chains of opposite winding so it stops bodies from either side).
struct PhysicsBoundFixture {
  CPhysicsObject* owner = nullptr;
  uint32_t id = 0;
  ShapeKind kind = ShapeKind::None;
  std::vector<b2Fixture*> pieces;
  std::vector<b2Vec2> outline;  // polygon outline in body space (drawn whole, without seams)
  uint32_t category = 1, mask = 0xFFFF;
  int16_t group = 0;
};
inline PhysicsBoundFixture* BoundOf(const b2Fixture* f) {
  return reinterpret_cast<PhysicsBoundFixture*>(const_cast<b2Fixture*>(f)->GetUserData().pointer);
}
inline CInstance* InstanceOf(const b2Body* b) {
  return reinterpret_cast<CInstance*>(const_cast<b2Body*>(b)->GetUserData().pointer);
}
// The 32-bit filter rule: a shared non-zero group decides by its sign, else both masks must match.
inline bool Physics_ShouldCollide(const PhysicsBoundFixture* a, const PhysicsBoundFixture* b) {
  if (a->group == b->group && a->group != 0) return a->group > 0;
  return (a->mask & b->category) != 0 && (a->category & b->mask) != 0;
}

struct PhysicsContactRecord {
  int32_t manifoldCount = 0;
  PhysicsBoundFixture* a = nullptr;
  PhysicsBoundFixture* b = nullptr;
  b2Manifold manifolds[kMaxManifolds];
  b2WorldManifold worldManifolds[kMaxManifolds];
};

// Validated Box2D shapes for one binding, translated by t (metres, body space).
struct ShapePieces {
  ShapeKind kind = ShapeKind::None;
  b2CircleShape circle;
  b2EdgeShape edge;
  std::vector<b2PolygonShape> polygons;
  std::vector<b2Vec2> outline;
  std::vector<b2Vec2> chain;  // chain vertices (not looped)
  bool loop = false;
};
// False with the problem reported when a value would trip one of Box2D's checks.
bool Physics_BuildPieces(const CPhysicsFixture& def, b2Vec2 t, ShapePieces* out);
// Whether Box2D's mass reset can take shapes of this density (out of range, tiny or far from
// the body's origin for its size: its inertia check would fail). A density <= 0 always fits.
bool Physics_MassFits(const b2Shape* const* shapes, size_t count, float density);
// Creates the Box2D fixtures of the pieces on the body.
void Physics_CreatePieces(b2Body* body, const CPhysicsFixture& def, const ShapePieces& pieces,
                          PhysicsBoundFixture* bound);

// Debug draw (debug_draw.cpp).
void Physics_DebugDrawWorld(CPhysicsWorld* world, uint32_t kitFlags);

class CPhysicsContactListener final : public b2ContactListener {
 public:
  explicit CPhysicsContactListener(CPhysicsWorld* w) : world(w) {}
  void BeginContact(b2Contact* contact) override;
  void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;
  CPhysicsWorld* world;
};

// Box2D filters are 16-bit: the 32-bit categories and masks live in the bound fixtures.
class CPhysicsContactFilter final : public b2ContactFilter {
 public:
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

class CPhysicsDebugDraw final : public b2Draw {
 public:
  explicit CPhysicsDebugDraw(CPhysicsWorld* w) : world(w) {}
  void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
  void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
  void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
  void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
  void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
  void DrawTransform(const b2Transform& xf) override;
  void DrawPoint(const b2Vec2&, float, const b2Color&) override {}
  CPhysicsWorld* world;
};

// The frame's contact records, found by fixture pair through a small open-addressed table.
struct PhysicsContactStack {
  std::vector<PhysicsContactRecord> records;  // [0, count) in use
  int32_t count = 0;
  struct Slot {
    const void* lo;
    const void* hi;
    int32_t index;
    uint32_t stamp;
  };
  std::vector<Slot> slots;
  uint32_t stamp = 1;

  PhysicsContactRecord* Find(const void* a, const void* b);
  PhysicsContactRecord* Push(PhysicsBoundFixture* a, PhysicsBoundFixture* b);
  void Clear();  // empties the records and the table
 private:
  void Index(int32_t record);
  void Rehash(size_t size);
};

struct PhysicsWorldParts {
  explicit PhysicsWorldParts(CPhysicsWorld* w) : listener(w), draw(w), particles(w->world) {}
  PhysicsContactStack contacts;
  CPhysicsContactListener listener;
  CPhysicsContactFilter filter;
  CPhysicsDebugDraw draw;
  ParticleSystem particles;
  ParticleGroupDef groupDef;
  ParticleShape groupShape;
};

// The particle built-ins in registration order (physics_particle_builtins.cpp).
struct PhysicsBuiltinEntry {
  const char* name;
  void (*fn)(RValue& result, void* self, void* other, int32_t argc, RValue* args);
  int32_t argc;
};
const PhysicsBuiltinEntry* Physics_ParticleBuiltins(size_t* count);

// Tests: told the vertex count of every particle-draw reservation (null: nobody).
void Physics_SetParticleReserveObserver(void (*observer)(int32_t vertices));

void Physics_CaptureContact(CPhysicsWorld* world, b2Contact* contact);

// Script joint types (the rope is a Box2D distance joint with a free lower end).
enum PhysicsJointType : int32_t {
  kJointRevolute = 1, kJointPrismatic = 2, kJointDistance = 3, kJointPulley = 4, kJointMouse = 5,
  kJointGear = 6, kJointWheel = 7, kJointWeld = 8, kJointFriction = 9, kJointRope = 10, kJointMotor = 11,
};

class CPhysicsJoint {
 public:
  // Value ids 0-24 in script units; an id that does not apply reads 0 and writes nothing.
  float GetValue(int32_t valueId) const;
  void SetValue(int32_t valueId, float value);
  // Spring frequency and damping ratio into Box2D's stiffness and damping for the bodies' masses.
  void ApplySpring();

  CPhysicsWorld* world = nullptr;
  b2Joint* joint = nullptr;
  uint32_t id = 0;
  int32_t type = 0;
  float frequency = 0, dampingRatio = 0;
  uint32_t gearOf[2] = {0, 0};       // a gear: the joints it couples
  std::vector<uint32_t> gears;       // gears coupling this joint
};

// Drops the world's joint records (table and pool) without touching Box2D: for a world whose
// Box2D joints are already gone.
void Physics_ForgetJointRecords(const CPhysicsWorld* world);
// Empties the joint table and its pool and restarts the ids (no world may be left).
void PhysicsJoints_Reset();
