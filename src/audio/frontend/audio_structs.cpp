// What scripts see of bus and effect structs: the shared prototypes with their bound properties.
// AudioBus has bypass, gain and the eight effect slots; every effect type has "type", "bypass"
// and one property per row of its parameter table. Values written to effect parameters pass
// through single precision, as the library keeps them.
#include <cstdint>
#include <iterator>

#include "audio/frontend/audio_frontend.h"
#include "audio/frontend/frontend_internal.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/gc_managed.h"
#include "vm/struct_runtime.h"

namespace {

using vm::SetBool;

// One cached prototype, shared by all structs of a class; `globals` tells whether `object` still
// belongs to the collector's current set.
struct Prototype {
  CScriptObject* object = nullptr;
  uint32_t globals = 0;  // GC_GlobalsReleased() when it was made
};

// The prototype lives as long as the collector's globals; made again after they were released.
void Bind(CScriptObject* o, Prototype* p, const char* cls, const char* protoName, const vm::NativeProperty* table,
          int32_t count) {
  // A changed count means the collector has already let go of the old prototype, so the pointer is
  // only dropped, neither read nor freed.
  if (p->object && p->globals != GC_GlobalsReleased()) p->object = nullptr;
  vm::InitNative(o, &p->object, cls, protoName, table, count);
  p->globals = GC_GlobalsReleased();
}

// A getter finds its array index in args[0], a setter in args[1], because args[0] there holds the
// value being written. The raw 64-bit field is read without conversion and narrowed to 32 bits.
int32_t GetterIndex(int32_t argc, RValue** args) {
  return argc > 0 && args[0] ? int32_t(args[0]->v64) : vm::kNoArrayIndex;
}
int32_t SetterIndex(RValue** args) { return args[1] ? int32_t(args[1]->v64) : vm::kNoArrayIndex; }

double NumberOf(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->val : vm::ValueToReal(v); }

// Releases what `r` held before overwriting it; a null object becomes undefined, so empty slots
// and missing bands read as undefined in scripts.
void SetObject(RValue* r, CScriptObject* o) {
  RValue_Free(r);
  if (!o) return RValue_SetUndefined(r);
  r->obj = o;
  r->flags = 0;
  r->kind = VALUE_OBJECT;
}

// ---- AudioBus

CAudioBus* Bus(CScriptObject* self) {
  // The kind check makes the downcast valid. For any other `self` the result is null and the
  // accessors below leave their result untouched.
  return self && self->objectKind == OBJECT_KIND_AUDIO_BUS ? static_cast<CAudioBus*>(self) : nullptr;
}

void GetBypass(CScriptObject* self, CScriptObject*, RValue& r, int32_t, RValue**) {
  // Bus reads ask the library instead of `params`, so a refused call reads as 0: bypass false
  // here, gain 0 in GetGain.
  if (CAudioBus* b = Bus(self)) SetBool(r, Audio_BusGetParameter(b, 0) != 0);
}
void SetBypass(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  if (CAudioBus* b = Bus(self); b && argc >= 1) Audio_BusSetParameter(b, 0, vm::ValueToBool(args[0]) ? 1 : 0);
}
void GetGain(CScriptObject* self, CScriptObject*, RValue& r, int32_t, RValue**) {
  if (CAudioBus* b = Bus(self)) {
    RValue_Free(&r);
    RValue_SetReal(&r, Audio_BusGetParameter(b, 1));
  }
}
void SetGain(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  if (CAudioBus* b = Bus(self); b && argc >= 1) Audio_BusSetParameter(b, 1, NumberOf(args[0]));
}

constexpr int32_t kSlots = 8;

// Without an index this returns all slots as an array; 0 to 7 returns one slot, 8 and above raises
// an error, and a negative index gives undefined. The no-index marker has to be tested before the
// range checks, which would otherwise treat it as an index.
void GetEffects(CScriptObject* self, CScriptObject*, RValue& r, int32_t argc, RValue** args) {
  CAudioBus* b = Bus(self);
  if (!b) return;
  const int32_t index = GetterIndex(argc, args);
  if (index == vm::kNoArrayIndex) {
    // A copy: writing it does not change the bus.
    vm::Array_MakeEmpty(&r);
    // Index 7 is written first and 0 last; empty slots are written too, as undefined, so positions
    // in the array match slot numbers.
    for (int32_t i = kSlots - 1; i >= 0; --i) {
      RValue cell;
      RValue_SetUndefined(&cell);
      if (b->effects[i]) {
        cell.obj = b->effects[i];
        cell.kind = VALUE_OBJECT;
      }
      vm::Array_SetElement(&r, &cell, nullptr, i);
    }
    return;
  }
  if (index >= kSlots) {
    vm::RuntimeError("Invalid index %d for array of size %d.", index, kSlots);
    return;
  }
  if (index < 0) {
    RValue_Free(&r);
    RValue_SetUndefined(&r);
    return;
  }
  SetObject(&r, b->effects[index]);
}

// Changes one slot at a time; assigning the whole array raises an error. Index 8 raises too, but
// -1 passes both checks here and reaches AudioBus_SetEffect, which ignores slots outside 0-7.
void SetEffects(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CAudioBus* b = Bus(self);
  if (!b || argc < 1) return;
  const int32_t index = SetterIndex(args);
  if (index == vm::kNoArrayIndex) {
    vm::RuntimeError("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
    return;
  }
  if (index >= kSlots) {
    vm::RuntimeError("Invalid index %d for array of size %d.", index, kSlots);
    return;
  }
  const RValue* v = args[0];
  // An object value with a null pointer, or a struct of another kind, falls through to the type
  // error; only undefined empties a slot.
  if (v->kind == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_AUDIO_EFFECT) {
    AudioBus_SetEffect(b, index, static_cast<CAudioEffectStruct*>(v->obj));
  } else if (v->kind == VALUE_UNDEFINED) {
    AudioBus_SetEffect(b, index, nullptr);
  } else {
    vm::RuntimeError("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
  }
}

constexpr vm::NativeProperty kBusProperties[] = {
    {"bypass", &GetBypass, &SetBypass},
    {"gain", &GetGain, &SetGain},
    {"effects", &GetEffects, &SetEffects},
};
Prototype g_BusPrototype;

// ---- effects

CAudioEffectStruct* Effect(CScriptObject* self) {
  return self && self->objectKind == OBJECT_KIND_AUDIO_EFFECT ? static_cast<CAudioEffectStruct*>(self) : nullptr;
}

void GetType(CScriptObject* self, CScriptObject*, RValue& r, int32_t, RValue**) {
  if (CAudioEffectStruct* e = Effect(self)) {
    RValue_Free(&r);
    // Clears all 64 bits first, since the next line writes only the lower half of the value.
    r.v64 = 0;
    r.v32 = e->effectType;
    r.flags = 0;
    r.kind = VALUE_INT32;
  }
}
void GetEffectBypass(CScriptObject* self, CScriptObject*, RValue& r, int32_t, RValue**) {
  // Row 0 of each effect's parameters is bypass. Unlike a bus, an effect answers from its own
  // stored values, without a library call.
  if (CAudioEffectStruct* e = Effect(self); e && !e->params.empty()) SetBool(r, e->params[0] != 0);
}
void SetEffectBypass(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  if (CAudioEffectStruct* e = Effect(self); e && argc >= 1) e->SetParam(0, vm::ValueToBool(args[0]) ? 1 : 0);
}
// Property callbacks receive no row number, so each row gets its own instantiation with the row
// fixed at compile time.
template <int Row>
void GetParam(CScriptObject* self, CScriptObject*, RValue& r, int32_t, RValue**) {
  if (CAudioEffectStruct* e = Effect(self); e && size_t(Row) < e->params.size()) {
    RValue_Free(&r);
    RValue_SetReal(&r, e->params[Row]);
  }
}
template <int Row>
void SetParam(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  // Rounding to float happens before the limits apply: a script's 0.1 is handed on as about
  // 0.100000001, and that is what GetParam later returns unless a limit or flooring changes it.
  if (CAudioEffectStruct* e = Effect(self); e && argc >= 1) e->SetParam(Row, double(float(NumberOf(args[0]))));
}

// Indexed by parameter row. Entry 0 stays null because row 0 is served by the bypass accessors; a
// row past 6 would need new entries here and in the setters.
constexpr vm::PropertyFn kRowGetters[] = {nullptr, &GetParam<1>, &GetParam<2>, &GetParam<3>,
                                          &GetParam<4>, &GetParam<5>, &GetParam<6>};
constexpr vm::PropertyFn kRowSetters[] = {nullptr, &SetParam<1>, &SetParam<2>, &SetParam<3>,
                                          &SetParam<4>, &SetParam<5>, &SetParam<6>};

struct EffectClass {
  const char* name;
  const char* prototype;
};
// Indexed by effect type, so the order is fixed: 10 must stay the EQ. The length also bounds the
// valid types and sizes the prototype array.
constexpr EffectClass kClasses[] = {
    {"BitcrusherEffect", "BitcrusherEffectPrototype"}, {"DelayEffect", "DelayEffectPrototype"},
    {"GainEffect", "GainEffectPrototype"},             {"HPF2Effect", "HPF2EffectPrototype"},
    {"LPF2Effect", "LPF2EffectPrototype"},             {"Reverb1Effect", "Reverb1EffectPrototype"},
    {"TremoloEffect", "TremoloEffectPrototype"},       {"PeakEQEffect", "PeakEQEffectPrototype"},
    {"HiShelfEffect", "HiShelfEffectPrototype"},       {"LoShelfEffect", "LoShelfEffectPrototype"},
    {"EQEffect", "EQEffectPrototype"},                 {"CompressorEffect", "CompressorEffectPrototype"},
};
Prototype g_EffectPrototypes[std::size(kClasses)];

// ---- EQ bands

constexpr const char* kBandNames[8] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
struct BandDefault {
  int32_t type;
  double frequency;
  int32_t secondRow;    // 2 q for the cuts, 3 gain for the shelves and peaks
  double second;        // q, or gain in dB without a parameter struct
  double secondWithParams;
};
// Same order as kBandNames. For loshelf, {9, 200, 3, 12, 0} means type 9 at frequency 200 with its
// gain in row 3: 12 dB (about 3.98 linear) when no parameter struct is given, 0 dB (1.0) when one
// is given without this band.
constexpr BandDefault kBands[8] = {
    {3, 10, 2, 1, 1},        {9, 200, 3, 12, 0},   {7, 500, 3, -24, 0},  {7, 1000, 3, 0, 0},
    {7, 2000, 3, 0, 0},      {7, 3000, 3, 0, 0},   {8, 5000, 3, 18, 0},  {4, 21600, 2, 1, 1},
};

template <int Slot>
void GetBand(CScriptObject* self, CScriptObject*, RValue& r, int32_t, RValue**) {
  // Type 10 is created below only as a CAudioEQEffect, which the cast relies on.
  if (CAudioEffectStruct* e = Effect(self); e && e->effectType == 10)
    SetObject(&r, static_cast<CAudioEQEffect*>(e)->bands[Slot]);
}
constexpr vm::PropertyFn kBandGetters[8] = {&GetBand<0>, &GetBand<1>, &GetBand<2>, &GetBand<3>,
                                            &GetBand<4>, &GetBand<5>, &GetBand<6>, &GetBand<7>};

}  // namespace

void AudioBus_InitNative(CAudioBus* bus) {
  Bind(bus, &g_BusPrototype, "AudioBus", "AudioBusPrototype", kBusProperties, int32_t(std::size(kBusProperties)));
}

void AudioEffect_InitNative(CAudioEffectStruct* effect) {
  const int32_t type = effect->effectType;
  if (type < 0 || type >= int32_t(std::size(kClasses))) return;
  int32_t rows = 0;
  const AudioParamDesc* table = AudioEffect_ParamTable(type, &rows);
  vm::NativeProperty props[2 + std::size(kRowGetters)] = {{"type", &GetType, nullptr},
                                                          {"bypass", &GetEffectBypass, &SetEffectBypass}};
  vm::NativeProperty eq[2 + 8] = {props[0], props[1]};
  int32_t count = 2;
  // Starts at 1 because bypass is already in place. A table of 4 rows gives 5 properties: type,
  // bypass and rows 1 to 3.
  for (int32_t i = 1; i < rows && i < int32_t(std::size(kRowGetters)); ++i)
    props[count++] = {table[i].name, kRowGetters[i], kRowSetters[i]};
  // An EQ exposes its eight bands, without setters, in place of numbered rows: 2 + 8 = 10
  // properties.
  if (type == 10) {
    for (int32_t i = 0; i < 8; ++i) eq[2 + i] = {kBandNames[i], kBandGetters[i], nullptr};
    Bind(effect, &g_EffectPrototypes[type], kClasses[type].name, kClasses[type].prototype, eq, 10);
    return;
  }
  Bind(effect, &g_EffectPrototypes[type], kClasses[type].name, kClasses[type].prototype, props, count);
}

CAudioEQEffect::CAudioEQEffect() : CAudioEffectStruct(10) {}

int CAudioEQEffect::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  // The bands are plain pointers in this struct, so they must be reported here for the collector
  // to see them as in use.
  for (CAudioEffectStruct* band : bands)
    if (band) GC_RememberObject(band, false);
  return 1;
}

CAudioEffectStruct* AudioEffectStruct_Create(int32_t type, CScriptObject* params) {
  // The unsigned cast lets one test reject both ends: -1 becomes 4294967295.
  if (uint32_t(type) >= std::size(kClasses)) return nullptr;
  if (type != 10) {
    auto* effect = new CAudioEffectStruct(type);
    int32_t n = 0;
    const AudioParamDesc* rows = effect->GetParamTable(&n);
    for (int32_t i = 0; params != nullptr && i < n; ++i)
      effect->SetParam(i, Struct_GetRealMember(params, rows[i].name, float(rows[i].defaultValue)));
    return effect;
  }
  auto* eq = new CAudioEQEffect;
  eq->SetParam(0, Struct_GetRealMember(params, "bypass", 0));
  for (int32_t i = 0; i < 8; ++i) {
    // A band is given by a struct member of its own name; anything else gets the EQ's defaults.
    CScriptObject* source = nullptr;
    if (params != nullptr) {
      RValue v;
      // Looks only at the struct's own members, whereas Struct_GetRealMember also follows the
      // prototype chain.
      vm::JS_Object_GetOwnProperty(params, &v, kBandNames[i]);
      if (RValue_GetKind(&v) == VALUE_OBJECT) source = v.obj;
    }
    const BandDefault& d = kBands[i];
    // Recurses one level only, as no entry in kBands has type 10.
    CAudioEffectStruct* band = AudioEffectStruct_Create(d.type, source);
    eq->bands[i] = band;
    // A band given by the script keeps its own values, with its type's defaults for missing
    // members; only an absent band takes the EQ's frequency and q or gain.
    if (source == nullptr) {
      band->SetParam(1, d.frequency);
      if (d.secondRow == 2) band->SetParam(2, d.second);
      else band->SetParam(3, Audio_DbToLin(params == nullptr ? d.second : d.secondWithParams));
    }
    // Tells the collector about the new reference from the EQ to its band; needed after each store
    // into `bands`.
    GC_WriteBarrier(eq, band);
  }
  return eq;
}
