// The room's world: construction, the per-frame update and the room-to-world lookup.
#include <cmath>

#include "core/debug_output.h"
#include "core/timing.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/path_follow.h"
#include "instance/world.h"
#include "physics/physics_internal.h"
#include "vm/errors.h"

namespace {

// Builds, steps and tears down a room's Box2D world and keeps instances and bodies in line. An
// update moves path-driven bodies, drops bodies of deleted instances, steps particles and rigid
// bodies together, then copies the results to the instances and fires collision events. The world
// owns a separate parts object holding listener, filter, debug drawing and particles, to which
// Box2D keeps raw pointers, so the order of creation and destruction matters. The remaining
// methods find fixtures by id and pass settings on to them.
bool g_DebugChecks = false;

PhysicsFixtureWorld* WorldOfRoom(CRoom* room) { return room ? room->world : nullptr; }

}  // namespace

bool Physics_DebugChecks() { return g_DebugChecks; }
void Physics_SetDebugChecks(bool on) { g_DebugChecks = on; }

// Clears the fixtures, the joint records and the debug switch, which are shared by all worlds and
// not owned by one of them.
void Physics_Reset() {
  PhysicsFixtures_Reset();
  PhysicsJoints_Reset();
  g_DebugChecks = false;
}

// Hands the fixture code a callback to find a room's world, so it need not know the room type
// itself. Has to run before that lookup is used.
void Physics_InstallWorldLookup() { PhysicsFixture_SetWorldLookup(WorldOfRoom); }

// Gravity starts at 10 along positive y and stays so until SetGravity is called.
CPhysicsWorld::CPhysicsWorld(int32_t speed, float metresPerPixel)
    : world(new b2World(b2Vec2(0.0f, 10.0f))), scale(metresPerPixel), updateSpeed(speed) {
  Init();
}

// Copies settings only: gravity, scale, update speed and iterations. Bodies, joints, fixtures
// bound to them and particle groups are not copied, and Init gives the new world its own parts and
// default collision categories.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& other)
    : PhysicsFixtureWorld(),
      world(new b2World(other.world->GetGravity())),
      scale(other.scale),
      updateSpeed(other.updateSpeed),
      iterations(other.iterations) {
  Init();
}

void CPhysicsWorld::Init() {
  paused = false;
  currentContact_ = nullptr;
  parts = new PhysicsWorldParts(this);
  parts->contacts.records.resize(10);
  // Box2D stores these pointers without owning them, so parts has to live at least as long as they
  // are set.
  world->SetContactListener(&parts->listener);
  world->SetContactFilter(&parts->filter);
  world->SetDebugDraw(&parts->draw);
  for (PhysicsCollisionCategory& c : categories) c = PhysicsCollisionCategory{};
  particleGroups.clear();
  // A group the particle system drops by itself (emptied) leaves its slot empty, never dangling.
  parts->particles.SetGroupGoneHook(
      [](void* context, ParticleGroup* g) {
        auto& slots = static_cast<CPhysicsWorld*>(context)->particleGroups;
        // The slot is cleared only if it still holds this very group, so that a slot since given
        // to another group is left alone.
        if (g->slot >= 0 && size_t(g->slot) < slots.size() && slots[size_t(g->slot)] == g) slots[size_t(g->slot)] = nullptr;
      },
      this);
}

ParticleSystem& CPhysicsWorld::Particles() const { return parts->particles; }

CPhysicsWorld::~CPhysicsWorld() {
  // Groups and joints go first, while the Box2D world they refer to still exists.
  for (int32_t slot = 0; slot < int32_t(particleGroups.size()); ++slot) DeleteParticleGroup(slot);
  DeleteAllJoints();
  // Every body's instance loses its physics object, whichever room is current, so that none is
  // left pointing into the freed world.
  for (b2Body* b = world->GetBodyList(); b;) {
    // Deleting the physics object can remove b from the list, so the next body is fetched
    // beforehand. The instance is detached before the delete and never points to a freed object.
    b2Body* next = b->GetNext();
    if (CInstance* inst = InstanceOf(b)) {
      CPhysicsObject* o = inst->PhysicsObject();
      inst->SetPhysicsObject(nullptr);
      delete o;
    }
    b = next;
  }
  // The callbacks are removed before the world goes, and parts is freed last because it holds the
  // objects behind them.
  world->SetContactListener(nullptr);
  world->SetContactFilter(nullptr);
  world->SetDebugDraw(nullptr);
  delete world;
  world = nullptr;
  delete parts;
}

void CPhysicsWorld::SetGravity(float x, float y) {
  if (!Finite(x) || !Finite(y)) {
    Physics_Refuse("gravity.IsValid()", "the gravity is not a finite number");
    return;
  }
  world->SetGravity(b2Vec2(x, y));
  // Sleeping bodies would not notice a new pull, so dynamic bodies are woken below. Zero gravity
  // pulls on nothing and lets them sleep on.
  if (x == 0 && y == 0) return;
  for (b2Body* b = world->GetBodyList(); b; b = b->GetNext())
    if (b->GetType() == b2_dynamicBody) b->SetAwake(true);
}

// Moves instances along their paths and carries their non-dynamic bodies with them. Dynamic bodies
// are left to the simulation.
void CPhysicsWorld::UpdatePathBodies() {
  CRoom* room = Room_Current();
  if (!room) return;
  for (size_t k = 0; k < room->active.size(); ++k) {
    CInstance* inst = room->active[k];
    if (!inst->path_timeline) continue;
    if (Instance_UpdatePath(inst)) {
      PerformEvent_Safe(inst, inst, EventType_Other, 8);
      // The event runs script code that may remove or reorder instances, so inst is used again
      // only if it is still at the same place in the list.
      if (k >= room->active.size() || room->active[k] != inst) continue;  // the list changed under it
    }
    CPhysicsObject* o = inst->PhysicsObject();
    if (o && o->owner == this && o->body->GetType() != b2_dynamicBody) {
      const b2Vec2 p(inst->x * scale, inst->y * scale);
      // A position that is not finite is not given to Box2D; the body then stays where it was.
      if (Finite(p.x) && Finite(p.y)) o->body->SetTransform(p, o->body->GetAngle());
      o->body->SetAwake(true);
    }
  }
}

// Runs before stepping: bodies of deleted instances are removed so they take no part in
// collisions, and the others record their position as the previous one, in metres. The next
// pointer is taken first because the delete can unlink b.
void CPhysicsWorld::PreStep() {
  for (b2Body* b = world->GetBodyList(); b;) {
    b2Body* next = b->GetNext();
    if (CInstance* inst = InstanceOf(b)) {
      if (inst->iflags & kInstDeleted) {
        CPhysicsObject* o = inst->PhysicsObject();
        inst->SetPhysicsObject(nullptr);
        delete o;
      } else if (CPhysicsObject* o = inst->PhysicsObject()) {
        o->xPrevious = b->GetPosition().x;
        o->yPrevious = b->GetPosition().y;
      }
    }
    b = next;
  }
}

void CPhysicsWorld::SyncInstances() {
  const float inv = 1.0f / scale;
  for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
    CInstance* inst = InstanceOf(b);
    if (!inst || !inst->PhysicsObject()) continue;
    const CPhysicsObject* o = inst->PhysicsObject();
    const float a = b->GetAngle();
    float ox = 0, oy = 0;
    // The offset turns with the body. At 90 degrees an offset of (10, 0) becomes (0, 10), which is
    // added in pixels after the position is scaled.
    if (o->offsetX != 0 || o->offsetY != 0) {
      const float c = std::cos(a), s = std::sin(a);
      ox = c * o->offsetX - s * o->offsetY;
      oy = s * o->offsetX + c * o->offsetY;
    }
    inst->x = b->GetPosition().x * inv + ox;
    inst->y = b->GetPosition().y * inv + oy;
    // Body angle and image angle run in opposite directions, hence the minus: a quarter turn of
    // the body gives -90.
    inst->SetImageAngle(-a * 180.0f / kPhysicsPi);
    // The instance was moved directly, so its bounding box and collision data are marked stale for
    // the next query.
    inst->iflags |= kInstBBoxDirty;
    inst->MarkCollisionDirty();
  }
}

void CPhysicsWorld::Update(int32_t gameSpeed, bool updatePaths) {
  if (gameSpeed < 1) return;
  // Comes before the pause test, so path instances keep moving while the physics is paused.
  if (updatePaths) UpdatePathBodies();
  if (paused) return;
  PreStep();
  RefreshCollisionFilters();
  // Springs follow the bodies' masses, which scripts may have changed since the last frame.
  for (b2Joint* j = world->GetJointList(); j; j = j->GetNext())
    if (CPhysicsJoint* rec = Physics_FindJointRecord(j); rec && rec->frequency > 0) rec->ApplySpring();
  if (updateSpeed > 0) {
    // Counts the physics steps that fit in one game frame, with a fraction allowed. 60 updates at
    // 40 frames gives 1.5: one step of 1/60 s and one of 0.5/60 s, together 1/40 s. At 30 updates
    // and 60 frames it is a single half step.
    float s = float(updateSpeed) / float(gameSpeed);
    const float d = 1.0f / float(updateSpeed);
    // Counted, so that a ratio too large for s -= 1 to change still ends.
    for (double n = std::ceil(double(updateSpeed) / double(gameSpeed)); n > 0; --n) {
      const float dt = s > 1 ? d : s * d;
      // Particles and bodies advance by the same dt in turn, so neither runs ahead of the other by
      // more than one step.
      parts->particles.Step(dt);
      world->Step(dt, iterations, iterations);
      s -= 1;
    }
  }
  // Forces last for the whole frame, over all of its steps, and are dropped here. Instances are
  // synchronised before the events so that event code sees the new positions.
  world->ClearForces();
  SyncInstances();
  DispatchCollisionEvents();
}

int32_t CPhysicsWorld::CreateFixture() { return int32_t(PhysicsFixture_Create()->id); }

// As in the fixture methods around it, an id that matches no fixture is ignored without an error.
void CPhysicsWorld::SetCircleShape(int32_t fixture, float radius) {
  if (CPhysicsFixture* f = PhysicsFixture_Find(fixture)) f->SetCircleShape(radius);
}

void CPhysicsWorld::BeginPolygonShape(int32_t fixture) {
  if (CPhysicsFixture* f = PhysicsFixture_Find(fixture)) f->SetPolygonShape();
}

void CPhysicsWorld::AddPolygonPoint(int32_t fixture, float x, float y) {
  if (CPhysicsFixture* f = PhysicsFixture_Find(fixture)) f->AddPoint(x, y);
}

void CPhysicsWorld::SetFixtureSettings(int32_t fixture, const PhysicsFixtureSettings& st) {
  CPhysicsFixture* f = PhysicsFixture_Find(fixture);
  if (!f) return;
  // Negative friction becomes 0; the other settings are taken over as given.
  f->friction = st.friction < 0 ? 0 : st.friction;
  f->restitution = st.restitution;
  f->density = st.density;
  f->sensor = st.sensor;
  f->group = st.group;
  f->linearDamping = st.linearDamping;
  f->angularDamping = st.angularDamping;
  f->awake = st.awake;
  f->kinematic = st.kinematic;
}

void CPhysicsWorld::BindToInstance(int32_t fixture, float ox, float oy, CInstance* inst) {
  if (CPhysicsFixture* f = PhysicsFixture_Find(fixture)) BindFixture(f, inst, true, ox, oy);
}

void CPhysicsWorld::DeleteFixture(int32_t fixture) { PhysicsFixture_Delete(fixture); }

// Does nothing for an instance without a body, so a second call is harmless. Detaches before
// deleting, like PreStep and the destructor.
void CPhysicsWorld::DestroyBody(CInstance* inst) {
  if (!inst || !inst->PhysicsObject()) return;
  CPhysicsObject* o = inst->PhysicsObject();
  inst->SetPhysicsObject(nullptr);
  delete o;
}

CPhysicsWorld* Physics_CreateRoomWorld(float scale, int32_t gravityX, int32_t gravityY) {
  // Written as a negated comparison so that NaN is refused along with 0 and negative scales.
  if (!(scale > 0) || !Finite(scale)) {
    Output_Printf(OutputChannel::Debug, "WARNING: room physics scale %g is not above 0: the room has no physics world\n",
                  double(scale));
    return nullptr;
  }
  const double fps = Timing_GetFps();
  // The frame rate is cut to a whole number, so 59.9 gives 59. A result of 0 makes Update skip its
  // steps. The caller receives a new world and has to delete it.
  auto* w = new CPhysicsWorld(int32_t(fps), scale);
  w->SetGravity(float(gravityX), float(gravityY));
  return w;
}
