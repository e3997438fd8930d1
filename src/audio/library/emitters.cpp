// Emitters, the listener and listener masks.
#include "audio/library/library_internal.h"

namespace {

constexpr const char* kSourceFile = "audio/library/emitters";

// A freed emitter keeps its place in the table, so being in range is not enough: an inactive entry
// counts as missing too.
AudioEmitter* Find(int32_t index) {
  auto& table = Rkal().emitters;
  if (index < 0 || size_t(index) >= table.size() || !table[size_t(index)]->active) return nullptr;
  return table[size_t(index)].get();
}

uint32_t NoEmitter() { return RKAL_SetIndexError("Index did not map to an existing audio emitter\n"); }
uint32_t NoListener() {
  return RKAL_SetError(RKAL_RESULT_NOT_INITIALISED, "Audio listener has not been initialised\n");
}
uint32_t NoMixer() { return RKAL_SetError(RKAL_RESULT_NOT_INITIALISED, "Audio mixer has not been initialised\n"); }
uint32_t NoBus() { return RKAL_SetIndexError("Handle did not map to an existing audio bus\n"); }

// Brings a new or reused emitter to the same starting state. The voice list is emptied before
// routing, so the move to the main bus touches no sources. Without a mixer the emitter is not
// routed.
void ResetEmitter(AudioEmitter* e) {
  RkalState& st = Rkal();
  for (int i = 0; i < 3; ++i) e->position[i] = e->velocity[i] = 0.0f;
  e->falloffRef = 100.0f;
  e->falloffMax = 100000.0f;
  e->falloffFactor = 1.0f;
  e->gain = 1.0f;
  e->pitch = 1.0f;
  // Taken once, at creation: a later RKAL_ListenerSetGlobalMask affects only emitters created
  // after it.
  e->listenerMask = st.globalListenerMask;
  e->voices.clear();
  if (st.mixer) Audio_RouteEmitter(e, st.mixer->MainBus());
  e->active = 1;
}

// fn must not add a voice to this emitter, since AddNoise may grow the vector being walked.
// Removing one is fine, because that only nulls a slot.
template <class Fn>
void ForLiveVoices(AudioEmitter* e, Fn fn) {
  for (AudioNoise* v : e->voices)
    if (v != nullptr && v->Live()) fn(v);
}

float Clamp0(double v) { return v >= 0.0 ? float(v) : 0.0f; }  // NaN to 0 as well

}  // namespace

// Takes the first slot that is empty or holds an inactive voice, so the list grows only when no
// slot can be reused: adding C to {A, null, B} gives {A, C, B}. Setting voice->emitter is left to
// the caller.
void AudioEmitter::AddNoise(AudioNoise* voice) {
  for (AudioNoise*& slot : voices) {
    if (slot == nullptr || !slot->active) {
      slot = voice;
      return;
    }
  }
  voices.push_back(voice);
}

// Slots are nulled and not erased, so loops over the voices stay valid when one is removed
// underneath them; in return those loops have to skip null entries.
void AudioEmitter::RemoveNoise(AudioNoise* voice) {
  for (AudioNoise*& slot : voices)
    if (slot == voice) slot = nullptr;
  voice->emitter = nullptr;
}

// Keeps the two sides of the link in step: an emitter stands in the list of the bus that e->bus
// names. Lists, pointer and sources change under one hold of the lock. Routing to the present bus,
// or with no mixer, does nothing.
void Audio_RouteEmitter(AudioEmitter* e, AudioBusNode* bus) {
  AudioMixer* mixer = Rkal().mixer.get();
  if (mixer == nullptr || e == nullptr || bus == nullptr || e->bus == bus) return;
  AudioLock hold(mixer->Lock());
  if (e->bus != nullptr) {
    auto& old = e->bus->emitters;
    for (size_t i = 0; i < old.size(); ++i) {
      if (old[i] == e) {
        old.erase(old.begin() + ptrdiff_t(i));
        break;
      }
    }
  }
  // Guards against a second entry for the same emitter, which would make the bus count it twice.
  bool listed = false;
  for (AudioEmitter* x : bus->emitters) listed = listed || x == e;
  if (!listed) bus->emitters.push_back(e);
  e->bus = bus;
  // The output bus is set on each source separately, so voices that already have one must be moved
  // too or they would go on feeding the old bus.
  for (AudioNoise* v : e->voices) {
    if (v == nullptr) continue;
    rkalSourcep(SourceOf(*v), RKAL_OUTPUT_BUS, bus);
    RKAL_CHECK("Setting source bus", "Audio_RouteEmitter");
  }
}

// ---- Emitters ----

uint32_t RKAL_EmitterCreate(int32_t* outIndex) {
  if (outIndex == nullptr) return RKAL_SetNullParameterError();
  auto& table = Rkal().emitters;
  // The lowest freed index is handed out again: with 0, 1 and 2 in use, freeing 1 makes the next
  // create return 1. An index kept after the free may therefore name a different emitter later.
  for (size_t i = 0; i < table.size(); ++i) {
    if (!table[i]->active) {
      ResetEmitter(table[i].get());
      *outIndex = int32_t(i);
      return RKAL_RESULT_OK;
    }
  }
  // Indices are returned as int32_t, so the table must not grow beyond what that type can number.
  if (table.size() >= size_t(INT32_MAX)) return RKAL_SetError(RKAL_RESULT_FAILED, "The audio emitter table is full\n");
  // Emitters are allocated one by one, so their addresses hold when the table grows; buses and
  // voices keep raw pointers to them.
  table.push_back(std::make_unique<AudioEmitter>());
  ResetEmitter(table.back().get());
  *outIndex = int32_t(table.size() - 1);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterExists(int32_t index, bool* out) {
  // An unknown index is a normal answer here, false with OK, and leaves the last-error text alone.
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = Find(index) != nullptr;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterFree(int32_t index) {
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  for (AudioNoise* v : e->voices)
    if (v != nullptr && v->Live()) RKAL_AudioStop(int32_t(v->id));
  // Takes the emitter out of its own bus's list, so a freed emitter is not left tied to a bus that
  // may be destroyed later.
  if (AudioMixer* mixer = Rkal().mixer.get()) Audio_RouteEmitter(e, mixer->MainBus());
  // Cleared last, so the index still resolves while the voices are being stopped.
  e->active = 0;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterSetPosition(int32_t index, double x, double y, double z) {
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  // Only stored; the next tick sends it to the emitter's sources.
  e->position[0] = float(x);
  e->position[1] = float(y);
  e->position[2] = float(z);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterSetVelocity(int32_t index, double x, double y, double z) {
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  e->velocity[0] = float(x);
  e->velocity[1] = float(y);
  e->velocity[2] = float(z);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterGetPosition(int32_t index, float* out3) {
  // The null check comes first, so with a null pointer and a bad index the caller gets the
  // null-pointer error. The array needs room for three floats.
  if (out3 == nullptr) return RKAL_SetNullParameterError();
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  for (int i = 0; i < 3; ++i) out3[i] = e->position[i];
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterGetVelocity(int32_t index, float* out3) {
  if (out3 == nullptr) return RKAL_SetNullParameterError();
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  for (int i = 0; i < 3; ++i) out3[i] = e->velocity[i];
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterSetFalloff(int32_t index, double reference, double maximum, double factor) {
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  e->falloffRef = float(reference);
  e->falloffMax = float(maximum);
  e->falloffFactor = float(factor);
  // The tick does not send falloff values, so voices already playing get them only from here.
  ForLiveVoices(e, [e](AudioNoise* v) {
    const uint32_t s = SourceOf(*v);
    rkalSourcef(s, RKAL_REFERENCE_DISTANCE, e->falloffRef);
    RKAL_CHECK("Setting source reference distance", "RKAL_EmitterSetFalloff");
    rkalSourcef(s, RKAL_MAX_DISTANCE, e->falloffMax);
    RKAL_CHECK("Setting source max distance", "RKAL_EmitterSetFalloff");
    rkalSourcef(s, RKAL_ROLLOFF_FACTOR, e->falloffFactor);
    RKAL_CHECK("Setting source rolloff factor", "RKAL_EmitterSetFalloff");
  });
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterSetGain(int32_t index, double gain) {
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  // Stored before the loop, so that gains recalculated for the live voices can take it into
  // account. Negative values and NaN become 0.
  e->gain = Clamp0(gain);
  // The tick sets gains again, but pushing them now makes the change take effect without waiting
  // for it, also while ticks are suspended.
  ForLiveVoices(e, [](AudioNoise* v) {
    rkalSourcef(SourceOf(*v), RKAL_GAIN, AudioNoise_CalculateGain(*v));
    RKAL_CHECK("Setting source gain", "RKAL_EmitterSetGain");
  });
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterGetGain(int32_t index, float* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  *out = e->gain;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterSetPitch(int32_t index, double pitch) {
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  constexpr double kMin = 2.2250738585072014e-308;
  e->pitch = float(pitch >= kMin ? pitch : kMin);
  // Unlike gain, pitch is not refreshed by the tick, so live voices have to be updated on the
  // spot.
  ForLiveVoices(e, [](AudioNoise* v) {
    rkalSourcef(SourceOf(*v), RKAL_PITCH, AudioNoise_CalculatePitch(*v));
    RKAL_CHECK("Setting source pitch", "RKAL_EmitterSetPitch");
  });
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterGetPitch(int32_t index, float* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  *out = e->pitch;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterSetListenerMask(int32_t index, uint32_t mask) {
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  e->listenerMask = mask;
  // The mask is kept in three places, the emitter, the voice and the device source, and they are
  // brought into line together for live voices.
  ForLiveVoices(e, [mask](AudioNoise* v) {
    v->listenerMask = mask;
    rkalSourceSetListenerMask(SourceOf(*v), mask);
    RKAL_CHECK("Setting source listener mask", "RKAL_EmitterSetListenerMask");
  });
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterGetListenerMask(int32_t index, uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  *out = e->listenerMask;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterSetBus(int32_t index, uint32_t busHandle) {
  AudioMixer* mixer = Rkal().mixer.get();
  if (mixer == nullptr) return NoMixer();
  // The bus is looked up before the emitter, so when both are wrong the caller sees the bus error.
  AudioBusNode* bus = mixer->FindBus(busHandle);
  if (bus == nullptr) return NoBus();
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  Audio_RouteEmitter(e, bus);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EmitterGetBus(int32_t index, uint32_t* outHandle) {
  if (outHandle == nullptr) return RKAL_SetNullParameterError();
  AudioEmitter* e = Find(index);
  if (e == nullptr) return NoEmitter();
  // An emitter created while there was no mixer has not been routed, so it may have no bus to
  // report.
  if (e->bus == nullptr) return NoBus();
  *outHandle = e->bus->handle;
  return RKAL_RESULT_OK;
}

// ---- The listener ----

void AudioListener::Update() {
  // Without a context nothing is sent and `dirty` stays as it was.
  if (rkalcGetCurrentContext() == nullptr) return;
  // Position, velocity and orientation are sent on each call, whether or not a setter ran since
  // the last one.
  rkalListener3f(RKAL_POSITION, position[0], position[1], position[2]);
  RKAL_CHECK("Setting listener position", "AudioListener::Update");
  rkalListener3f(RKAL_VELOCITY, velocity[0], velocity[1], velocity[2]);
  RKAL_CHECK("Setting listener velocity", "AudioListener::Update");
  rkalListenerfv(RKAL_ORIENTATION, orientation);
  RKAL_CHECK("Setting listener orientation", "AudioListener::Update");
  dirty = 0;
}

// Goes to the device at once, whereas the position, velocity and orientation setters wait for
// Update.
void AudioListener::SetGain(float g) {
  gain = g;
  rkalListenerf(RKAL_GAIN, g);
  RKAL_CHECK("Setting listener gain", "AudioListener::SetGain");
}

namespace {
// The listener for index, or the error code (listener first, then the index).
uint32_t Listener(int32_t index, AudioListener** out) {
  *out = Rkal().listener.get();
  if (*out == nullptr) return NoListener();
  // There is a single listener, so 0 is the only index accepted.
  if (index != 0) return RKAL_SetIndexError("Index did not map to an existing audio listener\n");
  return RKAL_RESULT_OK;
}
}  // namespace

uint32_t RKAL_ListenerGetCount(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = 1;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_ListenerGetData(int32_t index, float* out12) {
  if (out12 == nullptr) return RKAL_SetNullParameterError();
  AudioListener* l;
  if (uint32_t r = Listener(index, &l)) return r;
  // Layout of the twelve floats: position in 0 to 2, velocity in 3 to 5, orientation in 6 to 11.
  for (int i = 0; i < 3; ++i) {
    out12[i] = l->position[i];
    out12[3 + i] = l->velocity[i];
  }
  for (int i = 0; i < 6; ++i) out12[6 + i] = l->orientation[i];
  return RKAL_RESULT_OK;
}

uint32_t RKAL_ListenerSetPosition(int32_t index, double x, double y, double z) {
  AudioListener* l;
  if (uint32_t r = Listener(index, &l)) return r;
  l->position[0] = float(x);
  l->position[1] = float(y);
  l->position[2] = float(z);
  l->dirty = 1;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_ListenerSetVelocity(int32_t index, double x, double y, double z) {
  AudioListener* l;
  if (uint32_t r = Listener(index, &l)) return r;
  l->velocity[0] = float(x);
  l->velocity[1] = float(y);
  l->velocity[2] = float(z);
  l->dirty = 1;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_ListenerSetOrientation(int32_t index, double atX, double atY, double atZ, double upX, double upY,
                                     double upZ) {
  AudioListener* l;
  if (uint32_t r = Listener(index, &l)) return r;
  // The device call in Update takes six floats in this order, the "at" vector and then the "up"
  // vector. They are stored as given, without normalising.
  const double v[6] = {atX, atY, atZ, upX, upY, upZ};
  for (int i = 0; i < 6; ++i) l->orientation[i] = float(v[i]);
  l->dirty = 1;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_ListenerGetGain(int32_t index, float* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioListener* l;
  if (uint32_t r = Listener(index, &l)) return r;
  *out = l->gain;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_ListenerSetGain(int32_t index, double gain) {
  AudioListener* l;
  if (uint32_t r = Listener(index, &l)) return r;
  // Clamped first, so -0.5 or NaN reaches the device as 0.
  l->SetGain(Clamp0(gain));
  return RKAL_RESULT_OK;
}

uint32_t RKAL_ListenerGetInfo(int32_t index, RKALListenerInfo* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  // The index is tested before the listener here, the reverse of Listener(), so a wrong index
  // before Init gives the index error.
  if (index != 0) return RKAL_SetIndexError("Index did not map to an existing audio listener\n");
  if (Rkal().listener == nullptr) return NoListener();
  // Points at a string literal, so the caller must neither free nor change it.
  out->name = "default";
  out->mask = 1;
  out->index = 0;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_ListenerGetGlobalMask(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = Rkal().globalListenerMask;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_ListenerSetGlobalMask(uint32_t mask) {
  // Emitters and voices that already exist keep their masks; only ResetEmitter reads this value
  // when it sets up an emitter.
  Rkal().globalListenerMask = mask;
  return RKAL_RESULT_OK;
}
