// Bodies of the buffer built-ins for files, Base64, hashes and compression (registered with the
// other buffer built-ins by the runner's built-in groups). Each is a vm::BuiltinFn: arguments are
// read with the shared getters, buffers with the buffer argument rule (an id outside the table
// reports the invalid reference, then "Illegal Buffer Index %d"). Main thread only.
#pragma once

#include <cstdint>

#include "value/value.h"

void F_BufferSave(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferSaveExt(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferLoad(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferLoadExt(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferLoadPartial(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferBase64Encode(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferBase64Decode(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferBase64DecodeExt(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferMD5(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferSHA1(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferCRC32(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferCompress(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferDecompress(RValue& result, void* self, void* other, int32_t argc, RValue* args);
