// Sequences: construction, marking, the track list, the script properties, the sequence table and
// the object-index walk.
#include <algorithm>
#include <cmath>

#include "sequence/sequence.h"
#include "sequence/sequence_property.h"
#include "sequence/track.h"
#include "value/gc.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

using seqprop::kNoIndex;

// Shared by every sequence: InitPrototype passes this one holder to BindPrototype for each object
// it sets up.
seqprop::PrototypeHolder g_SequencePrototype;

// Checks the kind before the downcast, so a property function called on some other object, or on
// null, gets null here and returns without touching anything.
CSequence* AsSequence(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(o) : nullptr;
}

void GetName(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequence* s = AsSequence(self);
  if (s && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnString(result, s->name.c_str());
}

void SetName(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequence* s = AsSequence(self);
  if (s && argc >= 1 && !seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) s->name = seqprop::ToText(args[0]);
}

// The member pointer is a template argument, so each numeric property gets its own plain function
// for the property table. Integer and float fields both reach script as doubles.
template <class T, T CSequence::*Field>
void GetNumber(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequence* s = AsSequence(self);
  if (s && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnReal(result, double(s->*Field));
}

// An enumerated setting 0..max: the test is unsigned, so negatives fail too.
template <int32_t CSequence::*Field, int32_t Max>
void SetMode(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args, const char* message) {
  CSequence* s = AsSequence(self);
  if (!s || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  const RValue* v = args[0];
  const bool real = RValue_GetKind(v) == VALUE_REAL;
  // Tests the range before the conversion to 32 bits. The bounds are exclusive and one step
  // outside the int32 range, so -2147483648 still passes, while not-a-number fails both
  // comparisons and is refused too.
  if (real && !(v->val > -2147483649.0 && v->val < 2147483648.0)) {
    seqprop::OutOfRangeSetting(message, v->val);
    return;
  }
  const int32_t mode = seqprop::ToInt32(v);
  // With Max 2, a value of -1 becomes 4294967295 as unsigned and is refused by the same test that
  // refuses 3. A refused value leaves the field as it was.
  if (uint32_t(mode) > uint32_t(Max)) {
    seqprop::OutOfRangeSetting(message, real ? v->val : double(mode));
    return;
  }
  s->*Field = mode;
}

// The property table takes setters without a message argument, so this wrapper supplies the text
// and the limit: 0, 1 or 2.
void SetLoopmode(CScriptObject* self, CScriptObject* other, RValue& r, int32_t argc, RValue** args) {
  SetMode<&CSequence::loopmode, 2>(self, other, r, argc, args,
                                   "Trying to set loopmode property of sequence to out-of-bounds value %f\n");
}

void SetSpeedType(CScriptObject* self, CScriptObject* other, RValue& r, int32_t argc, RValue** args) {
  SetMode<&CSequence::playbackSpeedType, 1>(
      self, other, r, argc, args, "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n");
}

// How SetFloat treats values below zero: kept as given, or raised to 0. The two clamping forms
// differ just for not-a-number, which AtZero lets through and AboveZero turns into 0.
enum class Clamp { None, AtZero, AboveZero };
template <float CSequence::*Field, Clamp C>
void SetFloat(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequence* s = AsSequence(self);
  if (!s || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  float v = float(seqprop::ToReal(args[0]));
  if (C == Clamp::AtZero && v < 0) v = 0;
  if (C == Clamp::AboveZero && !(v > 0)) v = 0;
  s->*Field = v;
}

template <CSequenceKeyframeStore* CSequence::*Store>
void GetStoreKeys(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequence* s = AsSequence(self);
  if (!s) return;
  CSequenceKeyframeStore* store = s->*Store;
  // A sequence without this store reads as -1 instead of an empty list.
  if (!store) {
    seqprop::ReturnReal(result, -1);
    return;
  }
  seqprop::GetList(result, reinterpret_cast<CScriptObject* const*>(store->keyframes), store->count,
                   seqprop::GetterIndex(argc, args));
}

template <CSequenceKeyframeStore* CSequence::*Store>
void SetStoreKeys(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequence* s = AsSequence(self);
  if (!s || argc < 1) return;
  // An assignment with an array index is refused, because the store is replaced as a whole from
  // one value.
  if (seqprop::SetterIndex(argc, args) != kNoIndex) {
    vm::RuntimeError("Can't currently set an individual element of the keyframes property");
    return;
  }
  CSequenceKeyframeStore* store = s->*Store;
  if (!store) {
    vm::RuntimeError("Sequence data is corrupted");
    return;
  }
  store->AssignKeyframes(args[0]);
}

void GetTracks(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequence* s = AsSequence(self);
  if (!s) return;
  // The tracks are linked through their own next pointers, while GetList needs a contiguous array,
  // so the pointers are copied out first. A script changing that list does not relink the tracks.
  std::vector<CScriptObject*> list;
  for (CSequenceTrack* t = s->tracks.head; t; t = t->next) list.push_back(t);
  seqprop::GetList(result, list.data(), int32_t(list.size()), seqprop::GetterIndex(argc, args));
}

void SetTracks(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequence* s = AsSequence(self);
  if (!s || argc < 1) return;
  if (seqprop::SetterIndex(argc, args) != kNoIndex) {
    vm::RuntimeError("Can't currently set an individual element of the tracks property");
    return;
  }
  std::vector<CSequenceTrack*> list;
  // The new list is read completely before the sequence is changed, so a value that can't be read
  // leaves the old tracks in place.
  if (!Track_ReadTrackArray(args[0], nullptr, list)) return;
  s->SetTracks(list);
}

constexpr vm::NativeProperty kSequenceProperties[] = {
    {"name", &GetName, &SetName},
    {"loopmode", &GetNumber<int32_t, &CSequence::loopmode>, &SetLoopmode},
    {"playbackSpeed", &GetNumber<float, &CSequence::playbackSpeed>,
     &SetFloat<&CSequence::playbackSpeed, Clamp::None>},
    {"playbackSpeedType", &GetNumber<int32_t, &CSequence::playbackSpeedType>, &SetSpeedType},
    {"length", &GetNumber<float, &CSequence::length>, &SetFloat<&CSequence::length, Clamp::AtZero>},
    {"xorigin", &GetNumber<float, &CSequence::xorigin>, &SetFloat<&CSequence::xorigin, Clamp::None>},
    {"yorigin", &GetNumber<float, &CSequence::yorigin>, &SetFloat<&CSequence::yorigin, Clamp::None>},
    {"volume", &GetNumber<float, &CSequence::volume>, &SetFloat<&CSequence::volume, Clamp::AboveZero>},
    {"messageEventKeyframes", &GetStoreKeys<&CSequence::messageEventKeyframes>,
     &SetStoreKeys<&CSequence::messageEventKeyframes>},
    {"momentKeyframes", &GetStoreKeys<&CSequence::momentKeyframes>, &SetStoreKeys<&CSequence::momentKeyframes>},
    {"tracks", &GetTracks, &SetTracks},
};
static_assert(std::size(kSequenceProperties) == 11);

}  // namespace

// The kind is set first, then the prototype, then the two stores. Each store is reported to the
// collector through the write barrier as soon as the sequence refers to it.
CSequence::CSequence() {
  objectKind = OBJECT_KIND_SEQUENCE;
  InitPrototype(this);
  messageEventKeyframes = KeyframeStore_Create(kKeyframeMessageEvent);
  seqprop::WriteBarrier(this, messageEventKeyframes);
  momentKeyframes = KeyframeStore_Create(kKeyframeMoment);
  seqprop::WriteBarrier(this, momentKeyframes);
}

void CSequence::InitPrototype(CSequence* s) {
  seqprop::BindPrototype(s, g_SequencePrototype, "Sequence", "SequencePrototype", kSequenceProperties);
  if (!(s->flags & kObjectExtensible)) return;
  // The slot cache is static, so the name lookups are shared between sequences. It has one entry
  // more than SequenceEventNames, for "event_broadcast_message", which has no event index in that
  // table.
  static seqprop::CachedSlot slots[kSequenceEventCount + 1];
  // Each event variable starts as -1, a number and not a method, until something assigns one.
  for (int i = 0; i < kSequenceEventCount; ++i) s->AddInt(seqprop::NameSlot(SequenceEventNames[i], slots[i]), -1, 0);
  s->AddInt(seqprop::NameSlot("event_broadcast_message", slots[kSequenceEventCount]), -1, 0);
}

// Stores and tracks are held in C++ fields, so they are handed to the collector here. A result of
// 0 from the base ends the visit before the children are queued.
int CSequence::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  if (messageEventKeyframes) GC_RememberObject(messageEventKeyframes, false);
  if (momentKeyframes) GC_RememberObject(momentKeyframes, false);
  for (CSequenceTrack* t = tracks.head; t; t = t->next) GC_RememberObject(t, false);
  return 1;
}

void CSequence::PushTrackFront(CSequenceTrack* t) {
  if (!t) return;
  // A track carries a single pair of links and can be in one list at a time, so it leaves its old
  // list before the owner and links are rewritten.
  t->Unlink();
  t->listOwner = this;
  tracks.AddHead(t);
  seqprop::WriteBarrier(this, t);
}

void CSequence::SetTracks(const std::vector<CSequenceTrack*>& list) {
  for (CSequenceTrack* t = tracks.head; t;) {
    // The next pointer is saved before the links are cleared, otherwise the loop would stop after
    // the first track.
    CSequenceTrack* n = t->next;
    t->next = t->prev = nullptr;
    t->listOwner = nullptr;
    t = n;
  }
  tracks.Forget();
  // Pushing A, B, C in turn leaves C, B, A. Old tracks were detached above, so one that appears in
  // both lists is simply added again.
  for (CSequenceTrack* t : list) PushTrackFront(t);
}

void CSequence::BindFunction(int32_t eventIndex, const char* functionName) {
  if (eventIndex == -1 || !functionName || !*functionName) return;
  // A name that FunctionFind does not know adds no entry.
  int32_t id = -1;
  if (vm::FunctionFind(functionName, &id)) functions.Insert(eventIndex, id);
}

namespace {
// Depth-first walk that adds to `list` in order of first sight. `seen` is shared by the whole
// recursion, so a sequence nested in two places is entered once.
void Collect(const CSequenceTrack* first, std::vector<int32_t>& list, std::vector<const CSequence*>& seen) {
  for (const CSequenceTrack* t = first; t; t = t->next) {
    const CSequenceKeyframeStore* store = t->GetStore();
    if (store && (t->type == kTrackInstance || t->type == kTrackSequence)) {
      for (int32_t i = 0; i < store->count; ++i) {
        const KeyframeChannelMap& map = store->keyframes[i]->channels;
        for (int s = 0; s < map.capacity(); ++s) {
          // The map's raw slots are scanned, and a hash of 0 marks an unused one.
          if (map.slots()[s].hash == 0 || !map.slots()[s].value) continue;
          const CSequenceKeyframeData* d = map.slots()[s].value;
          // The data's own type is checked as well as the track's, because the static_cast below
          // relies on it.
          if (t->type == kTrackInstance && d->dataType == kKeyframeInstance) {
            const int32_t object = static_cast<const CSequenceInstanceKeyframeData*>(d)->objectIndex;
            if (object != -1 && std::find(list.begin(), list.end(), object) == list.end()) list.push_back(object);
          } else if (t->type == kTrackSequence && d->dataType == kKeyframeSequence) {
            const CSequence* nested = Sequence_Get(static_cast<const CSequenceSequenceKeyframeData*>(d)->sequence);
            // Each sequence is walked once: a sequence that nests itself ends here.
            if (nested && std::find(seen.begin(), seen.end(), nested) == seen.end()) {
              // Recorded before the recursion: if A nests B and B nests A, the inner walk already
              // finds A and stops.
              seen.push_back(nested);
              Collect(nested->tracks.head, list, seen);
            }
          }
        }
      }
    }
    // Done for every track type, since a track of another kind can still hold instance or sequence
    // tracks below it.
    Collect(t->subTracks.head, list, seen);
  }
}
}  // namespace

void Sequence_CollectObjectIndices(const CSequence* sequence, const CSequenceTrack* first, std::vector<int32_t>& list) {
  std::vector<const CSequence*> seen;
  // The starting sequence counts as seen, so a key that nests it again does not walk its tracks a
  // second time.
  if (sequence) seen.push_back(sequence);
  Collect(first, list, seen);
}

std::vector<int32_t> CSequence::GetObjectIndices() const {
  std::vector<int32_t> list;
  Sequence_CollectObjectIndices(this, tracks.head, list);
  return list;
}

// ---- the table

SequenceTableState& SequenceTable() {
  static SequenceTableState t;
  return t;
}

CSequence* Sequence_Create() {
  auto* s = new CSequence;
  SequenceTableState& t = SequenceTable();
  // Grows when the count says the table is full: 0 slots become 1, and 4 become 8. With 4
  // occupied, the new sequence takes slot 4 and firstFree moves to 5.
  if (size_t(t.count) >= t.slots.size()) t.slots.resize(t.slots.empty() ? 1 : t.slots.size() * 2, nullptr);
  for (size_t i = t.firstFree; i < t.slots.size(); ++i) {
    if (t.slots[i]) continue;
    t.slots[i] = s;
    s->index = int32_t(i);
    t.firstFree = i + 1;
    ++t.count;
    if (GC_KeepAliveRoot()) GC_AddKeepAlive(s);
    return s;
  }
  // Reached when the scan finds no empty slot. The sequence is not in the table, so it is freed
  // here.
  GC_FreeObject(s, false);
  return nullptr;
}

void Sequence_Remove(CSequence* s) {
  if (!s) return;
  SequenceTableState& t = SequenceTable();
  const size_t at = size_t(s->index);
  // The stored index is tried first. If that slot does not hold this sequence, the search starts
  // again from slot 0.
  for (size_t i = at < t.slots.size() && t.slots[at] == s ? at : 0; i < t.slots.size(); ++i) {
    if (t.slots[i] != s) continue;
    t.slots[i] = nullptr;
    --t.count;
    // Keeps every slot below firstFree occupied: with firstFree 5, removing slot 2 sets it back to
    // 2. The table does not shrink, so other sequences keep their indices.
    if (i < t.firstFree) t.firstFree = i;
    break;
  }
  if (GC_KeepAliveRoot()) GC_RemoveKeepAlive(s);
}

CSequence* Sequence_Get(int32_t index) {
  const SequenceTableState& t = SequenceTable();
  return index >= 0 && size_t(index) < t.slots.size() ? t.slots[size_t(index)] : nullptr;
}

CSequence* Sequence_FindByName(const char* name) {
  if (!name) return nullptr;
  // A linear search in which the lowest slot wins when names repeat. Unnamed sequences are
  // skipped, so an empty name finds nothing.
  for (CSequence* s : SequenceTable().slots)
    if (s && !s->name.empty() && s->name == name) return s;
  return nullptr;
}

void SequenceTable_Free() {
  SequenceTableState& t = SequenceTable();
  if (GC_KeepAliveRoot())
    for (CSequence* s : t.slots)
      if (s) GC_RemoveKeepAlive(s);
  // Comes after the keep-alive loop, which needs the slots. Replacing the whole state resets the
  // count and firstFree together with them.
  t = SequenceTableState{};
  SequenceTrackMap_Reset();
}

void Sequences_Reset() {
  SequenceTable_Free();
  // The curves leave the keep-alive set while their table still lists them, and the table is reset
  // afterwards.
  if (GC_KeepAliveRoot())
    for (CAnimationCurve* c : AnimationCurveTable().slots)
      if (c) GC_RemoveKeepAlive(c);
  AnimationCurve_ResetTable();
}
