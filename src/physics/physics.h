// Rigid-body physics for rooms, over Box2D 2.4. A room with physics owns one CPhysicsWorld: the
// Box2D world plus what Box2D does not know (pixel-to-metre scale, update speed, iterations,
// pause, the contacts captured for the frame's Collision events and the 32 collision
// categories). Instances take part through one body each (CPhysicsObject, owned by the
// instance), made by binding fixture definitions (CPhysicsFixture, a global table by id).
//
// Box2D units are metres, radians and seconds; callers convert pixels, degrees and frames.
//
// Box2D as Debian builds it aborts on a failed check: every value that would trip one is refused
// here before it reaches Box2D, and reported once (Physics_Refuse).
//
// Threading: main thread only; Box2D calls back (contacts, filter, debug draw) inside the calls
// made here.
#pragma once

#include <cstdint>
#include <vector>

#include "instance/physics_fixture.h"

class b2World;
class b2Body;
class b2Fixture;
class b2Joint;
struct b2JointDef;

struct CInstance;
struct CRoom;
struct RValue;
struct PhysicsBoundFixture;
struct PhysicsContactRecord;
struct PhysicsWorldParts;
class CPhysicsFixture;
class CPhysicsJoint;
class CSprite;
class IBuffer;
class ParticleSystem;
struct ParticleGroup;

enum PhysicsBodyType : int32_t { kBodyStatic = 0, kBodyKinematic = 1, kBodyDynamic = 2 };

struct PhysicsCollisionCategory {
  int32_t object = -1;  // -1: free
  uint32_t bits = 0, mask = 0;
};

class CPhysicsObject;

class CPhysicsWorld final : public PhysicsFixtureWorld {
 public:
  CPhysicsWorld(int32_t updateSpeed, float metresPerPixel);
  // A copied room's world: same update speed, iterations, scale and gravity; nothing else.
  CPhysicsWorld(const CPhysicsWorld& other);
  CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;
  // Tears down every body of the world (their instances lose their physics objects) first.
  ~CPhysicsWorld() override;

  // The frame's step: path bodies, sub-steps, write-back, Collision events.
  void Update(int32_t gameSpeed, bool updatePaths);
  // Unscaled m/s²; anything but (0, 0) wakes every dynamic body. Non-finite values are refused.
  void SetGravity(float x, float y);
  // One debug pass in the script's flag vocabulary (1 shapes, 2 joints, 4 centres, 8 boxes).
  void DrawDebug(uint32_t flags);

  // Binds the definition to the instance (body made on first use); the fixture's id within the
  // body, or -1 with the problem reported.
  int32_t BindFixture(CPhysicsFixture* fixture, CInstance* inst, bool keepOffset, float ox, float oy);
  int32_t GetCollisionCategory(int32_t objectIndex);
  // Re-applies categories to every body's fixtures (only when a mask changed since the last time).
  void RefreshCollisionFilters();
  bool TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle);

  // The record whose Collision events are running, seen from an instance.
  int32_t ContactPointCount(const CInstance* inst) const;
  bool ContactPoint(const CInstance* inst, int32_t index, float* x, float* y) const;
  bool ContactNormal(const CInstance* inst, int32_t index, float* x, float* y) const;
  const PhysicsContactRecord* CurrentContact() const { return currentContact_; }

  // Clears the captured records naming any fixture of the body / the fixture (it is going).
  void ForgetBody(const CPhysicsObject* object);
  void ForgetFixture(const PhysicsBoundFixture* fixture);

  // Joints (ids from 1, never reused). Positions are room pixels, angles radians; each creation
  // wakes both bodies and returns the new joint's id, or -1 with any problem reported and nothing
  // made. Distances and lengths are scaled here; the pulley's body anchors are used as given.
  CPhysicsJoint* CreateJoint(const b2JointDef& def, int32_t engineType);
  int32_t CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x1, float y1, float x2,
                              float y2);
  int32_t CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x1, float y1, float x2, float y2,
                          float maxLength);
  int32_t CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor, bool collide, float x,
                              float y, float lower, float upper, float maxTorque, float speed);
  int32_t CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor, bool collide, float x,
                               float y, float ax, float ay, float lower, float upper, float maxForce, float speed);
  int32_t CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float gax, float gay, float gbx,
                            float gby, float ax, float ay, float bx, float by, float ratio);
  int32_t CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, bool motor, bool collide, float x, float y, float ax,
                           float ay, float maxTorque, float speed, float frequency, float dampingRatio);
  int32_t CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y, float degrees,
                          float frequency, float dampingRatio);
  int32_t CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y, float maxForce,
                              float maxTorque);
  // -1 unless both joints are revolute or prismatic.
  int32_t CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1, CPhysicsJoint* j2, float ratio);
  // Gears over the joint go first. False when the id names no joint of this world.
  bool DeleteJoint(uint32_t id);
  void DeleteAllJoints();

  // Particles (pixels and pixels per second in, metres kept; colours 0xBBGGRR with alpha 0..1).
  // Operations refused by a locked world (inside a Box2D step) do nothing; creation then gives 0.
  ParticleSystem& Particles() const;
  // The new particle's index; -1 when the maximum count is reached.
  int32_t CreateParticle(uint32_t flags, uint32_t colour, int32_t category, float x, float y, float vx, float vy,
                         float alpha);
  // 0 <= index < count marks it for removal at the next step; other indices are reported with
  // physics_debug on, ignored otherwise.
  void DeleteParticle(int32_t index);
  // The pending group definition (angle in degrees, negated; angular velocity in degrees a second).
  void BeginParticleGroup(uint32_t flags, uint32_t groupFlags, uint32_t colour, int32_t category, float x, float y,
                          float angle, float vx, float vy, float angularVelocity, float alpha, float strength);
  void SetParticleGroupCircle(float radius);
  // A half extent of exactly 0 counts as 1 pixel.
  void SetParticleGroupBox(float halfWidth, float halfHeight);
  void SetParticleGroupPolygon();
  // Appended while the pending shape is a polygon of fewer than 32 points.
  void AddParticleGroupPoint(float x, float y);
  // The slot of the group made from the pending definition and shape (both kept for the next);
  // -1 with an error reported when the shape is too large to fill.
  int32_t EndParticleGroup();
  int32_t AllocParticleGroupSlot();
  // The group in a slot, or null for an invalid or empty slot.
  ParticleGroup* ParticleGroupAt(int32_t slot) const;
  void JoinParticleGroups(int32_t a, int32_t b);
  void DeleteParticleGroup(int32_t slot);
  void DeleteParticlesInCircle(float x, float y, float radius);
  void DeleteParticlesInBox(float x, float y, float halfWidth, float halfHeight);
  // count points as x, y pairs (at most 32 used); fewer than 3 points delete nothing.
  void DeleteParticlesInPolygon(const float* xy, int32_t count);
  void SetParticleCategoryFlags(int32_t category, uint32_t flags);
  // Fields 1 flags, 2 position, 4 velocity, 8 colour, 16 category for particles [start, end); the
  // buffer's position is left where it was.
  void WriteParticleData(IBuffer* buffer, uint32_t fields, int32_t start, int32_t end);
  void DrawParticles(uint32_t typeMask, int32_t category, const CSprite* sprite, int32_t subImage);
  void DrawParticlesExt(uint32_t typeMask, int32_t category, const CSprite* sprite, int32_t subImage, float xscale,
                        float yscale, float angle, uint32_t colour, float alpha);
  std::vector<ParticleGroup*> particleGroups;  // the group table; empty slots null

  // PhysicsFixtureWorld (object settings turned into a body at instance creation).
  float PixelToMetreScale() const override { return scale; }
  int32_t CreateFixture() override;
  void SetCircleShape(int32_t fixture, float radius) override;
  void BeginPolygonShape(int32_t fixture) override;
  void AddPolygonPoint(int32_t fixture, float x, float y) override;
  void SetFixtureSettings(int32_t fixture, const PhysicsFixtureSettings& settings) override;
  void BindToInstance(int32_t fixture, float offsetX, float offsetY, CInstance* inst) override;
  void DeleteFixture(int32_t fixture) override;
  void DestroyBody(CInstance* inst) override;

  b2World* world = nullptr;
  float scale = 0.1f;  // metres per pixel
  int32_t updateSpeed = 30;
  int32_t iterations = 10;
  bool paused = false;
  PhysicsCollisionCategory categories[32];

  // Internals (contact stack, listener, filter, debug draw).
  PhysicsWorldParts* parts = nullptr;
  PhysicsContactRecord* currentContact_ = nullptr;
  bool filtersDirty_ = false;

 private:
  void Init();
  void UpdatePathBodies();
  void PreStep();
  void SyncInstances();
  void DispatchCollisionEvents();
};

// One instance's body. Fixture ids within the body are 0, 1, 2 ... in binding order, never reused.
class CPhysicsObject {
 public:
  CPhysicsObject(CPhysicsWorld* world, b2Body* body, float offsetX, float offsetY, int32_t category);
  // Destroys the body (and with it its fixtures, contacts and joints) in its own world.
  ~CPhysicsObject();
  CPhysicsObject(const CPhysicsObject&) = delete;
  CPhysicsObject& operator=(const CPhysicsObject&) = delete;

  uint32_t AddFixture(PhysicsBoundFixture* fixture);
  PhysicsBoundFixture* FindFixture(uint32_t id) const;
  bool RemoveFixture(uint32_t id);

  // Metres and radians. Each refuses non-finite values (reported) and returns false then.
  bool SetPosition(float x, float y);
  bool SetRotation(float degrees);
  bool SetAngle(float radians);
  // A static body given a velocity becomes kinematic first.
  bool SetLinearVelocity(float vx, float vy);
  bool SetAngularVelocity(float radiansPerSecond);
  // Negative damping is stored as 0 and reported.
  bool SetDamping(bool angular, float value);
  bool SetMassData(float mass, float cx, float cy, float inertia);
  bool ApplyForce(float x, float y, float fx, float fy);
  bool ApplyImpulse(float x, float y, float ix, float iy);
  bool ApplyLocalForce(float x, float y, float fx, float fy);
  bool ApplyLocalImpulse(float x, float y, float ix, float iy);
  bool ApplyTorque(float torque);
  bool ApplyAngularImpulse(float impulse);
  void SetBullet(bool on);
  void SetFixedRotation(bool on);
  void SetActive(bool on);
  // The ray (pixels) against every fixture piece at the body's transform; the nearest hit below
  // maxFraction. Outputs untouched without a hit.
  bool RayCast(double x1, double y1, double x2, double y2, double maxFraction, double* fraction, double* nx,
               double* ny) const;
  // The body's circle and polygon outlines (f pixels per metre) in the current draw colour.
  void DrawOutline(float f) const;

  CPhysicsWorld* owner;
  b2Body* body;
  float offsetX, offsetY;      // pixels, body space
  float xPrevious, yPrevious;  // metres
  int32_t category;
  uint32_t nextFixtureId = 0;
  std::vector<PhysicsBoundFixture*> fixtures;  // by id; null once removed
};

// A script's joint: its world, the Box2D joint and the id scripts hold.
CPhysicsJoint* Physics_FindJoint(int64_t id);
CPhysicsJoint* Physics_FindJointRecord(const b2Joint* joint);
size_t Physics_JointCount();

// Body state (metres, radians, seconds) for the phy_ variables and the debugger.
struct PhysicsBodyState {
  int32_t type;
  bool awake, bullet, fixedRotation, active;
  float x, y, angle;
  float vx, vy, angularVelocity;
  float mass, inertia;  // inertia about the body origin
  float comX, comY;     // world centre of mass
  float linearDamping, angularDamping;
};
PhysicsBodyState Physics_GetState(const CPhysicsObject* object);

// Frees an instance's physics object (null does nothing).
void Physics_DestroyObject(CPhysicsObject* object);

// The getters and setters of the phy_ instance variables (the names are already in the table).
void Physics_RegisterVariables();

// A room's world from its record; a scale that is not finite and above 0 gives none (a warning
// line says so).
CPhysicsWorld* Physics_CreateRoomWorld(float scale, int32_t gravityX, int32_t gravityY);

// The kit-check handler physics_debug selects: silent (default) or reporting.
bool Physics_DebugChecks();
void Physics_SetDebugChecks(bool on);

// Forgets every fixture definition and joint record and restarts their ids (the game's shutdown,
// once every world is gone).
void Physics_Reset();

// Installs the room-to-world lookup and registers the "Physics.." built-ins.
void Physics_RegisterBuiltins();
void Physics_InstallWorldLookup();
