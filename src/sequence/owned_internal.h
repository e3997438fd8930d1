// Shared by the preparation walks and the per-evaluation steps of the objects a sequence owns.
#pragma once

#include "audio/frontend/audio_frontend.h"
#include "sequence/keyframe.h"

namespace seqowned {

// Calls fn(data) for each channel value of a key in slot order. The slot array is read again for
// every slot: a script run from fn (a Create event) may change the key.
template <class Fn>
void ForEachChannel(const CSequenceKeyframe* key, Fn&& fn) {
  for (int s = 0; s < key->channels.capacity(); ++s) {
    const auto& slot = key->channels.slots()[s];
    if (slot.hash != 0 && slot.value) fn(slot.value);
  }
}

// True only while audio runs and the emitter is gone (freed elsewhere): calls on it would raise
// the library's index error. Disabled or not initialised, the facade's own guard answers instead.
inline bool EmitterGone(int32_t emitter) {
  const AudioFrontendState& s = Audio_State();
  return !s.disabled && s.state == 1 && !Audio_EmitterExists(emitter);
}

}  // namespace seqowned
