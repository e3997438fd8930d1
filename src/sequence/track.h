// Tracks: the lanes of a sequence. A track has a type (what it animates), a name, a keyframe store
// of its kind (none for clip masks and groups), a list of sub-tracks, attributes (hidden, disabled,
// linked to another track by id) and the curves it owns. Parameter tracks (real, colour,
// audio-effect) drive one parameter of their parent and answer a channel's value at any time from a
// cache of (time, value) points built from their keys and curves, rebuilt only after the store
// changed. An audio track owns a bus on which its audio-effect sub-tracks place their effects.
//
// Invariants: a track sits in at most one list (a sequence's or a parent's sub-tracks); putting it
// into another list takes it out of the old one first, and a list never names a track twice, so
// every list stays finite and acyclic and the parent chain has no loop. A link chain that comes
// back to a track already passed leads to no store. Every track is in SequenceTrackMap under its
// id until the collector releases it.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hash_map.h"
#include "core/linked_list.h"
#include "sequence/keyframe.h"
#include "sequence/time_index.h"

struct CAudioBus;
struct CAudioEffectStruct;
struct CSequence;

enum TrackType : int32_t {
  kTrackGraphic = 1,
  kTrackAudio = 2,
  kTrackReal = 3,
  kTrackColour = 4,
  kTrackBool = 5,
  kTrackString = 6,
  kTrackSequence = 7,
  kTrackClipMask = 8,
  kTrackClipMaskMask = 9,
  kTrackClipMaskSubject = 10,
  kTrackGroup = 11,
  kTrackSpriteFrames = 13,
  kTrackInstance = 14,
  kTrackText = 17,
  kTrackParticle = 18,
  kTrackAudioEffect = 19,
};

// The parameter id of a track name: exact, case-sensitive; 0 for no parameter name.
int32_t Track_ParameterId(const char* name);
// The effect type an audio-effect parameter id creates (35..45), -1 for any other id.
int32_t Track_EffectTypeOf(int32_t parameterId);

enum TrackAttributeKind : int32_t { kAttributeLinked = 0, kAttributeHidden = 1, kAttributeDisabled = 2 };

struct TrackAttribute {
  int32_t kind;
  int32_t targetId = -1;                // linked: the target track's id
  struct CSequenceTrack* target = nullptr;  // linked: resolved once, then cached
};
using TrackAttributeMap = CHashMap<int32_t, TrackAttribute*>;

struct CSequenceTrack : CSequenceLaidOutObject {
  int32_t trackId;
  int32_t type = 0;
  std::string name;
  int32_t subType = 0;  // parameter id
  uint32_t traits = 0;
  uint8_t appliesOnce = 0;
  std::vector<CAnimationCurve*> curves;  // owned resources, entries of AnimationCurveTable
  CSequenceTrack* parent = nullptr;
  LinkedList<CSequenceTrack> subTracks{.mode = 0};
  TrackAttributeMap* attributes = nullptr;  // made on first need, capacity 8
  CSequenceTrack* next = nullptr;       // in the list that holds this track
  CSequenceTrack* prev = nullptr;
  CScriptObject* listOwner = nullptr;   // the sequence or track whose list holds it, or null
  CSequenceKeyframeStore* keyframeStore = nullptr;  // null for storeless types
  bool released = false;                // its curves and map entry already given back

  CSequenceTrack();
  ~CSequenceTrack() override;
  RUNNER_SEQUENCE_POOLED_OBJECT;  // a load makes one per track of every sequence
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void Free(bool keepMap) override;
  void ClearWeakRefs() override;
  virtual void InitPrototype();
  virtual CSequenceKeyframeStore* GetStore() const { return keyframeStore; }
  virtual bool IsParameterTrack() const { return false; }

  // The store of the track at the end of its link chain (none when the chain loops).
  CSequenceKeyframeStore* GetKeyframeStore();
  int32_t GetKeyframeCount();
  // One step of the link, or null.
  CSequenceTrack* GetLinkedTrack();
  bool IsVisible() const;
  bool IsEnabled() const;
  void SetVisible(bool visible);
  void SetEnabled(bool enabled);
  // Adds or replaces an attribute record of a kind (kind 0 takes the target id).
  void SetAttribute(int32_t kind, int32_t targetId = -1);
  void AddCurve(CAnimationCurve* curve);

  // Sub-track list. Put at the front; a track in another list leaves it first.
  void PushSubTrackFront(CSequenceTrack* child);
  // Replaces the list by `list`, in that order.
  void SetSubTracks(const std::vector<CSequenceTrack*>& list);
  // Takes this track out of the list that holds it.
  void Unlink();
  bool IsAncestorOf(const CSequenceTrack* other) const;

  // Sprite frames: the image index at a time, -1 for none.
  float EvaluateSpriteFrames(float time);

  // Gives its curves back to the table and leaves SequenceTrackMap (once).
  void Release();

 protected:
  explicit CSequenceTrack(int32_t trackType);
  void MakeStore(int32_t kind);
};

// Real, colour and audio-effect tracks.
struct TrackChannelPoint {
  float time;
  float value;
};
struct TrackChannel {
  int32_t count = -1;  // -1: never built
  std::vector<TrackChannelPoint> points;
  TimeIndex index;  // over the point times, when they are in order
  // The span [points[cursor], points[cursor + 1]) the last read fell in, -1 for none; kept only
  // for point times in order (no NaN), where the span holding a time is the one the search would
  // find. Heads move a little per frame: most reads land in the same span again. Every change of
  // the points sets it back to -1, so a cursor of 0 or more always names a span of the points.
  int32_t cursor = -1;
  bool ordered = false;
};

struct CSequenceParameterTrack : CSequenceTrack {
  int32_t interpolation = 0;  // 0 hold, 1 linear
  std::vector<TrackChannel> channels;
  uint64_t bakes = 0;  // channel rebuilds, for tests and benches

  bool IsParameterTrack() const override { return true; }
  void InitPrototype() override;
  // Value of channel c at time t; rebuilds the cache when the store changed. False: no value.
  virtual bool EvaluateChannel(int32_t c, float* out, float t, float length);
  // EvaluateChannel guarded by the disabled attribute and an empty store; colour packs ARGB.
  virtual bool Evaluate(int32_t c, float* out, float t, float length);
  // Channels 0..count-1 (at most 32) into out[c] as Evaluate gives them, its guards tested once;
  // bit c of the result is set for each channel given a value, the others are left alone.
  uint32_t EvaluateChannels(int32_t count, float* out, float t, float length);
  virtual void BakeChannel(int32_t c, float length);
  bool StoreChangedSince(int32_t stamp);
  int32_t GetStoreChangeStamp();
  TrackChannelPoint* AppendPoint(int32_t c);
  // Integral of channel 0's cached points over [from, to].
  bool IntegrateChannel(float* out, float from, float to);

 protected:
  explicit CSequenceParameterTrack(int32_t trackType);
  // Reads channel c after the rebuild test; step 4 on.
  bool ReadChannel(int32_t c, float* out, float t);
  bool RefreshChannels(int32_t c, float length);
};

struct CSequenceRealTrack : CSequenceParameterTrack {
  CSequenceRealTrack();
  void InitPrototype() override;
};

struct CSequenceColourTrack : CSequenceParameterTrack {
  CSequenceColourTrack();
  void InitPrototype() override;
  // Channels 0-3 packed: channel 0 (alpha) in bits 24-31, channels 1, 2, 3 in bits 0-7, 8-15,
  // 16-23. Evaluate writes the packed word's bits into *out.
  bool Evaluate(int32_t c, float* out, float t, float length) override;
  bool EvaluateColour(uint32_t* out, float t, float length);
  void BakeChannel(int32_t c, float length) override;
};

struct CSequenceAudioEffectTrack : CSequenceParameterTrack {
  CAudioEffectStruct* effect = nullptr;
  CSequenceAudioEffectTrack();
  void InitPrototype() override;
  int Mark(uint8_t* bitmap, int32_t bits) override;
  bool EvaluateChannel(int32_t c, float* out, float t, float length) override;
  // Creates its effect once and pushes it onto its parent audio track's bus.
  void CreateAudioEffect();
};

struct CSequenceAudioTrack : CSequenceTrack {
  CAudioBus* bus = nullptr;
  CSequenceAudioTrack();
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void EnsureBus();
  void PushEffectToBus(CAudioEffectStruct* effect);
  // Lays its audio-effect sub-tracks' effects onto the bus from slot 7 down; empties the rest.
  void AssignEffectsToBus();
};

struct CSequenceClipMaskTrack : CSequenceTrack {
  CSequenceClipMaskTrack();
  void InitPrototype() override;
  // Puts `track` in place of the first sub-track of its type (or at the front).
  void SetPart(CSequenceTrack* track);
};

// A new track of a type; null for a number that names no track.
CSequenceTrack* Track_Create(int32_t type);
// The type of a data-file kind name ("RealTrack" ...), 0 when none matches.
int32_t Track_TypeOfKindName(const char* name);

// Reads a "tracks" array for a holder (a track, or null for a sequence): every entry a track, none
// twice, none the holder or above it. False (after the runtime error) when refused or ignored.
bool Track_ReadTrackArray(const RValue* value, const CSequenceTrack* holder, std::vector<CSequenceTrack*>& out);
// Follows the links as GetKeyframeStore does and evaluates the parameter track reached.
bool Track_EvaluateLinked(CSequenceTrack* track, int32_t channel, float* out, float time, float length);
// Channels 0..count-1 of the track the links lead to, as EvaluateChannels gives them.
uint32_t Track_EvaluateLinkedChannels(CSequenceTrack* track, int32_t count, float* out, float time, float length);

// A channel's value at t when t lies in the span its last read remembered (then the search would
// find that span again): held, or interpolated when the track is linear. False otherwise.
inline bool TrackChannel_ReadInSpan(const TrackChannel& ch, int32_t interpolation, float* out, float t) {
  const int32_t m = ch.cursor;
  const TrackChannelPoint* p = ch.points.data();
  if (!(m >= 0 && p[m].time <= t && t < p[m + 1].time)) return false;
  if (interpolation == 0) {
    *out = p[m].value;
    return true;
  }
  const float d = p[m + 1].time - p[m].time;
  if (!(d > 0)) {
    *out = p[m].value;
  } else {
    const float f = (t - p[m].time) / d;
    *out = p[m].value * (1 - f) + p[m + 1].value * f;
  }
  return true;
}

// Track_EvaluateLinkedChannels, with the usual case read in place: an unlinked real track whose
// channels were built and checked at this counter value, each time inside its remembered span.
inline uint32_t Track_ReadLinkedChannels(CSequenceTrack* track, int32_t count, float* out, float time,
                                         float length) {
  if (track && track->type == kTrackReal && !track->attributes) {
    auto* p = static_cast<CSequenceParameterTrack*>(track);
    const CSequenceKeyframeStore* s = p->keyframeStore;
    if (s && s->count != 0 && p->refreshStamp >= SequenceStampCounter() && int32_t(p->channels.size()) >= count) {
      uint32_t got = 0;
      int32_t c = 0;
      for (; c < count; ++c) {
        // A remembered span implies built points.
        if (!TrackChannel_ReadInSpan(p->channels[size_t(c)], p->interpolation, &out[c], time)) break;
        got |= 1u << c;
      }
      if (c == count) return got;
    }
  }
  return Track_EvaluateLinkedChannels(track, count, out, time, length);
}

// Track id to track. Ids are handed out in order and hashed one to one, so the tracks a load makes
// in a row fill neighbouring slots instead of one cache line each anywhere in the map.
using TrackIdMap = CHashMap<int32_t, CSequenceTrack*, CHashMapPlusOneKey>;
TrackIdMap& SequenceTrackMap();
int32_t& SequenceTrackIdCounter();
CSequenceTrack* Track_Find(int32_t id);
// Forgets every track (for a new game and tests; the collector owns them).
void SequenceTrackMap_Reset();
