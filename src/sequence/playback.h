// Sequence playback over the running room: one update per sequence element and frame (head moved
// by the sequence's speed, the playback mode applied, the track tree evaluated into the instance's
// evaluation nodes under the element's root transform), the message-event and moment keys the
// head crossed collected and then posted ("sequence event" broadcasts) or run, the sequences'
// event methods ("event_step", ...) run at their events, and the "Sequence" layer room loading
// builds from a room's plain list of sequences.
//
// Nested sequences are entered only when not already on the evaluation stack, so a sequence that
// contains itself, directly or through others, stops at the repeat. The evaluation stack is empty
// between updates, whatever a script throws.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "sequence/eval.h"
#include "sequence/sequence.h"
#include "sequence/sequence_events.h"

struct CRoom;
struct CLayer;
struct CLayerSequenceElement;

// Installs what the instances ask of rooms (Sequence_RoomHooks). The runner calls it at start-up.
void SequencePlayback_Install();

// One step of every sequence element of the current room, then the collected events.
void Sequence_UpdateAll();
// One update of an element's instance. `applyChangesOnly` (the room drawing): only when a layer
// built-in changed the element's placement, and then without moving the head or collecting.
void SequenceInstance_Update(CLayerSequenceElement* element, bool applyChangesOnly);

// Walks one track list; `world` holds its value of entry again on return.
void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             CSequenceEvalNode** slot, CScriptObject* owner, Matrix* world,
                             CSequenceTrack* parentTrack, CSequenceTrack* first, bool force, float head,
                             float lastHead, float direction);

// The per-evaluation steps of audio, instance and particle tracks (owned objects); null until the
// owners install them.
struct SequenceTrackHooks {
  using Step = void (*)(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                        CSequenceEvalNode* node, CSequenceTrack* track, const Matrix& world, float head,
                        float lastHead, float direction);
  Step audio = nullptr;
  Step instance = nullptr;
  Step particle = nullptr;
  // The preparation walks of an instance's first update (the sequence is on the stack).
  void (*prepare)(CSequenceInstance* instance, CSequence* sequence, int32_t layerId) = nullptr;
};
SequenceTrackHooks& Sequence_TrackHooks();

// ---- events

void Sequence_PostSequenceEvents();
void Sequence_DispatchMoments();
// Posts the collected sprite messages ("sprite event") and empties that list.
void Sequence_PostSpriteEvents();
// Runs the event method of every playing sequence instance of the current room: (3, 0) step,
// (3, 1) step_begin, (3, 2) step_end, (7, 75) async_system, (7, 76) broadcast_message.
void SequenceInstances_DispatchEvent(int32_t type, int32_t subtype);

// ---- rooms

// Room loading: a layer "Sequence" with one element per listed index that names a sequence.
// `list`: an i32 count, then that many i32 sequence indices.
void Room_CreateSequenceLayer(CRoom* room, const int32_t* list);
