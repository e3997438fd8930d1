// The physics_particle_* built-ins over the current room's world (registered in their places in
// the physics table by physics_builtins.cpp).
#include <cmath>

#include "buffer/buffer_table.h"
#include "ds/ds.h"
#include "instance/world.h"
#include "physics/physics_internal.h"
#include "sprite/sprite.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/errors.h"

namespace {

// Bridges script calls to the particle functions of the current room's world. Each built-in
// fetches that world first and stops if there is none; the ones that return a value set it to -1
// beforehand, so a failed call still gives the script a defined number. Arguments are converted by
// position and handed to the world, or written straight into its ParticleSystem or a
// ParticleGroup. No state is kept here: a group built over several calls (begin, shape, points,
// end) lives in the world between them. The table at the end pairs script names with functions and
// argument counts.
constexpr const char* kNoWorld = "The current room does not have a physics world representation";


// The current room's world; without one the built-in's text ("name() ..." or the bare text for a
// null name) is reported.
CPhysicsWorld* World(const char* name) {
  // No room and a room without a world end in the same error. The code does not rely on
  // RuntimeError to stop the call, so a caller must test the returned pointer before using it.
  CRoom* r = Room_Current();
  CPhysicsWorld* w = r ? r->world : nullptr;
  if (!w) {
    if (name) vm::RuntimeError("%s() %s", name, kNoWorld);
    else vm::RuntimeError("%s", kNoWorld);
  }
  return w;
}

// Asks the VM which built-in is running, so that shared helpers such as SpriteArg and Positive can
// name it without being passed a name. The fallback text keeps the %s arguments from receiving
// null.
const char* CurrentName() {
  const vm::BuiltinFunction* f = vm::Builtin_Current();
  return f ? f->name : "Unknown Function";
}

// Null means the error has already been reported; the caller then just skips its work.
IBuffer* BufferArg(RValue* args, int n) {
  IBuffer* b = Buffer_Get(vm::GetArgRef(args, n, kBufferRefType, false));
  if (!b) vm::RuntimeError("Illegal Buffer Index");
  return b;
}

// Resolves the sprite argument at the zero-based position n, or reports it and returns null. The
// message counts from 1, so a bad sprite in args[2] is reported as argument 3.
const CSprite* SpriteArg(RValue* args, int n) {
  const int32_t ref = vm::GetArgRef(args, n, vm::kRefSprite, false);
  const CSprite* s = Sprite_Data(ref);
  if (!s)
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), n + 1,
                     vm::RefTypeName(vm::kRefSprite), ref, Sprite_Count());
  return s;
}

// A parameter that later divides: finite and above 0, else a runtime error naming the built-in.
bool Positive(float v, const char* what) {
  // NaN fails v > 0 and positive infinity fails Finite, so 0, -1, NaN and infinity all end in the
  // error below and the caller leaves the old parameter in place.
  if (v > 0 && Finite(v)) return true;
  vm::RuntimeError("%s: the %s must be a finite number above 0 (got %g)", CurrentName(), what, double(v));
  return false;
}

// --- particles ---------------------------------------------------------------------------------

void F_Create(RValue& result, void*, void*, int32_t, RValue* args) {
  // The -1 is what the script receives if there is no world; otherwise the value from
  // CreateParticle replaces it. The world takes the integer arguments first, so the order differs
  // from the script's: 0, 5, 7, then 1 to 4, then 6. Changing one side alone would silently swap
  // parameters.
  vm::SetReal(result, -1);
  CPhysicsWorld* w = World("physics_particle_create");
  if (!w) return;
  vm::SetReal(result, w->CreateParticle(vm::GetArgUInt32(args, 0), vm::GetArgUInt32(args, 5), vm::GetArgInt32(args, 7),
                                 vm::GetArgFloat(args, 1), vm::GetArgFloat(args, 2), vm::GetArgFloat(args, 3),
                                 vm::GetArgFloat(args, 4), vm::GetArgFloat(args, 6)));
}

// The index goes to the world as the script gave it, without a range check at this level.
void F_Delete(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = World("physics_particle_delete")) w->DeleteParticle(vm::GetArgInt32(args, 0));
}

// Centre and radius are passed on as the script gave them, with no scaling here, unlike the radius
// in F_SetParam, which is multiplied by the world's scale before it is stored.
void F_DeleteCircle(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = World("physics_particle_delete_region_circle"))
    w->DeleteParticlesInCircle(vm::GetArgFloat(args, 0), vm::GetArgFloat(args, 1), vm::GetArgFloat(args, 2));
}

// The four numbers keep their script order and are neither sorted nor scaled here.
void F_DeleteBox(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = World("physics_particle_delete_region_box"))
    w->DeleteParticlesInBox(vm::GetArgFloat(args, 0), vm::GetArgFloat(args, 1), vm::GetArgFloat(args, 2),
                            vm::GetArgFloat(args, 3));
}

// The polygon comes as a ds_list of alternating x and y values. The list is only read; it stays
// the script's to destroy.
void F_DeletePoly(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_delete_region_poly");
  if (!w) return;
  CDS_List* list = DS_ListPool().Get(vm::GetArgRef(args, 0, kRefDsList, false));
  if (!list) {
    vm::RuntimeError("Data structure with index does not exist.");
    return;
  }
  // Two cells make a point, so an odd last cell is dropped: 7 cells give 3 points. The upper limit
  // keeps the copy inside the fixed array below, and points beyond it are ignored without an
  // error. An empty list gives 0 points and is still passed on.
  const int32_t points = std::min(list->m_count / 2, kMaxParticleShapePoints);
  float xy[2 * kMaxParticleShapePoints];
  // Cells are converted one by one, x at even and y at odd positions, so cells 2 and 3 form the
  // second point.
  for (int32_t k = 0; k < 2 * points; ++k) xy[k] = float(vm::ValueToReal(&list->m_cells[k]));
  w->DeleteParticlesInPolygon(xy, points);
}

// Replaces the whole flag word of one particle; bits are not merged with the old ones. To add a
// flag the script has to pass the complete new set.
void F_SetFlags(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsWorld* w = World(nullptr);
  if (!w) return;
  ParticleSystem& ps = w->Particles();
  const int32_t i = vm::GetArgInt32(args, 0);
  // The index addresses the particle array directly, so the check on both ends is what keeps the
  // write in bounds. With 10 particles, 0 to 9 are accepted; -1 and 10 do nothing and raise no
  // error. The cast to size_t is sound only after the test for negative values.
  if (i >= 0 && i < ps.Count()) ps.flags[size_t(i)] = vm::GetArgUInt32(args, 1);
}

// Unlike F_SetFlags, this leaves the choice of particles to the world and passes both numbers on.
// The null name selects the bare no-world text.
void F_SetCategoryFlags(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = World(nullptr)) w->SetParticleCategoryFlags(vm::GetArgInt32(args, 0), vm::GetArgUInt32(args, 1));
}

void F_Draw(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsWorld* w = World("physics_particles_draw");
  if (!w) return;
  // The sprite is resolved before drawing starts, so a bad reference reports its error and nothing
  // is drawn.
  const CSprite* s = SpriteArg(args, 2);
  if (s) w->DrawParticles(vm::GetArgUInt32(args, 0), vm::GetArgInt32(args, 1), s, vm::GetArgInt32(args, 3));
}

// Takes the same first four arguments as F_Draw and adds five more. The angle arrives in degrees
// and is converted to radians here, so 90 becomes about 1.571; its sign is kept. The two values
// before it and the two after it go through unchanged.
void F_DrawExt(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsWorld* w = World("physics_particles_draw");
  if (!w) return;
  const CSprite* s = SpriteArg(args, 2);
  if (s)
    w->DrawParticlesExt(vm::GetArgUInt32(args, 0), vm::GetArgInt32(args, 1), s, vm::GetArgInt32(args, 3),
                        vm::GetArgFloat(args, 4), vm::GetArgFloat(args, 5),
                        vm::GetArgFloat(args, 6) * kPhysicsPi / 180.0f, vm::GetArgUInt32(args, 7),
                        vm::GetArgFloat(args, 8));
}

// An existing world without particles gives 0, which a script can tell apart from the -1 of a
// missing world.
void F_Count(RValue& result, void*, void*, int32_t, RValue*) {
  vm::SetReal(result, -1);
  if (CPhysicsWorld* w = World("physics_particle_count")) vm::SetReal(result, w->Particles().Count());
}

void F_GetData(RValue& result, void*, void*, int32_t, RValue* args) {
  vm::SetReal(result, -1);
  CPhysicsWorld* w = World("physics_particle_data");
  if (!w) return;
  // The last two arguments are a half-open range, so 0 to Count() covers the whole system and is
  // empty when there are no particles. The data goes into the buffer; the script's return value
  // stays -1 on success too.
  if (IBuffer* b = BufferArg(args, 0)) w->WriteParticleData(b, vm::GetArgUInt32(args, 1), 0, w->Particles().Count());
}

void F_GetDataParticle(RValue& result, void*, void*, int32_t, RValue* args) {
  vm::SetReal(result, -1);
  CPhysicsWorld* w = World("physics_particle_get_data_particle");
  if (!w) return;
  // The buffer is resolved before the index is tested, so a bad buffer is reported even with an
  // index out of range. A bad index alone writes nothing and raises no error. Index 4 writes the
  // range from 4 up to but not including 5.
  const int32_t i = vm::GetArgInt32(args, 0);
  IBuffer* b = BufferArg(args, 1);
  // The end is i + 1 without overflow for the largest index.
  if (b && i >= 0 && i < w->Particles().Count()) w->WriteParticleData(b, vm::GetArgUInt32(args, 2), i, i + 1);
}

// --- groups ------------------------------------------------------------------------------------

void F_GroupBegin(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_group_begin");
  if (!w) return;
  // The world takes the integers first: script arguments 0, 1, 8 and 11, then the floats 2 to 7, 9
  // and 10. Check both lists together when either signature changes, since the numeric types
  // convert into each other without a compile error.
  w->BeginParticleGroup(vm::GetArgUInt32(args, 0), vm::GetArgUInt32(args, 1), vm::GetArgUInt32(args, 8),
                        vm::GetArgInt32(args, 11), vm::GetArgFloat(args, 2), vm::GetArgFloat(args, 3),
                        vm::GetArgFloat(args, 4), vm::GetArgFloat(args, 5), vm::GetArgFloat(args, 6),
                        vm::GetArgFloat(args, 7), vm::GetArgFloat(args, 9), vm::GetArgFloat(args, 10));
}

// The shape calls return nothing and pass only their sizes; the group they apply to is the one the
// world is currently building, not an argument.
void F_GroupCircle(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = World("physics_particle_group_circle")) w->SetParticleGroupCircle(vm::GetArgFloat(args, 0));
}

void F_GroupBox(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = World("physics_particle_group_box"))
    w->SetParticleGroupBox(vm::GetArgFloat(args, 0), vm::GetArgFloat(args, 1));
}

void F_GroupPolygon(RValue&, void*, void*, int32_t, RValue*) {
  if (CPhysicsWorld* w = World("physics_particle_group_polygon")) w->SetParticleGroupPolygon();
}

// Adds one point per call, so a script outlines a polygon with repeated calls in the order it
// wants the points.
void F_GroupAddPoint(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = World("physics_particle_group_add_point"))
    w->AddParticleGroupPoint(vm::GetArgFloat(args, 0), vm::GetArgFloat(args, 1));
}

void F_GroupEnd(RValue& result, void*, void*, int32_t, RValue*) {
  vm::SetReal(result, -1);
  // The number that EndParticleGroup returns is what the script gets; without a world it is -1.
  if (CPhysicsWorld* w = World("physics_particle_group_end")) vm::SetReal(result, w->EndParticleGroup());
}

// The two group numbers keep their script order, which matters if the world treats the first and
// the second group differently.
void F_GroupJoin(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = World("physics_particle_group_join"))
    w->JoinParticleGroups(vm::GetArgInt32(args, 0), vm::GetArgInt32(args, 1));
}

void F_GroupDelete(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPhysicsWorld* w = World("physics_particle_group_delete")) w->DeleteParticleGroup(vm::GetArgInt32(args, 0));
}

void F_GroupCount(RValue& result, void*, void*, int32_t, RValue* args) {
  vm::SetReal(result, -1);
  CPhysicsWorld* w = World("physics_particle_group_count");
  if (!w) return;
  const ParticleGroup* g = w->ParticleGroupAt(vm::GetArgInt32(args, 0));
  // A number with no group behind it counts as 0 particles and is no error, so a script cannot
  // tell it from an empty group; only a missing world gives -1.
  vm::SetReal(result, g ? g->Count() : 0);
}

void F_GroupGetData(RValue& result, void*, void*, int32_t, RValue* args) {
  vm::SetReal(result, -1);
  CPhysicsWorld* w = World("physics_particle_group_get_data");
  if (!w) return;
  const ParticleGroup* g = w->ParticleGroupAt(vm::GetArgInt32(args, 0));
  IBuffer* b = BufferArg(args, 1);
  // A group occupies one contiguous run of the particle arrays, and last is passed as the
  // exclusive end, in the same way as i + 1 in F_GetDataParticle. A missing group writes nothing
  // and is silent, while a missing buffer has already been reported.
  if (b && g) w->WriteParticleData(b, vm::GetArgUInt32(args, 2), g->first, g->last);
}

void F_SetGroupFlags(RValue&, void*, void*, int32_t, RValue* args) {
  CPhysicsWorld* w = World(nullptr);
  if (!w) return;
  // These flags belong to the group and are separate from the per-particle flags that F_SetFlags
  // writes. The old value is replaced, and an unknown group is ignored.
  if (ParticleGroup* g = w->ParticleGroupAt(vm::GetArgInt32(args, 0))) g->groupFlags = vm::GetArgUInt32(args, 1);
}

void F_GetGroupFlags(RValue& result, void*, void*, int32_t, RValue* args) {
  vm::SetReal(result, -1);
  CPhysicsWorld* w = World(nullptr);
  if (!w) return;
  const ParticleGroup* g = w->ParticleGroupAt(vm::GetArgInt32(args, 0));
  // The flags are returned as a double, which holds any 32-bit value exactly. An unknown group
  // reads as 0, the same as a group with no flags set.
  vm::SetReal(result, g ? double(g->groupFlags) : 0);
}

// Serves both as template argument and as index into the name table of F_GroupStat, so the order
// here and there must stay the same.
enum Stat { kMass, kInertia, kCentreX, kCentreY, kVelX, kVelY, kAngVel, kX, kY, kAngle };

// One function body serves all the group read-outs; S is fixed at compile time, so each table
// entry gets its own instance. An unknown group gives 0, a missing world -1.
template <Stat S>
void F_GroupStat(RValue& result, void*, void*, int32_t, RValue* args) {
  // Indexed by S, so a new enumerator needs an entry at the same position. The null entry at
  // kAngVel makes World report the bare text without a name.
  static constexpr const char* kNames[] = {
      "physics_particle_group_get_mass",     "physics_particle_group_get_inertia",
      "physics_particle_group_get_centre_x", "physics_particle_group_get_centre_y",
      "physics_particle_group_get_vel_x",    "physics_particle_group_get_vel_y",
      nullptr,                               "physics_particle_group_get_x",
      "physics_particle_group_get_y",        "physics_particle_group_get_angle"};
  vm::SetReal(result, -1);
  CPhysicsWorld* w = World(kNames[S]);
  if (!w) return;
  ParticleGroup* g = w->ParticleGroupAt(vm::GetArgInt32(args, 0));
  if (!g) {
    vm::SetReal(result, 0);
    return;
  }
  // Mass, inertia, centre and velocities are derived values, so they are updated before being
  // read. Position and angle come from the group's transform and do not need that work.
  if (S != kX && S != kY && S != kAngle) w->Particles().UpdateStatistics(g);
  // The scale is metres per pixel, so lengths are multiplied by its inverse: at 0.1, a centre at 5
  // metres reads as 50 pixels. Mass and inertia are returned unconverted, and velocities stay per
  // second.
  const float inv = 1.0f / w->scale;
  double v = 0;
  switch (S) {
    case kMass: v = g->mass; break;
    case kInertia: v = g->inertia; break;
    case kCentreX: v = g->centre.x * inv; break;
    case kCentreY: v = g->centre.y * inv; break;
    case kVelX: v = g->linearVelocity.x * inv; break;
    case kVelY: v = g->linearVelocity.y * inv; break;
    case kAngVel: v = g->angularVelocity * 180.0f / kPhysicsPi; break;
    case kX: v = g->transform.p.x * inv; break;
    case kY: v = g->transform.p.y * inv; break;
    // The rotation is stored as sine and cosine, so atan2 rebuilds the angle: sine 1 and cosine 0
    // give 90. The result lies between -180 and 180, and full turns are not counted.
    case kAngle: v = std::atan2(g->transform.q.s, g->transform.q.c) * 180.0f / kPhysicsPi; break;
  }
  vm::SetReal(result, v);
}

// --- system parameters -------------------------------------------------------------------------

enum Param { kMaxCount, kRadius, kDensity, kDamping, kGravityScale };

// Reads one system-wide parameter. The name table is indexed by P and has to follow the order of
// Param.
template <Param P>
void F_GetParam(RValue& result, void*, void*, int32_t, RValue*) {
  static constexpr const char* kNames[] = {"physics_particle_max_count", "physics_particle_radius",
                                           "physics_particle_density", "physics_particle_damping",
                                           "physics_particle_gravity_scale"};
  vm::SetReal(result, -1);
  CPhysicsWorld* w = World(kNames[P]);
  if (!w) return;
  const ParticleSystem& ps = w->Particles();
  switch (P) {
    case kMaxCount: vm::SetReal(result, ps.maxCount); break;
    // The system keeps a diameter in metres, the script sees a radius in pixels: with scale 0.1, a
    // diameter of 4 gives 4 * 0.5 / 0.1 = 20.
    case kRadius: vm::SetReal(result, ps.diameter * 0.5f / w->scale); break;
    case kDensity: vm::SetReal(result, ps.density); break;
    case kDamping: vm::SetReal(result, ps.damping); break;
    case kGravityScale: vm::SetReal(result, ps.gravityScale); break;
  }
}

// Sets one system-wide parameter after validating it; a refused value raises an error and leaves
// the old one in force. The name table follows the order of Param, and its null entry gives the
// bare no-world text for density.
template <Param P>
void F_SetParam(RValue&, void*, void*, int32_t, RValue* args) {
  static constexpr const char* kNames[] = {"physics_particle_set_max_count", "physics_particle_set_radius",
                                           nullptr, "physics_particle_set_damping",
                                           "physics_particle_set_gravity_scale"};
  CPhysicsWorld* w = World(kNames[P]);
  if (!w) return;
  ParticleSystem& ps = w->Particles();
  const float v = vm::GetArgFloat(args, 0);
  switch (P) {
    case kMaxCount: {
      // Read again as an integer and not taken from v, because a float cannot hold every large
      // count: 16777217 would turn into 16777216.
      const int32_t n = vm::GetArgInt32(args, 0);
      if (n > 0) ps.maxCount = n;
      else vm::RuntimeError("%s: the maximum count must be above 0 (got %d)", CurrentName(), n);
      break;
    }
    case kRadius:
      // The check runs on the scaled value, so a tiny radius that becomes 0 when multiplied is
      // refused as well. A radius of 20 pixels at scale 0.1 is stored as 2 metres. SetRadius is
      // used, not a plain assignment, because the system holds a diameter.
      if (Positive(v * w->scale, "radius")) ps.SetRadius(v * w->scale);
      break;
    case kDensity:
      if (Positive(v, "density")) ps.SetDensity(v);
      break;
    case kDamping:
    case kGravityScale:
      // Zero and negative numbers are accepted for these two; only NaN and infinities are kept
      // out, since they would spread into the simulation.
      if (!Finite(v)) {
        vm::RuntimeError("%s: the value must be a finite number (got %g)", CurrentName(), double(v));
        break;
      }
      (P == kDamping ? ps.damping : ps.gravityScale) = v;
      break;
  }
}

// The registration order is the order of ids (they follow the joint built-ins).
const PhysicsBuiltinEntry kEntries[] = {
    {"physics_particle_create", F_Create, 8},
    {"physics_particle_delete", F_Delete, 1},
    {"physics_particle_delete_region_circle", F_DeleteCircle, 3},
    {"physics_particle_delete_region_box", F_DeleteBox, 4},
    {"physics_particle_delete_region_poly", F_DeletePoly, 1},
    {"physics_particle_set_flags", F_SetFlags, 2},
    {"physics_particle_set_category_flags", F_SetCategoryFlags, 2},
    {"physics_particle_draw", F_Draw, 4},
    {"physics_particle_draw_ext", F_DrawExt, 9},
    {"physics_particle_count", F_Count, 0},
    {"physics_particle_get_data", F_GetData, 2},
    {"physics_particle_get_data_particle", F_GetDataParticle, 3},
    {"physics_particle_group_begin", F_GroupBegin, 12},
    {"physics_particle_group_circle", F_GroupCircle, 2},
    {"physics_particle_group_box", F_GroupBox, 3},
    {"physics_particle_group_polygon", F_GroupPolygon, 1},
    {"physics_particle_group_add_point", F_GroupAddPoint, 3},
    {"physics_particle_group_end", F_GroupEnd, 0},
    {"physics_particle_group_join", F_GroupJoin, 2},
    {"physics_particle_group_delete", F_GroupDelete, 1},
    {"physics_particle_group_count", F_GroupCount, 1},
    {"physics_particle_group_get_data", F_GroupGetData, 3},
    {"physics_particle_group_get_mass", F_GroupStat<kMass>, 1},
    {"physics_particle_group_get_inertia", F_GroupStat<kInertia>, 1},
    {"physics_particle_group_get_centre_x", F_GroupStat<kCentreX>, 1},
    {"physics_particle_group_get_centre_y", F_GroupStat<kCentreY>, 1},
    {"physics_particle_group_get_vel_x", F_GroupStat<kVelX>, 1},
    {"physics_particle_group_get_vel_y", F_GroupStat<kVelY>, 1},
    {"physics_particle_group_get_ang_vel", F_GroupStat<kAngVel>, 1},
    {"physics_particle_group_get_x", F_GroupStat<kX>, 1},
    {"physics_particle_group_get_y", F_GroupStat<kY>, 1},
    {"physics_particle_group_get_angle", F_GroupStat<kAngle>, 1},
    {"physics_particle_set_group_flags", F_SetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_GetGroupFlags, 1},
    {"physics_particle_get_max_count", F_GetParam<kMaxCount>, 0},
    {"physics_particle_get_radius", F_GetParam<kRadius>, 0},
    {"physics_particle_get_density", F_GetParam<kDensity>, 0},
    {"physics_particle_get_damping", F_GetParam<kDamping>, 0},
    {"physics_particle_get_gravity_scale", F_GetParam<kGravityScale>, 0},
    {"physics_particle_set_max_count", F_SetParam<kMaxCount>, 1},
    {"physics_particle_set_radius", F_SetParam<kRadius>, 1},
    {"physics_particle_set_density", F_SetParam<kDensity>, 1},
    {"physics_particle_set_damping", F_SetParam<kDamping>, 1},
    {"physics_particle_set_gravity_scale", F_SetParam<kGravityScale>, 1},
};
// Stops the build when an entry is added or removed without updating the number. It does not
// notice two entries that were swapped, although that would change their ids.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 44);

}  // namespace

// The table has static lifetime, so the caller must not free it. count is written without a test
// and must point to a valid variable.
const PhysicsBuiltinEntry* Physics_ParticleBuiltins(size_t* count) {
  *count = sizeof(kEntries) / sizeof(kEntries[0]);
  return kEntries;
}
