// The three event lists and the collection of the keys a head crossed.
#include <vector>

#include "sequence/keyframe.h"
#include "sequence/sequence.h"
#include "sequence/sequence_events.h"
#include "value/gc.h"
#include "value/gc_hooks.h"

namespace {

// Two lifetimes share this struct: events and moments are emptied together, sprite on its own
// after its messages are posted.
struct Lists {
  std::vector<SequenceMessageRecord> events;
  std::vector<SequenceMomentRecord> moments;
  std::vector<SequenceMessageRecord> sprite;
};

Lists& L() {
  static Lists lists;
  return lists;
}

// Keeps what the lists name alive: moments and broadcast handlers run scripts that may destroy
// elements, sequences and instances and collect before the rest of the list is read.
struct ListHolder : CSequenceBaseObject {
  ListHolder() { objectKind = OBJECT_KIND_NATIVE_HOLDER; }
  // The lists hold raw pointers the collector can't see by itself, so each recorded key and
  // instance is reported here. A new list or pointer field needs its own loop, or its objects
  // could be freed before they are read.
  int Mark(uint8_t* bitmap, int32_t bits) override {
    if (!CScriptObject::Mark(bitmap, bits)) return 0;
    for (const SequenceMessageRecord& r : L().events)
      if (r.key) GC_RememberObject(r.key, false);
    for (const SequenceMomentRecord& r : L().moments) {
      if (r.key) GC_RememberObject(r.key, false);
      if (r.instance) GC_RememberObject(r.instance, false);
    }
    for (const SequenceMessageRecord& r : L().sprite)
      if (r.key) GC_RememberObject(r.key, false);
    return 1;
  }
};

struct HolderRef {
  ListHolder* holder = nullptr;
  uint32_t globals = 0;  // GC_GlobalsReleased() when it was made
};

// Made once per collector lifetime and kept alive; remade when the collector's globals went.
void EnsureHolder() {
  static HolderRef ref;
  // Without a keep-alive root there is nothing to register with. The static stays unset, so a
  // later collection call tries again.
  if (!GC_KeepAliveRoot()) return;
  // A changed release count means the old holder went with the collector's globals. Its pointer is
  // then replaced without being dereferenced.
  if (ref.holder && ref.globals == GC_GlobalsReleased()) return;
  ref.holder = new ListHolder;
  ref.globals = GC_GlobalsReleased();
  GC_AddKeepAlive(ref.holder);
}

template <class Append>
void CollectCrossed(const CSequenceKeyframeStore* store, const CSequence* q, double fps, float speedScale,
                    float direction, float from, float to, bool wrapped, Append&& append) {
  // Turns a head's move into the stored keys it passed and hands each to `append` in the order of
  // travel. No store, sequence or keys means nothing is appended.
  if (!store || !q || store->GetKeyframeCount() == 0) return;
  float speed = q->playbackSpeed;
  // For type 0 the speed is divided by fps: 30 at 60 fps gives 0.5 per step, so 1 / speed below is
  // 2. Other types use playbackSpeed as it stands.
  if (q->playbackSpeedType == 0) speed = float(double(speed) / fps);
  // A scale of 0 is left out rather than multiplied in, so it can't bring the divisor below to
  // zero.
  if (speedScale != 0) speed *= speedScale;
  // The sign moves into the direction: speed -0.5 with direction 1 becomes 0.5 with -1, and two
  // negatives give forward travel.
  if (speed < 0) {
    speed = -speed;
    direction = -direction;
  }
  // Up to two inclusive index ranges come back, and -1 marks an unused one.
  int32_t first[2] = {-1, -1}, last[2] = {-1, -1};
  if (!store->GetKeyframesCrossed(q->loopmode, first, last, true, wrapped, 1.0f / speed, q->length, from, to,
                                  direction))
    return;
  const int32_t n = store->count;
  for (int r = 0; r < 2; ++r) {
    // A range with either end outside the store is dropped whole.
    if (first[r] < 0 || first[r] >= n || last[r] < 0 || last[r] >= n) continue;
    // Ranges may run backwards: first 5 and last 3 append keys 5, 4, 3. The end test follows the
    // append, so a range of one key is still collected once.
    const int32_t step = first[r] <= last[r] ? 1 : -1;
    for (int32_t i = first[r];; i += step) {
      append(store->keyframes[i]);
      if (i == last[r]) break;
    }
  }
}

}  // namespace

void Sequence_CollectMessageEvents(CSequence* q, int32_t id, double fps, float speedScale, float direction,
                                   float from, float to) {
  if (!q) return;
  EnsureHolder();
  CollectCrossed(q->messageEventKeyframes, q, fps, speedScale, direction, from, to, false,
                 [&](CSequenceKeyframe* k) { L().sprite.push_back({k, id}); });
}

void SequenceInstance_CollectMessageEvents(CSequenceInstance* inst, CSequence* q, int32_t elementId, double fps) {
  if (!inst || !q) return;
  EnsureHolder();
  // Reads the span from lastHeadPosition to headPosition, so it must run after the head has moved
  // and before the next update overwrites that span.
  CollectCrossed(q->messageEventKeyframes, q, fps, inst->speedScale, inst->headDirection, inst->lastHeadPosition,
                 inst->headPosition, inst->endReached != 0,
                 [&](CSequenceKeyframe* k) { L().events.push_back({k, elementId}); });
}

// Records the instance itself rather than an element id, because the moment's method later runs
// with it as self.
void SequenceInstance_CollectMoments(CSequenceInstance* inst, CSequence* q, double fps) {
  if (!inst || !q) return;
  EnsureHolder();
  CollectCrossed(q->momentKeyframes, q, fps, inst->speedScale, inst->headDirection, inst->lastHeadPosition,
                 inst->headPosition, inst->endReached != 0,
                 [&](CSequenceKeyframe* k) { L().moments.push_back({k, inst}); });
}

int32_t SequenceEventList_Count() { return int32_t(L().events.size()); }
// The index isn't checked: callers keep it from 0 up to, but not including, the matching count.
// The record is returned as a copy, so it outlives later appends.
SequenceMessageRecord SequenceEventList_At(int32_t i) { return L().events[size_t(i)]; }
int32_t SequenceMomentList_Count() { return int32_t(L().moments.size()); }
SequenceMomentRecord SequenceMomentList_At(int32_t i) { return L().moments[size_t(i)]; }
int32_t SpriteEventList_Count() { return int32_t(L().sprite.size()); }
SequenceMessageRecord SpriteEventList_At(int32_t i) { return L().sprite[size_t(i)]; }

// Once cleared, these records are no longer reported by ListHolder, so they stop keeping their
// keys and instances alive.
void SequenceEvents_ClearUpdateLists() {
  L().events.clear();
  L().moments.clear();
}

void SpriteEventList_Clear() { L().sprite.clear(); }
