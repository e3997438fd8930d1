// The keyframe model: keyframe data (one payload per channel of a key, fourteen kinds), keyframes
// (a frame, a length or a stretch to the next key, a channel map from channel number to data) and
// keyframe stores (a track's keys in frame order, searched by time, crossed by a moving play head,
// grown by sorted insertion while loading).
//
// Kinds share the track type numbers: 1 Graphic, 2 Audio, 3 Real, 4 Colour, 5 Bool, 6 String,
// 7 Sequence, 13 SpriteFrames, 14 Instance, 15 MessageEvent, 16 Moment, 17 Text, 18 Particle,
// 19 AudioEffect. A keyframe holds only data of its kind and a store only keyframes of its kind:
// the script setters refuse anything else, so readers may take the store's class for granted.
//
// Invariants: AddKeyframe keeps keys in strictly ascending frame order; the "keyframes" setter
// replaces the content in the script's order, and every search and crossing query stays inside the
// array on any content (unsorted, duplicated, NaN frames). Every pointer stored in these objects
// is recorded with the write barrier, and marking a store, keyframe or curve-holding data queues
// what it refers to.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hash_map.h"
#include "sequence/animation_curve.h"
#include "sequence/time_index.h"
#include "value/script_object.h"

namespace seqprop {
struct PrototypeRun;
}

// The classes a load makes in the millions (keys, key data, channel maps, stores, tracks,
// evaluation nodes) take slots of the sequence pool, not the C heap: their operator new and delete,
// and for collected objects the DeleteThis that gives the slot back (defined together by
// RUNNER_SEQUENCE_POOLED_DEFINE / _OBJECT_DEFINE in slab_pool_internal.h).
#define RUNNER_SEQUENCE_POOLED                \
  static void* operator new(size_t bytes); \
  static void operator delete(void* p) noexcept
#define RUNNER_SEQUENCE_POOLED_OBJECT \
  RUNNER_SEQUENCE_POOLED;             \
  void DeleteThis(int flags) override

enum KeyframeType : int32_t {
  kKeyframeGraphic = 1,
  kKeyframeAudio = 2,
  kKeyframeReal = 3,
  kKeyframeColour = 4,
  kKeyframeBool = 5,
  kKeyframeString = 6,
  kKeyframeSequence = 7,
  kKeyframeSpriteFrames = 13,
  kKeyframeInstance = 14,
  kKeyframeMessageEvent = 15,
  kKeyframeMoment = 16,
  kKeyframeText = 17,
  kKeyframeParticle = 18,
  kKeyframeAudioEffect = 19,
};
// The numbers that select a kind when keys or stores are made by number (19 is not one of them:
// audio-effect keys come only with their track).
bool KeyframeType_IsCreatable(int32_t type);
bool KeyframeType_IsValid(int32_t type);

// ---- keyframe data

struct CSequenceKeyframeData : CSequenceBaseObject {
  int32_t channel = -1;
  const int32_t dataType;  // the kind, fixed at construction

  // Inline: a load makes one per key, through each kind's constructor.
  explicit CSequenceKeyframeData(int32_t type) : dataType(type) { objectKind = OBJECT_KIND_KEYFRAME_DATA; }
  virtual void InitPrototype();  // slot 13: binds the kind's prototype
  RUNNER_SEQUENCE_POOLED_OBJECT;
};

struct CSequenceGraphicKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeGraphic;
  int32_t spriteIndex = -1;
  CSequenceGraphicKeyframeData();
  void InitPrototype() override;
};

struct CSequenceAudioKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeAudio;
  int32_t soundIndex = -1;
  int32_t emitterIndex = -1;
  int32_t playbackMode = 0;
  CSequenceAudioKeyframeData();
  void InitPrototype() override;
};

// The curve of a Real, Colour or AudioEffect data: a table curve by index, a free-standing curve
// held by pointer (embedded), or none. Twelve bytes at four-byte alignment, so that these data
// take 160 bytes, not 176: a load makes one per key.
struct KeyframeCurveRef {
  int32_t index = -1;
  CAnimationCurve* curve __attribute__((packed, aligned(4))) = nullptr;  // set only when embedded
  bool embedded() const { return curve != nullptr; }
  CAnimationCurve* Get() const;  // the embedded curve, else the table curve, else null
  void Clear() { *this = KeyframeCurveRef{}; }
};

struct CSequenceRealKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeReal;
  float value = 0;
  KeyframeCurveRef curve;
  CSequenceRealKeyframeData();
  // Bound through a run of data made one after the other (the reader; inline there, in
  // keyframe_insert_internal.h). BindInRun binds the run's first.
  inline explicit CSequenceRealKeyframeData(seqprop::PrototypeRun& run);
  void BindInRun(seqprop::PrototypeRun& run);
  void InitPrototype() override;
  int Mark(uint8_t* bitmap, int32_t bits) override;

 protected:
  explicit CSequenceRealKeyframeData(int32_t type) : CSequenceKeyframeData(type) {}
};

// Same fields and properties as Real, its own struct name and prototype.
struct CSequenceAudioEffectKeyframeData : CSequenceRealKeyframeData {
  static constexpr int32_t kType = kKeyframeAudioEffect;
  CSequenceAudioEffectKeyframeData();
  void InitPrototype() override;
};

struct CSequenceColourKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeColour;
  uint32_t colour = 0xFFFFFFFFu;  // red in bits 0-7, green 8-15, blue 16-23, alpha 24-31
  KeyframeCurveRef curve;
  CSequenceColourKeyframeData();
  void InitPrototype() override;
  int Mark(uint8_t* bitmap, int32_t bits) override;
};

struct CSequenceBoolKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeBool;
  bool value = false;
  CSequenceBoolKeyframeData();
  void InitPrototype() override;
};

struct CSequenceStringKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeString;
  std::string value;
  CSequenceStringKeyframeData();
  void InitPrototype() override;
};

struct CSequenceSequenceKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeSequence;
  int32_t sequence = -1;  // index in SequenceTable
  CSequenceSequenceKeyframeData();
  void InitPrototype() override;
  int Mark(uint8_t* bitmap, int32_t bits) override;  // keeps the nested sequence
};

struct CSequenceSpriteFramesKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeSpriteFrames;
  int32_t imageIndex = 0;
  CSequenceSpriteFramesKeyframeData();
  void InitPrototype() override;
};

struct CSequenceInstanceKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeInstance;
  int32_t objectIndex = -1;
  CSequenceInstanceKeyframeData();
  void InitPrototype() override;
};

struct CSequenceMessageEventKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeMessageEvent;
  std::vector<std::string> events;  // the broadcast messages
  CSequenceMessageEventKeyframeData();
  void InitPrototype() override;
};

// Binds the base "SequenceKeyframeData"; its script variable "event" (the real -1 at first)
// holds the function a moment calls.
struct CSequenceMomentKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeMoment;
  std::string pendingEvent;  // the script name read from the data file, until resolved
  CSequenceMomentKeyframeData();
};

struct CSequenceTextKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeText;
  std::string text;
  bool wrap = false;
  uint32_t alignment = 0;  // bits 0-7 horizontal, 8-15 vertical
  int32_t fontIndex = -1;
  CSequenceTextKeyframeData();
  void InitPrototype() override;
};

struct CSequenceParticleKeyframeData : CSequenceKeyframeData {
  static constexpr int32_t kType = kKeyframeParticle;
  int32_t particleSystemIndex = -1;
  CSequenceParticleKeyframeData();
  void InitPrototype() override;
};

// A new data object of a kind (every valid type number, 19 included); null for any other number.
CSequenceKeyframeData* KeyframeData_Create(int32_t type);

// The data class of a kind, for typed access: KeyframeDataOf<kKeyframeReal>::type.
template <int32_t Type> struct KeyframeDataOf;
#define RUNNER_KEYFRAME_DATA_OF(T, C) \
  template <> struct KeyframeDataOf<T> { using type = C; };
RUNNER_KEYFRAME_DATA_OF(kKeyframeGraphic, CSequenceGraphicKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeAudio, CSequenceAudioKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeReal, CSequenceRealKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeColour, CSequenceColourKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeBool, CSequenceBoolKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeString, CSequenceStringKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeSequence, CSequenceSequenceKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeSpriteFrames, CSequenceSpriteFramesKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeInstance, CSequenceInstanceKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeMessageEvent, CSequenceMessageEventKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeMoment, CSequenceMomentKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeText, CSequenceTextKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeParticle, CSequenceParticleKeyframeData)
RUNNER_KEYFRAME_DATA_OF(kKeyframeAudioEffect, CSequenceAudioEffectKeyframeData)
#undef RUNNER_KEYFRAME_DATA_OF

// ---- keyframes

// Channel number to data; capacity 1 once a channel goes in, grown by insertion. A key holds its
// map inline, and a map of capacity 1 (almost every key has one channel) keeps its slot inline
// too, instead of in an array of its own. It answers as a CHashMap with the same history would
// (slots, order, growth): past one slot it is one.
class KeyframeChannelMap {
 public:
  using Map = CHashMap<int32_t, CSequenceKeyframeData*>;
  using Slot = Map::Slot;

  KeyframeChannelMap() = default;
  explicit KeyframeChannelMap(int capacity) { Init(capacity); }
  ~KeyframeChannelMap() { delete Big(); }
  KeyframeChannelMap(const KeyframeChannelMap&) = delete;
  KeyframeChannelMap& operator=(const KeyframeChannelMap&) = delete;
  RUNNER_SEQUENCE_POOLED;

  void Init(int capacity) {
    if (capacity > 1) {
      Map* m = Big();
      if (!m) {
        m = new Map();
        store_ = reinterpret_cast<uintptr_t>(m);
      }
      m->Init(capacity);
      return;
    }
    delete Big();
    store_ = kInline;
    one_ = Slot{};
  }
  // A map never made started with one channel (what Init(1) and Insert give it).
  void StartWith(int32_t key, CSequenceKeyframeData* value) {
    store_ = kInline;
    one_ = Slot{value, key, Map::HashOf(key)};
  }
  int Insert(int32_t key, CSequenceKeyframeData* value) {
    Map* m = Big();
    if (!m) {
      if (store_ == kInline && one_.hash == 0) {
        one_ = Slot{value, key, Map::HashOf(key)};
        return 0;
      }
      // Full (or never made): the map it stands for grows or starts here.
      m = new Map();
      if (store_ == kInline) {
        m->Init(1);
        m->Insert(one_.key, one_.value);
      }
      store_ = reinterpret_cast<uintptr_t>(m);
    }
    return m->Insert(key, value);
  }
  int FindIndex(int32_t key) const {
    if (Map* m = Big()) return m->FindIndex(key);
    return store_ == kInline && one_.hash != 0 && one_.key == key ? 0 : -1;
  }
  CSequenceKeyframeData** FindValue(int32_t key) {
    if (Map* m = Big()) return m->FindValue(key);
    return FindIndex(key) == 0 ? &one_.value : nullptr;
  }
  bool Remove(int32_t key) {
    if (Map* m = Big()) return m->Remove(key);
    if (FindIndex(key) != 0) return false;
    one_.hash = 0;
    return true;
  }
  // Takes the other map's content over (this one's is dropped); the other is left never made.
  void TakeFrom(KeyframeChannelMap& other) {
    if (&other == this) return;
    delete Big();
    one_ = other.one_;
    store_ = other.store_;
    other.one_ = Slot{};
    other.store_ = kNone;
  }
  int capacity() const {
    if (Map* m = Big()) return m->capacity();
    return store_ == kInline ? 1 : 0;
  }
  int count() const {
    if (Map* m = Big()) return m->count();
    return one_.hash != 0 ? 1 : 0;
  }
  Slot* slots() {
    if (Map* m = Big()) return m->slots();
    return store_ == kInline ? &one_ : nullptr;
  }
  const Slot* slots() const {
    if (Map* m = Big()) return m->slots();
    return store_ == kInline ? &one_ : nullptr;
  }

 private:
  static constexpr uintptr_t kNone = 0;    // never made: capacity 0
  static constexpr uintptr_t kInline = 1;  // the inline slot is the storage (capacity 1)
  Map* Big() const { return store_ > kInline ? reinterpret_cast<Map*>(store_) : nullptr; }
  Slot one_{};
  uintptr_t store_ = kNone;  // kNone, kInline or the hash map it became
};

struct CSequenceKeyframe : CSequenceBaseObject {
  float frame = 0;
  float length = 0;
  bool stretch = false;  // lasts up to the next key (the last key up to the sequence end)
  bool disabled = false;
  const int32_t dataType;  // the kind of data its map holds
  // Held in the key: a load makes one per key. Never made until a channel goes in.
  KeyframeChannelMap channels;

  RUNNER_SEQUENCE_POOLED_OBJECT;
  // `run`: bound through a run of keys made one after the other (the reader).
  explicit CSequenceKeyframe(int32_t type, seqprop::PrototypeRun* run = nullptr);
  // Takes a filled map's content over (null: none), recorded for the collector.
  CSequenceKeyframe(int32_t type, KeyframeChannelMap* map);
  ~CSequenceKeyframe() override;
  // No kind changes the stamp step: final, so the loader's calls take no table look-up.
  void MarkChanged() final { CSequenceBaseObject::MarkChanged(); }
  int Mark(uint8_t* bitmap, int32_t bits) override;
  // Real and AudioEffect keys follow the table curves their data use, every other kind its data.
  void RefreshChangeStamp() override;

  // The first occupied slot of the map (its channel number in *channel), or null.
  CSequenceKeyframeData* GetFirstChannel(int32_t* channel = nullptr) const;
  CSequenceKeyframeData* FindChannel(int32_t channel) const;
  // Puts data under its current channel number (replacing what was there), recorded for the
  // collector. False (nothing stored) for data of another kind.
  bool SetChannel(CSequenceKeyframeData* data);
  KeyframeChannelMap* OwnChannels() { return &channels; }  // the map, for changing it
  // Replaces the map's content by a filled map's (taking it over and deleting the map); each data
  // recorded for the collector.
  void AdoptChannels(KeyframeChannelMap* map);
  template <int32_t Type>
  typename KeyframeDataOf<Type>::type* Data(int32_t channel) const {
    return dataType == Type ? static_cast<typename KeyframeDataOf<Type>::type*>(FindChannel(channel)) : nullptr;
  }
};

// ---- keyframe stores

// Code that writes a key's frame, length or stretch outside the script properties and
// AddKeyframe calls this, so every store drops its cached key times.
void Keyframe_TimingChanged();

struct CSequenceKeyframeStore : CSequenceLaidOutObject {
  CSequenceKeyframe** keyframes = nullptr;  // owned array; the keys are collected objects
  int32_t count = 0;
  int32_t capacity = 0;
  const int32_t dataType;  // the kind of its keys

  explicit CSequenceKeyframeStore(int32_t type);
  ~CSequenceKeyframeStore() override;
  void MarkChanged() final { CSequenceBaseObject::MarkChanged(); }  // as a key's
  RUNNER_SEQUENCE_POOLED_OBJECT;  // a load makes one per track
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void RefreshChangeStamp() override;

  virtual int32_t GetKeyframeCount() const { return count; }  // slot 13
  // Slot 14: the keys the head passed moving from `from` to `to` in one update, as up to two
  // ranges first[r]..last[r] in the order met (all four -1 first). mode 0 one-shot, 1 loop,
  // 2 ping-pong.
  virtual bool GetKeyframesCrossed(int32_t mode, int32_t* firstOut, int32_t* lastOut, bool includeSequenceEnds,
                                   bool wrapped, float inverseStep, float length, float from, float to,
                                   float direction) const;
  bool FindKeysInRange(int32_t* firstOut, int32_t* lastOut, bool includeSequenceEnds, float from, float to,
                       float direction, float length) const;
  // The key that contains time, or -1 (a last key ending exactly at end also holds time == end).
  int32_t FindKeyframeIndex(float time, float end) const;
  CSequenceKeyframe* FindKeyframe(float time, float end) const;
  // Effective length: a stretched key up to one frame before the next key (or the end).
  float GetKeyframeLength(int32_t index, float end) const;
  // Inserts a new key in frame order, taking ownership of `channels` (a null map gives the new
  // key an empty one); false, with the map still the caller's, when a key has that frame.
  bool AddKeyframe(bool stretch, KeyframeChannelMap* channels, float frame, float length);
  // The same with the content of a map the caller keeps: moved to the new key, which is returned
  // (the map left never made); null, the map as it was, when a key has that frame.
  // `run`, when given, binds the new key (see seqprop::PrototypeRun).
  CSequenceKeyframe* AddKeyframeFrom(bool stretch, KeyframeChannelMap& channels, float frame, float length,
                                     seqprop::PrototypeRun* run = nullptr);
  // The same for a key of one data (most keys a reader makes), the key bound through `run`;
  // null, the data left to the collector, when a key has that frame.
  // Inline (keyframe_insert_internal.h): the reader's path.
  inline CSequenceKeyframe* AddKeyframeWith(bool stretch, CSequenceKeyframeData* data, float frame, float length,
                                            seqprop::PrototypeRun& run);
  // The "keyframes" setter's replacement: the keys in the given order, no stamp taken.
  void SetKeyframes(const std::vector<CSequenceKeyframe*>& list);
  // The "keyframes" property's write (the store's own and its track's): an array of keys of the
  // store's kind replaces the keys; anything else in it is reported and nothing changes. A value
  // that is no array does nothing.
  void AssignKeyframes(const RValue* value);
  void Reserve(int32_t n);

 private:
  // `keyframes` points `front_` pointers into its block of `capacity`: keys added before the first
  // one take a free pointer in front instead of moving every key up.
  int32_t front_ = 0;
  CSequenceKeyframe** Block() const { return keyframes - front_; }
  void OpenGap(int32_t i);  // one free pointer at index i; count unchanged
  void Place(int32_t i);    // spreads the free pointers by where the next key goes
  // The keys' frames and span ends side by side, so searches bisect contiguous floats instead of
  // visiting each key object. Rebuilt at the first search after the keys changed (a key added or
  // replaced here, or the process-wide timing generation moved on).
  struct TimingCache {
    std::vector<float> frames;
    std::vector<float> ends;   // frame + length; a stretched key: the next key's frame
    bool lastOpen = false;     // the last key is stretched: no span end
    bool ordered = false;      // frames strictly ascending, spans not overlapping the next key
    TimeIndex index;           // over the frames of an ordered store
    uint64_t generation = 0;   // 0: never built
  };
  const TimingCache& Timing() const;
  float SpanEnd(int32_t i) const;
  // A new key without channels in frame order; null when a key has that frame.
  inline CSequenceKeyframe* InsertKey(bool stretch, float frame, float length, seqprop::PrototypeRun* run);
  mutable TimingCache timing_;
};

// The typed face of a store of one kind.
template <int32_t Type>
struct CSequenceKeyframeStoreOf : CSequenceKeyframeStore {
  using Data = typename KeyframeDataOf<Type>::type;
  CSequenceKeyframeStoreOf() : CSequenceKeyframeStore(Type) {}
  Data* DataAt(int32_t key, int32_t channel) const {
    return key >= 0 && key < count && keyframes[key] ? keyframes[key]->template Data<Type>(channel) : nullptr;
  }
};

// A new store or keyframe of a kind (KeyframeType_IsValid); null for any other number.
CSequenceKeyframeStore* KeyframeStore_Create(int32_t type);
CSequenceKeyframe* Keyframe_Create(int32_t type);
