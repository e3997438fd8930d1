// Event dispatch and event names.
//
// Every event of an instance runs through PerformEvent: one probe of the object's event map (which
// already holds inherited and expanded events), a recursion limit of 32 nested dispatches, and the
// three event globals (`event_type`, `event_number`, `event_object`, kept in vm::Event_State) set
// around the run, even for an event without code. PerformEvent_Instance puts the run-state filter
// in front (no room, CleanUp rules, pending room change); PerformEvent_Safe is the entry the rest
// of the runner uses.
//
// The depth counter, the three globals and `argument_relative` are restored on every way out,
// script exceptions included, so a script that catches an exception from a nested event does not
// drift towards a false recursion failure.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct CInstance;
struct EventRecord;
namespace vm {
struct CCode;
}

enum EventType : int32_t {
  EventType_Create = 0,
  EventType_Destroy = 1,
  EventType_Alarm = 2,
  EventType_Step = 3,
  EventType_Collision = 4,
  EventType_Keyboard = 5,
  EventType_Mouse = 6,
  EventType_Other = 7,
  EventType_Draw = 8,
  EventType_KeyPress = 9,
  EventType_KeyRelease = 10,
  EventType_CleanUp = 12,
  EventType_Gesture = 13,
  EventType_PreCreate = 14,
  EventType_TimeLine = 100000,
};

inline constexpr int32_t kEventDepthLimit = 32;

void PerformEvent(CInstance* self, CInstance* other, int32_t object, int32_t type, int32_t subtype);
// 1 when PerformEvent was called, 0 when the event was refused.
int32_t PerformEvent_Instance(CInstance* inst, CInstance* other, int32_t object, int32_t type, int32_t subtype,
                              bool force);
// Null gives 0; a script exception out of the event goes to the unhandled-exception report.
int32_t PerformEvent_Safe(CInstance* inst, CInstance* other, int32_t type, int32_t subtype);
// Every eligible instance of the current room's active list, while no room change is pending.
void PerformEvent_AllInstances(int32_t type, int32_t subtype);
// The record (or null); *owner is the object index, or the record's owner when found.
EventRecord* Event_Find(int32_t object, int32_t type, int32_t subtype, int32_t* owner);
void Event_Execute(EventRecord* record, CInstance* self, CInstance* other);
// Runs moment `moment` of timeline `timeline`; not depth-counted.
void TimeLine_ExecuteMoment(CInstance* self, CInstance* other, int32_t timeline, int32_t moment);

int32_t Event_Depth();
// Text of the current event (vm::Event_State), in a static buffer.
const char* Event_GetName();
// Text of a key code, in a static buffer for formatted names.
const char* Event_GetKeyName(int32_t key);
// Installs the object-name and key-name services the VM's error report reads.
void Event_InstallNameHooks();

// What runs a record's code: vm::Code_Execute by default; false reports a failed run. Tests
// install their own to observe nesting.
using EventCodeRunner = bool (*)(CInstance* self, CInstance* other, vm::CCode* code);
EventCodeRunner Event_SetCodeRunner(EventCodeRunner runner);  // null restores the default
// What runs a timeline moment's script (function id 100000 + script index); by default the
// script's code record from the VM's script table.
using ScriptRunner = void (*)(int32_t scriptId, CInstance* self, CInstance* other);
ScriptRunner Event_SetScriptRunner(ScriptRunner runner);  // null restores the default
// Sees every request that reaches PerformEvent_Instance, before the filter (tests).
using EventObserver = void (*)(CInstance* inst, int32_t type, int32_t subtype);
EventObserver Event_SetObserver(EventObserver observer);
