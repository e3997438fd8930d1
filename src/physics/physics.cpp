/*
 * Wraps Box2D bodies in CPhysicsObject and steps the world that holds them. Creation stores the
 * object's address in the body's user data, and both the step and the contact queries follow that
 * pointer back. A step saves each object's position and then lets Box2D move the bodies. The
 * contact queries read the world's current contact and answer only for an owner taking part in it.
 */
#include "physics/physics.h"

#include <box2d/box2d.h>

#include <initializer_list>

CPhysicsWorld::CPhysicsWorld(float metresPerPixel) : world(new b2World(b2Vec2(0.0f, 10.0f))), scale(metresPerPixel) {}

CPhysicsWorld::~CPhysicsWorld() { delete world; }

void CPhysicsObject::SetPosition(float x, float y) {
  // SetTransform does not wake a sleeping body, hence the explicit wake afterwards.
  body->SetTransform(b2Vec2(x, y), body->GetAngle());
  body->SetAwake(true);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
  // The type must change before the velocity is set. A zero velocity leaves a static body static.
  if ((vx != 0.0f || vy != 0.0f) && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
  body->SetLinearVelocity(b2Vec2(vx, vy));  // ignored by static bodies
  body->SetAwake(true);
}

CPhysicsObject* Physics_CreateObject(CPhysicsWorld* world, int32_t type, float x, float y, void* owner) {
  if (world == nullptr) return nullptr;
  b2BodyDef def;
  // Unrecognised values fall through to static, so 7 gives a static body.
  def.type = type == kBodyDynamic ? b2_dynamicBody : type == kBodyKinematic ? b2_kinematicBody : b2_staticBody;
  def.position.Set(x, y);
  auto* object = new CPhysicsObject();
  object->owner = owner;
  // Must be set before CreateBody, which copies the definition.
  def.userData.pointer = reinterpret_cast<uintptr_t>(object);
  object->body = world->world->CreateBody(&def);
  b2PolygonShape box;
  // SetAsBox takes half extents: this is a 1 m by 1 m box, so at density 1 a dynamic body has mass
  // 1.
  box.SetAsBox(0.5f, 0.5f);
  object->body->CreateFixture(&box, 1.0f);
  object->xPrevious = x;
  object->yPrevious = y;
  return object;
}

void Physics_DestroyObject(CPhysicsObject* object) {
  if (object == nullptr) return;
  // The body goes first, so none is left pointing at a freed object. Its world must still exist
  // here.
  if (object->body != nullptr) object->body->GetWorld()->DestroyBody(object->body);
  delete object;
}

PhysicsBodyState Physics_GetState(const CPhysicsObject* object) {
  const b2Body* b = object->body;
  PhysicsBodyState s{};
  s.type = b->GetType() == b2_dynamicBody ? kBodyDynamic : b->GetType() == b2_kinematicBody ? kBodyKinematic : kBodyStatic;
  s.awake = b->IsAwake();
  s.bullet = b->IsBullet();
  s.fixedRotation = b->IsFixedRotation();
  s.active = b->IsEnabled();
  s.x = b->GetPosition().x;
  s.y = b->GetPosition().y;
  s.angle = b->GetAngle();
  s.vx = b->GetLinearVelocity().x;
  s.vy = b->GetLinearVelocity().y;
  s.angularVelocity = b->GetAngularVelocity();
  s.mass = b->GetMass();
  s.inertia = b->GetInertia();
  s.comX = b->GetWorldCenter().x;
  s.comY = b->GetWorldCenter().y;
  s.linearDamping = b->GetLinearDamping();
  s.angularDamping = b->GetAngularDamping();
  return s;
}

void Physics_SetAngle(CPhysicsObject* object, float radians) {
  object->body->SetTransform(object->body->GetPosition(), radians);
  object->body->SetAwake(true);
}

void Physics_SetAngularVelocity(CPhysicsObject* object, float w) {
  object->body->SetAngularVelocity(w);  // wakes when w² > 0; static bodies keep none
  object->body->SetAwake(true);
}

void Physics_SetDamping(CPhysicsObject* object, bool angular, float value) {
  if (angular) {
    object->body->SetAngularDamping(value);
  } else {
    object->body->SetLinearDamping(value);
  }
}

void Physics_SetBullet(CPhysicsObject* object, bool on) { object->body->SetBullet(on); }
// A change of this flag also zeroes the angular velocity and recomputes the mass data.
void Physics_SetFixedRotation(CPhysicsObject* object, bool on) { object->body->SetFixedRotation(on); }
void Physics_SetActive(CPhysicsObject* object, bool on) { object->body->SetEnabled(on); }

void Physics_Step(CPhysicsWorld* world, float seconds) {
  // Saved before stepping: an undamped body at x = 2 moving freely at 3 m/s for 0.1 s ends with
  // xPrevious 2 and position 2.3.
  for (b2Body* b = world->world->GetBodyList(); b != nullptr; b = b->GetNext()) {
    auto* object = reinterpret_cast<CPhysicsObject*>(b->GetUserData().pointer);
    if (object != nullptr) {
      object->xPrevious = b->GetPosition().x;
      object->yPrevious = b->GetPosition().y;
    }
  }
  world->world->Step(seconds, 8, 3);
}

namespace {

bool Involves(const b2Contact* contact, const void* owner) {
  for (b2Fixture* f : {const_cast<b2Contact*>(contact)->GetFixtureA(), const_cast<b2Contact*>(contact)->GetFixtureB()}) {
    const auto* object = reinterpret_cast<const CPhysicsObject*>(f->GetBody()->GetUserData().pointer);
    // Either side of the contact may match.
    if (object != nullptr && object->owner == owner) return true;
  }
  return false;
}

}  // namespace

int32_t Physics_ContactPointCount(const CPhysicsWorld* world, const void* owner) {
  if (world == nullptr || world->contact == nullptr || !Involves(world->contact, owner)) return 0;
  return world->contact->GetManifold()->pointCount;
}

bool Physics_ContactPoint(const CPhysicsWorld* world, const void* owner, int32_t index, float* x, float* y) {
  // A count of 0 also covers a null world or contact, so passing this check permits the
  // dereference below. On false the outputs stay untouched.
  if (index < 0 || index >= Physics_ContactPointCount(world, owner)) return false;
  b2WorldManifold m;
  world->contact->GetWorldManifold(&m);
  *x = m.points[index].x;
  *y = m.points[index].y;
  return true;
}

bool Physics_GetCollisionNormal(const CPhysicsWorld* world, const void* owner, int32_t index, float* x, float* y) {
  // The index is only validated: all points share one normal, which points from fixture A to B
  // whichever side the owner is on.
  if (index < 0 || index >= Physics_ContactPointCount(world, owner)) return false;
  b2WorldManifold m;
  world->contact->GetWorldManifold(&m);
  *x = m.normal.x;
  *y = m.normal.y;
  return true;
}
