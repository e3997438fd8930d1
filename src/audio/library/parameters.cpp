// Gain ramps and the per-voice parameters: composed gain and pitch, loop points, position, mask.
#include <cmath>

#include "audio/library/library_internal.h"

namespace {

// Keeps gain and pitch as separate factors on voices, assets, emitters and groups, and multiplies
// them afresh whenever a source is written. The setters take one id that may name a voice or an
// asset; an asset's pitch or untimed gain is also pushed to the voices playing it. Timed gain
// changes become ramps in the shared Rkal().ramps list, which move on when AudioGainRamp_UpdateAll
// runs. Loop points and seeks take one of two routes: a device call for plain sounds, or a
// numbered decoder message for compressed ones.
constexpr const char* kSourceFile = "audio/library/parameters";

// A negative groupId means the asset belongs to no group, so it must be tested before the cast to
// unsigned.
AudioGroup* GroupOf(const AudioAsset* a) {
  return a != nullptr && a->groupId >= 0 ? Rkal().groups.Find(uint32_t(a->groupId)) : nullptr;
}

// Loop points and durations reach the per-voice setters as doubles; NaN counts as negative.
double SoundDuration(const AudioNoise& v) {
  // A missing asset, or a duration that is zero, negative or NaN, gives 0, so callers can compare
  // against the result without further checks.
  const AudioAsset* a = Audio_GetSound(v.soundId);
  return a != nullptr && a->duration > 0.0 ? a->duration : 0.0;
}

}  // namespace

// ---- Ramps ----

AudioGainRamp::~AudioGainRamp() { Unlink(); }

// The list holds raw pointers, so the destructor has to come through here before the ramp's memory
// goes. The listed flag spares the search for a ramp that is not running.
void AudioGainRamp::Unlink() {
  if (!listed) return;
  auto& ramps = Rkal().ramps;
  for (size_t i = 0; i < ramps.size(); ++i) {
    if (ramps[i] == this) {
      ramps.erase(ramps.begin() + ptrdiff_t(i));
      break;
    }
  }
  listed = false;
}

void AudioGainRamp::Set(int64_t timeMs, float value) {
  // Leaving the list first keeps a ramp from being entered twice when a new target arrives in
  // mid-ramp.
  Unlink();
  target = value;
  const int64_t now = Audio_Now();
  if (timeMs > 0) {
    // Starting from the current value avoids a jump when a running ramp is replaced. Going from
    // 1.0 to 0.0 in 500 ms gives delta -1 and inverseDuration 2e-9 per ns, so after 250 ms t is
    // 0.5 and the gain 0.5.
    start = current;
    delta = target - start;
    startTime = now;
    endTime = now + timeMs * 1000000;
    inverseDuration = float(1.0 / (double(timeMs) * 1e6));
    auto& ramps = Rkal().ramps;
    ramps.insert(ramps.begin(), this);
    listed = true;
  } else {
    current = target;
    endTime = now;
  }
}

// Returns true while the ramp still has time to run. At the end the target is assigned directly,
// so rounding in the interpolation cannot leave the gain slightly off.
bool AudioGainRamp::Advance(int64_t now) {
  if (now < endTime) {
    float t = inverseDuration * float(now - startTime);
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    current = start + delta * t;
    return true;
  }
  current = target;
  return false;
}

void AudioGainRamp_UpdateAll() {
  auto& ramps = Rkal().ramps;
  if (ramps.empty()) return;
  // One clock reading serves the whole pass, so ramps set to the same times stay in step.
  const int64_t now = Audio_Now();
  size_t kept = 0;
  for (size_t i = 0; i < ramps.size(); ++i) {
    // Running ramps are moved down in place. kept never exceeds i, so no entry is overwritten
    // before it has been advanced. Finished ones must drop their listed flag, or a later Unlink
    // would search for them in vain.
    if (ramps[i]->Advance(now)) ramps[kept++] = ramps[i];
    else ramps[i]->listed = false;
  }
  ramps.resize(kept);
}

// ---- Composition ----

float AudioNoise_CalculateGain(const AudioNoise& v) {
  const AudioAsset* a = Audio_GetSound(v.soundId);
  float g = v.gain.Get() * (a != nullptr ? a->gain.Get() : 1.0f);
  g *= v.emitter != nullptr ? v.emitter->gain : 1.0f;
  // A missing asset, emitter or group counts as 1. Voice 0.5, asset 0.8, no emitter and group 0.5
  // give 0.2.
  const AudioGroup* group = GroupOf(a);
  return g * (group != nullptr ? group->gain.Get() : 1.0f);
}

float AudioNoise_CalculatePitch(const AudioNoise& v) {
  const AudioAsset* a = Audio_GetSound(v.soundId);
  float p = v.pitch * (a != nullptr ? a->pitch : 1.0f);
  p *= v.emitter != nullptr ? v.emitter->pitch : 1.0f;
  // The product is held between 1/256 and 256, or 4 for compressed voices, and NaN becomes the
  // lower limit. A compressed voice at 3.0 on an asset at 2.0 gives 6.0, is clipped to 4.0 and
  // logs both messages. The stored factors keep their values.
  const float hi = v.compressed ? 4.0f : 256.0f;
  float r = std::isnan(p) ? 0.00390625f : p < 0.00390625f ? 0.00390625f : p > hi ? hi : p;
  // NaN compares unequal to everything, so a NaN product is reported here as well.
  if (r != p) {
    RkalLog(3, "Warning: Source pitch was clipped to %f\n", double(r));
    if (v.compressed && r == 4.0f)
      RkalLog(4, "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");
  }
  return r;
}

namespace {

void PushGain(AudioNoise& v) {
  // Voices that are not live are passed over; the changed factor stays stored and counts the next
  // time the product is worked out.
  if (!v.Live()) return;
  rkalSourcef(SourceOf(v), RKAL_GAIN, AudioNoise_CalculateGain(v));
  RKAL_CHECK("Setting source gain", "PushGain");
}

void PushPitch(AudioNoise& v) {
  if (!v.Live()) return;
  rkalSourcef(SourceOf(v), RKAL_PITCH, AudioNoise_CalculatePitch(v));
  RKAL_CHECK("Setting source pitch", "PushPitch");
}

}  // namespace

// ---- Gain, pitch, mask, position ----

uint32_t RKAL_AudioSetGain(int32_t id, float gain, uint32_t timeMs) {
  // The negated comparison also catches NaN, which a plain test for less than zero would let
  // through.
  if (!(gain >= 0.0f)) gain = 0.0f;
  const int64_t time = int64_t(int32_t(timeMs));  // 2^31 ms and more act at once
  if (IsVoiceId(id)) {
    AudioNoise* v = Audio_FindNoise(id);
    if (v == nullptr) return RKAL_SetVoiceIndexError();
    // With a time given, only the ramp is set up and the source is not written here. Without one,
    // the ramp takes the value at once and the new product is pushed straight away.
    if (time != 0) {
      v->gain.Set(time, gain);
    } else {
      v->gain.Set(0, gain);
      PushGain(*v);
    }
    return RKAL_RESULT_OK;
  }
  AudioAsset* a = Audio_GetSound(id);
  if (a == nullptr) return RKAL_SetIndexError("Index did not map to an existing audio asset\n");
  if (time != 0) {
    a->gain.Set(time, gain);
  } else {
    a->gain.Set(0, gain);
    for (auto& v : Rkal().voices)
      if (v->soundId == id) PushGain(*v);
  }
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioSetPitch(int32_t id, float pitch) {
  constexpr float kMin = 1.1754944e-38f;
  // Zero, negative and NaN pitches become the smallest normal float, so the stored factor stays
  // positive. The limits that count for the device are applied later, to the whole product.
  if (!(pitch >= kMin)) pitch = kMin;
  if (IsVoiceId(id)) {
    AudioNoise* v = Audio_FindNoise(id);
    if (v == nullptr) return RKAL_SetVoiceIndexError();
    v->pitch = pitch;
    PushPitch(*v);
    return RKAL_RESULT_OK;
  }
  AudioAsset* a = Audio_GetSound(id);
  if (a == nullptr) return RKAL_SetIndexError("Index did not map to an existing audio asset\n");
  a->pitch = pitch;
  for (auto& v : Rkal().voices)
    if (v->soundId == id) PushPitch(*v);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioSetListenerMask(int32_t id, uint32_t mask) {
  // Masks exist per voice only, so an asset id gets the same error as an unknown voice.
  AudioNoise* v = IsVoiceId(id) ? Audio_FindNoise(id) : nullptr;
  if (v == nullptr) return RKAL_SetVoiceIndexError();
  v->listenerMask = mask;
  rkalSourceSetListenerMask(SourceOf(*v), mask);
  RKAL_CHECK("Setting source listener mask", "RKAL_AudioSetListenerMask");
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioSetPlaybackPosition(int32_t id, float seconds) {
  if (!(seconds >= 0.0f)) seconds = 0.0f;
  if (IsVoiceId(id)) {
    AudioNoise* v = Audio_FindNoise(id);
    if (v == nullptr) return RKAL_SetVoiceIndexError();
    AudioAsset* a = Audio_GetSound(v->soundId);
    if (a == nullptr) return RKAL_SetError(RKAL_RESULT_FAILED, "Sound instance did not map to a valid audio asset\n");
    v->offset = seconds;
    if (a->streamed || a->compressed) {
      // Rewinding comes before the seek message, so the source is reset before the decoder is told
      // the new position. Message 3 ends in the stream's Seek.
      rkalSourceRewind(SourceOf(*v));
      RKAL_CHECK("Invalidating source buffers", "RKAL_AudioSetPlaybackPosition");
      Audio_PostDecoderMessage(v->id, 3, double(seconds));
    } else {
      rkalSourcef(SourceOf(*v), RKAL_SEC_OFFSET, seconds);
      RKAL_CHECK("Setting source offset", "RKAL_AudioSetPlaybackPosition");
    }
    return RKAL_RESULT_OK;
  }
  if (Audio_IsQueueSoundId(id)) return RKAL_SetIndexError("Audio queues do not support seek operations\n");
  AudioAsset* a = Audio_GetSound(id);
  if (a == nullptr) return RKAL_SetIndexError("Index did not map to an existing audio asset\n");
  // Starting at -1 makes the test below refuse the position if the duration call writes nothing.
  // The position must lie strictly below the duration: for a 10 s asset 9.9 is accepted and 10.0
  // refused.
  float duration = -1.0f;
  RKAL_AudioGetDuration(id, &duration);
  if (!(seconds < duration))
    return RKAL_SetError(RKAL_RESULT_BAD_VALUE, "Audio playback position cannot be greater than its duration\n");
  a->startOffset = seconds;
  return RKAL_RESULT_OK;
}

// ---- Per-voice loops ----

void AudioNoise_SetLoopState(AudioNoise* v, uint8_t loop) {
  if (!v->Live()) return;
  v->loop = loop;
  // Compressed voices are looped by their decoder, so the device flag is left alone for them.
  if (v->compressed) {
    Audio_PostDecoderMessage(v->id, 0, loop ? 1.0 : 0.0);
  } else {
    rkalSourcei(SourceOf(*v), RKAL_LOOPING, loop ? 1 : 0);
    RKAL_CHECK("Setting source loop state", "AudioNoise::SetLoopState");
  }
}

double AudioNoise_EffectiveLoopEnd(const AudioNoise& v) {
  // A loopEnd of 0 stands for the end of the sound.
  return v.loopEnd > 0.0 ? v.loopEnd : SoundDuration(v);
}

// Each loop point is clipped against the stored value of the other, so the order of calls matters.
// To move a loop from 0..2 to 4..6, set the end first: a start of 4 set first would be clipped to
// 2.
void AudioNoise_SetLoopStart(AudioNoise* v, double seconds) {
  if (!v->Live()) return;
  double x = seconds;
  if (!(seconds >= 0.0)) {
    x = 0.0;
    RkalLog(3, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, seconds);
  } else {
    const double e = AudioNoise_EffectiveLoopEnd(*v);
    if (x > e) {
      x = e;
      RkalLog(3, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n",
              seconds, x, e);
    }
  }
  v->loopStart = x;
  if (v->compressed) {
    Audio_PostDecoderMessage(v->id, 1, x);
  } else {
    rkalSourced(SourceOf(*v), RKAL_LOOP_START, x);
    RKAL_CHECK("Setting source loop start", "AudioNoise::SetLoopStart");
  }
}

void AudioNoise_SetLoopEnd(AudioNoise* v, double seconds) {
  if (!v->Live()) return;
  // Zero is let through whatever the loop start is, because it restores the natural end. With
  // loopStart 2 and a duration of 8, an end of 1 becomes 2, 12 becomes 8, and 0 or a negative
  // value becomes 0.
  const double bound = seconds > 0.0 ? v->loopStart : 0.0;
  double x = seconds;
  if (!(seconds >= bound)) {
    x = bound;
    RkalLog(3, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n",
            seconds, x, bound);
  } else {
    const double d = SoundDuration(*v);
    if (x > d) {
      x = d;
      RkalLog(3, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", seconds, x);
    }
  }
  v->loopEnd = x;
  if (v->compressed) {
    Audio_PostDecoderMessage(v->id, 2, x);
  } else {
    rkalSourced(SourceOf(*v), RKAL_LOOP_END, x);
    RKAL_CHECK("Setting source loop end", "AudioNoise::SetLoopEnd");
  }
}
