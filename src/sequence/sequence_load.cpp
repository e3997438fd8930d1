// The SEQN and ACRV readers: sequences, tracks and their keyframe sections, message and moment
// keys, and the curve record both chunks share. Every field is read through a cursor that checks
// it against the bounds of its chunk, every count against the bytes left before anything is
// allocated, and every text for a NUL inside the image; texts are copied. A failure names the
// sequence or curve and what could not be read, and the caller refuses the file.
#include <cmath>
#include <cstring>
#include <new>

#include "core/byte_reader.h"
#include "core/saturate.h"
#include "sequence/keyframe_insert_internal.h"
#include "sequence/slab_pool_internal.h"
#include "sequence/sequence.h"
#include "sequence/sequence_property.h"
#include "sequence/track.h"
#include "value/gc.h"
#include "vm/builtins.h"
#include "vm/methods.h"

namespace {

// Bounds the recursion of ReadTrack. Top-level tracks start at depth 1, so 64 levels load and a
// 65th is refused.
constexpr int32_t kMaxTrackDepth = 64;

std::string Copy(const char* text) { return text ? std::string(text) : std::string(); }

// Builds the prefix for error texts: kind "curve" and index 3 give "curve 3", with the name added
// in quotes when there is one.
void SetContext(ByteReader& c, const char* kind, int32_t i, const std::string& name) {
  c.context = std::string(kind) + " " + std::to_string(i);
  if (!name.empty()) c.context += " \"" + name + "\"";
}

// ---- curves

bool ReadChannels(ByteReader& c, CAnimationCurve* curve) {
  int32_t count = 0;
  uint32_t unused = 0;
  int32_t raw = 0;
  // The first word is read to step over it. The 16 is the smallest channel record (name, type,
  // iterations, point count), so 100 channels need at least 1600 bytes left.
  if (!c.U32(&unused, "curve record") || !c.I32(&raw, "curve channel count") ||
      !c.Count(raw, 16, "curve channel count", &count))
    return false;
  // All entries start as null, so a read that fails halfway leaves no wild pointers in the curve.
  curve->channels.assign(size_t(count), nullptr);
  curve->MarkChanged();
  for (int32_t j = 0; j < count; ++j) {
    auto* ch = new CAnimationCurveChannel;
    // The channel is attached before it is filled, so the curve already owns it when a later read
    // fails.
    curve->channels[size_t(j)] = ch;
    seqprop::WriteBarrier(curve, ch);
    const char* name = nullptr;
    int32_t points = 0;
    // A point is six floats, hence 24 bytes each. The checked count is what makes the reserve
    // below bounded by the chunk's real size.
    if (!c.TextField("curve channel name", &name) || !c.I32(&ch->type, "curve channel type") ||
        !c.I32(&ch->iterations, "curve channel iterations") || !c.I32(&raw, "curve point count") ||
        !c.Count(raw, 24, "curve point count", &points))
      return false;
    ch->name = Copy(name);
    ch->points.reserve(size_t(points));
    for (int32_t k = 0; k < points; ++k) {
      auto* pt = new CCurvePoint;
      ch->points.push_back(pt);
      seqprop::WriteBarrier(ch, pt);
      float v[6];
      for (float& f : v)
        if (!c.F32(&f, "curve point")) return false;
      pt->posx = v[0];
      pt->value = v[1];
      pt->inHandleX = v[2];
      pt->inHandleY = v[3];
      pt->outHandleX = v[4];
      pt->outHandleY = v[5];
      pt->MarkChanged();
    }
    // Called once the points are in place, after each point has been marked too, so that nothing
    // derived from the channel predates its last point.
    ch->MarkChanged();
  }
  return true;
}

// A curve record at the cursor: a table curve for a track, a free-standing one for a key.
CAnimationCurve* ReadCurveRecord(ByteReader& c, bool enterInTable) {
  // A free-standing curve takes no table slot and is reached through the key data that holds it.
  // On failure the result is null and the reader carries the message.
  CAnimationCurve* curve = enterInTable ? AnimationCurve_Create() : new CAnimationCurve;
  if (!curve) {
    c.Fail("no slot for a curve");
    return nullptr;
  }
  return ReadChannels(c, curve) ? curve : nullptr;
}

// ---- keyframe sections

struct KeyHead {
  float key, length;
  bool stretch;
  int32_t channels;
};

// A key head's 20 bytes at `at` (frame, length, stretch word, an ignored word, channel count): the
// fields but the count, which is returned as read. Inline, as the readers below: once per key.
[[gnu::always_inline]] inline int32_t ParseKeyHead(const uint8_t* at, KeyHead* h) {
  uint32_t stretch = 0;
  int32_t raw = 0;
  // Copied with memcpy because the bytes may not be aligned for a float or an int. Offset 12, the
  // ignored word, is skipped.
  std::memcpy(&h->key, at, 4);
  std::memcpy(&h->length, at + 4, 4);
  std::memcpy(&stretch, at + 8, 4);
  std::memcpy(&raw, at + 16, 4);
  h->stretch = stretch != 0;
  return raw;
}

[[gnu::always_inline]] inline bool ReadKeyHead(ByteReader& c, uint32_t channelBytes, KeyHead* h) {
  uint32_t stretch = 0, unused = 0;
  int32_t raw = 0;
  // The usual route takes all 20 bytes after one bounds check. If that yields nothing, the
  // field-by-field reads below run from the same cursor and report which field was missing.
  if (const uint8_t* at = c.Take(20))
    return c.Count(ParseKeyHead(at, h), channelBytes, "keyframe channel count", &h->channels);
  if (!c.F32(&h->key, "keyframe") || !c.F32(&h->length, "keyframe") || !c.U32(&stretch, "keyframe") ||
      !c.U32(&unused, "keyframe") || !c.I32(&raw, "keyframe channel count") ||
      !c.Count(raw, channelBytes, "keyframe channel count", &h->channels))
    return false;
  h->stretch = stretch != 0;
  return true;
}

// The smallest size of one channel record by kind, used to test a channel count against the bytes
// left. The channel word counts too: Real has channel, value, flag and curve index, making 16;
// text has five words, making 20. A record that gains a field must change here as well.
uint32_t ChannelBytes(int32_t kind) {
  switch (kind) {
    case kKeyframeAudio:
    case kKeyframeReal:
    case kKeyframeColour:
    case kKeyframeAudioEffect: return 16;
    case kKeyframeText: return 20;
    default: return 8;
  }
}

// A Real channel record (channel, value, embedded flag, curve index) at `at`, its 16 bytes already
// stepped over; an embedded curve follows at the cursor. Inline: it runs once per key.
[[gnu::always_inline]] inline CSequenceKeyframeData* MakeRealChannel(ByteReader& c, const uint8_t* at, seqprop::PrototypeRun& run) {
  // Its slot taken inline (what the class's operator new does).
  auto* r = ::new (seqpool::Allocate(sizeof(CSequenceRealKeyframeData))) CSequenceRealKeyframeData(run);
  int32_t embedded = 0;
  std::memcpy(&r->channel, at, 4);
  std::memcpy(&r->value, at + 4, 4);
  std::memcpy(&embedded, at + 8, 4);
  std::memcpy(&r->curve.index, at + 12, 4);
  // Without an embedded curve the key may still name a table curve through curve.index, which
  // HoldTableCurve handles later.
  if (embedded == 0) return r;
  // The cursor already stands just past the 16 bytes, where the embedded record begins. This is
  // why the caller must take the fixed part first.
  r->curve.curve = ReadCurveRecord(c, false);
  if (!r->curve.curve) return nullptr;
  seqprop::WriteBarrier(r, r->curve.curve);
  return r;
}

// One channel record of a track key; the data is made and filled, null on a read failure. Real
// data made in a row share `realRun`.
CSequenceKeyframeData* ReadChannel(ByteReader& c, int32_t kind, seqprop::PrototypeRun& realRun) {
  int32_t channel = 0;
  if (kind == kKeyframeReal) {
    // The common record taken in one bounds check.
    if (const uint8_t* at = c.Take(16)) return MakeRealChannel(c, at, realRun);
  }
  // The remaining kinds start with the channel word, read before the data object is made, so a
  // failure here makes none.
  if (!c.I32(&channel, "keyframe channel")) return nullptr;
  CSequenceKeyframeData* d = KeyframeData_Create(kind);
  d->channel = channel;
  bool ok = true;
  switch (kind) {
    case kKeyframeGraphic: ok = c.I32(&static_cast<CSequenceGraphicKeyframeData*>(d)->spriteIndex, "channel"); break;
    case kKeyframeInstance:
      ok = c.I32(&static_cast<CSequenceInstanceKeyframeData*>(d)->objectIndex, "channel");
      break;
    case kKeyframeParticle:
      ok = c.I32(&static_cast<CSequenceParticleKeyframeData*>(d)->particleSystemIndex, "channel");
      break;
    case kKeyframeSequence: ok = c.I32(&static_cast<CSequenceSequenceKeyframeData*>(d)->sequence, "channel"); break;
    case kKeyframeSpriteFrames:
      ok = c.I32(&static_cast<CSequenceSpriteFramesKeyframeData*>(d)->imageIndex, "channel");
      break;
    case kKeyframeBool: {
      uint32_t word = 0;
      ok = c.U32(&word, "channel");
      // The low byte alone decides: 0x100 reads as false, 0x101 as true.
      static_cast<CSequenceBoolKeyframeData*>(d)->value = (word & 0xFF) != 0;
      break;
    }
    case kKeyframeString: {
      const char* text = nullptr;
      ok = c.TextField("string value", &text);
      // Copied even when the read failed, since Copy turns null into an empty string; `ok` still
      // makes the function return null.
      static_cast<CSequenceStringKeyframeData*>(d)->value = Copy(text);
      break;
    }
    case kKeyframeAudio: {
      auto* a = static_cast<CSequenceAudioKeyframeData*>(d);
      ok = c.I32(&a->soundIndex, "channel") && c.I32(&a->emitterIndex, "channel") &&
           c.I32(&a->playbackMode, "channel");
      break;
    }
    case kKeyframeText: {
      auto* t = static_cast<CSequenceTextKeyframeData*>(d);
      const char* text = nullptr;
      uint32_t wrap = 0;
      ok = c.TextField("text", &text) && c.U32(&wrap, "channel") && c.U32(&t->alignment, "channel") &&
           c.I32(&t->fontIndex, "channel");
      t->text = Copy(text);
      // Here exactly 1 means true, unlike the bool value above: a word of 2 gives no wrapping.
      t->wrap = wrap == 1;
      break;
    }
    case kKeyframeReal:
    case kKeyframeAudioEffect:
    case kKeyframeColour: {
      // These kinds share one layout after the channel: a 4-byte value, the embedded flag and a
      // curve index. Real arrives here just when its 16 bytes could not be taken at once.
      KeyframeCurveRef* ref = nullptr;
      void* first = nullptr;  // the colour word or the value
      if (kind == kKeyframeColour) {
        auto* col = static_cast<CSequenceColourKeyframeData*>(d);
        first = &col->colour;
        ref = &col->curve;
      } else {
        // Audio effect data is filled through the Real type, so both must keep value and curve in
        // the same places.
        auto* r = static_cast<CSequenceRealKeyframeData*>(d);
        first = &r->value;
        ref = &r->curve;
      }
      int32_t embedded = 0;
      if (const uint8_t* at = c.Take(12)) {
        std::memcpy(first, at, 4);
        std::memcpy(&embedded, at + 4, 4);
        std::memcpy(&ref->index, at + 8, 4);
      } else {
        uint32_t word = 0;
        ok = c.U32(&word, "channel") && c.I32(&embedded, "channel") && c.I32(&ref->index, "channel");
        // The raw word is copied bit for bit, which suits both a colour and a float; a cast would
        // convert the number instead.
        std::memcpy(first, &word, 4);
      }
      if (ok && embedded != 0) {
        ref->curve = ReadCurveRecord(c, false);
        ok = ref->curve != nullptr;
        seqprop::WriteBarrier(d, ref->curve);
      }
      break;
    }
    default: break;
  }
  return ok ? d : nullptr;
}

// A Real key's data naming a table curve: the store now reaches the curve.
inline void HoldTableCurve(CSequenceKeyframeStore* store, const CSequenceRealKeyframeData* d) {
  if (d->curve.index < 0) return;  // most keys name no table curve
  if (CAnimationCurve* curve = AnimationCurve_Get(d->curve.index)) seqprop::WriteBarrier(store, curve);
}

bool ReadKeyframeSection(ByteReader& c, CSequenceTrack* track, int32_t kind) {
  if (!c.Align("keyframe section")) return false;
  // Keys of a linked track go to its target's store, when that holds keys of the same kind.
  CSequenceKeyframeStore* store = track->GetKeyframeStore();
  // If the linked store holds another kind, the keys stay in the track's own store, so data of one
  // type never lands among data of another.
  if (!store || store->dataType != kind) store = track->keyframeStore;
  if (!store) return c.Fail("track has no keyframe store");
  // Parameter tracks have one more word before the key count; skipping it would shift every later
  // read. It is kept on this track even when the keys go to a linked one.
  if (track->IsParameterTrack()) {
    uint32_t interpolation = 0;
    if (!c.U32(&interpolation, "interpolation")) return false;
    static_cast<CSequenceParameterTrack*>(track)->interpolation = int32_t(interpolation);
  }
  int32_t raw = 0, count = 0;
  if (!c.I32(&raw, "keyframe count") || !c.Count(raw, 20, "keyframe count", &count)) return false;
  const uint32_t channelBytes = ChannelBytes(kind);
  // Adds to the present count because a linked target may already hold keys. The 20 in the check
  // above is the size of a bare key head.
  store->Reserve(store->count + count);
  KeyframeChannelMap map;  // each key's channels, moved to the key
  // Nothing collects while a section is read: its keys and data bind through runs.
  seqprop::PrototypeRun keyRun, dataRun;
  for (int32_t i = 0; i < count; ++i) {
    KeyHead h;
    // Most Real keys have one channel: head and record in one bounds check.
    const uint8_t* at = kind == kKeyframeReal ? c.TakeNext(36) : nullptr;  // after the count or a key
    // 36 bytes are a 20-byte head and one 16-byte record. With any other channel count the cursor
    // goes back to the head and the key is read again by the general route.
    if (at && ParseKeyHead(at, &h) != 1) {
      c.p = at;  // read again below, channel by channel
      at = nullptr;
    }
    if (at) {
      auto* d = static_cast<CSequenceRealKeyframeData*>(MakeRealChannel(c, at + 20, dataRun));
      if (!d) return false;
      // A key the store holds already is dropped, with its data.
      if (store->AddKeyframeWith(h.stretch, d, h.key, h.length, keyRun)) HoldTableCurve(store, d);
      continue;
    }
    // The last key took the map's contents, so it is set up anew for each key.
    map.Init(1);
    if (!ReadKeyHead(c, channelBytes, &h)) return false;
    for (int32_t j = 0; j < h.channels; ++j) {
      CSequenceKeyframeData* d = ReadChannel(c, kind, dataRun);
      if (!d) return false;
      map.Insert(d->channel, d);
    }
    CSequenceKeyframe* k = store->AddKeyframeFrom(h.stretch, map, h.key, h.length, &keyRun);
    // Null means no key was added. Past this point just Real keys matter, as their data can name
    // table curves.
    if (!k || kind != kKeyframeReal) continue;
    for (int s = 0; s < k->channels.capacity(); ++s) {
      // The map is walked by slot, and a hash of 0 marks an empty one.
      if (k->channels.slots()[s].hash == 0) continue;
      HoldTableCurve(store, static_cast<CSequenceRealKeyframeData*>(k->channels.slots()[s].value));
    }
  }
  return true;
}

// Groups and the clip mask types give 0, which tells ReadTrack that no keyframe section follows
// their sub-tracks.
int32_t KindOfTrack(int32_t type) {
  switch (type) {
    case kTrackClipMask:
    case kTrackClipMaskMask:
    case kTrackClipMaskSubject:
    case kTrackGroup: return 0;
    default: return type;  // the keyframe kinds share the track numbers
  }
}

// ---- tracks

CSequenceTrack* ReadTrack(ByteReader& c, int32_t depth) {
  // Tested before anything is read, so a deeply nested record can't exhaust the stack.
  if (depth > kMaxTrackDepth) {
    c.Fail("sub-tracks nested deeper than %d", kMaxTrackDepth);
    return nullptr;
  }
  const char* kind = nullptr;
  const char* name = nullptr;
  int32_t subType = 0, rawAttributes = 0, rawResources = 0, rawSubTracks = 0;
  uint32_t traits = 0, once = 0;
  // Eight words make up the fixed head: kind, name, sub type, traits, once and three counts, 32
  // bytes in all. ReadSequence uses the same size as the minimum for a track.
  if (!c.Need(32, "track record") || !c.TextField("track kind", &kind) || !c.TextField("track name", &name) ||
      !c.I32(&subType, "track") || !c.U32(&traits, "track") || !c.U32(&once, "track") ||
      !c.I32(&rawAttributes, "track") || !c.I32(&rawResources, "track") || !c.I32(&rawSubTracks, "track"))
    return nullptr;
  // The kind is compared from its third character.
  const int32_t type = kind && std::strlen(kind) >= 2 ? Track_TypeOfKindName(kind + 2) : 0;
  // Stops before Track_Create: a kind that isn't known gives no way to tell how its keyframes are
  // laid out.
  if (type == 0) {
    c.Fail("unknown track kind \"%s\"", kind ? kind : "");
    return nullptr;
  }
  CSequenceTrack* t = Track_Create(type);
  t->name = Copy(name);
  t->subType = subType;
  t->traits = traits;
  t->appliesOnce = once != 0;
  int32_t attributes = 0, resources = 0, subTracks = 0;
  // All three counts are tested before any list is read. A sub-track needs at least its own
  // 32-byte head, an attribute or a resource one word.
  if (!c.Count(rawAttributes, 4, "attribute count", &attributes) ||
      !c.Count(rawResources, 4, "resource count", &resources) ||
      !c.Count(rawSubTracks, 32, "sub-track count", &subTracks))
    return nullptr;
  if (attributes > 0 && !t->attributes) t->attributes = new TrackAttributeMap(8);
  for (int32_t i = 0; i < attributes; ++i) {
    int32_t attributeKind = 0;
    if (!c.I32(&attributeKind, "attribute")) return nullptr;
    // A linked attribute carries a second word, the target's id, which must be consumed to keep
    // the cursor in step. Hidden and disabled are the kind word alone, and any other kind is
    // passed over.
    if (attributeKind == kAttributeLinked) {
      int32_t target = 0;
      if (!c.I32(&target, "linked track id")) return nullptr;
      t->SetAttribute(kAttributeLinked, target);
    } else if (attributeKind == kAttributeHidden || attributeKind == kAttributeDisabled) {
      t->SetAttribute(attributeKind);
    }
  }
  for (int32_t i = 0; i < resources; ++i) {
    const char* resource = nullptr;
    if (!c.TextField("resource type", &resource)) return nullptr;
    // For any other resource type just the type word is consumed and no curve is made.
    if (!resource || std::strcmp(resource, "LCAnimCurve") != 0) continue;
    CAnimationCurve* curve = ReadCurveRecord(c, true);
    if (!curve) return nullptr;
    t->AddCurve(curve);
  }
  for (int32_t i = 0; i < subTracks; ++i) {
    // Each child reads its own sub-tracks and keyframes in full before returning, which leaves the
    // cursor at the next sibling.
    CSequenceTrack* child = ReadTrack(c, depth + 1);
    if (!child) return nullptr;
    t->PushSubTrackFront(child);
  }
  // The keyframe section comes last in the record, so it is read after the attributes. The linked
  // attribute is by then set and can steer the keys to their target store.
  if (const int32_t keys = KindOfTrack(type); keys != 0 && !ReadKeyframeSection(c, t, keys)) return nullptr;
  return t;
}

// ---- message and moment keys

bool ReadEventKeys(ByteReader& c, CSequenceKeyframeStore* store, float L, const char* what) {
  // Reads message keys or moment keys, told apart by the store's dataType. L is the sequence's
  // length, used to pull late keys onto the end: with L at 60, a key at 59.9999 moves to 60 and
  // one at 59.9 stays.
  int32_t raw = 0, count = 0;
  if (!c.I32(&raw, what) || !c.Count(raw, 20, what, &count)) return false;
  const bool message = store->dataType == kKeyframeMessageEvent;
  store->Reserve(store->count + count);
  KeyframeChannelMap map;  // each key's channels, moved to the key
  for (int32_t i = 0; i < count; ++i) {
    KeyHead h;
    if (!ReadKeyHead(c, 8, &h)) return false;
    // A key just short of the end is the end.
    if (h.key < L && h.key > L - 0.0002f) h.key = L;
    map.Init(1);
    for (int32_t j = 0; j < h.channels; ++j) {
      int32_t channel = 0, raw2 = 0, n = 0;
      if (!c.I32(&channel, "event channel") || !c.I32(&raw2, "event count")) return false;
      if (message) {
        // In a message record the second word counts the texts that follow, one 4-byte field each.
        if (!c.Count(raw2, 4, "message count", &n)) return false;
        auto* d = new CSequenceMessageEventKeyframeData;
        d->channel = channel;
        d->events.resize(size_t(n));
        for (int32_t m = 0; m < n; ++m) {
          const char* text = nullptr;
          if (!c.TextField("broadcast message", &text)) return false;
          d->events[size_t(m)] = Copy(text);
        }
        map.Insert(channel, d);
      } else {
        auto* d = new CSequenceMomentKeyframeData;
        d->channel = channel;
        // In a moment record the same word acts as a flag: any value above 0 is followed by
        // exactly one function name, so 3 still reads one.
        if (raw2 > 0) {
          const char* text = nullptr;
          if (!c.TextField("moment function name", &text)) return false;
          // Just the name is kept here. Sequence_ResolveEventFunctions turns it into a method
          // later.
          d->pendingEvent = Copy(text);
        }
        map.Insert(channel, d);
      }
    }
    // The length from the key head is dropped: these keys mark a point in time and get 0.
    store->AddKeyframeFrom(h.stretch, map, h.key, 0);
  }
  return true;
}

bool ReadSequence(ByteReader& c, CSequence* s) {
  const char* name = nullptr;
  int32_t xo = 0, yo = 0;
  // Ten header words, name to height, take 40 bytes; the other 4 are the message key count that
  // every record has next.
  if (!c.Need(44, "sequence record") || !c.TextField("sequence name", &name)) return false;
  s->name = Copy(name);
  // From here on, a failure message names the sequence as well as its index.
  if (!c.context.empty() && !s->name.empty()) c.context += " \"" + s->name + "\"";
  if (!c.I32(&s->loopmode, "sequence") || !c.F32(&s->playbackSpeed, "sequence") ||
      !c.I32(&s->playbackSpeedType, "sequence") || !c.F32(&s->length, "sequence") || !c.I32(&xo, "sequence") ||
      !c.I32(&yo, "sequence") || !c.F32(&s->volume, "sequence") || !c.F32(&s->width, "sequence") ||
      !c.F32(&s->height, "sequence"))
    return false;
  // Origins are stored as integers but kept as floats, so beyond 2^24 they may be rounded.
  s->xorigin = float(xo);
  s->yorigin = float(yo);
  // Must follow the header, because the keys are compared with s->length.
  if (!ReadEventKeys(c, s->messageEventKeyframes, s->length, "message keyframe count")) return false;
  int32_t raw = 0, count = 0;
  if (!c.I32(&raw, "track count") || !c.Count(raw, 32, "track count", &count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    CSequenceTrack* t = ReadTrack(c, 1);
    if (!t) return false;
    s->PushTrackFront(t);
  }
  if (!c.I32(&raw, "event function count") || !c.Count(raw, 8, "event function count", &count)) return false;
  s->functionCount = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t event = 0;
    const char* function = nullptr;
    if (!c.I32(&event, "event function") || !c.TextField("event function name", &function)) return false;
    // Indices the events do not have name nothing: skipped, not counted.
    if (!function || !*function || event < -1 || event >= kSequenceEventCount) continue;
    // Counts the functions actually bound, not the file's count. Event -1 gets this far, but
    // Sequence_ResolveEventFunctions passes over negative keys.
    ++s->functionCount;
    s->BindFunction(event, function);
  }
  return ReadEventKeys(c, s->momentKeyframes, s->length, "moment keyframe count");
}

// The reservations of the ACRV chunk, filled when it is read.
std::vector<CAnimationCurve*>& ReservedCurves() {
  static std::vector<CAnimationCurve*> r;
  return r;
}

bool ReadBodyCount(ByteReader& c, const uint8_t* body, uint32_t length, const char* what, int32_t* count) {
  int32_t raw = 0;
  // The body's first word is skipped; the count is the second, so 8 bytes are the least that will
  // do. Each counted entry is a 4-byte offset.
  c.p = body + 4;
  if (length < 8) return c.Fail("body too short for its %s", what);
  return c.I32(&raw, what) && c.Count(raw, 4, what, count);
}

}  // namespace

bool Sequence_ReadSpriteSequence(const uint8_t* image, uint32_t imageSize, uint64_t at, CSequence** out,
                                 int32_t* xorigin, int32_t* yorigin, std::string* error) {
  *out = nullptr;
  auto* s = new CSequence;
  // This sequence has no table slot, so the keep-alive entry protects it while its parts are
  // allocated. On success the entry stays; on failure it is removed again.
  if (GC_KeepAliveRoot()) GC_AddKeepAlive(s);
  if (!Sequence_LoadRecord(s, image, imageSize, image, image + imageSize, at, error)) {
    if (GC_KeepAliveRoot()) GC_RemoveKeepAlive(s);
    return false;
  }
  *out = s;
  *xorigin = SaturateInt32(s->xorigin);  // the record's floats: any value
  *yorigin = SaturateInt32(s->yorigin);
  return true;
}

bool AnimationCurve_ReserveChunk(const uint8_t* body, uint32_t length, std::string* error) {
  // Drops reservations left by an earlier load, which would otherwise be paired with this chunk's
  // curves.
  ReservedCurves().clear();
  ByteReader c(body, length, body, body + length, error);
  c.context = "curve table";
  int32_t count = 0;
  if (!ReadBodyCount(c, body, length, "curve count", &count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    // Makes empty curves so that their slots are taken in file order. AnimationCurve_LoadChunk
    // fills them by position.
    CAnimationCurve* curve = AnimationCurve_Create();
    if (!curve) return c.Fail("no slot for curve %d", i);
    ReservedCurves().push_back(curve);
  }
  return true;
}

bool AnimationCurve_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize,
                              std::string* error) {
  std::vector<CAnimationCurve*> reserved;
  // The swap empties the shared list at once, so even a failed load leaves no reservations behind.
  reserved.swap(ReservedCurves());
  ByteReader c(image, imageSize, body, body + length, error);
  int32_t count = 0;
  if (!ReadBodyCount(c, body, length, "curve count", &count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    c.context.clear();
    // Set again for each entry, because reading a record moves the cursor away from the offset
    // table. Entry 3 is at body + 20.
    c.p = body + 8 + 4ull * uint32_t(i);
    uint32_t at = 0;
    if (!c.U32(&at, "curve offset")) return false;
    // Curves beyond the reserved ones get a new slot, so loading also works without a reservation.
    CAnimationCurve* curve = size_t(i) < reserved.size() ? reserved[size_t(i)] : AnimationCurve_Create();
    if (!curve) return c.Fail("no slot for curve %d", i);
    // Offset 0 means no record. The curve stays empty but keeps its slot, so the indices after it
    // don't shift.
    if (at == 0) continue;
    SetContext(c, "curve", i, std::string());
    const char* name = nullptr;
    if (!c.Seek(at, "curve record") || !c.TextField("curve name", &name)) return false;
    curve->name = Copy(name);
    if (name && *name) c.context += " \"" + curve->name + "\"";
    if (!ReadChannels(c, curve)) return false;
    curve->createdInEditor = 1;
  }
  return true;
}

bool Sequence_LoadRecord(CSequence* s, const uint8_t* image, uint32_t imageSize, const uint8_t* lo, const uint8_t* hi,
                         uint64_t at, std::string* error) {
  // A missing sequence or image counts as nothing to load and is reported as success.
  if (!s || !image) return true;
  ByteReader c(image, imageSize, lo, hi, error);
  c.context = "sprite sequence";
  // The offset is 64 bits wide while Seek takes 32. Larger values are refused, as cutting them
  // down would land elsewhere: 0x100000010 would become 0x10.
  if (at > 0xFFFFFFFFull || !c.Seek(uint32_t(at), "sequence record")) return false;
  return ReadSequence(c, s);
}

bool Sequence_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize,
                        std::string* error) {
  ByteReader c(image, imageSize, body, body + length, error);
  int32_t count = 0;
  if (!ReadBodyCount(c, body, length, "sequence count", &count)) return false;
  const seqprop::NameScope names;
  for (int32_t i = 0; i < count; ++i) {
    c.context.clear();
    c.p = body + 8 + 4ull * uint32_t(i);
    uint32_t at = 0;
    if (!c.U32(&at, "sequence offset")) return false;
    // Created before the offset is looked at, so an empty entry still takes its place. index then
    // repeats the position in the file.
    CSequence* s = Sequence_Create();
    if (!s) return c.Fail("no slot for sequence %d", i);
    s->index = i;
    s->createdInEditor = 1;
    if (at == 0) continue;
    SetContext(c, "sequence", i, std::string());
    if (!c.Seek(at, "sequence record") || !ReadSequence(c, s)) return false;
  }
  return true;
}

// Turns the function names and indices kept by the readers into method objects, so it must run
// after the chunks are loaded and once functions can be looked up.
bool Sequence_ResolveEventFunctions() {
  for (CSequence* s : SequenceTable().slots) {
    if (!s) continue;
    for (int i = 0; i < s->functions.capacity(); ++i) {
      const auto& slot = s->functions.slots()[i];
      // Skips empty map slots and event numbers without a name, -1 among them, which would index
      // outside SequenceEventNames.
      if (slot.hash == 0 || slot.key < 0 || slot.key >= kSequenceEventCount) continue;
      CMethodObject* m = vm::Method_ForIndex(slot.value, nullptr, nullptr);
      // Stored under the event's name, which is how SequenceInstance_CallEvent and
      // SequenceInstances_DispatchEvent find it.
      if (m) s->AddObject(SequenceEventNames[slot.key], m, 0);
    }
    CSequenceKeyframeStore* moments = s->momentKeyframes;
    for (int32_t k = 0; moments && k < moments->count; ++k) {
      auto* d = static_cast<CSequenceMomentKeyframeData*>(moments->keyframes[k]->GetFirstChannel());
      if (!d || d->dataType != kKeyframeMoment || d->pendingEvent.empty()) continue;
      int32_t id = -1;
      // An unknown name leaves the key without an "event" method, so crossing it later does
      // nothing.
      if (vm::FunctionFind(d->pendingEvent.c_str(), &id)) {
        if (CMethodObject* m = vm::Method_ForIndex(id, nullptr, nullptr)) {
          d->AddObject("event", m, 0);
          seqprop::WriteBarrier(d, m);
        }
      }
      // Cleared whether or not the name was found, so a second pass skips this key.
      d->pendingEvent.clear();
    }
  }
  return true;
}
