// The library's records and its one state object. Private to src/audio/library (and its tests).
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/library/audio_library.h"
#include "audio/library/stream_decoders.h"
#include "audio/mixer/audio_mixer.h"
#include "audio/mixer/buffer_queue.h"
#include "audio/mixer/debug_capture.h"
#include "audio/mixer/rkal.h"

// The device-error check with this file's name and the caller's line.
#define RKAL_CHECK(step, function) Audio_CheckALError(step, kSourceFile, function, __LINE__)

constexpr int32_t kBufferSoundBase = 100000;
constexpr int32_t kQueueBase = 200000;
constexpr int32_t kStreamBase = 300000;
constexpr int32_t kVoiceBase = 400000;
constexpr size_t kTableRoom = 100000;  // records per sound table, the width of its id range
constexpr float kFinishingPriority = -3.4028235e38f;

inline bool IsVoiceId(int32_t id) { return id >= kVoiceBase; }
inline bool Audio_IsQueueSoundId(int32_t id) { return id >= kQueueBase && id < kStreamBase; }

// A value that moves linearly to a target, advanced once per tick while in the active list.
struct AudioGainRamp {
  explicit AudioGainRamp(float initial = 1.0f) : current(initial), start(initial), target(initial) {}
  ~AudioGainRamp();
  AudioGainRamp(const AudioGainRamp&) = delete;
  AudioGainRamp& operator=(const AudioGainRamp&) = delete;

  void Set(int64_t timeMs, float value);
  bool Advance(int64_t now);  // true while still fading
  float Get() const { return current; }
  void Unlink();  // leaves the active list

  float current, start, target;
  float delta = 0.0f;
  int64_t startTime = 0, endTime = 0;
  float inverseDuration = 0.0f;
  bool listed = false;  // in the active list
};
void AudioGainRamp_UpdateAll();

struct AudioNoise;
struct AudioEmitter;

struct AudioAsset {
  AudioAsset() = default;
  ~AudioAsset();
  AudioAsset(const AudioAsset&) = delete;
  AudioAsset& operator=(const AudioAsset&) = delete;

  void Fill(const AudioAssetDesc& desc);
  void Prepare();
  uint32_t DecodeMemoryStream();
  void FreeALBuffer();
  void ReadInfo();  // duration, rate and channels from the Ogg data or file
  void SetLoopStart(double v);
  void SetLoopEnd(double v);
  bool HasBuffer() const { return deviceBuffer != 0 && deviceBuffer != 0xFFFFFFFFu; }

  std::string name;
  AudioGainRamp gain{1.0f};
  float pitch = 1.0f;
  double loopStart = 0.0, loopEnd = 0.0;
  const uint8_t* data = nullptr;  // u32 byte count, then the file image; owned by the engine
  uint32_t engineBufferId = 0;
  int32_t groupIndex = 0;
  uint32_t deviceBuffer = 0xFFFFFFFFu;
  uint8_t streamed = 0, compressed = 0, decodeOnLoad = 0;
  const uint8_t* compressedData = nullptr;
  uint32_t compressedSize = 0;
  std::string filePath;
  double duration = -1.0;
  int32_t sampleRate = 0, channels = 0;
  float startOffset = 0.0f;
  int32_t groupId = 0;
  uint32_t queueFormat = 0, queueChannels = 0;
  AudioNoise* queueVoice = nullptr;
  uint8_t isQueue = 0, queueEvents = 0;
};

// One voice: a playing instance of a sound on its own device source.
struct AudioNoise {
  uint8_t active = 0;
  uint8_t finishing = 0;
  uint8_t compressed = 0;
  int32_t source = -1;  // slot in the voice table and the source table
  uint32_t id = 0;
  int32_t soundId = 0;
  float priority = 1.0f;
  uint8_t loop = 0;
  AudioGainRamp gain{1.0f};
  float offset = 0.0f;
  float pitch = 1.0f;
  uint32_t listenerMask = 1;
  AudioEmitter* emitter = nullptr;
  double loopStart = 0.0, loopEnd = 0.0;

  bool Live() const { return active && !finishing && source >= 0; }
};

// The library's form of a play request.
struct AudioPlayConfig {
  uint32_t kind = 0;
  float position[3] = {0, 0, 0};
  float falloffRef = 0.0f, falloffMax = 1.0f, falloffFactor = 1.0f;
  AudioAsset* sound = nullptr;
  int32_t soundId = -1;
  AudioEmitter* emitter = nullptr;
  int32_t emitterIndex = -1;
  float priority = 0.0f;
  uint8_t loop = 0;
  float gain = 1.0f;
  float offset = -1.0f;
  float pitch = 1.0f;
  uint32_t listenerMask = 1;
};

struct AudioEmitter {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  uint8_t active = 0;
  float falloffRef = 100.0f, falloffMax = 100000.0f, falloffFactor = 1.0f;
  float gain = 1.0f, pitch = 1.0f;
  uint32_t listenerMask = 1;
  std::vector<AudioNoise*> voices;
  AudioBusNode* bus = nullptr;

  void AddNoise(AudioNoise* voice);
  void RemoveNoise(AudioNoise* voice);
};

struct AudioListener {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  float orientation[6] = {0, 0, -1, 0, 0, 1};
  float gain = 1.0f;
  uint8_t dirty = 1;

  void Update();
  void SetGain(float g);
};

struct AudioGroup {
  ~AudioGroup();
  void SetState(uint32_t s);
  void AddAsset(AudioAsset* asset);
  void RemoveAsset(AudioAsset* asset);

  uint32_t state = 0;  // 0 unloaded, 1 loading, 2 loaded, 3 unloading
  uint32_t id = 0;
  std::atomic<uint32_t> progress{0};
  std::atomic<uint8_t> loaded{0};
  void* data = nullptr;
  std::string name;
  AudioThread thread;
  std::vector<AudioAsset*> assets;
  AudioGainRamp gain{1.0f};
  std::vector<AudioAsset*> loading;  // the loader's work list, taken from the asset table
};

struct AudioGroupManager {
  AudioGroup* Find(uint32_t id);
  bool IsLoaded(int32_t id);
  void Tick();
  void Clear();

  std::map<uint32_t, std::unique_ptr<AudioGroup>> groups;
  uint32_t nextId = 0;
  std::deque<uint32_t> loadedIds;
  std::deque<void*> unloadedData;
};

// One record per started voice, keyed by its source, released exactly once.
class EndOfPlaybackQueue {
 public:
  void Push(int32_t voiceIndex, uint32_t voiceId, uint32_t assetId);
  void MarkStopped(int32_t voiceIndex);
  void ReleaseSources(const uint32_t* ids, uint32_t count);  // the mixing thread
  void Dispatch();
  void Flush();
  bool Pop(EndOfPlaybackRecord* out);
  size_t PendingForTesting();

 private:
  bool Releasable(uint32_t source);  // lock held

  AudioMutex lock_;
  std::map<uint32_t, std::deque<EndOfPlaybackRecord>> bySource_;
  std::unordered_map<uint32_t, uint32_t> releasedCount_;  // times each source stands in order_
  // Stops made here reach the mixer's stopped list too; that echo must not release the record
  // of the next voice on the same source. One count per stop still to be echoed.
  std::unordered_map<uint32_t, uint32_t> echoes_;
  std::deque<uint32_t> order_;
  std::deque<EndOfPlaybackRecord> output_;  // main thread only
};

// Tracks that start together: every source follows the first and all start in one call.
struct SyncGroupTrack {
  uint32_t soundId = 0;
  AudioNoise* voice = nullptr;
  int32_t voiceId = -1;
};

class SyncGroup {
 public:
  explicit SyncGroup(bool looping) : looping_(looping) {}
  ~SyncGroup();  // force-stops a group that is not stopped
  SyncGroup(const SyncGroup&) = delete;
  SyncGroup& operator=(const SyncGroup&) = delete;

  void AddAsset(uint32_t soundId);
  void Play();
  void Pause();
  void Resume();
  void Stop();
  void ForceStop();
  void Tick();
  float GetPlaybackPosition();
  uint32_t GetState() const { return state_; }
  size_t NumTracks() const { return tracks_.size(); }

 private:
  void Reset();
  void AbandonStart();

  std::vector<SyncGroupTrack> tracks_;
  std::vector<uint32_t> sources_;
  std::vector<uint8_t> stopFlags_;
  uint32_t state_ = 0;  // 0 stopped, 1 playing, 2 paused, 3 stopping
  bool looping_;
};

// The shared stream services: voice count, queue pool, decoders, sync groups, running flag,
// debug switch and capture.
struct AudioServices {
  ~AudioServices();
  int32_t numVoices = 128;
  std::atomic<bool> running{true};
  std::unique_ptr<BufferQueuePool> queuePool;
  std::unique_ptr<AudioDecoderManager> decoders;
  std::vector<std::unique_ptr<SyncGroup>> syncGroups;  // index = id; null is a free slot
  std::atomic<uint8_t> debugMode{0};
  DebugSignalCapture capture;
};
void AudioServices_Init();
void AudioServices_Shutdown();
bool AudioServices_IsSuspended();
void AudioServices_Suspend();
void AudioServices_Unsuspend();
void AudioServices_SetNumVoices(int32_t n);

// A finished buffer of a play queue, for the engine's queue events.
struct QueueEventRecord {
  int32_t queueId = 0;
  int32_t engineBufferId = 0;
  uint8_t shutdown = 0;
};

// Everything the library keeps, in one object.
struct RkalState {
  std::vector<AudioGainRamp*> ramps;  // the active ramps; first, so that it outlives their owners
  bool initialised = false;
  uint32_t* sources = nullptr;  // one device source per voice slot
  uint32_t falloffModel = 0;
  std::unique_ptr<EndOfPlaybackQueue> endOfPlayback;
  std::unique_ptr<AudioListener> listener;
  uint32_t nextVoiceId = 400001;
  std::vector<std::unique_ptr<AudioNoise>> voices;
  std::vector<AudioAsset*> assets, bufferSounds, queues, streams;  // owned; null is a free slot
  std::vector<std::string> assetNames;
  std::unordered_map<std::string, int32_t> nameMap;
  std::vector<QueueEventRecord> queueEvents;
  std::vector<std::unique_ptr<AudioEmitter>> emitters;
  std::unique_ptr<AudioMixer> mixer;
  AudioGroupManager groups;
  std::unique_ptr<AudioServices> services;
  uint32_t globalListenerMask = 1;
  int64_t tickTime = 0;
};
RkalState& Rkal();

// ---- Shared operations ----
AudioAsset* Audio_GetSound(int32_t id);
AudioNoise* Audio_FindNoise(int32_t voiceId);
AudioNoise* Audio_FindQueueNoise(int32_t soundId);
const char* Audio_GetAssetName(int32_t index);
uint32_t SourceOf(const AudioNoise& voice);
void Audio_StopSoundNoise(AudioNoise* voice, bool immediate);
void Audio_ReleaseNoise(AudioNoise* voice);
bool Audio_NoiseIsPlaying(const AudioNoise& voice);
bool Audio_NoiseIsPaused(const AudioNoise& voice);
void Audio_PauseNoise(AudioNoise* voice);
void Audio_ResumeNoise(AudioNoise* voice);
void Audio_CreateSources(int32_t count);
void Audio_DeleteSources(const char* function);
void Audio_ProcessQueueBuffers(AudioNoise* voice, int32_t queueId, uint8_t shutdown);
int32_t Audio_PlaySound(AudioPlayConfig& config);
uint32_t FalloffCode(uint32_t model);
// The voice for a play request by priority (stealing if it must), or none; then its set-up and
// source configuration for that request (the source is not started).
AudioNoise* Audio_GetSoundSourceToPlay(const AudioPlayConfig& config);
void AudioNoise_Init(AudioNoise* voice, const AudioPlayConfig& config);
// The checks a play request passes before it gets a voice; each refusal is logged.
bool Audio_ValidatePlay(AudioPlayConfig& config);
float AudioNoise_CalculateGain(const AudioNoise& voice);
float AudioNoise_CalculatePitch(const AudioNoise& voice);
void AudioNoise_SetLoopState(AudioNoise* voice, uint8_t loop);
void AudioNoise_SetLoopStart(AudioNoise* voice, double seconds);
void AudioNoise_SetLoopEnd(AudioNoise* voice, double seconds);
double AudioNoise_EffectiveLoopEnd(const AudioNoise& voice);
void Audio_RouteEmitter(AudioEmitter* emitter, AudioBusNode* bus);
void Audio_DestroySoundTables();
int64_t Audio_Now();

// ---- What the stream decoders provide (compressed and streamed sounds) ----
// Decodes a whole Ogg Vorbis image into one block from the allocator table. False when it gives
// nothing.
bool VorbisMemoryStream_DecodeAll(const uint8_t* data, uint32_t size, void** samples,
                                  uint32_t* bytes, uint32_t* format, uint32_t* sampleRate);
// Hands a streamed or compressed voice to the decoders; false when it cannot start.
bool Audio_StartDecoding(AudioAsset* sound, AudioNoise* voice);
// Decoder messages: 0 loop flag, 1 loop start, 2 loop end, 3 seek, 4 stop.
void Audio_PostDecoderMessage(uint32_t voiceId, int32_t type, double value);
void Audio_RunDecoderTasks();
// Whether a decode task, even one waiting to be destroyed, still reads this compressed data.
bool Audio_DecoderReads(const void* memory);
void Audio_SuspendDecoders();
void Audio_UnsuspendDecoders();
// Failed decoding tasks since the last call: (voice id, error text).
void Audio_TakeFailedDecodes(std::vector<std::pair<uint32_t, std::string>>* out);
void SyncGroup_TickAll();
void SyncGroup_PauseAll();
void SyncGroup_ResumeAll();

// Stops and closes every recording input and empties the input table (at quit).
void Audio_CloseInputs();
