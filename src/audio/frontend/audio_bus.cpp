// The bus and effect structs over the library's buses and effects, and their facade calls.
#include <vector>
#include <cmath>
#include <new>

#include "audio/frontend/audio_frontend.h"
#include "audio/frontend/frontend_internal.h"
#include "audio/mixer/audio_effect.h"
#include "core/log_console.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/conversions.h"
#include "vm/struct_runtime.h"

namespace {

// The rows are the mixer's own, copied once into the front end's shape.
struct ParamTables {
  std::vector<AudioParamDesc> bus;
  // Indexed directly by effect type, so a type must be range-checked before it is used here.
  std::vector<AudioParamDesc> effects[kEffectTypeCount];
};

std::vector<AudioParamDesc> Convert(const AudioEffectParamDesc* rows, uint32_t n) {
  std::vector<AudioParamDesc> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    out.push_back({rows[i].name, rows[i].minimum, rows[i].maximum, rows[i].defaultValue, rows[i].integer != 0});
  }
  return out;
}

// Built on the first call and never changed afterwards, so the row pointers handed out by the two
// table functions stay valid while the program runs.
const ParamTables& Tables() {
  static const ParamTables tables = [] {
    ParamTables t;
    uint32_t n = 0;
    const AudioEffectParamDesc* rows = GetBusParamTable(&n);
    t.bus = Convert(rows, n);
    for (uint32_t type = 0; type < kEffectTypeCount; ++type) {
      rows = GetEffectParamTable(type, &n);
      t.effects[type] = Convert(rows, n);
    }
    return t;
  }();
  return tables;
}

// The maximum first, then the minimum unless the value is above it: NaN ends as the minimum.
double Limit(const AudioParamDesc& d, double v) {
  if (d.maximum < v) v = d.maximum;
  if (!(d.minimum < v)) v = d.minimum;
  // Rounding comes after the limits and goes downwards: for an integer parameter from 1 to 16, 7.9
  // gives 7, 20 gives 16 and NaN gives 1.
  return d.integer ? std::floor(v) : v;
}

// Filters and shelves stop at 0.45 of the device rate rather than at their table maximum.
bool HasFrequencyRule(int32_t type) { return type == 3 || type == 4 || type == 7 || type == 8 || type == 9; }
// At 48000 Hz the upper limit is 21600, at 44100 Hz it is 19845. The lower limit is 10, which is
// also where NaN ends, because the last test is written as a negation.
double FrequencyLimit(double v) {
  uint32_t rate = 48000;
  // The device is asked only while the engine runs. A failed query sets the rate again, in case
  // the call had already changed it.
  if (Audio_State().state == 1 && Audio_ReportError(RKAL_EngineGetSampleRate(&rate)) != 0) rate = 48000;
  const double upper = double(rate) * 0.45;
  if (upper < v) v = upper;
  if (!(10.0 < v)) v = 10.0;
  return v;
}

}  // namespace

const AudioParamDesc* AudioBus_ParamTable(int32_t* count) {
  const std::vector<AudioParamDesc>& rows = Tables().bus;
  if (count) *count = int32_t(rows.size());
  return rows.data();
}

// An unknown type gives null together with a count of 0, so a caller that loops over the count
// never touches the null pointer. The count pointer itself may be null.
const AudioParamDesc* AudioEffect_ParamTable(int32_t type, int32_t* count) {
  if (type < 0 || type >= int32_t(kEffectTypeCount)) {
    if (count) *count = 0;
    return nullptr;
  }
  const std::vector<AudioParamDesc>& rows = Tables().effects[type];
  if (count) *count = int32_t(rows.size());
  return rows.data();
}

// ---- structs

CAudioEffectStruct::CAudioEffectStruct(int32_t type) : effectType(type) {
  slot = GC_AllocObjectSlot(this);
  objectKind = OBJECT_KIND_AUDIO_EFFECT;
  int32_t n = 0;
  const AudioParamDesc* rows = AudioEffect_ParamTable(type, &n);
  // Defaults pass through single precision, as every later write does.
  for (int32_t i = 0; i < n; ++i) params.push_back(double(float(rows[i].defaultValue)));
  // Runs last, when the slot, the kind and all default parameters are in place.
  AudioEffect_InitNative(this);
}

// The library keeps an instance running in a bus slot until the slot is cleared or the bus goes.
CAudioEffectStruct::~CAudioEffectStruct() {
  // Handles are freed only if they belong to the present run and the engine is up; otherwise the
  // check has already emptied the list.
  if (!InstancesLive()) return;
  for (int32_t handle : libraryEffects) RKAL_EffectFree(uint32_t(handle));
}

// A relaunched game's library numbers its effects from the start again: handles of an earlier run
// would reach the new run's effects.
bool CAudioEffectStruct::InstancesLive() {
  // More than a query: when the handles are stale or the engine is not running, it forgets them
  // without freeing. Say run 1 left handle 3 here; in run 2 handle 3 may be another struct's
  // effect, so it must not be touched. Call this before any use of libraryEffects.
  const AudioFrontendState& s = Audio_State();
  if (instancesRun == s.run && s.state == 1 && !s.disabled) return true;
  libraryEffects.clear();
  return false;
}

// Bit 0 of flags decides whether the memory goes too; with 0 the object is only destroyed in
// place. A plain delete expression here would run the destructor a second time.
void CAudioEffectStruct::DeleteThis(int flags) {
  this->~CAudioEffectStruct();
  if (flags & 1) ::operator delete(this);
}

// The variables are cleared while the object is still whole. After DeleteThis nothing may touch a
// member.
void CAudioEffectStruct::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

// Same order as Free, but ClearVars is given the caller's list.
void CAudioEffectStruct::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

const AudioParamDesc* CAudioEffectStruct::GetParamTable(int32_t* count) const {
  return AudioEffect_ParamTable(effectType, count);
}

void CAudioEffectStruct::SetParam(int32_t index, double value) {
  int32_t n = 0;
  const AudioParamDesc* rows = GetParamTable(&n);
  if (index < 0 || index >= n) return;
  // Only parameter 1 of the listed types follows the device rate; all others use their table row.
  // The value is stored even when no engine runs, and CreateLibraryInstance passes params on, so a
  // later instance starts with it.
  params[size_t(index)] = index == 1 && HasFrequencyRule(effectType) ? FrequencyLimit(value) : Limit(rows[index], value);
  if (!InstancesLive()) return;
  // One struct can have several instances, one for each slot it was put in, and all receive the
  // limited value rather than the one passed in.
  for (int32_t e : libraryEffects) RKAL_EffectSetParameter(uint32_t(e), uint32_t(index), params[size_t(index)]);
}

int32_t CAudioEffectStruct::CreateLibraryInstance() {
  // A false answer has already emptied the list, so it can be stamped with the present run.
  // Without the stamp, the next InstancesLive call would forget the handle added below.
  if (!InstancesLive()) instancesRun = Audio_State().run;
  int32_t handle = -1;
  if (Audio_ReportError(RKAL_EffectCreate(uint32_t(effectType), params.data(), &handle)) != 0 || handle < 0) return -1;
  libraryEffects.push_back(handle);
  // The cast is unchecked, so type 10 must belong only to CAudioEQEffect objects.
  if (effectType == 10) {
    CAudioEffectStruct* const* bands = static_cast<CAudioEQEffect*>(this)->bands;
    for (uint32_t i = 0; i < 8; ++i) {
      // Each band creates and records its own instance, so the band's struct, not this one, frees
      // it. A missing band is passed on as -1.
      const int32_t sub = bands[i] ? bands[i]->CreateLibraryInstance() : -1;
      RKAL_EffectSetSubEffect(uint32_t(handle), i, uint32_t(sub));  // a refused band just stays out
    }
  }
  return handle;
}

// The library handle is not set here; Audio_BusCreate fills it in after construction.
CAudioBus::CAudioBus() {
  slot = GC_AllocObjectSlot(this);
  objectKind = OBJECT_KIND_AUDIO_BUS;
  AudioBus_InitNative(this);
}

CAudioBus::~CAudioBus() {
  AudioFrontendState& s = Audio_State();
  // The main bus only has its pointer cleared; its library bus is not destroyed from here.
  if (s.mainBus == this) {
    s.mainBus = nullptr;
    return;
  }
  if (s.disabled || s.state == 2) return;
  if (s.state != 1) {
    audio_frontend::Guard("Audio_BusDestroy");
    return;
  }
  // A bus of an earlier run may share its handle with one of this run: only the map's own goes.
  const auto it = s.busStructs.find(uint32_t(handle));
  // The entry must point to this very struct; a matching handle alone is not enough.
  if (it == s.busStructs.end() || it->second != this) return;
  Audio_ReportError(RKAL_BusDestroy(uint32_t(handle)));
  s.busStructs.erase(it);
}

void CAudioBus::DeleteThis(int flags) {
  this->~CAudioBus();
  if (flags & 1) ::operator delete(this);
}

void CAudioBus::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void CAudioBus::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

int CAudioBus::Mark(uint8_t* bitmap, int32_t bits) {
  // When the base class answers 0, the effects are not visited.
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  // The effects sit in a native array, so the bus has to report them itself; otherwise one held
  // only by a bus could be collected while in use.
  for (CAudioEffectStruct* e : effects)
    if (e) GC_RememberObject(e, false);
  return 1;
}

// ---- facade

void Audio_BusClearEmitters(CAudioBus* bus) {
  if (!bus || !audio_frontend::Guard("Audio_BusClearEmitters")) return;
  Audio_ReportError(RKAL_BusClearEmitters(uint32_t(bus->handle)));
}

CAudioBus* Audio_BusCreate() {
  if (!audio_frontend::Guard("Audio_BusCreate")) return nullptr;
  int32_t handle = -1;
  // The struct is made only after the library has accepted the bus, so a refusal leaves nothing to
  // clean up.
  if (Audio_ReportError(RKAL_BusCreate(&handle)) != 0 || handle < 0) return nullptr;
  auto* bus = new CAudioBus;
  bus->handle = handle;
  // The destructor looks for this entry; without it the library bus would never be destroyed.
  Audio_State().busStructs[uint32_t(handle)] = bus;
  return bus;
}

std::vector<int32_t> Audio_BusGetEmitterIds(CAudioBus* bus) {
  if (!bus || !audio_frontend::Guard("Audio_BusGetEmitterIds")) return {};
  uint32_t count = 0;
  if (Audio_ReportError(RKAL_BusGetNumEmitters(uint32_t(bus->handle), &count)) != 0 || count == 0) return {};
  std::vector<int32_t> ids(count, 0);
  // No size is passed along, so the array must already hold as many ids as the count just queried.
  if (Audio_ReportError(RKAL_BusGetEmitterIds(uint32_t(bus->handle), ids.data())) != 0) return {};
  return ids;
}

void Audio_BusSetParameter(CAudioBus* bus, int32_t index, double value) {
  if (!bus || index < 0 || index > 1) return;
  // Limited and stored before the guard, so the struct keeps the new value even if the library is
  // not reached.
  bus->params[index] = Limit(Tables().bus[size_t(index)], value);
  if (!audio_frontend::Guard("Audio_BusSetParameter")) return;
  Audio_ReportError(RKAL_BusSetParameter(uint32_t(bus->handle), index, bus->params[index]));
}

// The index goes to the library unchecked, and 0 is returned if nothing is written.
double Audio_BusGetParameter(CAudioBus* bus, int32_t index) {
  if (!bus || !audio_frontend::Guard("Audio_BusGetParameter")) return 0;
  double out = 0;
  Audio_ReportError(RKAL_BusGetParameter(uint32_t(bus->handle), index, &out));
  return out;
}

CAudioEffectStruct* Audio_EffectStructCreate(int32_t type, CScriptObject* params) {
  if (!audio_frontend::Guard("Audio_EffectStructCreate")) return nullptr;
  return AudioEffectStruct_Create(type, params);
}

// The fallback serves a null object and a missing property alike. A value that is present but not
// a real is converted, and the result is narrowed to float.
float Struct_GetRealMember(CScriptObject* object, const char* name, float fallback) {
  if (object == nullptr || !vm::JS_HasProperty(object, name)) return fallback;
  RValue v;
  vm::JS_GetProperty(object, &v, name);
  return float(RValue_GetKind(&v) == VALUE_REAL ? v.val : vm::ValueToReal(&v));
}

void AudioBus_SetEffect(CAudioBus* bus, int32_t slot, CAudioEffectStruct* effect) {
  // The unsigned cast also rejects negative slots, leaving 0 to 7.
  if (!bus || uint32_t(slot) > 7) return;
  const uint32_t handle = uint32_t(bus->handle);
  // The library's instance in the slot goes, and with it the old struct's record of it.
  const bool running = !Audio_State().disabled && Audio_State().state == 1;
  // Stays -1 when the engine is not running or the slot is empty, which skips the whole release
  // below.
  int32_t old = -1;
  if (running) Audio_ReportError(RKAL_BusGetEffectSlot(handle, slot, &old));
  if (old != -1) {
    // The slot is cleared before the effect is freed, so the bus never refers to a freed instance.
    Audio_ReportError(RKAL_BusClearEffectSlot(handle, slot));
    if (CAudioEffectStruct* e = bus->effects[slot]; e && e->InstancesLive()) {
      for (size_t i = 0; i < e->libraryEffects.size(); ++i) {
        // The old struct may have instances in other slots or buses; only the one with this slot's
        // handle is freed and forgotten.
        if (e->libraryEffects[i] != old) continue;
        RKAL_EffectFree(uint32_t(old));
        e->libraryEffects.erase(e->libraryEffects.begin() + ptrdiff_t(i));
        break;
      }
    }
  }
  // Stored even without a running engine, so the struct's view of the slot is kept.
  bus->effects[slot] = effect;
  if (!effect) return;
  // Tells the collector about the new reference from bus to effect, which it could otherwise miss.
  GC_WriteBarrier(bus, effect);
  if (!running) return;
  // Every assignment makes a new instance, even when the same effect is put back into the same
  // slot, where the old one was just freed.
  const int32_t instance = effect->CreateLibraryInstance();
  RKAL_BusSetEffectSlot(handle, slot, uint32_t(instance));  // a refused instance leaves the slot empty
}
