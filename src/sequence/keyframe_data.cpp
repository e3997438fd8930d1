// The fourteen keyframe-data kinds: defaults, prototype binding, marking and script properties.
#include <cmath>

#include "sequence/keyframe.h"
#include "sequence/slab_pool_internal.h"
#include "sequence/sequence.h"
#include "sequence/sequence_property.h"
#include "value/gc.h"
#include "vm/arrays.h"
#include "vm/errors.h"

namespace {

using seqprop::kNoIndex;

// Connects script access on keyframe-data objects to their C++ fields. A property call passes
// through As or AsData, which check the object before casting, then through the index check, and
// only then reads or writes the field. The constexpr tables pair property names with these
// accessors, and the constructors hand a table and a shared prototype holder to
// seqprop::BindPrototype. Curves and sequences can be held by index, so they are looked up again
// on each read and each mark. KeyframeData_Create turns a type number into the matching object.
bool Accepts(int32_t want, int32_t have) {
  // The Real properties serve the AudioEffect kind too.
  return want == have || (want == kKeyframeReal && have == kKeyframeAudioEffect);
}

// Checked downcast: null unless the object is keyframe data whose dataType fits T. The Real case
// also lets AudioEffect data through, which is a valid cast because that class derives from
// CSequenceRealKeyframeData. Callers must test the result before use.
template <class T>
T* As(CScriptObject* o) {
  if (!o || o->objectKind != OBJECT_KIND_KEYFRAME_DATA) return nullptr;
  auto* d = static_cast<CSequenceKeyframeData*>(o);
  return Accepts(T::kType, d->dataType) ? static_cast<T*>(d) : nullptr;
}

// Accepts keyframe data of whatever dataType, which suits the channel accessors because channel
// lives in the common base class.
CSequenceKeyframeData* AsData(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_KEYFRAME_DATA ? static_cast<CSequenceKeyframeData*>(o) : nullptr;
}

// ---- plain numbers and flags

void GetChannel(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceKeyframeData* d = AsData(self);
  // An early return leaves result as the caller set it. The other getters follow the same pattern.
  if (!d || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnReal(result, d->channel);
}

void SetChannel(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceKeyframeData* d = AsData(self);
  // argc is tested before args[0] is touched, since a call without a value has nothing to store.
  // The index check also precedes the store, so a refused call leaves the field unchanged.
  if (!d || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  d->channel = seqprop::ToInt32(args[0]);
}

// The field is a template argument, so each instantiation is an ordinary function whose address
// fits in a constexpr property table. The type check happens inside: spriteIndex called on Audio
// data finds no match in As and does nothing.
template <class T, int32_t T::*Field>
void GetInt(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  T* d = As<T>(self);
  if (!d || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnReal(result, d->*Field);
}

template <class T, int32_t T::*Field>
void SetInt(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  T* d = As<T>(self);
  if (!d || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  d->*Field = seqprop::ToInt32(args[0]);
}

template <class T, bool T::*Field>
void GetFlag(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  T* d = As<T>(self);
  if (!d || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  // Flags go to scripts as the reals 1.0 and 0.0.
  seqprop::ReturnReal(result, d->*Field ? 1.0 : 0.0);
}

template <class T, bool T::*Field>
void SetFlag(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  T* d = As<T>(self);
  if (!d || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  d->*Field = seqprop::ToBool(args[0]);
}

template <class T, std::string T::*Field>
void GetText(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  T* d = As<T>(self);
  if (!d || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnString(result, (d->*Field).c_str());
}

template <class T, std::string T::*Field>
void SetText(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  T* d = As<T>(self);
  if (!d || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  d->*Field = seqprop::ToText(args[0]);
}

// ---- Text alignment: two bytes of one word, read as int32 values

void ReturnInt32(RValue& out, int32_t v) {
  // The old content is freed before the fields are overwritten, otherwise whatever it held could
  // no longer be released. v64 is zeroed ahead of v32 so that no old bits stay beside the 32-bit
  // value.
  RValue_Free(&out);
  out.v64 = 0;
  out.v32 = v;
  out.flags = 0;
  out.kind = VALUE_INT32;
}

// The horizontal value is the low byte of alignment: 0x0201 reads as 1. It is returned as an
// int32, unlike the other integer properties, which go out through ReturnReal.
void GetAlignH(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  auto* d = As<CSequenceTextKeyframeData>(self);
  if (!d || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  ReturnInt32(result, int32_t(d->alignment & 0xFFu));
}

// Replaces the low byte and keeps the bits above it. The mask on the new value stops a large
// number from spilling into the vertical part: 257 is 0x101, so 1 is stored.
void SetAlignH(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  auto* d = As<CSequenceTextKeyframeData>(self);
  if (!d || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  d->alignment = (d->alignment & ~0xFFu) | (uint32_t(seqprop::ToInt32(args[0])) & 0xFFu);
}

// The vertical value sits above the low byte: 0x0201 shifted right by 8 reads as 2.
void GetAlignV(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  auto* d = As<CSequenceTextKeyframeData>(self);
  if (!d || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  ReturnInt32(result, int32_t(d->alignment) >> 8);
}

// Keeps only the low byte of the old word and rebuilds the rest. With a horizontal value of 1,
// setting 2 gives 0x0201.
void SetAlignV(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  auto* d = As<CSequenceTextKeyframeData>(self);
  if (!d || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  d->alignment = (d->alignment & 0xFFu) | ((uint32_t(seqprop::ToInt32(args[0])) & 0xFFu) << 8);
}

// ---- Real and AudioEffect value, curves

void GetRealValue(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  auto* d = As<CSequenceRealKeyframeData>(self);
  if (!d || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnReal(result, double(d->value));
}

// A plain value replaces the curve, so scripts must assign the curve after the value if they want
// both; SetCurve leaves value alone.
void SetRealValue(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  auto* d = As<CSequenceRealKeyframeData>(self);
  if (!d || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  d->value = float(seqprop::ToReal(args[0]));
  d->curve.Clear();
}

// Finds the curve reference in the kinds that have one: Real, AudioEffect (through the Real cast)
// and Colour. The pointer goes into the object itself, so it is valid only while that object
// lives. Other objects give null, and the curve accessors then do nothing.
KeyframeCurveRef* CurveOf(CScriptObject* self) {
  if (auto* r = As<CSequenceRealKeyframeData>(self)) return &r->curve;
  if (auto* c = As<CSequenceColourKeyframeData>(self)) return &c->curve;
  return nullptr;
}

void GetCurve(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  KeyframeCurveRef* ref = CurveOf(self);
  if (!ref || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnObject(result, ref->Get());
}

// Takes either a curve object or a curve index. The object form is tried first, and only a value
// that is not such an object is converted to a number.
void SetCurve(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  KeyframeCurveRef* ref = CurveOf(self);
  if (!ref || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  if (auto* c = static_cast<CAnimationCurve*>(seqprop::ObjectOfKind(args[0], OBJECT_KIND_ANIMCURVE))) {
    // Index -1 marks a curve that cannot be found by number, so the reference keeps the pointer
    // itself. A curve with an index is stored by index alone, and KeyframeCurveRef::Get looks it
    // up on each use.
    if (c->index == -1) *ref = KeyframeCurveRef{-1, c};
    else *ref = KeyframeCurveRef{c->index, nullptr};
    seqprop::WriteBarrier(self, c);
    return;
  }
  CAnimationCurve* c = AnimationCurve_Get(seqprop::ToInt32(args[0]));
  // The lookup is tested before the reference is changed, so a bad index raises the error and the
  // previous curve stays in place.
  if (!c) {
    vm::RuntimeError("Invalid curve passed to curve property of keyframe channel");
    return;
  }
  *ref = KeyframeCurveRef{c->index, nullptr};
  // Marking this object reaches the curve even when only its index is stored, so the collector is
  // told about the new link in both forms.
  seqprop::WriteBarrier(self, c);
}

// ---- Colour: [alpha, red, green, blue] as reals from 0 to 1

constexpr int kColourShift[4] = {24, 0, 8, 16};  // alpha, red, green, blue

// Picks byte i of the packed colour in the order alpha, red, green, blue and scales it to 0 to 1.
// For 0xFF0000FF, alpha and red give 1 while green and blue give 0. The result is rounded to float
// precision before it is widened again.
double ColourComponent(uint32_t colour, int i) {
  return double(float(double((colour >> kColourShift[i]) & 0xFFu) / 255.0));
}

// With an index it returns one component, without one an array of four.
void GetColour(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  auto* d = As<CSequenceColourKeyframeData>(self);
  if (!d) return;
  const int32_t index = seqprop::GetterIndex(argc, args);
  if (index != kNoIndex) {
    // The unsigned comparison covers both ends at once: -2 becomes 4294967294 and fails just as 4
    // does.
    if (uint32_t(index) >= 4u) {
      vm::RuntimeError("trying to access index %d from an array with 4 elements", index);
      return;
    }
    seqprop::ReturnReal(result, ColourComponent(d->colour, index));
    return;
  }
  vm::Array_MakeEmpty(&result);
  // Filled from the highest index down, so the first write already lands on the last element.
  for (int i = 3; i >= 0; --i) {
    RValue cell;
    RValue_SetReal(&cell, ColourComponent(d->colour, i));
    vm::Array_SetElement(&result, &cell, nullptr, i);
  }
}

// Scales a component to a byte, cutting off the fraction: 0.5 gives 127.5 and is stored as 127.
// Values above 1 wrap because only the low byte is kept: 2.0 gives 510, or 0x1FE, and leaves 0xFE.
uint32_t ComponentByte(double v) {
  const double scaled = v * 255.0;
  if (!(scaled > 0)) return 0;  // negative and NaN
  // Converting a double outside the uint32 range is undefined in C++, so huge values and infinity
  // are answered here, before the cast.
  if (scaled >= 4294967295.0) return 0xFFu;
  return uint32_t(scaled) & 0xFFu;
}

// Accepts an array of exactly four components or a packed number. A wrong array raises an error
// before colour or curve is touched.
void SetColour(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  auto* d = As<CSequenceColourKeyframeData>(self);
  if (!d || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  const RValue* v = args[0];
  if (RValue_GetKind(v) == VALUE_ARRAY) {
    const RefArray* a = v->arr;
    if (!a || !a->items || a->length != 4) {
      vm::RuntimeError("Invalid array passed to color property");
      return;
    }
    // Builds the word apart from the field, using the same byte order as ColourComponent: [1, 1,
    // 0, 0] becomes 0xFF0000FF.
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) packed |= ComponentByte(seqprop::ToReal(&a->items[i])) << kColourShift[i];
    d->colour = packed;
  } else {
    // A number is taken as the packed word unchanged, so its top byte is alpha: 255 means full red
    // with alpha 0.
    d->colour = uint32_t(seqprop::ToInt32(v));
  }
  // Both forms drop the curve, as SetRealValue does.
  d->curve.Clear();
}

// ---- Sequence

void GetSequence(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  auto* d = As<CSequenceSequenceKeyframeData>(self);
  if (!d || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  // Only the index is stored, so the object is looked up on every read.
  seqprop::ReturnObject(result, Sequence_Get(d->sequence));
}

// Takes a sequence object or an index, and keeps the index in either case. An index that finds no
// sequence raises an error and leaves the old one in place.
void SetSequence(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  auto* d = As<CSequenceSequenceKeyframeData>(self);
  if (!d || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  if (CScriptObject* o = seqprop::ObjectOfKind(args[0], OBJECT_KIND_SEQUENCE)) {
    d->sequence = static_cast<CSequence*>(o)->index;
    return;
  }
  const int32_t index = seqprop::ToInt32(args[0]);
  if (!Sequence_Get(index)) {
    vm::RuntimeError("Invalid sequence passed to sequence property of keyframe channel");
    return;
  }
  d->sequence = index;
}

// ---- MessageEvent

void GetEvents(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  auto* d = As<CSequenceMessageEventKeyframeData>(self);
  if (!d) return;
  const int32_t n = int32_t(d->events.size());
  const int32_t index = seqprop::GetterIndex(argc, args);
  // An indexed read is bounds-checked against the current list, so on an empty list every index is
  // an error.
  if (index != kNoIndex) {
    if (index < 0 || index >= n) {
      vm::RuntimeError("Trying to access entry %d in an array with %d elements", index, n);
      return;
    }
    seqprop::ReturnString(result, d->events[size_t(index)].c_str());
    return;
  }
  vm::Array_MakeEmpty(&result);
  for (int32_t i = n - 1; i >= 0; --i) {
    RValue cell;
    // cell must hold a valid value before SetValueString writes to it, and it is freed at the end
    // of each pass so that its string is not left behind.
    RValue_SetUndefined(&cell);
    SetValueString(&cell, d->events[size_t(i)].c_str());
    vm::Array_SetElement(&result, &cell, nullptr, i);
    RValue_Free(&cell);
  }
}

// Replaces the whole list at once; single elements cannot be assigned. A value that is not an
// array is ignored without an error, while an empty array clears the list.
void SetEvents(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  auto* d = As<CSequenceMessageEventKeyframeData>(self);
  if (!d || argc < 1) return;
  if (seqprop::SetterIndex(argc, args) != kNoIndex) {
    vm::RuntimeError("Can't currently set an individual element of the events property");
    return;
  }
  const RValue* v = args[0];
  if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) return;
  const RefArray* a = v->arr;
  const int32_t n = a->length > 0 ? a->length : 0;
  // A missing items pointer matters only when there are elements to read, so an empty array
  // without storage is still accepted.
  if (n > 0 && !a->items) {
    vm::RuntimeError("Invalid array passed to events property");
    return;
  }
  // Collected in a local list and moved into place only after every entry has passed. If entry 2
  // of 3 is not a string, the error leaves the old events whole.
  std::vector<std::string> events;
  events.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const RValue* e = &a->items[i];
    if (RValue_GetKind(e) != VALUE_STRING || !e->str) {
      vm::RuntimeError("Entry %d in array passed to events property is not a string", i);
      return;
    }
    // A string without text becomes an empty entry, because std::string must not be built from a
    // null pointer.
    events.emplace_back(e->str->text ? e->str->text : "");
  }
  d->events = std::move(events);
}

// ---- the bindings

constexpr vm::NativeProperty kBaseProperties[] = {{"channel", &GetChannel, &SetChannel}};

using Graphic = CSequenceGraphicKeyframeData;
constexpr vm::NativeProperty kGraphicProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"spriteIndex", &GetInt<Graphic, &Graphic::spriteIndex>, &SetInt<Graphic, &Graphic::spriteIndex>},
};
using Audio = CSequenceAudioKeyframeData;
constexpr vm::NativeProperty kAudioProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"soundIndex", &GetInt<Audio, &Audio::soundIndex>, &SetInt<Audio, &Audio::soundIndex>},
    {"emitterIndex", &GetInt<Audio, &Audio::emitterIndex>, &SetInt<Audio, &Audio::emitterIndex>},
    {"playbackMode", &GetInt<Audio, &Audio::playbackMode>, &SetInt<Audio, &Audio::playbackMode>},
};
// Used for Real and AudioEffect data alike; the accessors accept both through As.
constexpr vm::NativeProperty kRealProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"value", &GetRealValue, &SetRealValue},
    {"curve", &GetCurve, &SetCurve},
};
// Both spellings lead to the same pair of accessors, so they read and write one field.
constexpr vm::NativeProperty kColourProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"color", &GetColour, &SetColour},
    {"colour", &GetColour, &SetColour},
    {"curve", &GetCurve, &SetCurve},
};
using Bool = CSequenceBoolKeyframeData;
constexpr vm::NativeProperty kBoolProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"value", &GetFlag<Bool, &Bool::value>, &SetFlag<Bool, &Bool::value>},
};
using String = CSequenceStringKeyframeData;
constexpr vm::NativeProperty kStringProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"value", &GetText<String, &String::value>, &SetText<String, &String::value>},
};
constexpr vm::NativeProperty kSequenceProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"sequence", &GetSequence, &SetSequence},
};
using Frames = CSequenceSpriteFramesKeyframeData;
constexpr vm::NativeProperty kSpriteFramesProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"imageIndex", &GetInt<Frames, &Frames::imageIndex>, &SetInt<Frames, &Frames::imageIndex>},
};
using Inst = CSequenceInstanceKeyframeData;
constexpr vm::NativeProperty kInstanceProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"objectIndex", &GetInt<Inst, &Inst::objectIndex>, &SetInt<Inst, &Inst::objectIndex>},
};
constexpr vm::NativeProperty kMessageEventProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"events", &GetEvents, &SetEvents},
};
using Text = CSequenceTextKeyframeData;
// alignmentV and alignmentH are two views of the single alignment word, and each setter preserves
// the other's byte.
constexpr vm::NativeProperty kTextProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"text", &GetText<Text, &Text::text>, &SetText<Text, &Text::text>},
    {"wrap", &GetFlag<Text, &Text::wrap>, &SetFlag<Text, &Text::wrap>},
    {"alignmentV", &GetAlignV, &SetAlignV},
    {"alignmentH", &GetAlignH, &SetAlignH},
    {"fontIndex", &GetInt<Text, &Text::fontIndex>, &SetInt<Text, &Text::fontIndex>},
};
using Particle = CSequenceParticleKeyframeData;
constexpr vm::NativeProperty kParticleProperties[] = {
    {"channel", &GetChannel, &SetChannel},
    {"particleSystemIndex", &GetInt<Particle, &Particle::particleSystemIndex>,
     &SetInt<Particle, &Particle::particleSystemIndex>},
};

// One shared prototype per binding, stamped with the globals' release count: after the shutdown
// releases the globals, the next game's first object of a kind makes it again, so none outlives
// its game.
seqprop::PrototypeHolder g_Base, g_Graphic, g_Audio, g_Real, g_Colour, g_Bool, g_String, g_Sequence, g_SpriteFrames,
    g_Instance, g_MessageEvent, g_Text, g_Particle, g_AudioEffect;

// Reports the curve to the collector whether it is held by index or by pointer; both are tested,
// and an empty reference reports nothing. The constant 1 lets the Mark methods return this call
// directly once the object itself has been marked.
int MarkCurve(const KeyframeCurveRef& ref) {
  if (CAnimationCurve* c = AnimationCurve_Get(ref.index)) GC_RememberObject(c, false);
  if (ref.curve) GC_RememberObject(ref.curve, false);
  return 1;
}

}  // namespace

// Two closed ranges with a gap: 7 and 13 pass, 8 to 12 do not. A new kind needs its number covered
// here as well as a case in KeyframeData_Create.
bool KeyframeType_IsCreatable(int32_t type) { return (type >= 1 && type <= 7) || (type >= 13 && type <= 18); }
// AudioEffect is named separately, so code that must admit it has to use this test rather than
// KeyframeType_IsCreatable.
bool KeyframeType_IsValid(int32_t type) { return KeyframeType_IsCreatable(type) || type == kKeyframeAudioEffect; }

// A direct pointer wins over the index. A reference such as {-1, c} yields c itself, while {5,
// nullptr} yields whatever AnimationCurve_Get finds for 5 at that moment.
CAnimationCurve* KeyframeCurveRef::Get() const {
  if (curve) return curve;
  return AnimationCurve_Get(index);
}

RUNNER_SEQUENCE_POOLED_OBJECT_DEFINE(CSequenceKeyframeData)

void CSequenceKeyframeData::InitPrototype() {
  seqprop::BindPrototype(this, g_Base, "SequenceKeyframeData", "SequenceKeyframeDataPrototype", kBaseProperties);
}

// Defines the default constructor and the binding for a kind with nothing special to do. Name must
// be a string literal, since the prototype's name is made by joining it with "Prototype". Real,
// AudioEffect and Moment are written out by hand because their construction or binding differs.
#define RUNNER_KEYFRAME_DATA_BINDING(Class, Holder, Name, Table)                      \
  Class::Class() : CSequenceKeyframeData(kType) { Class::InitPrototype(); }            \
  void Class::InitPrototype() { seqprop::BindPrototype(this, Holder, Name, Name "Prototype", Table); }

RUNNER_KEYFRAME_DATA_BINDING(CSequenceGraphicKeyframeData, g_Graphic, "SequenceGraphicKeyframeData", kGraphicProperties)
RUNNER_KEYFRAME_DATA_BINDING(CSequenceAudioKeyframeData, g_Audio, "SequenceAudioKeyframeData", kAudioProperties)
RUNNER_KEYFRAME_DATA_BINDING(CSequenceColourKeyframeData, g_Colour, "SequenceColourKeyframeData", kColourProperties)
RUNNER_KEYFRAME_DATA_BINDING(CSequenceBoolKeyframeData, g_Bool, "SequenceBoolKeyframeData", kBoolProperties)
RUNNER_KEYFRAME_DATA_BINDING(CSequenceStringKeyframeData, g_String, "SequenceStringKeyframeData", kStringProperties)
RUNNER_KEYFRAME_DATA_BINDING(CSequenceSequenceKeyframeData, g_Sequence, "SequenceSequenceKeyframeData",
                             kSequenceProperties)
RUNNER_KEYFRAME_DATA_BINDING(CSequenceSpriteFramesKeyframeData, g_SpriteFrames, "SequenceSpriteFramesKeyframeData",
                             kSpriteFramesProperties)
RUNNER_KEYFRAME_DATA_BINDING(CSequenceInstanceKeyframeData, g_Instance, "SequenceInstanceKeyframeData",
                             kInstanceProperties)
RUNNER_KEYFRAME_DATA_BINDING(CSequenceMessageEventKeyframeData, g_MessageEvent, "SequenceMessageEventKeyframeData",
                             kMessageEventProperties)
RUNNER_KEYFRAME_DATA_BINDING(CSequenceTextKeyframeData, g_Text, "SequenceTextKeyframeData", kTextProperties)
RUNNER_KEYFRAME_DATA_BINDING(CSequenceParticleKeyframeData, g_Particle, "SequenceParticleKeyframeData",
                             kParticleProperties)
#undef RUNNER_KEYFRAME_DATA_BINDING

CSequenceRealKeyframeData::CSequenceRealKeyframeData() : CSequenceRealKeyframeData(kType) {
  // The constructor taking a type does the setup shared with AudioEffect and with a reader's run;
  // each of those constructors then adds its own binding.
  CSequenceRealKeyframeData::InitPrototype();
}
// Fallback for the run constructor when seqprop::BindNextInRun returns false. It uses the same
// holder, names and table as InitPrototype, and the two must stay in step or loaded keys would
// differ from those made singly.
void CSequenceRealKeyframeData::BindInRun(seqprop::PrototypeRun& run) {
  seqprop::BindPrototypeInRun(this, run, g_Real, "SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype",
                              kRealProperties);
}
void CSequenceRealKeyframeData::InitPrototype() {
  seqprop::BindPrototype(this, g_Real, "SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype",
                         kRealProperties);
}
// When the base class returns 0, marking stops here and the reference is not followed. Otherwise
// the sequence is found by its index and reported, because the index alone would not keep it
// alive.
int CSequenceSequenceKeyframeData::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  if (CSequence* s = Sequence_Get(sequence)) GC_RememberObject(s, false);
  return 1;
}

int CSequenceRealKeyframeData::Mark(uint8_t* bitmap, int32_t bits) {
  return CScriptObject::Mark(bitmap, bits) ? MarkCurve(curve) : 0;
}

// Passes its own kType up to the Real constructor, so dataType says AudioEffect although the
// fields are Real's. It binds a prototype of its own with the Real property table.
CSequenceAudioEffectKeyframeData::CSequenceAudioEffectKeyframeData() : CSequenceRealKeyframeData(kType) {
  CSequenceAudioEffectKeyframeData::InitPrototype();
}
void CSequenceAudioEffectKeyframeData::InitPrototype() {
  seqprop::BindPrototype(this, g_AudioEffect, "SequenceAudioEffectKeyframeData",
                         "SequenceAudioEffectKeyframeDataPrototype", kRealProperties);
}

// Same steps as for Real data, since a colour can also be driven by a curve.
int CSequenceColourKeyframeData::Mark(uint8_t* bitmap, int32_t bits) {
  return CScriptObject::Mark(bitmap, bits) ? MarkCurve(curve) : 0;
}

CSequenceMomentKeyframeData::CSequenceMomentKeyframeData() : CSequenceKeyframeData(kType) {
  // Moment data has no table of its own: it shares the base prototype, whose only native property
  // is channel.
  CSequenceKeyframeData::InitPrototype();
  // Valid only within the scope it was found in, so it may outlive a game.
  static seqprop::CachedSlot slot;
  // event is a script variable added to each object, not a C++ field, and starts at -1. It is
  // added only when the object's flags allow new variables.
  if (flags & kObjectExtensible) AddInt(seqprop::NameSlot("event", slot), -1, 0);
}

// Each constructor sets its dataType and binds its prototype, so the object is ready for scripts
// on return. An unknown type gives null instead of an error, and callers must check for it.
CSequenceKeyframeData* KeyframeData_Create(int32_t type) {
  switch (type) {
    case kKeyframeGraphic: return new CSequenceGraphicKeyframeData;
    case kKeyframeAudio: return new CSequenceAudioKeyframeData;
    case kKeyframeReal: return new CSequenceRealKeyframeData;
    case kKeyframeColour: return new CSequenceColourKeyframeData;
    case kKeyframeBool: return new CSequenceBoolKeyframeData;
    case kKeyframeString: return new CSequenceStringKeyframeData;
    case kKeyframeSequence: return new CSequenceSequenceKeyframeData;
    case kKeyframeSpriteFrames: return new CSequenceSpriteFramesKeyframeData;
    case kKeyframeInstance: return new CSequenceInstanceKeyframeData;
    case kKeyframeMessageEvent: return new CSequenceMessageEventKeyframeData;
    case kKeyframeMoment: return new CSequenceMomentKeyframeData;
    case kKeyframeText: return new CSequenceTextKeyframeData;
    case kKeyframeParticle: return new CSequenceParticleKeyframeData;
    case kKeyframeAudioEffect: return new CSequenceAudioEffectKeyframeData;
    default: return nullptr;
  }
}
