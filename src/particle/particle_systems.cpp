// Particle systems and emitters, and the systems' places on room layers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/free_slots.h"
#include "core/log_console.h"
#include "core/random.h"
#include "particle/particle.h"
#include "particle/particle_internal.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room_layers.h"
#include "room/room_seams.h"

namespace {

// Keeps the particle systems in a table whose index is the handle the functions take, and ties
// them to layer elements in the current room. The tie is two-way, element->system and
// ps->element_id, and must be cut before an element goes whose system should live on. Depth
// changes are queued by ParticleSystem_SetDepth and carried out by
// ParticleSystems_ApplyPendingDepths. At a room change ParticleSystems_RoomEnd has to run before
// ParticleSystems_RoomStart: the first detaches persistent systems and saves their layers' names,
// the second places them again.
struct SystemTable {
  std::vector<CParticleSystem*> systems;
  FreeSlots free;  // the null slots of systems
  std::vector<int32_t> pendingDepths;
  std::vector<std::optional<std::string>> savedNames;  // per system: its layer's name over a room change
  int32_t liveEmitters = 0;
};

SystemTable& S() {
  static SystemTable s = [] {
    SystemTable t;
    t.pendingDepths.reserve(32);
    return t;
  }();
  return s;
}

// Checks bounds only: the slot of a destroyed emitter still comes back. ExistingEmitter is the
// stricter lookup that gives null for it.
CParticleEmitter* EmitterAt(CParticleSystem* ps, int32_t emitter) {
  if (ps == nullptr || emitter < 0 || size_t(emitter) >= ps->emitters.size()) return nullptr;
  return ps->emitters[size_t(emitter)];
}

CParticleEmitter* ExistingEmitter(int32_t system, int32_t emitter) {
  CParticleEmitter* e = EmitterAt(ParticleSystem_Get(system), emitter);
  return e != nullptr && e->exists ? e : nullptr;
}

CLayerParticleSystemElement* NewElement(int32_t index) {
  CLayerParticleSystemElement* e = LayerElement_AllocParticleSystem();
  // Set before the element is placed, so that CreateForElement sees an element that already has a
  // system and passes over it.
  if (e != nullptr) e->system = index;
  return e;
}

// Places an element on the current room's dynamic layer at the depth (made when missing); its id,
// or -1 with the element released when it could not be placed.
int32_t PlaceAtDepth(CLayerParticleSystemElement* e, int32_t depth) {
  if (e == nullptr) return -1;
  const int32_t id = Room_AddElementAtDepth(depth, e);
  if (id < 0) LayerElement_Release(e);
  return id;
}

// Takes the system's element out of the current room without destroying the system with it.
void RemoveElement(CParticleSystem* ps) {
  CRoom* room = Room_GetCurrent();
  CLayer* layer = nullptr;
  CLayerElement* e = ps->element_id >= 0 ? Room_FindElement(room, ps->element_id, &layer) : nullptr;
  if (e == nullptr || e->type != kElementParticleSystem) return;
  // Cuts the link first: DestroyForElement then looks up system -1, finds nothing and leaves the
  // system alive. ps->element_id is not cleared here, so a caller that keeps the system must
  // overwrite it.
  static_cast<CLayerParticleSystemElement*>(e)->system = -1;
  Room_RemoveElement(room, ps->element_id, true, false);
}

// Leaves element_id and destroy_on_room_end alone, so a reset system keeps its link and its
// lifetime.
void WriteDefaults(CParticleSystem* ps) {
  ps->asset = -1;
  ps->oldtonew = true;
  ps->depth = 0;
  ps->x = ps->y = 0;
  ps->automatic_update = ps->automatic_draw = true;
  ps->color = 0xFFFFFF;
  ps->alpha = 1.0f;
  ps->angle = 0;
  ps->global_space = false;
  ps->matrix = Matrix_Identity();
}

// Touches neither `exists` nor the particle pool: resetting a live emitter changes its settings
// while its particles stay.
void EmitterDefaults(CParticleEmitter* e) {
  e->draining = false;
  e->name = nullptr;
  e->enabled = true;
  e->mode = -1;
  e->number = 0;
  e->relative = false;
  e->delay_min = e->delay_max = e->delay_left = 0;
  e->delay_unit = 1;
  e->interval_min = e->interval_max = e->interval_left = 0;
  e->interval_unit = 1;
  e->xmin = e->xmax = e->ymin = e->ymax = 0;
  e->distribution = 0;
  e->shape = 0;
  e->parttype = 0;
}

double Roll(double min, double max, int32_t unit) {
  // The bounds may come in either order.
  const double lo = std::min(min, max), hi = std::max(min, max);
  const double span = hi - lo;
  // Also a NaN span: nothing to draw from.
  if (!(span > 0)) return lo;
  if (unit == 1) {
    // A range narrower than one step has no whole number to draw: the countdown is lo.
    if (span < 1) return lo;
    // Whole steps are added to lo and the top is left out: 5 to 10 gives 5, 6, 7, 8 or 9. lo
    // itself is not rounded, so 2.5 to 5 has n = 2 and gives 2.5 or 3.5. The cap keeps the cast to
    // int32 defined.
    const int32_t n = span >= 2147483647.0 ? 2147483647 : int32_t(span);
    return lo + double(Random_Int(n));
  }
  return lo + Random_Real(span);
}

}  // namespace

// The list holds null for each destroyed system's slot, so whoever walks it must test the entries.
std::vector<CParticleSystem*>& ParticleSystems() { return S().systems; }

CParticleSystem* ParticleSystem_Get(int32_t index) {
  const auto& t = S().systems;
  return index >= 0 && size_t(index) < t.size() ? t[size_t(index)] : nullptr;
}

int32_t& ParticleEmitter_LiveCount() { return S().liveEmitters; }

std::vector<int32_t>& ParticleSystem_PendingDepths() { return S().pendingDepths; }

CLayerParticleSystemElement* ParticleSystem_CreateLayerElement(int32_t layerId) {
  CRoom* current = Room_GetCurrent();
  CLayer* layer = nullptr;
  if (layerId != -1) {
    CRoom* target = Layer_GetTargetRoom();
    if (target == nullptr) return nullptr;
    layer = Room_FindLayer(target, layerId);
    if (layer == nullptr) return nullptr;
    if (target != current) layer = nullptr;  // another room: the current room's depth-0 layer
    else {
      CLayerParticleSystemElement* e = LayerElement_AllocParticleSystem();
      if (e == nullptr) return nullptr;
      if (Room_AddElementToLayer(current, layer, e, true) < 0) {
        LayerElement_Release(e);
        return nullptr;
      }
      return e;
    }
  }
  CLayerParticleSystemElement* e = LayerElement_AllocParticleSystem();
  // Without a current room the element is returned unplaced, not as a failure; null is kept for a
  // missing layer or a failed allocation.
  if (e == nullptr || current == nullptr) return e;
  layer = Room_FindLayerByDepth(current, 0, true);
  if (layer == nullptr) layer = Room_AddLayerAtDepth(current, 0);
  if (layer != nullptr) Room_AddElementToLayer(current, layer, e, true);
  return e;
}

int32_t ParticleSystem_CreateOnElement(int32_t layerId, bool persistent, CLayerParticleSystemElement* element) {
  auto& t = S().systems;
  // The lowest free index is reused: after 1 of 0, 1 and 2 is destroyed, the next system is 1
  // again. An old handle can therefore come to name a new system.
  int32_t found = S().free.TakeLowest();
  if (found < 0) {
    found = int32_t(t.size());
    t.push_back(nullptr);
    S().free.Grow(int32_t(t.size()));
    // Grow has just added the new slot to the set as free; without this the next creation would be
    // handed the same index.
    S().free.Take(found);
  }
  const size_t slot = size_t(found);
  auto* ps = new CParticleSystem;
  ps->element_id = -1;
  // Stored before the reset, which finds the system through its index.
  t[slot] = ps;
  const int32_t index = int32_t(slot);
  ParticleSystem_Reset(index, false);
  if (element != nullptr) {
    element->system = index;
    ps->element_id = element->id;
  }
  ps->destroy_on_room_end = !persistent;
  // Has to follow the reset, which writes depth 0. A system made without a layer id keeps that 0.
  if (layerId != -1 && element != nullptr && element->layer != nullptr) ps->depth = float(element->layer->depth);
  return index;
}

int32_t ParticleSystem_Create(int32_t layerId, bool persistent) {
  CLayerParticleSystemElement* e = ParticleSystem_CreateLayerElement(layerId);
  if (e == nullptr) return -1;
  const int32_t index = ParticleSystem_CreateOnElement(layerId, persistent, e);
  // An element placed in no room would be reachable from nowhere: the system goes without one.
  if (e->layer == nullptr) {
    // The value -1 also marks the system for ParticleSystems_RoomStart, which places those that
    // have no element.
    ParticleSystem_Get(index)->element_id = -1;
    LayerElement_Release(e);
  }
  return index;
}

void ParticleSystem_Reset(int32_t index, bool relink) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  ParticleSystem_ClearParticles(index);
  ParticleSystem_DestroyEmitters(index);
  WriteDefaults(ps);
  if (!relink) return;
  CRoom* room = Room_GetCurrent();
  CLayer* layer = nullptr;
  CLayerElement* e = ps->element_id >= 0 ? Room_FindElement(room, ps->element_id, &layer) : nullptr;
  // The defaults have put the depth back to 0, so an element already on a layer of that depth can
  // stay; otherwise it is replaced by one placed there.
  if (e != nullptr && layer != nullptr && layer->depth == 0) return;
  RemoveElement(ps);
  ps->element_id = PlaceAtDepth(NewElement(index), 0);
}

void ParticleSystem_ClearParticles(int32_t index) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  // Only the pools go; the emitters and their settings stay and can emit again.
  for (CParticleEmitter* e : ps->emitters) Particle_FreePool(e);
}

void ParticleSystem_DestroyEmitters(int32_t index) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  for (CParticleEmitter* e : ps->emitters) {
    // A draining emitter was taken off the count when it was destroyed, so counting it again here
    // would make the total too low.
    if (e->exists) --S().liveEmitters;
    Particle_FreePool(e);
    delete e;
  }
  ps->emitters.clear();
  ps->emitters.shrink_to_fit();
}

void ParticleSystem_Destroy(int32_t index) {
  // A second destroy of the same index stops here, which keeps the index from being released
  // twice. For a live one the order matters: the reset and the element's removal need the system,
  // so the slot is emptied and the object deleted after them.
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  ParticleSystem_Reset(index, false);
  RemoveElement(ps);
  S().systems[size_t(index)] = nullptr;
  S().free.Release(index);
  delete ps;
}

void ParticleSystem_DestroyAll() {
  // Destroying nulls a slot without shortening the table, so the loop's bound holds. The table and
  // the free set are then cleared together, and indices start from 0 again.
  for (size_t i = 0; i < S().systems.size(); ++i) ParticleSystem_Destroy(int32_t(i));
  S().systems.clear();
  S().systems.shrink_to_fit();
  S().free.Clear();
  S().pendingDepths.clear();
  S().savedNames.clear();
}

void ParticleSystem_MoveToLayer(int32_t index, int32_t layerId) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  RemoveElement(ps);
  // Cleared at once because the allocation below may fail, and the old id would then name an
  // element that is gone.
  ps->element_id = -1;
  CLayerParticleSystemElement* e = NewElement(index);
  if (e == nullptr) return;
  CRoom* current = Room_GetCurrent();
  CRoom* target = Layer_GetTargetRoom();
  CLayer* layer = target != nullptr ? Room_FindLayer(target, layerId) : nullptr;
  if (layer != nullptr && target == current) {
    // The system takes over the layer's depth on success. On failure the same element is still
    // unplaced and goes on to the fallback below, which keeps the system's own depth.
    const int32_t id = Room_AddElementToLayer(current, layer, e, true);
    if (id >= 0) {
      ps->element_id = id;
      ps->depth = float(layer->depth);
      return;
    }
  }
  // A layer of another room (or none): the current room's dynamic layer at the system's depth.
  ps->element_id = PlaceAtDepth(e, Particle_ToInt(ps->depth));
}

void ParticleSystem_SetDepth(int32_t index, float depth) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  ps->depth = depth;
  auto& q = S().pendingDepths;
  // The new depth is stored at once but the move waits. An index is queued once however often its
  // depth changes, so several changes cost one move and the last value counts.
  if (std::find(q.begin(), q.end(), index) == q.end()) q.push_back(index);
}

void ParticleSystem_ApplyDepth(int32_t index) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  RemoveElement(ps);
  // Layers have whole depths, so the fraction is cut towards zero: 12.7 goes to 12 and -0.5 to 0.
  // If no element can be placed the id becomes -1.
  ps->element_id = PlaceAtDepth(NewElement(index), Particle_ToInt(ps->depth));
}

void ParticleSystems_ApplyPendingDepths() {
  // Applying never queues, but copy so that the list is whole while it is walked.
  const std::vector<int32_t> queue = S().pendingDepths;
  S().pendingDepths.clear();
  // An index whose system was destroyed after it was queued is skipped by
  // ParticleSystem_ApplyDepth.
  for (int32_t index : queue) ParticleSystem_ApplyDepth(index);
}

void ParticleSystems_RoomEnd() {
  // Depths still queued are met by the next room's placement: nothing may land in this one.
  S().pendingDepths.clear();
  auto& names = S().savedNames;
  names.assign(S().systems.size(), std::nullopt);
  CRoom* room = Room_GetCurrent();
  for (size_t i = 0; i < S().systems.size(); ++i) {
    CParticleSystem* ps = S().systems[i];
    if (ps == nullptr) continue;
    CLayer* layer = nullptr;
    CLayerElement* e = ps->element_id >= 0 ? Room_FindElement(room, ps->element_id, &layer) : nullptr;
    if (!ps->destroy_on_room_end) {
      RemoveElement(ps);
      ps->element_id = -1;
      // The name is copied because the layer may go with its room. A dynamic layer's name is not
      // saved: the next room places such a system by its depth alone.
      if (layer != nullptr && layer->name != nullptr && !layer->dynamic) names[i] = std::string(layer->name);
      continue;
    }
    // A room's own element stays on its layer for a persistent room's next visit.
    if (e != nullptr && layer != nullptr && !layer->dynamic && e->type == kElementParticleSystem) {
      // With both ends of the link cleared, the destroy below leaves the element where it is, and
      // its system of -1 lets CreateForElement make a new one later.
      static_cast<CLayerParticleSystemElement*>(e)->system = -1;
      ps->element_id = -1;
    }
    ParticleSystem_Destroy(int32_t(i));
  }
}

void ParticleSystems_RoomStart() {
  auto& names = S().savedNames;
  // Systems may have been added since the names were saved; their entries are empty and they are
  // placed by depth.
  names.resize(S().systems.size());
  CRoom* room = Room_GetCurrent();
  for (size_t i = 0; i < S().systems.size(); ++i) {
    CParticleSystem* ps = S().systems[i];
    // A system that already has an element, for instance one made on a layer of this room, is left
    // where it is.
    if (ps == nullptr || ps->element_id != -1) continue;
    CLayerParticleSystemElement* e = NewElement(int32_t(i));
    if (e == nullptr) continue;
    if (names[i] && room != nullptr) {
      CLayer* layer = Room_FindLayerByName(room, names[i]->c_str());
      if (layer == nullptr) layer = Room_CreateLayer(room, Particle_ToInt(ps->depth), names[i]->c_str(), kLayerKindRoom);
      if (layer != nullptr) ps->element_id = Room_AddElementToLayer(room, layer, e, true);
    }
    // Reached with no saved name and also when placing on the named layer gave -1; the same
    // element is then tried at the system's depth.
    if (ps->element_id == -1) ps->element_id = PlaceAtDepth(e, Particle_ToInt(ps->depth));
  }
  names.clear();
}

int32_t ParticleEmitter_Create(int32_t system) {
  CParticleSystem* ps = ParticleSystem_Get(system);
  if (ps == nullptr) return -1;
  size_t slot = 0;
  while (slot < ps->emitters.size() && (ps->emitters[slot]->exists || ps->emitters[slot]->draining)) ++slot;
  if (slot == ps->emitters.size()) {
    auto* e = new CParticleEmitter;
    // A zeroed record has no pool and no particles, which the defaults below do not set.
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    ps->emitters.push_back(e);
  }
  // Must be set before the reset, which ignores an emitter that does not exist.
  ps->emitters[slot]->exists = true;
  ParticleEmitter_Reset(system, int32_t(slot));
  ++S().liveEmitters;
  return int32_t(slot);
}

void ParticleEmitter_Reset(int32_t system, int32_t emitter) {
  if (CParticleEmitter* e = ExistingEmitter(system, emitter)) EmitterDefaults(e);
}

void ParticleEmitter_Destroy(int32_t system, int32_t emitter) {
  CParticleEmitter* e = ExistingEmitter(system, emitter);
  if (e == nullptr) return;
  // The record and its particles stay. While `draining` is set ParticleEmitter_Create passes over
  // the slot, so a new emitter does not take over the old particles. A second destroy finds
  // nothing and leaves the count alone.
  e->exists = false;
  e->draining = true;
  --S().liveEmitters;
}

void ParticleEmitter_DestroyAll(int32_t system) {
  CParticleSystem* ps = ParticleSystem_Get(system);
  if (ps == nullptr) return;
  for (size_t i = ps->emitters.size(); i-- > 0;) ParticleEmitter_Destroy(system, int32_t(i));
}

void ParticleEmitter_SetStream(int32_t system, int32_t emitter, float number, int32_t type) {
  CParticleSystem* ps = ParticleSystem_Get(system);
  if (ps == nullptr) {
    DebugOutputConsole()->Output("part_emitter_stream :: particle system does not exist!\n");
    return;
  }
  // A destroyed emitter's slot is accepted here, unlike in the delay and interval setters; the
  // message is for an index outside the list.
  CParticleEmitter* e = EmitterAt(ps, emitter);
  if (e == nullptr) {
    DebugOutputConsole()->Output("part_emitter_stream :: specified emitter does not exist\n");
    return;
  }
  e->number = number;
  e->parttype = type;
}

void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, float min, float max, int32_t unit) {
  CParticleEmitter* e = ExistingEmitter(system, emitter);
  if (e == nullptr) return;
  e->delay_min = min;
  e->delay_max = max;
  e->delay_unit = unit;
  // Rolled at once, so setting the delay restarts a countdown that was under way.
  ParticleEmitter_RollDelay(e);
}

void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, float min, float max, int32_t unit) {
  CParticleEmitter* e = ExistingEmitter(system, emitter);
  if (e == nullptr) return;
  e->interval_min = min;
  e->interval_max = max;
  e->interval_unit = unit;
  ParticleEmitter_RollInterval(e);
}

void ParticleEmitter_RollDelay(CParticleEmitter* e) { e->delay_left = Roll(e->delay_min, e->delay_max, e->delay_unit); }

void ParticleEmitter_RollInterval(CParticleEmitter* e) {
  e->interval_left = Roll(e->interval_min, e->interval_max, e->interval_unit);
}

void Particle_DeleteAllTypesAndSystems() {
  ParticleType_DeleteAll();
  ParticleSystem_DestroyAll();
  ParticleShapes_ForgetImages();  // a data file about to be read brings its own
}

void ParticleSystems_Shutdown() {
  // Particles and emitters go before the types, so none of them outlives the type it uses.
  for (size_t i = 0; i < S().systems.size(); ++i) {
    ParticleSystem_ClearParticles(int32_t(i));
    ParticleSystem_DestroyEmitters(int32_t(i));
  }
  ParticleType_DeleteAll();
  ParticleSystem_DestroyAll();
  ParticleAssets_Free();
  ParticleShapes_ForgetImages();
  ParticleShapes_ReleaseTextures();
}

void Particle_Counts(int64_t* systems, int64_t* emitters, int64_t* particles) {
  int64_t s = 0, p = 0;
  for (CParticleSystem* ps : S().systems) {
    if (ps == nullptr) continue;
    ++s;
    // Draining emitters are included here but not in the emitter count: one destroyed with 40
    // particles left adds 40 to the particles and 0 to the emitters.
    for (CParticleEmitter* e : ps->emitters) p += e->particle_count;
  }
  if (systems) *systems = s;
  if (emitters) *emitters = S().liveEmitters;
  if (particles) *particles = p;
}

// ---- the layer system's hooks

namespace {

void CreateForElement(CRoom*, CLayer* layer, CLayerParticleSystemElement* e) {
  // An element that already has a system keeps it, so a repeated call does not make a second one.
  // The new system is not persistent and ends with the room.
  if (e->system != -1) return;
  if (CParticleSystemAsset* asset = ParticleSystemAsset_Get(e->asset))
    ParticleSystem_CreateFromAsset(asset, layer != nullptr ? layer->id : -1, false, e);
}

// An element torn down while it still carries its system takes the system with it.
void DestroyForElement(CRoom*, CLayerParticleSystemElement* e) {
  CParticleSystem* ps = ParticleSystem_Get(e->system);
  // Both directions must agree. The index may have been reused since, and the system now behind it
  // belongs to another element and must survive.
  if (ps == nullptr || ps->element_id != e->id) return;
  const int32_t index = e->system;
  // Both ends are cleared before the destroy, so its RemoveElement finds no element id and does
  // not try to remove the element that is already being torn down.
  e->system = -1;
  ps->element_id = -1;
  ParticleSystem_Destroy(index);
}

}  // namespace

void Particle_InstallRoomHooks() {
  LayerParticleHooks& h = Layer_ParticleHooks();
  h.createForElement = &CreateForElement;
  h.destroyForElement = &DestroyForElement;
}
