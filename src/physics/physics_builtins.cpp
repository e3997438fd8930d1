// The physics_* built-ins: world, debug draw, fixtures, bodies, joints and the ray cast; the
// particle built-ins (physics_particle_builtins.cpp) are registered in their place among them.
#include <cmath>
#include <vector>

#include "core/timing.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "physics/physics_internal.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace {

// Gives scripts their handle on the current room's physics world. A built-in here typically reads
// its arguments from RValues, finds the world, fixture, body or joint through a small lookup
// helper that raises the script error and returns null, and does nothing more if that lookup
// failed. The usual flow is to create the world, fill in a fixture definition by id, bind it to
// instances so that they have bodies, then push, query or join those bodies. The world's scale
// turns script pixels into metres, so calls that take fixture lengths need a world first.
// Physics_RegisterBuiltins adds the table at the end to the VM in a fixed order.
constexpr const char* kNoRoom = "No room is available to create a physics world for";
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kBadPoint =
    "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points";
constexpr const char* kBindNoWorld = "Cannot bind a fixture if no physics world exists for the current room";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";
constexpr const char* kNoJoint = "A joint does not exist";
// Tested with a bitwise and, so any one of the three flags is enough to make ForEachTarget skip an
// instance.
constexpr uint32_t kInactive = kInstDeleted | kInstDeactivated | kInstTimedDestroy;

CPhysicsWorld* CurrentWorld() {
  CRoom* r = Room_Current();
  return r ? r->world : nullptr;
}

// Returns null after raising the error, so callers must still test the pointer. The message can be
// replaced where a built-in has its own wording, as binding does with kBindNoWorld.
CPhysicsWorld* RequireWorld(const char* message = kNoWorld) {
  CPhysicsWorld* w = CurrentWorld();
  if (!w) vm::RuntimeError("%s", message);
  return w;
}

// Self and other arrive as void* and may be script objects that are not instances; those, and
// null, give null here. The first cast must go through CScriptObject, because the kind can be read
// only from that type.
CInstance* AsInstance(void* o) {
  auto* so = static_cast<CScriptObject*>(o);
  return so && so->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(so) : nullptr;
}

// A null self, a self that is no instance and an instance without a body all end in the same
// error. A non-null return therefore also proves that AsInstance(self) is not null, which
// F_TestOverlap relies on.
CPhysicsObject* RequireBody(void* self) {
  CInstance* i = AsInstance(self);
  if (!i || !i->PhysicsObject()) {
    vm::RuntimeError("%s", kNoBody);
    return nullptr;
  }
  return i->PhysicsObject();
}


// Every active instance the target names, as seen from self and other.
template <typename F>
void ForEachTarget(int32_t target, void* self, void* other, F&& f) {
  WithIterator it;
  WithIterator_Init(&it, target, static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), false);
  for (CScriptObject* o = WithIterator_Current(&it); o; WithIterator_Next(&it), o = WithIterator_Current(&it)) {
    CInstance* inst = AsInstance(o);
    if (!inst || (inst->iflags & kInactive)) continue;
    // The callback steers the loop: true goes on to the next instance, false ends the walk. Bind
    // uses this to stop at a refusal and F_TestOverlap to stop at the first hit.
    if (!f(inst)) break;
  }
}

// --- world and debug --------------------------------------------------------------------------

void F_WorldCreate(RValue&, void*, void*, int32_t, RValue* args) {
  CRoom* room = Room_Current();
  if (!room) {
    vm::RuntimeError("%s", kNoRoom);
    return;
  }
  const float scale = vm::GetArgFloat(args, 0);
  // A scale of 0 would divide every write-back.
  if (!(scale > 0) || !Finite(scale)) {
    vm::RuntimeError("physics_world_create: the scale must be a finite number above 0 (got %g)", double(scale));
    return;
  }
  const int32_t speed = int32_t(Timing_GetFps());
  // Calling this again in a room that has a world keeps that world with its contents and changes
  // just the scale and speed. Lengths already converted with the former scale are not recomputed
  // here.
  if (room->world) {
    room->world->scale = scale;
    room->world->updateSpeed = speed;
    return;
  }
  // The room holds the world from here on, and CurrentWorld finds it through the room.
  room->world = new CPhysicsWorld(speed, scale);
}

// Separates two failures that RequireWorld alone would merge: no current room, and a room without
// a world. Each gets its own message.
CPhysicsWorld* WorldOfRoom() {
  if (!Room_Current()) {
    vm::RuntimeError("%s", kNoRoom);
    return nullptr;
  }
  return RequireWorld();
}

void F_WorldGravity(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = WorldOfRoom()) w->SetGravity(vm::GetArgFloat(args, 0), vm::GetArgFloat(args, 1));
}

// The speed starts as the game's frame rate, taken by F_WorldCreate. A later physics_world_create
// in the same room overwrites whatever was set here.
void F_WorldUpdateSpeed(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = WorldOfRoom()) w->updateSpeed = vm::GetArgInt32(args, 0);
}

void F_WorldUpdateIterations(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = WorldOfRoom()) w->iterations = vm::GetArgInt32(args, 0);
}

void F_WorldDrawDebug(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = RequireWorld()) w->DrawDebug(vm::GetArgUInt32(args, 0));
}

void F_PauseEnable(RValue&, void*, void*, int32_t, RValue* args) {
  // Uses CurrentWorld instead of RequireWorld because this message carries the name of the
  // built-in in front.
  CPhysicsWorld* w = CurrentWorld();
  if (!w) {
    vm::RuntimeError("physics_pause_enable() %s", kNoWorld);
    return;
  }
  w->paused = vm::GetArgBool(args, 0);
}

void F_Debug(RValue&, void*, void*, int32_t, RValue* args) { Physics_SetDebugChecks(vm::GetArgBool(args, 0)); }

void F_DrawDebug(RValue&, void* self, void*, int32_t, RValue*) {
  CPhysicsWorld* w = RequireWorld();
  CInstance* i = AsInstance(self);
  // The body works in metres, so the outline is enlarged by the inverse of the scale: at 0.1
  // metres per pixel the factor is 10. The division relies on F_WorldCreate refusing a scale of 0.
  // A caller without a body draws nothing and gets no error.
  if (w && i && i->PhysicsObject()) i->PhysicsObject()->DrawOutline(1.0f / w->scale);
}

// --- fixtures ---------------------------------------------------------------------------------

CPhysicsFixture* Fixture(RValue* args) {
  // The definition's id is argument 0 in the built-ins that use this helper, so their own values
  // start at argument 1.
  CPhysicsFixture* f = PhysicsFixture_Find(vm::GetArgInt32(args, 0));
  if (!f) vm::RuntimeError("%s", kNoFixture);
  return f;
}

void F_FixtureCreate(RValue& result, void*, void*, int32_t, RValue*) { vm::SetReal(result, PhysicsFixture_Create()->id); }

// The returned bool is dropped, so an id that matches no definition raises no error from here,
// unlike the setters, which go through Fixture.
void F_FixtureDelete(RValue&, void*, void*, int32_t, RValue* args) { PhysicsFixture_Delete(vm::GetArgInt32(args, 0)); }

void F_FixtureSetKinematic(RValue&, void*, void*, int32_t, RValue* args) {
  // Takes no flag: the call can only switch the definition to kinematic, not back.
  if (CPhysicsFixture* f = Fixture(args)) f->kinematic = true;
}

template <int Field>
void F_FixtureSetFloat(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsFixture* f = Fixture(args);
  if (!f) return;
  const float v = vm::GetArgFloat(args, 1);
  // Field is a template argument, so each registered setter is its own instance of this function
  // with one live case. The numbers here are not those of F_GetMaterial and F_SetMaterial: density
  // is 0 here but 1 there, and friction is 2 here but 0 there.
  switch (Field) {
    case 0: f->density = v; break;  // kept as given; a negative density goes in as 0
    case 1: f->restitution = v; break;
    case 2: f->friction = v < 0 ? 0 : v; break;
    case 3: f->linearDamping = v; break;
    case 4: f->angularDamping = v; break;
  }
}

void F_FixtureSetAwake(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsFixture* f = Fixture(args)) f->awake = vm::GetArgBool(args, 1);
}

void F_FixtureSetGroup(RValue&, void*, void*, int32_t, RValue* args) {
  // The group is stored in 16 bits, which leaves -32768 to 32767 for scripts. The sign matters: in
  // Physics_ShouldCollide two fixtures sharing a positive group always collide, two sharing a
  // negative one never do, and 0 leaves the decision to categories and masks.
  if (CPhysicsFixture* f = Fixture(args)) f->group = int16_t(vm::GetArgInt32(args, 1));
}

void F_FixtureSetSensor(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsFixture* f = Fixture(args)) f->sensor = vm::GetArgBool(args, 1);
}

void F_FixtureSetCircle(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsFixture* f = Fixture(args);
  // The world is looked up only once the fixture is found, so a call with both missing reports one
  // error, not two. The other setters that take lengths follow the same pattern.
  CPhysicsWorld* w = f ? RequireWorld() : nullptr;
  // Pixels times scale gives metres: a radius of 32 at a scale of 0.1 is passed on as 3.2. The
  // definition holds the result, so a world must exist before the shape is set, not just before it
  // is bound.
  if (w) f->SetCircleShape(vm::GetArgFloat(args, 1) * w->scale);
}

void F_FixtureSetBox(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsFixture* f = Fixture(args);
  CPhysicsWorld* w = f ? RequireWorld() : nullptr;
  // The two values are half extents: 16 and 8 describe a box 32 pixels wide and 16 high.
  if (w) f->SetBoxShape(vm::GetArgFloat(args, 1) * w->scale, vm::GetArgFloat(args, 2) * w->scale);
}

void F_FixtureSetEdge(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsFixture* f = Fixture(args);
  CPhysicsWorld* w = f ? RequireWorld() : nullptr;
  if (!w) return;
  const float s = w->scale;
  f->SetEdgeShape(vm::GetArgFloat(args, 1) * s, vm::GetArgFloat(args, 2) * s, vm::GetArgFloat(args, 3) * s,
                  vm::GetArgFloat(args, 4) * s);
}

void F_FixtureSetPolygon(RValue&, void*, void*, int32_t, RValue* args) {
  // Needs no world because no length is involved yet. The corners follow one by one through
  // F_FixtureAddPoint, which converts them and so does need one.
  if (CPhysicsFixture* f = Fixture(args)) f->SetPolygonShape();
}

void F_FixtureSetChain(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsFixture* f = Fixture(args)) f->SetChainShape(vm::GetArgBool(args, 1));
}

void F_FixtureAddPoint(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsFixture* f = Fixture(args);
  CPhysicsWorld* w = f ? RequireWorld() : nullptr;
  if (!w) return;
  // AddPoint judges the point and answers false when it cannot take it; the one message lists all
  // the conditions a polygon has to meet.
  if (!f->AddPoint(vm::GetArgFloat(args, 1) * w->scale, vm::GetArgFloat(args, 2) * w->scale))
    vm::RuntimeError("%s", kBadPoint);
}

void Bind(RValue& result, void* self, void* other, RValue* args, float ox, float oy) {
  // Stays -1 if the fixture or the world is missing. Presetting it first lets the early returns
  // below leave without touching the result.
  vm::SetReal(result, -1);
  CPhysicsFixture* f = Fixture(args);
  if (!f) return;
  CPhysicsWorld* w = RequireWorld(kBindNoWorld);
  if (!w) return;
  // Holds the id from the latest binding, so with several targets the script gets the id for the
  // last instance only. If three instances receive ids 4, 5 and 6, the result is 6. If no active
  // instance matches the target, it is still -1.
  int32_t last = -1;
  ForEachTarget(vm::GetArgInt32(args, 1), self, other, [&](CInstance* inst) {
    last = w->BindFixture(f, inst, false, ox, oy);
    return last >= 0;  // a refused shape is refused for every instance: reported once
  });
  vm::SetReal(result, last);
}

void F_FixtureBind(RValue& result, void* self, void* other, int32_t, RValue* args) {
  Bind(result, self, other, args, 0, 0);
}

void F_FixtureBindExt(RValue& result, void* self, void* other, int32_t, RValue* args) {
  // The offset is handed on as the script gave it; no scale is applied here, in contrast to the
  // shape setters.
  Bind(result, self, other, args, vm::GetArgFloat(args, 2), vm::GetArgFloat(args, 3));
}

// --- bodies -----------------------------------------------------------------------------------

// Force and impulse built-ins: (x, y) in pixels, the vector unconverted.
template <bool (CPhysicsObject::*Apply)(float, float, float, float)>
void F_Apply(RValue&, void* self, void*, int32_t, RValue* args) {
  CPhysicsObject* o = RequireBody(self);
  // One body serves force and impulse, world and local, because the method to call is a template
  // argument. The world is needed for its scale: a point at x = 320 with a scale of 0.1 reaches
  // the method as 32.
  CPhysicsWorld* w = o ? RequireWorld() : nullptr;
  if (!w) return;
  (o->*Apply)(vm::GetArgFloat(args, 0) * w->scale, vm::GetArgFloat(args, 1) * w->scale, vm::GetArgFloat(args, 2),
              vm::GetArgFloat(args, 3));
}

void F_ApplyTorque(RValue&, void* self, void*, int32_t, RValue* args) {
  if (CPhysicsObject* o = RequireBody(self)) o->ApplyTorque(vm::GetArgFloat(args, 0));
}

void F_ApplyAngularImpulse(RValue&, void* self, void*, int32_t, RValue* args) {
  CPhysicsObject* o = RequireBody(self);
  // Demands a world although no length is converted, so without one this call raises an error,
  // where F_ApplyTorque asks only for the body.
  if (o && RequireWorld()) o->ApplyAngularImpulse(vm::GetArgFloat(args, 0));
}

void F_MassProperties(RValue&, void* self, void*, int32_t, RValue* args) {
  CPhysicsObject* o = RequireBody(self);
  CPhysicsWorld* w = o ? RequireWorld() : nullptr;
  if (!w) return;
  // The two middle values are lengths and are scaled; the first and the last pass through
  // unconverted.
  o->SetMassData(vm::GetArgFloat(args, 0), vm::GetArgFloat(args, 1) * w->scale, vm::GetArgFloat(args, 2) * w->scale,
                 vm::GetArgFloat(args, 3));
}

void F_TestOverlap(RValue& result, void* self, void* other, int32_t, RValue* args) {
  // Answers 0 until an overlap is proved, so the error paths below also read as no overlap.
  vm::SetReal(result, 0);
  CPhysicsObject* o = RequireBody(self);
  if (!o) return;
  int32_t target = vm::GetArgInt32(args, 3);
  CInstance* me = AsInstance(self);
  // A target of -1 is replaced by the caller's own id before the walk. The pointer needs no test,
  // since RequireBody has already accepted self as an instance.
  if (target == -1) target = me->id;
  CPhysicsWorld* w = RequireWorld();
  if (!w) return;
  const float x = vm::GetArgFloat(args, 0) * w->scale, y = vm::GetArgFloat(args, 1) * w->scale;
  // Scripts give degrees, the world takes radians: 90 becomes about 1.5708.
  const float angle = vm::GetArgFloat(args, 2) * kPhysicsPi / 180.0f;
  // Checked after scaling and conversion, so a finite argument that overflows a float on the way
  // is caught as well.
  if (!Finite(x) || !Finite(y) || !Finite(angle)) {
    Physics_Refuse("b2IsValid(v)", "the placement is not a finite number");
    return;
  }
  ForEachTarget(target, self, other, [&](CInstance* inst) {
    // Returning true means keep looking. An instance without a body cannot overlap and is passed
    // over silently; the first overlap sets 1 and ends the walk.
    if (!inst->PhysicsObject() || !w->TestOverlap(me, inst, x, y, angle)) return true;
    vm::SetReal(result, 1);
    return false;
  });
}

void F_RemoveFixture(RValue& result, void* self, void* other, int32_t, RValue* args) {
  // Three outcomes are possible: -1 if no target had a body, 1 if the fixture was removed, 0 if it
  // was not found. With several targets each body overwrites the result, so the last one visited
  // decides what the script sees.
  vm::SetReal(result, -1);
  if (!RequireWorld(kBindNoWorld)) return;
  const int64_t id = vm::GetArgInt32(args, 1);
  ForEachTarget(vm::GetArgInt32(args, 0), self, other, [&](CInstance* inst) {
    if (inst->PhysicsObject())
      vm::SetReal(result, id >= 0 && inst->PhysicsObject()->RemoveFixture(uint32_t(id)) ? 1 : 0);
    return true;
  });
}

PhysicsBoundFixture* BoundFixture(CPhysicsObject* o, RValue* args) {
  // The sign is tested before the cast because -1 would otherwise turn into the id 4294967295. A
  // negative id just finds nothing.
  const int32_t id = vm::GetArgInt32(args, 0);
  return id >= 0 ? o->FindFixture(uint32_t(id)) : nullptr;
}

template <int Field>
void F_GetMaterial(RValue& result, void* self, void*, int32_t, RValue* args) {
  vm::SetReal(result, -1);
  CPhysicsObject* o = RequireBody(self);
  if (!o) return;
  const PhysicsBoundFixture* f = BoundFixture(o, args);
  if (!f || f->pieces.empty()) {
    // A body without that fixture reads 0, while a missing body leaves the preset -1. A real
    // friction, density or restitution can also be 0, so that value alone does not prove that the
    // fixture exists.
    vm::SetReal(result, 0);
    return;
  }
  // A bound fixture may consist of several Box2D pieces. The first can speak for all of them
  // because F_SetMaterial writes the same value to each.
  const b2Fixture* p = f->pieces[0];
  vm::SetReal(result, Field == 0 ? p->GetFriction() : Field == 1 ? p->GetDensity() : p->GetRestitution());
}

template <int Field>
void F_SetMaterial(RValue& result, void* self, void*, int32_t, RValue* args) {
  // The result is 0 whether or not the value was set; nothing further down changes it.
  vm::SetReal(result, 0);
  CPhysicsObject* o = RequireBody(self);
  if (!o) return;
  PhysicsBoundFixture* f = BoundFixture(o, args);
  if (!f) return;
  float v = vm::GetArgFloat(args, 1);
  // All checks come before the first write, so a refused value leaves every piece and the body's
  // mass as they were.
  if (!Finite(v)) {
    Physics_Refuse(Field == 1 ? "b2IsValid(density) && density >= 0.0f" : "b2IsValid(v)",
                   "the value is not a finite number");
    return;
  }
  // Restitution (Field 2) is the exception and keeps a negative value.
  if (Field != 2 && v < 0) v = 0;  // friction stores 0; a negative density goes in as 0
  if (Field == 1) {
    // Density changes the mass of the whole body, so the shapes of all pieces are tried together.
    // Without this, a density that gives an unusable mass or inertia would run into Box2D's own
    // check inside ResetMassData.
    std::vector<const b2Shape*> shapes;
    for (const b2Fixture* p : f->pieces) shapes.push_back(p->GetShape());
    if (!Physics_MassFits(shapes.data(), shapes.size(), v)) {
      Physics_Refuse("m_I > 0.0f", "the density and shape give a mass or inertia out of range");
      return;
    }
  }
  for (b2Fixture* p : f->pieces) {
    if (Field == 0) p->SetFriction(v);
    if (Field == 1) p->SetDensity(v);
    if (Field == 2) p->SetRestitution(v);
  }
  // Box2D does not recompute a body's mass when a fixture's density changes, so this has to follow
  // the loop. Once after all pieces is enough, and friction and restitution do not need it.
  if (Field == 1) o->body->ResetMassData();
}

// --- ray cast ---------------------------------------------------------------------------------

void AppendHit(RValue& result, int32_t index, double x1, double y1, double x2, double y2, double fraction, double nx,
               double ny, int32_t id) {
  // The array is made with the first hit, so indices have to start at 0 and rise by one. A second
  // call with index 0 would drop the hits collected so far.
  if (index == 0) vm::Array_MakeEmpty(&result);
  RValue cell;
  RValue_SetUndefined(&cell);
  vm::Struct_Init(&cell);
  auto* s = static_cast<CScriptObject*>(cell.obj);
  s->AddReal("normalX", nx);
  s->AddReal("normalY", ny);
  // The hit point is worked out from the ray's ends in script coordinates, so no scale is needed.
  // A ray from (0, 0) to (200, 100) with fraction 0.25 hits at (50, 25).
  s->AddReal("hitpointX", x1 + (x2 - x1) * fraction);
  s->AddReal("hitpointY", y1 + (y2 - y1) * fraction);
  s->AddReal("fraction", fraction);
  s->AddReal("instance", id);
  vm::Array_SetElementValue(&result, &cell, nullptr, index);
}

void F_Raycast(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  if (!CurrentWorld()) {
    vm::RuntimeError("physics_raycast() %s", kNoWorld);
    return;
  }
  // The table registers five arguments, but two optional ones may follow, so the count is checked
  // here as well.
  if (argc < 5) {
    vm::RuntimeError("physics_raycast() :: must have at least 5 parameters");
    return;
  }
  const double x1 = vm::GetArgReal(args, 0), y1 = vm::GetArgReal(args, 1);
  const double x2 = vm::GetArgReal(args, 2), y2 = vm::GetArgReal(args, 3);
  bool all = false;
  double maxFraction = 1;
  // Passing undefined counts as leaving the argument out, so a script can set the maximum fraction
  // (argument 6) and still keep the default for the all flag (argument 5).
  if (argc >= 6 && RValue_GetKind(&args[5]) != VALUE_UNDEFINED) all = vm::GetArgBool(args, 5);
  if (argc >= 7 && RValue_GetKind(&args[6]) != VALUE_UNDEFINED) maxFraction = vm::GetArgReal(args, 6);
  // The ray's ends must be finite. For maxFraction only NaN is refused, so infinity is accepted.
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2) ||
      std::isnan(maxFraction)) {
    Physics_Refuse("b2IsValid(v)", "the ray is not given in finite numbers");
    return;
  }
  RValue* targets = &args[4];
  int32_t count = 1;
  if (RValue_GetKind(targets) == VALUE_ARRAY) {
    // Leaves the result untouched, exactly as a ray without a hit does. Scripts never receive an
    // empty array from this function.
    if (!targets->arr || targets->arr->length == 0) return;
    count = targets->arr->length;
  }
  int32_t hits = 0;
  // The nearest hit so far, used when all is false. A bestId of -1 means none yet, and in that
  // case best holds no meaningful fraction.
  double best = 0, bestNx = 0, bestNy = 0;
  int32_t bestId = -1;
  for (int32_t t = 0; t < count; ++t) {
    // A single target is treated as a list of one, so the same loop handles both forms. Targets
    // are not compared with each other: an instance matched by two of them is cast against twice
    // and, with all set, is listed twice.
    RValue* cell = RValue_GetKind(targets) == VALUE_ARRAY ? &targets->arr->items[t] : targets;
    const int32_t target = vm::GetArgInt32(cell, 0);
    WithIterator it;
    WithIterator_Init(&it, target, static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), false);
    for (CScriptObject* o = WithIterator_Current(&it); o; WithIterator_Next(&it), o = WithIterator_Current(&it)) {
      CInstance* inst = AsInstance(o);
      if (!inst || !inst->PhysicsObject()) continue;
      // Narrower than the test in ForEachTarget: an instance is skipped here only when both flags
      // are set.
      if ((inst->iflags & kInstDeleted) && (inst->iflags & kInstTimedDestroy)) continue;
      double fraction = 0, nx = 0, ny = 0;
      if (!inst->PhysicsObject()->RayCast(x1, y1, x2, y2, maxFraction, &fraction, &nx, &ny)) continue;
      if (all) {
        // Hits are listed in the order the instances are visited, not by distance; a script that
        // wants them sorted can use the fraction field.
        AppendHit(result, hits++, x1, y1, x2, y2, fraction, nx, ny, inst->id);
      } else if (bestId < 0 || fraction < best) {
        // Only a strictly smaller fraction replaces the best, so on a tie the instance visited
        // first stays.
        best = fraction, bestNx = nx, bestNy = ny, bestId = inst->id;
      }
    }
  }
  // The single nearest hit still comes back as an array, with one element, so scripts read both
  // modes alike.
  if (!all && bestId >= 0) AppendHit(result, 0, x1, y1, x2, y2, best, bestNx, bestNy, bestId);
}

// --- joints -----------------------------------------------------------------------------------

// -1 the calling instance, -2 the other, ids from 100000, else the first instance of an object.
CInstance* JointInstance(RValue* args, int n, void* self, void* other) {
  const int32_t v = vm::GetArgInt32(args, n);
  CInstance* i = nullptr;
  if (v == -1) {
    i = AsInstance(self);
  } else if (v == -2) {
    i = AsInstance(other);
  } else if (v >= 100000) {
    i = Instance_Find(v);
  } else if (CObjectDef* o = v >= 0 ? Object_Find(v) : nullptr; o && o->instances.head) {
    // Takes the head of the object's instance list, whatever its flags. An object without
    // instances leaves i null.
    i = o->instances.head->value;
  }
  // Everything unresolved ends here: a number below -2, an unknown instance id, an unknown object,
  // or an object with no instances.
  if (!i) vm::RuntimeError("Unable to find instance: %d", v);
  return i;
}

// The checked input for creating a joint. Its members have no initial values and are filled only
// when JointBodies returns true, so callers must return on false before reading them. The pointers
// are borrowed.
struct JointPair {
  CPhysicsWorld* world;
  CPhysicsObject* a;
  CPhysicsObject* b;
};

// Both instances found (the first completely before the second), both with a body in the current
// room's world. Without a world that is the world's message. Result preset to -1.
bool JointBodies(RValue& result, void* self, void* other, RValue* args, const char* noBody,
                 JointPair* out) {
  vm::SetReal(result, -1);
  CInstance* ia = JointInstance(args, 0, self, other);
  if (!ia) return false;
  CInstance* ib = JointInstance(args, 1, self, other);
  if (!ib) return false;
  CPhysicsWorld* w = CurrentWorld();
  // A body left in another room's world is no body here.
  auto here = [w](const CInstance* i) { return i->PhysicsObject() && i->PhysicsObject()->owner == w; };
  // Has to come before the first use of the lambda: with a null w it would compare body owners
  // against null instead of against a real world.
  if (!w) {
    vm::RuntimeError("%s", kNoWorld);
    return false;
  }
  if (!here(ia) || !here(ib)) {
    vm::RuntimeError("%s: An instance does not have an associated physics representation", noBody);
    return false;
  }
  *out = {w, ia->PhysicsObject(), ib->PhysicsObject()};
  return true;
}

// Replaces the -1 preset by JointBodies with the id that the world's create call returned.
void SetJoint(RValue& result, int32_t id) { vm::SetReal(result, id); }

void F_JointDistance(RValue& result, void* self, void* other, int32_t, RValue* args) {
  JointPair p;
  if (!JointBodies(result, self, other, args, "physics_joint_distance_create", &p)) return;
  // The script's order differs from the kit's: the flag, argument 6 here, comes after the numbers
  // in the script call but goes in right behind the bodies. The other create built-ins move their
  // flags forward the same way, from different positions. Coordinates are passed on as given, with
  // no scale applied here.
  SetJoint(result, p.world->CreateDistanceJoint(p.a, p.b, vm::GetArgBool(args, 6), vm::GetArgFloat(args, 2),
                                                vm::GetArgFloat(args, 3), vm::GetArgFloat(args, 4),
                                                vm::GetArgFloat(args, 5)));
}

void F_JointRope(RValue& result, void* self, void* other, int32_t, RValue* args) {
  JointPair p;
  if (!JointBodies(result, self, other, args, "physics_rope_distance_create", &p)) return;
  SetJoint(result, p.world->CreateRopeJoint(p.a, p.b, vm::GetArgBool(args, 7), vm::GetArgFloat(args, 2),
                                            vm::GetArgFloat(args, 3), vm::GetArgFloat(args, 4),
                                            vm::GetArgFloat(args, 5), vm::GetArgFloat(args, 6)));
}

void F_JointRevolute(RValue& result, void* self, void* other, int32_t, RValue* args) {
  JointPair p;
  if (!JointBodies(result, self, other, args, "physics_joint_revolute_create", &p)) return;
  // Applies to arguments 4 and 5 only: 180 becomes about 3.1416. Arguments 7 and 8 are passed on
  // unconverted.
  const float toRad = kPhysicsPi / 180.0f;
  SetJoint(result, p.world->CreateRevoluteJoint(p.a, p.b, vm::GetArgBool(args, 6), vm::GetArgBool(args, 9),
                                                vm::GetArgBool(args, 10), vm::GetArgFloat(args, 2),
                                                vm::GetArgFloat(args, 3), vm::GetArgFloat(args, 4) * toRad,
                                                vm::GetArgFloat(args, 5) * toRad, vm::GetArgFloat(args, 7),
                                                vm::GetArgFloat(args, 8)));
}

void F_JointPrismatic(RValue& result, void* self, void* other, int32_t, RValue* args) {
  JointPair p;
  if (!JointBodies(result, self, other, args, "physics_joint_prismatic_create", &p)) return;
  // Three flags are pulled forward, from script arguments 8, 11 and 12; the numbers keep their
  // relative order. A change to the argument list must keep the indices here and the count of 13
  // in kEntries in step.
  SetJoint(result, p.world->CreatePrismaticJoint(
                       p.a, p.b, vm::GetArgBool(args, 8), vm::GetArgBool(args, 11), vm::GetArgBool(args, 12),
                       vm::GetArgFloat(args, 2), vm::GetArgFloat(args, 3), vm::GetArgFloat(args, 4),
                       vm::GetArgFloat(args, 5), vm::GetArgFloat(args, 6), vm::GetArgFloat(args, 7),
                       vm::GetArgFloat(args, 9), vm::GetArgFloat(args, 10)));
}

void F_JointPulley(RValue& result, void* self, void* other, int32_t, RValue* args) {
  JointPair p;
  if (!JointBodies(result, self, other, args, "physics_joint_pulley_create", &p)) return;
  // The flag is the last of the twelve script arguments, after nine numbers.
  SetJoint(result, p.world->CreatePulleyJoint(p.a, p.b, vm::GetArgBool(args, 11), vm::GetArgFloat(args, 2),
                                              vm::GetArgFloat(args, 3), vm::GetArgFloat(args, 4),
                                              vm::GetArgFloat(args, 5), vm::GetArgFloat(args, 6),
                                              vm::GetArgFloat(args, 7), vm::GetArgFloat(args, 8),
                                              vm::GetArgFloat(args, 9), vm::GetArgFloat(args, 10)));
}

void F_JointWheel(RValue& result, void* self, void* other, int32_t, RValue* args) {
  JointPair p;
  if (!JointBodies(result, self, other, args, "physics_joint_wheel_create", &p)) return;
  // The flags sit at 6 and 11 in the script call, so the numbers split into two runs, 2 to 5 and 7
  // to 10.
  SetJoint(result, p.world->CreateWheelJoint(p.a, p.b, vm::GetArgBool(args, 6), vm::GetArgBool(args, 11),
                                             vm::GetArgFloat(args, 2), vm::GetArgFloat(args, 3),
                                             vm::GetArgFloat(args, 4), vm::GetArgFloat(args, 5),
                                             vm::GetArgFloat(args, 7), vm::GetArgFloat(args, 8),
                                             vm::GetArgFloat(args, 9), vm::GetArgFloat(args, 10)));
}

void F_JointWeld(RValue& result, void* self, void* other, int32_t, RValue* args) {
  JointPair p;
  if (!JointBodies(result, self, other, args, "physics_joint_weld_create", &p)) return;
  SetJoint(result, p.world->CreateWeldJoint(p.a, p.b, vm::GetArgBool(args, 7), vm::GetArgFloat(args, 2),
                                            vm::GetArgFloat(args, 3), vm::GetArgFloat(args, 4),
                                            vm::GetArgFloat(args, 5), vm::GetArgFloat(args, 6)));
}

void F_JointFriction(RValue& result, void* self, void* other, int32_t, RValue* args) {
  JointPair p;
  if (!JointBodies(result, self, other, args, "physics_joint_friction_create", &p)) return;
  SetJoint(result, p.world->CreateFrictionJoint(p.a, p.b, vm::GetArgBool(args, 6), vm::GetArgFloat(args, 2),
                                                vm::GetArgFloat(args, 3), vm::GetArgFloat(args, 4),
                                                vm::GetArgFloat(args, 5)));
}

void F_JointGear(RValue& result, void* self, void* other, int32_t, RValue* args) {
  JointPair p;
  if (!JointBodies(result, self, other, args, "physics_joint_gear_create", &p)) return;
  // A gear couples two existing joints, so both must have been created before this call. They are
  // looked up directly because Joint reads only argument 0, and one error covers either being
  // missing.
  CPhysicsJoint* j1 = Physics_FindJoint(vm::GetArgInt32(args, 2));
  CPhysicsJoint* j2 = Physics_FindJoint(vm::GetArgInt32(args, 3));
  if (!j1 || !j2) {
    vm::RuntimeError("%s", kNoJoint);
    return;
  }
  SetJoint(result, p.world->CreateGearJoint(p.a, p.b, j1, j2, vm::GetArgFloat(args, 4)));
}

CPhysicsJoint* Joint(RValue* args) {
  CPhysicsJoint* j = Physics_FindJoint(vm::GetArgInt32(args, 0));
  if (!j) vm::RuntimeError("%s", kNoJoint);
  return j;
}

void F_JointEnableMotor(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsJoint* j = Joint(args);
  if (!j) return;
  const bool on = vm::GetArgBool(args, 1);
  b2Joint* k = j->joint;
  // Must stand before the casts below, since the record's type is what tells which Box2D class the
  // pointer really has. A joint of another type is left alone, without an error.
  if (j->type != kJointRevolute && j->type != kJointPrismatic && j->type != kJointWheel) return;
  // Box2D does not simulate sleeping bodies, so a motor switched on between two of them would have
  // no visible effect until something else woke them. Both are woken even when the motor is being
  // switched off.
  k->GetBodyA()->SetAwake(true);
  k->GetBodyB()->SetAwake(true);
  if (j->type == kJointRevolute) static_cast<b2RevoluteJoint*>(k)->EnableMotor(on);
  if (j->type == kJointPrismatic) static_cast<b2PrismaticJoint*>(k)->EnableMotor(on);
  if (j->type == kJointWheel) static_cast<b2WheelJoint*>(k)->EnableMotor(on);
}

void F_JointGetValue(RValue& result, void*, void*, int32_t, RValue* args) {
  // A missing joint reads 0 along with its error. A value id that does not apply to the joint also
  // reads 0, but silently.
  vm::SetReal(result, 0);
  if (CPhysicsJoint* j = Joint(args)) vm::SetReal(result, j->GetValue(vm::GetArgInt32(args, 1)));
}

void F_JointSetValue(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsJoint* j = Joint(args)) j->SetValue(vm::GetArgInt32(args, 1), vm::GetArgFloat(args, 2));
}

void F_JointDelete(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsWorld* w = RequireWorld();
  // The 0 stands for no world and fails the test below. Testing for a positive id also keeps a
  // negative number from becoming a large unsigned one.
  const int32_t id = w ? vm::GetArgInt32(args, 0) : 0;
  if (w && id > 0) w->DeleteJoint(uint32_t(id));
}

// A null name marks a place in the table instead of a function; its other fields are then unused.
struct Entry {
  const char* name;
  vm::BuiltinFn fn;
  int32_t argc;
};

// The registration order is the order of ids.
const Entry kEntries[] = {
    {"physics_world_create", F_WorldCreate, 1},
    {"physics_world_gravity", F_WorldGravity, 2},
    {"physics_world_update_speed", F_WorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_WorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_WorldDrawDebug, 1},
    {"physics_pause_enable", F_PauseEnable, 1},
    {"physics_fixture_create", F_FixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_FixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_FixtureSetAwake, 2},
    {"physics_fixture_set_density", F_FixtureSetFloat<0>, 2},
    {"physics_fixture_set_restitution", F_FixtureSetFloat<1>, 2},
    {"physics_fixture_set_friction", F_FixtureSetFloat<2>, 2},
    {"physics_fixture_set_collision_group", F_FixtureSetGroup, 2},
    {"physics_fixture_set_sensor", F_FixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_FixtureSetFloat<3>, 2},
    {"physics_fixture_set_angular_damping", F_FixtureSetFloat<4>, 2},
    {"physics_fixture_set_circle_shape", F_FixtureSetCircle, 2},
    {"physics_fixture_set_box_shape", F_FixtureSetBox, 3},
    {"physics_fixture_set_edge_shape", F_FixtureSetEdge, 5},
    {"physics_fixture_set_polygon_shape", F_FixtureSetPolygon, 1},
    {"physics_fixture_set_chain_shape", F_FixtureSetChain, 2},
    {"physics_fixture_add_point", F_FixtureAddPoint, 3},
    {"physics_fixture_bind", F_FixtureBind, 2},
    {"physics_fixture_bind_ext", F_FixtureBindExt, 4},
    {"physics_fixture_delete", F_FixtureDelete, 1},
    {"physics_apply_force", F_Apply<&CPhysicsObject::ApplyForce>, 4},
    {"physics_apply_impulse", F_Apply<&CPhysicsObject::ApplyImpulse>, 4},
    {"physics_apply_angular_impulse", F_ApplyAngularImpulse, 1},
    {"physics_apply_local_force", F_Apply<&CPhysicsObject::ApplyLocalForce>, 4},
    {"physics_apply_local_impulse", F_Apply<&CPhysicsObject::ApplyLocalImpulse>, 4},
    {"physics_apply_torque", F_ApplyTorque, 1},
    {"physics_mass_properties", F_MassProperties, 4},
    {"physics_draw_debug", F_DrawDebug, 0},
    {"physics_test_overlap", F_TestOverlap, 4},
    {"physics_remove_fixture", F_RemoveFixture, 2},
    {"physics_get_friction", F_GetMaterial<0>, 1},
    {"physics_get_density", F_GetMaterial<1>, 1},
    {"physics_get_restitution", F_GetMaterial<2>, 1},
    {"physics_set_friction", F_SetMaterial<0>, 2},
    {"physics_set_density", F_SetMaterial<1>, 2},
    {"physics_set_restitution", F_SetMaterial<2>, 2},
    {"physics_joint_distance_create", F_JointDistance, 7},
    {"physics_joint_rope_create", F_JointRope, 8},
    {"physics_joint_revolute_create", F_JointRevolute, 11},
    {"physics_joint_prismatic_create", F_JointPrismatic, 13},
    {"physics_joint_pulley_create", F_JointPulley, 12},
    {"physics_joint_wheel_create", F_JointWheel, 12},
    {"physics_joint_gear_create", F_JointGear, 5},
    {"physics_joint_weld_create", F_JointWeld, 8},
    {"physics_joint_friction_create", F_JointFriction, 7},
    {"physics_joint_enable_motor", F_JointEnableMotor, 2},
    {"physics_joint_get_value", F_JointGetValue, 2},
    {"physics_joint_set_value", F_JointSetValue, 3},
    {"physics_joint_delete", F_JointDelete, 1},
    {nullptr, nullptr, 0},  // the particle built-ins (physics_particle_builtins.cpp)
    {"physics_raycast", F_Raycast, 5},
    {"physics_debug", F_Debug, 1},
};
// Comes to 57: 56 named built-ins and the one marker row for the particle functions. Adding or
// removing a row stops the build here, a reminder that this shifts the ids of whatever is
// registered after it.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 100 - 44 + 1);

}  // namespace

// Walks kEntries once from top to bottom, so a function's position in the table decides when it is
// registered.
void Physics_RegisterBuiltins() {
  Physics_InstallWorldLookup();
  for (const Entry& e : kEntries) {
    if (e.name) {
      vm::FunctionAdd(e.name, e.fn, e.argc);
      continue;
    }
    // The marker row is reached after the joints and before the ray cast, and the whole particle
    // list is registered at that point. Moving the row, or changing the length of that list, would
    // change the ids of physics_raycast and physics_debug.
    size_t count = 0;
    const PhysicsBuiltinEntry* particles = Physics_ParticleBuiltins(&count);
    for (size_t k = 0; k < count; ++k) vm::FunctionAdd(particles[k].name, particles[k].fn, particles[k].argc);
  }
}
