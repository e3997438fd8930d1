// Tracks: construction by type, the track map, attributes and links, sub-track lists, sprite
// frames, the audio bus and its effects, marking and release, and the script properties.
#include "sequence/track.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/frontend/audio_frontend.h"
#include "sequence/slab_pool_internal.h"
#include "sequence/sequence.h"
#include "sequence/sequence_property.h"
#include "value/gc.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace {

using seqprop::kNoIndex;

// Several names may carry one id: "rotation" and "image_angle" both give 8, so code that works
// from the id treats the two spellings alike.
struct ParameterName {
  const char* name;
  int32_t id;
};
// Names are compared with strcmp, so case counts: the shadow entries are spelled "textEffect_"
// with a capital E while the thickness, glow and outline entries use "texteffect_". A name in the
// wrong case gets id 0.
constexpr ParameterName kParameterNames[] = {
    {"gain", 5},
    {"pitch", 6},
    {"falloff", 7},
    {"rotation", 8},
    {"image_angle", 8},
    {"blend_add", 9},
    {"blend_multiply", 10},
    {"image_blend", 10},
    {"mask", 12},
    {"subject", 13},
    {"position", 14},
    {"scale", 15},
    {"origin", 16},
    {"image_speed", 17},
    {"image_index", 18},
    {"frameSize", 20},
    {"frame_size", 20},
    {"characterSpacing", 21},
    {"character_spacing", 21},
    {"lineSpacing", 22},
    {"line_spacing", 22},
    {"paragraphSpacing", 23},
    {"paragraph_spacing", 23},
    {"texteffect_thickness", 24},
    {"texteffect_coreColour", 25},
    {"texteffect_glowStart", 26},
    {"texteffect_glowEnd", 27},
    {"texteffect_glowColour", 28},
    {"texteffect_outlineDist", 29},
    {"texteffect_outlineColour", 30},
    {"textEffect_shadowSoftness", 31},
    {"textEffect_shadowOffset", 32},
    {"textEffect_shadowColour", 33},
    {"audioEffect_bus", 34},
    {"audioEffect_bitcrusher", 35},
    {"audioEffect_compressor", 36},
    {"audioEffect_delay", 37},
    {"audioEffect_gain", 38},
    {"audioEffect_hishelf", 39},
    {"audioEffect_hpf2", 40},
    {"audioEffect_loshelf", 41},
    {"audioEffect_lpf2", 42},
    {"audioEffect_peakeq", 43},
    {"audioEffect_reverb1", 44},
    {"audioEffect_tremolo", 45},
};
// Effect types of the parameter ids 35..45.
constexpr int32_t kEffectOfParameter[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};

// Kind names in the order the data-file reader compares them.
struct KindName {
  const char* name;
  int32_t type;
};
constexpr KindName kKindNames[] = {
    {"RealTrack", kTrackReal},         {"GraphicTrack", kTrackGraphic},
    {"InstanceTrack", kTrackInstance}, {"ParticleTrack", kTrackParticle},
    {"ColourTrack", kTrackColour},     {"SpriteFramesTrack", kTrackSpriteFrames},
    {"SequenceTrack", kTrackSequence}, {"AudioTrack", kTrackAudio},
    {"TextTrack", kTrackText},         {"GroupTrack", kTrackGroup},
    {"ClipMaskTrack", kTrackClipMask}, {"ClipMask_Mask", kTrackClipMaskMask},
    {"ClipMask_Subject", kTrackClipMaskSubject}, {"StringTrack", kTrackString},
    {"BoolTrack", kTrackBool},         {"AudioEffectTrack", kTrackAudioEffect},
};

// The map holds plain pointers and owns no track. A track enters itself in its constructor and
// takes itself out when it is released or destroyed.
struct TrackGlobals {
  TrackIdMap map{8};
  int32_t idCounter = 0;
};
TrackGlobals& G() {
  static TrackGlobals g;
  return g;
}

seqprop::PrototypeHolder g_TrackPrototype, g_ClipMaskPrototype, g_RealPrototype, g_ColourPrototype,
    g_AudioEffectPrototype;

CSequenceTrack* AsTrack(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_SEQUENCE_TRACK ? static_cast<CSequenceTrack*>(o) : nullptr;
}

// Returns an integer value instead of the real that seqprop::ReturnReal gives. The old value is
// freed before its bits are overwritten, and v64 is zeroed before v32 is written, since the other
// order would wipe the number.
void ReturnInt32(RValue& out, int32_t v) {
  RValue_Free(&out);
  out.v64 = 0;
  out.v32 = v;
  out.flags = 0;
  out.kind = VALUE_INT32;
}

// ---- properties of every track

void GetType(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnReal(result, t->type);
}

void GetName(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnString(result, t->name.c_str());
}

// The name decides the sub-type, so both change together here and subType has no setter of its
// own. Renaming a track to "image_angle" makes its subType 8; a name outside the table makes it 0.
void SetName(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (!t || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  t->name = seqprop::ToText(args[0]);
  t->subType = Track_ParameterId(t->name.c_str());
}

void GetSubType(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnReal(result, t->subType);
}

// The unsigned bits are returned as a signed integer, matching the setter's conversion: writing -1
// stores 0xFFFFFFFF and reads back as -1.
void GetTraits(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) ReturnInt32(result, int32_t(t->traits));
}

void SetTraits(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && argc >= 1 && !seqprop::RefuseIndex(seqprop::SetterIndex(argc, args)))
    t->traits = uint32_t(seqprop::ToInt32(args[0]));
}

// Copies the linked list, head first, into the array form that GetList takes. The result is a
// snapshot: later changes to the sub-tracks do not show in it.
std::vector<CScriptObject*> SubTrackList(const CSequenceTrack* t) {
  std::vector<CScriptObject*> list;
  for (CSequenceTrack* s = t->subTracks.head; s; s = s->next) list.push_back(s);
  return list;
}

void GetTracks(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (!t) return;
  const std::vector<CScriptObject*> list = SubTrackList(t);
  seqprop::GetList(result, list.data(), int32_t(list.size()), seqprop::GetterIndex(argc, args));
}

bool IsTrack(const CScriptObject* o, const void*) { return o->objectKind == OBJECT_KIND_SEQUENCE_TRACK; }

void SetTracks(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (!t || argc < 1) return;
  if (seqprop::SetterIndex(argc, args) != kNoIndex) {
    vm::RuntimeError("Can't currently set an individual element of the tracks property");
    return;
  }
  // The array is checked in full before SetSubTracks touches anything, so a refused value leaves
  // the old sub-tracks in place.
  std::vector<CSequenceTrack*> tracks;
  if (!Track_ReadTrackArray(args[0], t, tracks)) return;
  t->SetSubTracks(tracks);
}

void GetVisible(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnReal(result, t->IsVisible());
}

void SetVisible(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && argc >= 1 && !seqprop::RefuseIndex(seqprop::SetterIndex(argc, args)))
    t->SetVisible(seqprop::ToBool(args[0]));
}

void GetEnabled(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnReal(result, t->IsEnabled());
}

void SetEnabled(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && argc >= 1 && !seqprop::RefuseIndex(seqprop::SetterIndex(argc, args)))
    t->SetEnabled(seqprop::ToBool(args[0]));
}

// Tests the resolved track, not the link attribute: a link whose target id is not in the track map
// reads as 0.
void GetLinked(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args)))
    seqprop::ReturnReal(result, t->GetLinkedTrack() ? 1 : 0);
}

void GetLinkedTrack(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (t && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnObject(result, t->GetLinkedTrack());
}

// The store is found through the link chain, so a linked track lists the keys of the track at the
// end of its chain. Without a store the answer is the real -1, whatever index came along.
void GetKeyframes(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (!t) return;
  CSequenceKeyframeStore* s = t->GetKeyframeStore();
  if (!s) {
    seqprop::ReturnReal(result, -1);
    return;
  }
  // Reinterpreting the pointer array works only while the CScriptObject part of a keyframe lies at
  // the start of the object. A keyframe class with another base placed first would need its
  // pointers converted one by one.
  seqprop::GetList(result, reinterpret_cast<CScriptObject* const*>(s->keyframes), s->count,
                   seqprop::GetterIndex(argc, args));
}

// The write follows links as the read does: assigning keyframes to a linked track replaces the
// keys of the track its chain ends at, and so those of the other tracks linked to that one.
void SetKeyframes(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (!t || argc < 1) return;
  if (seqprop::SetterIndex(argc, args) != kNoIndex) {
    vm::RuntimeError("Can't currently set an individual element of the keyframes property");
    return;
  }
  CSequenceKeyframeStore* s = t->GetKeyframeStore();
  // There is no store for a track made without one, such as a group, or when the links form a
  // loop.
  if (!s) {
    vm::RuntimeError("Track data is corrupted");
    return;
  }
  s->AssignKeyframes(args[0]);
}

// ---- clip masks

template <int32_t PartType>
void GetPart(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  // The parts of a clip mask are ordinary sub-tracks told apart by type, so they also appear in
  // the tracks property. The first one of the wanted type counts.
  CSequenceTrack* t = AsTrack(self);
  if (!t || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  for (CSequenceTrack* s = t->subTracks.head; s; s = s->next) {
    if (s->type == PartType) {
      seqprop::ReturnObject(result, s);
      return;
    }
  }
  seqprop::ReturnReal(result, -1);
}

template <int32_t PartType>
void SetPart(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (!t || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  // A value that is no track reference ends up as null here and is refused below, so this property
  // can replace a part but not remove it.
  CSequenceTrack* part = AsTrack(seqprop::ObjectOfKind(args[0], OBJECT_KIND_SEQUENCE_TRACK));
  // A track that holds this clip mask cannot become its part.
  if (!part || part->type != PartType || part == t || part->IsAncestorOf(t)) {
    vm::RuntimeError(PartType == kTrackClipMaskMask ? "Attempting to set mask track to an invalid value"
                                                    : "Attempting to set subject track to an invalid value");
    return;
  }
  // The cast depends on this setter being listed in kClipMaskProperties alone, the table that
  // CSequenceClipMaskTrack binds. Do not add it to another class's table.
  static_cast<CSequenceClipMaskTrack*>(t)->SetPart(part);
}

// ---- parameter tracks

void GetInterpolation(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (!t || !t->IsParameterTrack() || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnReal(result, static_cast<CSequenceParameterTrack*>(t)->interpolation);
}

void SetInterpolation(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceTrack* t = AsTrack(self);
  if (!t || !t->IsParameterTrack() || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  const RValue* v = args[0];
  // A real that is no integer (NaN, infinities, out of range) is out of bounds as it stands.
  const bool real = RValue_GetKind(v) == VALUE_REAL;
  // The range test is negated as a whole because NaN makes both comparisons false, which then
  // leads to the message. Testing for "too small or too large" instead would let NaN through to
  // the conversion.
  if (real && !(v->val > -2147483649.0 && v->val < 2147483648.0)) {
    seqprop::OutOfRangeSetting("Trying to set interpolation property of track to out-of-bounds value %f\n", v->val);
    return;
  }
  const int32_t mode = seqprop::ToInt32(v);
  // The unsigned cast checks both ends at once: -1 becomes 4294967295 and fails just as 2 does.
  // Modes 0 and 1 pass.
  if (uint32_t(mode) > 1) {
    seqprop::OutOfRangeSetting("Trying to set interpolation property of track to out-of-bounds value %f\n",
                               real ? v->val : double(mode));
    return;
  }
  static_cast<CSequenceParameterTrack*>(t)->interpolation = mode;
}

// The properties shared by the three tables below, kept in one macro so that the tables cannot
// drift apart. An entry added here reaches the plain, clip-mask and parameter tracks together.
#define RUNNER_TRACK_PROPERTIES                                                                   \
  {"type", &GetType, nullptr}, {"name", &GetName, &SetName}, {"subType", &GetSubType, nullptr},   \
      {"traits", &GetTraits, &SetTraits}, {"tracks", &GetTracks, &SetTracks},                     \
      {"visible", &GetVisible, &SetVisible}, {"enabled", &GetEnabled, &SetEnabled},               \
      {"linked", &GetLinked, nullptr}, {"linkedTrack", &GetLinkedTrack, nullptr},                 \
      {"keyframes", &GetKeyframes, &SetKeyframes}

constexpr vm::NativeProperty kTrackProperties[] = {RUNNER_TRACK_PROPERTIES};
constexpr vm::NativeProperty kClipMaskProperties[] = {
    RUNNER_TRACK_PROPERTIES,
    {"mask", &GetPart<kTrackClipMaskMask>, &SetPart<kTrackClipMaskMask>},
    {"subject", &GetPart<kTrackClipMaskSubject>, &SetPart<kTrackClipMaskSubject>}};
constexpr vm::NativeProperty kParameterProperties[] = {RUNNER_TRACK_PROPERTIES,
                                                       {"interpolation", &GetInterpolation, &SetInterpolation}};
#undef RUNNER_TRACK_PROPERTIES
// Adding a shared property raises all three counts by one; adding one to a single table raises
// that count alone.
static_assert(std::size(kTrackProperties) == 10 && std::size(kClipMaskProperties) == 12 &&
              std::size(kParameterProperties) == 11);

// Store-bearing tracks of the plain class.
template <int32_t Type>
struct CSequenceTrackOf : CSequenceTrack {
  // The track type is passed on as the keyframe kind, so this template suits only types whose
  // number is also the number of their keyframe kind. No prototype is bound here; Track_Create
  // does that after construction.
  CSequenceTrackOf() : CSequenceTrack(Type) { MakeStore(Type); }
};
// Clip-mask parts and groups: no store.
template <int32_t Type>
struct CSequenceStorelessTrack : CSequenceTrack {
  CSequenceStorelessTrack() : CSequenceTrack(Type) {}
};

}  // namespace

// ---- names

int32_t Track_ParameterId(const char* name) {
  // Searches the table from the top. Null and unknown names both give 0, which no entry uses, the
  // lowest id being 5.
  if (!name) return 0;
  for (const ParameterName& p : kParameterNames)
    if (std::strcmp(p.name, name) == 0) return p.id;
  return 0;
}

// The lowest supported id maps to effect type 0, so "no effect" has to be -1. For example, 37
// (audioEffect_delay) reads entry 2 and gives 1, while 34 (audioEffect_bus) lies outside the range
// and gives -1.
int32_t Track_EffectTypeOf(int32_t parameterId) {
  return parameterId >= 35 && parameterId <= 45 ? kEffectOfParameter[parameterId - 35] : -1;
}

int32_t Track_TypeOfKindName(const char* name) {
  if (!name) return 0;
  for (const KindName& k : kKindNames)
    if (std::strcmp(k.name, name) == 0) return k.type;
  return 0;
}

// ---- globals

TrackIdMap& SequenceTrackMap() { return G().map; }
// Handed out by reference, so a caller can read or move the id that the next track will get.
int32_t& SequenceTrackIdCounter() { return G().idCounter; }

// FindValue points into the map's own slots, so the track pointer is copied out at once rather
// than handing on an address that a later insertion could invalidate.
CSequenceTrack* Track_Find(int32_t id) {
  CSequenceTrack** t = G().map.FindValue(id);
  return t ? *t : nullptr;
}

// The map keeps its slot array across a reset: the next load makes about as many tracks again, and
// regrowing from 8 slots cost a rebuild per doubling. Nothing walks the map, so its capacity is unseen.
void SequenceTrackMap_Reset() {
  if (G().map.capacity() > 0)
    G().map.Clear();
  else
    G().map.Init(8);
  // Numbering starts again at 0, so a track made before the reset can share its id with a newer
  // one. That is why the destructor and Release compare the mapped pointer with this before
  // removing an entry.
  G().idCounter = 0;
}

// Turns a script array into a track list fit for SetSubTracks. A null holder skips the test for a
// track being placed under itself; duplicates are refused either way. Whenever the result is
// false, out is empty.
bool Track_ReadTrackArray(const RValue* value, const CSequenceTrack* holder, std::vector<CSequenceTrack*>& out) {
  out.clear();
  std::vector<CScriptObject*> list;
  if (!seqprop::ReadObjectList(value, "Invalid array passed to tracks property",
                               "Entry %d in array passed to tracks property is not a track", &IsTrack, nullptr, list))
    return false;
  for (size_t i = 0; i < list.size(); ++i) {
    auto* t = static_cast<CSequenceTrack*>(list[i]);
    // A track can sit in one place of one list, and never under itself.
    bool refused = holder && (t == holder || t->IsAncestorOf(holder));
    // Compares with all earlier entries, so the later copy is the one reported: for [a, b, a] the
    // message names entry 2. The cost grows with the square of the length, 6 comparisons for 4
    // distinct tracks.
    for (size_t j = 0; j < i && !refused; ++j) refused = list[j] == t;
    if (refused) {
      vm::RuntimeError("Entry %d in array passed to tracks property is not a track", int32_t(i));
      out.clear();
      return false;
    }
    out.push_back(t);
  }
  return true;
}

// ---- construction

RUNNER_SEQUENCE_POOLED_OBJECT_DEFINE(CSequenceTrack)

CSequenceTrack::CSequenceTrack() : CSequenceTrack(0) {}

// Takes the next id and registers the track under it, so links can find it by number from here on.
// The prototype is not bound yet: that is left to the derived constructors or to Track_Create.
CSequenceTrack::CSequenceTrack(int32_t trackType) : trackId(G().idCounter++), type(trackType) {
  objectKind = OBJECT_KIND_SEQUENCE_TRACK;
  G().map.Insert(trackId, this);
}

// The barrier tells the generational collector about the new reference, as the store may be in a
// younger generation than the track. Without it a collection could miss a store that is reachable
// through this track alone.
void CSequenceTrack::MakeStore(int32_t kind) {
  keyframeStore = KeyframeStore_Create(kind);
  seqprop::WriteBarrier(this, keyframeStore);
}

CSequenceTrack::~CSequenceTrack() {
  // The track owns its attribute records as well as the map. A slot with hash 0 is empty and its
  // value must not be deleted; the records go first because the map is what leads to them.
  if (attributes) {
    for (int i = 0; i < attributes->capacity(); ++i)
      if (attributes->slots()[i].hash != 0) delete attributes->slots()[i].value;
    delete attributes;
    attributes = nullptr;
  }
  // The entry may be gone already, after Release, or may belong to a newer track that got the same
  // id after a reset. Only the track's own entry is removed.
  CSequenceTrack** mapped = G().map.FindValue(trackId);
  if (mapped && *mapped == this) G().map.Remove(trackId);
}

void CSequenceTrack::InitPrototype() {
  seqprop::BindPrototype(this, g_TrackPrototype, "SequenceTrack", "SequenceTrackPrototype", kTrackProperties);
}

int CSequenceTrack::Mark(uint8_t* bitmap, int32_t bits) {
  // A 0 from the base means there is nothing to walk. It is passed on, and the audio and audio
  // effect tracks stop on it in the same way before marking their own members.
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  for (CAnimationCurve* c : curves)
    if (c) GC_RememberObject(c, false);
  if (parent) GC_RememberObject(parent, false);
  // The holder of its list stays while the track does: unlinking later touches the holder.
  if (listOwner) GC_RememberObject(listOwner, false);
  for (CSequenceTrack* s = subTracks.head; s; s = s->next) GC_RememberObject(s, false);
  // Each track marks its successor, so reaching one track of a list keeps the rest of the list
  // behind it.
  if (next) GC_RememberObject(next, false);
  // This store may belong to a linked track. The track's own store is marked separately below,
  // since a link hides it without replacing it.
  if (CSequenceKeyframeStore* s = GetKeyframeStore()) GC_RememberObject(s, false);
  if (keyframeStore) GC_RememberObject(keyframeStore, false);
  if (CSequenceTrack* l = GetLinkedTrack()) GC_RememberObject(l, false);
  return 1;
}

// Reached from both Free and ClearWeakRefs, in whichever order they come; the flag makes the
// second call do nothing. The attributes stay until the destructor.
void CSequenceTrack::Release() {
  if (released) return;
  released = true;
  for (CAnimationCurve* c : curves)
    if (c) AnimationCurve_RemoveFromTable(c);
  CSequenceTrack** mapped = G().map.FindValue(trackId);
  if (mapped && *mapped == this) G().map.Remove(trackId);
}

void CSequenceTrack::Free(bool keepMap) {
  Release();
  CSequenceBaseObject::Free(keepMap);
}

void CSequenceTrack::ClearWeakRefs() {
  Release();
  CScriptObject::ClearWeakRefs();
}

// ---- attributes and links

namespace {
// The map is created with the first attribute, so a null map simply means that the track has none.
TrackAttribute* FindAttribute(const CSequenceTrack* t, int32_t kind) {
  if (!t->attributes) return nullptr;
  TrackAttribute* const* a = t->attributes->FindValue(kind);
  return a ? *a : nullptr;
}

CSequenceTrack* ResolveLink(const CSequenceTrack* t) {
  TrackAttribute* a = FindAttribute(t, kAttributeLinked);
  if (!a) return nullptr;
  // The target is looked up by id on first use and then remembered. A failed lookup is not
  // remembered, so a link may name a track that is created later: the next call tries again.
  if (!a->target) a->target = Track_Find(a->targetId);
  return a->target;
}
}  // namespace

CSequenceTrack* CSequenceTrack::GetLinkedTrack() { return ResolveLink(this); }

CSequenceKeyframeStore* CSequenceTrack::GetKeyframeStore() {
  if (!attributes) return GetStore();  // no link to follow
  // Two walkers at one and two steps: a chain that loops makes them meet, and has no store.
  CSequenceTrack* slow = this;
  CSequenceTrack* fast = this;
  // With links A to B to C, fast reaches C, finds no further link and returns C's store. With A
  // and B linked to each other, the first round puts fast on A and slow on B, and the second puts
  // both on A, which ends the walk with null.
  for (;;) {
    CSequenceTrack* n = ResolveLink(fast);
    if (!n) return fast->GetStore();
    fast = n;
    n = ResolveLink(fast);
    if (!n) return fast->GetStore();
    fast = n;
    // This step cannot give null: slow follows links that fast has already resolved.
    slow = ResolveLink(slow);
    if (slow == fast) return nullptr;
  }
}

int32_t CSequenceTrack::GetKeyframeCount() {
  CSequenceKeyframeStore* s = GetKeyframeStore();
  return s ? s->GetKeyframeCount() : 0;
}

bool CSequenceTrack::IsVisible() const { return FindAttribute(this, kAttributeHidden) == nullptr; }
bool CSequenceTrack::IsEnabled() const { return FindAttribute(this, kAttributeDisabled) == nullptr; }

// There is at most one record per kind. A target id is kept for links only, other kinds get -1,
// and the target pointer starts out null so that ResolveLink looks it up on first use.
void CSequenceTrack::SetAttribute(int32_t kind, int32_t targetId) {
  if (!attributes) attributes = new TrackAttributeMap(8);
  TrackAttribute* const* old = attributes->FindValue(kind);
  // The replaced record is deleted while the map still points at it, so nothing may read the map
  // before the Insert below overwrites that entry.
  if (old) delete *old;
  auto* a = new TrackAttribute{kind, kind == kAttributeLinked ? targetId : -1, nullptr};
  attributes->Insert(kind, a);
}

namespace {
// Being visible or enabled is stored as the absence of an attribute, so the wanted state arrives
// as `absent`. If present and absent differ, the state is already right: SetVisible(true) on a
// track without the hidden attribute has present false and absent true, and returns.
void SetFlagAttribute(CSequenceTrack* t, int32_t kind, bool absent) {
  const bool present = FindAttribute(t, kind) != nullptr;
  if (present != absent) return;
  if (!absent) {
    t->SetAttribute(kind);
    return;
  }
  // The record is fetched before Remove drops the entry that leads to it, and deleted after, so
  // the map never holds a freed pointer here.
  TrackAttribute* a = FindAttribute(t, kind);
  t->attributes->Remove(kind);
  delete a;
}
}  // namespace

void CSequenceTrack::SetVisible(bool visible) { SetFlagAttribute(this, kAttributeHidden, visible); }
void CSequenceTrack::SetEnabled(bool enabled) { SetFlagAttribute(this, kAttributeDisabled, enabled); }

// A null curve is ignored, but a curve added twice is listed twice. Release takes the listed
// curves out of the curve table.
void CSequenceTrack::AddCurve(CAnimationCurve* curve) {
  if (!curve) return;
  curves.push_back(curve);
  seqprop::WriteBarrier(this, curve);
}

// ---- lists

bool CSequenceTrack::IsAncestorOf(const CSequenceTrack* other) const {
  // Parent chains are acyclic (a track never goes under itself), so this ends.
  for (const CSequenceTrack* p = other ? other->parent : nullptr; p; p = p->parent)
    if (p == this) return true;
  // Also the answer when other is this very track, since the walk starts at its parent. Callers
  // that must refuse a track under itself compare the two pointers as well.
  return false;
}

// The list owner and the parent are separate: the owner may be a sequence, which is no track and
// whose list is a different member. The list has to be updated before the links are cleared,
// because it needs them to close the gap.
void CSequenceTrack::Unlink() {
  if (listOwner) {
    LinkedList<CSequenceTrack>* list = nullptr;
    if (listOwner->objectKind == OBJECT_KIND_SEQUENCE_TRACK) list = &static_cast<CSequenceTrack*>(listOwner)->subTracks;
    else if (listOwner->objectKind == OBJECT_KIND_SEQUENCE) list = &static_cast<CSequence*>(listOwner)->tracks;
    if (list) list->Remove(this);
  }
  next = prev = nullptr;
  listOwner = nullptr;
  parent = nullptr;
}

void CSequenceTrack::PushSubTrackFront(CSequenceTrack* child) {
  if (!child || child == this) return;
  // Must come before the new fields are set, because it clears parent, listOwner and both links.
  // It also lets a child move straight from another list. A child that is an ancestor of this
  // track is not noticed here; the script setters refuse that beforehand.
  child->Unlink();
  child->parent = this;
  child->listOwner = this;
  subTracks.AddHead(child);
  seqprop::WriteBarrier(this, child);
}

// Replaces the whole list. The caller makes sure that it holds no duplicates and no ancestor of
// this track, as Track_ReadTrackArray does.
void CSequenceTrack::SetSubTracks(const std::vector<CSequenceTrack*>& list) {
  // The old members leave the list: a track keeps no links into a list it is not in.
  for (CSequenceTrack* s = subTracks.head; s;) {
    // The successor is saved first, since the next statement clears the link the loop would
    // follow.
    CSequenceTrack* n = s->next;
    s->next = s->prev = nullptr;
    s->listOwner = nullptr;
    s->parent = nullptr;
    s = n;
  }
  subTracks.Forget();
  // Pushing to the front from the last entry backwards keeps the order: for [a, b, c] the pushes
  // are c, b, a. The test comes before the decrement takes effect, so an empty list runs no pass
  // despite the unsigned index.
  for (size_t i = list.size(); i-- > 0;) PushSubTrackFront(list[i]);
}

// ---- sprite frames

float CSequenceTrack::EvaluateSpriteFrames(float t) {
  // Uses the track's own store and does not follow a link, unlike GetKeyframeStore.
  CSequenceKeyframeStore* s = keyframeStore;
  if (!s || type != kTrackSpriteFrames) return -1;
  // The end rule does not apply: no time equals NaN.
  const int32_t i = s->FindKeyframeIndex(t, std::nanf(""));
  if (i < 0) return -1;
  const CSequenceKeyframe* k = s->keyframes[i];
  const CSequenceKeyframe* n = i + 1 < s->count ? s->keyframes[i + 1] : nullptr;
  // Fails for a missing key, a key of another kind and a key without channels, so the caller can
  // treat the three alike.
  auto imageOf = [](const CSequenceKeyframe* key, float* out) {
    if (!key || key->dataType != kKeyframeSpriteFrames) return false;
    const auto* d = static_cast<const CSequenceSpriteFramesKeyframeData*>(key->GetFirstChannel());
    if (!d) return false;
    *out = float(d->imageIndex);
    return true;
  };
  float i0 = 0, i1 = 0;
  const bool has0 = imageOf(k, &i0);
  const bool has1 = imageOf(n, &i1);
  // Blends linearly towards the next key: image 2 at frame 0 and image 4 at frame 10 give 2 + 2 *
  // 5 / 10 = 3 at time 5.
  if (has0 && has1) return i0 + (i1 - i0) * (t - k->frame) / (n->frame - k->frame);
  if (has0) {
    const float e = k->frame + k->length;
    // Without a usable next key the image index rises by one over the key's length: image 2 at
    // frame 10 with length 4 gives 2.5 at time 12. A key of length 0 would divide by zero, so it
    // counts as one frame long and gives 2.5 at time 10.5.
    return e == k->frame ? i0 + (t - k->frame) / (e + 1 - k->frame) : i0 + (t - k->frame) / (e - k->frame);
  }
  return has1 ? i1 : -1;
}

// ---- typed tracks

CSequenceParameterTrack::CSequenceParameterTrack(int32_t trackType) : CSequenceTrack(trackType) {
  // A first binding to the plain track prototype. The real, colour and audio effect constructors
  // run after this and bind their own, which add the interpolation property.
  CSequenceTrack::InitPrototype();
}

void CSequenceParameterTrack::InitPrototype() { CSequenceTrack::InitPrototype(); }

CSequenceRealTrack::CSequenceRealTrack() : CSequenceParameterTrack(kTrackReal) {
  MakeStore(kKeyframeReal);
  InitPrototype();
}
void CSequenceRealTrack::InitPrototype() {
  seqprop::BindPrototype(this, g_RealPrototype, "SequenceRealTrack", "SequenceRealTrackPrototype",
                         kParameterProperties);
}

CSequenceColourTrack::CSequenceColourTrack() : CSequenceParameterTrack(kTrackColour) {
  MakeStore(kKeyframeColour);
  InitPrototype();
}
void CSequenceColourTrack::InitPrototype() {
  seqprop::BindPrototype(this, g_ColourPrototype, "SequenceColourTrack", "SequenceColourPrototype",
                         kParameterProperties);
}

CSequenceAudioEffectTrack::CSequenceAudioEffectTrack() : CSequenceParameterTrack(kTrackAudioEffect) {
  MakeStore(kKeyframeAudioEffect);
  InitPrototype();
}
void CSequenceAudioEffectTrack::InitPrototype() {
  seqprop::BindPrototype(this, g_AudioEffectPrototype, "SequenceAudioEffectTrack",
                         "SequenceAudioEffectTrackPrototype", kParameterProperties);
}

int CSequenceAudioEffectTrack::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CSequenceTrack::Mark(bitmap, bits)) return 0;
  if (effect) GC_RememberObject(effect, false);
  return 1;
}

// Needs the sub-type set beforehand, and the parent too if the effect is to reach a bus right
// away. An existing effect is kept, so later renaming the track does not change it.
void CSequenceAudioEffectTrack::CreateAudioEffect() {
  if (effect) return;
  const int32_t effectType = Track_EffectTypeOf(subType);
  if (effectType < 0) vm::RuntimeError("Unsupported audio effect track type");
  effect = Audio_EffectStructCreate(effectType, 0);
  if (!effect) return;
  seqprop::WriteBarrier(this, effect);
  // Under any other parent, or none, the effect is just kept in the track; AssignEffectsToBus
  // picks it up from there once the track sits in an audio track.
  if (parent && parent->type == kTrackAudio) static_cast<CSequenceAudioTrack*>(parent)->PushEffectToBus(effect);
}

CSequenceAudioTrack::CSequenceAudioTrack() : CSequenceTrack(kTrackAudio) {
  MakeStore(kKeyframeAudio);
  InitPrototype();
}

int CSequenceAudioTrack::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CSequenceTrack::Mark(bitmap, bits)) return 0;
  if (bus) GC_RememberObject(bus, false);
  return 1;
}

// Creates the bus on first need. It can still be null afterwards, which is why the callers test it
// again.
void CSequenceAudioTrack::EnsureBus() {
  if (bus) return;
  bus = Audio_BusCreate();
  seqprop::WriteBarrier(this, bus);
}

void CSequenceAudioTrack::PushEffectToBus(CAudioEffectStruct* e) {
  EnsureBus();
  if (!bus) return;
  // Slots are filled from 7 down to 0, the same direction as in AssignEffectsToBus: the first
  // effect pushed on an empty bus takes slot 7, the second slot 6.
  for (int32_t s = 7; s >= 0; --s) {
    if (bus->effects[s]) continue;
    AudioBus_SetEffect(bus, s, e);
    return;
  }
  vm::RuntimeError("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n", 8);
}

// Makes the bus match the sub-track list: effects take slots from 7 downwards in list order, then
// the slots left over are emptied. With three effects, 7, 6 and 5 are used and 4 to 0 are cleared.
void CSequenceAudioTrack::AssignEffectsToBus() {
  int32_t s = 7;
  for (CSequenceTrack* t = subTracks.head; t; t = t->next) {
    if (t->type != kTrackAudioEffect) continue;
    CAudioEffectStruct* e = static_cast<CSequenceAudioEffectTrack*>(t)->effect;
    if (!e) continue;
    // Called only once an effect has been found, so an audio track without effects does not get a
    // bus from here.
    EnsureBus();
    if (s < 0) {
      vm::RuntimeError("Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                       8);
      break;
    }
    // A slot that already holds the right effect is left alone, so a repeated call with an
    // unchanged list sets nothing again.
    if (bus && bus->effects[s] != e) AudioBus_SetEffect(bus, s, e);
    --s;
  }
  if (!bus || s < 0) return;
  for (; s >= 0; --s) {
    if (!bus->effects[s]) continue;
    int32_t libraryEffect = -1;
    const int code = RKAL_BusGetEffectSlot(bus->handle, s, &libraryEffect);
    if (code != 0 && code != 8) Audio_ReportError(uint32_t(code));
    if (libraryEffect >= 0) {
      int c = RKAL_BusClearEffectSlot(bus->handle, s);
      if (c != 0 && c != 8) Audio_ReportError(uint32_t(c));
      // The library effect that served this slot is freed and its handle dropped from the struct's
      // list, so that the struct does not keep a dead handle. The erase shifts the later entries,
      // and the loop ends right after it.
      std::vector<int32_t>& handles = bus->effects[s]->libraryEffects;
      for (size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] != libraryEffect) continue;
        c = RKAL_EffectFree(libraryEffect);
        if (c != 0 && c != 8) Audio_ReportError(uint32_t(c));
        handles.erase(handles.begin() + ptrdiff_t(i));
        break;
      }
    }
    // Cleared last, as the handle list above is reached through this pointer.
    bus->effects[s] = nullptr;
  }
}

CSequenceClipMaskTrack::CSequenceClipMaskTrack() : CSequenceTrack(kTrackClipMask) { InitPrototype(); }

void CSequenceClipMaskTrack::InitPrototype() {
  seqprop::BindPrototype(this, g_ClipMaskPrototype, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype",
                         kClipMaskProperties);
}

// Puts a part, which must not be null, in the place of the current part of the same type, or at
// the front when there is none. Passing the current part changes nothing.
void CSequenceClipMaskTrack::SetPart(CSequenceTrack* part) {
  CSequenceTrack* found = nullptr;
  for (CSequenceTrack* s = subTracks.head; s && !found; s = s->next)
    if (s->type == part->type) found = s;
  if (found == part) return;
  if (!found) {
    PushSubTrackFront(part);
    return;
  }
  part->Unlink();
  // The new part goes in before the old one comes out, because the old one marks the position: [A,
  // subject] becomes [A, B, subject] and then [B, subject].
  subTracks.InsertAfter(found, part);
  subTracks.Remove(found);
  // Cleared by hand so that the replaced track keeps no trace of this list; a later Unlink on it
  // would otherwise try to remove it from here again.
  found->next = found->prev = nullptr;
  found->listOwner = nullptr;
  found->parent = nullptr;
  part->parent = this;
  part->listOwner = this;
  seqprop::WriteBarrier(this, part);
}

// Types with a class of their own bind their prototype in the constructor and return directly. The
// template types leave the switch and are bound at the end. An unknown type gives null, so callers
// must test the result.
CSequenceTrack* Track_Create(int32_t type) {
  CSequenceTrack* t = nullptr;
  switch (type) {
    case kTrackGraphic: t = new CSequenceTrackOf<kTrackGraphic>; break;
    case kTrackAudio: return new CSequenceAudioTrack;
    case kTrackReal: return new CSequenceRealTrack;
    case kTrackColour: return new CSequenceColourTrack;
    case kTrackBool: t = new CSequenceTrackOf<kTrackBool>; break;
    case kTrackString: t = new CSequenceTrackOf<kTrackString>; break;
    case kTrackSequence: t = new CSequenceTrackOf<kTrackSequence>; break;
    case kTrackClipMask: return new CSequenceClipMaskTrack;
    case kTrackClipMaskMask: t = new CSequenceStorelessTrack<kTrackClipMaskMask>; break;
    case kTrackClipMaskSubject: t = new CSequenceStorelessTrack<kTrackClipMaskSubject>; break;
    case kTrackGroup: t = new CSequenceStorelessTrack<kTrackGroup>; break;
    case kTrackSpriteFrames: t = new CSequenceTrackOf<kTrackSpriteFrames>; break;
    case kTrackInstance: t = new CSequenceTrackOf<kTrackInstance>; break;
    case kTrackText: t = new CSequenceTrackOf<kTrackText>; break;
    case kTrackParticle: t = new CSequenceTrackOf<kTrackParticle>; break;
    case kTrackAudioEffect: return new CSequenceAudioEffectTrack;
    default: return nullptr;
  }
  t->InitPrototype();
  return t;
}
