// Rigid bodies for physics-enabled instances, over Box2D 2.4. A room with physics owns one
// CPhysicsWorld (the Box2D world and the pixel-to-metre scale); each physics-enabled instance owns
// one CPhysicsObject wrapping its body. The body works in metres, radians and seconds; conversion
// to pixels, degrees and steps is the caller's.
//
// The world also carries the contact being reported while a collision event runs (none until the
// physics step reports contacts).
//
// Threading: main thread only; the world is stepped between event passes.
#pragma once

#include <cstdint>

class b2World;
class b2Body;
class b2Contact;

enum PhysicsBodyType : int32_t { kBodyStatic = 0, kBodyKinematic = 1, kBodyDynamic = 2 };

struct CPhysicsWorld {
  explicit CPhysicsWorld(float metresPerPixel);
  ~CPhysicsWorld();
  CPhysicsWorld(const CPhysicsWorld&) = delete;
  CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

  b2World* world = nullptr;
  float scale = 0.1f;            // metres per pixel
  b2Contact* contact = nullptr;  // the contact being reported, or null
};

struct CPhysicsObject {
  b2Body* body = nullptr;
  void* owner = nullptr;  // the instance, matched against contacts' bodies
  float xPrevious = 0, yPrevious = 0;  // metres

  // Moves the body keeping its angle, and wakes it.
  void SetPosition(float x, float y);
  // A static body given a velocity becomes kinematic first; static bodies keep no velocity.
  void SetLinearVelocity(float vx, float vy);
};

// A body of the type at (x, y) metres with one 1 m box fixture of density 1.
CPhysicsObject* Physics_CreateObject(CPhysicsWorld* world, int32_t type, float x, float y, void* owner);
// Destroys the body and the wrapper; null does nothing.
void Physics_DestroyObject(CPhysicsObject* object);

// Body state (metres, radians, seconds).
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

void Physics_SetAngle(CPhysicsObject* object, float radians);  // keeps the position, wakes
void Physics_SetAngularVelocity(CPhysicsObject* object, float radiansPerSecond);
void Physics_SetDamping(CPhysicsObject* object, bool angular, float value);
void Physics_SetBullet(CPhysicsObject* object, bool on);
// Clears the angular velocity and resets the mass data when the flag changes.
void Physics_SetFixedRotation(CPhysicsObject* object, bool on);
// Adds or removes the body's fixtures from the broad phase (removal destroys its contacts).
void Physics_SetActive(CPhysicsObject* object, bool on);
void Physics_Step(CPhysicsWorld* world, float seconds);

// The reported contact, seen from an instance: its point count (0 when the instance is in none of
// its bodies), point `index` in world metres and the normal; false when there is no such point.
int32_t Physics_ContactPointCount(const CPhysicsWorld* world, const void* owner);
bool Physics_ContactPoint(const CPhysicsWorld* world, const void* owner, int32_t index, float* x, float* y);
bool Physics_GetCollisionNormal(const CPhysicsWorld* world, const void* owner, int32_t index, float* x, float* y);
