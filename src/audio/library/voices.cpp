// Voices: choice by priority, set-up of the source, start, stop, pause and the lookups.
#include <cmath>

#include "audio/library/library_internal.h"

namespace {

// Finds a voice for each sound, sets up and starts its source, and later stops, pauses or reports
// on it. Audio_PlaySound validates the request, chooses a voice, initialises it, starts it and
// records it for end of playback; sync groups share these steps up to AudioNoise_Init and start
// their sources themselves. Voices are reused, so each play gets a new voice id, and callers pass
// either that id or a sound id, which can match several voices. A voice is taken while active or
// finishing, and Audio_ReleaseNoise clears both.
constexpr const char* kSourceFile = "audio/library/voices";

bool StreamedOrCompressed(const AudioAsset& a) { return a.streamed != 0 || a.compressed != 0; }

int32_t SourceState(const AudioNoise& voice) {
  // Stays 0 if the query writes nothing.
  int32_t state = 0;
  rkalGetSourcei(SourceOf(voice), RKAL_SOURCE_STATE, &state);
  return state;
}

// A voice that can take a new sound without stealing.
bool IsFree(const AudioNoise& v) {
  if (v.active || v.finishing) return false;
  // A queue's voice can be inactive and still hold pieces queued for a later play, so it is free
  // only once its source has none left.
  if (!Audio_IsQueueSoundId(v.soundId)) return true;
  int32_t queued = 0;
  rkalGetSourcei(SourceOf(v), RKAL_BUFFERS_QUEUED, &queued);
  return queued < 1;
}

AudioNoise* ChooseVoice(const AudioPlayConfig& c) {
  RkalState& st = Rkal();
  if (Audio_IsQueueSoundId(c.soundId)) {
    // A queue's pieces sit on the source of one voice, so the queue has to play on that voice and
    // cannot play twice at the same time.
    if (AudioNoise* q = Audio_FindQueueNoise(c.soundId)) {
      if (!Audio_NoiseIsPlaying(*q)) return q;
      RkalLog(2, "Error: Can only play one instance of each audio queue\n");
      return nullptr;
    }
  }
  for (auto& v : st.voices)
    if (IsFree(*v)) return v.get();
  // Without services the limit is 0, so no voice is added.
  const int32_t count = st.services ? st.services->numVoices : 0;
  if (int32_t(st.voices.size()) < count && st.sources != nullptr) {
    auto v = std::make_unique<AudioNoise>();
    // The source number equals the voice's place in the list: the voice added after 12 others gets
    // source 12.
    v->source = int32_t(st.voices.size());
    v->listenerMask = st.globalListenerMask;
    st.voices.push_back(std::move(v));
    return st.voices.back().get();
  }
  const bool newIsCompressed = c.sound != nullptr && StreamedOrCompressed(*c.sound);
  AudioNoise* victim = nullptr;
  for (auto& v : st.voices) {
    // A sound that is neither streamed nor compressed does not take a compressed voice; a streamed
    // or compressed one may take either kind.
    if (v->compressed && !newIsCompressed) continue;
    // Only a strictly lower priority can be stolen, and the first of several equally low ones
    // wins. For a new sound of priority 10 and voices at 10, 4 and 4, the second voice is taken.
    if (!(v->priority < c.priority)) continue;
    if (victim == nullptr || v->priority < victim->priority) victim = v.get();
  }
  // The immediate stop also releases the voice and removes it from its old emitter before Init
  // overwrites the emitter pointer. With no victim the result is null and the play fails.
  if (victim != nullptr) Audio_StopSoundNoise(victim, true);
  return victim;
}

void Init(AudioNoise* v, const AudioPlayConfig& c) {
  RkalState& st = Rkal();
  v->finishing = 0;
  // The new id makes ids handed out for this voice's earlier sounds stop matching.
  v->id = st.nextVoiceId++;
  v->soundId = c.soundId;
  v->priority = c.priority;
  // A queue never loops, whatever the caller asked for.
  v->loop = Audio_IsQueueSoundId(c.soundId) ? 0 : c.loop;
  v->compressed = StreamedOrCompressed(*c.sound) ? 1 : 0;
  v->gain.Set(0, c.gain);
  v->offset = c.offset;
  v->pitch = c.pitch;
  v->listenerMask = c.listenerMask;
  v->emitter = c.emitter;
  v->loopStart = c.sound->loopStart;
  v->loopEnd = c.sound->loopEnd;
  // From here the emitter lists the voice. A failed Start and Audio_ReleaseNoise both take it off
  // again.
  if (c.kind == 2 && c.emitter != nullptr) c.emitter->AddNoise(v);
}

// Sources are reused, so the settings of the previous sound have to be overwritten. The values
// come from the voice, which means Init must have run before.
void ConfigureSource(AudioNoise* v, const AudioPlayConfig& c) {
  RkalState& st = Rkal();
  const uint32_t s = SourceOf(*v);
  const AudioAsset& a = *c.sound;
  constexpr const char* fn = "ConfigureSource";
  if (StreamedOrCompressed(a)) {
    rkalSourcei(s, RKAL_SOURCE_TYPE, int32_t(RKAL_STREAMING));
    RKAL_CHECK("Setting source type", fn);
    rkalSourcei(s, RKAL_LOOPING, 0);
    RKAL_CHECK("Setting source loop state", fn);
    // The decode task attaches a buffer queue of its own, so no static buffer is set.
    rkalSourcei(s, RKAL_BUFFER, 0);
    RKAL_CHECK("Setting source buffer", fn);
    rkalSourcei(s, RKAL_NOTIFY_PROCESSED, 0);
  } else if (a.isQueue) {
    rkalSourcei(s, RKAL_SOURCE_TYPE, int32_t(RKAL_STREAMING));
    RKAL_CHECK("Setting source type", fn);
    // Asks for the processed-buffer events that Audio_ProcessQueueBuffers collects; the other two
    // kinds turn them off.
    rkalSourcei(s, RKAL_NOTIFY_PROCESSED, 1);
  } else {
    rkalSourcei(s, RKAL_SOURCE_TYPE, int32_t(RKAL_STATIC));
    RKAL_CHECK("Setting source type", fn);
    rkalSourcei(s, RKAL_BUFFER, a.HasBuffer() ? int32_t(a.deviceBuffer) : 0);
    RKAL_CHECK("Setting source buffer", fn);
    // An offset of -1 means none was given and the asset's own start offset applies. An explicit 0
    // plays from the beginning even if the asset's offset is 2.5.
    rkalSourcef(s, RKAL_SEC_OFFSET, v->offset != -1.0f ? v->offset : a.startOffset);
    RKAL_CHECK("Setting source offset", fn);
    rkalSourcei(s, RKAL_LOOPING, v->loop ? 1 : 0);
    RKAL_CHECK("Setting source loop state", fn);
    rkalSourced(s, RKAL_LOOP_START, v->loopStart);
    RKAL_CHECK("Setting source loop start", fn);
    rkalSourced(s, RKAL_LOOP_END, v->loopEnd);
    RKAL_CHECK("Setting source loop end", fn);
    rkalSourcei(s, RKAL_NOTIFY_PROCESSED, 0);
  }
  RKAL_CHECK("Setting buffer notifications", fn);
  rkalSourcef(s, RKAL_GAIN, AudioNoise_CalculateGain(*v));
  RKAL_CHECK("Setting source gain", fn);
  rkalSourcef(s, RKAL_PITCH, AudioNoise_CalculatePitch(*v));
  RKAL_CHECK("Setting source pitch", fn);
  // The emitter's bus comes first, then the mixer's main bus, and null if there is no mixer.
  AudioBusNode* bus = c.emitter != nullptr && c.emitter->bus != nullptr ? c.emitter->bus
                      : st.mixer                                        ? st.mixer->MainBus()
                                                                        : nullptr;
  rkalSourcep(s, RKAL_OUTPUT_BUS, bus);
  RKAL_CHECK("Setting source bus", fn);
  // This call names no source, so the mask is set again right before the play calls in Start and
  // Audio_ResumeNoise.
  rkalSetPendingListenerMask(v->listenerMask);
  RKAL_CHECK("Setting listener mask", fn);
  const uint32_t model = FalloffCode(st.falloffModel);
  auto spatial = [&](float maxDist, const float* pos, const float* vel, float ref, float factor) {
    rkalSourcef(s, RKAL_MAX_DISTANCE, maxDist);
    RKAL_CHECK("Setting source max distance", fn);
    rkalSourcei(s, RKAL_SOURCE_RELATIVE, 0);
    RKAL_CHECK("Setting source relative", fn);
    rkalSource3f(s, RKAL_POSITION, pos[0], pos[1], pos[2]);
    RKAL_CHECK("Setting source position", fn);
    rkalSource3f(s, RKAL_VELOCITY, vel[0], vel[1], vel[2]);
    RKAL_CHECK("Setting source velocity", fn);
    rkalSourcef(s, RKAL_REFERENCE_DISTANCE, ref);
    RKAL_CHECK("Setting source reference distance", fn);
    rkalSourcef(s, RKAL_ROLLOFF_FACTOR, factor);
    RKAL_CHECK("Setting source rolloff factor", fn);
    rkalSourcei(s, RKAL_DISTANCE_MODEL, int32_t(model));
    RKAL_CHECK("Setting source distance model", fn);
  };
  static const float kZero[3] = {0, 0, 0};
  switch (c.kind) {
    case 0:
      // A position of zero relative to the listener keeps the sound with the listener wherever
      // that moves.
      rkalSourcef(s, RKAL_MAX_DISTANCE, 100000.0f);
      RKAL_CHECK("Setting source max distance", fn);
      rkalSourcei(s, RKAL_SOURCE_RELATIVE, 1);
      RKAL_CHECK("Setting source relative", fn);
      rkalSource3f(s, RKAL_POSITION, 0, 0, 0);
      RKAL_CHECK("Setting source position", fn);
      rkalSource3f(s, RKAL_VELOCITY, 0, 0, 0);
      RKAL_CHECK("Setting source velocity", fn);
      break;
    // A sound at a fixed point has no velocity.
    case 1: spatial(c.falloffMax, c.position, kZero, c.falloffRef, c.falloffFactor); break;
    case 2: {
      // Audio_ValidatePlay has filled in the emitter for this kind, so it is not null here.
      const AudioEmitter& e = *c.emitter;
      spatial(e.falloffMax, e.position, e.velocity, e.falloffRef, e.falloffFactor);
      break;
    }
    default: break;
  }
}

// On false the voice stays inactive, so it can be chosen again.
bool Start(AudioNoise* v, AudioAsset* sound) {
  const uint32_t s = SourceOf(*v);
  constexpr const char* fn = "Audio_StartSoundNoise";
  bool ok = false;
  if (sound->isQueue) {
    int32_t queued = 0, processed = 0;
    rkalGetSourcei(s, RKAL_BUFFERS_QUEUED, &queued);
    rkalGetSourcei(s, RKAL_BUFFERS_PROCESSED, &processed);
    // The queued count includes pieces already played: 3 queued and 3 processed leave nothing to
    // play.
    if (queued - processed <= 0) {
      RkalLog(2, "Error: Audio queue has no queued buffers\n");
    } else {
      rkalSetPendingListenerMask(v->listenerMask);
      rkalSourcePlay(s);
      RKAL_CHECK("Playing source", fn);
      ok = true;
    }
  } else if (StreamedOrCompressed(*sound)) {
    // Decoding is set up before the source plays, and a refusal leaves the source unstarted.
    ok = Audio_StartDecoding(sound, v);
    if (ok) {
      rkalSourcePlay(s);
      RKAL_CHECK("Playing source", fn);
    }
  } else if (int32_t(sound->deviceBuffer) > 0) {
    rkalBufferSetLabel(sound->deviceBuffer, sound->name.c_str());
    RKAL_CHECK("Setting source buffer name", fn);
    rkalSourcePlay(s);
    RKAL_CHECK("Playing source", fn);
    ok = true;
  }
  // A plain sound without a device buffer matched none of the branches above and ends here as
  // failed.
  if (ok) {
    v->compressed = StreamedOrCompressed(*sound) ? 1 : 0;
    v->active = 1;
  } else if (v->emitter != nullptr) {
    // Undoes the AddNoise of Init.
    v->emitter->RemoveNoise(v);
  }
  return ok;
}

}  // namespace

// ---- Lookups ----

AudioAsset* Audio_GetSound(int32_t id) {
  RkalState& st = Rkal();
  // The range an id falls in picks the table, and its distance from the start of that range is the
  // index.
  if (id < 0) return nullptr;
  const std::vector<AudioAsset*>* table;
  size_t index;
  if (id >= kBufferSoundBase && id < kQueueBase) {
    table = &st.bufferSounds;
    index = size_t(id - kBufferSoundBase);
  } else if (id >= kQueueBase && id < kStreamBase) {
    table = &st.queues;
    index = size_t(id - kQueueBase);
  } else if (id >= kStreamBase && id < kVoiceBase) {
    table = &st.streams;
    index = size_t(id - kStreamBase);
  } else {
    table = &st.assets;
    // Reached by ids below the first base and by those from kVoiceBase up.
    index = size_t(id % 100000);
  }
  // The slot itself may hold null, so callers test the result in either case.
  return index < table->size() ? (*table)[index] : nullptr;
}

// Finishing voices are not found, so a voice id stops working as soon as its fade begins.
AudioNoise* Audio_FindNoise(int32_t voiceId) {
  for (auto& v : Rkal().voices)
    if (v->active && !v->finishing && v->id == uint32_t(voiceId)) return v.get();
  return nullptr;
}

// Does not ask for an active voice, because a queue can have its voice before it is played.
AudioNoise* Audio_FindQueueNoise(int32_t soundId) {
  for (auto& v : Rkal().voices)
    if (v->soundId == soundId && !v->finishing) return v.get();
  return nullptr;
}

const char* Audio_GetAssetName(int32_t index) {
  const RkalState& st = Rkal();
  // An empty name is reported like a missing one.
  if (index < 0 || size_t(index) >= st.assetNames.size() || st.assetNames[size_t(index)].empty())
    return nullptr;
  return st.assetNames[size_t(index)].c_str();
}

// ---- Play ----

bool Audio_ValidatePlay(AudioPlayConfig& c) {
  RkalState& st = Rkal();
  // Fills in c.sound, and for kind 2 c.emitter, which Init and ConfigureSource use without a test.
  // It therefore has to succeed before either of them runs.
  c.sound = Audio_GetSound(c.soundId);
  if (c.sound == nullptr) return false;
  if (!st.groups.IsLoaded(c.sound->groupId)) {
    RkalLog(2, "Error: Audio group for %s (%d) is not loaded\n", c.sound->name.c_str(), int(c.sound->groupId));
    return false;
  }
  if (c.kind == 2) {
    if (c.emitterIndex < 0 || size_t(c.emitterIndex) >= st.emitters.size()) {
      RkalLog(2, "Error: No emitter found for index %d\n", int(c.emitterIndex));
      return false;
    }
    AudioEmitter* e = st.emitters[size_t(c.emitterIndex)].get();
    if (!e->active) {
      RkalLog(2, "Error: Emitter %d is inactive\n", int(c.emitterIndex));
      return false;
    }
    c.emitter = e;
  }
  return true;
}

AudioNoise* Audio_GetSoundSourceToPlay(const AudioPlayConfig& c) { return ChooseVoice(c); }

void AudioNoise_Init(AudioNoise* v, const AudioPlayConfig& c) {
  // Init goes first, because ConfigureSource reads loop, offset, gain, pitch and mask from the
  // voice.
  Init(v, c);
  ConfigureSource(v, c);
}

int32_t Audio_PlaySound(AudioPlayConfig& c) {
  RkalState& st = Rkal();
  if (!Audio_ValidatePlay(c)) return -1;
  AudioNoise* v = ChooseVoice(c);
  if (v == nullptr) return -1;
  AudioNoise_Init(v, c);
  if (!Start(v, c.sound)) return -1;
  // Queues get no end-of-playback record, which is why Audio_StopSoundNoise does not mark one for
  // them either.
  if (!c.sound->isQueue && st.endOfPlayback) st.endOfPlayback->Push(v->source, v->id, uint32_t(c.soundId));
  return int32_t(v->id);
}

uint32_t RKAL_AudioPlay(const AudioPlayDesc* desc, int32_t* outVoiceId) {
  if (desc == nullptr || outVoiceId == nullptr) return RKAL_SetNullParameterError();
  AudioPlayConfig c;
  c.kind = desc->kind;
  for (int i = 0; i < 3; ++i) c.position[i] = desc->position[i];
  c.falloffRef = desc->falloffRef;
  c.falloffMax = desc->falloffMax;
  c.falloffFactor = desc->falloffFactor;
  c.soundId = desc->soundId;
  c.emitterIndex = desc->emitter;
  c.priority = float(desc->priority);
  c.loop = desc->loop;
  c.gain = float(desc->gain);
  c.offset = float(desc->offset);
  c.pitch = float(desc->pitch);
  c.listenerMask = desc->listenerMask;
  // A gain that is not a number or below 0 would reach the source as an invalid value.
  if (!(c.gain >= 0.0f)) c.gain = 0.0f;
  *outVoiceId = Audio_PlaySound(c);
  // A play that could not start is no error here; the caller sees it as -1 in outVoiceId.
  return RKAL_RESULT_OK;
}

// ---- Stop, pause, resume ----

void Audio_ReleaseNoise(AudioNoise* voice) {
  // Does not touch the source, so callers stop it first. The sound id stays, and
  // Audio_FindQueueNoise can still find a queue's voice by it.
  voice->active = 0;
  voice->finishing = 0;
  if (voice->emitter != nullptr) voice->emitter->RemoveNoise(voice);
}

void Audio_StopSoundNoise(AudioNoise* v, bool immediate) {
  RkalState& st = Rkal();
  const bool queue = Audio_IsQueueSoundId(v->soundId);
  // An inactive queue voice goes on, since its source may still hold queued pieces.
  if (!v->active && !queue) return;
  // A fade already running is not started again, but an immediate stop may cut it short.
  if (!immediate && v->finishing) return;
  // The record and the decoder hear of the stop once, at the first request; message kind 4 is
  // stop.
  if (!v->finishing) {
    if (!queue && st.endOfPlayback) st.endOfPlayback->MarkStopped(v->source);
    if (v->compressed) Audio_PostDecoderMessage(v->id, 4, 1.0);
  }
  const uint32_t s = SourceOf(*v);
  if (immediate) {
    rkalSourceStop(s);
    RKAL_CHECK("Stopping source", "Audio_StopSoundNoise");
    Audio_ReleaseNoise(v);
    return;
  }
  // Set when the source stopped without needing a fade. Otherwise the voice stays active and is
  // marked as finishing.
  uint8_t done = 0;
  rkalSourceStopFade(s, &done);
  RKAL_CHECK("Fading source", "Audio_StopSoundNoise");
  if (done) {
    Audio_ReleaseNoise(v);
  } else {
    v->finishing = 1;
    // ChooseVoice compares this value when it looks for a voice to steal.
    v->priority = kFinishingPriority;
  }
}

bool Audio_NoiseIsPlaying(const AudioNoise& v) {
  if (!v.active) return false;
  const uint32_t state = uint32_t(SourceState(v));
  // Paused and pending voices count as playing too.
  return state == RKAL_PLAYING || state == RKAL_PAUSED || state == RKAL_PENDING;
}

bool Audio_NoiseIsPaused(const AudioNoise& v) {
  if (!v.active) return false;
  const uint32_t state = uint32_t(SourceState(v));
  if (state == RKAL_PAUSED) return true;
  // A pending source has not reached its new state yet, so the state it is heading for decides.
  if (state != RKAL_PENDING) return false;
  int32_t target = 0;
  rkalGetSourcei(SourceOf(v), RKAL_TARGET_STATE, &target);
  return uint32_t(target) == RKAL_PAUSED;
}

void Audio_PauseNoise(AudioNoise* v) {
  // A voice that is fading out is left alone so that its stop can complete; the same holds for
  // resuming.
  if (!v->active || v->finishing) return;
  rkalSourcePause(SourceOf(*v));
  RKAL_CHECK("Pausing source", "Audio_PauseNoise");
}

void Audio_ResumeNoise(AudioNoise* v) {
  if (!v->active || v->finishing) return;
  rkalSetPendingListenerMask(v->listenerMask);
  rkalSourcePlay(SourceOf(*v));
  RKAL_CHECK("Playing source", "Audio_ResumeNoise");
}

uint32_t RKAL_AudioStop(int32_t id) {
  if (IsVoiceId(id)) {
    // An id whose voice is gone is no error here, whereas pause and resume report one.
    if (AudioNoise* v = Audio_FindNoise(id)) Audio_StopSoundNoise(v, false);
    return RKAL_RESULT_OK;
  }
  // A sound id stops every voice that plays the sound.
  for (auto& v : Rkal().voices)
    if (v->soundId == id) Audio_StopSoundNoise(v.get(), false);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioStopAll(uint8_t immediate) {
  for (auto& v : Rkal().voices) Audio_StopSoundNoise(v.get(), immediate != 0);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioPause(int32_t id) {
  if (IsVoiceId(id)) {
    AudioNoise* v = Audio_FindNoise(id);
    if (v == nullptr) return RKAL_SetVoiceIndexError();
    Audio_PauseNoise(v);
    return RKAL_RESULT_OK;
  }
  for (auto& v : Rkal().voices)
    if (v->soundId == id) Audio_PauseNoise(v.get());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioResume(int32_t id) {
  if (IsVoiceId(id)) {
    AudioNoise* v = Audio_FindNoise(id);
    if (v == nullptr) return RKAL_SetVoiceIndexError();
    Audio_ResumeNoise(v);
    return RKAL_RESULT_OK;
  }
  for (auto& v : Rkal().voices)
    if (v->soundId == id) Audio_ResumeNoise(v.get());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioPauseAll() {
  // Groups go first, so each one records its paused state. The loop then reaches their voices as
  // well.
  SyncGroup_PauseAll();
  for (auto& v : Rkal().voices) Audio_PauseNoise(v.get());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioResumeAll() {
  // Groups go first so that one call restarts all the sources of a group together, before the loop
  // reaches them one by one.
  SyncGroup_ResumeAll();
  for (auto& v : Rkal().voices) Audio_ResumeNoise(v.get());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioIsPlaying(int32_t id, bool* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  if (IsVoiceId(id)) {
    // A voice that has ended or is fading simply answers false, while RKAL_AudioIsPaused reports
    // an error for it.
    AudioNoise* v = Audio_FindNoise(id);
    *out = v != nullptr && Audio_NoiseIsPlaying(*v);
    return RKAL_RESULT_OK;
  }
  bool playing = false;
  // Finishing voices are skipped, which matches what Audio_FindNoise does for voice ids.
  for (auto& v : Rkal().voices)
    if (v->soundId == id && !v->finishing && Audio_NoiseIsPlaying(*v)) playing = true;
  *out = playing;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioIsPaused(int32_t id, bool* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  if (IsVoiceId(id)) {
    AudioNoise* v = Audio_FindNoise(id);
    if (v == nullptr) return RKAL_SetVoiceIndexError();
    *out = Audio_NoiseIsPaused(*v);
    return RKAL_RESULT_OK;
  }
  bool paused = false;
  for (auto& v : Rkal().voices)
    if (v->soundId == id && !v->finishing && Audio_NoiseIsPaused(*v)) paused = true;
  *out = paused;
  return RKAL_RESULT_OK;
}

// ---- Queues: processed buffers ----

void Audio_ProcessQueueBuffers(AudioNoise* voice, int32_t queueId, uint8_t shutdown) {
  if (voice == nullptr) return;
  RkalState& st = Rkal();
  // Shared by all calls, so two threads must not be in here at once.
  static std::vector<uint32_t> processed;  // reused: no allocation per tick
  processed.clear();
  rkalTakeProcessedBufferEvents(SourceOf(*voice), &processed);
  const AudioAsset* queue = Audio_GetSound(queueId);
  for (uint32_t buffer : processed) {
    // Stays -1 in the event when no buffer sound owns the device buffer or freeing it fails.
    int32_t engineBuffer = -1;
    for (size_t i = 0; i < st.bufferSounds.size(); ++i) {
      AudioAsset* b = st.bufferSounds[i];
      if (b == nullptr || b->deviceBuffer != buffer) continue;
      uint32_t released = 0;
      if (RKAL_BufferSoundFree(kBufferSoundBase + int32_t(i), &released) == RKAL_RESULT_OK)
        engineBuffer = int32_t(released);
      break;
    }
    // The buffer sound is freed whether or not an event follows. An event needs a voice that still
    // holds a queue sound and a queue that asked for events.
    if (Audio_IsQueueSoundId(voice->soundId) && queue != nullptr && queue->queueEvents == 1)
      st.queueEvents.push_back(QueueEventRecord{queueId, engineBuffer, shutdown});
  }
}
