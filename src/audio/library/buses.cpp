// Buses, their effect slots and the table of effects created through the library.
#include "audio/library/library_internal.h"

namespace {

uint32_t NoMixer() { return RKAL_SetError(RKAL_RESULT_NOT_INITIALISED, "Audio mixer has not been initialised\n"); }
uint32_t NoBus() { return RKAL_SetIndexError("Handle did not map to an existing audio bus\n"); }
uint32_t NoEffect() { return RKAL_SetIndexError("Handle did not map to an existing audio effect\n"); }

AudioMixer* Mixer() { return Rkal().mixer.get(); }

// Without a current context the format keeps its default values.
AudioDeviceFormat CurrentFormat() {
  AudioDeviceFormat f;
  if (ALCcontext* ctx = rkalcGetCurrentContext()) rkalcGetDeviceFormat(rkalcGetContextsDevice(ctx), &f.sampleRate, &f.channels);
  return f;
}

}  // namespace

// ---- Buses ----

uint32_t RKAL_BusCreate(int32_t* outHandle) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  if (outHandle == nullptr) return RKAL_SetNullParameterError();
  *outHandle = int32_t(mixer->CreateBus()->handle);
  return RKAL_RESULT_OK;
}

// The main bus is refused before the mixer is looked up. With no mixer there is no bus left to
// destroy, so that case counts as success rather than an error.
uint32_t RKAL_BusDestroy(uint32_t handle) {
  if (handle == 0) return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Cannot free main audio bus\n");
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return RKAL_RESULT_OK;
  AudioBusNode* bus = mixer->FindBus(handle);
  if (bus == nullptr) return NoBus();
  // Held across all the moves and the destruction, so the mixing thread cannot take the lock
  // halfway through. Audio_RouteEmitter takes the same lock again inside, so this relies on it
  // being re-entrant.
  AudioLock hold(mixer->Lock());
  const std::vector<AudioEmitter*> routed = bus->emitters;  // routing edits the list
  // The emitters and their sources point at the bus directly, so they have to be moved to the main
  // bus before it is destroyed.
  for (AudioEmitter* e : routed) Audio_RouteEmitter(e, mixer->MainBus());
  mixer->DestroyBus(bus);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_BusClearEmitters(uint32_t handle) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  AudioBusNode* bus = mixer->FindBus(handle);
  if (bus == nullptr) return NoBus();
  if (bus == mixer->MainBus())
    return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Cannot clear emitters on the main audio bus\n");
  // Walks the emitter table instead of the bus's own list, because each move removes an entry from
  // that list. The lock is taken per move, not around the loop.
  for (auto& e : Rkal().emitters)
    if (e->bus == bus) Audio_RouteEmitter(e.get(), mixer->MainBus());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_BusGetNumEmitters(uint32_t handle, uint32_t* outCount) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  if (outCount == nullptr) return RKAL_SetNullParameterError();
  AudioBusNode* bus = mixer->FindBus(handle);
  if (bus == nullptr) return NoBus();
  *outCount = uint32_t(bus->emitters.size());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_BusGetEmitterIds(uint32_t handle, int32_t* outIds) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  if (outIds == nullptr) return RKAL_SetNullParameterError();
  AudioBusNode* bus = mixer->FindBus(handle);
  if (bus == nullptr) return NoBus();
  // The caller sized the array by the bus's count, so never more than that.
  const size_t room = bus->emitters.size();
  size_t written = 0;
  // The ids are indices into the emitter table, written in ascending order and not in the order in
  // which emitters joined the bus.
  const auto& table = Rkal().emitters;
  for (size_t i = 0; i < table.size() && written < room; ++i)
    if (table[i]->active && table[i]->bus == bus) outIds[written++] = int32_t(i);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_BusSetEffectSlot(uint32_t handle, int32_t slot, uint32_t effectHandle) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  AudioBusNode* bus = mixer->FindBus(handle);
  if (bus == nullptr) return NoBus();
  std::shared_ptr<AudioEffect> effect = mixer->FindEffect(effectHandle);
  if (!effect) return NoEffect();
  // The cast folds both limits into one test: -1 becomes 4294967295 and fails it just as 8 does.
  // Such a slot changes nothing and still answers OK.
  if (uint32_t(slot) >= 8) return RKAL_RESULT_OK;
  {
    AudioLock hold(mixer->Lock());
    // Slot and effect table share one object, so the effect can still be reached by its handle
    // while it sits in the slot. Swapping keeps the work under the lock down to exchanging
    // pointers.
    bus->slots[slot].swap(effect);
  }
  return RKAL_RESULT_OK;  // the effect the slot held goes here, outside the lock
}

uint32_t RKAL_BusClearEffectSlot(uint32_t handle, int32_t slot) {
  if (slot >= 8) return RKAL_SetError(RKAL_RESULT_BAD_VALUE, "Attempted to clear a non-existent effect slot\n");
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  AudioBusNode* bus = mixer->FindBus(handle);
  if (bus == nullptr) return NoBus();
  // Declared outside the locked block, so the effect taken from the slot is let go after the lock
  // is released.
  std::shared_ptr<AudioEffect> old;
  // A negative slot skips the swap and leaves `old` empty, so -1 ends in the same error as an
  // empty slot, while 8 is turned away at the top as a bad value.
  if (slot >= 0) {
    AudioLock hold(mixer->Lock());
    bus->slots[slot].swap(old);
  }
  if (!old) return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Attempted to clear an empty bus slot\n");
  return RKAL_RESULT_OK;
}

uint32_t RKAL_BusGetEffectSlot(uint32_t handle, int32_t slot, int32_t* outEffect) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  if (outEffect == nullptr) return RKAL_SetNullParameterError();
  AudioBusNode* bus = mixer->FindBus(handle);
  if (bus == nullptr) return NoBus();
  // An empty slot and a slot number out of range look alike to the caller: both give -1 with an OK
  // result.
  const bool held = uint32_t(slot) < 8 && bus->slots[slot];
  *outEffect = held ? int32_t(bus->slots[slot]->GetId()) : -1;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_BusSetParameter(uint32_t handle, int32_t parameter, double value) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  AudioBusNode* bus = mixer->FindBus(handle);
  if (bus == nullptr) return NoBus();
  // Single stores without the lock: the mixing thread sees them from its next read.
  switch (parameter) {
    // Any non-zero number switches bypass on, and the self-comparison sends NaN to off: 0.5 stores
    // 1, NaN stores 0.
    case 0: bus->bypass.store(value != 0.0 && value == value ? 1 : 0, std::memory_order_relaxed); break;
    case 1: bus->gain.SetParameter(1, double(float(value))); break;
    default: return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Attempted to set unknown bus parameter\n");
  }
  return RKAL_RESULT_OK;
}

uint32_t RKAL_BusGetParameter(uint32_t handle, int32_t parameter, double* out) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioBusNode* bus = mixer->FindBus(handle);
  if (bus == nullptr) return NoBus();
  switch (parameter) {
    // Reads back the stored flag and not the number that was set: after setting 0.5 the caller
    // gets 1.0.
    case 0: *out = bus->bypass.load(std::memory_order_relaxed) != 0 ? 1.0 : 0.0; break;
    case 1: *out = bus->gain.Gain(); break;
    default: return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Attempted to get unknown bus parameter\n");
  }
  return RKAL_RESULT_OK;
}

// ---- Effects ----

uint32_t RKAL_EffectCreate(uint32_t type, const double* params, int32_t* outHandle) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  if (params == nullptr || outHandle == nullptr) return RKAL_SetNullParameterError();
  // An unknown type makes nothing, so no slot can ever hold an empty effect.
  std::shared_ptr<AudioEffect> effect = CreateEffect(type, params, CurrentFormat());
  if (!effect) return RKAL_SetError(RKAL_RESULT_BAD_VALUE, "Unknown audio effect type %u\n", type);
  // Read before the move on the next line, which leaves `effect` empty.
  const uint32_t id = effect->GetId();
  mixer->Effects()[id] = std::move(effect);
  *outHandle = int32_t(id);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EffectFree(uint32_t handle) {
  // An unknown handle or a missing mixer is not an error here, so freeing twice is harmless.
  if (AudioMixer* mixer = Mixer()) mixer->Effects().erase(handle);  // slots keep theirs alive
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EffectSetParameter(uint32_t handle, uint32_t index, double value) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  std::shared_ptr<AudioEffect> effect = mixer->FindEffect(handle);
  if (!effect) return NoEffect();
  // The index is handed on unchecked; what happens with an unknown one is up to the effect.
  effect->SetParameter(index, value);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EffectSetSubEffect(uint32_t handle, uint32_t index, uint32_t subHandle) {
  AudioMixer* mixer = Mixer();
  if (mixer == nullptr) return NoMixer();
  std::shared_ptr<AudioEffect> effect = mixer->FindEffect(handle);
  if (!effect) return NoEffect();
  std::shared_ptr<AudioEffect> sub = mixer->FindEffect(subHandle);  // empty for an unknown handle
  // Declared after the two effect pointers, so it is released before they are.
  AudioLock hold(mixer->Lock());  // the mixing thread reads the bands
  effect->SetSubEffect(index, sub);
  return RKAL_RESULT_OK;
}
