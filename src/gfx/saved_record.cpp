/*
 * Moves the typed values of a saved record through an IBuffer, boxing numbers in an RValue to
 * write them and unboxing them with the vm argument getters. Reads have to follow the order and
 * types of the writes; Real and Flag each consume an S32.
 */
#include "gfx/saved_record.h"

#include "buffer/buffer.h"
#include "core/memory_manager.h"
#include "vm/args.h"

namespace {

void WriteNumber(IBuffer* b, int32_t type, double v) {
  RValue cell;
  // A double holds every s32, u32 and f32 value exactly, so this detour loses nothing.
  RValue_SetReal(&cell, v);
  b->Write(type, &cell);
}

}  // namespace

void SaveWriter::S32(int32_t v) { WriteNumber(buffer, eBuffer_S32, v); }
void SaveWriter::U32(uint32_t v) { WriteNumber(buffer, eBuffer_U32, v); }
void SaveWriter::F32(float v) { WriteNumber(buffer, eBuffer_F32, v); }
void SaveWriter::Str(const char* text) { buffer->WriteString(text); }
void SaveWriter::Matrix16(const float* m) {
  for (int i = 0; i < 16; ++i) F32(m[i]);
}

static bool ReadCell(SaveReader& r, int32_t type, RValue* cell) {
  RValue_SetUndefined(cell);
  if (!r.ok) return false;
  if (r.buffer->Read(type, cell) != kBufferOk || RValue_GetKind(cell) == VALUE_UNDEFINED) {
    RValue_Clear(cell);
    r.ok = false;
    return false;
  }
  return true;
}

int32_t SaveReader::S32() {
  RValue c;
  if (!ReadCell(*this, eBuffer_S32, &c)) return 0;
  return vm::GetArgInt32(&c, 0);
}

uint32_t SaveReader::U32() {
  RValue c;
  if (!ReadCell(*this, eBuffer_U32, &c)) return 0;
  return vm::GetArgUInt32(&c, 0);
}

float SaveReader::F32() {
  RValue c;
  if (!ReadCell(*this, eBuffer_F32, &c)) return 0;
  return vm::GetArgFloat(&c, 0);
}

double SaveReader::Real() {
  RValue c;
  if (!ReadCell(*this, eBuffer_S32, &c)) return 0;
  return vm::GetArgReal(&c, 0);
}

bool SaveReader::Flag() {
  RValue c;
  if (!ReadCell(*this, eBuffer_S32, &c)) return false;
  return vm::GetArgBool(&c, 0);
}

std::string SaveReader::Str() {
  if (!ok) return {};
  const int32_t before = buffer->position;
  char* text = buffer->ReadString();
  // ReadString reports no status, so a position that did not move is taken as a missing string.
  if (buffer->position == before) ok = false;
  std::string out = text ? text : "";
  if (text) MemoryManager::Free(text);
  return out;
}

void SaveReader::Matrix16(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = F32();
}

bool SaveReader::Count(int32_t* out, int32_t limit) {
  const int32_t n = S32();
  // The limit itself is allowed: with a limit of 100, 100 passes while 101 and -1 fail. A failed
  // count is stored as 0, so a loop over it does not run.
  if (!ok || n < 0 || n > limit) {
    ok = false;
    *out = 0;
    return false;
  }
  *out = n;
  return true;
}
