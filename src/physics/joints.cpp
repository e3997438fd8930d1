// Joints: the global id table, creation of each kind, deletion and the quantities by value id.
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>

#include "instance/world.h"
#include "physics/physics_internal.h"

namespace {

// Must stay a power of two, because id & (kBuckets - 1) stands in for a modulo: ids 1, 513 and
// 1025 all land in bucket 1. Ids are issued in sequence, so they spread evenly over the buckets.
constexpr uint32_t kBuckets = 512;
struct JointSlot {
  uint32_t id;  // beside the record, so a lookup touches no record but its own
  CPhysicsJoint* record;
};
// Joints of different worlds share this table, so code that cares about the world compares
// record->world itself. The table only points at the records; the pool owns their memory.
std::array<std::vector<JointSlot>, kBuckets> g_Joints;  // index = id & 511, appended at the tail
// Kept in step with the table by hand wherever slots are added or removed. DeleteAllJoints
// compares its own tally with this count to decide whether it may clear the buckets wholesale, so
// a drift here would drop or keep the wrong slots.
size_t g_JointCount = 0;
// Raised before use, so the first joint gets id 1 and 0 is free to mean no joint.
uint32_t g_LastJointId = 0;

// Records come from chunks and go back to a free list: a world's teardown frees thousands at once,
// so a freed record is left as it is and cleared when it is taken again.
struct JointPool {
  // Growing this vector moves the unique_ptrs, not the records they own. The addresses must stay
  // put, since the table and each Box2D joint's user data hold raw pointers to the records.
  std::vector<std::unique_ptr<CPhysicsJoint[]>> chunks;
  std::vector<CPhysicsJoint*> free;
  // Gives a record with default fields. The memory stays owned by the pool, and the record must
  // come back through Give once and only once.
  CPhysicsJoint* Take() {
    if (free.empty()) {
      constexpr size_t kChunk = 256;
      chunks.push_back(std::make_unique<CPhysicsJoint[]>(kChunk));
      // Pushed from the end backwards, so that popping from the back hands out record 0 of the
      // chunk first, then 1, 2 and so on through contiguous memory.
      for (size_t k = kChunk; k > 0; --k) free.push_back(&chunks.back()[k - 1]);
    }
    CPhysicsJoint* j = free.back();
    free.pop_back();
    // The gear list's buffer is carried across the reset below. Assigning a fresh record straight
    // over it would throw away an allocation that the next joint can use again.
    std::vector<uint32_t> keep = std::move(j->gears);
    keep.clear();
    *j = CPhysicsJoint{};
    j->gears = std::move(keep);
    return j;
  }
  // Giving the same record twice would put it on the free list twice, and two later joints would
  // then share it. The id stays readable in a freed record, so code that keeps a reference for
  // long should hold the id and look it up again.
  void Give(CPhysicsJoint* j) { free.push_back(j); }
};
JointPool& Pool() {
  static JointPool pool;
  return pool;
}

// Reports the first bad value and stops, so a refused call gives one message. Callers also pass
// products such as maxLength * scale, because two finite floats can multiply to infinity: 2e38
// times 2 does not fit in a float.
bool AllFinite(std::initializer_list<float> values) {
  for (float v : values)
    if (!Finite(v)) {
      Physics_Refuse("b2IsValid(v)", "an argument is not a finite number");
      return false;
    }
  return true;
}

// Two distinct bodies of this world, both woken.
bool Pair(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b) {
  // A missing instance or one from another world is turned down without a message; only the case
  // of two instances on the same body is reported.
  if (!a || !b || a->owner != w || b->owner != w) return false;
  if (a->body == b->body) {
    Physics_Refuse("def->bodyA != def->bodyB", "a joint needs two different instances");
    return false;
  }
  // Done after the checks, so a refused pair leaves sleeping bodies asleep.
  a->body->SetAwake(true);
  b->body->SetAwake(true);
  return true;
}

// Takes the world's records out of the table; `give` also hands them back to the pool. A record
// handed back keeps its fields until it is taken again, so this may follow a pass that gave them.
void Unlist(const CPhysicsWorld* w, bool give) {
  for (std::vector<JointSlot>& bucket : g_Joints) {
    // std::remove_if calls the predicate exactly once per slot, so handing the record back inside
    // it cannot do so twice. The world pointer is only compared, not followed.
    const auto gone = std::remove_if(bucket.begin(), bucket.end(), [w, give](const JointSlot& s) {
      if (s.record->world != w) return false;
      if (give) Pool().Give(s.record);
      return true;
    });
    g_JointCount -= size_t(bucket.end() - gone);
    bucket.erase(gone, bucket.end());
  }
}

// Turns the null that CreateJoint returns on refusal into the -1 that the creation functions
// report.
int32_t IdOf(const CPhysicsJoint* j) { return j ? int32_t(j->id) : -1; }

// Scale and update speed as scripts see them: the current room's world, else the joint's own.
const CPhysicsWorld* ViewWorld(const CPhysicsWorld* own) {
  CRoom* r = Room_Current();
  return r && r->world ? r->world : own;
}

// A speed of 60 gives about 0.0167. Zero or a negative speed gives 0, which avoids the division
// and makes the reaction values read as 0.
float InvSpeed(int32_t speed) { return speed > 0 ? 1.0f / float(speed) : 0.0f; }

// Box2D does not solve sleeping bodies, so a new motor or limit setting shows only once the bodies
// are awake.
void WakeBoth(b2Joint* j) {
  j->GetBodyA()->SetAwake(true);
  j->GetBodyB()->SetAwake(true);
}

// A 2.4 distance joint is rigid only with min = max = length; a spring needs the range open.
void ShapeDistance(b2DistanceJoint* d, bool spring) {
  const float length = d->GetLength();
  const float lo = spring ? b2_linearSlop : length, hi = spring ? b2_maxFloat : length;
  if (d->GetMinLength() == lo && d->GetMaxLength() == hi) return;  // keeps the limits' warm start
  // The order matters because Box2D clamps each limit against the other. Going from length 5 to 3,
  // a maximum of 3 would be held at the old minimum of 5; going from 3 to 5, a minimum of 5 would
  // be cut to the old maximum of 3. Dropping the minimum first, then setting the maximum, then the
  // real minimum works both ways.
  d->SetMinLength(b2_linearSlop);
  d->SetMaxLength(hi);
  d->SetMinLength(lo);
}

}  // namespace

CPhysicsJoint* Physics_FindJoint(int64_t id) {
  // Checked at 64 bits before narrowing: 4294967297 would otherwise be cut to 1 and find an
  // unrelated joint.
  if (id <= 0 || id > UINT32_MAX) return nullptr;
  for (const JointSlot& slot : g_Joints[uint32_t(id) & (kBuckets - 1)])
    if (slot.id == uint32_t(id)) return slot.record;
  return nullptr;
}

CPhysicsJoint* Physics_FindJointRecord(const b2Joint* joint) {
  // The way back from Box2D to the record, through the pointer CreateJoint stored. A joint whose
  // user data is 0 gives null. The const_cast is there because GetUserData is not a const method.
  return joint ? reinterpret_cast<CPhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer) : nullptr;
}

size_t Physics_JointCount() { return g_JointCount; }

void CPhysicsJoint::ApplySpring() {
  // Negative settings count as 0 here, but the fields keep what was given, so GetValue reads back
  // the script's own number. A frequency of 0 makes both stiffness and damping 0, whatever the
  // ratio.
  const float f = frequency > 0 ? frequency : 0, r = dampingRatio > 0 ? dampingRatio : 0;
  float stiffness = 0, damping = 0;
  switch (type) {
    case kJointDistance: {
      auto* d = static_cast<b2DistanceJoint*>(joint);
      // Box2D 2.4 wants stiffness and damping, not frequency and ratio. The conversion uses the
      // masses of the two bodies at this moment, so a later change of mass does not reach the
      // spring until this runs again.
      b2LinearStiffness(stiffness, damping, f, r, d->GetBodyA(), d->GetBodyB());
      d->SetStiffness(stiffness);
      d->SetDamping(damping);
      // With no stiffness the joint goes back to a rigid rod at its current length; with some, the
      // limits are opened so that the spring can move.
      ShapeDistance(d, stiffness > 0);
      break;
    }
    case kJointWheel: {
      auto* wj = static_cast<b2WheelJoint*>(joint);
      b2LinearStiffness(stiffness, damping, f, r, wj->GetBodyA(), wj->GetBodyB());
      wj->SetStiffness(stiffness);
      wj->SetDamping(damping);
      break;
    }
    case kJointWeld: {
      auto* wj = static_cast<b2WeldJoint*>(joint);
      b2AngularStiffness(stiffness, damping, f, r, wj->GetBodyA(), wj->GetBodyB());
      wj->SetStiffness(stiffness);
      wj->SetDamping(damping);
      break;
    }
    default: break;
  }
}

CPhysicsJoint* CPhysicsWorld::CreateJoint(const b2JointDef& def, int32_t engineType) {
  // A locked world makes no Box2D joint: no record either, so nothing reads through a null joint.
  if (world->IsLocked()) {
    Physics_Refuse("IsLocked() == false", "the physics world is stepping");
    return nullptr;
  }
  // Taken only after the lock test, so a refused creation uses up neither a record nor an id.
  CPhysicsJoint* rec = Pool().Take();
  rec->world = this;
  rec->type = engineType;
  rec->id = ++g_LastJointId;
  rec->joint = world->CreateJoint(&def);
  // Ties the two together in both directions: the record knows its joint, and the joint leads back
  // to the record. DeleteAllJoints relies on this, since it walks Box2D's list and not the table.
  rec->joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(rec);
  g_Joints[rec->id & (kBuckets - 1)].push_back({rec->id, rec});
  ++g_JointCount;
  return rec;
}

bool CPhysicsWorld::DeleteJoint(uint32_t id) {
  CPhysicsJoint* rec = Physics_FindJoint(id);
  // An id from another world returns false without a message, so one world cannot delete another's
  // joints.
  if (!rec || rec->world != this) return false;
  if (world->IsLocked()) {
    Physics_Refuse("IsLocked() == false", "the physics world is stepping");
    return false;
  }
  // A gear keeps pointers to the joints it couples: it goes first.
  if (!rec->gears.empty()) {
    // Moved out first because each nested call edits the gears lists of the joints it coupled,
    // this one included. Looping over the member itself would change the list under the loop.
    const std::vector<uint32_t> gears = std::move(rec->gears);
    for (uint32_t g : gears) DeleteJoint(g);
  }
  // For a gear, takes its id off the lists of both joints it coupled, so that deleting one of them
  // later does not chase a dead id. Ids that no longer resolve are skipped.
  for (uint32_t coupled : rec->gearOf)
    if (CPhysicsJoint* c = Physics_FindJoint(coupled))
      c->gears.erase(std::remove(c->gears.begin(), c->gears.end(), rec->id), c->gears.end());
  // Searched only now, after the gears are gone, because a gear may sit in the same bucket and its
  // removal shifts the slots.
  std::vector<JointSlot>& bucket = g_Joints[id & (kBuckets - 1)];
  bucket.erase(std::find_if(bucket.begin(), bucket.end(), [id](const JointSlot& s) { return s.id == id; }));
  --g_JointCount;
  world->DestroyJoint(rec->joint);
  Pool().Give(rec);
  return true;
}

void CPhysicsWorld::DeleteAllJoints() {
  if (world->IsLocked()) return;
  // Newest first, as Box2D lists them: a gear is always newer than the joints it couples, so it
  // goes before them. The records leave the table together afterwards, not one look-up each.
  JointPool& pool = Pool();
  size_t records = 0;
  for (b2Joint* j = world->GetJointList(); j;) {
    // Read before DestroyJoint frees j.
    b2Joint* next = j->GetNext();
    if (auto* rec = reinterpret_cast<CPhysicsJoint*>(j->GetUserData().pointer)) {
      pool.Give(rec);
      ++records;
    }
    world->DestroyJoint(j);
    j = next;
  }
  if (records == 0) return;
  // When this world held every joint in the table, clearing the buckets does without a test of
  // each slot. With 3 records here and a count of 5, the other 2 belong elsewhere and the slower
  // path runs.
  if (records == g_JointCount) {
    for (std::vector<JointSlot>& bucket : g_Joints) bucket.clear();
    g_JointCount = 0;
  } else {
    // The flag is false because the loop above has already given the records back; true would put
    // each on the free list a second time.
    Unlist(this, false);  // other worlds keep theirs
  }
}

// Drops the table entries and recycles the records but destroys no Box2D joint, so it suits a
// world whose joints disappear along with it. Their user data must not be followed afterwards.
void Physics_ForgetJointRecords(const CPhysicsWorld* world) { Unlist(world, true); }

int32_t CPhysicsWorld::CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x1, float y1,
                                           float x2, float y2) {
  if (!AllFinite({x1, y1, x2, y2}) || !Pair(this, a, b)) return -1;
  const b2Vec2 pa(x1 * scale, y1 * scale), pb(x2 * scale, y2 * scale);
  b2DistanceJointDef d;
  d.bodyA = a->body;
  d.bodyB = b->body;
  d.collideConnected = collide;
  d.localAnchorA = a->body->GetLocalPoint(pa);
  d.localAnchorB = b->body->GetLocalPoint(pb);
  // Equal limits make a rigid rod. The floor of b2_linearSlop keeps the length above 0 when both
  // anchors fall on the same point.
  d.length = d.minLength = d.maxLength = std::max((pb - pa).Length(), b2_linearSlop);
  d.stiffness = d.damping = 0;
  return IdOf(CreateJoint(d, kJointDistance));
}

int32_t CPhysicsWorld::CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x1, float y1, float x2,
                                       float y2, float maxLength) {
  // Arguments are tested before Pair, so a bad number does not wake the bodies.
  if (!AllFinite({x1, y1, x2, y2, maxLength, maxLength * scale}) || !Pair(this, a, b)) return -1;
  const b2Vec2 pa(x1 * scale, y1 * scale), pb(x2 * scale, y2 * scale);
  b2DistanceJointDef d;
  d.bodyA = a->body;
  d.bodyB = b->body;
  d.collideConnected = collide;
  d.localAnchorA = a->body->GetLocalPoint(pa);
  d.localAnchorB = b->body->GetLocalPoint(pb);
  d.minLength = 0;
  d.maxLength = maxLength * scale;
  // std::clamp needs its low bound to be no greater than its high one, so the upper bound is
  // raised to the slop when maxLength is 0 or negative. With no stiffness, only the maximum holds
  // the bodies together.
  d.length = std::clamp((pb - pa).Length(), b2_linearSlop, std::max(d.maxLength, b2_linearSlop));
  d.stiffness = d.damping = 0;
  return IdOf(CreateJoint(d, kJointRope));
}

int32_t CPhysicsWorld::CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor, bool collide,
                                           float x, float y, float lower, float upper, float maxTorque, float speed) {
  if (!AllFinite({x, y, lower, upper, maxTorque, speed})) return -1;
  // Equal limits pass and pin the angle. The limits are in radians here, while SetValue takes
  // degrees for the same pair.
  if (lower > upper) {
    Physics_Refuse("lower <= upper", "the lower angle is above the upper angle");
    return -1;
  }
  if (!Pair(this, a, b)) return -1;
  const b2Vec2 p(x * scale, y * scale);
  b2RevoluteJointDef d;
  d.bodyA = a->body;
  d.bodyB = b->body;
  d.collideConnected = collide;
  d.localAnchorA = a->body->GetLocalPoint(p);
  d.localAnchorB = b->body->GetLocalPoint(p);
  // Makes the present pose the joint's zero. With angles of 0.5 for a and 0.2 for b the reference
  // is -0.3, so the joint angle starts at 0 and the limits count from there.
  d.referenceAngle = b->body->GetAngle() - a->body->GetAngle();
  d.enableLimit = limit;
  d.lowerAngle = lower;
  d.upperAngle = upper;
  d.enableMotor = motor;
  d.maxMotorTorque = maxTorque;
  d.motorSpeed = speed;
  return IdOf(CreateJoint(d, kJointRevolute));
}

int32_t CPhysicsWorld::CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor,
                                            bool collide, float x, float y, float ax, float ay, float lower,
                                            float upper, float maxForce, float speed) {
  // The limits are tested scaled as well, since those are the numbers Box2D receives.
  if (!AllFinite({x, y, ax, ay, lower, upper, lower * scale, upper * scale, maxForce, speed})) return -1;
  if (lower > upper) {
    Physics_Refuse("lower <= upper", "the lower translation is above the upper translation");
    return -1;
  }
  if (!Pair(this, a, b)) return -1;
  const b2Vec2 p(x * scale, y * scale);
  b2PrismaticJointDef d;
  d.bodyA = a->body;
  d.bodyB = b->body;
  d.collideConnected = collide;
  d.localAnchorA = a->body->GetLocalPoint(p);
  d.localAnchorB = b->body->GetLocalPoint(p);
  // The axis comes in world directions and is stored relative to body a, so it turns with a. Box2D
  // normalises it: (0, 5) acts like (0, 1).
  d.localAxisA = a->body->GetLocalVector(b2Vec2(ax, ay));
  d.referenceAngle = b->body->GetAngle() - a->body->GetAngle();
  d.enableLimit = limit;
  d.lowerTranslation = lower * scale;
  d.upperTranslation = upper * scale;
  d.enableMotor = motor;
  d.maxMotorForce = maxForce;
  d.motorSpeed = speed;
  return IdOf(CreateJoint(d, kJointPrismatic));
}

int32_t CPhysicsWorld::CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float gax, float gay,
                                         float gbx, float gby, float ax, float ay, float bx, float by, float ratio) {
  if (!AllFinite({gax, gay, gbx, gby, ax, ay, bx, by, ratio})) return -1;
  if (!(ratio > b2_epsilon)) {
    Physics_Refuse("ratio > b2_epsilon", "the ratio must be above 0");
    return -1;
  }
  if (!Pair(this, a, b)) return -1;
  b2PulleyJointDef d;
  d.bodyA = a->body;
  d.bodyB = b->body;
  d.collideConnected = collide;
  d.groundAnchorA.Set(gax * scale, gay * scale);
  d.groundAnchorB.Set(gbx * scale, gby * scale);
  // The body anchors are taken as given, without the scale: games are tuned to it.
  d.localAnchorA.Set(ax, ay);
  d.localAnchorB.Set(bx, by);
  // Measured from the current poses, so the pulley starts satisfied. Box2D holds lengthA + ratio *
  // lengthB constant: lengths 3 and 4 with ratio 2 give 11, and letting A out by 2 pulls B in by
  // 1.
  d.lengthA = (a->body->GetWorldPoint(d.localAnchorA) - d.groundAnchorA).Length();
  d.lengthB = (b->body->GetWorldPoint(d.localAnchorB) - d.groundAnchorB).Length();
  d.ratio = ratio;
  return IdOf(CreateJoint(d, kJointPulley));
}

int32_t CPhysicsWorld::CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, bool motor, bool collide, float x,
                                        float y, float ax, float ay, float maxTorque, float speed, float frequency,
                                        float dampingRatio) {
  if (!AllFinite({x, y, ax, ay, maxTorque, speed, frequency, dampingRatio}) || !Pair(this, a, b)) return -1;
  const b2Vec2 p(x * scale, y * scale);
  b2WheelJointDef d;
  d.bodyA = a->body;
  d.bodyB = b->body;
  d.collideConnected = collide;
  d.localAnchorA = a->body->GetLocalPoint(p);
  d.localAnchorB = b->body->GetLocalPoint(p);
  d.localAxisA = a->body->GetLocalVector(b2Vec2(ax, ay));
  d.enableMotor = motor;
  d.maxMotorTorque = maxTorque;
  d.motorSpeed = speed;
  CPhysicsJoint* rec = CreateJoint(d, kJointWheel);
  if (!rec) return -1;
  // The spring is set after creation because ApplySpring works from the record's fields and the
  // live joint, and because SetValue later changes one of the two settings and runs the same
  // conversion.
  rec->frequency = frequency;
  rec->dampingRatio = dampingRatio;
  rec->ApplySpring();
  return IdOf(rec);
}

int32_t CPhysicsWorld::CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y,
                                       float degrees, float frequency, float dampingRatio) {
  if (!AllFinite({x, y, degrees, frequency, dampingRatio}) || !Pair(this, a, b)) return -1;
  const b2Vec2 p(x * scale, y * scale);
  b2WeldJointDef d;
  d.bodyA = a->body;
  d.bodyB = b->body;
  d.collideConnected = collide;
  d.localAnchorA = a->body->GetLocalPoint(p);
  d.localAnchorB = b->body->GetLocalPoint(p);
  // Unlike the revolute joint, the pose to hold comes from the argument and not from the bodies:
  // 90 degrees makes the weld hold b's angle minus a's at about -1.571 radians.
  d.referenceAngle = -(degrees * kPhysicsPi / 180.0f);
  CPhysicsJoint* rec = CreateJoint(d, kJointWeld);
  if (!rec) return -1;
  rec->frequency = frequency;
  rec->dampingRatio = dampingRatio;
  rec->ApplySpring();
  return IdOf(rec);
}

int32_t CPhysicsWorld::CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y,
                                           float maxForce, float maxTorque) {
  if (!AllFinite({x, y})) return -1;
  // Written as a negated >= so that NaN, which fails every comparison, is refused too.
  if (!(maxForce >= 0) || !(maxTorque >= 0) || !Finite(maxForce) || !Finite(maxTorque)) {
    Physics_Refuse("b2IsValid(force) && force >= 0.0f", "the maximum force and torque must be finite and not negative");
    return -1;
  }
  if (!Pair(this, a, b)) return -1;
  const b2Vec2 p(x * scale, y * scale);
  b2FrictionJointDef d;
  d.bodyA = a->body;
  d.bodyB = b->body;
  d.collideConnected = collide;
  d.localAnchorA = a->body->GetLocalPoint(p);
  d.localAnchorB = b->body->GetLocalPoint(p);
  d.maxForce = maxForce;
  d.maxTorque = maxTorque;
  return IdOf(CreateJoint(d, kJointFriction));
}

int32_t CPhysicsWorld::CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1, CPhysicsJoint* j2,
                                       float ratio) {
  if (!j1 || !j2) return -1;
  // Box2D gears couple only revolute and prismatic joints. Other types are turned down without a
  // message.
  auto coupled = [](const CPhysicsJoint* j) { return j->type == kJointRevolute || j->type == kJointPrismatic; };
  if (!coupled(j1) || !coupled(j2)) return -1;
  if (!AllFinite({ratio})) return -1;
  if (j1 == j2 || j1->world != this || j2->world != this) {
    Physics_Refuse("def->bodyA != def->bodyB", "a gear couples two different joints of this world");
    return -1;
  }
  if (!Pair(this, a, b)) return -1;
  // Box2D takes the gear's bodies from the joints: those must differ too.
  if (j1->joint->GetBodyB() == j2->joint->GetBodyB()) {
    Physics_Refuse("def->bodyA != def->bodyB", "the two joints move the same body");
    return -1;
  }
  b2GearJointDef d;
  d.bodyA = a->body;
  d.bodyB = b->body;
  d.joint1 = j1->joint;
  d.joint2 = j2->joint;
  d.ratio = ratio;
  CPhysicsJoint* rec = CreateJoint(d, kJointGear);
  if (!rec) return -1;
  // Links both ways by id: the gear names the joints it couples, and each of those lists the gear.
  // DeleteJoint needs both directions to remove a gear before its joints and to tidy up after a
  // gear.
  rec->gearOf[0] = j1->id;
  rec->gearOf[1] = j2->id;
  j1->gears.push_back(rec->id);
  j2->gears.push_back(rec->id);
  return IdOf(rec);
}

float CPhysicsJoint::GetValue(int32_t valueId) const {
  // An id that does not fit the joint's type, or is unknown, reads as 0, so a caller cannot tell
  // that from a real 0.
  const CPhysicsWorld* view = ViewWorld(world);
  const float scale = view->scale;
  b2Joint* j = joint;
  switch (valueId) {
    // Divides out the world scale to get back to room units: 3.2 at a scale of 0.1 reads as 32.
    case 0: return j->GetAnchorA().x / scale;
    case 1: return j->GetAnchorA().y / scale;
    case 2: return j->GetAnchorB().x / scale;
    case 3: return j->GetAnchorB().y / scale;
    case 4: return j->GetReactionForce(InvSpeed(view->updateSpeed)).x;
    case 5: return j->GetReactionForce(InvSpeed(view->updateSpeed)).y;
    case 6: return j->GetReactionTorque(InvSpeed(view->updateSpeed));
    case 7:
      if (type == kJointRevolute) return static_cast<b2RevoluteJoint*>(j)->GetMotorSpeed();
      if (type == kJointPrismatic) return static_cast<b2PrismaticJoint*>(j)->GetMotorSpeed();
      if (type == kJointWheel) return static_cast<b2WheelJoint*>(j)->GetMotorSpeed();
      return 0;
    case 8:
      if (type == kJointRevolute) return static_cast<b2RevoluteJoint*>(j)->GetJointAngle();
      if (type == kJointWeld) return static_cast<b2WeldJoint*>(j)->GetReferenceAngle();
      return 0;
    case 9:
      if (type == kJointRevolute) return static_cast<b2RevoluteJoint*>(j)->GetMotorTorque(InvSpeed(world->updateSpeed));
      if (type == kJointWheel) return static_cast<b2WheelJoint*>(j)->GetMotorTorque(InvSpeed(world->updateSpeed));
      return 0;
    case 10:
      if (type == kJointRevolute) return static_cast<b2RevoluteJoint*>(j)->GetMaxMotorTorque();
      if (type == kJointWheel) return static_cast<b2WheelJoint*>(j)->GetMaxMotorTorque();
      return 0;
    case 11:
      if (type == kJointPrismatic) return static_cast<b2PrismaticJoint*>(j)->GetJointTranslation() / scale;
      if (type == kJointWheel) return static_cast<b2WheelJoint*>(j)->GetJointTranslation() / scale;
      return 0;
    case 12:
      if (type == kJointPrismatic) return static_cast<b2PrismaticJoint*>(j)->GetJointSpeed();
      if (type == kJointWheel) return j->GetBodyB()->GetAngularVelocity() - j->GetBodyA()->GetAngularVelocity();
      return 0;
    case 13:
      if (type == kJointPrismatic)
        return static_cast<b2PrismaticJoint*>(j)->GetMotorForce(InvSpeed(world->updateSpeed));
      return 0;
    case 14: return type == kJointPrismatic ? static_cast<b2PrismaticJoint*>(j)->GetMaxMotorForce() : 0;
    case 15:
      if (type == kJointDistance) return static_cast<b2DistanceJoint*>(j)->GetLength() / scale;
      if (type == kJointPulley) return static_cast<b2PulleyJoint*>(j)->GetLengthA() / scale;
      return 0;
    case 16: return type == kJointPulley ? static_cast<b2PulleyJoint*>(j)->GetLengthB() / scale : 0;
    case 17:
    case 18:
      if (type != kJointDistance && type != kJointWheel && type != kJointWeld) return 0;
      // Read from the record, because Box2D holds only the stiffness and damping derived from
      // these.
      return valueId == 17 ? dampingRatio : frequency;
    case 19:
    case 20: {
      if (type != kJointRevolute) return 0;
      const auto* r = static_cast<b2RevoluteJoint*>(j);
      return (valueId == 19 ? r->GetLowerLimit() : r->GetUpperLimit()) * 180.0f / kPhysicsPi;
    }
    case 21: return type == kJointRevolute && static_cast<b2RevoluteJoint*>(j)->IsLimitEnabled() ? 1 : 0;
    case 22: return type == kJointRope ? static_cast<b2DistanceJoint*>(j)->GetMaxLength() / scale : 0;
    case 23: return type == kJointFriction ? static_cast<b2FrictionJoint*>(j)->GetMaxTorque() : 0;
    case 24: return type == kJointFriction ? static_cast<b2FrictionJoint*>(j)->GetMaxForce() : 0;
    default: return 0;
  }
}

void CPhysicsJoint::SetValue(int32_t valueId, float v) {
  b2Joint* j = joint;
  // First decides whether the value can be set on this type, then checks the number. A NaN sent to
  // a joint that lacks the value is therefore ignored without a message.
  bool applies = false;
  switch (valueId) {
    case 7: applies = type == kJointRevolute || type == kJointPrismatic || type == kJointWheel; break;
    case 10: applies = type == kJointRevolute || type == kJointWheel; break;
    case 14: applies = type == kJointPrismatic; break;
    case 15: applies = type == kJointDistance; break;
    case 17:
    case 18: applies = type == kJointDistance || type == kJointWheel || type == kJointWeld; break;
    case 19:
    case 20:
    case 21: applies = type == kJointRevolute; break;
    case 22: applies = type == kJointRope; break;
    case 23:
    case 24: applies = type == kJointFriction; break;
    default: break;
  }
  if (!applies) return;
  if (!Finite(v)) {
    Physics_Refuse("b2IsValid(v)", "the value is not a finite number");
    return;
  }
  switch (valueId) {
    case 7:
      WakeBoth(j);
      if (type == kJointRevolute) static_cast<b2RevoluteJoint*>(j)->SetMotorSpeed(v);
      if (type == kJointPrismatic) static_cast<b2PrismaticJoint*>(j)->SetMotorSpeed(v);
      if (type == kJointWheel) static_cast<b2WheelJoint*>(j)->SetMotorSpeed(v);
      break;
    case 10:
      WakeBoth(j);
      if (type == kJointRevolute) static_cast<b2RevoluteJoint*>(j)->SetMaxMotorTorque(v);
      if (type == kJointWheel) static_cast<b2WheelJoint*>(j)->SetMaxMotorTorque(v);
      break;
    case 14:
      WakeBoth(j);
      static_cast<b2PrismaticJoint*>(j)->SetMaxMotorForce(v);
      break;
    case 15: {
      // Stored as given, not scaled: games are tuned to it.
      auto* d = static_cast<b2DistanceJoint*>(j);
      d->SetLength(v);
      // Needed after SetLength: a rigid joint is held by its limits, so without this it would stay
      // at the old length.
      ShapeDistance(d, d->GetStiffness() > 0);
      break;
    }
    case 17:
    case 18:
      (valueId == 17 ? dampingRatio : frequency) = v;
      ApplySpring();
      break;
    case 19:
    case 20: {
      auto* r = static_cast<b2RevoluteJoint*>(j);
      const float a = v * kPhysicsPi / 180.0f;
      // Only one limit changes per call and it is checked against the other's present value. To
      // move from 0..30 to 40..60 the upper must be set first, as a lower limit of 40 is refused
      // while the upper is still 30.
      const float lower = valueId == 19 ? a : r->GetLowerLimit(), upper = valueId == 20 ? a : r->GetUpperLimit();
      if (lower > upper) {
        Physics_Refuse("lower <= upper", "the lower angle would be above the upper angle");
        return;
      }
      r->SetLimits(lower, upper);
      break;
    }
    case 21: {
      auto* r = static_cast<b2RevoluteJoint*>(j);
      // Exactly 0.5 counts as off. Nothing is woken when the state does not change.
      const bool on = v > 0.5f;
      if (on != r->IsLimitEnabled()) {
        WakeBoth(j);
        r->EnableLimit(on);
      }
      break;
    }
    case 22: static_cast<b2DistanceJoint*>(j)->SetMaxLength(v); break;
    case 23:
    case 24:
      if (v < 0) {
        Physics_Refuse(valueId == 23 ? "b2IsValid(torque) && torque >= 0.0f" : "b2IsValid(force) && force >= 0.0f",
                       "the value must not be negative");
        return;
      }
      if (valueId == 23) static_cast<b2FrictionJoint*>(j)->SetMaxTorque(v);
      else static_cast<b2FrictionJoint*>(j)->SetMaxForce(v);
      break;
    default: break;
  }
}

void PhysicsJoints_Reset() {
  // Swapping with an empty vector also frees the bucket's memory, which clear() would keep.
  for (auto& bucket : g_Joints) std::vector<JointSlot>().swap(bucket);
  g_JointCount = 0;
  // Numbering starts over at 1, so an id kept from before the reset may later name a different
  // joint.
  g_LastJointId = 0;
  // Frees every record at once. No record pointer, user data of a surviving Box2D joint included,
  // may be used after this.
  Pool() = JointPool{};
}
