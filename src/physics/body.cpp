// Instance bodies: binding fixture definitions, the body operations, ray casts and overlap tests.
#include <cmath>

#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/physics_hooks.h"
#include "physics/physics_internal.h"
#include "vm/errors.h"

namespace {

b2Vec2 Rotate(float x, float y, float a) {
  const float c = std::cos(a), s = std::sin(a);
  return b2Vec2(c * x - s * y, s * x + c * y);
}

bool Locked(const b2Body* body) {
  if (!body->GetWorld()->IsLocked()) return false;
  Physics_Refuse("m_world->IsLocked() == false", "the physics world is stepping");
  return true;
}

bool AllFinite(std::initializer_list<float> values, const char* what) {
  for (float v : values)
    if (!Finite(v)) {
      Physics_Refuse("b2IsValid(v)", what);
      return false;
    }
  return true;
}

b2BodyType KitType(const CPhysicsFixture& f) {
  if (f.density > 0) return b2_dynamicBody;
  return f.kinematic ? b2_kinematicBody : b2_staticBody;
}

float Damping(float v, bool* reported) {
  if (v >= 0) return v;
  if (!*reported) Physics_Refuse("b2IsValid(def->linearDamping) && def->linearDamping >= 0.0f",
                                 "negative damping is taken as 0");
  *reported = true;
  return 0;
}

}  // namespace

int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* fixture, CInstance* inst, bool keepOffset, float ox, float oy) {
  if (!fixture || !inst) return -1;
  if (!fixture->FinaliseShape(inst)) return -1;
  if (fixture->kind == ShapeKind::None) {
    vm::RuntimeError("No fixture shape data present for %s\n", Object_GetName(inst->object_index));
    return -1;
  }
  if (world->IsLocked()) {
    Physics_Refuse("m_world->IsLocked() == false", "the physics world is stepping");
    return -1;
  }
  const float a = -inst->image_angle * kPhysicsPi / 180.0f;
  if (!AllFinite({inst->x, inst->y, a, ox, oy}, "the instance's place, angle or the offset is not a finite number"))
    return -1;
  if (inst->PhysicsObject() && inst->PhysicsObject()->owner != this) DestroyBody(inst);  // a body of another room

  CPhysicsObject* o = inst->PhysicsObject();
  const b2Vec2 t = (o || !keepOffset) ? Rotate(ox * scale, oy * scale, a) : b2Vec2(0, 0);
  ShapePieces pieces;
  if (!Physics_BuildPieces(*fixture, t, &pieces)) return -1;

  const int32_t category = GetCollisionCategory(inst->object_index);
  auto* bound = new PhysicsBoundFixture();
  if (category >= 0) {
    bound->category = categories[category].bits;
    bound->mask = categories[category].mask;
  } else {
    bound->category = bound->mask = 0;
  }
  bound->group = fixture->group;

  if (o) {
    if (o->body->GetFixtureList() == nullptr) o->body->SetType(KitType(*fixture));
    Physics_CreatePieces(o->body, *fixture, pieces, bound);
    return int32_t(o->AddFixture(bound));
  }

  b2Vec2 r(0, 0);
  if (keepOffset && (ox != 0 || oy != 0)) r = Rotate(ox, oy, a);
  bool reported = false;
  b2BodyDef bd;
  bd.type = KitType(*fixture);
  bd.position.Set((inst->x - r.x) * scale, (inst->y - r.y) * scale);
  bd.angle = a;
  bd.linearDamping = Damping(fixture->linearDamping, &reported);
  bd.angularDamping = Damping(fixture->angularDamping, &reported);
  if (!Finite(bd.linearDamping) || !Finite(bd.angularDamping) || !bd.position.IsValid()) {
    Physics_Refuse("b2IsValid(def->linearDamping) && def->linearDamping >= 0.0f",
                   "the damping or the body's place is not a finite number");
    delete bound;
    return -1;
  }
  bd.allowSleep = true;
  bd.awake = fixture->awake;
  bd.userData.pointer = reinterpret_cast<uintptr_t>(inst);
  b2Body* body = world->CreateBody(&bd);
  Physics_CreatePieces(body, *fixture, pieces, bound);
  o = new CPhysicsObject(this, body, keepOffset ? ox : 0, keepOffset ? oy : 0, category);
  Instance_SetPhysicsRelease(Physics_DestroyObject);
  inst->SetPhysicsObject(o);
  const uint32_t id = o->AddFixture(bound);
  RefreshCollisionFilters();
  return int32_t(id);
}

bool CPhysicsWorld::TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle) {
  if (!a || !b || !a->PhysicsObject() || !b->PhysicsObject()) return false;
  const b2Transform xfA(b2Vec2(x, y), b2Rot(angle));
  const b2Transform& xfB = b->PhysicsObject()->body->GetTransform();
  for (const PhysicsBoundFixture* fa : a->PhysicsObject()->fixtures) {
    if (!fa) continue;
    for (const b2Fixture* pa : fa->pieces)
      for (const PhysicsBoundFixture* fb : b->PhysicsObject()->fixtures) {
        if (!fb) continue;
        for (const b2Fixture* pb : fb->pieces)
          if (b2TestOverlap(pa->GetShape(), 0, pb->GetShape(), 0, xfA, xfB)) return true;
      }
  }
  return false;
}

CPhysicsObject::CPhysicsObject(CPhysicsWorld* world, b2Body* b, float ox, float oy, int32_t cat)
    : owner(world),
      body(b),
      offsetX(ox),
      offsetY(oy),
      xPrevious(b->GetPosition().x),
      yPrevious(b->GetPosition().y),
      category(cat) {}

CPhysicsObject::~CPhysicsObject() {
  owner->ForgetBody(this);
  if (body->GetWorld()->IsLocked()) {
    body->GetUserData().pointer = 0;  // never: no script runs inside a step
    for (PhysicsBoundFixture* f : fixtures)
      if (f)
        for (b2Fixture* piece : f->pieces) piece->GetUserData().pointer = 0;
  } else {
    // Through their records, so that their ids stop resolving and gears over them go first.
    while (b2JointEdge* e = body->GetJointList()) {
      CPhysicsJoint* rec = Physics_FindJointRecord(e->joint);
      if (!rec || !rec->world->DeleteJoint(rec->id)) owner->world->DestroyJoint(e->joint);
    }
    owner->world->DestroyBody(body);
  }
  for (PhysicsBoundFixture* f : fixtures) delete f;
}

uint32_t CPhysicsObject::AddFixture(PhysicsBoundFixture* f) {
  const uint32_t id = nextFixtureId++;
  f->owner = this;
  f->id = id;
  if (fixtures.size() <= id) fixtures.resize(size_t(id) + 1, nullptr);
  fixtures[id] = f;
  return id;
}

PhysicsBoundFixture* CPhysicsObject::FindFixture(uint32_t id) const {
  return id < fixtures.size() ? fixtures[id] : nullptr;
}

bool CPhysicsObject::RemoveFixture(uint32_t id) {
  PhysicsBoundFixture* f = FindFixture(id);
  if (!f) return false;
  if (Locked(body)) return false;
  owner->ForgetFixture(f);
  for (b2Fixture* piece : f->pieces) body->DestroyFixture(piece);
  delete f;
  fixtures[id] = nullptr;
  return true;
}

bool CPhysicsObject::SetPosition(float x, float y) {
  if (!AllFinite({x, y}, "the position is not a finite number") || Locked(body)) return false;
  body->SetTransform(b2Vec2(x, y), body->GetAngle());
  body->SetAwake(true);
  return true;
}

bool CPhysicsObject::SetRotation(float degrees) { return SetAngle(degrees * kPhysicsPi / 180.0f); }

bool CPhysicsObject::SetAngle(float radians) {
  if (!AllFinite({radians}, "the angle is not a finite number") || Locked(body)) return false;
  body->SetTransform(body->GetPosition(), radians);
  body->SetAwake(true);
  return true;
}

bool CPhysicsObject::SetLinearVelocity(float vx, float vy) {
  if (!AllFinite({vx, vy}, "the velocity is not a finite number") || Locked(body)) return false;
  if (vx * vx + vy * vy > 0 && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
  if (body->GetType() != b2_staticBody) body->SetLinearVelocity(b2Vec2(vx, vy));
  body->SetAwake(true);
  return true;
}

bool CPhysicsObject::SetAngularVelocity(float w) {
  if (!AllFinite({w}, "the angular velocity is not a finite number")) return false;
  body->SetAngularVelocity(w);
  body->SetAwake(true);
  return true;
}

bool CPhysicsObject::SetDamping(bool angular, float value) {
  if (!AllFinite({value}, "the damping is not a finite number")) return false;
  bool reported = false;
  value = Damping(value, &reported);
  if (angular) {
    body->SetAngularDamping(value);
  } else {
    body->SetLinearDamping(value);
  }
  return true;
}

bool CPhysicsObject::SetMassData(float mass, float cx, float cy, float inertia) {
  if (!AllFinite({mass, cx, cy, inertia}, "the mass data is not a finite number") || Locked(body)) return false;
  if (body->GetType() != b2_dynamicBody) return true;  // the kit ignores it
  const float m = mass > 0 ? mass : 1.0f;
  if (inertia > 0 && !body->IsFixedRotation() && inertia - m * (cx * cx + cy * cy) <= 0) {
    Physics_Refuse("m_I > 0.0f", "the inertia must be greater than mass times the squared distance of the centre");
    return false;
  }
  b2MassData d;
  d.mass = mass;
  d.center.Set(cx, cy);
  d.I = inertia;
  body->SetMassData(&d);
  return true;
}

bool CPhysicsObject::ApplyForce(float x, float y, float fx, float fy) {
  if (!AllFinite({x, y, fx, fy}, "the force or its point is not a finite number")) return false;
  body->ApplyForce(b2Vec2(fx, fy), b2Vec2(x, y), true);
  return true;
}

bool CPhysicsObject::ApplyImpulse(float x, float y, float ix, float iy) {
  if (!AllFinite({x, y, ix, iy}, "the impulse or its point is not a finite number")) return false;
  body->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(x, y), true);
  return true;
}

bool CPhysicsObject::ApplyLocalForce(float x, float y, float fx, float fy) {
  if (!AllFinite({x, y, fx, fy}, "the force or its point is not a finite number")) return false;
  body->ApplyForce(body->GetWorldVector(b2Vec2(fx, fy)), body->GetWorldPoint(b2Vec2(x, y)), true);
  return true;
}

bool CPhysicsObject::ApplyLocalImpulse(float x, float y, float ix, float iy) {
  if (!AllFinite({x, y, ix, iy}, "the impulse or its point is not a finite number")) return false;
  body->ApplyLinearImpulse(body->GetWorldVector(b2Vec2(ix, iy)), body->GetWorldPoint(b2Vec2(x, y)), true);
  return true;
}

bool CPhysicsObject::ApplyTorque(float torque) {
  if (!AllFinite({torque}, "the torque is not a finite number")) return false;
  body->ApplyTorque(torque, true);
  return true;
}

bool CPhysicsObject::ApplyAngularImpulse(float impulse) {
  if (!AllFinite({impulse}, "the angular impulse is not a finite number")) return false;
  body->ApplyAngularImpulse(impulse, true);
  return true;
}

void CPhysicsObject::SetBullet(bool on) { body->SetBullet(on); }

void CPhysicsObject::SetFixedRotation(bool on) {
  if (!Locked(body)) body->SetFixedRotation(on);
}

void CPhysicsObject::SetActive(bool on) {
  if (!Locked(body)) body->SetEnabled(on);
}

bool CPhysicsObject::RayCast(double x1, double y1, double x2, double y2, double maxFraction, double* fraction,
                             double* nx, double* ny) const {
  const float s = owner->scale;
  b2RayCastInput in;
  in.p1.Set(float(x1) * s, float(y1) * s);
  in.p2.Set(float(x2) * s, float(y2) * s);
  in.maxFraction = float(maxFraction);
  // Box2D's polygon cast checks its fraction range: nothing can be hit before the start.
  if (!(in.maxFraction >= 0) || !in.p1.IsValid() || !in.p2.IsValid()) return false;
  bool hit = false;
  float best = 0;
  b2Vec2 normal(0, 0);
  for (const PhysicsBoundFixture* f : fixtures) {
    if (!f) continue;
    for (const b2Fixture* piece : f->pieces)
      for (int32 child = 0; child < piece->GetShape()->GetChildCount(); ++child) {
        b2RayCastOutput out;
        if (piece->RayCast(&out, in, child) && (!hit || out.fraction < best)) {
          hit = true;
          best = out.fraction;
          normal = out.normal;
        }
      }
  }
  if (!hit) return false;
  *fraction = best;
  *nx = normal.x;
  *ny = normal.y;
  return true;
}

void Physics_DestroyObject(CPhysicsObject* object) { delete object; }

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
