// The phy_ instance variables over the instance's rigid body: the body keeps metres, radians and
// seconds, scripts see pixels, degrees and (for the speed variables) steps. All arithmetic is in
// 32-bit floats, as the body's own.
#include <cmath>

#include "core/timing.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "physics/physics.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/services.h"

namespace {

// Provides the read and write routines of the phy_ variables as templates, one instance per
// variable, and hands them to the VM in a single registration pass. A getter takes a state
// snapshot of the body, converts the requested field and stores it in the result cell. A setter
// converts the other way and calls the physics object, using the snapshot to keep the axis that is
// not being set. The contact variables ask the current room's world instead of the body.
constexpr float kPi = 3.1415927f;

// Releases what the cell held before overwriting it, so that a string or array in it does not
// leak. Returns true so that a getter can end with it.
bool Real(RValue* cell, double d) {
  RValue_Free(cell);
  RValue_SetReal(cell, d);
  return true;
}
// The answer for an instance without a body, or for a value that cannot be converted without a
// world. This counts as a successful read, not as an error.
bool Undefined(RValue* cell) {
  RValue_Free(cell);
  RValue_SetUndefined(cell);
  return true;
}

CPhysicsWorld* World() {
  CRoom* r = Room_Current();
  return r != nullptr ? r->world : nullptr;
}

// Used as divisor and factor between per-second and per-step speeds. A rate of 0 or below is
// replaced by 1, which avoids a division by zero.
float Fps() {
  const double f = Timing_GetFps();
  return f > 0 ? float(f) : 1.0f;
}

enum Var {
  kMass, kInertia, kAngularVelocity, kRotation, kPositionX, kPositionY, kVelocityX, kVelocityY, kSpeedX, kSpeedY,
  kSpeed, kAngularDamping, kLinearDamping, kComX, kComY, kDynamic, kKinematic, kBullet, kFixedRotation, kActive,
  kSleeping, kPreviousX, kPreviousY,
};

// Lists the variables that are divided by the world's scale. A new pixel-based variable must be
// added here; otherwise, in a room without a world, it would be divided by 1 and return metres.
constexpr bool NeedsWorld(int v) {
  return v == kPositionX || v == kPositionY || v == kVelocityX || v == kVelocityY || v == kSpeedX || v == kSpeedY ||
         v == kSpeed || v == kComX || v == kComY || v == kPreviousX || v == kPreviousY;
}

// V is a compile-time constant, so the switch reduces to one case per variable. A missing instance
// or body reads as undefined.
template <int V>
bool GV_Body(CInstance* i, int32_t, RValue* c) {
  if (i == nullptr || i->PhysicsObject() == nullptr) return Undefined(c);
  CPhysicsWorld* w = World();
  if (NeedsWorld(V) && w == nullptr) return Undefined(c);
  // The fallback of 1 is reached only by variables that do not use the scale, because NeedsWorld
  // has already turned the others away.
  const float s = w != nullptr ? w->scale : 1.0f;
  const PhysicsBodyState b = Physics_GetState(i->PhysicsObject());
  float r = 0;
  switch (V) {
    case kMass: r = b.mass; break;
    case kInertia: r = b.inertia; break;
    case kAngularVelocity: r = b.angularVelocity * 180.0f / kPi; break;
    case kRotation: r = b.angle * 180.0f / kPi; break;
    case kPositionX: r = b.x / s; break;
    case kPositionY: r = b.y / s; break;
    case kVelocityX: r = b.vx / s; break;
    case kVelocityY: r = b.vy / s; break;
    // Metres per second become pixels per second, then pixels per step: 30 m/s at scale 0.1 and 60
    // steps per second gives 30 / 0.1 / 60 = 5.
    case kSpeedX: r = b.vx / s / Fps(); break;
    case kSpeedY: r = b.vy / s / Fps(); break;
    case kSpeed: {
      // The length is taken after both axes are converted, so it agrees with the two single-axis
      // speeds: 3 and 4 give 5.
      const float x = b.vx / s / Fps(), y = b.vy / s / Fps();
      r = std::sqrt(x * x + y * y);
      break;
    }
    case kAngularDamping: r = b.angularDamping; break;
    case kLinearDamping: r = b.linearDamping; break;
    case kComX: r = b.comX / s; break;
    case kComY: r = b.comY / s; break;
    // The comparison becomes 1 or 0 through the float, as do the flags below.
    case kDynamic: r = b.type == kBodyDynamic; break;
    case kKinematic: r = b.type == kBodyKinematic; break;
    case kBullet: r = b.bullet; break;
    case kFixedRotation: r = b.fixedRotation; break;
    case kActive: r = b.active; break;
    case kSleeping: r = !b.awake; break;
    // Comes from the physics object, where CPhysicsWorld::PreStep stores the body's position in
    // metres before each update's steps.
    case kPreviousX: r = i->PhysicsObject()->xPrevious / s; break;
    case kPreviousY: r = i->PhysicsObject()->yPrevious / s; break;
  }
  return Real(c, double(r));
}

// Reports the failed write and returns false, which SV_Body passes on to its caller. A null
// instance is looked up as object -1.
bool NoBody(CInstance* i) {
  vm::RuntimeError("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                   vm::Object_GetName(i ? i->object_index : -1));
  return false;
}

// The checks run in a fixed order: room and world first, for the motion variables only, then the
// body. Damping, rotation and the flags can therefore be set on a body even when the current room
// has no world.
template <int V>
bool SV_Body(CInstance* i, int32_t, RValue* value) {
  const bool motion = V == kPositionX || V == kPositionY || V == kVelocityX || V == kVelocityY || V == kSpeedX ||
                      V == kSpeedY;
  if (motion) {
    CRoom* r = Room_Current();
    if (r == nullptr) return true;  // no room: ignored
    if (r->world == nullptr) {
      vm::RuntimeError("Can not set any physics properties as physics has not been in this room.");
      return false;
    }
  }
  if (i == nullptr || i->PhysicsObject() == nullptr) return NoBody(i);
  CPhysicsObject* o = i->PhysicsObject();
  // The double is kept beside the float because the flag tests need it: 0.50000000001 is above
  // 0.5, but rounds to exactly 0.5 as a float and would read as off.
  const double d = vm::ValueToReal(value);
  const float v = float(d);
  const float s = World() != nullptr ? World()->scale : 1.0f;
  // A snapshot taken before the change. The position and velocity calls set both axes at once, so
  // the untouched axis is filled in from here.
  const PhysicsBodyState b = Physics_GetState(o);
  switch (V) {
    case kRotation: o->SetAngle(v * kPi / 180.0f); break;
    case kPositionX: o->SetPosition(s * v, b.y); break;
    case kPositionY: o->SetPosition(b.x, s * v); break;
    case kAngularVelocity: o->SetAngularVelocity(v * kPi / 180.0f); break;
    case kVelocityX: o->SetLinearVelocity(s * v, b.vy); break;
    case kVelocityY: o->SetLinearVelocity(b.vx, s * v); break;
    // The inverse of the getter: 5 pixels per step at scale 0.1 and 60 steps per second becomes
    // 0.1 * 5 * 60 = 30 m/s.
    case kSpeedX: o->SetLinearVelocity(s * v * Fps(), b.vy); break;
    case kSpeedY: o->SetLinearVelocity(b.vx, s * v * Fps()); break;
    // The first argument selects the kind of damping: true for angular, false for linear.
    case kAngularDamping: o->SetDamping(true, v); break;
    case kLinearDamping: o->SetDamping(false, v); break;
    // The flags compare the number itself with 0.5 (0.5 is off, 0.51 on).
    case kBullet: o->SetBullet(d > 0.5); break;
    case kFixedRotation: o->SetFixedRotation(d > 0.5); break;
    case kActive: o->SetActive(d > 0.5); break;
    default: break;
  }
  return true;
}

// K packs two choices: below 2 is a contact point, otherwise a normal; even is x, odd is y. K = 3
// is thus the y of the normal, matching the fourth name.
template <int K>
bool GV_Contact(CInstance* i, int32_t index, RValue* c) {
  static constexpr const char* kNames[] = {"phy_collision_x", "phy_collision_y", "phy_col_normal_x",
                                           "phy_col_normal_y"};
  // Checked before the world is looked up, so a negative index is an error even in a room without
  // physics. kNoArrayIndex is shown as -1 instead of its raw value.
  if (index < 0) {
    vm::RuntimeError("Invalid index passed to %s %d", kNames[K], index == vm::kNoArrayIndex ? -1 : index);
    return false;
  }
  const CPhysicsWorld* w = World();
  if (w == nullptr) return Undefined(c);
  float x = 0, y = 0;
  const bool found = K < 2 ? w->ContactPoint(i, index, &x, &y) : w->ContactNormal(i, index, &x, &y);
  if (!found) return true;  // the cell stays as it came
  const float r = (K % 2 == 0) ? x : y;
  // Points are positions in metres and are scaled to pixels; a normal is a direction and stays as
  // it is.
  return Real(c, double(K < 2 ? r * (1.0f / w->scale) : r));
}

// Gives scripts the number of contact points to loop over when reading the indexed contact
// variables.
bool GV_ContactPoints(CInstance* i, int32_t, RValue* c) {
  const CPhysicsWorld* w = World();
  if (w == nullptr) return Undefined(c);
  return Real(c, w->ContactPointCount(i));
}

// One row of the registration table; set is null for variables that have no write routine here.
struct Entry {
  const char* name;
  vm::BuiltinVarFn get;
  vm::BuiltinVarFn set;
};

}  // namespace

void Physics_RegisterVariables() {
  const Entry entries[] = {
      {"phy_mass", &GV_Body<kMass>, nullptr},
      {"phy_inertia", &GV_Body<kInertia>, nullptr},
      {"phy_angular_velocity", &GV_Body<kAngularVelocity>, &SV_Body<kAngularVelocity>},
      {"phy_rotation", &GV_Body<kRotation>, &SV_Body<kRotation>},
      {"phy_position_x", &GV_Body<kPositionX>, &SV_Body<kPositionX>},
      {"phy_position_y", &GV_Body<kPositionY>, &SV_Body<kPositionY>},
      {"phy_linear_velocity_x", &GV_Body<kVelocityX>, &SV_Body<kVelocityX>},
      {"phy_linear_velocity_y", &GV_Body<kVelocityY>, &SV_Body<kVelocityY>},
      {"phy_speed_x", &GV_Body<kSpeedX>, &SV_Body<kSpeedX>},
      {"phy_speed_y", &GV_Body<kSpeedY>, &SV_Body<kSpeedY>},
      {"phy_speed", &GV_Body<kSpeed>, nullptr},
      {"phy_angular_damping", &GV_Body<kAngularDamping>, &SV_Body<kAngularDamping>},
      {"phy_linear_damping", &GV_Body<kLinearDamping>, &SV_Body<kLinearDamping>},
      {"phy_com_x", &GV_Body<kComX>, nullptr},
      {"phy_com_y", &GV_Body<kComY>, nullptr},
      {"phy_dynamic", &GV_Body<kDynamic>, nullptr},
      {"phy_kinematic", &GV_Body<kKinematic>, nullptr},
      {"phy_bullet", &GV_Body<kBullet>, &SV_Body<kBullet>},
      {"phy_fixed_rotation", &GV_Body<kFixedRotation>, &SV_Body<kFixedRotation>},
      {"phy_active", &GV_Body<kActive>, &SV_Body<kActive>},
      {"phy_sleeping", &GV_Body<kSleeping>, nullptr},
      {"phy_position_xprevious", &GV_Body<kPreviousX>, nullptr},
      {"phy_position_yprevious", &GV_Body<kPreviousY>, nullptr},
      {"phy_collision_points", &GV_ContactPoints, nullptr},
      {"phy_collision_x", &GV_Contact<0>, nullptr},
      {"phy_collision_y", &GV_Contact<1>, nullptr},
      {"phy_col_normal_x", &GV_Contact<2>, nullptr},
      {"phy_col_normal_y", &GV_Contact<3>, nullptr},
  };
  // The table is local because the routines are passed on one by one. The names have to match
  // those the VM knows.
  for (const Entry& e : entries) vm::Variable_BuiltIn_SetRoutines(e.name, e.get, e.set);
}
