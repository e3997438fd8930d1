// Measuring, reading and searching texts: string_length, string_byte_length, string_char_at,
// string_ord_at, string_byte_at, string_set_byte_at, string_pos(_ext), string_last_pos(_ext),
// string_count, string_starts_with and string_ends_with. Positions count characters from 1; only
// the byte built-ins count bytes. Searches compare bytes at character starts.
#include <algorithm>
#include <cstring>
#include <string>

#include "builtins/builtins_internal.h"
#include "builtins/string_text_internal.h"
#include "vm/errors.h"

namespace builtins {
namespace {

// Code point of the character at off; a character cut short by the end gives its lead byte.
uint32_t DecodeAt(const char* p, size_t n, size_t off) {
  const auto* b = reinterpret_cast<const uint8_t*>(p + off);
  const size_t len = CharLen(p, n, off);
  if (len < LeadLength(b[0])) return b[0];
  switch (len) {
    case 1: return b[0];
    case 2: return (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
    case 3: return (b[0] & 0x0Fu) << 12 | (b[1] & 0x3Fu) << 6 | (b[2] & 0x3Fu);
    default: return (b[0] & 7u) << 18 | (b[1] & 0x3Fu) << 12 | (b[2] & 0x3Fu) << 6 | (b[3] & 0x3Fu);
  }
}

// The cursor after max(pos - 1, 0) characters; false when the end came first.
bool SkipTo(const TextArg& t, Cursor& c, int32_t pos) {
  const int64_t k = std::max<int64_t>(int64_t(pos) - 1, 0);
  return SkipFromStart(t, c, k) == k;
}

// 1-based position of the last match at a character start whose position is at most limit.
int64_t LastMatch(const char* p, size_t n, const char* sub, size_t m, int64_t limit) {
  int64_t best = 0;
  Cursor c;
  while (NextMatch(p, n, c, sub, m) && c.index + 1 <= limit) {
    best = c.index + 1;
    c.off += CharLen(p, n, c.off);
    ++c.index;
  }
  return best;
}

}  // namespace

void F_StringLength(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  const int64_t count = t.record && t.n >= kIndexedText ? IndexedCharCount(t.record) : LeadBytes(t.p, t.n);
  SetReal(result, double(count));
}

void F_StringByteLength(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  SetReal(result, double(t.n));
}

void F_StringCharAt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  Cursor c;
  if (!SkipTo(t, c, IntArg(args, argc, 1)) || c.off == t.n) {
    SetText(result, "", 0);
    return;
  }
  SetText(result, t.p + c.off, CharLen(t.p, t.n, c.off));
}

void F_StringOrdAt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  Cursor c;
  if (!SkipTo(t, c, IntArg(args, argc, 1))) SetReal(result, -1);
  else SetReal(result, c.off == t.n ? 0 : double(DecodeAt(t.p, t.n, c.off)));
}

// Past the end reads the last byte; the empty text has none and answers 0.
void F_StringByteAt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  const int64_t pos = IntArg(args, argc, 1);
  if (t.n == 0) {
    SetReal(result, 0);
    return;
  }
  const size_t i = size_t(std::min<int64_t>(std::max<int64_t>(pos - 1, 0), int64_t(t.n) - 1));
  SetReal(result, uint8_t(t.p[i]));
}

void F_StringSetByteAt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  const int64_t i = int64_t(IntArg(args, argc, 1)) - 1;
  const int32_t value = IntArg(args, argc, 2);
  if (i < 0 || i >= int64_t(t.n)) {
    vm::RuntimeError("string_set_byte_at : index beyond end of string");
    SetText(result, t.p, t.n);
    return;
  }
  std::string copy(t.p, t.n);
  copy[size_t(i)] = char(value & 0xFF);
  // A stored zero ends the text there.
  SetText(result, copy.data(), (value & 0xFF) == 0 ? size_t(i) : copy.size());
}

void F_StringPos(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg sub(args, argc, 0), t(args, argc, 1);
  if (t.n < sub.n) return SetReal(result, 0);
  if (sub.n == 0) return SetReal(result, 1);
  Cursor c;
  SetReal(result, NextMatch(t.p, t.n, c, sub.p, sub.n) ? double(c.index + 1) : 0);
}

void F_StringPosExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg sub(args, argc, 0), t(args, argc, 1);
  const int32_t start = IntArg(args, argc, 2);
  if (start < 0 || t.n < sub.n) return SetReal(result, 0);
  Cursor c;
  SkipTo(t, c, std::max(start, 1));
  if (sub.n == 0) return SetReal(result, double(c.index + 1));
  SetReal(result, NextMatch(t.p, t.n, c, sub.p, sub.n) ? double(c.index + 1) : 0);
}

void F_StringLastPos(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg sub(args, argc, 0), t(args, argc, 1);
  if (t.n < sub.n || t.n == 0) return SetReal(result, 0);
  if (sub.n == 0) return SetReal(result, double(CharCount(t.p, t.n)));
  SetReal(result, double(LastMatch(t.p, t.n, sub.p, sub.n, INT64_MAX)));
}

void F_StringLastPosExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg sub(args, argc, 0), t(args, argc, 1);
  const int32_t start = IntArg(args, argc, 2);
  if (start < 0 || t.n < sub.n) return SetReal(result, 0);
  const int64_t first = std::max(start, 1);
  // An empty text matches at the first candidate: that character, or the end of a shorter text.
  if (sub.n == 0) return SetReal(result, double(std::min(first, CharCount(t.p, t.n) + 1)));
  SetReal(result, double(LastMatch(t.p, t.n, sub.p, sub.n, first)));
}

// Matches may overlap: every character start is a candidate.
void F_StringCount(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg sub(args, argc, 0), t(args, argc, 1);
  if (t.n == 0 || t.n < sub.n) return SetReal(result, 0);
  if (sub.n == 0) return SetReal(result, double(CharCount(t.p, t.n)));
  int64_t count = 0;
  Cursor c;
  while (NextMatch(t.p, t.n, c, sub.p, sub.n)) {
    ++count;
    c.off += CharLen(t.p, t.n, c.off);
    ++c.index;
  }
  SetReal(result, double(count));
}

void F_StringStartsWith(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0), prefix(args, argc, 1);
  SetBool(result, t.n >= prefix.n && std::memcmp(t.p, prefix.p, prefix.n) == 0);
}

void F_StringEndsWith(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0), suffix(args, argc, 1);
  SetBool(result, t.n >= suffix.n && std::memcmp(t.p + t.n - suffix.n, suffix.p, suffix.n) == 0);
}

}  // namespace builtins
