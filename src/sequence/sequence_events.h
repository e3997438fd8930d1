// The keys a moving head crossed: message events of playing sequences ("sequence event"), their
// moments, and the message events of sprites that carry a sequence ("sprite event"), collected
// into three lists that the playback posts or runs (sequence/playback.h). The lists keep their
// storage from frame to frame, and what they name stays alive until they are emptied.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct CSequence;
struct CSequenceInstance;
struct CSequenceKeyframe;

struct SequenceMessageRecord {
  CSequenceKeyframe* key;
  int32_t id;  // element id (sequence events) or the sprite's instance or element id
};
struct SequenceMomentRecord {
  CSequenceKeyframe* key;
  CSequenceInstance* instance;
};

// Collects the message events a sprite's sequence crossed from `from` to `to` (the sprite list).
void Sequence_CollectMessageEvents(CSequence* sequence, int32_t id, double fps, float speedScale, float direction,
                                   float from, float to);
// The instance's crossing in its last update, into the message-event and moment lists.
void SequenceInstance_CollectMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId,
                                           double fps);
void SequenceInstance_CollectMoments(CSequenceInstance* instance, CSequence* sequence, double fps);

// The lists. The message-event and moment lists live for one update pass; the sprite list until
// its messages are posted after the Step events.
int32_t SequenceEventList_Count();
SequenceMessageRecord SequenceEventList_At(int32_t i);
int32_t SequenceMomentList_Count();
SequenceMomentRecord SequenceMomentList_At(int32_t i);
int32_t SpriteEventList_Count();
SequenceMessageRecord SpriteEventList_At(int32_t i);
void SequenceEvents_ClearUpdateLists();
void SpriteEventList_Clear();
