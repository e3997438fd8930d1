// The buffer table: buffers that scripts and subsystems share, named by their slot index (the
// buffer id). Scripts hold a buffer as a reference value whose payload carries the buffer
// reference type 0x08000001 in its high 32 bits and the id in its low 32 bits.
//
// A slot is empty, reserved (by Buffer_AllocSlot until its creator stores a buffer) or holds a
// buffer. The table grows to 32 slots on first use and doubles after that; it never shrinks. The
// lowest empty slot is reused first.
//
// Threading: one re-entrant lock guards reserving, storing, clearing and every lookup (growth
// replaces the slot array, so no thread reads it unlocked). The buffers themselves are not locked.
#pragma once

#include <cstdint>

#include "buffer/buffer.h"
#include "value/value.h"

inline constexpr int32_t kBufferRefType = 0x08000001;

// Reserves the lowest empty slot (growing the table when none is) and answers its index.
int32_t Buffer_AllocSlot();
// Puts a buffer into a reserved (or empty) slot; the table owns it from then on.
void Buffer_Store(int32_t id, IBuffer* buffer);
// A new buffer in a new slot: CBuffer for fixed, grow, wrap and vbuffer, CFastBuffer for fast.
// An unknown kind reports "Unknown buffer type, should be one of buffer_fixed, buffer_grow,
// buffer_wrap, buffer_fast, buffer_vbuffer", frees the slot again and answers -1.
int32_t CreateBuffer(int32_t capacity, int32_t kind, int32_t alignment);
// A buffer made of a block: fast copies the bytes (the block stays the caller's); other kinds use
// the block itself as their data, freed with the buffer only when owns is set.
int32_t Buffer_CreateFromMemory(uint8_t* block, int32_t size, bool owns, int32_t kind, int32_t alignment);
// The buffer in the slot, or null for an id outside the table or an empty or reserved slot.
IBuffer* Buffer_Get(int32_t id);
// Deletes the slot's buffer (whatever its use count) and empties the slot.
void Buffer_Free(int32_t id);
// Deletes every buffer and empties every slot (the slot count stays).
void Buffer_FreeAll();
int32_t Buffer_Count();

// Reference values.
void Buffer_SetReference(RValue* out, int32_t id);

// buffer_delete: checks the id (a report for anything outside [0, count)), refuses a buffer with
// pending uses ("Cannot delete buffer, it's in use by %d others") and deletes the rest.
void F_BufferDelete(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// Test hook: empties the table and forgets its slots (no buffer may be in use).
void Buffer_ResetTable();
