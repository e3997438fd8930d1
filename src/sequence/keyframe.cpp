// Keyframes and keyframe stores: construction, marking, change stamps, the store's searches,
// crossing queries and sorted insertion, and the "SequenceKeyframe" / "keyframes" properties.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/memory_manager.h"
#include "sequence/keyframe.h"
#include "sequence/keyframe_insert_internal.h"
#include "sequence/slab_pool_internal.h"
#include "sequence/sequence_property.h"
#include "value/gc.h"
#include "vm/arrays.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace {

using seqprop::kNoIndex;

// Stamped with the globals' release count: after the shutdown releases the globals, the next game's
// first keyframe makes the prototype again, so no prototype outlives its game.
seqprop::PrototypeHolder g_KeyframePrototype;

// Bumped whenever a key's timing may have changed behind its stores' backs.
// Only its moving is read, so it goes on across games.
uint64_t g_KeyframeTimingGeneration = 1;

// Null for a null object or another kind, so an accessor run on a foreign self returns without
// touching its result.
CSequenceKeyframe* AsKeyframe(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_KEYFRAME ? static_cast<CSequenceKeyframe*>(o) : nullptr;
}
CSequenceKeyframeStore* AsStore(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_KEYFRAME_STORE ? static_cast<CSequenceKeyframeStore*>(o) : nullptr;
}

template <float CSequenceKeyframe::*Field>
void GetFloat(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceKeyframe* k = AsKeyframe(self);
  if (!k || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnReal(result, double(k->*Field));
}

template <float CSequenceKeyframe::*Field>
void SetFloat(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceKeyframe* k = AsKeyframe(self);
  if (!k || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  k->*Field = float(seqprop::ToReal(args[0]));
  // A key keeps no list of the stores holding it, so the one global counter moves and each store
  // rebuilds its cached timing at its next search.
  Keyframe_TimingChanged();
}

template <bool CSequenceKeyframe::*Field>
void GetFlag(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceKeyframe* k = AsKeyframe(self);
  if (!k || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnReal(result, k->*Field ? 1.0 : 0.0);
}

template <bool CSequenceKeyframe::*Field>
void SetFlag(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceKeyframe* k = AsKeyframe(self);
  if (!k || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  k->*Field = seqprop::ToBool(args[0]);
  // The setter is shared by both flags. Only stretch feeds the stores' timing, so for disabled the
  // bump costs no more than a rebuild.
  Keyframe_TimingChanged();
}

void GetChannels(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceKeyframe* k = AsKeyframe(self);
  if (!k) return;
  const KeyframeChannelMap& map = k->channels;
  std::vector<CScriptObject*> list;
  list.reserve(size_t(map.count()));
  for (int i = 0; i < map.capacity(); ++i)
    if (map.slots()[i].hash != 0) list.push_back(map.slots()[i].value);
  const int32_t index = seqprop::GetterIndex(argc, args);
  if (index == kNoIndex) {
    // The whole map reads in channel order; an indexed read takes the map's own slot order.
    std::stable_sort(list.begin(), list.end(), [](CScriptObject* a, CScriptObject* b) {
      return static_cast<CSequenceKeyframeData*>(a)->channel < static_cast<CSequenceKeyframeData*>(b)->channel;
    });
  }
  seqprop::GetList(result, list.data(), int32_t(list.size()), index);
}

// Data of the keyframe's own kind only: the track code reads a key's data as its store's class.
bool IsDataOfKind(const CScriptObject* o, const void* context) {
  // The kind test has to come first, as the cast is valid only once it passes. The context points
  // to the int32_t data type that the entry must match.
  return o->objectKind == OBJECT_KIND_KEYFRAME_DATA &&
         static_cast<const CSequenceKeyframeData*>(o)->dataType == *static_cast<const int32_t*>(context);
}

void SetChannels(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceKeyframe* k = AsKeyframe(self);
  if (!k || argc < 1) return;
  if (seqprop::SetterIndex(argc, args) != kNoIndex) {
    vm::RuntimeError("Can't currently set an individual element of the channels property");
    return;
  }
  // The whole array is read and checked before the map is touched, so one bad entry leaves the
  // key's channels as they were.
  std::vector<CScriptObject*> list;
  if (!seqprop::ReadObjectList(args[0], "Invalid array passed to channels property",
                               "Entry %d in array passed to channels property is not an keyframe channel",
                               &IsDataOfKind, &k->dataType, list))
    return;
  KeyframeChannelMap* map = k->OwnChannels();
  map->Init(map->capacity());
  for (CScriptObject* o : list) k->SetChannel(static_cast<CSequenceKeyframeData*>(o));
}

constexpr vm::NativeProperty kKeyframeProperties[] = {
    {"frame", &GetFloat<&CSequenceKeyframe::frame>, &SetFloat<&CSequenceKeyframe::frame>},
    {"length", &GetFloat<&CSequenceKeyframe::length>, &SetFloat<&CSequenceKeyframe::length>},
    {"stretch", &GetFlag<&CSequenceKeyframe::stretch>, &SetFlag<&CSequenceKeyframe::stretch>},
    {"disabled", &GetFlag<&CSequenceKeyframe::disabled>, &SetFlag<&CSequenceKeyframe::disabled>},
    {"channels", &GetChannels, &SetChannels},
};

// ---- the store's "keyframes" property

void GetKeyframes(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceKeyframeStore* s = AsStore(self);
  if (!s) return;
  // The pointer array is reread as CScriptObject pointers with no adjustment for each key, so
  // CScriptObject must stay at offset 0 in CSequenceKeyframe. Starting from keyframes rather than
  // from the block keeps the free pointers in front out of the list.
  seqprop::GetList(result, reinterpret_cast<CScriptObject* const*>(s->keyframes), s->count,
                   seqprop::GetterIndex(argc, args));
}

void SetKeyframesProperty(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceKeyframeStore* s = AsStore(self);
  if (!s || argc < 1) return;
  if (seqprop::SetterIndex(argc, args) != kNoIndex) {
    vm::RuntimeError("Can't currently set an individual element of the keyframes property");
    return;
  }
  s->AssignKeyframes(args[0]);
}

// The keys up to which a bisection moves `lower`: the last index whose frame passes `below`, 0
// when none does.
template <class Pred>
int32_t LastWhere(CSequenceKeyframe* const* keys, int32_t count, Pred below) {
  // Needs ascending frames. With 5 keys of which 0 to 2 pass, mid goes 2 (passes), 3 (fails), then
  // 2 again, which equals lower and ends the loop. Key 0 is never probed, so a result of 0 means
  // either key 0 or none, and the caller has to tell them apart.
  int32_t lower = 0, upper = count, mid = count / 2;
  while (mid != lower) {
    if (below(keys[mid]->frame)) lower = mid;
    else upper = mid;
    mid = (lower + upper) / 2;
  }
  return mid;
}

}  // namespace

// ---- keyframes

void Keyframe_TimingChanged() { ++g_KeyframeTimingGeneration; }

// A value that is not an array is ignored without an error. An empty array empties the store. All
// entries are checked before SetKeyframes runs, so an invalid one raises the error and leaves the
// present keys in place.
void CSequenceKeyframeStore::AssignKeyframes(const RValue* v) {
  if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) return;
  const RefArray* a = v->arr;
  const int32_t n = a->length > 0 ? a->length : 0;
  std::vector<CSequenceKeyframe*> list;
  list.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    CSequenceKeyframe* k = a->items ? AsKeyframe(seqprop::ObjectOfKind(&a->items[i], OBJECT_KIND_KEYFRAME)) : nullptr;
    // Keys of the store's own kind only, so evaluation can read their data as the store's class.
    if (!k || k->dataType != dataType) {
      vm::RuntimeError("Invalid value found in keyframe array passed to keyframes property");
      return;
    }
    list.push_back(k);
  }
  SetKeyframes(list);
}

RUNNER_SEQUENCE_POOLED_DEFINE(KeyframeChannelMap)
RUNNER_SEQUENCE_POOLED_OBJECT_DEFINE(CSequenceKeyframe)

CSequenceKeyframe::CSequenceKeyframe(int32_t type, seqprop::PrototypeRun* run) : dataType(type) {
  objectKind = OBJECT_KIND_KEYFRAME;
  // Both routes bind the same holder, names and property table; a run is passed on by callers such
  // as AddKeyframeFrom, and null takes the plain route.
  if (run)
    seqprop::BindPrototypeInRun(this, *run, g_KeyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype",
                                kKeyframeProperties);
  else
    seqprop::BindPrototype(this, g_KeyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype",
                           kKeyframeProperties);
}

// Takes ownership of the map: its content moves into the key and the emptied map is deleted. A
// null map gives a key without channels.
CSequenceKeyframe::CSequenceKeyframe(int32_t type, KeyframeChannelMap* map) : CSequenceKeyframe(type) {
  if (map) channels.TakeFrom(*map);
  delete map;
}

CSequenceKeyframe::~CSequenceKeyframe() = default;

int CSequenceKeyframe::Mark(uint8_t* bitmap, int32_t bits) {
  // The data is reported only when the base Mark returns non-zero. The slots hold plain pointers,
  // so this loop is what makes the collector aware of them.
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  for (int i = 0; i < channels.capacity(); ++i) {
    const KeyframeChannelMap::Slot& s = channels.slots()[i];
    if (s.hash != 0 && s.value) GC_RememberObject(s.value, false);
  }
  return 1;
}

void CSequenceKeyframe::RefreshChangeStamp() {
  // Every slot is compared with the stamp held on entry, not with the one being raised. From stamp
  // 5, data at 9 and then 7 are both measured against 5, and the max keeps 9.
  const int32_t s = changeStamp;
  // For these two types the data's own stamp is not consulted at all; only the stamp of the curve
  // it refers to can raise the key's.
  const bool followsCurves = dataType == kKeyframeReal || dataType == kKeyframeAudioEffect;
  for (int i = 0; i < channels.capacity(); ++i) {
    const KeyframeChannelMap::Slot& slot = channels.slots()[i];
    CSequenceKeyframeData* d = slot.hash != 0 ? slot.value : nullptr;
    if (!d) continue;
    if (!followsCurves) {
      if (d->HasChangedSince(s)) changeStamp = std::max(changeStamp, d->changeStamp);
      continue;
    }
    // Only the table curves count; a free-standing curve is the data's own.
    if (d->dataType != kKeyframeReal && d->dataType != kKeyframeAudioEffect) continue;
    CAnimationCurve* c = AnimationCurve_Get(static_cast<CSequenceRealKeyframeData*>(d)->curve.index);
    if (c && c->HasChangedSince(s)) changeStamp = std::max(changeStamp, c->changeStamp);
  }
}

// First means first in slot order, which need not be the lowest channel number. When there is no
// channel, *channel is left unwritten, so callers must go by the returned pointer.
CSequenceKeyframeData* CSequenceKeyframe::GetFirstChannel(int32_t* channel) const {
  for (int i = 0; i < channels.capacity(); ++i) {
    const KeyframeChannelMap::Slot& s = channels.slots()[i];
    if (s.hash == 0) continue;
    if (channel) *channel = s.key;
    return s.value;
  }
  return nullptr;
}

CSequenceKeyframeData* CSequenceKeyframe::FindChannel(int32_t channel) const {
  const int i = channels.FindIndex(channel);
  return i >= 0 ? channels.slots()[i].value : nullptr;
}

bool CSequenceKeyframe::SetChannel(CSequenceKeyframeData* data) {
  // The type match is what lets evaluation read the data as the store's class without checking
  // again.
  if (!data || data->dataType != dataType) return false;
  KeyframeChannelMap* map = OwnChannels();
  // A key without channels has a map of capacity 0, which needs a first slot before anything is
  // inserted.
  if (map->capacity() == 0) map->Init(1);
  map->Insert(data->channel, data);
  // Tells the collector about the new reference, since the key may be older than the data it now
  // points to.
  seqprop::WriteBarrier(this, data);
  return true;
}

// Takes ownership of the map and replaces all present channels; null leaves the key with none, by
// taking from an empty local map. Types are not checked here as they are in SetChannel, so the
// caller must bring data of this key's dataType.
void CSequenceKeyframe::AdoptChannels(KeyframeChannelMap* map) {
  KeyframeChannelMap none;
  channels.TakeFrom(map ? *map : none);
  delete map;
  for (int i = 0; i < channels.capacity(); ++i)
    if (channels.slots()[i].hash != 0) seqprop::WriteBarrier(this, channels.slots()[i].value);
}

CSequenceKeyframe* Keyframe_Create(int32_t type) {
  return KeyframeType_IsValid(type) ? new CSequenceKeyframe(type) : nullptr;
}

// ---- stores

RUNNER_SEQUENCE_POOLED_OBJECT_DEFINE(CSequenceKeyframeStore)

CSequenceKeyframeStore::CSequenceKeyframeStore(int32_t type) : dataType(type) {
  objectKind = OBJECT_KIND_KEYFRAME_STORE;
  // Struct_Init works on a script value, so the store is wrapped in a local one for the call.
  RValue cell;
  cell.obj = this;
  cell.flags = 0;
  cell.kind = VALUE_OBJECT;
  vm::Struct_Init(&cell);
  className = "SequenceKeyframeStore";
  // Each store carries its own bound "keyframes" property.
  if (CScriptObject* p = vm::Property_Create(this, &GetKeyframes, &SetKeyframesProperty); p && (flags & kObjectExtensible)) {
    // Valid only within the scope it was found in, so it may outlive a game.
    static seqprop::CachedSlot slot;
    AddObject(seqprop::NameSlot("keyframes", slot), p, 0);
    seqprop::WriteBarrier(this, p);
  }
}

namespace {
// Key arrays of up to 128 keys (a track's, as a rule) take a slot of the sequence pool: a load makes
// one per track, and the heap's blocks of that size came back cold and slow. Larger ones are heap
// blocks, grown in place where the heap can.
constexpr uint64_t kPooledKeyBytes = 1024;
// Decided by capacity alone, so allocation and release agree as long as both use the capacity the
// block was made with. With 8-byte pointers, 128 keys make 1024 bytes and are pooled; the next
// capacity, 256, is a heap block.
bool PooledKeys(int64_t capacity) { return uint64_t(capacity) * sizeof(CSequenceKeyframe*) <= kPooledKeyBytes; }
void FreeKeys(CSequenceKeyframe** block, int32_t capacity) {
  if (!block) return;
  if (PooledKeys(capacity)) seqpool::Release(block);
  else MemoryManager::Free(block);
}
}  // namespace

CSequenceKeyframeStore::~CSequenceKeyframeStore() {
  // Releases the pointer array only; the keys themselves belong to the collector. The block's
  // start is passed, not keyframes, which may lie front_ pointers further in.
  FreeKeys(Block(), capacity);
  keyframes = nullptr;
  count = capacity = front_ = 0;
}

int CSequenceKeyframeStore::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  // Only the count live pointers are visited. Free ones on either side can still hold copies left
  // by earlier moves and must not be read as keys.
  for (int32_t i = 0; i < count; ++i)
    if (keyframes[i]) GC_RememberObject(keyframes[i], false);
  return 1;
}

void CSequenceKeyframeStore::RefreshChangeStamp() {
  const int32_t s = changeStamp;
  for (int32_t i = 0; i < count; ++i) {
    CSequenceKeyframe* k = keyframes[i];
    if (k && k->HasChangedSince(s)) changeStamp = std::max(changeStamp, k->changeStamp);
  }
}

// Capacity doubles from 1, so a request for 5 gives 8 and a request for 9 then gives 16. The
// doubling is done in 64 bits so that it cannot overflow. Neither count nor front_ changes, but
// the block may move, so pointers into keyframes do not survive a call.
void CSequenceKeyframeStore::Reserve(int32_t n) {
  if (n <= capacity) return;
  int64_t c = capacity > 0 ? capacity : 1;
  while (c < n) c *= 2;
  const uint64_t bytes = uint64_t(c) * sizeof(CSequenceKeyframe*);
  const size_t used = size_t(capacity) * sizeof(CSequenceKeyframe*);
  CSequenceKeyframe** block = nullptr;
  if (capacity > 0 && !PooledKeys(capacity)) {
    // Grown in place or by remapping where the heap can; only the new part is cleared.
    block = static_cast<CSequenceKeyframe**>(MemoryManager::GrowHeapBlock(Block(), bytes));
    if (block) std::memset(static_cast<void*>(block + capacity), 0, size_t(bytes) - used);
    else block = static_cast<CSequenceKeyframe**>(MemoryManager::ReAlloc(Block(), bytes, "keyframes", __LINE__));
  } else {
    // From a pooled block or none: a new one, cleared past what is copied.
    block = static_cast<CSequenceKeyframe**>(PooledKeys(c) ? seqpool::Allocate(bytes)
                                                                        : MemoryManager::ReAlloc(nullptr, bytes, "keyframes", __LINE__));
    // The old block is copied whole, free pointers included, so the keys keep their offset front_
    // in the new one.
    if (capacity > 0) std::memcpy(static_cast<void*>(block), Block(), used);
    std::memset(static_cast<void*>(reinterpret_cast<char*>(block) + used), 0, size_t(bytes) - used);
    // Has to run before capacity is updated, because the old capacity decides whether the old
    // block goes back to the pool or to the heap.
    FreeKeys(Block(), capacity);
  }
  keyframes = block + front_;
  capacity = int32_t(c);
}

void CSequenceKeyframeStore::Place(int32_t i) {
  // Free pointers go in front in the share of keys after i: all of them for keys coming in
  // reverse order, none for keys coming in order.
  const int64_t spare = capacity - count;
  // With 4 keys in a capacity of 8 and an insertion at 1, the 4 free pointers split as 4 * 3 / 4 =
  // 3 in front and 1 behind. The product is taken in 64 bits so that large stores do not overflow
  // it.
  const int32_t front = count > 0 ? int32_t(spare * (count - i) / count) : 0;
  if (front == front_) return;
  CSequenceKeyframe** block = Block();
  std::memmove(block + front, keyframes, size_t(count) * sizeof(CSequenceKeyframe*));
  keyframes = block + front;
  front_ = front;
}

// Makes keyframes[i] free to write, with i from 0 to count, and keeps the keys on both sides in
// order. The caller fills the gap and raises count. Until then the slot still holds an old
// pointer.
void CSequenceKeyframeStore::OpenGap(int32_t i) {
  if (count == capacity) {
    Reserve(count + 1);
    Place(i);
  } else if (front_ == 0 ? count - i > i : capacity - front_ - count == 0 && i > count - i) {
    // The free pointers are all on the far side: spread them rather than move most keys.
    Place(i);
  }
  // The shorter side moves if it has room. Take 10 keys in 16 with none free in front, and i = 2:
  // Place puts 6 * 8 / 10 = 4 in front and leaves 2 behind, then only the first two keys shift
  // left by one.
  const int32_t back = capacity - front_ - count;
  if (front_ > 0 && (back == 0 || i <= count - i)) {
    std::memmove(keyframes - 1, keyframes, size_t(i) * sizeof(CSequenceKeyframe*));
    --keyframes;
    --front_;
  } else {
    std::memmove(keyframes + i + 1, keyframes + i, size_t(count - i) * sizeof(CSequenceKeyframe*));
  }
}

void CSequenceKeyframeStore::SetKeyframes(const std::vector<CSequenceKeyframe*>& list) {
  const int32_t n = int32_t(list.size());
  // The keys go back to the start of the block before Reserve, which carries front_ over. With a
  // front offset left in place, n keys could run past a block that has just enough room for them.
  keyframes = Block();
  front_ = 0;
  Reserve(n);
  for (int32_t i = 0; i < n; ++i) {
    keyframes[i] = list[size_t(i)];
    seqprop::WriteBarrier(this, keyframes[i]);
  }
  count = n;
  // The global generation starts at 1 and only goes up, so 0 matches nothing and forces the next
  // search to rebuild the timing.
  timing_.generation = 0;
}

// The end is exclusive. Frame 10 with length 5 ends at 15; stretched, with the next key at 30, it
// ends at 30; a stretched last key never ends.
float CSequenceKeyframeStore::SpanEnd(int32_t i) const {
  const CSequenceKeyframe* k = keyframes[i];
  if (!k->stretch) return k->frame + k->length;
  return i + 1 < count ? keyframes[i + 1]->frame : std::numeric_limits<float>::infinity();
}

// Copies frames and span ends into flat arrays so searches need not visit each key object. The
// cache is good while its generation equals the global one, and the returned reference shows the
// store as it was at the latest rebuild.
const CSequenceKeyframeStore::TimingCache& CSequenceKeyframeStore::Timing() const {
  TimingCache& c = timing_;
  if (__builtin_expect(c.generation == g_KeyframeTimingGeneration, 1)) return c;
  c.frames.resize(size_t(count));
  c.ends.resize(size_t(count));
  c.ordered = true;
  for (int32_t i = 0; i < count; ++i) {
    c.frames[size_t(i)] = keyframes[i]->frame;
    c.ends[size_t(i)] = SpanEnd(i);
  }
  // Ordered means strictly ascending frames and spans that at most touch: 0 to 10 followed by 10
  // to 20 passes, while two keys on one frame do not. The test is written as a negated whole so
  // that a NaN also counts as unordered.
  for (int32_t i = 0; i + 1 < count; ++i)
    if (!(c.frames[size_t(i)] < c.frames[size_t(i) + 1] && c.ends[size_t(i)] <= c.frames[size_t(i) + 1])) {
      c.ordered = false;
      break;
    }
  // Kept apart from the infinite end because an infinite time is not less than infinity, yet an
  // open last key still holds it.
  c.lastOpen = count > 0 && keyframes[count - 1]->stretch;
  // Cleared even when the keys are unordered, so that no index from an earlier, ordered state is
  // left to answer.
  c.index.Clear();
  if (c.ordered) {
    const float* frames = c.frames.data();
    c.index.Build(count, [frames](int32_t i) { return frames[i]; });
  }
  c.generation = g_KeyframeTimingGeneration;
  return c;
}

// Gives the index of a key that holds time, or -1 for an empty store or a time in a gap. Each
// route below only settles on a candidate, and the test after them decides whether it really holds
// the time.
int32_t CSequenceKeyframeStore::FindKeyframeIndex(float time, float end) const {
  if (count == 0) return -1;
  const TimingCache& c = Timing();
  const float* frames = c.frames.data();
  const float* ends = c.ends.data();
  // A key contains t from its frame up to its span end (a stretched key: the next key's frame; a
  // stretched last key has none).
  auto open = [&](int32_t i) { return i == count - 1 && c.lastOpen; };
  auto contains = [&](int32_t i) { return frames[i] <= time && (time < ends[i] || open(i)); };
  int32_t mid;
  if (c.ordered) {
    // Ascending keys that do not overlap: only the last key starting at or before t can hold it,
    // the one the bisection below converges on.
    if (c.index.Built()) {
      // Keys before t: the bucket t falls in; none (or a NaN t): key 0, as the bisection ends.
      mid = frames[0] <= time ? c.index.LastNotAfter(time, [frames](int32_t i) { return frames[i]; }) : 0;
    } else if (count <= 64) {
      // For frames 0, 10, 20 and time 10, the first frame after the time is at index 2, so the
      // candidate is 1. A time before the first key also gives 0, which the later test turns down.
      const float* at = std::upper_bound(frames, frames + count, time);
      mid = at == frames ? 0 : int32_t(at - frames) - 1;
    } else {
      // Many keys: a branch-free bisection, whose loads the processor can start ahead.
      const float* base = frames;
      int32_t n = count;
      // The range shrinks by half whichever side wins, so the number of rounds depends on count
      // alone. In miniature, frames 0, 10, 20, 30, 40 with time 25: base moves to 20, then 30 is
      // refused twice, and n reaches 1 at index 2.
      while (n > 1) {
        const int32_t half = n / 2;
        base = base[half] <= time ? base + half : base;
        n -= half;
      }
      mid = int32_t(base - frames);
    }
  } else {
    // Any content: probe as the keys come.
    int32_t lower = 0, upper = count;
    mid = count / 2;
    // The first probe that holds the time wins. Where spans overlap, the key found therefore
    // depends on this exact probe order, and changing it can change which key plays. A lone key,
    // or the last mid, is left to the test after the loop.
    if (count >= 2) {
      for (;;) {
        if (contains(mid)) return mid;
        if (frames[mid] > time) upper = mid;
        else lower = mid;
        mid = (lower + upper) / 2;
        if (mid == lower) break;
      }
    }
  }
  if (contains(mid)) return mid;
  // Span ends are exclusive, which would leave the very end of the sequence without a key. With a
  // last key from 90 to 100 and end 100, time 100 still finds it.
  if (mid == count - 1 && time == end && !open(mid) && ends[mid] == end) return mid;
  return -1;
}

CSequenceKeyframe* CSequenceKeyframeStore::FindKeyframe(float time, float end) const {
  const int32_t i = FindKeyframeIndex(time, end);
  return i >= 0 ? keyframes[i] : nullptr;
}

// A stretched key's length is derived from what follows it and is one less than the distance: keys
// at 10 and 30 give 19. An index out of range gives 0.
float CSequenceKeyframeStore::GetKeyframeLength(int32_t index, float end) const {
  if (index < 0 || index >= count) return 0;
  const CSequenceKeyframe* k = keyframes[index];
  if (!k->stretch) return k->length;
  if (index + 1 < count) return keyframes[index + 1]->frame - k->frame - 1;
  return end - k->frame - 1;
}

bool CSequenceKeyframeStore::FindKeysInRange(int32_t* firstOut, int32_t* lastOut, bool includeSequenceEnds,
                                             float from, float to, float direction, float length) const {
  // The outputs are written only when true is returned; GetKeyframesCrossed relies on this to keep
  // its -1 markers.
  if (count == 0) return false;
  const float lo = std::min(from, to), hi = std::max(from, to);
  bool lowClosed, highClosed;
  // The edge where the step starts is closed and the one it reaches is open, so a zero-length key
  // at 5 is met by the step 5 to 10 and not also by 0 to 5. The reached edge closes when it is the
  // sequence's own end and the caller asks for ends, since no later step would start there.
  if (direction > 0) {
    lowClosed = true;
    highClosed = includeSequenceEnds && hi == length;
  } else {
    highClosed = true;
    lowClosed = includeSequenceEnds && lo == 0;
  }
  auto beforeHigh = [&](float f) { return highClosed ? f <= hi : f < hi; };
  auto endsBeforeLow = [&](float e) { return e < lo || (e == lo && !lowClosed); };
  // Needed before the bisections, whose 0 would otherwise stand for both key 0 and no key at all.
  if (!beforeHigh(keyframes[0]->frame)) return false;
  const CSequenceKeyframe* lastKey = keyframes[count - 1];
  if (!lastKey->stretch && endsBeforeLow(lastKey->frame + lastKey->length)) return false;
  int32_t first = LastWhere(keyframes, count, [&](float f) { return f <= lo; });
  // The bisection gives the last key starting at or before the low edge; if it is already over,
  // the range begins with the next one. With zero-length keys at 0 and 50 and a range of 10 to 20,
  // first becomes 1 while last is 0, so nothing is found.
  if (endsBeforeLow(keyframes[first]->frame + keyframes[first]->length)) ++first;
  const int32_t last = LastWhere(keyframes, count, beforeHigh);
  if (last < first) return false;
  // The pair follows the direction of travel: moving backwards, firstOut is the higher index, so
  // callers must be ready to step down to lastOut.
  if (from <= to) {
    *firstOut = first;
    *lastOut = last;
  } else {
    *firstOut = last;
    *lastOut = first;
  }
  return true;
}

bool CSequenceKeyframeStore::GetKeyframesCrossed(int32_t mode, int32_t* firstOut, int32_t* lastOut,
                                                 bool includeSequenceEnds, bool wrapped, float inverseStep,
                                                 float length, float from, float to, float direction) const {
  // Both outputs must have room for two entries, one per leg of the step. An entry still at -1
  // found no key, and the second leg can be filled while the first is not.
  firstOut[0] = firstOut[1] = lastOut[0] = lastOut[1] = -1;
  bool found = false;
  auto query = [&](int r, float a, float b, float d, bool c, float l) {
    if (FindKeysInRange(&firstOut[r], &lastOut[r], c, a, b, d, l)) found = true;
  };
  const bool ends = includeSequenceEnds;
  switch (mode) {
    case 0:
      query(0, from, to, direction, ends, length);
      break;
    case 1:
      if (direction > 0) {
        // The wrapped flag is needed because a step can go round and still land past from. With
        // length 100, a step from 95 to 5 is asked as 95 to 100 and then 0 to 5.
        if (!wrapped && to >= from) {
          query(0, from, to, direction, ends, length);
        } else {
          // With ends included, a key on the last frame was already met by the step that arrived
          // there, so a step starting on it skips this leg.
          if (!(ends && from == length)) query(0, from, length, direction, ends, length);
          query(1, 0, to, direction, ends, length);
        }
      } else {
        if (!wrapped && to <= from) {
          query(0, from, to, direction, ends, length);
        } else {
          if (!(ends && from == 0)) query(0, from, 0, direction, ends, length);
          query(1, length, to, direction, ends, length);
        }
      }
      break;
    case 2: {
      const float step = inverseStep > 0 ? 1.0f / inverseStep : 0.0f;
      // A move in the playing direction shorter than about one step means the head turned round on
      // the way. With inverseStep 2 the step is 0.5: going from 0.2 to 0.3 covers only 0.1, so it
      // is taken as 0.2 down to 0 and then up to 0.3. The 1% slack lets a full step pass despite
      // rounding.
      const float bounce = 0.99f * step;
      if (direction > 0) {
        if (!wrapped && to >= from && to - from >= bounce) {
          query(0, from, to, direction, false, -1);
        } else {
          // The direction given is the one after the turn, so the leg before it runs with the sign
          // reversed. That leaves its edge at 0 open, and a zero-length key there is reported
          // once, by the second leg.
          if (!(ends && from <= 0)) query(0, from, 0, -direction, false, -1);
          query(1, 0, to, direction, ends, length);
        }
      } else {
        if (!wrapped && to <= from && from - to >= bounce) {
          query(0, from, to, direction, false, -1);
        } else {
          if (!(ends && from >= length)) query(0, from, length, -direction, false, -1);
          query(1, length, to, direction, ends, length);
        }
      }
      break;
    }
    default:
      break;
  }
  return found;
}

namespace {
// The map's content goes to a key just made (its own map still never made).
[[gnu::always_inline]] inline void GiveChannels(CSequenceKeyframe* k, KeyframeChannelMap& channels) {
  k->channels.TakeFrom(channels);
  for (int s = 0; s < k->channels.capacity(); ++s)
    if (k->channels.slots()[s].hash != 0) seqprop::WriteBarrier(k, k->channels.slots()[s].value);
}
}  // namespace

bool CSequenceKeyframeStore::AddKeyframe(bool stretch, KeyframeChannelMap* channels, float frame, float length) {
  // The map changes hands only on success, when its content moves to the key and the map is
  // deleted. After false it is still the caller's.
  CSequenceKeyframe* k = InsertKey(stretch, frame, length, nullptr);
  if (!k) return false;
  if (channels) {
    GiveChannels(k, *channels);
    delete channels;
  }
  return true;
}

CSequenceKeyframe* CSequenceKeyframeStore::AddKeyframeFrom(bool stretch, KeyframeChannelMap& channels, float frame,
                                                           float length, seqprop::PrototypeRun* run) {
  // Unlike AddKeyframe, the map object stays the caller's and only its content moves. If no key is
  // made, the map is left untouched.
  CSequenceKeyframe* k = InsertKey(stretch, frame, length, run);
  if (k) GiveChannels(k, channels);
  return k;
}

CSequenceKeyframeStore* KeyframeStore_Create(int32_t type) {
  switch (type) {
// Turns the runtime type into the matching store class. A new keyframe type needs its own line
// here, or creation returns null for it.
#define RUNNER_STORE(T) \
  case T: return new CSequenceKeyframeStoreOf<T>;
    RUNNER_STORE(kKeyframeGraphic)
    RUNNER_STORE(kKeyframeAudio)
    RUNNER_STORE(kKeyframeReal)
    RUNNER_STORE(kKeyframeColour)
    RUNNER_STORE(kKeyframeBool)
    RUNNER_STORE(kKeyframeString)
    RUNNER_STORE(kKeyframeSequence)
    RUNNER_STORE(kKeyframeSpriteFrames)
    RUNNER_STORE(kKeyframeInstance)
    RUNNER_STORE(kKeyframeMessageEvent)
    RUNNER_STORE(kKeyframeMoment)
    RUNNER_STORE(kKeyframeText)
    RUNNER_STORE(kKeyframeParticle)
    RUNNER_STORE(kKeyframeAudioEffect)
#undef RUNNER_STORE
    default: return nullptr;
  }
}
