// Sequences as far as layer elements need them: the sequence table the SEQN chunk fills, the
// "SequenceInstance" structs behind sequence elements with their global slot table, their script
// events, and the release of what their tracks made (instances, sounds, particle systems). Track
// playback is not built yet: the track maps stay as the tracks' owners fill them.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "value/script_object.h"

struct CRoom;

struct CSequence {
  int32_t index = -1;
  const uint8_t* record = nullptr;  // into the data file, null for one made at run time
  float length = 0;
  float playbackSpeed = 0;
  int32_t playbackSpeedType = 0;  // 0 per second (divided by the game speed), else per frame
};
std::vector<CSequence*>& SequenceTable();
// Appends a sequence read from the data file.
void Sequence_AddFromData(const uint8_t* record);
CSequence* Sequence_Get(int32_t index);
void SequenceTable_Free();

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
