// The engine's audio facade as far as sequences need it: sounds, emitters, buses and effect structs. Every call does nothing (a query answers false) while audio is disabled; while
// the audio library is not initialised it prints "Warning: Prevented call into an uninitialised
// rkal from %s\n" with its own name on the debug output and does nothing more; otherwise it calls
// the library through the hook table the library fills, and reports a failing result code through
// Audio_ReportError.
//
// Threading: main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

  explicit CAudioEffectStruct(int32_t type);
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
  // Limited to the descriptor, floored when whole-number, stored and sent to every library effect.
  void SetParam(int32_t index, double value);
  const AudioParamDesc* GetParamTable(int32_t* count) const;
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

// The bus parameters (bypass, gain) and an effect type's table (null for an unknown type).
const AudioParamDesc* AudioBus_ParamTable(int32_t* count);
const AudioParamDesc* AudioEffect_ParamTable(int32_t type, int32_t* count);

// What Audio_SoundPlay plays.
struct AudioPlayParams {
  int32_t kind = 0;  // 0 plain, 1 at a position, 2 on an emitter
  int32_t sound = -1;
  double priority = 0;
  uint8_t loop = 0;
  double gain = 1;
  double offset = -1;  // seconds; -1 for none
  double pitch = 1;
  int32_t listenerMask = -1;
  float x = 0, y = 0, z = 0;
  float falloffReference = 0, falloffMaximum = 0, falloffFactor = 0;
  int32_t emitter = -1;
};

struct AudioLibraryHooks {
  // Each answers the library's result code (0: success).
  int (*soundIsPaused)(int32_t sound, bool* paused) = nullptr;
  int (*soundPause)(int32_t sound) = nullptr;
  int (*soundResume)(int32_t sound) = nullptr;
  int (*soundStop)(int32_t sound) = nullptr;
  int (*emitterExists)(int32_t emitter, bool* exists) = nullptr;
  int (*emitterFree)(int32_t emitter) = nullptr;
  // Asset look-ups: the sound asset of a name (*id untouched when none), whether a sound id is
  // live and its name, and every live sound id (assets from 0, buffer sounds from 100000, queues
  // from 200000, streams from 300000).
  int (*getIdFromName)(const char* name, int32_t* id) = nullptr;
  int (*soundExists)(int32_t sound, bool* exists) = nullptr;
  int (*soundGetName)(int32_t sound, const char** name) = nullptr;
  int (*listCount)(int32_t* count) = nullptr;
  int (*list)(int32_t* ids, int32_t capacity) = nullptr;
  // Playback, emitters, buses and effects.
  int (*soundPlay)(const AudioPlayParams* params, int32_t* instance) = nullptr;
  int (*emitterCreate)(int32_t* emitter) = nullptr;
  int (*emitterSetPosition)(int32_t emitter, float x, float y, float z) = nullptr;
  int (*emitterSetGain)(int32_t emitter, double gain) = nullptr;
  int (*emitterSetPitch)(int32_t emitter, double pitch) = nullptr;
  int (*emitterSetFalloff)(int32_t emitter, double reference, double maximum, double factor) = nullptr;
  int (*emitterSetBus)(int32_t emitter, int32_t bus) = nullptr;
  int (*emitterGetBus)(int32_t emitter, int32_t* bus) = nullptr;
  int (*busClearEmitters)(int32_t bus) = nullptr;
  int (*busCreate)(int32_t* bus) = nullptr;
  int (*busSetParameter)(int32_t bus, int32_t index, double value) = nullptr;
  int (*busSetEffect)(int32_t bus, int32_t slot, int32_t effect) = nullptr;
  int (*busGetEffectSlot)(int32_t bus, int32_t slot, int32_t* effect) = nullptr;
  int (*busClearEffectSlot)(int32_t bus, int32_t slot) = nullptr;
  int (*effectCreate)(int32_t type, const double* params, int32_t* effect) = nullptr;
  int (*effectSetParameter)(int32_t effect, int32_t index, double value) = nullptr;
  int (*effectFree)(int32_t effect) = nullptr;
};

struct AudioFrontendState {
  bool disabled = false;     // audio switched off for the run
  bool initialised = false;  // the library is up
  AudioLibraryHooks library;
  int32_t lastError = 0;     // the last failing result code reported
  CAudioBus* mainBus = nullptr;  // g_MainAudioBus: made at audio start-up
  std::vector<CAudioBus*> buses;  // every live bus, for Audio_EmitterGetBus
  std::vector<std::string> calls;  // every guarded call that got through, "Name(args)"
  // What the facade keeps while no library fills the hooks: handle counters, bus effect slots.
  int32_t nextEmitter = 0;
  int32_t nextBus = 1;  // 0 is the main bus
  int32_t nextEffect = 1;
  std::vector<std::array<int32_t, 8>> busSlots;  // by bus handle, -1 when empty
};
AudioFrontendState& Audio_State();
void Audio_ReportError(int code, const char* where);

bool Audio_SoundIsPaused(int32_t sound);
void Audio_SoundPause(int32_t sound);
void Audio_SoundResume(int32_t sound);
void Audio_SoundStop(int32_t sound);
// *exists is false while audio is disabled. False only when the library is not initialised (after
// the warning).
bool Audio_EmitterExists(int32_t emitter, bool* exists);
void Audio_EmitterFree(int32_t emitter);

// Sound assets for the asset look-up: -1, false, "<undefined>" or nothing listed while audio is
// disabled or not initialised.
int32_t Audio_Find(const char* name);
bool Audio_SoundExists(int32_t sound);
const char* Audio_SoundGetName(int32_t sound);
void Audio_SoundList(std::vector<int32_t>* list);

// A sound instance id, or -1.
int32_t Audio_SoundPlay(const AudioPlayParams& params);
int32_t Audio_EmitterCreate();
void Audio_EmitterSetPosition(int32_t emitter, float x, float y, float z);
void Audio_EmitterSetGain(int32_t emitter, double gain);
void Audio_EmitterSetPitch(int32_t emitter, double pitch);
void Audio_EmitterSetFalloff(int32_t emitter, double reference, double maximum, double factor);
void Audio_EmitterSetBus(int32_t emitter, CAudioBus* bus);
// The bus the emitter outputs to (the main bus for the library's main handle), or null.
CAudioBus* Audio_EmitterGetBus(int32_t emitter);
void Audio_BusClearEmitters(CAudioBus* bus);
// A new bus struct with its library bus, or null.
CAudioBus* Audio_BusCreate();
void Audio_BusSetParameter(CAudioBus* bus, int32_t index, double value);
// A new effect struct of a type (0 bitcrusher ... 11 compressor) with its library effect, or null.
CAudioEffectStruct* Audio_EffectStructCreate(int32_t type, int32_t flags);
// Clears the old slot in the library, puts the effect (or null) in the slot and attaches its
// library effect.
void AudioBus_SetEffect(CAudioBus* bus, int32_t slot, CAudioEffectStruct* effect);
// The library's bus effect slots: the effect handle in a slot (-1 when empty), clearing a slot,
// freeing a library effect. Result codes (0 success).
int RKAL_BusGetEffectSlot(int32_t bus, int32_t slot, int32_t* effect);
int RKAL_BusClearEffectSlot(int32_t bus, int32_t slot);
int RKAL_EffectFree(int32_t effect);
