// Sequences: the "Sequence" struct and the sequence table the SEQN chunk fills, the readers of the
// SEQN and ACRV chunks, and the "SequenceInstance" structs behind sequence elements with their
// global slot table, their script events, and the release of what their tracks made (instances,
// sounds, particle systems). Playback over rooms lives in sequence/playback.h.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/hash_map.h"
#include "core/linked_list.h"

#include "value/script_object.h"

struct CInstance;
struct CRoom;

struct CSequenceTrack;
struct CSequenceKeyframeStore;

inline constexpr int32_t kSequenceEventCount = 7;  // event indices 0..6 of the data file
// "event_create" ... "event_async_system": the variables of event indices 0..6.
inline constexpr const char* SequenceEventNames[kSequenceEventCount] = {
    "event_create",     "event_destroy",  "event_clean_up",    "event_step",
    "event_step_begin", "event_step_end", "event_async_system"};

// A sequence: playback settings, its track list (front to back), its message-event and moment
// keyframe stores and the event functions the data file names.
struct CSequence : CSequenceLaidOutObject {
  int32_t index = 0;  // slot in SequenceTable
  std::string name;
  int32_t loopmode = 0;  // 0 one-shot, 1 loop, 2 ping-pong
  float playbackSpeed = 30;
  int32_t playbackSpeedType = 0;  // 0 per second (divided by the game speed), 1 per frame
  float length = 0;
  float xorigin = 0, yorigin = 0;
  float volume = 1;
  float width = 0, height = 0;
  uint8_t createdInEditor = 0;
  CSequenceKeyframeStore* messageEventKeyframes = nullptr;
  CSequenceKeyframeStore* momentKeyframes = nullptr;
  LinkedList<CSequenceTrack> tracks{.mode = 0};  // front to back; the tracks' own links
  int32_t functionCount = 0;
  CHashMap<int32_t, int32_t> functions{8};  // event index to function index

  CSequence();
  static void InitPrototype(CSequence* sequence);
  int Mark(uint8_t* bitmap, int32_t bits) override;

  // Puts a track at the front of the list (taking it out of any list it was in).
  void PushTrackFront(CSequenceTrack* track);
  // Replaces the list: the entries in array order, each put at the front (so the list reads back
  // reversed).
  void SetTracks(const std::vector<CSequenceTrack*>& list);
  // Maps an event index (not -1) to a function found by name; the count is not changed.
  void BindFunction(int32_t eventIndex, const char* functionName);
  // The distinct object indices its instance tracks place, nested sequences included.
  std::vector<int32_t> GetObjectIndices() const;
};

// The sequence table: slots (a slot may be empty), the occupied count; grows by doubling from 1.
struct SequenceTableState {
  std::vector<CSequence*> slots;
  int32_t count = 0;
  size_t firstFree = 0;  // every slot below it is occupied (a load fills a table of thousands)
};
SequenceTableState& SequenceTable();
// A new sequence in the first empty slot, kept alive while there; null when no slot is found.
CSequence* Sequence_Create();
// Takes it out of the table (when there) and out of the keep-alive set.
void Sequence_Remove(CSequence* sequence);
// The sequence at an index when the index names one (0 <= index < slot count, occupied).
CSequence* Sequence_Get(int32_t index);
CSequence* Sequence_FindByName(const char* name);
// Every table sequence leaves the keep-alive set; the table and the track map are emptied.
void SequenceTable_Free();
// Before a data file loads: SequenceTable_Free, and the curve table emptied the same way.
void Sequences_Reset();
// Object indices of the instance tracks along a track list (sub-tracks and nested sequences
// included), appended once each; each nested sequence is walked once.
void Sequence_CollectObjectIndices(const CSequence* sequence, const CSequenceTrack* first,
                                   std::vector<int32_t>& list);

// Loading. Offsets count from `image`; every record, count and text is checked against the chunk
// or the image before it is read, and a failure leaves `error` naming the record.
bool AnimationCurve_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize,
                              std::string* error);
// Gives the N entries of an ACRV body slots 0..N-1 (empty curves) before any other curve enters
// the table, so entry i keeps index i.
bool AnimationCurve_ReserveChunk(const uint8_t* body, uint32_t length, std::string* error);
bool Sequence_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize,
                        std::string* error);
// Fills a sequence from the record at image offset `at`, reading inside [lo, hi).
bool Sequence_LoadRecord(CSequence* sequence, const uint8_t* image, uint32_t imageSize, const uint8_t* lo,
                         const uint8_t* hi, uint64_t at, std::string* error);
// Binds the data file's event and moment function names (after the code is loaded).
bool Sequence_ResolveEventFunctions();
// Builds the sequence a sprite carries (outside the table, kept alive) from the record at image
// offset `at`, with its origin truncated to integers; the sprite reader calls it through its hook.
bool Sequence_ReadSpriteSequence(const uint8_t* image, uint32_t imageSize, uint64_t at, CSequence** out,
                                 int32_t* xorigin, int32_t* yorigin, std::string* error);

struct CSequenceEvalNode;
struct CSequenceInstanceKeyframeData;
struct CSequenceParticleKeyframeData;

// A place in a sequence tree: the objects on the evaluation stack (sequence, tracks, keyframes,
// keyframe data, nested sequences) when a key was visited. Keys of an instance's owned-object maps.
struct SequenceEvalPath {
  std::vector<const void*> items;
  bool operator==(const SequenceEvalPath& o) const { return items == o.items; }
};
// The hash over the pointers (their low 32 bits, each rotated by its position), kept to 31 bits.
uint32_t SequenceEvalPath_Hash(const void* const* items, size_t count);
struct SequenceEvalPathHash {
  size_t operator()(const SequenceEvalPath& p) const { return SequenceEvalPath_Hash(p.items.data(), p.items.size()); }
};
// Entries are told apart by the whole path, never by the hash alone.
template <class V>
using SequencePathMap = std::unordered_map<SequenceEvalPath, V, SequenceEvalPathHash>;

struct SequenceAudioState {
  int32_t soundInstance = -1;  // -1 while nothing plays
  int32_t playDirection = 1;   // head direction when the sound started
  int32_t emitter = -1;
};
struct SequenceTrackInstance {
  CSequenceInstanceKeyframeData* data = nullptr;
  int32_t objectOverride = -1;  // object created in place of the key's object, -1 none
  int32_t instance = -1;        // instance id, -1 while none
  uint8_t owned = 0;            // made by the sequence: destroyed when let go
  int32_t foundId = -1;         // found: Instance_Find(foundId) at id map generation foundGeneration
  uint32_t foundGeneration = 0;
  CInstance* found = nullptr;
};
struct SequenceParticleState {
  CSequenceParticleKeyframeData* data = nullptr;
  int32_t particleSystem = -1;
};

inline constexpr int32_t kObjectKindSequenceInstance = OBJECT_KIND_SEQUENCE_INSTANCE;

// The playing copy of a sequence behind a sequence element ("SequenceInstance").
struct CSequenceInstance : CSequenceLaidOutObject {
  int32_t instanceIndex = -1;  // slot in SequenceInstanceTable
  CSequenceEvalNode* activeTracks = nullptr;  // first evaluation node
  int32_t sequence = -1;       // index in SequenceTable
  float headPosition = 0;
  float lastHeadPosition = 0;  // head at the start of the last update
  float headDirection = 1.0f;
  float speedScale = 1.0f;
  float volume = 1.0f;
  uint8_t paused = 0;
  uint8_t finished = 0;
  uint8_t prepared = 0;    // the first update made the owned instances and emitters
  uint8_t endReached = 0;  // the last update wrapped, bounced or stopped at an end
  int32_t elementID = -1;  // cached id of the element that shows it
  SequencePathMap<SequenceAudioState> audioStates;
  SequencePathMap<SequenceTrackInstance> trackInstances;
  SequencePathMap<SequenceParticleState> trackParticleSystems;

  CSequenceInstance();
  ~CSequenceInstance() override;
  static void InitPrototype(CSequenceInstance* inst);
  int Mark(uint8_t* bitmap, int32_t bits) override;
  // Stops its remaining audio (SequenceInstance_StopAudio), then clears the weak references as
  // every object does.
  void ClearWeakRefs() override;
  // The sequence base's Free skips the weak references: this one clears them first.
  void Free(bool keepMap) override;
};

// What an instance needs of rooms and particles (both folders sit above this one); the playback
// installs it.
struct SequenceRoomHooks {
  // The id of the sequence element showing the instance in the current room, -1 when none.
  int32_t (*elementIdOf)(CSequenceInstance* inst) = nullptr;
  // Destroys a particle system with its layer element (emptied slot, particles gone).
  void (*destroyParticleSystem)(int32_t system) = nullptr;
};
SequenceRoomHooks& Sequence_RoomHooks();

struct SequenceInstanceTableState {
  std::vector<CSequenceInstance*> slots;  // capacity = slots.size()
  int32_t count = 0;
};
SequenceInstanceTableState& SequenceInstanceTable();
// The live instance in a slot (0 <= slot < slot count, occupied), else null.
CSequenceInstance* SequenceInstance_Get(int32_t slot);
// A new instance entered in the table and kept alive; null when no slot could be had.
CSequenceInstance* SequenceInstance_Create();
// Releases what it owns (instances, audio, particle systems), leaves the table and the keep-alive
// set (null does nothing).
void SequenceInstance_Destroy(CSequenceInstance* inst);
// Puts the instance into the first empty slot (doubling the table when full, 0 becoming 1) and
// keeps it alive; its slot, or -1.
int32_t SequenceInstance_Register(CSequenceInstance* inst);
// Clears the slot, lowers the count and drops the keep-alive (freed at once without a collector).
void SequenceInstance_Unregister(CSequenceInstance* inst);

// Runs the "event_create" (0), "event_destroy" (1), "event_step" (3) or "event_clean_up" (12)
// method its sequence holds, with self and other the instance; paused and finished ones too.
void SequenceInstance_CallEvent(CSequenceInstance* inst, int32_t eventType);
// Calls `method` (when it is a method object) unbound, with self and other `self`; the result is
// dropped. The sequence event methods and moments run this way.
void Sequence_CallMethod(const RValue* method, CScriptObject* self);
// ---- owned objects: what a playing sequence brought into the world, by key path

// The instance-track walk over a track list (sub-tracks and nested sequences included; the
// caller has pushed the sequence). objectFilter -1 makes the missing instances: at depth 0, or on
// layer `layerId` when it is not -1. objectFilter = an object index (or -3 for every key)
// overrides those keys instead: their instances are destroyed when owned, and the key then makes
// `replacement` (an object, below 100000) at the next preparation, or drives `replacement` (an
// instance id), which the sequence never destroys.
void SequenceInstance_PrepareTrackInstances(CSequenceInstance* inst, CSequenceTrack* firstTrack,
                                            int32_t objectFilter, int32_t replacement, int32_t layerId);
// The audio walk: one emitter per new audio key path; none at all while audio is off.
void SequenceInstance_CreateAudioEmitters(CSequenceInstance* inst, CSequenceTrack* firstTrack);
// Lets every live driven instance go (link and flags 0x20000, 0x800000 cleared), destroying the
// owned ones; their entries' ids become -1.
void SequenceInstance_ReleaseInstances(CSequenceInstance* inst);
// Hands control back only (link and flag 0x20000 cleared); the next evaluation takes it again.
void SequenceInstance_ReleaseInstanceControl(CSequenceInstance* inst);
// Stops the sounds and frees the emitters that still exist; the entries stay with ids -1.
void SequenceInstance_FreeAudio(CSequenceInstance* inst);
// Stops every sound, frees the emitters that still exist and empties the audio map.
void SequenceInstance_StopAudio(CSequenceInstance* inst);
// Stops every sound and detaches the emitters from the effect buses they used (not the main
// bus); the emitters stay for the next play.
void SequenceInstance_StopSounds(CSequenceInstance* inst);
// Destroys the particle systems (with their elements) and empties their map.
void SequenceInstance_FreeParticleSystems(CSequenceInstance* inst);
// Pause once: sounds paused, control of the instances handed back. Resume: sounds resumed.
void SequenceInstance_Pause(CSequenceInstance* inst);
void SequenceInstance_Resume(CSequenceInstance* inst);
