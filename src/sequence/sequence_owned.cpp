// What a sequence instance owns by key path: the preparation walks of its first update (instances
// of instance tracks, emitters of audio tracks), overrides, and the ways of letting them go.
#include "audio/frontend/audio_frontend.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "sequence/eval.h"
#include "sequence/owned_internal.h"
#include "sequence/sequence.h"
#include "sequence/sequence_property.h"
#include "sequence/track.h"
#include "sequence/eval_stack_internal.h"

namespace {

// In this file only SequenceInstance_ReleaseInstances clears this flag; giving up control for a
// pause leaves it set.
constexpr uint32_t kInstHeldBySequence = 0x800000;
// Ids of instances start here; anything below names an object.
constexpr int32_t kFirstInstanceId = 100000;

// Settings handed unchanged through the recursion. An objectFilter of -3 matches every instance
// key, and -1 matches none, because keys whose objectIndex is -1 are left before the filter is
// tested. The last three fields matter to the instance walk alone.
struct Walk {
  CSequenceInstance* inst;
  bool audio;  // the emitter walk, else the instance walk
  int32_t objectFilter, replacement, layerId;
};

// Declared ahead because WalkNested and WalkTracks call each other.
void WalkTracks(const Walk& w, CSequenceTrack* first);

// Keys of a sequence track name nested sequences: their tracks get paths below the key.
void WalkNested(const Walk& w, CSequenceTrack* t) {
  CSequenceKeyframeStore* store = t->GetKeyframeStore();
  if (!store) return;
  for (int32_t i = 0; i < store->count; ++i) {
    CSequenceKeyframe* key = store->keyframes[i];
    if (!key) continue;
    // Track, key, channel data and nested sequence each add a scope, and together they form the
    // path that keys the instance's maps. A sequence nested under two keys therefore gets separate
    // entries for each. The scopes must stay open while anything below them is walked.
    EvalScope keyScope(key);
    seqowned::ForEachChannel(key, [&](CSequenceKeyframeData* d) {
      if (d->dataType != kKeyframeSequence) return;
      const int32_t index = static_cast<CSequenceSequenceKeyframeData*>(d)->sequence;
      if (index == -1) return;
      EvalScope dataScope(d);
      CSequence* q = Sequence_Get(index);
      // A sequence already on the path is not entered again (the evaluation does the same).
      if (!q || SequenceEvalStack_Contains(q)) return;
      EvalScope sequenceScope(q);
      WalkTracks(w, q->tracks.head);
    });
  }
}

// Repeated calls add only what is missing: a path that already has an entry keeps its emitter.
void AudioKeys(const Walk& w, CSequenceTrack* t) {
  CSequenceKeyframeStore* store = t->GetKeyframeStore();
  if (!store) return;
  for (int32_t i = 0; i < store->count; ++i) {
    CSequenceKeyframe* key = store->keyframes[i];
    if (!key) continue;
    EvalScope keyScope(key);
    seqowned::ForEachChannel(key, [&](CSequenceKeyframeData* d) {
      if (d->dataType != kKeyframeAudio || static_cast<CSequenceAudioKeyframeData*>(d)->soundIndex == -1) return;
      EvalScope dataScope(d);
      SequenceEvalPath path = SequenceEvalStack_Copy();
      // Tested before the emitter is created; otherwise a second visit to the same path would make
      // an emitter that no entry holds.
      if (w.inst->audioStates.count(path)) return;
      const int32_t emitter = Audio_EmitterCreate();
      // Disabled or not initialised: no entry, so nothing later tries to play.
      if (!Audio_EmitterExists(emitter)) return;
      w.inst->audioStates.emplace(std::move(path), SequenceAudioState{-1, 1, emitter});
    });
  }
}

// A layerId of -1 means no layer was chosen, and the instance is created at depth 0.
CInstance* CreateFor(const Walk& w, int32_t object) {
  return w.layerId != -1 ? Instance_CreateOnLayerId(object, w.layerId, w.inst, nullptr, 0, 0)
                         : Instance_CreateAtDepth(object, 0, w.inst, nullptr, 0, 0);
}

// A key has three ways to change the map: a matching filter replaces its entry, a path with no
// entry gets a new instance, and an entry with an override but no instance gets one made from the
// override. Other entries are left as they are.
void InstanceKeys(const Walk& w, CSequenceTrack* t) {
  CSequenceKeyframeStore* store = t->GetKeyframeStore();
  if (!store) return;
  for (int32_t i = 0; i < store->count; ++i) {
    CSequenceKeyframe* key = store->keyframes[i];
    if (!key) continue;
    EvalScope keyScope(key);
    seqowned::ForEachChannel(key, [&](CSequenceKeyframeData* raw) {
      if (raw->dataType != kKeyframeInstance) return;
      auto* d = static_cast<CSequenceInstanceKeyframeData*>(raw);
      if (d->objectIndex == -1) return;
      EvalScope dataScope(d);
      const SequenceEvalPath path = SequenceEvalStack_Copy();
      auto& map = w.inst->trackInstances;
      auto it = map.find(path);
      if (w.objectFilter == -3 || w.objectFilter == d->objectIndex) {
        if (it != map.end()) {
          // Copied out and erased before the destroy, because destroying can run scripts that
          // touch this map. An instance the entry does not own is dropped from the map but lives
          // on.
          const SequenceTrackInstance old = it->second;
          map.erase(it);
          // The epoch moves whenever this walk inserts or erases an entry, but not when an id is
          // filled into an existing one.
          ++SequenceOwned_Epoch();
          if (old.owned && old.instance >= 0)
            if (CInstance* i = Instance_Find(old.instance)) Command_Destroy(i);
        }
        SequenceTrackInstance e;
        e.data = d;
        // With 42 the entry keeps object 42 as its override. With -1 it keeps no object, and
        // because the entry exists, a later preparation whose filter does not match will not fall
        // back to the key's own object. With 100005 it holds that instance id directly.
        if (w.replacement < kFirstInstanceId) {
          // Made by the next preparation that meets the key; a negative one makes nothing.
          e.objectOverride = w.replacement < 0 ? -1 : w.replacement;
          e.owned = 1;
        } else {
          e.instance = w.replacement;  // driven from the next evaluation, never destroyed
        }
        map[path] = e;
        ++SequenceOwned_Epoch();
        return;
      }
      if (it == map.end()) {
        CInstance* made = CreateFor(w, d->objectIndex);
        if (!made) return;  // reported; the next preparation tries again
        SequenceTrackInstance e;
        e.data = d;
        e.instance = made->id;
        e.owned = 1;
        map[path] = e;
        ++SequenceOwned_Epoch();
        seqprop::WriteBarrier(w.inst, made);
        return;
      }
      // This holds again once SequenceInstance_ReleaseInstances has reset the id, so an overridden
      // key gets a fresh instance at the next preparation, while an entry without an override
      // stays empty.
      if (it->second.objectOverride != -1 && it->second.instance == -1) {
        CInstance* made = CreateFor(w, it->second.objectOverride);
        if (!made) return;
        // The Create event may have changed the map: look the entry up again.
        auto again = map.find(path);
        if (again != map.end()) again->second.instance = made->id;
        seqprop::WriteBarrier(w.inst, made);
      }
    });
  }
}

// The sub-track list that starts at the first sub-track of a type.
CSequenceTrack* FirstSubOfType(CSequenceTrack* t, int32_t type) {
  for (CSequenceTrack* s = t->subTracks.head; s; s = s->next)
    if (s->type == type) return s;
  return nullptr;
}

// Handles one list of siblings and recurses for what lies below; a null first is simply an empty
// list. Sequence tracks are entered by both walks, audio and instance tracks by their own walk
// only.
void WalkTracks(const Walk& w, CSequenceTrack* first) {
  for (CSequenceTrack* t = first; t; t = t->next) {
    EvalScope trackScope(t);
    switch (t->type) {
      case kTrackSequence:
        WalkNested(w, t);
        break;
      case kTrackAudio:
        if (w.audio) AudioKeys(w, t);
        break;
      case kTrackInstance:
        if (!w.audio) InstanceKeys(w, t);
        break;
      case kTrackClipMask:
        // Paths met again below are already in the map and are skipped there.
        if (w.audio) {
          // Each call follows next from the track found to the end of the list, so siblings of
          // another type behind it are visited too.
          if (CSequenceTrack* m = FirstSubOfType(t, kTrackClipMaskMask)) WalkTracks(w, m);
          if (CSequenceTrack* s = FirstSubOfType(t, kTrackClipMaskSubject)) WalkTracks(w, s);
        }
        break;
      default:
        break;
    }
    // Still inside trackScope, so the paths of the sub-tracks include this track.
    if (t->subTracks.head) WalkTracks(w, t->subTracks.head);
  }
}

bool AudioOff() { return Audio_State().disabled; }

}  // namespace

// May be called again at any time between evaluations of the keys: without a matching filter it
// only fills gaps, with one it replaces the matching entries.
void SequenceInstance_PrepareTrackInstances(CSequenceInstance* inst, CSequenceTrack* firstTrack,
                                            int32_t objectFilter, int32_t replacement, int32_t layerId) {
  if (!inst) return;
  WalkTracks(Walk{inst, false, objectFilter, replacement, layerId}, firstTrack);
}

// The emitter walk reads none of the three -1 values.
void SequenceInstance_CreateAudioEmitters(CSequenceInstance* inst, CSequenceTrack* firstTrack) {
  if (!inst) return;
  WalkTracks(Walk{inst, true, -1, -1, -1}, firstTrack);
}

// Lets go of the instances but keeps the entries and their overrides in the map. Owned instances
// are destroyed; those supplied from outside are only detached.
void SequenceInstance_ReleaseInstances(CSequenceInstance* inst) {
  if (!inst) return;
  // Destroy events may run scripts that touch the map: collect first, then act.
  std::vector<std::pair<int32_t, bool>> live;
  for (auto& [path, e] : inst->trackInstances) {
    (void)path;
    if (e.instance < 0 || !Instance_Find(e.instance)) continue;
    live.emplace_back(e.instance, e.owned != 0);
    // Reset before the first destroy, so a script run by a Destroy event no longer finds this id
    // in the entry.
    e.instance = -1;
  }
  for (const auto& [id, owned] : live) {
    // Looked up a second time, since destroying an earlier instance may have removed this one as
    // well.
    CInstance* i = Instance_Find(id);
    if (!i) continue;
    // Detaching comes before the destroy, so the instance is no longer tied to the sequence when
    // its events run.
    i->SetSequenceInstance(nullptr);
    i->iflags &= ~(uint32_t(kInstInSequence) | kInstHeldBySequence);
    if (owned) Command_Destroy(i);
  }
}

// The lighter release, used by pausing: entries, ids and ownership stay as they are and nothing is
// destroyed.
void SequenceInstance_ReleaseInstanceControl(CSequenceInstance* inst) {
  if (!inst) return;
  for (const auto& [path, e] : inst->trackInstances) {
    (void)path;
    CInstance* i = e.instance >= 0 ? Instance_Find(e.instance) : nullptr;
    if (!i) continue;
    i->SetSequenceInstance(nullptr);
    i->iflags &= ~uint32_t(kInstInSequence);
  }
}

// Keeps the entries with both ids at -1. AudioKeys skips paths already in the map, so a later
// emitter walk makes nothing for them until SequenceInstance_StopAudio has cleared the map. With
// audio disabled nothing changes.
void SequenceInstance_FreeAudio(CSequenceInstance* inst) {
  if (!inst || AudioOff()) return;
  for (auto& [path, s] : inst->audioStates) {
    (void)path;
    if (!Audio_EmitterExists(s.emitter)) continue;
    Audio_SoundStop(s.soundInstance);
    Audio_EmitterFree(s.emitter);
    s.soundInstance = s.emitter = -1;
  }
}

// Drops the entries too, so the next emitter walk starts from an empty map.
void SequenceInstance_StopAudio(CSequenceInstance* inst) {
  if (!inst) return;
  for (const auto& [path, s] : inst->audioStates) {
    (void)path;
    Audio_SoundStop(s.soundInstance);
    if (Audio_EmitterExists(s.emitter)) Audio_EmitterFree(s.emitter);
  }
  inst->audioStates.clear();
}

// Resets the sound ids but keeps emitters and entries, so the same emitters remain for later use.
void SequenceInstance_StopSounds(CSequenceInstance* inst) {
  if (!inst) return;
  for (auto& [path, s] : inst->audioStates) {
    (void)path;
    Audio_SoundStop(s.soundInstance);
    s.soundInstance = -1;
    if (seqowned::EmitterGone(s.emitter)) continue;
    CAudioBus* bus = Audio_EmitterGetBus(s.emitter);
    // The main bus is left alone, as is any bus while audio is disabled.
    if (bus && bus != Audio_State().mainBus && !AudioOff()) Audio_BusClearEmitters(bus);
  }
}

void SequenceInstance_FreeParticleSystems(CSequenceInstance* inst) {
  if (!inst) return;
  // The hook is optional; without it the entries are still cleared.
  void (*destroy)(int32_t) = Sequence_RoomHooks().destroyParticleSystem;
  for (const auto& [path, p] : inst->trackParticleSystems) {
    (void)path;
    if (p.particleSystem != -1 && destroy) destroy(p.particleSystem);
  }
  inst->trackParticleSystems.clear();
}

// A second pause does nothing. The instances are let go even when audio is disabled.
void SequenceInstance_Pause(CSequenceInstance* inst) {
  if (!inst || inst->paused) return;
  inst->paused = 1;
  if (!AudioOff()) {
    for (const auto& [path, s] : inst->audioStates) {
      (void)path;
      if (!Audio_SoundIsPaused(s.soundInstance)) Audio_SoundPause(s.soundInstance);
    }
  }
  SequenceInstance_ReleaseInstanceControl(inst);
}

// The flag is cleared before the audio test, so the sequence resumes with audio disabled too.
// Control of the instances is not taken back here.
void SequenceInstance_Resume(CSequenceInstance* inst) {
  if (!inst || !inst->paused) return;
  inst->paused = 0;
  if (AudioOff()) return;
  for (const auto& [path, s] : inst->audioStates) {
    (void)path;
    if (Audio_SoundIsPaused(s.soundInstance)) Audio_SoundResume(s.soundInstance);
  }
}
