// The buffer_* built-ins: registration of all 45 in their fixed order (the "Buffers.." group) and
// the bodies not kept beside the operations they call. Buffer arguments follow one rule: an id
// outside the table reports the invalid reference, then "Illegal Buffer Index %d" (an empty slot
// only the latter), and the call does nothing else. Main thread only.
#pragma once

#include <cstdint>

#include "value/value.h"

// Registers the 45 buffer built-ins in table order.
void Buffer_RegisterBuiltins();

void F_BufferCreate(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferWrite(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferRead(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferPoke(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferPeek(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferSeek(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferCopy(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferCopyStride(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferExists(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferGetType(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferGetAlignment(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferFill(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferGetSize(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferTell(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferResize(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferSizeof(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferGetAddress(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferGetSurface(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferGetSurfaceDepth(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferSetSurface(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferSetSurfaceDepth(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferGetUsedSize(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferSetUsedSize(RValue& result, void* self, void* other, int32_t argc, RValue* args);
