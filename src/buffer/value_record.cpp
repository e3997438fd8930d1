/*
 * Writes script values to a buffer as records, a kind word followed by that kind's payload, and
 * reads them back; saving and loading the globals is built on these records. Serialise and
 * Deserialise recurse through arrays under the same depth limit. Variable_Global_Save and
 * Variable_Global_Read must keep one order: slot count and values, declaration flags, then named
 * entries as slot and value. Loading collects everything in a SavedGlobals and applies it only
 * after a complete read, so truncated data leaves the live globals alone. Variable_Global_SetCount
 * must have run before either direction.
 */
#include "buffer/value_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "buffer/buffer.h"
#include "core/memory_manager.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/variables.h"

namespace {

// Set from the code chunk by every load, so a new game never sees the last one's count.
int32_t g_GlobalCount = 0;

// Passes the number as a double, which holds every 32-bit integer exactly. 64-bit integers go
// through Buffer_WriteUInt64 instead.
bool WriteNumber(IBuffer* b, int32_t type, double d) {
  RValue cell;
  RValue_SetReal(&cell, d);
  return b->Write(type, &cell) == kBufferOk;
}

// Reads one fixed-width item; false at the end of the data.
bool ReadItem(IBuffer* b, int32_t type, RValue* out) {
  RValue_SetUndefined(out);
  const int32_t width = Buffer_SizeOf(type);
  // Rounds the position up to the alignment, as the item starts there: position 5 with alignment 4
  // gives (5 + 3) & ~3 = 8. The mask works only for powers of two. A wrap buffer has no end to
  // check against.
  const int64_t at = (int64_t(b->position) + b->alignment - 1) & ~int64_t(b->alignment - 1);
  if (b->kind != eBuffer_Wrap && at + width > b->capacity) return false;
  return b->Read(type, out) == kBufferOk;
}

// Accepts the item as an int32 cell or as a real one. On failure *n keeps its old value.
bool ReadS32(IBuffer* b, int32_t* n) {
  RValue cell;
  if (!ReadItem(b, eBuffer_S32, &cell)) return false;
  *n = RValue_GetKind(&cell) == VALUE_INT32 ? cell.v32 : int32_t(cell.val);
  return true;
}

// Takes the 64 bits straight from the cell, without a conversion through double that could round
// them.
bool ReadU64(IBuffer* b, int64_t* v) {
  RValue cell;
  if (!ReadItem(b, eBuffer_U64, &cell)) return false;
  *v = cell.v64;
  return true;
}

bool ReadF64(IBuffer* b, double* d) {
  RValue cell;
  if (!ReadItem(b, eBuffer_F64, &cell)) return false;
  *d = cell.val;
  return true;
}

// For a wrap buffer the answer is so large that each count check passes. Alignment padding is not
// subtracted, so the checks that use this are only a first bound.
int64_t BytesLeft(const IBuffer* b) { return b->kind == eBuffer_Wrap ? INT64_MAX : int64_t(b->capacity) - b->position; }

// path holds the arrays being written right now, from the outermost inwards, and its size is the
// depth. A false return can leave part of a record in the buffer.
bool Serialise(const RValue* v, IBuffer* b, std::vector<const RefArray*>& path) {
  if (path.size() >= size_t(kValueRecordMaxDepth)) return false;
  const uint32_t word = v->kind;
  if (!WriteNumber(b, eBuffer_U32, double(word))) return false;
  switch (word) {
    case VALUE_REAL:
      return WriteNumber(b, eBuffer_F64, v->val);
    case VALUE_BOOL:
      return WriteNumber(b, eBuffer_F64, v->val);
    case VALUE_STRING: {
      // No record, or a record without text, is written as the text "\x04" (WriteString of null).
      RValue none;
      RValue_SetUndefined(&none);
      const char* text = RValue_GetStringText(v);
      // Compares addresses, not characters: a string whose own text merely reads like the text of
      // undefined is still written in full.
      if (v->str == nullptr || text == RValue_GetStringText(&none)) text = nullptr;
      return b->WriteString(text) == kBufferOk;
    }
    // With alignment 1, an array of a real and an int32 takes 28 bytes: 4 for the kind, 4 for the
    // count, 4 + 8 for the real and 4 + 4 for the int32.
    case VALUE_ARRAY: {
      const RefArray* a = v->arr;
      const int32_t count = a != nullptr ? a->length : 0;
      if (!Buffer_WriteInt32(b, count)) return false;
      if (count == 0) return true;
      // Only enclosing arrays are searched, so one that appears twice side by side is written
      // twice and reads back as two separate arrays.
      if (std::find(path.begin(), path.end(), a) != path.end()) return false;  // contains itself
      path.push_back(a);
      for (int32_t i = 0; i < count; ++i) {
        if (!Serialise(&a->items[i], b, path)) return false;
      }
      path.pop_back();
      return true;
    }
    case VALUE_PTR: case VALUE_INT64: case VALUE_REF:
      return Buffer_WriteUInt64(b, uint64_t(v->v64));
    case VALUE_INT32:
      return Buffer_WriteInt32(b, v->v32);
    default:
      return true;  // the kind word alone
  }
}

bool Deserialise(RValue* target, IBuffer* b, int depth) {
  // Overwrites the target without freeing it, so it must own nothing on entry. The flags are left
  // to the caller.
  target->v64 = 0;
  target->kind = VALUE_UNDEFINED;
  if (depth >= kValueRecordMaxDepth) return false;
  int32_t word = 0;
  // The kind was written as u32 and is read as s32; the bits are the same, and the cast in the
  // switch restores them.
  if (!ReadS32(b, &word)) return false;
  switch (uint32_t(word)) {
    case VALUE_REAL: case VALUE_BOOL: {
      double d;
      if (!ReadF64(b, &d)) return false;
      target->val = d;
      target->kind = uint32_t(word);
      return true;
    }
    case VALUE_STRING: {
      // The text must end inside the data.
      if (b->kind != eBuffer_Wrap) {
        const int64_t at = (int64_t(b->position) + b->alignment - 1) & ~int64_t(b->alignment - 1);
        // The terminator is looked for before ReadString runs, so a text cut off by the end of the
        // data fails here.
        if (at >= b->capacity || std::memchr(b->data + at, 0, size_t(b->capacity - at)) == nullptr) return false;
      }
      char* text = b->ReadString();
      if (text == nullptr) return false;
      SetValueString(target, text);
      MemoryManager::Free(text);
      return true;
    }
    case VALUE_ARRAY: {
      int32_t count = 0;
      if (!ReadS32(b, &count)) return false;
      if (count < 0) count = 0;
      // Stops a damaged count before the loop: 1,000,000 elements with 100 bytes left would need
      // at least 4,000,000.
      if (int64_t(count) * 4 > BytesLeft(b)) return false;  // every element takes four bytes at least
      vm::Array_MakeEmpty(target);
      if (count == 0) return true;
      GC_PushContainer(target->arr->object);
      // A failure is kept in ok instead of returned at once, so the container pushed above is
      // popped in that case too.
      bool ok = true;
      for (int32_t i = 0; i < count && ok; ++i) {
        RValue element;
        element.flags = 0;
        ok = Deserialise(&element, b, depth + 1);
        if (ok) vm::Array_SetElement(target, &element, nullptr, i);
        // Needed after a failed read as well, when the element may be a nested array that is
        // already partly filled.
        RValue_Free(&element);
      }
      GC_PopContainer();
      return ok;
    }
    case VALUE_PTR: case VALUE_INT64: case VALUE_REF: {
      int64_t v;
      if (!ReadU64(b, &v)) return false;
      // A pointer from another run names nothing here.
      target->v64 = uint32_t(word) == VALUE_PTR ? 0 : v;
      target->kind = uint32_t(word);
      return true;
    }
    case VALUE_INT32: {
      int32_t n;
      if (!ReadS32(b, &n)) return false;
      target->v64 = 0;
      target->v32 = n;
      target->kind = VALUE_INT32;
      return true;
    }
    case VALUE_UNDEFINED: case VALUE_NULL:
      target->kind = uint32_t(word);
      return true;
    case VALUE_VEC3: case VALUE_OBJECT: case VALUE_VEC4: case VALUE_VEC44: case VALUE_ACCESSOR: case VALUE_ITERATOR:
      return true;  // nothing behind the kind: undefined is the safe reading
    default:
      target->kind = uint32_t(word);  // the unset marker, or a word with higher bits
      return true;
  }
}

}  // namespace

bool Buffer_WriteInt32(IBuffer* buffer, int32_t n) { return WriteNumber(buffer, eBuffer_S32, double(n)); }

// Uses an int64 cell because a double would round large values: 9007199254740993 would become
// 9007199254740992.
bool Buffer_WriteUInt64(IBuffer* buffer, uint64_t n) {
  RValue cell;
  cell.v64 = int64_t(n);
  cell.flags = 0;
  cell.kind = VALUE_INT64;
  return buffer->Write(eBuffer_U64, &cell) == kBufferOk;
}
bool Buffer_WriteBool(IBuffer* buffer, bool b) { return WriteNumber(buffer, eBuffer_S32, b ? 1.0 : 0.0); }

bool Value_Serialise(const RValue* value, IBuffer* buffer) {
  std::vector<const RefArray*> path;
  return Serialise(value, buffer, path);
}

// On failure the target ends as undefined, with any partly read array released. Like Deserialise,
// it does not free what the target held before.
bool Value_Deserialise(RValue* target, IBuffer* buffer) {
  if (Deserialise(target, buffer, 0)) return true;
  RValue_Free(target);
  RValue_SetUndefined(target);
  return false;
}

void Variable_Global_SetCount(int32_t count) { g_GlobalCount = count < 0 ? 0 : count; }
int32_t Variable_Global_GetCount() { return g_GlobalCount; }

// A failed write returns false with the buffer partly filled. The named count is taken after the
// slot loop, so whatever GetOrAddVar adds to the map is included.
bool Variable_Global_Save(IBuffer* b) {
  CScriptObject* global = vm::Global_Object();
  if (!Buffer_WriteInt32(b, g_GlobalCount)) return false;
  for (int32_t i = 0; i < g_GlobalCount; ++i) {
    if (!Value_Serialise(global->GetOrAddVar(i), b)) return false;
  }
  const uint32_t d = vm::Global_DeclarationCount();
  if (!Buffer_WriteInt32(b, int32_t(d))) return false;
  const uint8_t* flags = vm::Global_Declarations();
  for (uint32_t i = 0; i < d; ++i) {
    if (!Buffer_WriteInt32(b, flags[i] != 0 ? 1 : 0)) return false;
  }
  VarMap* map = global->Map();
  const int32_t m = map != nullptr ? map->count() : 0;
  if (!Buffer_WriteInt32(b, m)) return false;
  if (map == nullptr) return true;
  bool ok = true;
  map->ForEach([&](uint32_t slot, RValue* cell) {
    // The callback cannot stop ForEach, so after the first failure the remaining entries are
    // passed over here.
    if (!ok) return;
    ok = Buffer_WriteInt32(b, int32_t(slot));
    if (!ok) return;
    if (RValue_GetKind(cell) == VALUE_UNSET) {
      // An unset global named like a built-in function saves as that function's method value.
      RValue value;
      RValue_SetUndefined(&value);
      vm::Global_GetVariable(int32_t(slot), vm::kNoArrayIndex, &value, false, false);
      ok = Value_Serialise(&value, b);
      RValue_Free(&value);
    } else {
      ok = Value_Serialise(cell, b);
    }
  });
  return ok;
}

// The saved values belong to this object; Variable_Global_Apply only assigns from them, so they
// are released here whether or not they were applied.
SavedGlobals::~SavedGlobals() {
  for (RValue& v : slots) RValue_Free(&v);
  for (auto& n : named) RValue_Free(&n.second);
}

bool Variable_Global_Read(IBuffer* b, SavedGlobals* out) {
  int32_t g = 0;
  if (!ReadS32(b, &g)) return false;
  // The counts must match exactly. As the stored count is never negative, g is known to be at
  // least 0 from here on.
  if (g != g_GlobalCount) {
    out->formatChanged = true;
    return false;
  }
  if (int64_t(g) * 4 > BytesLeft(b)) return false;
  out->slots.reserve(size_t(g));
  for (int32_t i = 0; i < g; ++i) {
    RValue value;
    RValue_SetUndefined(&value);
    const bool ok = Value_Deserialise(&value, b);
    // Stored before ok is tested, so the vector's entry is the one that gets released; the local
    // is not freed.
    out->slots.push_back(value);
    if (!ok) return false;
  }
  int32_t d = 0;
  if (!ReadS32(b, &d) || d < 0 || int64_t(d) * 4 > BytesLeft(b)) return false;
  out->declared.resize(size_t(d));
  for (int32_t i = 0; i < d; ++i) {
    RValue cell;
    if (!ReadItem(b, eBuffer_S32, &cell)) return false;
    out->declared[size_t(i)] = vm::GetArgBool(&cell, 0) ? 1 : 0;
  }
  int32_t m = 0;
  // Each named entry takes at least 8 bytes, 4 for the slot and 4 for the kind word.
  if (!ReadS32(b, &m) || m < 0 || int64_t(m) * 8 > BytesLeft(b)) return false;
  CScriptObject* global = vm::Global_Object();
  // A different number of named globals is only noted, and reading goes on.
  out->namedCountChanged = m != (global->Map() != nullptr ? global->Map()->count() : 0);
  out->named.reserve(size_t(m));
  for (int32_t i = 0; i < m; ++i) {
    int32_t slot = 0;
    if (!ReadS32(b, &slot)) return false;
    RValue value;
    RValue_SetUndefined(&value);
    const bool ok = Value_Deserialise(&value, b);
    out->named.emplace_back(slot, value);
    if (!ok) return false;
  }
  return true;
}

void Variable_Global_Apply(const SavedGlobals& saved) {
  CScriptObject* global = vm::Global_Object();
  auto assign = [&](int32_t slot, const RValue* value) {
    GC_PushContainer(global);
    RValue* cell = global->GetOrAddVar(slot);
    // The collector's keep-alive container lives in a named global; its record reads back as
    // undefined, and losing it would let the collector free every object it keeps.
    if (GC_KeepAliveRoot() && RValue_GetKind(cell) == VALUE_OBJECT &&
        cell->obj == static_cast<CScriptObject*>(GC_KeepAliveRoot())) {
      GC_PopContainer();
      return;
    }
    // Read before the assignment and put back after it, so the cell keeps its own flags rather
    // than those of the saved value. An unset cell gets 7.
    const uint32_t flags = RValue_GetKind(cell) == VALUE_UNSET ? 7u : cell->flags;
    RValue_Assign(cell, value);
    cell->flags = flags;
    GC_PopContainer();
  };
  for (size_t i = 0; i < saved.slots.size(); ++i) assign(int32_t(i), &saved.slots[i]);
  vm::Global_DeclarationsResize(uint32_t(saved.declared.size()));
  // Fetched after the resize, which may have replaced the array.
  uint8_t* flags = vm::Global_Declarations();
  for (size_t i = 0; i < saved.declared.size(); ++i) flags[i] = saved.declared[i];
  // Named entries come last, so a slot that also appears in the numbered part ends with its named
  // value.
  for (const auto& [slot, value] : saved.named) assign(slot, &value);
}

bool Variable_Global_Load(IBuffer* b) {
  SavedGlobals saved;
  const bool ok = Variable_Global_Read(b, &saved);
  // A changed named count is reported, yet if the report returns and the read was complete, the
  // values are still applied. A changed slot count also makes the read fail, so nothing is
  // applied.
  if (saved.formatChanged || saved.namedCountChanged) vm::RuntimeError("Save game format has changed");
  if (!ok) return false;
  Variable_Global_Apply(saved);
  return true;
}
