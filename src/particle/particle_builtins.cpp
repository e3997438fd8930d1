// The part_type_*, part_system_*, part_particles_* and part_emitter_* built-ins, the information
// structs, and the group's registration.
#include "particle/particle_builtins.h"

#include <cstring>

#include "particle/arg_helpers.h"
#include "particle/particle.h"
#include "particle/particle_script_internal.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room_seams.h"
#include "sprite/sprite.h"
#include "value/gc_hooks.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

using namespace particle_script;

namespace {

using vm::GetArgBool;
using vm::GetArgFloat;
using vm::GetArgInt32;
using vm::SetRef;
using vm::SetReal;

// Binds the script functions for particle types, systems, particles and emitters to the particle
// engine, and builds the structs that describe a system or an asset. A call arrives through the
// table at the end, reads its arguments with the checked or quiet helpers, and then writes the
// record's fields or calls the engine by index. Most setters convert their arguments before
// testing the record for null, so argument errors show up even when the target does not exist.
// Type, system and emitter handles are references with the kind in the high 32 bits and a table
// index in the low 32. An emitter's index counts within its own system, so emitter calls take the
// system as well.
int64_t RefPayload(int32_t type, int32_t index) { return int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(index)); }

template <typename T>
void* const* Table(std::vector<T*>& v) {
  // Lets the reference reader look at a table of any record type as plain pointers. The pointer is
  // good only until the vector grows, so callers ask for it afresh at each reading.
  return reinterpret_cast<void* const*>(v.data());
}

// ---- checked readings: the index, reported when it names nothing; the record or null.

CParticleType* TypeArg(const RValue* args, int n) {
  auto& t = ParticleTypes();
  return ParticleType_Get(vm::GetArgRefChecked(args, n, kRefType, int32_t(t.size()), Table(t), false, false));
}

int32_t SystemIndex(const RValue* args, int n) {
  // Gives the index alone, for calls that hand it on to the engine and do not touch the record
  // here.
  auto& t = ParticleSystems();
  return vm::GetArgRefChecked(args, n, kRefSystem, int32_t(t.size()), Table(t), false, false);
}

CParticleSystem* SystemArg(const RValue* args, int n, int32_t* index = nullptr) {
  const int32_t i = SystemIndex(args, n);
  // The index is written even when the result is null, so a caller must test the returned record
  // before using it.
  if (index) *index = i;
  return ParticleSystem_Get(i);
}

// The emitter at argument n of a system read before (destroyed emitters with a record pass).
CParticleEmitter* EmitterArg(CParticleSystem* ps, const RValue* args, int n, int32_t* index = nullptr) {
  // Without a system the count is 0, so no index can match and the result is null. Since destroyed
  // emitters pass, callers that change the record test e->exists themselves.
  const int32_t count = ps ? int32_t(ps->emitters.size()) : 0;
  const int32_t i =
      vm::GetArgRefChecked(args, n, kRefEmitter, count, ps ? Table(ps->emitters) : nullptr, false, false);
  if (index) *index = i;
  // The range is tested again because the reader hands back an index even after reporting a bad
  // one.
  return ps && i >= 0 && i < count ? ps->emitters[size_t(i)] : nullptr;
}

// Quiet readings for the exists family: undefined, structs and other references give -1.
int32_t Quiet(const RValue* args, int n, int32_t refType) {
  const uint32_t k = RValue_GetKind(&args[n]);
  // These two kinds are answered before any conversion is tried, so asking whether undefined
  // exists gives a plain no.
  if (k == VALUE_UNDEFINED || k == VALUE_OBJECT) return -1;
  return vm::GetArgRef(args, n, refType, true);
}

// ---- part_type_*

void F_TypeCreate(RValue& result, void*, void*, int32_t, RValue*) { SetRef(result, kRefType, ParticleType_Create()); }

void F_TypeDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  auto& t = ParticleTypes();
  const int32_t i = vm::GetArgRefChecked(args, 0, kRefType, int32_t(t.size()), Table(t), false, false);
  if (ParticleType_Get(i) == nullptr) return;
  // The defaults are written while the index still names a live type, so this has to come before
  // the destroy call.
  ParticleType_SetDefaults(i);
  ParticleType_Destroy(i);
}

void F_TypeExists(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, ParticleType_Get(Quiet(args, 0, kRefType)) != nullptr ? 1 : 0);
}

void F_TypeClear(RValue&, void*, void*, int32_t, RValue* args) {
  auto& t = ParticleTypes();
  const int32_t i = vm::GetArgRefChecked(args, 0, kRefType, int32_t(t.size()), Table(t), false, false);
  ParticleType_SetDefaults(i);
}

void F_TypeShape(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const int32_t shape = GetArgInt32(args, 1);
  // The shape argument has already been converted by now; returning earlier would hide a bad
  // argument whenever the type is missing.
  if (t == nullptr) return;
  t->shape = shape;
  // Choosing a built-in shape drops the sprite. The reverse does not hold: part_type_sprite leaves
  // the shape number as it was.
  t->sprite = -1;
}

void F_TypeSprite(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const int32_t sprite = GetArgSpriteChecked(args);
  const bool animate = GetArgBool(args, 2), stretch = GetArgBool(args, 3), random = GetArgBool(args, 4);
  // A sprite without data leaves the type wholly unchanged, flags included.
  if (t == nullptr || Sprite_Data(sprite) == nullptr) return;
  t->sprite = sprite;
  t->animate = animate, t->stretch = stretch, t->random = random;
}

void F_TypeSubimage(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const int32_t frame = GetArgInt32(args, 1);
  if (t) t->frame = frame;
}

// Four reals after the type.
struct Four {
  float a, b, c, d;
};
// A braced list is evaluated from left to right, so arguments 1 to 4 are converted in that order
// and the first bad one is met first. A call with parentheses would not promise this.
Four ReadFour(const RValue* args) {
  return {GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3), GetArgFloat(args, 4)};
}

void F_TypeSize(RValue&, void*, void*, int32_t, RValue* args) {
  auto& t = ParticleTypes();
  const int32_t i = vm::GetArgRefChecked(args, 0, kRefType, int32_t(t.size()), Table(t), false, false);
  const Four f = ReadFour(args);
  // Sets the size through the engine by index, while the x and y variants below each write the
  // four fields of their own axis and leave the other axis alone.
  ParticleType_SetSize(i, f.a, f.b, f.c, f.d);
}

void F_TypeSizeX(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const Four f = ReadFour(args);
  if (t) t->size_xmin = f.a, t->size_xmax = f.b, t->size_xincr = f.c, t->size_xwiggle = f.d;
}

void F_TypeSizeY(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const Four f = ReadFour(args);
  if (t) t->size_ymin = f.a, t->size_ymax = f.b, t->size_yincr = f.c, t->size_ywiggle = f.d;
}

void F_TypeScale(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const float x = GetArgFloat(args, 1), y = GetArgFloat(args, 2);
  if (t) t->xscale = x, t->yscale = y;
}

void F_TypeLife(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const int32_t lo = GetArgInt32(args, 1), hi = GetArgInt32(args, 2);
  // The bounds are stored as given; nothing here swaps them when the minimum is larger than the
  // maximum.
  if (t) t->life_min = lo, t->life_max = hi;
}

// part_type_step / part_type_death: the spawned type is stored unchecked.
void F_TypeStep(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const int32_t number = GetArgInt32(args, 1);
  const int32_t type = vm::GetArgRef(args, 2, kRefType, false);
  if (t) t->step_number = number, t->step_type = type;
}

void F_TypeDeath(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const int32_t number = GetArgInt32(args, 1);
  const int32_t type = vm::GetArgRef(args, 2, kRefType, false);
  if (t) t->death_number = number, t->death_type = type;
}

void F_TypeSpeed(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const Four f = ReadFour(args);
  if (t) t->speed_min = f.a, t->speed_max = f.b, t->speed_incr = f.c, t->speed_wiggle = f.d;
}

void F_TypeDirection(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const Four f = ReadFour(args);
  if (t) t->dir_min = f.a, t->dir_max = f.b, t->dir_incr = f.c, t->dir_wiggle = f.d;
}

void F_TypeOrientation(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const Four f = ReadFour(args);
  const bool relative = GetArgBool(args, 5);
  // The relative flag is argument 5, after the four reals, which makes six arguments with the
  // type.
  if (t) t->ang_min = f.a, t->ang_max = f.b, t->ang_incr = f.c, t->ang_wiggle = f.d, t->ang_relative = relative;
}

void F_TypeGravity(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const float amount = GetArgFloat(args, 1), direction = GetArgFloat(args, 2);
  if (t) t->grav_amount = amount, t->grav_dir = direction;
}

// Colour mode `mode` from `count` integer arguments after the type.
template <int Mode, int Count>
void F_TypeColour(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  // Sized for the longest forms, rgb and hsv, which take six words. A Count above 6 would run past
  // the array.
  uint32_t words[6] = {};
  for (int k = 0; k < Count; ++k) words[k] = uint32_t(GetArgInt32(args, 1 + k));
  if (t == nullptr) return;
  t->color_mode = Mode;
  // Only the first Count words are replaced. After part_type_color_rgb, a call to part_type_color1
  // changes word 0 and leaves words 1 to 5 as they were, so the words must be read according to
  // color_mode.
  for (int k = 0; k < Count; ++k) t->color_params[k] = words[k];
}

void F_TypeAlpha1(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const float a = GetArgFloat(args, 1);
  // A type holds three alphas whatever the script gave, so a single value fills them all.
  if (t) t->alpha1 = t->alpha2 = t->alpha3 = a;
}

void F_TypeAlpha2(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const float a = GetArgFloat(args, 1), b = GetArgFloat(args, 2);
  // The middle value is the average of the two ends, which keeps the fade linear: 1.0 and 0.5 give
  // 1.0, 0.75, 0.5.
  if (t) t->alpha1 = a, t->alpha2 = (a + b) * 0.5f, t->alpha3 = b;
}

void F_TypeAlpha3(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const float a = GetArgFloat(args, 1), b = GetArgFloat(args, 2), c = GetArgFloat(args, 3);
  if (t) t->alpha1 = a, t->alpha2 = b, t->alpha3 = c;
}

void F_TypeBlend(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleType* t = TypeArg(args, 0);
  const bool additive = GetArgBool(args, 1);
  if (t) t->additive = additive;
}

// ---- information

// Each child is attached to its parent before it is filled, so it is reachable while it grows.
CScriptObject* StructAt(CScriptObject* parent, const char* key) {
  RValue* cell = parent->VarByName(key);
  vm::Struct_Init(cell);
  // The barrier tells the collector that the parent now refers to a new object. It has to follow
  // Struct_Init, because cell->obj is set there.
  GC_WriteBarrier(parent, cell->obj);
  return cell->obj;
}

CScriptObject* StructInArray(RValue* array, CScriptObject* owner, int32_t at) {
  RValue cell;
  // The local cell starts as raw stack memory, so it needs a valid kind before Struct_Init looks
  // at it.
  RValue_SetUndefined(&cell);
  vm::Struct_Init(&cell);
  vm::Array_SetElementValue(array, &cell, owner, at);
  // Read back from the array, not from the local cell, once the element has been stored. The
  // caller fills the struct only after this, when the array already holds it.
  return array->arr->items[at].obj;
}

void AddType(CScriptObject* s, int32_t index, const CParticleType& t) {
  s->AddRef("ind", RefPayload(kRefType, index));
  // RefPayload passes the index through uint32_t, so a sprite of -1 becomes 0xFFFFFFFF in the low
  // half and does not spill into the kind in the high half.
  s->AddRef("sprite", RefPayload(vm::kRefSprite, t.sprite));
  s->AddReal("frame", t.frame);
  s->AddBool("animate", t.animate);
  s->AddBool("stretch", t.stretch);
  s->AddBool("random", t.random);
  s->AddReal("shape", t.shape);
  s->AddReal("size_xmin", t.size_xmin);
  s->AddReal("size_xmax", t.size_xmax);
  s->AddReal("size_ymin", t.size_ymin);
  s->AddReal("size_ymax", t.size_ymax);
  s->AddReal("size_xincr", t.size_xincr);
  s->AddReal("size_yincr", t.size_yincr);
  s->AddReal("size_xwiggle", t.size_xwiggle);
  s->AddReal("size_ywiggle", t.size_ywiggle);
  s->AddReal("xscale", t.xscale);
  s->AddReal("yscale", t.yscale);
  s->AddReal("life_min", t.life_min);
  s->AddReal("life_max", t.life_max);
  // The spawned types are given as plain numbers, not as references like ind above, so a script
  // that compares the two has to allow for the difference.
  s->AddReal("death_type", t.death_type);
  s->AddReal("death_number", t.death_number);
  s->AddReal("step_type", t.step_type);
  s->AddReal("step_number", t.step_number);
  s->AddReal("speed_min", t.speed_min);
  s->AddReal("speed_max", t.speed_max);
  s->AddReal("speed_incr", t.speed_incr);
  s->AddReal("speed_wiggle", t.speed_wiggle);
  s->AddReal("dir_min", t.dir_min);
  s->AddReal("dir_max", t.dir_max);
  s->AddReal("dir_incr", t.dir_incr);
  s->AddReal("dir_wiggle", t.dir_wiggle);
  s->AddReal("grav_amount", t.grav_amount);
  s->AddReal("grav_dir", t.grav_dir);
  s->AddReal("ang_min", t.ang_min);
  s->AddReal("ang_max", t.ang_max);
  s->AddReal("ang_incr", t.ang_incr);
  s->AddReal("ang_wiggle", t.ang_wiggle);
  s->AddBool("ang_relative", t.ang_relative);
  // The first three words are reported in every colour mode, and the mode itself is not. In modes
  // 3 and 4 the type has six words, of which these are the first half.
  s->AddReal("color1", t.color_params[0]);
  s->AddReal("color2", t.color_params[1]);
  s->AddReal("color3", t.color_params[2]);
  s->AddReal("alpha1", t.alpha1);
  s->AddReal("alpha2", t.alpha2);
  s->AddReal("alpha3", t.alpha3);
  s->AddBool("additive", t.additive);
}

void AddEmitter(CScriptObject* s, int32_t position, const CParticleEmitter& e) {
  // This is the emitter's position in the list being described. For an asset it is not the index
  // of the emitter asset.
  s->AddRef("ind", RefPayload(kRefEmitter, position));
  // A null name is turned into an empty string, because emitters made by script need not have one.
  s->AddString("name", e.name ? e.name : "");
  s->AddReal("mode", e.mode);
  s->AddReal("number", e.number);
  s->AddBool("relative", e.relative);
  s->AddReal("delay_min", e.delay_min);
  s->AddReal("delay_max", e.delay_max);
  s->AddReal("delay_unit", e.delay_unit);
  s->AddReal("interval_min", e.interval_min);
  s->AddReal("interval_max", e.interval_max);
  s->AddReal("interval_unit", e.interval_unit);
  s->AddReal("xmin", e.xmin);
  s->AddReal("xmax", e.xmax);
  s->AddReal("ymin", e.ymin);
  s->AddReal("ymax", e.ymax);
  s->AddReal("distribution", e.distribution);
  s->AddReal("shape", e.shape);
  s->AddBool("enabled", e.enabled);
  // An emitter whose type is gone (or never set) reports undefined rather than a stale record.
  const CParticleType* t = ParticleType_Get(e.parttype);
  // The type is looked up by index each time and not remembered, which is how a destroyed type is
  // noticed here.
  if (t == nullptr) {
    RValue undefined;
    RValue_SetUndefined(&undefined);
    s->AddValue("parttype", &undefined, 0);
  } else {
    // StructAt runs first and attaches the empty struct to the emitter's, then AddType fills it in
    // place.
    AddType(StructAt(s, "parttype"), e.parttype, *t);
  }
}

void AddEmitters(CScriptObject* s, const std::vector<const CParticleEmitter*>& emitters) {
  RValue* cell = s->VarByName("emitters");
  vm::Array_MakeEmpty(cell);
  // The barrier takes the array's collector object, and an array may not have one, so both
  // pointers are tested.
  if (cell->arr && cell->arr->object) GC_WriteBarrier(s, cell->arr->object);
  // The same i is the array position and the reported ind, so the two cannot drift apart. The
  // pointers are dereferenced without a test and must not be null.
  for (size_t i = 0; i < emitters.size(); ++i)
    AddEmitter(StructInArray(cell, s, int32_t(i)), int32_t(i), *emitters[i]);
}

void F_ParticleGetInfo(RValue& result, void* self, void*, int32_t, RValue* args) {
  const RValue* v = &args[0];
  // Only a reference whose high half is kRefSystem means a running system. A plain number is taken
  // as an asset index, so 3 describes asset 3 even if system 3 is running.
  const bool running = RValue_GetKind(v) == VALUE_REF && int32_t(uint64_t(v->v64) >> 32) == kRefSystem;
  ParticleInfo_Build(result, self, args, running);
}

void F_ParticleExists(RValue& result, void*, void*, int32_t, RValue* args) {
  const RValue* v = &args[0];
  const uint32_t k = RValue_GetKind(v);
  int32_t index;
  // Undefined, structs and references of another kind give -1, which no asset has, so the answer
  // is false. A plain number is taken as the asset index.
  if (k == VALUE_UNDEFINED || k == VALUE_OBJECT) index = -1;
  else if (k == VALUE_REF) index = int32_t(uint64_t(v->v64) >> 32) == kRefResource ? v->v32 : -1;
  else index = GetArgInt32(args, 0);
  // The old value is released before its fields are overwritten. The result is a real boolean,
  // unlike the 1 or 0 that the part_*_exists functions return.
  RValue_Free(&result);
  result.val = ParticleSystemAsset_Get(index) != nullptr ? 1 : 0;
  result.flags = 0;
  result.kind = VALUE_BOOL;
}

// ---- part_system_*

// A new system from the asset (-1: none) on a layer (-1: the depth-0 dynamic layer).
int32_t CreateSystem(int32_t asset, int32_t layerId, bool persistent) {
  // A negative asset means that none was asked for, and the system starts without any asset's
  // emitters. An asset that was asked for has passed AssetArg before this point.
  if (asset < 0) return ParticleSystem_Create(layerId, persistent);
  return ParticleSystem_CreateFromAsset(ParticleSystemAsset_Get(asset), layerId, persistent, nullptr);
}

// The asset argument checked as part_system_create does; false when it names none.
bool AssetArg(const RValue* args, int n, int32_t* asset) {
  *asset = GetArgParticleSystemResource(args, n, true, false);
  if (ParticleSystemAsset_Get(*asset) != nullptr) return true;
  // Two built-ins share this check, so the message takes the name of the one that is running. The
  // literal is used only when no built-in is current.
  const vm::BuiltinFunction* running = vm::Builtin_Current();
  vm::RuntimeError("%s particle system resource %d does not exist", running ? running->name : "part_system_create",
                   *asset);
  return false;
}

void F_SystemCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  int32_t asset = -1;
  // The argument is optional: with none, asset stays -1 and a bare system is made. A bad asset
  // gives a reference to -1 and creates nothing.
  if (argc >= 1 && !AssetArg(args, 0, &asset)) {
    SetRef(result, kRefSystem, -1);
    return;
  }
  // This form is persistent and names no layer, whereas part_system_create_layer is not persistent
  // unless its second argument says so.
  SetRef(result, kRefSystem, CreateSystem(asset, -1, true));
}

void F_SystemCreateLayer(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The result is set to an invalid reference first, so the early returns below need not set it.
  SetRef(result, kRefSystem, -1);
  RValue none;
  RValue_SetUndefined(&none);
  CLayer* layer = GetArgLayer(argc >= 1 ? args : &none, 0);
  const bool persistent = argc >= 2 ? GetArgBool(args, 1) : false;
  int32_t asset = -1;
  // The asset is checked before the layer is tested, so a bad asset is reported even when the
  // layer is missing too.
  if (argc >= 3 && !AssetArg(args, 2, &asset)) return;
  if (layer == nullptr) return;
  SetRef(result, kRefSystem, CreateSystem(asset, layer->id, persistent));
}

void F_SystemGetLayer(RValue& result, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  int32_t id = -1;
  CRoom* room = Room_GetCurrent();
  // The layer is found through the system's element in the current room. With no room, no element
  // (a negative id) or an element that is not in this room, the answer stays -1.
  if (ps && room && ps->element_id >= 0) {
    CLayer* layer = nullptr;
    if (Room_FindElement(room, ps->element_id, &layer) != nullptr && layer != nullptr) id = layer->id;
  }
  SetReal(result, id);
}

void F_SystemLayer(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t index;
  CParticleSystem* ps = SystemArg(args, 0, &index);
  // The layer argument is not even read when the system is missing, unlike the setters that
  // convert everything first.
  if (ps == nullptr) return;
  CLayer* layer = GetArgLayer(args, 1);
  if (layer) ParticleSystem_MoveToLayer(index, layer->id);
}

void F_SystemGlobalSpace(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  const bool on = GetArgBool(args, 1);
  if (ps) ps->global_space = on;
}

void F_SystemGetInfo(RValue& result, void* self, void*, int32_t, RValue* args) {
  ParticleInfo_Build(result, self, args, true);
}

void F_SystemDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  ParticleSystem_Destroy(vm::GetArgRef(args, 0, kRefSystem, false));
}

void F_SystemExists(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, ParticleSystem_Get(Quiet(args, 0, kRefSystem)) != nullptr ? 1 : 0);
}

void F_SystemClear(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t index;
  if (SystemArg(args, 0, &index)) ParticleSystem_Reset(index, true);
}

void F_SystemDrawOrder(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  const bool on = GetArgBool(args, 1);
  // The flag has the same sense as in ParticleSystem_CreateFromAsset, where an asset's draw_order
  // of 0 turns it on.
  if (ps) ps->oldtonew = on;
}

void F_SystemDepth(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t index;
  CParticleSystem* ps = SystemArg(args, 0, &index);
  const float depth = GetArgFloat(args, 1);
  if (ps) ParticleSystem_SetDepth(index, depth);
}

void F_SystemColour(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  const uint32_t colour = uint32_t(GetArgInt32(args, 1));
  const float alpha = GetArgFloat(args, 2);
  if (ps) ps->color = colour, ps->alpha = alpha;
}

void F_SystemPosition(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  const float x = GetArgFloat(args, 1), y = GetArgFloat(args, 2);
  if (ps) ps->x = x, ps->y = y;
}

void F_SystemAngle(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  const float angle = GetArgFloat(args, 1);
  if (ps) ps->angle = angle;
}

void F_SystemAutomaticUpdate(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  const bool on = GetArgBool(args, 1);
  // With the flag off, a script can advance the system itself through part_system_update.
  // Automatic drawing and part_system_drawit pair up in the same way.
  if (ps) ps->automatic_update = on;
}

void F_SystemAutomaticDraw(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  const bool on = GetArgBool(args, 1);
  if (ps) ps->automatic_draw = on;
}

void F_SystemUpdate(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t index;
  if (SystemArg(args, 0, &index)) ParticleSystem_Update(index);
}

void F_SystemDrawIt(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t index;
  if (SystemArg(args, 0, &index)) ParticleSystem_DrawIt(index);
}

// ---- part_particles_*

void F_ParticlesCreate(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t system = SystemIndex(args, 0);
  const float x = GetArgFloat(args, 1), y = GetArgFloat(args, 2);
  auto& t = ParticleTypes();
  const int32_t type = vm::GetArgRefChecked(args, 3, kRefType, int32_t(t.size()), Table(t), false, false);
  const int32_t number = GetArgInt32(args, 4);
  // The script order is system, x, y, type, number, while the engine takes system, type, number,
  // x, y. The colour variant also puts the colour before the number in script and last in the
  // engine call.
  ParticleSystem_CreateParticles(system, type, number, x, y);
}

void F_ParticlesCreateColour(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t system = SystemIndex(args, 0);
  const float x = GetArgFloat(args, 1), y = GetArgFloat(args, 2);
  auto& t = ParticleTypes();
  const int32_t type = vm::GetArgRefChecked(args, 3, kRefType, int32_t(t.size()), Table(t), false, false);
  const uint32_t colour = uint32_t(GetArgInt32(args, 4));
  const int32_t number = GetArgInt32(args, 5);
  ParticleSystem_CreateParticlesColour(system, type, number, x, y, colour);
}

void F_ParticlesBurst(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t system = SystemIndex(args, 0);
  const float x = GetArgFloat(args, 1), y = GetArgFloat(args, 2);
  const int32_t asset = GetArgParticleSystemResource(args, 3, false, false);
  // Both indices go on unresolved. ParticleSystem_BurstAsset looks them up and writes a console
  // message when either names nothing.
  ParticleSystem_BurstAsset(system, asset, x, y);
}

void F_ParticlesClear(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t index;
  if (SystemArg(args, 0, &index)) ParticleSystem_ClearParticles(index);
}

void F_ParticlesCount(RValue& result, void*, void*, int32_t, RValue* args) {
  const CParticleSystem* ps = SystemArg(args, 0);
  double n = 0;
  // Sums over every emitter in the list, disabled ones included, since their live particles still
  // belong to the system. A missing system counts as 0.
  if (ps)
    for (const CParticleEmitter* e : ps->emitters) n += e->particle_count;
  SetReal(result, n);
}

// ---- part_emitter_*

void F_EmitterCreate(RValue& result, void*, void*, int32_t, RValue* args) {
  int32_t index;
  const CParticleSystem* ps = SystemArg(args, 0, &index);
  // The new reference holds only a position within this system. The same value used with another
  // system names that system's emitter, or none.
  SetRef(result, kRefEmitter, ps ? ParticleEmitter_Create(index) : -1);
}

void F_EmitterDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t system = vm::GetArgRef(args, 0, kRefSystem, false);
  const int32_t emitter = vm::GetArgRef(args, 1, kRefEmitter, false);
  CParticleSystem* ps = ParticleSystem_Get(system);
  // Both arguments were read without a table check, so the range is tested here before the record
  // is touched. A second destroy of the same emitter finds exists false and does nothing.
  if (ps && emitter >= 0 && size_t(emitter) < ps->emitters.size() && ps->emitters[size_t(emitter)]->exists)
    ParticleEmitter_Destroy(system, emitter);
}

void F_EmitterDestroyAll(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t index;
  if (SystemArg(args, 0, &index)) ParticleEmitter_DestroyAll(index);
}

void F_EmitterEnable(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  if (ps == nullptr) return;
  CParticleEmitter* e = EmitterArg(ps, args, 1);
  const bool on = GetArgBool(args, 2);
  if (e && e->exists) e->enabled = on;
}

void F_EmitterExists(RValue& result, void*, void*, int32_t, RValue* args) {
  const CParticleSystem* ps = ParticleSystem_Get(Quiet(args, 0, kRefSystem));
  const int32_t i = Quiet(args, 1, kRefEmitter);
  // The order matters: the system, then the range, then the record. A destroyed emitter keeps its
  // record, so being in range is not enough.
  const bool exists = ps && i >= 0 && size_t(i) < ps->emitters.size() && ps->emitters[size_t(i)]->exists;
  SetReal(result, exists ? 1 : 0);
}

void F_EmitterClear(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t system, emitter;
  CParticleSystem* ps = SystemArg(args, 0, &system);
  if (ps == nullptr) return;
  CParticleEmitter* e = EmitterArg(ps, args, 1, &emitter);
  if (e && e->exists) ParticleEmitter_Reset(system, emitter);
}

void F_EmitterRegion(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  if (ps == nullptr) return;
  CParticleEmitter* e = EmitterArg(ps, args, 1);
  if (e == nullptr) return;
  // The script gives both x edges and then both y edges, not corner by corner, so swapping the
  // middle two arguments would quietly mix the axes.
  const float xmin = GetArgFloat(args, 2), xmax = GetArgFloat(args, 3);
  const float ymin = GetArgFloat(args, 4), ymax = GetArgFloat(args, 5);
  const int32_t shape = GetArgInt32(args, 6), distribution = GetArgInt32(args, 7);
  // A destroyed emitter still has a record, so this test keeps its fields from being changed. It
  // comes after the conversions so that bad arguments are still met.
  if (!e->exists) return;
  e->xmin = xmin, e->xmax = xmax, e->ymin = ymin, e->ymax = ymax;
  e->shape = shape, e->distribution = distribution;
}

// A real truncated to an integer count without undefined conversions.
float Truncated(float v) {
  if (!(v == v)) return 0.0f;
  if (v >= 2147483647.0f) return 2147483647.0f;
  if (v <= -2147483648.0f) return -2147483648.0f;
  return float(int32_t(v));
}

void F_EmitterBurst(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  if (ps == nullptr) return;
  CParticleEmitter* e = EmitterArg(ps, args, 1);
  if (e == nullptr) return;
  auto& t = ParticleTypes();
  const int32_t type = vm::GetArgRefChecked(args, 2, kRefType, int32_t(t.size()), Table(t), false, false);
  const float number = Truncated(GetArgFloat(args, 3));
  // A disabled emitter bursts nothing. The test follows the argument reads, so a bad type is still
  // reported.
  if (!e->exists || !e->enabled) return;
  // The emitter stores edges, but the burst takes a corner and a size: xmin = 80 and xmax = 120
  // are passed as 80 and 40.
  ParticleEmitter_Burst(ps, e, e->shape, e->distribution, type, e->xmin, e->ymin, e->xmax - e->xmin,
                        e->ymax - e->ymin, number);
}

void F_EmitterStream(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t system, emitter;
  CParticleSystem* ps = SystemArg(args, 0, &system);
  if (ps == nullptr) return;
  if (EmitterArg(ps, args, 1, &emitter) == nullptr) return;
  auto& t = ParticleTypes();
  const int32_t type = vm::GetArgRefChecked(args, 2, kRefType, int32_t(t.size()), Table(t), false, false);
  const float number = Truncated(GetArgFloat(args, 3));
  // Passes on the indices, not the record, and the number before the type, which is the reverse of
  // the script's order.
  ParticleEmitter_SetStream(system, emitter, number, type);
}

void F_EmitterRelative(RValue&, void*, void*, int32_t, RValue* args) {
  CParticleSystem* ps = SystemArg(args, 0);
  if (ps == nullptr) return;
  CParticleEmitter* e = EmitterArg(ps, args, 1);
  const bool on = GetArgBool(args, 2);
  if (e && e->exists) e->relative = on;
}

// One body serves both part_emitter_delay and part_emitter_interval. The setter is a template
// argument, so each instance is a distinct plain function that can go into the table.
template <void (*Set)(int32_t, int32_t, float, float, int32_t)>
void F_EmitterTiming(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t system, emitter;
  CParticleSystem* ps = SystemArg(args, 0, &system);
  if (ps == nullptr) return;
  if (EmitterArg(ps, args, 1, &emitter) == nullptr) return;
  const float lo = GetArgFloat(args, 2), hi = GetArgFloat(args, 3);
  const int32_t unit = GetArgTimeSourceUnit(args);
  Set(system, emitter, lo, hi, unit);
}

// ---- registration

struct Entry {
  const char* name;
  vm::BuiltinFn fn;
  // A fixed number of arguments, or -1 when the function accepts a varying number and looks at
  // argc itself.
  int32_t argc;
};

// The one N feeds both the wrapper and the table entry, so the declared count and the wrapped
// count cannot differ.
template <vm::BuiltinFn F, int N>
constexpr Entry E(const char* name) {
  return {name, &vm::Padded<F, N>, N};
}

// The two -1 entries bypass the E helper because their functions decide by argc. The color and
// colour spellings are separate rows for the same function and must be changed together. In the
// F_TypeColour rows the argument count is Count + 1, the extra one being the type: F_TypeColour<3,
// 6> takes 7.
const Entry kEntries[] = {
    E<F_TypeCreate, 0>("part_type_create"),
    E<F_TypeDestroy, 1>("part_type_destroy"),
    E<F_TypeExists, 1>("part_type_exists"),
    E<F_TypeClear, 1>("part_type_clear"),
    E<F_TypeShape, 2>("part_type_shape"),
    E<F_TypeSprite, 5>("part_type_sprite"),
    E<F_TypeSubimage, 2>("part_type_subimage"),
    E<F_TypeSize, 5>("part_type_size"),
    E<F_TypeSizeX, 5>("part_type_size_x"),
    E<F_TypeSizeY, 5>("part_type_size_y"),
    E<F_TypeScale, 3>("part_type_scale"),
    E<F_TypeLife, 3>("part_type_life"),
    E<F_TypeStep, 3>("part_type_step"),
    E<F_TypeDeath, 3>("part_type_death"),
    E<F_TypeSpeed, 5>("part_type_speed"),
    E<F_TypeDirection, 5>("part_type_direction"),
    E<F_TypeOrientation, 6>("part_type_orientation"),
    E<F_TypeGravity, 3>("part_type_gravity"),
    E<F_TypeColour<5, 2>, 3>("part_type_color_mix"),
    E<F_TypeColour<3, 6>, 7>("part_type_color_rgb"),
    E<F_TypeColour<4, 6>, 7>("part_type_color_hsv"),
    E<F_TypeColour<0, 1>, 2>("part_type_color1"),
    E<F_TypeColour<1, 2>, 3>("part_type_color2"),
    E<F_TypeColour<2, 3>, 4>("part_type_color3"),
    E<F_TypeColour<5, 2>, 3>("part_type_colour_mix"),
    E<F_TypeColour<3, 6>, 7>("part_type_colour_rgb"),
    E<F_TypeColour<4, 6>, 7>("part_type_colour_hsv"),
    E<F_TypeColour<0, 1>, 2>("part_type_colour1"),
    E<F_TypeColour<1, 2>, 3>("part_type_colour2"),
    E<F_TypeColour<2, 3>, 4>("part_type_colour3"),
    E<F_TypeAlpha1, 2>("part_type_alpha1"),
    E<F_TypeAlpha2, 3>("part_type_alpha2"),
    E<F_TypeAlpha3, 4>("part_type_alpha3"),
    E<F_TypeBlend, 2>("part_type_blend"),
    E<F_ParticleGetInfo, 1>("particle_get_info"),
    E<F_ParticleExists, 1>("particle_exists"),
    {"part_system_create", F_SystemCreate, -1},
    E<F_SystemDestroy, 1>("part_system_destroy"),
    E<F_SystemExists, 1>("part_system_exists"),
    E<F_SystemClear, 1>("part_system_clear"),
    E<F_SystemDrawOrder, 2>("part_system_draw_order"),
    E<F_SystemDepth, 2>("part_system_depth"),
    E<F_SystemColour, 3>("part_system_color"),
    E<F_SystemColour, 3>("part_system_colour"),
    E<F_SystemPosition, 3>("part_system_position"),
    E<F_SystemAngle, 2>("part_system_angle"),
    E<F_SystemAutomaticUpdate, 2>("part_system_automatic_update"),
    E<F_SystemAutomaticDraw, 2>("part_system_automatic_draw"),
    E<F_SystemUpdate, 1>("part_system_update"),
    E<F_SystemDrawIt, 1>("part_system_drawit"),
    {"part_system_create_layer", F_SystemCreateLayer, -1},
    E<F_SystemGetLayer, 1>("part_system_get_layer"),
    E<F_SystemLayer, 2>("part_system_layer"),
    E<F_SystemGlobalSpace, 2>("part_system_global_space"),
    E<F_SystemGetInfo, 1>("part_system_get_info"),
    E<F_ParticlesCreate, 5>("part_particles_create"),
    E<F_ParticlesCreateColour, 6>("part_particles_create_color"),
    E<F_ParticlesCreateColour, 6>("part_particles_create_colour"),
    E<F_ParticlesBurst, 4>("part_particles_burst"),
    E<F_ParticlesClear, 1>("part_particles_clear"),
    E<F_ParticlesCount, 1>("part_particles_count"),
    E<F_EmitterCreate, 1>("part_emitter_create"),
    E<F_EmitterDestroy, 2>("part_emitter_destroy"),
    E<F_EmitterDestroyAll, 1>("part_emitter_destroy_all"),
    E<F_EmitterEnable, 3>("part_emitter_enable"),
    E<F_EmitterExists, 2>("part_emitter_exists"),
    E<F_EmitterClear, 2>("part_emitter_clear"),
    E<F_EmitterRegion, 8>("part_emitter_region"),
    E<F_EmitterBurst, 4>("part_emitter_burst"),
    E<F_EmitterStream, 4>("part_emitter_stream"),
    E<F_EmitterTiming<ParticleEmitter_SetDelay>, 5>("part_emitter_delay"),
    E<F_EmitterTiming<ParticleEmitter_SetInterval>, 5>("part_emitter_interval"),
    E<F_EmitterRelative, 3>("part_emitter_relative"),
    E<F_EffectCreateBelow, 5>("effect_create_below"),
    E<F_EffectCreateAbove, 5>("effect_create_above"),
    E<F_EffectCreateLayer, 6>("effect_create_layer"),
    E<F_EffectCreateDepth, 6>("effect_create_depth"),
    E<F_EffectClear, 0>("effect_clear"),
};
// Adding or removing a row breaks the build until this number is changed too, so a row lost by
// accident does not go unnoticed.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 78);

}  // namespace

void ParticleBuiltins_Register() {
  for (const Entry& e : kEntries) vm::FunctionAdd(e.name, e.fn, e.argc);
}

void ParticleInfo_Build(RValue& result, void*, RValue* args, bool fromInstance) {
  // The emitters are gathered before the result is touched, so running systems and assets can
  // share the struct-building code below.
  std::vector<const CParticleEmitter*> emitters;
  const char* name = "";
  double x, y;
  bool oldtonew, global;
  if (fromInstance) {
    const CParticleSystem* ps = SystemArg(args, 0);
    // On a missing system or asset the function returns without writing to the result.
    if (ps == nullptr) return;
    const CParticleSystemAsset* a = ParticleSystemAsset_Get(ps->asset);
    if (a && a->name) name = a->name;
    x = ps->x, y = ps->y, oldtonew = ps->oldtonew, global = ps->global_space;
    // Destroyed emitters are kept in the list, so the ind reported for each one matches its index
    // in the system.
    for (const CParticleEmitter* e : ps->emitters) emitters.push_back(e);
  } else {
    const CParticleSystemAsset* a = ParticleSystemAsset_Get(GetArgParticleSystemResource(args, 0, false, false));
    if (a == nullptr) return;
    if (a->name) name = a->name;
    // The same rule as when a system is made from the asset: a draw_order of 0 means old to new.
    x = a->xorigin, y = a->yorigin, oldtonew = a->draw_order == 0, global = a->global_space != 0;
    const auto& templates = ParticleEmitterAssets();
    // Goes from last to first and passes over empty slots, as ParticleSystem_CreateFromAsset does.
    // A list of 3, 7, 9 is reported as 9, 7, 3, and if slot 7 is empty, 3 moves up to position 1.
    for (size_t k = a->emitters.size(); k-- > 0;) {
      const int32_t i = a->emitters[k];
      if (i >= 0 && size_t(i) < templates.size() && templates[size_t(i)] != nullptr)
        emitters.push_back(templates[size_t(i)]);
    }
  }
  // The old value is released and the cell made undefined before the struct is created in it. From
  // then on the result holds the struct, so it is reachable while the children are added.
  RValue_Free(&result);
  RValue_SetUndefined(&result);
  vm::Struct_Init(&result);
  CScriptObject* s = result.obj;
  s->AddString("name", name);
  s->AddReal("xorigin", x);
  s->AddReal("yorigin", y);
  s->AddBool("oldtonew", oldtonew);
  s->AddBool("global_space", global);
  AddEmitters(s, emitters);
}
