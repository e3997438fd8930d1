// The VM's side of the remote debugger's data replies: writers that put runtime data into a reply
// buffer in one fixed binary layout (values, variable lists, instances, struct members, globals,
// room instances, container counters and pages, the graphics state, the state replies), and the
// setters through which the debugger replaces an element of a ds container.
//
// Items go through the buffer's typed write, little-endian, each at the buffer's next aligned
// position. A debug value is the whole kind word (u32) and a payload chosen by its low 28 bits:
// numbers and bools as f64, strings as a debugger string (u32 length with the zero byte, then the
// text), arrays, pointers and objects by address, int32 as s32, int64 and references as u64.
// Counted lists start with a u32 that is patched with the number of items written.
//
// Threading: the thread that services the debugger link, while no script instruction runs. The
// map page and map setter hold the ds lock.
#pragma once

#include <cstdint>

#include "value/value.h"

class IBuffer;
struct CScriptObject;
struct CInstance;

void DebugSerialise_String(IBuffer* b, const char* text);
void DebugSerialise_Value(IBuffer* b, const RValue* value);
void DebugSerialise_ObjectRef(IBuffer* b, CScriptObject* object);
void DebugSerialise_VarSlots(IBuffer* b, CScriptObject* object, bool asked);
void DebugSerialise_NamedVars(IBuffer* b, CScriptObject* object);
void DebugSerialise_Instance(IBuffer* b, CInstance* instance);
void DebugSerialise_InstanceList(IBuffer* b, CScriptObject* object);
void DebugSerialise_Globals(IBuffer* b, bool asked);
void DebugSerialise_RoomInstances(IBuffer* b, bool asked);
void DebugSerialise_Counters(IBuffer* b);
void DebugSerialise_GraphicsState(IBuffer* b, bool asked);
// Writes the page header over `total` items; corrects *start and answers the page size.
int32_t DebugSerialise_PageHeader(IBuffer* b, int32_t total, int32_t* start);
void DebugSerialise_ListPage(IBuffer* b, int32_t id, int32_t start);
void DebugSerialise_StackPage(IBuffer* b, int32_t id, int32_t start);
void DebugSerialise_QueuePage(IBuffer* b, int32_t id, int32_t start);
void DebugSerialise_PriorityPage(IBuffer* b, int32_t id, int32_t start);
void DebugSerialise_MapPage(IBuffer* b, int32_t id, int32_t start);
void DebugSerialise_GridPage(IBuffer* b, int32_t id, int32_t start);
// The state reply while the game runs: globals (flag bit 3), counters, room instances (bit 0).
void DebugSerialise_GameState(IBuffer* b, uint32_t flags);
// The state reply while stopped at a break: the running position with self, other, locals (flag
// bit 4), self's instance record (bit 5) and the call stack (bit 6), or u64 all-ones when no
// script runs; globals (bit 3), the link's first block, counters, room instances (bit 0), graphics
// (bit 1), the link's second block (bit 2) and the pending error text. Runtime errors stay quiet
// while it writes.
void DebugSerialise_BreakState(IBuffer* b, uint32_t flags);
// The VM call stack (flag bit 0, else u32 all-ones alone): the current arguments, then a counted
// list of entries (code, pc, self, other, arguments, locals) for the outer contexts' positions and
// every context's script frames, newest first, at most 100 frames per context.
void DebugSerialise_CallStack(IBuffer* b, uint32_t flags);

// Element setters: 1 done, 0 for a dead container or an element index out of range.
int32_t Debug_SetListValue(int32_t id, int32_t index, const RValue* value);
int32_t Debug_SetStackValue(int32_t id, int32_t index, const RValue* value);
int32_t Debug_SetQueueValue(int32_t id, int32_t index, const RValue* value);
int32_t Debug_SetPriorityValue(int32_t id, int32_t index, const RValue* value);
int32_t Debug_SetMapValue(int32_t id, int32_t index, const RValue* value);

// The debugger link's settings: variable slots from 100000 up to the limit are known to the
// debugger by number (names after that go as text).
void DebugSerialise_SetKnownNamesLimit(int32_t limit);
// What the writers ask of other subsystems; each may be null.
struct DebugSerialiseHooks {
  // The instance's layer id when it is on a layer of the current room that was not made at run time.
  bool (*staticLayer)(CInstance* instance, int32_t* layerId);
  // The 37 render-state words, the draw colour and alpha (0–255).
  bool (*graphicsState)(uint32_t words[37], uint32_t* colour, uint32_t* alpha);
  // The debugger link's own two blocks of the break-state reply (the second only when asked).
  void (*linkFirstBlock)(IBuffer* b);
  void (*linkSecondBlock)(IBuffer* b, bool asked);
};
void DebugSerialise_SetHooks(const DebugSerialiseHooks& hooks);
