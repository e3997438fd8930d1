// The bus and effect structs and their facade calls. Until the audio library has buses and
// effects, an initialised facade answers as an empty library would: new buses and effects take
// increasing handles, bus slots are kept here, and every call is recorded for inspection.
#include <array>
#include <cfloat>
#include <cstdarg>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <new>

#include "audio/frontend/audio_frontend.h"
#include "audio/frontend/frontend_internal.h"
#include "core/log_console.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/conversions.h"
#include "vm/struct_runtime.h"

namespace {

constexpr double kMax = DBL_MAX;
constexpr AudioParamDesc kBypass = {"bypass", 0, 1, 0, true};

constexpr AudioParamDesc kBusParams[] = {kBypass, {"gain", 0, kMax, 1, false}};
constexpr AudioParamDesc kBitcrusher[] = {kBypass, {"gain", 0, kMax, 1, false}, {"factor", 1, 100, 20, true},
                                          {"resolution", 2, 16, 8, true}, {"mix", 0, 1, 0.8, false}};
constexpr AudioParamDesc kDelay[] = {kBypass, {"time", 0, 5, 0.2, false}, {"feedback", 0, 1, 0.5, false},
                                     {"mix", 0, 1, 0.35, false}};
constexpr AudioParamDesc kGain[] = {kBypass, {"gain", 0, kMax, 0.5, false}};
constexpr AudioParamDesc kHpf2[] = {kBypass, {"cutoff", 10, 21600, 1500, false}, {"q", 1, 100, 1.5, false}};
constexpr AudioParamDesc kLpf2[] = {kBypass, {"cutoff", 10, 21600, 500, false}, {"q", 1, 100, 1.5, false}};
constexpr AudioParamDesc kReverb1[] = {kBypass, {"size", 0, 1, 0.7, false}, {"damp", 0, 1, 0.1, false},
                                       {"mix", 0, 1, 0.35, false}};
constexpr AudioParamDesc kTremolo[] = {kBypass, {"rate", 0, 20, 5, false}, {"intensity", 0, 1, 1, false},
                                       {"offset", 0, 1, 0, false}, {"shape", 0, 4, 0, true}};
constexpr AudioParamDesc kPeakEq[] = {kBypass, {"freq", 10, 21600, 1500, false}, {"q", 1, 100, 1, false},
                                      {"gain", 1e-06, kMax, 0.01, false}};
constexpr AudioParamDesc kHiShelf[] = {kBypass, {"freq", 10, 21600, 5000, false}, {"q", 1, 100, 1, false},
                                       {"gain", 1e-06, kMax, 0.01, false}};
constexpr AudioParamDesc kLoShelf[] = {kBypass, {"freq", 10, 21600, 500, false}, {"q", 1, 100, 1, false},
                                       {"gain", 1e-06, kMax, 0.01, false}};
constexpr AudioParamDesc kEq[] = {kBypass};
constexpr AudioParamDesc kCompressor[] = {kBypass,
                                          {"ingain", 0, kMax, 1, false},
                                          {"threshold", 0.001, 1, 0.125, false},
                                          {"ratio", 1, kMax, 4, false},
                                          {"attack", 0.001, 0.1, 0.05, false},
                                          {"release", 0.01, 1, 0.25, false},
                                          {"outgain", 0, kMax, 1, false}};

struct EffectTable {
  const AudioParamDesc* rows;
  int32_t count;
};
template <size_t N>
constexpr EffectTable Rows(const AudioParamDesc (&t)[N]) {
  return {t, int32_t(N)};
}
constexpr EffectTable kEffectTables[] = {Rows(kBitcrusher), Rows(kDelay),   Rows(kGain),    Rows(kHpf2),
                                         Rows(kLpf2),       Rows(kReverb1), Rows(kTremolo), Rows(kPeakEq),
                                         Rows(kHiShelf),    Rows(kLoShelf), Rows(kEq),      Rows(kCompressor)};
static_assert(std::size(kEffectTables) == 12);

AudioFrontendState& Lib() { return Audio_State(); }

std::array<int32_t, 8>* SlotsOf(int32_t bus) {
  if (bus < 0) return nullptr;
  AudioFrontendState& l = Lib();
  if (size_t(bus) >= l.busSlots.size()) {
    std::array<int32_t, 8> empty;
    empty.fill(-1);
    l.busSlots.resize(size_t(bus) + 1, empty);
  }
  return &l.busSlots[size_t(bus)];
}

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Audio_State().calls.emplace_back(text);
}

// The maximum first, then the minimum unless the value is above it: NaN ends as the minimum.
double Limit(const AudioParamDesc& d, double v) {
  if (d.maximum < v) v = d.maximum;
  if (!(d.minimum < v)) v = d.minimum;
  return d.integer ? std::floor(v) : v;
}

// Filters and shelves stop at 0.45 of the device rate rather than at their table maximum.
bool HasFrequencyRule(int32_t type) { return type == 3 || type == 4 || type == 7 || type == 8 || type == 9; }
double FrequencyLimit(double v) {
  uint32_t rate = 48000;
  if (Audio_State().state == 1 && Audio_ReportError(RKAL_EngineGetSampleRate(&rate)) != 0) rate = 48000;
  const double upper = double(rate) * 0.45;
  if (upper < v) v = upper;
  if (!(10.0 < v)) v = 10.0;
  return v;
}

}  // namespace

const AudioParamDesc* AudioBus_ParamTable(int32_t* count) {
  if (count) *count = int32_t(std::size(kBusParams));
  return kBusParams;
}

const AudioParamDesc* AudioEffect_ParamTable(int32_t type, int32_t* count) {
  if (type < 0 || type >= int32_t(std::size(kEffectTables))) {
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = kEffectTables[type].count;
  return kEffectTables[type].rows;
}

// ---- structs

CAudioEffectStruct::CAudioEffectStruct(int32_t type) : effectType(type) {
  slot = GC_AllocObjectSlot(this);
  objectKind = OBJECT_KIND_AUDIO_EFFECT;
  int32_t n = 0;
  const AudioParamDesc* rows = AudioEffect_ParamTable(type, &n);
  // Defaults pass through single precision, as every later write does.
  for (int32_t i = 0; i < n; ++i) params.push_back(double(float(rows[i].defaultValue)));
  AudioEffect_InitNative(this);
}

void CAudioEffectStruct::DeleteThis(int flags) {
  this->~CAudioEffectStruct();
  if (flags & 1) ::operator delete(this);
}

void CAudioEffectStruct::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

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
  params[size_t(index)] = index == 1 && HasFrequencyRule(effectType) ? FrequencyLimit(value) : Limit(rows[index], value);
  for (int32_t e : libraryEffects) {
    if (!audio_frontend::Guard("RKAL_EffectSetParameter")) return;
    Record("RKAL_EffectSetParameter(%d, %d, %g)", e, index, params[size_t(index)]);
  }
}

CAudioBus::CAudioBus() {
  slot = GC_AllocObjectSlot(this);
  objectKind = OBJECT_KIND_AUDIO_BUS;
  AudioBus_InitNative(this);
}

CAudioBus::~CAudioBus() {
  std::vector<CAudioBus*>& live = Audio_State().buses;
  for (size_t i = 0; i < live.size(); ++i)
    if (live[i] == this) live.erase(live.begin() + ptrdiff_t(i--));
  if (Audio_State().mainBus == this) Audio_State().mainBus = nullptr;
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
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  for (CAudioEffectStruct* e : effects)
    if (e) GC_RememberObject(e, false);
  return 1;
}

// ---- facade

void Audio_BusClearEmitters(CAudioBus* bus) {
  if (!bus || !audio_frontend::Guard("Audio_BusClearEmitters")) return;
  Record("Audio_BusClearEmitters(%d)", bus->handle);
}

CAudioBus* Audio_BusCreate() {
  if (!audio_frontend::Guard("Audio_BusCreate")) return nullptr;
  int32_t handle = -1;
  handle = Lib().nextBus++;
  if (handle < 0) return nullptr;
  auto* bus = new CAudioBus;
  bus->handle = handle;
  Audio_State().buses.push_back(bus);
  Record("Audio_BusCreate() = %d", handle);
  return bus;
}

std::vector<int32_t> Audio_BusGetEmitterIds(CAudioBus* bus) {
  if (!bus || !audio_frontend::Guard("Audio_BusGetEmitterIds")) return {};
  Record("Audio_BusGetEmitterIds(%d)", bus->handle);
  return {};
}

void Audio_BusSetParameter(CAudioBus* bus, int32_t index, double value) {
  if (!bus || index < 0 || index > 1) return;
  bus->params[index] = Limit(kBusParams[index], value);
  if (!audio_frontend::Guard("Audio_BusSetParameter")) return;
  Record("Audio_BusSetParameter(%d, %d, %g)", bus->handle, index, bus->params[index]);
}

CAudioEffectStruct* Audio_EffectStructCreate(int32_t type, CScriptObject* params) {
  if (!audio_frontend::Guard("Audio_EffectStructCreate")) return nullptr;
  if (uint32_t(type) >= std::size(kEffectTables)) return nullptr;
  Record("Audio_EffectStructCreate(%d)", type);
  return AudioEffectStruct_Create(type, params);
}

double Audio_BusGetParameter(CAudioBus* bus, int32_t index) {
  if (!bus || index < 0 || index > 1 || !audio_frontend::Guard("Audio_BusGetParameter")) return 0;
  return bus->params[index];
}

float Struct_GetRealMember(CScriptObject* object, const char* name, float fallback) {
  if (object == nullptr || !vm::JS_HasProperty(object, name)) return fallback;
  RValue v;
  vm::JS_GetProperty(object, &v, name);
  return float(RValue_GetKind(&v) == VALUE_REAL ? v.val : vm::ValueToReal(&v));
}

void AudioBus_SetEffect(CAudioBus* bus, int32_t slot, CAudioEffectStruct* effect) {
  if (!bus || slot < 0 || slot > 7 || !audio_frontend::Guard("AudioBus_SetEffect")) return;
  Record("AudioBus_SetEffect(%d, %d, %d)", bus->handle, slot, effect ? effect->effectType : -1);
  // The old effect leaves the slot and loses the library effect it had there.
  int32_t old = -1;
  Audio_ReportError(uint32_t(RKAL_BusGetEffectSlot(bus->handle, slot, &old)));
  if (old >= 0) {
    Audio_ReportError(uint32_t(RKAL_BusClearEffectSlot(bus->handle, slot)));
    if (CAudioEffectStruct* e = bus->effects[slot]) {
      for (size_t i = 0; i < e->libraryEffects.size(); ++i) {
        if (e->libraryEffects[i] != old) continue;
        Audio_ReportError(uint32_t(RKAL_EffectFree(old)));
        e->libraryEffects.erase(e->libraryEffects.begin() + ptrdiff_t(i));
        break;
      }
    }
  }
  bus->effects[slot] = effect;
  if (!effect) return;
  GC_WriteBarrier(bus, effect);
  int32_t handle = -1;
  handle = Lib().nextEffect++;
  effect->libraryEffects.push_back(handle);
  // An EQ runs its eight bands inside each of its instances.
  if (effect->effectType == 10)
    for (CAudioEffectStruct* band : static_cast<CAudioEQEffect*>(effect)->bands)
      if (band) band->libraryEffects.push_back(Lib().nextEffect++);
  if (auto* slots = SlotsOf(bus->handle)) (*slots)[size_t(slot)] = handle;
}

int RKAL_BusGetEffectSlot(int32_t bus, int32_t slot, int32_t* effect) {
  if (effect) *effect = -1;
  if (slot < 0 || slot > 7 || !effect) return 0;
  if (auto* slots = SlotsOf(bus)) *effect = (*slots)[size_t(slot)];
  return 0;
}

int RKAL_BusClearEffectSlot(int32_t bus, int32_t slot) {
  Record("RKAL_BusClearEffectSlot(%d, %d)", bus, slot);
  if (auto* slots = SlotsOf(bus); slots && slot >= 0 && slot < 8) (*slots)[size_t(slot)] = -1;
  return 0;
}

int RKAL_EffectFree(int32_t effect) {
  Record("RKAL_EffectFree(%d)", effect);
  return 0;
}
