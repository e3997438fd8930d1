// Sound records: registration, preparation of samples, queries, loop points and buffer sounds.
#include <cstdio>
#include <cstring>

#include "audio/library/library_internal.h"

namespace {

// Keeps sound records in tables indexed by id and answers the asset, loop-point and buffer-sound
// calls on them. An asset is added with its description by RKAL_AudioAssetAdd, gets its bytes from
// RKAL_AudioSetData, and Prepare then turns them into a device buffer or leaves them compressed.
// Buffer sounds skip those steps: their device buffer is made when they are created. Voices refer
// to a record by its id, not by pointer, so removing a sound first stops the voices that use it.
// Table slots are emptied and reused, never shifted, which keeps the ids of other sounds stable.
constexpr const char* kSourceFile = "audio/library/assets";

uint32_t NoAsset() { return RKAL_SetIndexError("Index did not map to an existing audio asset\n"); }
uint32_t NoSoundForInstance() {
  return RKAL_SetError(RKAL_RESULT_FAILED, "Sound instance did not map to a valid audio asset\n");
}

// Resolves an id: a voice to its voice and sound, anything else to a sound. Answers 0 or the
// error code already set.
uint32_t Resolve(int32_t id, AudioAsset** sound, AudioNoise** voice) {
  *voice = nullptr;
  // On success voice is non-null only for a voice id, and the loop getters use that to choose
  // between the voice's own points and the sound's. When the voice is not found, sound is left
  // unwritten, so callers must test the result before using it.
  if (IsVoiceId(id)) {
    *voice = Audio_FindNoise(id);
    if (*voice == nullptr) return RKAL_SetVoiceIndexError();
    *sound = Audio_GetSound((*voice)->soundId);
    return *sound != nullptr ? RKAL_RESULT_OK : NoSoundForInstance();
  }
  *sound = Audio_GetSound(id);
  return *sound != nullptr ? RKAL_RESULT_OK : NoAsset();
}

// Removed entries are null and deleting null does nothing, so holes need no test. The loop
// variable is a reference, so the slot itself is nulled before the next record is destroyed.
void DestroyTable(std::vector<AudioAsset*>& table) {
  for (AudioAsset*& a : table) {
    delete a;
    a = nullptr;
  }
  table.clear();
}

}  // namespace

// ---- The record ----

AudioAsset::~AudioAsset() {
  // Only the device buffer is released here. The bytes behind data and compressedData are not
  // freed by the record.
  FreeALBuffer();
  queueVoice = nullptr;
}

// Works out the three storage flags from the kind. Kind 50 gives streamed and compressed, 102
// gives compressed alone, 103 gives decodeOnLoad alone, and 0, 101 or 104 give none, which Prepare
// treats as a wave image. A null name becomes empty, while a null filePath leaves the record's
// path as it was.
void AudioAsset::Fill(const AudioAssetDesc& d) {
  name = d.name != nullptr ? d.name : "";
  if (d.filePath != nullptr) filePath = d.filePath;
  gain.Set(0, d.gain);
  pitch = 1.0f;
  groupIndex = d.groupIndex;
  deviceBuffer = 0;
  // A negative duration is kept as the mark of an unknown length; the loop setters count it as 0.
  duration = double(d.duration);
  startOffset = 0.0f;
  groupId = d.groupId;
  streamed = d.kind >= 1 && d.kind <= 100 ? 1 : 0;
  compressed = (d.kind >= 1 && d.kind <= 100) || d.kind == 102 ? 1 : 0;
  decodeOnLoad = d.kind == 103 ? 1 : 0;
  compressedData = nullptr;
  compressedSize = 0;
}

void AudioAsset::Prepare() {
  // A streamed sound has no sample block to prepare, and without data there is nothing to read
  // yet.
  if (data == nullptr || streamed) return;
  uint32_t n;
  // The block starts with its payload size as a 4-byte integer in the machine's byte order, and
  // the payload follows at byte 4. Copying it out avoids a misaligned read.
  std::memcpy(&n, data, 4);
  const uint8_t* payload = data + 4;
  if (decodeOnLoad) {
    compressedData = payload;
    compressedSize = n;
    deviceBuffer = DecodeMemoryStream();
    if (deviceBuffer != 0) {
      rkalBufferSetOwnsData(deviceBuffer);
      RKAL_CHECK("Flagging buffer", "Prepare");
    }
  } else if (compressed) {
    // Nothing is copied: the pointer runs into the block behind data, so that block must stay
    // valid for as long as the record uses it.
    compressedData = payload;
    compressedSize = n;
  } else {
    // If this fails, deviceBuffer keeps its earlier value and the fault is only logged, since
    // Prepare returns nothing.
    const uint32_t buffer = rkalBufferDataFromWave(payload, n);
    if (RKAL_CHECK("Creating buffer from image", "Prepare") == 0 && buffer != 0)
      deviceBuffer = buffer;
    else
      RkalLog(2, "Error: Failed to create AL buffer from file image\n");
  }
}

// Decodes the whole compressed payload into one block and attaches it to a new buffer. Answers 0
// on failure with the buffer already deleted, so the caller has nothing to undo.
uint32_t AudioAsset::DecodeMemoryStream() {
  RkalLog(4, "Decoding %s...\n", name.c_str());
  uint32_t buffer = 0;
  rkalGenBuffers(1, &buffer);
  RKAL_CHECK("Generating buffer", "DecodeMemoryStream");
  void* samples = nullptr;
  uint32_t bytes = 0, format = 0, rate = 0;
  if (!VorbisMemoryStream_DecodeAll(compressedData, compressedSize, &samples, &bytes, &format, &rate)) {
    rkalDeleteBuffers(1, &buffer);
    return 0;
  }
  rkalBufferData(buffer, format, samples, int32_t(bytes), rate);
  // The buffer plays the block in place and frees it once it owns it (Prepare).
  if (RKAL_CHECK("Buffering data", "DecodeMemoryStream") != 0) {
    // The buffer goes before the block it may refer to. It has not been flagged as the owner at
    // this point, so the block must be freed by hand.
    rkalDeleteBuffers(1, &buffer);
    RkalAllocator().Free(samples);
    return 0;
  }
  return buffer;
}

void AudioAsset::FreeALBuffer() {
  // A handle that names no buffer makes this a no-op, so it can run on a record that was never
  // prepared.
  if (!rkalIsBuffer(deviceBuffer)) return;
  rkalDeleteBuffers(1, &deviceBuffer);
  RKAL_CHECK("Deleting buffer", "FreeALBuffer");
  // The old number is dropped so that a later buffer given the same number is not taken for this
  // record's.
  deviceBuffer = 0xFFFFFFFFu;
}

void AudioAsset::SetLoopStart(double v) {
  // Written as a negated comparison so that NaN lands here too and becomes 0.
  if (!(v >= 0.0)) {
    loopStart = 0.0;
    RkalLog(3, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, v);
    return;
  }
  // The upper limit is the loop end when one is set, otherwise the duration, and 0 when the
  // duration is unknown. With duration 10 and loop end 4, a start of 6 becomes 4; with loop end 0
  // it stays 6.
  const double e = duration < 0.0 ? 0.0 : loopEnd > 0.0 ? loopEnd : duration;
  loopStart = e < v ? e : v;
  if (loopStart != v)
    RkalLog(3, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n", v,
            loopStart, e);
}

void AudioAsset::SetLoopEnd(double v) {
  // The loop start is a lower limit only for positive values, so 0 can always be stored, and
  // SetLoopStart reads 0 as no end set. With start 3 and duration 10, an end of 2 becomes 3, 12
  // becomes 10 and 0 stays 0.
  const double s = v > 0.0 ? loopStart : 0.0;
  const double d = duration > 0.0 ? duration : 0.0;
  if (duration < 0.0) RkalLog(3, "Warning: Asset duration is not currently known - using %f\n", 0.0);
  // The test v != v is true only for NaN, which has s at 0 from above and so ends as 0.
  double x = s > v || v != v ? s : v;
  if (x != v) {
    RkalLog(3, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n", v, x, s);
  } else {
    x = d < v ? d : v;
    if (x != v) RkalLog(3, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", v, x);
  }
  loopEnd = x;
}

void Audio_DestroySoundTables() {
  RkalState& st = Rkal();
  DestroyTable(st.assets);
  DestroyTable(st.bufferSounds);
  DestroyTable(st.queues);
  DestroyTable(st.streams);
  // The names and the name map describe slots of the asset table, so they must be emptied along
  // with it.
  st.assetNames.clear();
  st.nameMap.clear();
}

// ---- Registration ----

uint32_t RKAL_AudioAssetAdd(const AudioAssetDesc* desc, int32_t* outIndex) {
  if (desc == nullptr || outIndex == nullptr) return RKAL_SetNullParameterError();
  RkalState& st = Rkal();
  // Takes the lowest empty slot, so the index of a removed asset is handed out again.
  size_t i = 0;
  while (i < st.assets.size() && st.assets[i] != nullptr) ++i;
  // Only growth is limited: a table at its full size still accepts an asset when it has an empty
  // slot.
  if (i == st.assets.size() && i >= kTableRoom)
    return RKAL_SetError(RKAL_RESULT_FAILED, "The audio asset table is full\n");
  // assets and assetNames run in parallel and RKAL_AudioAssetRemove clears both entries, so an
  // empty slot that still has a name is refused.
  if (i < st.assets.size() && !st.assetNames[i].empty())
    return RKAL_SetError(RKAL_RESULT_FAILED, "Audio index already contains asset data\n");
  auto* a = new AudioAsset;
  a->Fill(*desc);
  if (i < st.assets.size()) {
    st.assets[i] = a;
    st.assetNames[i] = a->name;
  } else {
    st.assets.push_back(a);
    st.assetNames.push_back(a->name);
  }
  st.nameMap.emplace(a->name, int32_t(i));  // a name already there keeps its first index
  // A negative or unknown group id is no error here; the record is simply added to no group.
  if (AudioGroup* g = a->groupId >= 0 ? st.groups.Find(uint32_t(a->groupId)) : nullptr) g->AddAsset(a);
  *outIndex = int32_t(i);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioAssetRemove(int32_t index) {
  RkalState& st = Rkal();
  // The name entry is cleared by the same index below, so the two tables must have equal length.
  if (st.assets.size() != st.assetNames.size())
    return RKAL_SetError(RKAL_RESULT_FAILED, "Number of audio assets was not as expected\n");
  if (index < 0 || size_t(index) >= st.assets.size() || st.assets[size_t(index)] == nullptr) return NoAsset();
  // Voices go first because they hold only the index: one left running would find no record, or a
  // different sound once the slot is reused.
  for (auto& v : st.voices)
    if (v->active && v->soundId == index) Audio_StopSoundNoise(v.get(), true);
  AudioAsset* a = st.assets[size_t(index)];
  AudioGroup* g = a->groupId >= 0 ? st.groups.Find(uint32_t(a->groupId)) : nullptr;
  if (g == nullptr) return RKAL_SetError(RKAL_RESULT_FAILED, "Audio asset's audio group could not be found\n");
  g->RemoveAsset(a);
  if (g->state == 1) g->thread.Join();  // the loader may be preparing this very record
  delete a;
  st.nameMap.erase(st.assetNames[size_t(index)]);
  st.assetNames[size_t(index)].clear();
  // The slot is nulled rather than erased, since erasing would shift the later assets and change
  // their ids.
  st.assets[size_t(index)] = nullptr;
  return RKAL_RESULT_OK;
}

// Finds the record by its group and its place in that group, and stops at the first match. The
// pointer is stored without a copy, and no new buffer is made here: Prepare has to run afterwards.
uint32_t RKAL_AudioSetData(int32_t groupId, int32_t groupIndex, const void* data) {
  for (AudioAsset* a : Rkal().assets) {
    if (a == nullptr || a->groupId != groupId || a->groupIndex != groupIndex) continue;
    // The old device buffer was made from the previous bytes, so it goes before they are replaced.
    a->FreeALBuffer();
    a->data = static_cast<const uint8_t*>(data);
    return RKAL_RESULT_OK;
  }
  return RKAL_SetIndexError("An audio asset from the given audio group with the given index could not be found\n");
}

// ---- Queries ----

uint32_t RKAL_AudioExists(int32_t id, uint8_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  // A voice counts as existing only while it is playing. An unknown voice answers 0 with a success
  // code, not an error.
  if (IsVoiceId(id)) {
    AudioNoise* v = Audio_FindNoise(id);
    *out = v != nullptr && Audio_NoiseIsPlaying(*v) ? 1 : 0;
  } else {
    *out = Audio_GetSound(id) != nullptr ? 1 : 0;
  }
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioListGetCount(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  const RkalState& st = Rkal();
  uint32_t n = 0;
  for (const auto* table : {&st.assets, &st.bufferSounds, &st.queues, &st.streams})
    for (const AudioAsset* a : *table) n += a != nullptr ? 1 : 0;
  *out = n;
  return RKAL_RESULT_OK;
}

// Writes ids in table order, each being the table's base plus the slot, so slot 5 of the buffer
// sounds gives 100005. There is no capacity argument: the array must have room for the number
// RKAL_AudioListGetCount answers, with no sound added in between.
uint32_t RKAL_AudioList(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  const RkalState& st = Rkal();
  const std::vector<AudioAsset*>* tables[] = {&st.assets, &st.bufferSounds, &st.queues, &st.streams};
  const uint32_t bases[] = {0, kBufferSoundBase, kQueueBase, kStreamBase};
  for (int t = 0; t < 4; ++t)
    for (size_t i = 0; i < tables[t]->size(); ++i)
      if ((*tables[t])[i] != nullptr) *out++ = bases[t] + uint32_t(i);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioGetDuration(int32_t id, float* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioAsset* a;
  AudioNoise* v;
  // A voice answers with the length of its sound, and an unknown length comes back as the negative
  // value it was registered with.
  if (uint32_t r = Resolve(id, &a, &v)) return r;
  *out = float(a->duration);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioGetFilePath(int32_t id, const char** out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  // The answer points into the record's own string, so it must not be kept past the record's
  // removal. An empty path answers null with a success code.
  AudioAsset* a = Audio_GetSound(id);
  if (a == nullptr) return NoAsset();
  *out = a->filePath.empty() ? nullptr : a->filePath.c_str();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioGetGain(int32_t id, float* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioAsset* a;
  AudioNoise* v;
  // A voice answers its own gain and not its sound's, so it is handled before Resolve, which would
  // also demand that the sound still exists.
  if (IsVoiceId(id)) {
    v = Audio_FindNoise(id);
    if (v == nullptr) return RKAL_SetVoiceIndexError();
    *out = v->gain.Get();
    return RKAL_RESULT_OK;
  }
  if (uint32_t r = Resolve(id, &a, &v)) return r;
  *out = a->gain.Get();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioGetGroupId(int32_t id, uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioAsset* a;
  AudioNoise* v;
  if (uint32_t r = Resolve(id, &a, &v)) return r;
  *out = uint32_t(a->groupId);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioGetIdFromName(const char* name, uint32_t* out) {
  if (out == nullptr || name == nullptr) return RKAL_SetNullParameterError();
  // The map is filled by RKAL_AudioAssetAdd; buffer sounds are given a name but are not entered,
  // so they cannot be found this way.
  const auto& map = Rkal().nameMap;
  auto it = map.find(name);
  if (it == map.end()) return RKAL_SetError(RKAL_RESULT_BAD_VALUE, "Name did not map to an existing audio asset\n");
  *out = uint32_t(it->second);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioGetIdFromVoice(int32_t id, uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioNoise* v = IsVoiceId(id) ? Audio_FindNoise(id) : nullptr;
  if (v == nullptr) return RKAL_SetVoiceIndexError();
  *out = uint32_t(v->soundId);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioGetListenerMask(int32_t id, uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  // A sound id is not an error: the call succeeds and leaves the out-value as the caller set it.
  if (!IsVoiceId(id)) return RKAL_RESULT_OK;
  AudioNoise* v = Audio_FindNoise(id);
  if (v == nullptr) return RKAL_SetVoiceIndexError();
  *out = v->listenerMask;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioGetName(int32_t id, const char** out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  int32_t index = id;
  if (IsVoiceId(id)) {
    AudioNoise* v = Audio_FindNoise(id);
    if (v == nullptr) return RKAL_SetVoiceIndexError();
    index = v->soundId;
  }
  *out = Audio_GetAssetName(index);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioGetPitch(int32_t id, float* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  if (IsVoiceId(id)) {
    AudioNoise* v = Audio_FindNoise(id);
    if (v == nullptr) return RKAL_SetVoiceIndexError();
    *out = v->pitch;
    return RKAL_RESULT_OK;
  }
  AudioAsset* a = Audio_GetSound(id);
  if (a == nullptr) return NoAsset();
  *out = a->pitch;
  return RKAL_RESULT_OK;
}

// For a voice or a queue this is the position of its source; for any other sound it is the start
// offset that new voices fall back to. A negative id matches no branch and ends as the voice index
// error.
uint32_t RKAL_AudioGetPlaybackPosition(int32_t id, float* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioNoise* v = nullptr;
  if (IsVoiceId(id)) {
    v = Audio_FindNoise(id);
  } else if (Audio_IsQueueSoundId(id)) {
    v = Audio_FindQueueNoise(id);
  } else if (id >= 0) {
    AudioAsset* a = Audio_GetSound(id);
    if (a == nullptr) return NoAsset();
    *out = a->startOffset;
    return RKAL_RESULT_OK;
  }
  if (v == nullptr) return RKAL_SetVoiceIndexError();
  AudioAsset* a = Audio_GetSound(v->soundId);
  if (a == nullptr) return NoSoundForInstance();
  int32_t state = 0;
  rkalGetSourcei(SourceOf(*v), RKAL_SOURCE_STATE, &state);
  RKAL_CHECK("Getting source state", "RKAL_AudioGetPlaybackPosition");
  // A pending source has not started, so its own offset says nothing yet. The answer is then where
  // it will start: the voice's offset, or the asset's when that is -1. With offset -1 and a start
  // offset of 2.5 the answer is 2.5.
  if (uint32_t(state) != RKAL_PENDING) {
    float seconds = 0.0f;
    rkalGetSourcef(SourceOf(*v), RKAL_SEC_OFFSET, &seconds);
    RKAL_CHECK("Getting source offset", "RKAL_AudioGetPlaybackPosition");
    *out = seconds;
  } else {
    *out = v->offset != -1.0f ? v->offset : a->startOffset;
  }
  return RKAL_RESULT_OK;
}

uint32_t RKAL_AudioGetType(int32_t id, uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioAsset* a = Audio_GetSound(id);
  if (a == nullptr) return NoAsset();
  *out = a->streamed ? 1 : 0;
  return RKAL_RESULT_OK;
}

// ---- Loop points ----

uint32_t RKAL_LoopGetStart(int32_t id, double* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioAsset* a;
  AudioNoise* v;
  if (uint32_t r = Resolve(id, &a, &v)) return r;
  *out = v != nullptr ? v->loopStart : a->loopStart;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_LoopGetEnd(int32_t id, double* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioAsset* a;
  AudioNoise* v;
  if (uint32_t r = Resolve(id, &a, &v)) return r;
  *out = v != nullptr ? v->loopEnd : a->loopEnd;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_LoopGetState(int32_t id, uint8_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioNoise* v = IsVoiceId(id) ? Audio_FindNoise(id) : nullptr;
  if (v == nullptr) return RKAL_SetVoiceIndexError();
  *out = v->loop;
  return RKAL_RESULT_OK;
}

namespace {

enum class LoopOp { kStart, kEnd, kState };

// Shared body of the three loop setters. On a voice id it changes that voice alone; on a sound id
// it changes the record and then the voices that use it.
uint32_t SetLoop(int32_t id, LoopOp op, double value) {
  if (IsVoiceId(id)) {
    AudioNoise* v = Audio_FindNoise(id);
    if (v == nullptr) return RKAL_SetVoiceIndexError();
    if (Audio_GetSound(v->soundId) == nullptr) return NoSoundForInstance();
    if (Audio_IsQueueSoundId(v->soundId)) return RKAL_SetIndexError("Audio queues do not support looping operations\n");
    switch (op) {
      case LoopOp::kStart: AudioNoise_SetLoopStart(v, value); break;
      case LoopOp::kEnd: AudioNoise_SetLoopEnd(v, value); break;
      // The state travels as a double like the loop points, and any nonzero value turns looping
      // on.
      case LoopOp::kState: AudioNoise_SetLoopState(v, value != 0.0 ? 1 : 0); break;
    }
    return RKAL_RESULT_OK;
  }
  // Looping on or off is kept per voice, so a sound id is answered as a bad voice index.
  if (op == LoopOp::kState) return RKAL_SetVoiceIndexError();
  AudioAsset* a = Audio_GetSound(id);
  if (a == nullptr) return NoAsset();
  if (Audio_IsQueueSoundId(id)) return RKAL_SetIndexError("Audio queues do not support looping operations\n");
  // Rejects zero, NaN and the negative mark of an unknown length, with which the setters would
  // clip the point to 0.
  if (!(a->duration > 0.0)) return RKAL_SetError(RKAL_RESULT_FAILED, "Audio asset did not have a valid duration\n");
  if (op == LoopOp::kStart) a->SetLoopStart(value);
  else a->SetLoopEnd(value);
  // Voices keep their own copy of the points, so the change must be passed on. They receive the
  // value the record stored after clipping: with loop end 4, a requested start of 6 reaches them
  // as 4.
  for (auto& v : Rkal().voices) {
    if (v->soundId != id) continue;
    if (op == LoopOp::kStart) AudioNoise_SetLoopStart(v.get(), a->loopStart);
    else AudioNoise_SetLoopEnd(v.get(), a->loopEnd);
  }
  return RKAL_RESULT_OK;
}

}  // namespace

uint32_t RKAL_LoopSetStart(int32_t id, double seconds) { return SetLoop(id, LoopOp::kStart, seconds); }
uint32_t RKAL_LoopSetEnd(int32_t id, double seconds) { return SetLoop(id, LoopOp::kEnd, seconds); }
uint32_t RKAL_LoopSetState(int32_t id, uint8_t loop) { return SetLoop(id, LoopOp::kState, loop); }

// ---- Buffer sounds ----

uint32_t RKAL_BufferSoundCreate(const void* data, uint32_t engineBufferId, int32_t format, int32_t sampleRate,
                                int32_t offset, int32_t length, int32_t channels, int32_t* outSoundId) {
  if (outSoundId == nullptr) return RKAL_SetNullParameterError();
  RkalState& st = Rkal();
  size_t i = 0;
  while (i < st.bufferSounds.size() && st.bufferSounds[i] != nullptr) ++i;
  if (i == st.bufferSounds.size() && i >= kTableRoom)
    return RKAL_SetError(RKAL_RESULT_FAILED, "The buffer sound table is full\n");
  // The slot is made before the record, so a failure below only has to null it again and the table
  // keeps its new size.
  if (i == st.bufferSounds.size()) st.bufferSounds.push_back(nullptr);
  auto* a = new AudioAsset;
  st.bufferSounds[i] = a;
  const int32_t soundId = kBufferSoundBase + int32_t(i);
  // Undoes the registration in one place. Deleting the record also deletes its device buffer if it
  // already has one.
  auto fail = [&](const char* message) {
    delete a;
    st.bufferSounds[i] = nullptr;
    return RKAL_SetError(RKAL_RESULT_FAILED, "%s", message);
  };
  uint32_t buffer = 0;
  rkalGenBuffers(1, &buffer);
  if (RKAL_CHECK("Generating buffer", "RKAL_BufferSoundCreate") != 0 || buffer == 0)
    return fail("Failed to generate an audio buffer for a buffer sound\n");
  a->deviceBuffer = buffer;  // the record owns it from here, so a failure below deletes it
  const bool eightBit = format == 1, stereo = channels == 1;
  const uint32_t code = eightBit ? (stereo ? RKAL_FORMAT_STEREO8 : RKAL_FORMAT_MONO8)
                                 : (stereo ? RKAL_FORMAT_STEREO16 : RKAL_FORMAT_MONO16);
  // The offset is in bytes. The buffer is not flagged as the owner here, unlike in Prepare, so
  // freeing the block at data stays with the caller.
  rkalBufferData(buffer, code, static_cast<const uint8_t*>(data) + offset, length, uint32_t(sampleRate));
  if (RKAL_CHECK("Buffering data", "RKAL_BufferSoundCreate") != 0) return fail("Failed to buffer the given data\n");
  // Bytes for one sample in each channel: 4 for 16-bit stereo. A length of 176400 bytes is then
  // 44100 frames, or 1 second at 44100 Hz. The integer division drops an incomplete last frame.
  const int32_t frameBytes = (eightBit ? 1 : 2) * (stereo ? 2 : 1);
  a->channels = stereo ? 2 : 1;
  a->duration = double(float(length / frameBytes) / float(sampleRate));
  a->engineBufferId = engineBufferId;
  char name[48];
  std::snprintf(name, sizeof name, "buffer sound: %d", int(soundId));
  a->name = name;
  *outSoundId = soundId;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_BufferSoundFree(int32_t soundId, uint32_t* outEngineBufferId) {
  if (outEngineBufferId == nullptr) return RKAL_SetNullParameterError();
  RkalState& st = Rkal();
  // Widened to 64 bits because subtracting the base from a very low id would overflow 32 bits.
  const int64_t index = int64_t(soundId) - kBufferSoundBase;
  if (index < 0 || size_t(index) >= st.bufferSounds.size() || st.bufferSounds[size_t(index)] == nullptr)
    return RKAL_SetIndexError("Index did not map to an existing buffer sound\n");
  // Voices playing the sound are stopped before its device buffer is deleted along with the
  // record.
  for (auto& v : st.voices)
    if (v->soundId == soundId) Audio_StopSoundNoise(v.get(), true);
  // The engine buffer id is held by the record, so it is handed out before the delete; it tells
  // the caller which engine buffer this sound was made from.
  AudioAsset* a = st.bufferSounds[size_t(index)];
  *outEngineBufferId = a->engineBufferId;
  delete a;
  st.bufferSounds[size_t(index)] = nullptr;
  return RKAL_RESULT_OK;
}
