// The Audio_ facade over the library's sounds, voices, listener, emitters, engine and groups: each
// operation guards, calls one library function, reports its code and returns a plain value.
#include <cmath>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "audio/frontend/frontend_internal.h"
#include "file/loadsave.h"
#include "vm/errors.h"

using namespace audio_frontend;

// ---- sounds and voices

bool Audio_CheckStreamedSound(int32_t sound) {
  // The path stays null when the lookup fails. A null or empty path means there is no file to look
  // for, so true here means "nothing missing", not "this sound is streamed".
  const char* path = nullptr;
  Audio_ReportError(RKAL_AudioGetFilePath(sound, &path));
  if (path == nullptr || path[0] == '\0') return true;
  AudioFrontendState& s = Audio_State();
  // Only successful checks are remembered, by sound id, so a file that was found is not looked up
  // on disk again at each play.
  if (s.streamedSounds.count(sound) != 0) return true;
  char full[kLoadSavePathMax];
  // The order matters: full is read only after the name call has returned 0, and the disk is asked
  // only about a non-empty path.
  if (LoadSave_GetBundleFileName(full, sizeof full, path) == 0 && full[0] != '\0' && LoadSave_FileExists(full)) {
    s.streamedSounds.insert(sound);
    return true;
  }
  // Checked again on the next play: the file may appear.
  vm::RuntimeError("Failed to find streamed sound with path '%s'\n", path);
  return false;
}

int32_t Audio_SoundPlay(const AudioPlayDesc& request) {
  if (!Guard("Audio_SoundPlay")) return -1;
  // A missing file is reported and the play still goes to the library, which answers for it.
  Audio_CheckStreamedSound(request.soundId);
  // Starts at -1 so that a play the library refuses without writing a voice gives the caller the
  // same -1 as a failed guard.
  int32_t voice = -1;
  Audio_ReportError(RKAL_AudioPlay(&request, &voice));
  return voice;
}

// The library call is passed as a lambda so that Act can guard first and report the code the call
// returns. The name string is the one the guard gets, so keep it equal to the function's own name
// when copying one of these lines.
void Audio_SoundStop(int32_t id) { Act("Audio_SoundStop", [&] { return RKAL_AudioStop(id); }); }
void Audio_SoundPause(int32_t id) { Act("Audio_SoundPause", [&] { return RKAL_AudioPause(id); }); }
void Audio_SoundResume(int32_t id) { Act("Audio_SoundResume", [&] { return RKAL_AudioResume(id); }); }
void Audio_SoundStopAll(bool immediate) {
  Act("Audio_SoundStopAll", [&] { return RKAL_AudioStopAll(immediate ? 1 : 0); });
}
void Audio_SoundPauseAll() { Act("Audio_SoundPauseAll", [] { return RKAL_AudioPauseAll(); }); }
void Audio_SoundResumeAll() { Act("Audio_SoundResumeAll", [] { return RKAL_AudioResumeAll(); }); }
void Audio_SoundSetGain(int32_t id, float gain, uint32_t timeMs) {
  Act("Audio_SoundSetGain", [&] { return RKAL_AudioSetGain(id, gain, timeMs); });
}
void Audio_SoundSetPitch(int32_t id, float pitch) { Act("Audio_SoundSetPitch", [&] { return RKAL_AudioSetPitch(id, pitch); }); }
void Audio_SoundSetPlaybackPosition(int32_t id, float seconds) {
  Act("Audio_SoundSetPlaybackPosition", [&] { return RKAL_AudioSetPlaybackPosition(id, seconds); });
}
void Audio_SoundSetListenerMask(int32_t id, uint32_t mask) {
  Act("Audio_SoundSetListenerMask", [&] { return RKAL_AudioSetListenerMask(id, mask); });
}
void Audio_LoopSetState(int32_t id, bool loop) { Act("Audio_LoopSetState", [&] { return RKAL_LoopSetState(id, loop); }); }
void Audio_LoopSetStart(int32_t id, double s) { Act("Audio_LoopSetStart", [&] { return RKAL_LoopSetStart(id, s); }); }
void Audio_LoopSetEnd(int32_t id, double s) { Act("Audio_LoopSetEnd", [&] { return RKAL_LoopSetEnd(id, s); }); }

bool Audio_SoundExists(int32_t id) {
  // The library answers through a uint8_t here, and the comparison turns any non-zero value into
  // true. The type given to Query has to match the pointer the library function takes.
  return Query<uint8_t>("Audio_SoundExists", 0, [&](uint8_t* o) { return RKAL_AudioExists(id, o); }) != 0;
}
int32_t Audio_SoundGetType(int32_t id) {
  // The library works with unsigned values, so "none" is written as uint32_t(-1), which is
  // 0xFFFFFFFF and comes out as -1 after the cast. The group and id lookups below use the same
  // convention.
  return int32_t(Query<uint32_t>("Audio_SoundGetType", uint32_t(-1), [&](uint32_t* o) { return RKAL_AudioGetType(id, o); }));
}
float Audio_SoundGetDuration(int32_t id) {
  // The fallback is -1 rather than 0, so a caller can tell a missing answer from a sound of zero
  // length.
  return Query<float>("Audio_SoundGetDuration", -1.0f, [&](float* o) { return RKAL_AudioGetDuration(id, o); });
}
int32_t Audio_SoundGetGroupId(int32_t id) {
  return int32_t(
      Query<uint32_t>("Audio_SoundGetGroupId", uint32_t(-1), [&](uint32_t* o) { return RKAL_AudioGetGroupId(id, o); }));
}
int32_t Audio_SoundGetIdFromName(const char* name) {
  return int32_t(Query<uint32_t>("Audio_SoundGetIdFromName", uint32_t(-1),
                                 [&](uint32_t* o) { return RKAL_AudioGetIdFromName(name, o); }));
}
int32_t Audio_SoundGetIdFromVoice(int32_t id) {
  return int32_t(Query<uint32_t>("Audio_SoundGetIdFromVoice", uint32_t(-1),
                                 [&](uint32_t* o) { return RKAL_AudioGetIdFromVoice(id, o); }));
}
float Audio_SoundGetGain(int32_t id) {
  return Query<float>("Audio_SoundGetGain", 0.0f, [&](float* o) { return RKAL_AudioGetGain(id, o); });
}
float Audio_SoundGetPitch(int32_t id) {
  // The fallback is 1, the neutral pitch factor, whereas the gain getter above falls back to 0.
  return Query<float>("Audio_SoundGetPitch", 1.0f, [&](float* o) { return RKAL_AudioGetPitch(id, o); });
}
float Audio_SoundGetPlaybackPosition(int32_t id) {
  return Query<float>("Audio_SoundGetPlaybackPosition", 0.0f, [&](float* o) { return RKAL_AudioGetPlaybackPosition(id, o); });
}
uint32_t Audio_SoundGetListenerMask(int32_t id) {
  return Query<uint32_t>("Audio_SoundGetListenerMask", 0, [&](uint32_t* o) { return RKAL_AudioGetListenerMask(id, o); });
}
bool Audio_SoundIsPlaying(int32_t id) {
  // Here the library writes a bool directly, unlike the exists and loop state queries, which go
  // through uint8_t.
  return Query<bool>("Audio_SoundIsPlaying", false, [&](bool* o) { return RKAL_AudioIsPlaying(id, o); });
}
bool Audio_SoundIsPaused(int32_t id) {
  return Query<bool>("Audio_SoundIsPaused", false, [&](bool* o) { return RKAL_AudioIsPaused(id, o); });
}
bool Audio_LoopGetState(int32_t id) {
  return Query<uint8_t>("Audio_LoopGetState", 0, [&](uint8_t* o) { return RKAL_LoopGetState(id, o); }) != 0;
}
double Audio_LoopGetStart(int32_t id) {
  return Query<double>("Audio_LoopGetStart", 0.0, [&](double* o) { return RKAL_LoopGetStart(id, o); });
}
double Audio_LoopGetEnd(int32_t id) {
  return Query<double>("Audio_LoopGetEnd", 0.0, [&](double* o) { return RKAL_LoopGetEnd(id, o); });
}

// Does the same lookup as Audio_SoundGetIdFromName but drops the library's code, so scripts can
// probe for a name without a report. If nothing is written, id is still 0xFFFFFFFF and the caller
// gets -1.
int32_t Audio_Find(const char* name) {
  if (!Guard("Audio_Find")) return -1;
  uint32_t id = uint32_t(-1);
  RKAL_AudioGetIdFromName(name, &id);  // an unknown name is no error here
  return int32_t(id);
}

const char* Audio_SoundGetName(int32_t id) {
  const char* name =
      Query<const char*>("Audio_SoundGetName", nullptr, [&](const char** o) { return RKAL_AudioGetName(id, o); });
  // Callers get a printable string and never null, but "<undefined>" must not be taken for a real
  // asset name.
  return name != nullptr ? name : "<undefined>";
}

// Appends to the list and does not clear it, so ids the caller already had stay in front. On any
// failure, or with no sounds, the list is left as it was.
void Audio_SoundList(std::vector<int32_t>* list) {
  if (list == nullptr || !Guard("Audio_SoundList")) return;
  uint32_t count = 0;
  if (Audio_ReportError(RKAL_AudioListGetCount(&count)) != 0 || count == 0) return;
  // RKAL_AudioList is given no capacity, so the storage must be sized from the count read just
  // before. A separate vector also bridges the library's unsigned ids and the signed ids of the
  // list.
  std::vector<uint32_t> ids(count);
  if (Audio_ReportError(RKAL_AudioList(ids.data())) != 0) return;
  list->insert(list->end(), ids.begin(), ids.end());
}

// ---- listener

void Audio_ListenerSetGain(int32_t l, double gain) { Act("Audio_ListenerSetGain", [&] { return RKAL_ListenerSetGain(l, gain); }); }
void Audio_ListenerSetPosition(int32_t l, double x, double y, double z) {
  Act("Audio_ListenerSetPosition", [&] { return RKAL_ListenerSetPosition(l, x, y, z); });
}
void Audio_ListenerSetVelocity(int32_t l, double x, double y, double z) {
  Act("Audio_ListenerSetVelocity", [&] { return RKAL_ListenerSetVelocity(l, x, y, z); });
}
void Audio_ListenerSetOrientation(int32_t l, double atX, double atY, double atZ, double upX, double upY, double upZ) {
  Act("Audio_ListenerSetOrientation", [&] { return RKAL_ListenerSetOrientation(l, atX, atY, atZ, upX, upY, upZ); });
}
void Audio_ListenerSetGlobalMask(uint32_t mask) {
  Act("Audio_ListenerSetGlobalMask", [&] { return RKAL_ListenerSetGlobalMask(mask); });
}
float Audio_ListenerGetGain(int32_t l) {
  return Query<float>("Audio_ListenerGetGain", 0.0f, [&](float* o) { return RKAL_ListenerGetGain(l, o); });
}
uint32_t Audio_ListenerGetGlobalMask() {
  return Query<uint32_t>("Audio_ListenerGetGlobalMask", 0, [](uint32_t* o) { return RKAL_ListenerGetGlobalMask(o); });
}
int32_t Audio_ListenerGetCount() {
  return int32_t(Query<uint32_t>("Audio_ListenerGetCount", 0, [](uint32_t* o) { return RKAL_ListenerGetCount(o); }));
}

// Each successful call creates a new map and returns its id; -1 means that no map was made.
int32_t Audio_ListenerGetData(int32_t l) {
  if (!Guard("Audio_ListenerGetData")) return -1;
  float d[12] = {};
  if (Audio_ReportError(RKAL_ListenerGetData(l, d)) != 0) return -1;
  // The order of the keys is the layout of the library's array: position in 0 to 2, velocity in 3
  // to 5, look-at in 6 to 8, up in 9 to 11. So d[3] becomes "vx" and d[9] becomes "up_x".
  // Reordering the keys alone would mislabel the values.
  static constexpr const char* kKeys[12] = {"x",        "y",        "z",        "vx",   "vy",   "vz",
                                            "lookat_x", "lookat_y", "lookat_z", "up_x", "up_y", "up_z"};
  DsMapInit pairs[12];
  // A null third field marks the pair as a number; text entries, such as the name in
  // Audio_ListenerGetInfo, fill it instead.
  for (int i = 0; i < 12; ++i) pairs[i] = DsMapInit{kKeys[i], double(d[i]), nullptr};
  return CreateDsMap(12, pairs);
}

int32_t Audio_ListenerGetInfo(int32_t l) {
  if (!Guard("Audio_ListenerGetInfo")) return -1;
  RKALListenerInfo info{};
  if (Audio_ReportError(RKAL_ListenerGetInfo(l, &info)) != 0) return -1;
  // A null name is replaced by an empty string, because a null there would make the entry the
  // number 0 instead of text.
  const DsMapInit pairs[3] = {{"name", 0, info.name != nullptr ? info.name : ""},
                              {"mask", double(info.mask), nullptr},
                              {"index", double(info.index), nullptr}};
  return CreateDsMap(3, pairs);
}

// ---- emitters

int32_t Audio_EmitterCreate() {
  return Query<int32_t>("Audio_EmitterCreate", -1, [](int32_t* o) { return RKAL_EmitterCreate(o); });
}
bool Audio_EmitterExists(int32_t e) {
  return Query<bool>("Audio_EmitterExists", false, [&](bool* o) { return RKAL_EmitterExists(e, o); });
}
// Keeps "could not ask" apart from "does not exist". The return value says whether the question
// was answered, and *exists holds the answer. A disabled frontend counts as answered; one that is
// enabled but not in state 1 does not.
bool Audio_EmitterExists(int32_t e, bool* exists) {
  // Cleared first so that the output is defined on every path, including the early return.
  if (exists != nullptr) *exists = false;
  const AudioFrontendState& s = Audio_State();
  if (!s.disabled && s.state != 1) {
    // The guard's result is not needed, since this path returns false whatever it says.
    Guard("Audio_EmitterExists");
    return false;
  }
  const bool e2 = Audio_EmitterExists(e);
  if (exists != nullptr) *exists = e2;
  return true;
}
void Audio_EmitterFree(int32_t e) { Act("Audio_EmitterFree", [&] { return RKAL_EmitterFree(e); }); }
void Audio_EmitterSetPosition(int32_t e, double x, double y, double z) {
  Act("Audio_EmitterSetPosition", [&] { return RKAL_EmitterSetPosition(e, x, y, z); });
}
void Audio_EmitterSetVelocity(int32_t e, double x, double y, double z) {
  Act("Audio_EmitterSetVelocity", [&] { return RKAL_EmitterSetVelocity(e, x, y, z); });
}
void Audio_EmitterSetFalloff(int32_t e, double reference, double maximum, double factor) {
  Act("Audio_EmitterSetFalloff", [&] { return RKAL_EmitterSetFalloff(e, reference, maximum, factor); });
}
void Audio_EmitterSetGain(int32_t e, double gain) { Act("Audio_EmitterSetGain", [&] { return RKAL_EmitterSetGain(e, gain); }); }
void Audio_EmitterSetPitch(int32_t e, double pitch) {
  Act("Audio_EmitterSetPitch", [&] { return RKAL_EmitterSetPitch(e, pitch); });
}
void Audio_EmitterSetListenerMask(int32_t e, uint32_t mask) {
  Act("Audio_EmitterSetListenerMask", [&] { return RKAL_EmitterSetListenerMask(e, mask); });
}
float Audio_EmitterGetGain(int32_t e) {
  return Query<float>("Audio_EmitterGetGain", 0.0f, [&](float* o) { return RKAL_EmitterGetGain(e, o); });
}
float Audio_EmitterGetPitch(int32_t e) {
  return Query<float>("Audio_EmitterGetPitch", 1.0f, [&](float* o) { return RKAL_EmitterGetPitch(e, o); });
}
uint32_t Audio_EmitterGetListenerMask(int32_t e) {
  // The fallback mask is 1, while the sound and global listener masks fall back to 0.
  return Query<uint32_t>("Audio_EmitterGetListenerMask", 1, [&](uint32_t* o) { return RKAL_EmitterGetListenerMask(e, o); });
}
std::array<float, 3> Audio_EmitterGetPosition(int32_t e) {
  // The library writes three floats through the bare pointer, so the array must hold at least
  // three. A failed guard leaves it at the origin, which cannot be told from an emitter really
  // placed there.
  std::array<float, 3> p{0, 0, 0};
  if (Guard("Audio_EmitterGetPosition")) Audio_ReportError(RKAL_EmitterGetPosition(e, p.data()));
  return p;
}
std::array<float, 3> Audio_EmitterGetVelocity(int32_t e) {
  std::array<float, 3> v{0, 0, 0};
  if (Guard("Audio_EmitterGetVelocity")) Audio_ReportError(RKAL_EmitterGetVelocity(e, v.data()));
  return v;
}

void Audio_EmitterSetBus(int32_t e, CAudioBus* bus) {
  // A null bus is ignored and leaves the emitter's routing unchanged; it does not mean "back to
  // the main bus".
  if (!Guard("Audio_EmitterSetBus") || bus == nullptr) return;
  // The library knows the bus by its handle, not by the struct. Audio_EmitterGetBus makes the way
  // back from handle to struct.
  Audio_ReportError(RKAL_EmitterSetBus(e, uint32_t(bus->handle)));
}

CAudioBus* Audio_EmitterGetBus(int32_t e) {
  if (!Guard("Audio_EmitterGetBus")) return nullptr;
  uint32_t handle = 0;
  // Returning here keeps the initial handle 0 from being compared with the known buses as if the
  // library had reported it.
  if (Audio_ReportError(RKAL_EmitterGetBus(e, &handle)) != 0) return nullptr;
  AudioFrontendState& s = Audio_State();
  // The main bus is held apart from busStructs, so it is tested before the map is searched. A
  // handle found in neither place gives null, so callers must check the result even when the
  // library call succeeded.
  if (s.mainBus != nullptr && uint32_t(s.mainBus->handle) == handle) return s.mainBus;
  const auto it = s.busStructs.find(handle);
  return it != s.busStructs.end() ? it->second : nullptr;
}

// ---- engine

void Audio_EngineSetNumVoices(int32_t n) { Act("Audio_EngineSetNumVoices", [&] { return RKAL_EngineSetNumVoices(n); }); }
void Audio_EngineSetFalloffModel(uint32_t m) {
  Act("Audio_EngineSetFalloffModel", [&] { return RKAL_EngineSetFalloffModel(m); });
}
int32_t Audio_EngineGetSampleRate() {
  return int32_t(Query<uint32_t>("Audio_EngineGetSampleRate", 0, [](uint32_t* o) { return RKAL_EngineGetSampleRate(o); }));
}
bool Audio_EngineIsAvailable() {
  return Query<uint8_t>("Audio_EngineIsAvailable", 0, [](uint8_t* o) { return RKAL_EngineIsAvailable(o); }) != 0;
}
int32_t Audio_EngineGetNumEmitters(int32_t* highest, uint32_t* slots) {
  int32_t h = 0;
  uint32_t s = 0;
  const uint32_t active = Query<uint32_t>("Audio_EngineGetNumEmitters", 0, [&](uint32_t* o) {
    // Both outputs are optional, but the library is always given usable pointers: the locals h and
    // s take the values nobody asked for. A caller who does pass pointers should set the values
    // beforehand, since they are written only if the call is made.
    return RKAL_EngineGetNumEmitters(highest != nullptr ? highest : &h, slots != nullptr ? slots : &s, o);
  });
  return int32_t(active);
}
// Only the guard runs; no library function is called.
void Audio_EngineInvokeCallback() { Guard("Audio_EngineInvokeCallback"); }

// Replaces the whole flag word rather than switching two bits: enabling drops whatever other bits
// were set, and disabling writes 0. The flags are changed before the library is called and are not
// put back if it reports an error.
void Audio_EngineSetDebugMode(bool enabled) {
  if (!Guard("Audio_EngineSetDebugMode")) return;
  // Bit 30 shows the overlay, bit 4 picks its audio view.
  if (uint32_t* flags = Audio_State().debugFlags) *flags = enabled ? 0x40000010u : 0u;
  Audio_ReportError(RKAL_EngineSetDebugMode(enabled ? 1 : 0));
}

RKALDebugSignal Audio_EngineAcquireDebugSignal() {
  // Zeroed first, so a failed guard returns an empty signal rather than leftover stack contents.
  RKALDebugSignal signal{};
  if (Guard("Audio_EngineAcquireDebugSignal")) Audio_ReportError(RKAL_EngineAcquireDebugSignal(&signal));
  return signal;
}
void Audio_EngineReleaseDebugSignal() {
  Act("Audio_EngineReleaseDebugSignal", [] { return RKAL_EngineReleaseDebugSignal(); });
}

// An empty result covers a failed guard, a library error and no sources at all; the caller cannot
// tell these apart.
std::vector<RKALSourceDebugInfo> Audio_EngineGetDebugInfo() {
  std::vector<RKALSourceDebugInfo> out;
  if (!Guard("Audio_EngineGetDebugInfo")) return out;
  uint32_t count = 0;
  if (Audio_ReportError(RKAL_EngineGetNumSources(&count)) != 0 || count == 0) return out;
  out.resize(count);
  // After resize the vector already holds count records, so a failed fetch has to clear it, or the
  // caller would take blank entries for real sources.
  if (Audio_ReportError(RKAL_EngineGetDebugInfo(out.data())) != 0) out.clear();
  return out;
}

double Audio_LinToDb(double linear) {
  // Minus infinity is the decibel value of linear 0, so this fallback and the 0.0 in Audio_DbToLin
  // both stand for silence. Note the library's argument order: the output comes before the input.
  return Query<double>("Audio_LinToDb", -HUGE_VAL, [&](double* o) { return RKAL_LinToDb(o, linear); });
}
double Audio_DbToLin(double decibels) {
  return Query<double>("Audio_DbToLin", 0.0, [&](double* o) { return RKAL_DbToLin(o, decibels); });
}

// ---- groups

bool Audio_GroupUnload(int32_t g) {
  if (!Guard("Audio_GroupUnload")) return false;
  // True means that the library accepted the request, not that the memory is free. The file image
  // is released later, when Audio_TickGroups pops it from the library.
  return Audio_ReportError(RKAL_GroupUnload(uint32_t(g))) == 0;
}
bool Audio_GroupIsLoaded(int32_t g) {
  // State 2 is the one Audio_GroupLoad describes as "already loaded". States 1 and 3, loading and
  // unloading, therefore answer false, as does 0.
  return Query<uint32_t>("Audio_GroupIsLoaded", 0, [&](uint32_t* o) { return RKAL_GroupGetLoadState(uint32_t(g), o); }) == 2;
}
double Audio_GroupGetLoadProgress(int32_t g) {
  return Query<double>("Audio_GroupGetLoadProgress", 0.0,
                       [&](double* o) { return RKAL_GroupGetLoadProgress(uint32_t(g), o); });
}
const char* Audio_GroupGetName(int32_t g) {
  const char* name = Query<const char*>("Audio_GroupGetName", nullptr,
                                        [&](const char** o) { return RKAL_GroupGetName(uint32_t(g), o); });
  return name != nullptr ? name : "<undefined>";
}
float Audio_GroupGetGain(int32_t g) {
  return Query<float>("Audio_GroupGetGain", 0.0f, [&](float* o) { return RKAL_GroupGetGain(uint32_t(g), o); });
}
// The time comes before the gain here, the reverse of Audio_SoundSetGain. Both are numbers that
// convert silently, so swapped arguments still compile: 500 ms at gain 0.5 would turn into 0 ms at
// gain 500.
void Audio_GroupSetGain(int32_t g, int32_t timeMs, float gain) {
  Act("Audio_GroupSetGain", [&] { return RKAL_GroupSetGain(uint32_t(g), timeMs, gain); });
}
void Audio_GroupStopAll(int32_t g) { Act("Audio_GroupStopAll", [&] { return RKAL_GroupStopAll(uint32_t(g)); }); }

std::vector<int32_t> Audio_GroupGetAssetIds(int32_t g) {
  std::vector<int32_t> out;
  if (!Guard("Audio_GroupGetAssetIds")) return out;
  uint32_t count = 0;
  if (Audio_ReportError(RKAL_GroupGetNumAssets(uint32_t(g), &count)) != 0 || count == 0) return out;
  // The ids are fetched into their own vector, sized from the count because the library call takes
  // no capacity. out is filled only after that succeeds, so an error returns an empty list and
  // never a list of zeros.
  std::vector<uint32_t> ids(count);
  if (Audio_ReportError(RKAL_GroupGetAssetIds(uint32_t(g), ids.data())) != 0) return out;
  out.assign(ids.begin(), ids.end());
  return out;
}
