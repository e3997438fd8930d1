// RKAL: the audio library's flat interface.
//
// Every RKAL_ call answers a result code (audio_result.h): 0 success, 1 failed, 2 not initialised,
// 3 null pointer, 4 not allowed now, 5 no such index or handle, 6 no such sound instance, 7 bad
// value, 8 nothing pending. Out-values are written only on success; a null out-pointer answers 3
// before anything else is done.
//
// One signed id space names every sound: 0-99999 assets, 100000-199999 buffer sounds,
// 200000-299999 play queues, 300000-399999 streams, 400000 and above sound instances (voice ids,
// handed out from 400001). Install the host callbacks (audio_callbacks.h) before RKAL_Init.
//
// Threads: every call comes from the game's main thread. The library runs the device's mixing
// thread and one loader thread per audio-group load; they share only what is locked or atomic.
#pragma once

#include <cstdint>

#include "audio/library/audio_result.h"

// A sound asset of the data file, as the engine registers it.
struct AudioAssetDesc {
  const char* name = nullptr;
  const char* filePath = nullptr;  // streamed sounds only
  int32_t kind = 0;                // <=0, 101, >=104 uncompressed; 1-100 streamed; 102 compressed;
                                   // 103 decoded whole at load
  float gain = 1.0f;
  int32_t groupId = 0;
  int32_t groupIndex = 0;
  float duration = -1.0f;          // seconds; -1 when not given
};

// A play request. Kinds: 0 heard relative to the listener, 1 at `position`, 2 through `emitter`.
struct AudioPlayDesc {
  uint32_t kind = 0;
  int32_t soundId = -1;
  double priority = 0.0;
  uint8_t loop = 0;
  double gain = 1.0;
  double offset = -1.0;  // seconds; -1 for the asset's own start offset
  double pitch = 1.0;
  uint32_t listenerMask = 1;
  float position[3] = {0, 0, 0};
  float falloffRef = 0.0f;
  float falloffMax = 1.0f;
  float falloffFactor = 1.0f;
  int32_t emitter = -1;
};

struct EndOfPlaybackRecord {
  uint32_t voiceId = 0;
  uint32_t assetId = 0;
  uint8_t stopped = 0;  // 1 when stopped (or flushed), 0 when it ran to its end
};

// One device source, for the debug overlay.
struct RKALSourceDebugInfo {
  uint32_t source;
  int32_t buffer;      // -1 without a buffer
  const char* name;    // the buffer's sound name, "none" without one
  int32_t syncSource;  // -1 when not synchronised
  uint32_t numQueued;
  int32_t gain;        // applied gain x 65535
  uint32_t pos;        // samples
  float progress;      // pos / the buffer's frames
  uint32_t state;      // 0 initial, 1 pending, 2 playing, 3 paused, 4 stopping, 5 stopped
};

// The last mixed block of the main mix: data[c + channels * f].
struct RKALDebugSignal {
  float* data;
  uint32_t frames;
  uint32_t channels;
};

// A finished piece of a play queue: the engine buffer it read, and whether the queue was freed.
struct RKALQueueEvent {
  int32_t queueId;
  int32_t bufferId;
  uint8_t shutdown;
};

struct RKALListenerInfo {
  const char* name;
  uint32_t mask;
  int32_t index;
};

// ---- Life cycle (13.101) ----
uint32_t RKAL_Init();
uint32_t RKAL_Tick();
uint32_t RKAL_SubTick();
uint32_t RKAL_Suspend();
uint32_t RKAL_Unsuspend();
uint32_t RKAL_Quit();
// Puts a quit library back to its process-start state (voice ids from 400001, group ids from 0,
// bus handles from 0, global listener mask 1, falloff model 0), for a new game in the same
// process. Does nothing while initialised.
void RKAL_ResetProcessState();
uint32_t RKAL_EngineSetNumVoices(int32_t count);
uint32_t RKAL_EngineSetFalloffModel(uint32_t model);
uint32_t RKAL_PollEndOfPlaybackEvent(EndOfPlaybackRecord* out);

// ---- Sound assets and buffer sounds ----
uint32_t RKAL_AudioAssetAdd(const AudioAssetDesc* desc, int32_t* outIndex);
uint32_t RKAL_AudioAssetRemove(int32_t index);
uint32_t RKAL_AudioSetData(int32_t groupId, int32_t groupIndex, const void* data);
uint32_t RKAL_AudioExists(int32_t id, uint8_t* out);
uint32_t RKAL_AudioListGetCount(uint32_t* out);
uint32_t RKAL_AudioList(uint32_t* out);
uint32_t RKAL_AudioGetDuration(int32_t id, float* out);
uint32_t RKAL_AudioGetFilePath(int32_t id, const char** out);
uint32_t RKAL_AudioGetGain(int32_t id, float* out);
uint32_t RKAL_AudioGetGroupId(int32_t id, uint32_t* out);
uint32_t RKAL_AudioGetIdFromName(const char* name, uint32_t* out);
uint32_t RKAL_AudioGetIdFromVoice(int32_t id, uint32_t* out);
uint32_t RKAL_AudioGetListenerMask(int32_t id, uint32_t* out);
uint32_t RKAL_AudioGetName(int32_t id, const char** out);
uint32_t RKAL_AudioGetPitch(int32_t id, float* out);
uint32_t RKAL_AudioGetPlaybackPosition(int32_t id, float* out);
uint32_t RKAL_AudioGetType(int32_t id, uint32_t* out);
uint32_t RKAL_LoopGetStart(int32_t id, double* out);
uint32_t RKAL_LoopGetEnd(int32_t id, double* out);
uint32_t RKAL_LoopGetState(int32_t id, uint8_t* out);
uint32_t RKAL_LoopSetStart(int32_t id, double seconds);
uint32_t RKAL_LoopSetEnd(int32_t id, double seconds);
uint32_t RKAL_LoopSetState(int32_t id, uint8_t loop);
// Format code 1: 8-bit unsigned, else 16-bit signed; channel code 1: stereo, else mono.
uint32_t RKAL_BufferSoundCreate(const void* data, uint32_t engineBufferId, int32_t format,
                                int32_t sampleRate, int32_t offset, int32_t length,
                                int32_t channels, int32_t* outSoundId);
uint32_t RKAL_BufferSoundFree(int32_t soundId, uint32_t* outEngineBufferId);

// ---- Voices and playback ----
uint32_t RKAL_AudioPlay(const AudioPlayDesc* desc, int32_t* outVoiceId);
uint32_t RKAL_AudioStop(int32_t id);
uint32_t RKAL_AudioStopAll(uint8_t immediate);
uint32_t RKAL_AudioPause(int32_t id);
uint32_t RKAL_AudioResume(int32_t id);
uint32_t RKAL_AudioPauseAll();
uint32_t RKAL_AudioResumeAll();
uint32_t RKAL_AudioIsPlaying(int32_t id, bool* out);
uint32_t RKAL_AudioIsPaused(int32_t id, bool* out);

// ---- Gains and voice parameters ----
// Times are milliseconds; 0 (or 2^31 and more) applies at once.
uint32_t RKAL_AudioSetGain(int32_t id, float gain, uint32_t timeMs);
uint32_t RKAL_AudioSetPitch(int32_t id, float pitch);
uint32_t RKAL_AudioSetListenerMask(int32_t id, uint32_t mask);
uint32_t RKAL_AudioSetPlaybackPosition(int32_t id, float seconds);

// ---- Emitters and the listener ----
uint32_t RKAL_EmitterCreate(int32_t* outIndex);
uint32_t RKAL_EmitterExists(int32_t index, bool* out);
uint32_t RKAL_EmitterFree(int32_t index);
uint32_t RKAL_EmitterSetPosition(int32_t index, double x, double y, double z);
uint32_t RKAL_EmitterSetVelocity(int32_t index, double x, double y, double z);
uint32_t RKAL_EmitterGetPosition(int32_t index, float* out3);
uint32_t RKAL_EmitterGetVelocity(int32_t index, float* out3);
uint32_t RKAL_EmitterSetFalloff(int32_t index, double reference, double maximum, double factor);
uint32_t RKAL_EmitterSetGain(int32_t index, double gain);
uint32_t RKAL_EmitterGetGain(int32_t index, float* out);
uint32_t RKAL_EmitterSetPitch(int32_t index, double pitch);
uint32_t RKAL_EmitterGetPitch(int32_t index, float* out);
uint32_t RKAL_EmitterSetListenerMask(int32_t index, uint32_t mask);
uint32_t RKAL_EmitterGetListenerMask(int32_t index, uint32_t* out);
uint32_t RKAL_EmitterSetBus(int32_t index, uint32_t busHandle);
uint32_t RKAL_EmitterGetBus(int32_t index, uint32_t* outHandle);
uint32_t RKAL_ListenerGetCount(uint32_t* out);
uint32_t RKAL_ListenerGetData(int32_t index, float* out12);
uint32_t RKAL_ListenerSetPosition(int32_t index, double x, double y, double z);
uint32_t RKAL_ListenerSetVelocity(int32_t index, double x, double y, double z);
uint32_t RKAL_ListenerSetOrientation(int32_t index, double atX, double atY, double atZ, double upX,
                                     double upY, double upZ);
uint32_t RKAL_ListenerGetGain(int32_t index, float* out);
uint32_t RKAL_ListenerSetGain(int32_t index, double gain);
uint32_t RKAL_ListenerGetInfo(int32_t index, RKALListenerInfo* out);
uint32_t RKAL_ListenerGetGlobalMask(uint32_t* out);
uint32_t RKAL_ListenerSetGlobalMask(uint32_t mask);

// ---- Buses and effects ----
// Bus handles: 0 is the main bus; others from 1 up, never reused. Effect handles come from the
// effects' own counter (the main bus's gain holds 0). Slots are 0-7; bus parameters 0 bypass,
// 1 gain. Effect types and parameter rows: audio/mixer/audio_effect.h.
uint32_t RKAL_BusCreate(int32_t* outHandle);
uint32_t RKAL_BusDestroy(uint32_t handle);
uint32_t RKAL_BusClearEmitters(uint32_t handle);
uint32_t RKAL_BusGetNumEmitters(uint32_t handle, uint32_t* outCount);
// Size the array with RKAL_BusGetNumEmitters just before.
uint32_t RKAL_BusGetEmitterIds(uint32_t handle, int32_t* outIds);
uint32_t RKAL_BusSetEffectSlot(uint32_t handle, int32_t slot, uint32_t effectHandle);
uint32_t RKAL_BusClearEffectSlot(uint32_t handle, int32_t slot);
uint32_t RKAL_BusGetEffectSlot(uint32_t handle, int32_t slot, int32_t* outEffect);  // -1: empty
uint32_t RKAL_BusSetParameter(uint32_t handle, int32_t parameter, double value);
uint32_t RKAL_BusGetParameter(uint32_t handle, int32_t parameter, double* out);
// `params` holds one value per parameter row of the type; an unknown type answers 7.
uint32_t RKAL_EffectCreate(uint32_t type, const double* params, int32_t* outHandle);
uint32_t RKAL_EffectFree(uint32_t handle);
uint32_t RKAL_EffectSetParameter(uint32_t handle, uint32_t index, double value);
// The equaliser's band `index` (0-7) runs the effect `subHandle` (none for an unknown handle).
uint32_t RKAL_EffectSetSubEffect(uint32_t handle, uint32_t index, uint32_t subHandle);

// ---- Audio groups ----
uint32_t RKAL_GroupCreate(const char* name, uint32_t* outId);
uint32_t RKAL_GroupFree(uint32_t id);
uint32_t RKAL_GroupLoad(uint32_t id, void* data);
uint32_t RKAL_GroupUnload(uint32_t id);
uint32_t RKAL_GroupStopAll(uint32_t id);
uint32_t RKAL_GroupGetLoadState(uint32_t id, uint32_t* out);
uint32_t RKAL_GroupGetLoadProgress(uint32_t id, double* out);
uint32_t RKAL_GroupPopLoadedId(uint32_t* out);
uint32_t RKAL_GroupPopUnloadedData(void** out);
uint32_t RKAL_GroupSetGain(uint32_t id, int32_t timeMs, float gain);
uint32_t RKAL_GroupGetGain(uint32_t id, float* out);
uint32_t RKAL_GroupGetName(uint32_t id, const char** out);
uint32_t RKAL_GroupGetNumAssets(uint32_t id, uint32_t* out);
uint32_t RKAL_GroupGetAssetIds(uint32_t id, uint32_t* out);
uint32_t RKAL_GroupGetCount(uint32_t* out);

// ---- Engine information and debug ----
uint32_t RKAL_EngineIsAvailable(uint8_t* out);
uint32_t RKAL_EngineGetSampleRate(uint32_t* out);
uint32_t RKAL_EngineGetNumEmitters(int32_t* outHighest, uint32_t* outSlots, uint32_t* outActive);
uint32_t RKAL_EngineGetNumSources(uint32_t* out);
// Writes one record per source; size the array with RKAL_EngineGetNumSources just before.
uint32_t RKAL_EngineGetDebugInfo(RKALSourceDebugInfo* out);
uint32_t RKAL_EngineSetDebugMode(uint8_t on);
uint32_t RKAL_EngineAcquireDebugSignal(RKALDebugSignal* out);
uint32_t RKAL_EngineReleaseDebugSignal();
uint32_t RKAL_DevicePause();
uint32_t RKAL_DeviceResume();
uint32_t RKAL_DbToLin(double* out, double decibels);
uint32_t RKAL_LinToDb(double* out, double linear);

// ---- Play queues and streams ----
uint32_t RKAL_QueueCreate(uint32_t format, uint32_t sampleRate, uint32_t channels, uint8_t events, uint32_t* outId);
uint32_t RKAL_QueueBuffer(uint32_t queueId, const void* data, int32_t engineBufferId, uint32_t offset,
                          uint32_t length, uint32_t* outVoiceId);
uint32_t RKAL_QueueFree(uint32_t queueId);
uint32_t RKAL_QueueGetNumEvents(uint32_t* out);
// Copies every pending record in order (size the array with RKAL_QueueGetNumEvents) and empties the list.
uint32_t RKAL_QueueGetEvents(RKALQueueEvent* out);
uint32_t RKAL_QueueGetNumBuffers(uint32_t queueId, uint32_t* out);
uint32_t RKAL_StreamCreate(const char* path, uint32_t* outId);
uint32_t RKAL_StreamFree(uint32_t streamId);

// ---- Sync groups ----
uint32_t RKAL_SyncGroupCreate(uint8_t loop, uint32_t* outId);
uint32_t RKAL_SyncGroupFree(uint32_t id);
uint32_t RKAL_SyncGroupAddSound(uint32_t id, uint32_t soundId, uint32_t* outTrack);
uint32_t RKAL_SyncGroupPlay(uint32_t id);
uint32_t RKAL_SyncGroupPause(uint32_t id);
uint32_t RKAL_SyncGroupResume(uint32_t id);
uint32_t RKAL_SyncGroupStop(uint32_t id);
uint32_t RKAL_SyncGroupGetPlaybackPosition(uint32_t id, float* out);
uint32_t RKAL_SyncGroupIsPlaying(uint32_t id, uint8_t* out);
uint32_t RKAL_SyncGroupIsPaused(uint32_t id, uint8_t* out);

// ---- Recording inputs ----
uint32_t RKAL_InputGetCount(uint32_t* out);
uint32_t RKAL_InputGetNumDevicesCached(uint32_t* out);  // the cached names, without listing again
uint32_t RKAL_InputGetName(int32_t index, const char** out);
uint32_t RKAL_InputStart(int32_t deviceIndex, uint32_t* outHandle);
uint32_t RKAL_InputStop(uint32_t handle);
uint32_t RKAL_InputPause();
uint32_t RKAL_InputResume();
uint32_t RKAL_InputGetNumOpen(uint32_t* out);
// The handles of the inputs that are capturing now, in table order: up to `capacity` written,
// the whole number in *outCount.
uint32_t RKAL_InputGetCapturingHandles(uint32_t* outHandles, uint32_t capacity, uint32_t* outCount);
uint32_t RKAL_InputGetAvailableBytes(uint32_t handle, uint32_t* out);
uint32_t RKAL_InputGetData(uint32_t handle, uint8_t* destination, int32_t size);
