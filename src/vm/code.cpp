/*
 * Turns entries of the loaded code chunk into executable records, keeps them in an index table and
 * a linked list, and runs them. The chunk has to be set first, since creating a record reads its
 * bytecode position, source and line table from there. Records point into the chunk instead of
 * copying it, so they must not outlive it. Code_AddEntry fills the table through CCode_Create, and
 * Code_TableFree hands each record back to CCode_Destroy.
 */
#include "vm/code.h"

#include <cstring>
#include <utility>

#include "core/bytes.h"
#include "core/memory_manager.h"
#include "vm/errors.h"
#include "vm/line_map.h"

namespace vm {
namespace {

struct CodeGlobals {
  CodeChunk chunk;
  CCode* head = nullptr;  // list of all live records
  int32_t listCount = 0;
  CCode** table = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  bool oldExec = false;
};

CodeGlobals& G() {
  static CodeGlobals g;
  return g;
}

using bytes::U32;
using bytes::U16;

// A NUL-terminated text at a file offset, or null when it does not end inside the image.
const char* TextAt(const CodeChunk& c, uint32_t offset) {
  if (offset == 0 || offset >= c.fileSize) return nullptr;
  // The search stops at the end of the image, so an unterminated text is refused instead of being
  // read past the file.
  const void* end = std::memchr(c.file + offset, 0, size_t(c.fileSize - offset));
  return end ? reinterpret_cast<const char*>(c.file + offset) : nullptr;
}

// Reads entry `index` into the record; false leaves it without bytecode.
void ReadEntry(const CodeChunk& c, uint32_t index, CCode* code) {
  // Each early return skips the bytecode assignment at the end, though a name or counts read by
  // then stay set. Code_Execute does not run a record without bytecode.
  if (index >= c.entries.size() || !c.file) return;
  const uint64_t at = c.entries[index];
  // An old entry has an 8-byte header with its code right behind it; a newer one has 20 bytes and
  // locates its code by a relative offset.
  const uint64_t head = c.oldFormat ? 8 : 20;
  if (at + head > c.fileSize) return;
  const uint8_t* e = c.file + at;
  if (const char* name = TextAt(c, U32(e))) code->name = name;
  const uint32_t length = U32(e + 4);
  uint64_t start;
  if (c.oldFormat) {
    start = at + 8;
  } else {
    code->localCount = U16(e + 8);
    const uint16_t args = U16(e + 10);
    // The low 13 bits are the argument count and the top three are flags: 0x2002 means two
    // arguments and flag value 1. The constructor flag set by CCode_Create is preserved.
    code->argCount = args & 0x1FFFu;
    code->flags = (code->flags & kCodeConstructor) | uint32_t(args >> 13);
    int32_t rel;
    std::memcpy(&rel, e + 12, 4);
    // The offset counts from its own field, 12 bytes into the entry, and may be negative: an entry
    // at 1000 with -500 has its code at 512.
    const int64_t blob = int64_t(at) + 12 + rel;
    if (blob < 0) return;
    start = uint64_t(blob);
    code->entryOffset = U32(e + 16);
    if (code->entryOffset > length) return;
  }
  if (start + length > c.fileSize) return;
  auto* buf = new VMBuffer;
  buf->length = int32_t(length & 0x7FFFFFFFu);
  buf->code = c.file + start;
  code->bytecode = buf;
}

}  // namespace

void Code_SetChunk(CodeChunk chunk) {
  // The old texts go with their file: a new one (a relaunch) may be given the same addresses.
  for (const char* source : G().chunk.sources) Code_ForgetSource(source);
  G().chunk = std::move(chunk);
}
const CodeChunk& Code_GetChunk() { return G().chunk; }

CCode* CCode_Create(uint32_t codeIndexAndFlag) {
  auto* code = new CCode;
  const int32_t index = int32_t(codeIndexAndFlag & 0x7FFFFFFFu);
  code->kind = 1;
  code->loaded = 1;
  // All ones means no code and is tested on the unmasked value, because masking would turn it into
  // the valid-looking index 0x7FFFFFFF. Such a record reads nothing from the chunk and is not put
  // on the list.
  code->codeIndex = (codeIndexAndFlag == 0xFFFFFFFFu) ? -1 : index;
  code->flags = codeIndexAndFlag & kCodeConstructor;
  code->source = "";
  if (code->codeIndex >= 0) {
    const CodeChunk& c = G().chunk;
    ReadEntry(c, uint32_t(index), code);
    if (size_t(index) < c.sources.size() && c.sources[size_t(index)]) code->source = c.sources[size_t(index)];
    if (size_t(index) < c.lineTables.size() && c.lineTables[size_t(index)].size() >= 2) {
      code->lineTable = c.lineTables[size_t(index)].data();
      // The table holds pairs of words, so six words make three entries.
      code->lineCount = int32_t(c.lineTables[size_t(index)].size() / 2);
    }
    code->next = G().head;
    code->prev = nullptr;
    if (G().head) G().head->prev = code;
    G().head = code;
    code->detached = 0;
    ++G().listCount;
  }
  return code;
}

void CCode_Destroy(CCode* code) {
  if (!code) return;
  if (!code->detached) {
    if (code->prev) code->prev->next = code->next;
    else if (G().head == code) G().head = code->next;
    if (code->next) code->next->prev = code->prev;
    code->next = code->prev = nullptr;
    --G().listCount;
  }
  if (code->bytecode) {
    // The buffer is released while it still exists, and only then deleted.
    VM_ReleaseBuffer(code->bytecode);
    delete code->bytecode;
  }
  RValue_Free(&code->constant);
  delete code;
}

CCode* Code_ListHead() { return G().head; }
int32_t Code_ListCount() { return G().listCount; }

int32_t Code_AddEntry(int32_t codeIndex) {
  CodeGlobals& g = G();
  if (g.count >= g.capacity) {
    // Grows by half, rounded up: 5 becomes 8. An empty table starts at the chunk's entry count,
    // and the next check guarantees at least one free slot when that count is zero.
    int32_t cap = (g.capacity * 3 + 1) / 2;
    if (cap == 0) cap = int32_t(g.chunk.entries.size());
    if (cap <= g.count) cap = g.count + 1;
    g.table = static_cast<CCode**>(MemoryManager::ReAlloc(g.table, uint64_t(cap) * sizeof(CCode*)));
    g.capacity = cap;
  }
  // An entry without code still takes a slot, as null, so later indices do not shift.
  const bool noCode = codeIndex == -1 || !g.chunk.file;
  g.table[g.count] = noCode ? nullptr : CCode_Create(uint32_t(codeIndex));
  return g.count++;
}

CCode* Code_TableGet(int32_t index) {
  return index >= 0 && index < G().count ? G().table[index] : nullptr;
}
int32_t Code_TableCount() { return G().count; }
int32_t Code_TableCapacity() { return G().capacity; }

void Code_TableFree() {
  CodeGlobals& g = G();
  for (int32_t i = 0; i < g.count; ++i) CCode_Destroy(g.table[i]);
  MemoryManager::Free(g.table);
  g.table = nullptr;
  g.count = g.capacity = 0;
}

void Code_SetOldExec(bool on) { G().oldExec = on; }

bool Code_Execute(void* self, void* other, CCode* code, RValue* result) {
  if (G().oldExec || !code) return true;
  // Cleared before the run, so an error flag seen afterwards was raised during it.
  RuntimeError_Occurred() = false;
  if (code->kind == 1 || code->kind == 2) {
    if (code->bytecode && code->bytecode->length >= 1)
      VMExec(code, self, other, result, nullptr, VM_CurrentArgCount(), VM_CurrentArgs());
  } else if (code->kind == 3 && result) {
    RValue_Assign(result, &code->constant);
  }
  return true;
}

// Binary search for the last entry at or before the offset, which needs entries sorted by offset.
// With entries at 0, 8 and 20, offset 12 first finds 8, then rejects 20 and returns the entry for
// 8. An offset before the first entry gives null.
const uint32_t* Code_LineEntry(const CCode* code, int32_t offset) {
  if (!code || !code->lineTable || code->lineCount <= 0) return nullptr;
  const uint32_t* found = nullptr;
  int32_t lo = 0, hi = code->lineCount - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (code->lineTable[2 * mid] <= uint32_t(offset)) {
      found = code->lineTable + 2 * mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

}  // namespace vm
