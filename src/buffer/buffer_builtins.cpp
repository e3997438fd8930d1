// Buffer built-ins for files, Base64, hashes and compression.
#include "buffer/buffer_builtins.h"

#include "buffer/buffer.h"
#include "buffer/buffer_internal.h"
#include "buffer/buffer_table.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "vm/args.h"
#include "vm/errors.h"

using buffer_internal::BufferArgument;

namespace {

// Stores a buffer made on the side into a new slot and answers its reference.
void StoreNew(RValue& result, IBuffer* buffer) {
  // The buffer must already be filled when it gets here: callers delete it themselves on failure,
  // so a failed load or decode never takes a slot in the table.
  const int32_t id = Buffer_AllocSlot();
  Buffer_Store(id, buffer);
  Buffer_SetReference(&result, id);
}

// Takes over the block from Compress or Decompress and turns it into a new buffer with the kind
// and alignment of the source. A null block or a count of 0 makes no buffer, and the result keeps
// the -1 reference that both callers set beforehand.
void NewFromBlock(RValue& result, const IBuffer* source, uint8_t* block, int32_t count) {
  if (block == nullptr) return;
  if (count == 0) {
    // A stream that came out empty still has a block, which has to be released here because no
    // buffer will own it.
    MemoryManager::Free(block);
    return;
  }
  // The other kinds keep the block itself as their memory, so it must not be freed or used here
  // after the call.
  const bool fast = source->kind == eBuffer_Fast;
  const int32_t id = Buffer_CreateFromMemory(block, count, !fast, source->kind, source->alignment);
  if (fast) MemoryManager::Free(block);  // the fast buffer copied it
  Buffer_SetReference(&result, id);
}

// buffer_compress / buffer_decompress check their buffer with their own message.
IBuffer* OwnBuffer(const RValue* args, const char* message) {
  // Reads the reference without BufferArgument, so that a missing buffer is reported with the
  // message of the calling built-in.
  const int32_t id = vm::GetArgRef(args, 0, kBufferRefType, false);
  IBuffer* buffer = Buffer_Get(id);
  if (buffer == nullptr) vm::RuntimeError("%s", message);
  return buffer;
}

}  // namespace

void F_BufferSave(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_Free(&result);
  RValue_SetReal(&result, 0.0);
  IBuffer* buffer = BufferArgument(args, 0);
  if (buffer == nullptr) return;
  const char* name = vm::GetArgString(args, 1);
  // The answer stays 0 either way (games compare it with nothing); a failed write says so.
  if (!buffer->Save(name, 0, -1)) LoadSave_WarnWriteFailed("Buffer save", name);
}

// Unlike buffer_save, this leaves the result cell untouched on every path.
void F_BufferSaveExt(RValue&, void*, void*, int32_t, RValue* args) {
  IBuffer* buffer = BufferArgument(args, 0);
  if (buffer == nullptr) return;
  const char* name = vm::GetArgString(args, 1);
  if (!buffer->Save(name, vm::GetArgInt32(args, 2), vm::GetArgInt32(args, 3))) LoadSave_WarnWriteFailed("Buffer save", name);
}

void F_BufferLoad(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_Free(&result);
  RValue_SetReal(&result, -1.0);
  const char* name = vm::GetArgString(args, 0);
  // Starts with no block at all (capacity 0), so the kind has to be grow for Load to make room for
  // the file; alignment 1 keeps the bytes unpadded.
  auto* buffer = new CBuffer(eBuffer_Grow, 1);
  if (!buffer->Load(name, 0, -1, 0)) {
    // The buffer has no id yet, so deleting it here is its whole cleanup, and the script gets the
    // -1 set at the top.
    delete buffer;
    DebugOutputConsole()->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name != nullptr ? name : "");
    return;
  }
  StoreNew(result, buffer);
}

void F_BufferLoadExt(RValue&, void*, void*, int32_t, RValue* args) {
  IBuffer* buffer = BufferArgument(args, 0);
  if (buffer == nullptr) return;
  const char* name = vm::GetArgString(args, 1);
  buffer->Load(name, 0, -1, vm::GetArgInt32(args, 2));
}

// The script passes the file offset, the size and then the offset in the buffer, which is the
// order Load takes them in.
void F_BufferLoadPartial(RValue&, void*, void*, int32_t, RValue* args) {
  IBuffer* buffer = BufferArgument(args, 0);
  if (buffer == nullptr) return;
  const char* name = vm::GetArgString(args, 1);
  const int32_t from = vm::GetArgInt32(args, 2);
  const int32_t size = vm::GetArgInt32(args, 3);
  buffer->Load(name, from, size, vm::GetArgInt32(args, 4));
}

void F_BufferBase64Encode(RValue& result, void*, void*, int32_t, RValue* args) {
  IBuffer* buffer = BufferArgument(args, 0);
  if (buffer == nullptr) return;
  buffer->Base64Encode(&result, vm::GetArgInt32(args, 1), vm::GetArgInt32(args, 2));
}

// The -1 reference is set before the decode, so text that cannot be decoded answers -1 without a
// message from here.
void F_BufferBase64Decode(RValue& result, void*, void*, int32_t, RValue* args) {
  Buffer_SetReference(&result, -1);
  const char* text = vm::GetArgString(args, 0);
  auto* buffer = new CBuffer(eBuffer_Grow, 1);
  if (!buffer->Base64Decode(text, 0, -1)) {
    delete buffer;
    return;
  }
  StoreNew(result, buffer);
}

// Decodes into a buffer the script already has, so no slot is allocated and the buffer stays in
// the table when the decode fails.
void F_BufferBase64DecodeExt(RValue&, void*, void*, int32_t, RValue* args) {
  IBuffer* buffer = BufferArgument(args, 0);
  if (buffer == nullptr) return;
  const char* text = vm::GetArgString(args, 1);
  buffer->Base64Decode(text, vm::GetArgInt32(args, 2), -1);
}

// The buffer method writes the digest straight into the result cell; when the buffer argument is
// bad the cell is left as it came.
void F_BufferMD5(RValue& result, void*, void*, int32_t, RValue* args) {
  IBuffer* buffer = BufferArgument(args, 0);
  if (buffer == nullptr) return;
  buffer->MD5(&result, vm::GetArgInt32(args, 1), vm::GetArgInt32(args, 2));
}

void F_BufferSHA1(RValue& result, void*, void*, int32_t, RValue* args) {
  IBuffer* buffer = BufferArgument(args, 0);
  if (buffer == nullptr) return;
  buffer->SHA1(&result, vm::GetArgInt32(args, 1), vm::GetArgInt32(args, 2));
}

void F_BufferCRC32(RValue& result, void*, void*, int32_t, RValue* args) {
  IBuffer* buffer = BufferArgument(args, 0);
  if (buffer == nullptr) return;
  buffer->CRC32(&result, vm::GetArgInt32(args, 1), vm::GetArgInt32(args, 2));
}

// The failure reference goes in first: a bad buffer, a null block and an empty stream all return
// without touching the result again.
void F_BufferCompress(RValue& result, void*, void*, int32_t, RValue* args) {
  Buffer_SetReference(&result, -1);
  IBuffer* buffer = OwnBuffer(args, "Error in buffer_compress(): Illegal Buffer Index");
  if (buffer == nullptr) return;
  int32_t count = 0;
  uint8_t* block = buffer->Compress(vm::GetArgInt32(args, 1), vm::GetArgInt32(args, 2), &count);
  NewFromBlock(result, buffer, block, count);
}

void F_BufferDecompress(RValue& result, void*, void*, int32_t, RValue* args) {
  Buffer_SetReference(&result, -1);
  IBuffer* buffer = OwnBuffer(args, "Error in buffer_decompress(): Illegal Buffer Index");
  if (buffer == nullptr) return;
  int32_t count = 0;
  uint8_t* block = buffer->Decompress(&count);
  NewFromBlock(result, buffer, block, count);
}
