/*
 * Turns lists, stacks, queues, priorities, grids and maps into hex text and back. Writing fills a
 * CStream with a version word, the counts and one record per cell, then converts the stream to
 * hex. Reading decodes the hex, picks a record layout from the version word, and checks the
 * declared count against the bytes left before storage is sized from it. In the hex form, a cell
 * that fails to read empties the container, so no half-filled one remains. Maps also take an older
 * plain text form, told apart by a colon as its second character.
 */
#include <cstring>
#include <string>

#include "core/cstream.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "ds/ds_internal.h"
#include "vm/arrays.h"

using ds_internal::CopyInto;
using ds_internal::FreeCells;

namespace {

// Array nesting the reader follows; deeper text is refused rather than recursed into.
constexpr int kMaxDepth = 64;

// The last three follow from the version word; kModeLegacy comes from the caller's flag and
// overrides them. V1 has payloads for reals, strings and arrays alone, and V2 differs from the
// current layout just in how an array starts.
enum ReadMode { kModeCurrent = 0, kModeLegacy = 1, kModeV1 = 2, kModeV2 = 3 };

int64_t Left(const CStream& s) { return s.GetCapacity() - s.GetPosition(); }

// Writes the kind word, then the payload, recursing into arrays. The string "ab" takes 10 bytes:
// kind 4, length 4, text 2. Bits outside kValueKindMask are dropped and do not come back on
// reading.
void WriteValue(CStream& s, const RValue* v) {
  const uint32_t kind = v->kind & kValueKindMask;
  s.WriteInteger(int32_t(kind));
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      s.WriteReal(v->val);
      break;
    case VALUE_STRING: {
      const char* text = RValue_GetStringText(v);
      // The length runs to the first NUL, and null text is stored as length 0.
      const size_t n = text ? std::strlen(text) : 0;
      s.WriteInteger(int32_t(n));
      if (n) s.Write(text, int64_t(n));
      break;
    }
    case VALUE_ARRAY: {
      const RefArray* a = v->arr;
      // A null array is stored like an empty one, so it reads back as an empty array.
      const int32_t n = a ? a->length : 0;
      s.WriteInteger(n);
      for (int32_t i = 0; i < n; ++i) WriteValue(s, &a->items[i]);
      break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      s.WriteInt64(v->v64);
      break;
    case VALUE_INT32:
      s.WriteInteger(v->v32);
      break;
    case VALUE_UNDEFINED:
      break;
    // The kind word is already out and no payload follows. The reader consumes none for an unknown
    // kind either, so the records after it stay aligned.
    default:
      OutputConsole()->Output("Attempting to WriteValue for unsupported type %d\n", int(v->kind));
      break;
  }
}

bool ReadValue(RValue* cell, CStream& s, int mode, int depth);

// A string record: a length checked against the bytes left, then the bytes.
bool ReadString(RValue* cell, CStream& s) {
  const int32_t n = s.ReadInteger();
  // The negative test has to come before the size_t cast below, and the test against the bytes
  // left keeps a damaged length from causing a huge allocation.
  if (n < 0 || n > Left(s)) return false;
  std::string bytes(size_t(n), '\0');
  if (n) s.Read(bytes.data(), n);
  cell->str = RefString_NewLength(bytes.data(), bytes.size());
  cell->flags = 0;
  cell->kind = VALUE_STRING;
  return true;
}

// n values of `mode` into a new array held by `cell`. Each record takes at least 4 bytes.
bool ReadArrayItems(RValue* cell, CStream& s, int32_t n, int mode, int depth) {
  // The product is taken in 64 bits, as a large n times 4 would overflow 32. With 10 bytes left, n
  // = 3 needs at least 12 and is refused before an array is made.
  if (n < 0 || int64_t(n) * 4 > Left(s) || depth >= kMaxDepth) return false;
  vm::Array_MakeEmpty(cell);
  for (int32_t i = 0; i < n; ++i) {
    RValue item;
    RValue_SetUndefined(&item);
    const bool ok = ReadValue(&item, s, mode, depth + 1);
    // In V1 mode ReadValue keeps an unknown kind word whole, so stray high bits are cut off before
    // the item goes into the array.
    item.kind &= kValueKindMask;
    vm::Array_SetElementValue(cell, &item, nullptr, i);
    RValue_Free(&item);
    // Tested after the free, so the item is released on failure too; the partly filled array stays
    // in the cell for the caller to release.
    if (!ok) return false;
  }
  return true;
}

// Rows of a two-level array: per row its length and values.
bool ReadRows(RValue* cell, CStream& s, int32_t rows, int mode, int depth) {
  if (rows < 0 || int64_t(rows) * 4 > Left(s) || depth >= kMaxDepth) return false;
  vm::Array_MakeEmpty(cell);
  for (int32_t r = 0; r < rows; ++r) {
    RValue row;
    RValue_SetUndefined(&row);
    // A row counts as a level of its own, so each nested two-level array uses up two. With
    // kMaxDepth at 64, at most 32 of them can nest.
    const bool ok = ReadArrayItems(&row, s, s.ReadInteger(), mode, depth + 1);
    vm::Array_SetElementValue(cell, &row, nullptr, r);
    RValue_Free(&row);
    if (!ok) return false;
  }
  return true;
}

// Reads one record into a cell that must already hold a valid value, since it is cleared first.
// False comes from a string or array that does not fit or nests too deep; an unknown kind is not a
// failure.
bool ReadValue(RValue* cell, CStream& s, int mode, int depth) {
  RValue_Clear(cell);
  if (mode == kModeLegacy) {
    // A legacy record carries all three parts, kind, real and string, whatever its kind. All are
    // read in this order, even the unused one, to leave the stream at the next record.
    const int32_t kind = s.ReadInteger();
    const double d = s.ReadReal();
    RValue str;
    RValue_SetUndefined(&str);
    if (!ReadString(&str, s)) return false;
    // The plain copy hands the string's reference to the cell, so str is freed just in the other
    // branch. Any kind except string becomes a real here.
    if (kind == VALUE_STRING) {
      *cell = str;
    } else {
      RValue_Free(&str);
      RValue_SetReal(cell, d);
    }
    return true;
  }
  const uint32_t kind = uint32_t(s.ReadInteger());
  cell->kind = kind;
  if (mode == kModeV1) {
    switch (kind) {
      case VALUE_REAL:
        cell->val = s.ReadReal();
        return true;
      case VALUE_STRING:
        return ReadString(cell, s);
      case VALUE_ARRAY:
        return ReadRows(cell, s, s.ReadInteger(), mode, depth);
      default:
        return true;  // the kind word stays, payload 0
    }
  }
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      cell->val = s.ReadReal();
      return true;
    case VALUE_STRING:
      return ReadString(cell, s);
    case VALUE_ARRAY: {
      const int32_t first = s.ReadInteger();
      // In V2 the first word counts rows, and 1 means a flat array whose length follows. Words 1,
      // 3 give a flat array of three items; a first word of 2 gives two rows, each with its own
      // length. In the current layout the first word is the item count itself.
      if (mode == kModeV2 && first != 1) return ReadRows(cell, s, first, mode, depth);
      const int32_t n = mode == kModeV2 ? s.ReadInteger() : first;
      return ReadArrayItems(cell, s, n, mode, depth);
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      cell->v64 = s.ReadInt64();
      return true;
    case VALUE_INT32:
      cell->v32 = s.ReadInteger();
      return true;
    case VALUE_UNDEFINED:
      return true;
    default:
      OutputConsole()->Output("Attempting to ReadValue for unsupported type %d\n", int(kind));
      // The cell becomes undefined and loading goes on with the bytes right after the kind word.
      RValue_SetUndefined(cell);
      return true;
  }
}

// The writers store this pointer in *out without looking at what was there before.
char* Finish(CStream& s) { return s.ConvertToHex(); }

// Decodes the text; false for null text, nothing decoded, or a version outside base+1..base+3.
bool Open(CStream& s, const char* text, int32_t base, bool legacy, int* mode) {
  if (text == nullptr || *text == '\0') return false;
  s.ConvertFromHex(text);
  if (s.GetCapacity() < 1) return false;
  const int32_t version = s.ReadInteger();
  if (version < base + 1 || version > base + 3) return false;
  // With base 300, version 301 selects V1, 302 V2 and 303 the current layout, while 300 and 304
  // were refused above. Legacy text must pass the same version test.
  if (legacy) {
    *mode = kModeLegacy;
  } else {
    *mode = version == base + 1 ? kModeV1 : version == base + 2 ? kModeV2 : kModeCurrent;
  }
  return true;
}

// A declared count of values that the bytes left cannot hold (4 bytes a record at least).
bool CountFits(const CStream& s, int64_t count, int perRecord = 1) {
  // The upper bound is tested before the multiplication, so the product stays within 64 bits. With
  // perRecord 2, 24 bytes left admit 3 pairs but not 4.
  return count >= 0 && count <= 0x7FFFFFFF && count * 4 * perRecord <= Left(s);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void CDS_List::WriteToString(char** out) {
  // Room for the 8-byte header plus 12 bytes per number cell, kind 4 and real 8: three numbers
  // need 44 bytes.
  CStream s(8 + int64_t(m_count) * 12);
  s.WriteInteger(303);
  s.WriteInteger(m_count);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(s, &m_cells[i]);
  *out = Finish(s);
}

bool CDS_List::ReadFromString(const char* text, bool legacy) {
  CStream s;
  int mode = 0;
  if (!Open(s, text, 300, legacy, &mode)) return false;
  // Runs after Open() accepted the text, so null, empty or wrongly versioned text leaves the list
  // as it was. Any later failure leaves it empty.
  Clear();
  // The unsigned step turns a negative count into a large one: -1 becomes 4294967295, which
  // CountFits refuses.
  const int64_t n = uint32_t(s.ReadInteger());
  if (!CountFits(s, n)) return false;
  // m_cells is overwritten next, so the old block has to go first.
  FreeCells(m_cells);
  m_cells = ds_internal::ResizeCells(nullptr, 0, n);
  // The count is set before the cells are read so that Clear() after a failure covers the whole
  // block. This needs ResizeCells to hand out cells that can already be cleared.
  m_capacity = m_count = m_storage = int32_t(n);
  for (int32_t i = 0; i < m_count; ++i) {
    if (!ReadValue(&m_cells[i], s, mode, 0)) {
      Clear();
      return false;
    }
    ds_internal::Proxy_Note(m_proxy, DS_LIST, this, &m_cells[i]);
  }
  return true;
}

void CDS_Stack::WriteToString(char** out) {
  CStream s;
  s.WriteInteger(103);
  s.WriteInteger(m_count);
  // Cells go out by index from 0 and are read back into the same indexes, which keeps the stack's
  // order.
  for (int32_t i = 0; i < m_count; ++i) WriteValue(s, &m_cells[i]);
  *out = Finish(s);
}

bool CDS_Stack::ReadFromString(const char* text, bool legacy) {
  CStream s;
  int mode = 0;
  if (!Open(s, text, 100, legacy, &mode)) return false;
  Clear();
  const int64_t n = uint32_t(s.ReadInteger());
  if (!CountFits(s, n)) return false;
  m_cells = ds_internal::ResizeCells(nullptr, 0, n);
  m_capacity = m_count = m_storage = int32_t(n);
  for (int32_t i = 0; i < m_count; ++i) {
    if (!ReadValue(&m_cells[i], s, mode, 0)) {
      Clear();
      return false;
    }
    ds_internal::Proxy_Note(m_proxy, DS_STACK, this, &m_cells[i]);
  }
  return true;
}

void CDS_Queue::WriteToString(char** out) {
  CStream s;
  s.WriteInteger(203);
  // Tail comes before head, and the reader takes them in that order. All cells up to the capacity
  // are written, used or not, because both indexes are restored as they are instead of being
  // shifted to 0.
  s.WriteInteger(m_tail);
  s.WriteInteger(m_head);
  s.WriteInteger(m_capacity);
  for (int32_t i = 0; i < m_capacity; ++i) WriteValue(s, &m_cells[i]);
  *out = Finish(s);
}

bool CDS_Queue::ReadFromString(const char* text, bool legacy) {
  CStream s;
  int mode = 0;
  if (!Open(s, text, 200, legacy, &mode)) return false;
  Clear();
  // For example, head 2 and tail 5 with capacity 8 pass the test below, while tail 9 is refused.
  const int32_t tail = s.ReadInteger();
  const int32_t head = s.ReadInteger();
  const int64_t cap = uint32_t(s.ReadInteger());
  // Head and tail must lie inside the stored cells, or the queue would read outside them.
  if (!CountFits(s, cap) || head < 0 || tail < head || tail > cap) return false;
  Reserve(int32_t(cap));
  for (int32_t i = 0; i < int32_t(cap); ++i) {
    if (!ReadValue(&m_cells[i], s, mode, 0)) {
      Clear();
      return false;
    }
    ds_internal::Proxy_Note(m_proxy, DS_QUEUE, this, &m_cells[i]);
  }
  // Set once all cells are in, so a failed read does not leave these indexes on a partly filled
  // block.
  m_tail = tail;
  m_head = head;
  return true;
}

void CDS_Priority::WriteToString(char** out) {
  CStream s;
  s.WriteInteger(503);
  s.WriteInteger(m_count);
  // All priorities come first, then all values; entry i of one block belongs to entry i of the
  // other.
  for (int32_t i = 0; i < m_count; ++i) WriteValue(s, &m_priorities[i]);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(s, &m_values[i]);
  *out = Finish(s);
}

bool CDS_Priority::ReadFromString(const char* text, bool legacy) {
  CStream s;
  int mode = 0;
  if (!Open(s, text, 500, legacy, &mode)) return false;
  Clear();
  const int64_t n = uint32_t(s.ReadInteger());
  if (!CountFits(s, n, 2)) return false;
  Grow(int32_t(n));
  // Set ahead of both loops, so Clear() also covers the values when a priority fails to read.
  m_count = int32_t(n);
  for (int32_t i = 0; i < m_count; ++i) {
    if (!ReadValue(&m_priorities[i], s, mode, 0)) {
      Clear();
      return false;
    }
    ds_internal::Proxy_Note(m_proxy, DS_PRIORITY, this, &m_priorities[i]);
  }
  for (int32_t i = 0; i < m_count; ++i) {
    if (!ReadValue(&m_values[i], s, mode, 0)) {
      Clear();
      return false;
    }
    ds_internal::Proxy_Note(m_proxy, DS_PRIORITY, this, &m_values[i]);
  }
  return true;
}

void CDS_Grid::WriteToString(char** out) {
  // Sized for number cells up front (12 bytes each), so a big grid grows its stream rarely.
  CStream s(m_cells ? 12 + int64_t(m_width) * m_height * 12 : 12);
  s.WriteInteger(603);
  s.WriteInteger(m_width);
  s.WriteInteger(m_height);
  // Cells go column by column with y running fastest: (0,0), (0,1), and so on, then (1,0). The
  // reader loops the same way; changing one side alone would scramble the grid.
  if (m_cells)
    for (int32_t x = 0; x < m_width; ++x)
      for (int32_t y = 0; y < m_height; ++y) WriteValue(s, Cell(x, y));
  *out = Finish(s);
}

bool CDS_Grid::ReadFromString(const char* text, bool legacy) {
  CStream s;
  int mode = 0;
  if (!Open(s, text, 600, legacy, &mode)) return false;
  const int32_t w = s.ReadInteger();
  const int32_t h = s.ReadInteger();
  // A zero or negative side counts as no cells. The 64-bit product matters: 65536 by 65536 would
  // wrap to 0 in 32 bits, but here it is 4294967296 and is refused.
  const int64_t n = (w > 0 && h > 0) ? int64_t(w) * h : 0;
  if (!CountFits(s, n)) {
    SetSize(0, 0);
    return false;
  }
  SetSize(w, h);
  if (!m_cells) return true;
  for (int32_t x = 0; x < w; ++x) {
    for (int32_t y = 0; y < h; ++y) {
      if (!ReadValue(Cell(x, y), s, mode, 0)) {
        SetSize(0, 0);
        return false;
      }
      ds_internal::Proxy_Note(m_proxy, DS_GRID, this, Cell(x, y));
    }
  }
  return true;
}

void CDS_Map::WriteToString(char** out) {
  CStream s;
  s.WriteInteger(403);
  // The reader takes exactly this many pairs, so Size() has to agree with the walk below.
  s.WriteInteger(Size());
  for (DsMapEntry* e = FirstEntry(); e; e = NextEntry(e)) {
    WriteValue(s, &e->pair->key);
    WriteValue(s, &e->pair->value);
  }
  *out = Finish(s);
}

bool CDS_Map::ReadFromString(const char* text) {
  // Unlike the other containers, a map is emptied before the text is looked at, so even null text
  // clears it.
  Clear();
  if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
  // A colon is no hex digit, so it cannot stand here in the hex form.
  if (text[1] == ':') return ReadLegacy(text);
  CStream s;
  int mode = 0;
  if (!Open(s, text, 400, false, &mode)) return false;
  const int64_t n = uint32_t(s.ReadInteger());
  if (!CountFits(s, n, 2)) return false;
  for (int64_t i = 0; i < n; ++i) {
    RValue k, v;
    RValue_SetUndefined(&k);
    RValue_SetUndefined(&v);
    const bool ok = ReadValue(&k, s, mode, 0) && ReadValue(&v, s, mode, 0);
    // Key and value are released right after, so the map has to hold its own references.
    if (ok) Add(&k, &v);
    RValue_Free(&k);
    RValue_Free(&v);
    if (!ok) {
      Clear();
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Legacy map text: T:key<sep>value<sep>... with T in 0..3 (bit 0 key string, bit 1 value string).

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The field from p up to the next ':' or ',' or the end; false for a digit that is not hex.
bool ReadField(const char*& p, bool isString, RValue* out) {
  // On return p stands on the separator or the final NUL, which the caller has to step over.
  const char* start = p;
  while (*p && *p != ':' && *p != ',') ++p;
  const size_t len = size_t(p - start);
  if (isString) {
    std::string bytes;
    bytes.reserve(len / 2);
    // Two digits make a byte: 4142 gives "AB". A last unpaired digit is not used.
    for (size_t i = 0; i + 1 < len; i += 2) {
      const int hi = HexDigit(start[i]), lo = HexDigit(start[i + 1]);
      if (hi < 0 || lo < 0) return false;
      bytes.push_back(char(hi << 4 | lo));
    }
    out->str = RefString_NewLength(bytes.data(), bytes.size());
    out->flags = 0;
    out->kind = VALUE_STRING;
    return true;
  }
  // The double's bytes, most significant first; only 16 digits fit, shorter fields leave the low
  // bytes 0.
  uint64_t bits = 0;
  // Both 3FF0000000000000 and the short 3FF give 1.0, as missing digits count as 0.
  for (size_t i = 0; i < 16; ++i) {
    int d = 0;
    if (i < len) {
      d = HexDigit(start[i]);
      if (d < 0) return false;
    }
    bits = bits << 4 | uint64_t(d);
  }
  double value;
  std::memcpy(&value, &bits, sizeof value);
  RValue_SetReal(out, value);
  return true;
}

}  // namespace

// Reads entries until the text ends. "1:6162:3FF" adds key "ab" with value 1.0. On a malformed
// entry it returns false, and the entries before it stay in the map.
bool CDS_Map::ReadLegacy(const char* text) {
  const char* p = text;
  for (;;) {
    const int t = *p - '0';
    // At the end of the text the range test fails first, so p[1] is not read past the NUL.
    if (t < 0 || t > 3 || p[1] != ':') return false;
    p += 2;
    RValue k, v;
    RValue_SetUndefined(&k);
    RValue_SetUndefined(&v);
    if (!ReadField(p, (t & 1) != 0, &k)) return false;
    if (*p == '\0') {  // no value field
      RValue_Free(&k);
      return false;
    }
    ++p;
    if (!ReadField(p, (t & 2) != 0, &v)) {
      RValue_Free(&k);
      return false;
    }
    // Entries go in as they come, without a duplicate check.
    auto* pair = static_cast<DsMapPair*>(MemoryManager::AllocChecked(sizeof(DsMapPair)));
    // The plain copies pass both references to the pair, so k and v are not freed after this.
    pair->key = k;
    pair->value = v;
    Insert(DsMap_HashKey(&pair->key), pair);
    if (*p == '\0') return true;
    // Steps over the separator; text may end with or without one after the last value.
    ++p;
    if (*p == '\0') return true;
  }
}
