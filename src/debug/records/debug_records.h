// The debugger's wire records: the binary layouts in which runtime data travels to the editor's
// debugger (strings, values, instance references, variable lists, the instance record, the call
// stack, the paused VM state, container pages, counters, room instances, the captured output, the
// render state and the texture and surface lists), the readers of request fields, and the setters
// through which the debugger replaces an element of a ds container.
//
// Every field is little-endian and packed (the reply buffers have alignment 1). A count known only
// after its items is written as a u32 0 and patched. 0xFFFFFFFF stands for none in u32 fields.
// Strings are u32 length (text bytes + 1), the text and a NUL.
//
// Threading: main thread, while no script instruction runs, except the output capture, which any
// thread may feed (it has its own lock). The map page and map setter hold the ds lock.
#pragma once

#include <cstdint>

#include "value/value.h"

class IBuffer;
struct CScriptObject;
struct CInstance;
namespace vm {
struct VMLocals;
}

// ---- field helpers
void Buffer_WriteUInt8(IBuffer* b, uint32_t v);
void Buffer_WriteUInt16(IBuffer* b, uint32_t v);
void Buffer_WriteUInt32(IBuffer* b, uint32_t v);
void Buffer_WriteFloat(IBuffer* b, float v);
// Readers of request fields: past the end of the buffer they answer 0 and set *bad when given.
uint32_t Buffer_ReadUInt8(IBuffer* b, bool* bad = nullptr);
uint32_t Buffer_ReadUInt32(IBuffer* b, bool* bad = nullptr);
int32_t Buffer_ReadInt32(IBuffer* b, bool* bad = nullptr);
double Buffer_ReadDouble(IBuffer* b, bool* bad = nullptr);
uint64_t Buffer_ReadUInt64(IBuffer* b, bool* bad = nullptr);
inline uint64_t Buffer_ReadInt64(IBuffer* b, bool* bad = nullptr) { return Buffer_ReadUInt64(b, bad); }
// Bytes the request still holds after the read position.
int32_t Buffer_BytesLeft(const IBuffer* b);

void DebugSerialise_String(IBuffer* b, const char* text);
// At most 256 bytes in all: longer texts keep their first 255 bytes.
void DebugSerialise_StringCapped(IBuffer* b, const char* text);
// u32 count, the bytes, zeros up to the next multiple of 4.
void DebugSerialise_ByteArray(IBuffer* b, const void* bytes, uint32_t count);
// u32 N and N bytes into a new MemoryManager block (the caller frees it); null for N = 0, and
// null with *bad set when N exceeds what the request holds.
uint8_t* DebugDeserialise_Bytes(IBuffer* b, uint32_t* size = nullptr, bool* bad = nullptr);

void DebugSerialise_Value(IBuffer* b, const RValue* value);
void DebugSerialise_InstanceRef(IBuffer* b, CScriptObject* object);
void DebugSerialise_InstanceList(IBuffer* b, CScriptObject* object);
void DebugSerialise_Locals(IBuffer* b, const vm::VMLocals* locals, bool asked);
void DebugSerialise_Instance(IBuffer* b, CInstance* instance);
void DebugSerialise_Globals(IBuffer* b, bool asked);
void DebugSerialise_RoomInstances(IBuffer* b, bool asked);
void DebugSerialise_Counters(IBuffer* b);
// The render-state block when asked, then always u32 0.
void DebugSerialise_RenderState(IBuffer* b, bool asked);
// u32 texture count, u32 surface count, the in-use texture ids, then (surface id, colour texture).
void DebugSerialise_TexturesAndSurfaces(IBuffer* b, bool asked);
// Writes the page header over `total` items; corrects *start and answers the page size.
int32_t DebugSerialise_PageHeader(IBuffer* b, int32_t total, int32_t* start);
void DebugSerialise_DsList(IBuffer* b, int32_t id, int32_t start);
void DebugSerialise_DsStack(IBuffer* b, int32_t id, int32_t start);
void DebugSerialise_DsQueue(IBuffer* b, int32_t id, int32_t start);
void DebugSerialise_DsPriority(IBuffer* b, int32_t id, int32_t start);
void DebugSerialise_DsMap(IBuffer* b, int32_t id, int32_t start);
void DebugSerialise_DsGrid(IBuffer* b, int32_t id, int32_t start);
// The state reply while the game runs: globals (flag bit 3), counters, room instances (bit 0).
void DebugSerialise_GameState(IBuffer* b, uint32_t flags);
// The state record while the game is paused: the running position with self, other, locals (flag
// bit 4), self's instance record (bit 5) and the call stack (bit 6), or u64 all-ones when no
// script runs; globals (bit 3), captured output, counters, room instances (bit 0), render state
// (bit 1), textures and surfaces (bit 2) and the pending error text. Runtime errors stay quiet
// while it writes.
void DebugSerialise_VMState(IBuffer* b, uint32_t flags);
// The call stack (flag set, else u32 all-ones alone): the current arguments, then a counted list
// of frames (code, pc, self, other, arguments, locals), newest first.
void DebugSerialise_CallStack(IBuffer* b, bool asked);

// ---- output capture (32,768 bytes; lines that would bring it to 32,767 or more are dropped)
inline constexpr int32_t kCaptureCapacity = 32768;
void Debugger_SetCapture(bool on);
bool Debugger_CaptureOn();
void Debugger_CaptureOutput(const char* text);
// The bytes the capture holds reserved: its capacity once the first captured output made it, else 0.
int32_t Debugger_CaptureReservedBytes();
// The collected text as a string record; the capture is emptied.
void DebugSerialise_CapturedOutput(IBuffer* b);

// ---- the described-variable limit: slots below it are known to the debugger by number
void DebugSerialise_SetKnownNamesLimit(int32_t limit);
int32_t DebugSerialise_KnownNamesLimit();

// Element setters: 1 done, 0 for a dead container or an element index out of range.
int32_t Debug_SetListValue(int32_t id, int32_t index, const RValue* value);
int32_t Debug_SetStackValue(int32_t id, int32_t index, const RValue* value);
int32_t Debug_SetQueueValue(int32_t id, int32_t index, const RValue* value);
int32_t Debug_SetPriorityValue(int32_t id, int32_t index, const RValue* value);
int32_t Debug_SetMapValue(int32_t id, int32_t index, const RValue* value);
int32_t Debug_SetGridValue(int32_t id, int32_t x, int32_t y, const RValue* value);
