// Sequences: the "Sequence" struct and the sequence table the SEQN chunk fills, the readers of the
// SEQN and ACRV chunks, and the "SequenceInstance" structs behind sequence elements with their
// global slot table, their script events, and the release of what their tracks made (instances,
// sounds, particle systems). Track playback is not built yet.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hash_map.h"

#include "value/script_object.h"

struct CRoom;

struct CSequenceTrack;
struct CSequenceKeyframeStore;

inline constexpr int32_t kSequenceEventCount = 7;  // event indices 0..6 of the data file
// "event_create" ... "event_async_system": the variables of event indices 0..6.
extern const char* const SequenceEventNames[kSequenceEventCount];

// A sequence: playback settings, its track list (front to back), its message-event and moment
// keyframe stores and the event functions the data file names.
struct CSequence : CSequenceBaseObject {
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
  CSequenceTrack* firstTrack = nullptr;
  CSequenceTrack* lastTrack = nullptr;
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

// An instance an instance track drives, and whether the sequence created it.
struct SequenceControlledInstance {
  int32_t instanceId = -1;
  bool createdBySequence = false;
};
struct SequenceSound {
  int32_t soundId = -1;
  int32_t emitterId = -1;
};

inline constexpr int32_t kObjectKindSequenceInstance = OBJECT_KIND_NATIVE_STRUCT;

struct CSequenceInstance : CSequenceBaseObject {
  int32_t tableSlot = -1;  // in SequenceInstanceTable
  int32_t sequence = -1;
  float headPosition = 0;
  float lastHeadPosition = 0;
  float headDirection = 1.0f;
  float speedScale = 1.0f;
  float volume = 1.0f;
  uint8_t paused = 0;
  uint8_t finished = 0;
  std::vector<SequenceControlledInstance> controlledInstances;
  std::vector<SequenceSound> sounds;
  std::vector<int32_t> particleSystems;  // systems its particle tracks made, -1 when gone

  CSequenceInstance();
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
};

struct SequenceInstanceTableState {
  std::vector<CSequenceInstance*> slots;  // capacity = slots.size()
  int32_t count = 0;
};
SequenceInstanceTableState& SequenceInstanceTable();
CSequenceInstance* SequenceInstance_Get(int32_t slot);
// Puts the instance into the first empty slot (doubling the table when full, 0 becoming 1) and
// keeps it alive; its slot, or -1.
int32_t SequenceInstance_Register(CSequenceInstance* inst);
// Clears the slot, lowers the count and drops the keep-alive (freed at once without a collector).
void SequenceInstance_Unregister(CSequenceInstance* inst);

// Calls the instance's "event_create" (0), "event_destroy" (1), "event_step" (3) or
// "event_clean_up" (12) method when it has one.
void SequenceInstance_CallEvent(CRoom* room, CSequenceInstance* inst, int32_t eventType);
// Unlinks the live instances its instance tracks drive (sequence link and flag 0x20000 cleared).
void SequenceInstance_ReleaseInstances(CSequenceInstance* inst);
// Unlinks them (flags 0x20000 and 0x800000 too) and destroys those the sequence created; every
// entry becomes -1.
void SequenceInstance_ReleaseControlled(CSequenceInstance* inst);
// Stops its sounds and frees their emitters through the audio front end.
void SequenceInstance_StopSounds(CSequenceInstance* inst);
