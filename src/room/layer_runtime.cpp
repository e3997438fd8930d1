// Run-time objects of layer elements: set up when a room starts or an element is added with set-up,
// torn down when the room ends or the element is destroyed. `runtimeReady` tells which state an
// element is in, so each happens once.
#include <algorithm>

#include "core/log_console.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "room/layers.h"
#include "room/layers_internal.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "sequence/sequence.h"

// Builds and tears down what an element needs while its room runs. Element_SetupRuntime and
// Element_TeardownRuntime switch on the element's type and pass it to the matching helper; types
// without one only have `runtimeReady` changed. The particle and sequence creators set that flag
// themselves, while teardown clears it in one place after the switch. Particle work goes through a
// shared hook table, whose empty entries are skipped.
LayerParticleHooks& Layer_ParticleHooks() {
  // The particle engine's side of the layers (Particle_InstallRoomHooks at start-up): functions
  // only, the same for every game.
  static LayerParticleHooks hooks;
  return hooks;
}

void ParticleSystemElement_Create(CRoom* room, CLayer* layer, CLayerParticleSystemElement* e) {
  if (e == nullptr) return;
  if (Layer_ParticleHooks().createForElement) Layer_ParticleHooks().createForElement(room, layer, e);
  e->runtimeReady = 1;
}

void ParticleSystemElement_Destroy(CRoom* room, CLayerParticleSystemElement* e) {
  if (e != nullptr && Layer_ParticleHooks().destroyForElement) Layer_ParticleHooks().destroyForElement(room, e);
}

// When no instance can be made, `runtimeReady` stays 0, so a later Element_SetupRuntime tries
// again and teardown passes the element by.
void SequenceElement_CreateInstance(CRoom* room, CLayer*, CLayerSequenceElement* e) {
  if (e == nullptr) return;
  CSequenceInstance* inst = SequenceInstance_Create();
  if (inst == nullptr) {
    DebugOutputConsole()->Output("Couldn't create new sequence instance for layer element\n");
    return;
  }
  inst->sequence = e->sequenceIndex;
  inst->headPosition = e->headPosition;
  // An index without a sequence still yields an instance; it just doesn't take over the element's
  // speed.
  if (CSequence* q = Sequence_Get(e->sequenceIndex)) {
    GC_WriteBarrier(inst, q);
    inst->speedScale = e->imageSpeed;
  }
  if (room != nullptr) room->sequenceElementIds.push_back(e->id);
  e->instanceIndex = inst->instanceIndex;
  e->runtimeReady = 1;
  // Event 0 comes last, so code it runs already finds the element ready, with its instance index
  // stored and its id in the room's list.
  SequenceInstance_CallEvent(inst, 0);
}

void SequenceElement_DestroyInstance(CRoom* room, CLayerSequenceElement* e) {
  if (e == nullptr) return;
  if (room != nullptr) {
    std::vector<int32_t>& ids = room->sequenceElementIds;
    // The last id fills the gap, so removal moves no other entries but doesn't keep the order:
    // taking 4 out of {4, 7, 9} leaves {9, 7}.
    auto it = std::find(ids.begin(), ids.end(), e->id);
    if (it != ids.end()) {
      *it = ids.back();
      ids.pop_back();
    }
  }
  CSequenceInstance* inst = SequenceInstance_Get(e->instanceIndex);
  SequenceInstance_CallEvent(inst, 12);
  // The clean-up method may have ended it already.
  if (inst == nullptr || SequenceInstance_Get(e->instanceIndex) != inst) return;
  SequenceInstance_Destroy(inst);
  e->instanceIndex = -1;
}

void Element_SetupRuntime(CRoom* room, CLayer* layer, CLayerElement* e) {
  if (e == nullptr || e->runtimeReady) return;
  switch (e->type) {
    case kElementInstance:
      InstanceElement_Bind(room, layer, static_cast<CLayerInstanceElement*>(e));
      break;
    case kElementTileBatch:
      TileBatchElement_Build(room, layer, static_cast<CLayerTileBatchElement*>(e));
      break;
    case kElementParticleSystem:
      ParticleSystemElement_Create(room, layer, static_cast<CLayerParticleSystemElement*>(e));
      break;
    case kElementSequence:
      SequenceElement_CreateInstance(room, layer, static_cast<CLayerSequenceElement*>(e));
      break;
    default:
      e->runtimeReady = 1;
      break;
  }
}

void Element_TeardownRuntime(CRoom* room, CLayerElement* e) {
  if (e == nullptr || !e->runtimeReady) return;
  switch (e->type) {
    case kElementInstance: {
      auto* ie = static_cast<CLayerInstanceElement*>(e);
      // Looks the instance up by id instead of following `ie->instance`, since the element may
      // outlive its instance.
      if (CInstance* inst = Instance_Find(ie->instanceId)) Instance_ClearLayer(inst);
      ie->instance = nullptr;
      break;
    }
    case kElementTileBatch:
      TileBatchElement_ReleaseBlocks(static_cast<CLayerTileBatchElement*>(e));
      break;
    case kElementSequence:
      SequenceElement_DestroyInstance(room, static_cast<CLayerSequenceElement*>(e));
      break;
    case kElementParticleSystem:
      ParticleSystemElement_Destroy(room, static_cast<CLayerParticleSystemElement*>(e));
      break;
    default:
      break;
  }
  e->runtimeReady = 0;
}
