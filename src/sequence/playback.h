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

// The per-evaluation steps of the tracks that reach other subsystems, called by the walk after the
// node's world matrix is known, with the track on the evaluation stack. Each key finds its object
// in the instance's maps under the stack's path; emitters and instances come only from the
// preparation walks, particle systems are made here.
// Audio: starts, stops and restarts the key's sound by key, head and direction; emitter gain,
// pitch, falloff, position and bus from the node.
void Sequence_EvaluateAudioTrack(CSequenceTrack* track, CSequenceEvalNode* node, const Matrix& world,
                                 CSequence* sequence, CSequenceInstance* instance, float head, float lastHead,
                                 float direction);
// Instance: takes the key's instance under control, shows it only while its key is active, and
// writes position, angle, scales, colour, image speed and index from the node and the matrix.
void Sequence_EvaluateInstanceTrack(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                    CSequenceEvalNode* node, const Matrix& world, CSequenceTrack* track, float head);
// Particle: one system per active key (made from the key's asset, automatic update and draw off),
// destroyed when the key changes; bursts re-armed when the head reached an end; one update per
// evaluation.
void Sequence_EvaluateParticleTrack(CSequenceTrack* track, CSequenceEvalNode* node, const Matrix& world,
                                    CSequence* sequence, CSequenceInstance* instance, float head);

// A head mapped into a nested sequence by its mode: one-shot clamps to [0, length], loop takes the
// positive modulo, ping-pong reflects (setting *direction). Not-a-number stays as it is.
float Sequence_WrapNestedHead(const CSequence* q, float p, float* direction);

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
