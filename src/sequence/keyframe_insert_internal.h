// A reader's per-key path, inline where it is used (keyframe.h declares it): the run-bound key
// and Real data constructors and the sorted insertion of a new key, shared by the store's adds and
// the reader's AddKeyframeWith (a load makes millions of keys through it).
#pragma once

#include <algorithm>
#include <new>

#include "sequence/keyframe.h"
#include "sequence/slab_pool_internal.h"
#include "sequence/sequence_property.h"

// A reader's Real data: inline, a load makes one per key.
[[gnu::always_inline]] inline CSequenceRealKeyframeData::CSequenceRealKeyframeData(seqprop::PrototypeRun& run)
    : CSequenceRealKeyframeData(kType) {
  if (!seqprop::BindNextInRun(this, run)) BindInRun(run);
}

// Inline in every caller: the loader adds millions of keys through it.
[[gnu::always_inline]] inline CSequenceKeyframe* CSequenceKeyframeStore::InsertKey(bool stretch, float frame,
                                                                                    float length,
                                                                                    seqprop::PrototypeRun* run) {
  // Keys are in frame order: the duplicate test and the insertion point are bisections, after a
  // look at both ends (files list keys in order).
  int32_t i;
  if (count == 0 || frame > keyframes[count - 1]->frame) {
    i = count;
  } else if (frame < keyframes[0]->frame) {
    i = 0;
  } else {
    CSequenceKeyframe** begin = keyframes;
    CSequenceKeyframe** at = std::upper_bound(begin, begin + count, frame,
                                              [](float f, const CSequenceKeyframe* k) { return f < k->frame; });
    if (at != begin && at[-1]->frame == frame) return nullptr;
    i = int32_t(at - begin);
  }
  if (i != count || front_ + count == capacity) OpenGap(i);  // else free room follows the last key
  ++count;
  auto* k = new CSequenceKeyframe(dataType, run);
  k->stretch = stretch;
  k->frame = frame;
  k->length = length;
  keyframes[i] = k;
  // Loading adds many keys before any search: the cached times are rebuilt once, when needed.
  timing_.generation = 0;
  // The barrier from the store to the keys of a run: once it returned at once for one key, it does
  // for the run's next keys in the same store too (same generations, nothing collects meanwhile).
  if (!run || run->barrierFreeOwner != this) {
    seqprop::WriteBarrier(this, k);
    if (run && run->barrierFree && generation <= k->generation) run->barrierFreeOwner = this;
  }
  k->MarkChanged();
  MarkChanged();
  return k;
}

[[gnu::always_inline]] inline CSequenceKeyframe* CSequenceKeyframeStore::AddKeyframeWith(bool stretch, CSequenceKeyframeData* data, float frame,
                                                           float length, seqprop::PrototypeRun& run) {
  CSequenceKeyframe* k = InsertKey(stretch, frame, length, &run);
  if (!k) return nullptr;
  k->channels.StartWith(data->channel, data);  // a new key's map is never made
  // Both made in this run's section, so of one generation: with the run's barrier free (main
  // thread, not marking) this one returns at once too.
  if (!run.barrierFree) seqprop::WriteBarrier(k, data);
  return k;
}
