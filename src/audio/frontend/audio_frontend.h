// The engine's side of audio: the Audio_ facade over the audio library (RKAL_), its start-up, tick
// and shut-down, the host callback tables it lends the library, the sound chunks of the data file,
// the audio-group files and the async events made from the library's records.
//
// Every guarded operation returns its default at once, printing nothing, while audio is disabled
// ("-noaudio"); before Audio_Init and after Audio_Quit it prints "Warning: Prevented call into an
// uninitialised rkal from <name>\n" and returns its default; otherwise it calls the library and
// hands the result code to Audio_ReportError. The chunk readers run before Audio_Init and look only
// at the disabled switch.
//
// The runner hands in what the front end must know through the setters below; this folder never
// reads runner state.
//
// Threading: main thread, except the callback tables, which any library thread calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "audio/library/audio_library.h"
#include "value/script_object.h"

// A parameter of a bus or an effect type: limits, default, whole-number flag.
struct AudioParamDesc {
  const char* name;
  double minimum;
  double maximum;
  double defaultValue;
  bool integer;
};

// The script struct of an effect: its type, parameter values and the library effects it drives
// (one per bus it sits on).
struct CAudioEffectStruct : CScriptObject {
  int32_t effectType = -1;
  std::vector<double> params;
  std::vector<int32_t> libraryEffects;
  uint32_t instancesRun = 0;  // the run whose library made `libraryEffects`

  explicit CAudioEffectStruct(int32_t type);
  ~CAudioEffectStruct() override;
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
  // Limited to the descriptor, floored when whole-number, stored and sent to every library effect.
  void SetParam(int32_t index, double value);
  const AudioParamDesc* GetParamTable(int32_t* count) const;
  // A new library effect from the current values, recorded in `libraryEffects` (an EQ attaches
  // one new instance of each band); -1 when the library refuses.
  int32_t CreateLibraryInstance();
  // True when `libraryEffects` belong to the running library (they are dropped otherwise).
  bool InstancesLive();
};

// The script struct of a bus: its library handle, bypass and gain, and eight effect slots.
struct CAudioBus : CScriptObject {
  int32_t handle = -1;
  double params[2] = {0, 1};  // bypass, gain
  CAudioEffectStruct* effects[8] = {};

  CAudioBus();
  ~CAudioBus() override;
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
  int Mark(uint8_t* bitmap, int32_t bits) override;
};

// The EQ (type 10): eight band structs (low cut, low shelf, four peaking bands, high shelf, high
// cut) that every placement of the EQ runs inside its own instance.
struct CAudioEQEffect : CAudioEffectStruct {
  CAudioEffectStruct* bands[8] = {};
  CAudioEQEffect();
  int Mark(uint8_t* bitmap, int32_t bits) override;
};

// A new effect struct of a type, its parameters from `params` (a struct or null) with the type's
// defaults for what it lacks; null for a type outside 0-11. No facade guard.
CAudioEffectStruct* AudioEffectStruct_Create(int32_t type, CScriptObject* params);

// The bus parameters (bypass, gain) and an effect type's table (null for an unknown type).
const AudioParamDesc* AudioBus_ParamTable(int32_t* count);
const AudioParamDesc* AudioEffect_ParamTable(int32_t type, int32_t* count);

// A group file read for a load request and not yet handed to the library.
struct AudioGroupFile {
  AudioGroupFile* next = nullptr;
  std::string fileName;  // "audiogroup%d.dat"
  uint32_t state = 0;    // 0 not read, 2 image in `data`
  uint8_t* data = nullptr;  // MemoryManager block
  uint32_t size = 0;
  int32_t groupId = 0;
};

struct AudioFrontendState {
  bool disabled = false;       // g_AudioDisabled: "-noaudio", set once per run
  uint32_t state = 0;          // g_AudioState: 0 before Audio_Init, 1 running, 2 after Audio_Quit
  uint32_t run = 0;            // counts starts: library handles of another run mean nothing now
  bool throwOnError = true;    // g_AudioThrowOnError
  bool liveWallpaper = false;  // "-wallpaper"
  uint32_t* debugFlags = nullptr;  // the debug overlay's flags word, when the runner gave one
  CAudioBus* mainBus = nullptr;    // g_MainAudioBus
  std::unordered_set<int32_t> streamedSounds;  // g_StreamedSounds
  AudioGroupFile* pendingGroupFiles = nullptr;  // g_PendingAudioGroupFiles
  struct HeldImage {
    void* image;
    int32_t group;
    uint32_t entries;
  };
  std::vector<HeldImage> heldGroupImages;  // group files the library holds; freed at the latest at quit
  // AudioBusStructMap: the struct of every bus made by Audio_BusCreate, by library handle (the
  // main bus is not in it).
  std::unordered_map<uint32_t, CAudioBus*> busStructs;
};
AudioFrontendState& Audio_State();

// ---- Settings from the runner ----
void Audio_SetDisabled(bool disabled);           // "-noaudio"
void Audio_SetLiveWallpaperMode(bool on);        // "-wallpaper"
void Audio_SetThrowOnError(bool on);             // options bit 33 clear; audio_throw_on_error
void Audio_SetDebugOverlayFlags(uint32_t* word);  // the overlay's flags word (null: none)

// ---- Life cycle ----
// Installs the callback tables and starts the library (nothing at all while disabled).
void Audio_Init();
void Audio_Tick();
void Audio_SubTick();
void Audio_Quit();
void Audio_Suspend();
void Audio_Unsuspend();
void Audio_DevicePause();
void Audio_DeviceResume();
void Audio_SetAllocatorCallbacks();
void Audio_SetFileCallbacks();
void Audio_SetLoggingCallback();
void Audio_SetMutexCallbacks();
void Audio_SetThreadCallbacks();
// Puts the front end back to its process-start state after Audio_Quit, for a game started again
// in the same process (the library's ids start over too).
void Audio_ResetForRelaunch();

// ---- Reporting ----
// Prints codes 1, 2, 3 and 6; raises (or, with throwing off, prints) 4, 5, 7 and unknown codes;
// silent on 0 and 8. Returns the code.
uint32_t Audio_ReportError(uint32_t code);
void Audio_ThrowOrPrintError(uint32_t code, const char* text);

// ---- Chunks and group files ----
// The data file's readers hand over what they walked, in list order: every sound slot (an empty
// slot as the "unused" placeholder, so later sounds keep their ids), every group name and group
// 0's sample entries (null for none; they point into the data file image, which must stay in
// memory while audio runs). Each returns false, doing nothing, while audio is disabled.
bool Audio_SoundsLoad(const AudioAssetDesc* sounds, size_t count);
bool Audio_GroupsLoad(const char* const* names, size_t count);
bool Audio_DataLoad(const uint8_t* const* entries, size_t count);
// The placeholder of an empty SOND slot.
AudioAssetDesc Audio_UnusedSoundDesc();
bool Audio_GroupLoad(int32_t group);
void Audio_ProcessGroupFiles();
// Frees a group file image the library gave back.
void Audio_FreeGroupImage(void* image);
// True when the image has the layout of a group file (size, tag, entry table, entries in range).
bool Audio_GroupFileIsValid(const uint8_t* data, uint32_t size);

// ---- Events ----
void Audio_GenerateEndOfPlaybackEvents();
void Audio_GenerateQueueEvents();
void Audio_TickGroups();
void Audio_TickInputs();
void Audio_PostSystemStatusEvent();

// ---- Sounds and voices ----
int32_t Audio_SoundPlay(const AudioPlayDesc& request);
bool Audio_CheckStreamedSound(int32_t sound);
void Audio_SoundStop(int32_t id);
void Audio_SoundPause(int32_t id);
void Audio_SoundResume(int32_t id);
void Audio_SoundStopAll(bool immediate);
void Audio_SoundPauseAll();
void Audio_SoundResumeAll();
void Audio_SoundSetGain(int32_t id, float gain, uint32_t timeMs);
void Audio_SoundSetPitch(int32_t id, float pitch);
void Audio_SoundSetPlaybackPosition(int32_t id, float seconds);
void Audio_SoundSetListenerMask(int32_t id, uint32_t mask);
void Audio_LoopSetState(int32_t id, bool loop);
void Audio_LoopSetStart(int32_t id, double seconds);
void Audio_LoopSetEnd(int32_t id, double seconds);
bool Audio_SoundExists(int32_t id);
int32_t Audio_SoundGetType(int32_t id);
float Audio_SoundGetDuration(int32_t id);
int32_t Audio_SoundGetGroupId(int32_t id);
int32_t Audio_SoundGetIdFromName(const char* name);
int32_t Audio_SoundGetIdFromVoice(int32_t id);
float Audio_SoundGetGain(int32_t id);
float Audio_SoundGetPitch(int32_t id);
float Audio_SoundGetPlaybackPosition(int32_t id);
uint32_t Audio_SoundGetListenerMask(int32_t id);
bool Audio_SoundIsPlaying(int32_t id);
bool Audio_SoundIsPaused(int32_t id);
bool Audio_LoopGetState(int32_t id);
double Audio_LoopGetStart(int32_t id);
double Audio_LoopGetEnd(int32_t id);
// The asset of a name for the asset look-up (-1, silent, when there is none).
int32_t Audio_Find(const char* name);
// "<undefined>" when there is none; the text belongs to the library.
const char* Audio_SoundGetName(int32_t id);
// Appends every live sound id.
void Audio_SoundList(std::vector<int32_t>* list);

// ---- Listener ----
void Audio_ListenerSetGain(int32_t listener, double gain);
void Audio_ListenerSetPosition(int32_t listener, double x, double y, double z);
void Audio_ListenerSetVelocity(int32_t listener, double x, double y, double z);
void Audio_ListenerSetOrientation(int32_t listener, double atX, double atY, double atZ, double upX, double upY,
                                  double upZ);
void Audio_ListenerSetGlobalMask(uint32_t mask);
float Audio_ListenerGetGain(int32_t listener);
uint32_t Audio_ListenerGetGlobalMask();
int32_t Audio_ListenerGetCount();
int32_t Audio_ListenerGetData(int32_t listener);  // ds_map id or -1
int32_t Audio_ListenerGetInfo(int32_t listener);  // ds_map id or -1

// ---- Emitters ----
int32_t Audio_EmitterCreate();
bool Audio_EmitterExists(int32_t emitter);
// The same, and whether the library was reached at all (false when not initialised): a caller
// that must keep its ids for a later teardown asks this one.
bool Audio_EmitterExists(int32_t emitter, bool* exists);
void Audio_EmitterFree(int32_t emitter);
void Audio_EmitterSetPosition(int32_t emitter, double x, double y, double z);
void Audio_EmitterSetVelocity(int32_t emitter, double x, double y, double z);
void Audio_EmitterSetFalloff(int32_t emitter, double reference, double maximum, double factor);
void Audio_EmitterSetGain(int32_t emitter, double gain);
void Audio_EmitterSetPitch(int32_t emitter, double pitch);
void Audio_EmitterSetListenerMask(int32_t emitter, uint32_t mask);
float Audio_EmitterGetGain(int32_t emitter);
float Audio_EmitterGetPitch(int32_t emitter);
uint32_t Audio_EmitterGetListenerMask(int32_t emitter);
std::array<float, 3> Audio_EmitterGetPosition(int32_t emitter);
std::array<float, 3> Audio_EmitterGetVelocity(int32_t emitter);
void Audio_EmitterSetBus(int32_t emitter, CAudioBus* bus);
// The bus the emitter outputs to (the main bus for the library's main handle), or null.
CAudioBus* Audio_EmitterGetBus(int32_t emitter);

// ---- Engine ----
void Audio_EngineSetNumVoices(int32_t count);
void Audio_EngineSetFalloffModel(uint32_t model);
int32_t Audio_EngineGetSampleRate();
bool Audio_EngineIsAvailable();
int32_t Audio_EngineGetNumEmitters(int32_t* highest, uint32_t* slots);
void Audio_EngineInvokeCallback();
void Audio_EngineSetDebugMode(bool enabled);
RKALDebugSignal Audio_EngineAcquireDebugSignal();
void Audio_EngineReleaseDebugSignal();
// Owned by the caller; empty when there is none.
std::vector<RKALSourceDebugInfo> Audio_EngineGetDebugInfo();

// ---- Groups ----
bool Audio_GroupUnload(int32_t group);
bool Audio_GroupIsLoaded(int32_t group);
double Audio_GroupGetLoadProgress(int32_t group);
const char* Audio_GroupGetName(int32_t group);
float Audio_GroupGetGain(int32_t group);
void Audio_GroupSetGain(int32_t group, int32_t timeMs, float gain);
void Audio_GroupStopAll(int32_t group);
std::vector<int32_t> Audio_GroupGetAssetIds(int32_t group);

// ---- Sync groups (answer their defaults until the library has them) ----
int32_t Audio_SyncGroupCreate(bool loop);
void Audio_SyncGroupFree(int32_t group);
int32_t Audio_SyncGroupAddSound(int32_t group, int32_t sound);
void Audio_SyncGroupPlay(int32_t group);
void Audio_SyncGroupStop(int32_t group);
void Audio_SyncGroupPause(int32_t group);
void Audio_SyncGroupResume(int32_t group);
float Audio_SyncGroupGetPlaybackPosition(int32_t group);
bool Audio_SyncGroupIsPlaying(int32_t group);
bool Audio_SyncGroupIsPaused(int32_t group);

// ---- Engine buffers, play queues, streams and inputs ----
int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
bool Audio_BufferSoundFree(int32_t sound);
int32_t Audio_QueueCreate(int32_t format, int32_t rate, int32_t channels, bool flag);
bool Audio_QueueFree(int32_t queue);
int32_t Audio_QueueBuffer(int32_t queue, int32_t buffer, int32_t offset, int32_t length);
int32_t Audio_QueueGetNumBuffers(int32_t queue);
int32_t Audio_StreamCreate(const char* fileName);
int32_t Audio_StreamFree(int32_t stream);
int32_t Audio_InputStart(int32_t device);
int32_t Audio_InputStop(int32_t input);
void Audio_InputPause(int32_t input);
void Audio_InputResume(int32_t input);
int32_t Audio_InputGetCount();
int32_t Audio_InputGetInfo(int32_t device);  // ds_map id or -1

// ---- Buses and effects ----
void Audio_BusClearEmitters(CAudioBus* bus);
// A new bus struct with its library bus, or null.
CAudioBus* Audio_BusCreate();
void Audio_BusSetParameter(CAudioBus* bus, int32_t index, double value);
// A new effect struct of a type (0 bitcrusher ... 11 compressor), or null; `params` (a struct or
// null) sets its parameters.
CAudioEffectStruct* Audio_EffectStructCreate(int32_t type, CScriptObject* params);
// The library's value of a bus parameter (0 bypass, 1 gain); 0 when refused.
double Audio_BusGetParameter(CAudioBus* bus, int32_t index);
// One member of a script struct as a number (through its prototype chain), narrowed to single
// precision; `fallback` for a null struct or a missing member.
float Struct_GetRealMember(CScriptObject* object, const char* name, float fallback);
// Give new bus and effect structs their class and the shared prototype of bound properties.
void AudioBus_InitNative(CAudioBus* bus);
void AudioEffect_InitNative(CAudioEffectStruct* effect);
// The emitters routed to a bus, in the library's order (empty when refused).
std::vector<int32_t> Audio_BusGetEmitterIds(CAudioBus* bus);
// 20 x log10(linear) (default negative infinity) and its inverse (default 0).
double Audio_LinToDb(double linear);
double Audio_DbToLin(double decibels);
// Clears the old slot in the library (freeing the instance the old struct had there), puts the
// effect (or null) in the slot and places a new instance of it there. A slot outside 0-7 does
// nothing.
void AudioBus_SetEffect(CAudioBus* bus, int32_t slot, CAudioEffectStruct* effect);
