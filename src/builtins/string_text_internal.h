// Text primitives of the string built-ins: text arguments as byte ranges, whole characters sized by
// their lead byte, a cursor that steps characters (16 ASCII bytes at a time where it can), searches
// that only accept character starts, and string results.
//
// Texts are never validated. A character's length comes from its first byte alone and is cut at
// the end of the text, so no character ever reaches past it; every range below is bounded by the
// text's byte length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "value/value.h"

namespace builtins {

// The bytes of a text argument: a string's own (its recorded length), else the text form of the
// value (ValueToString rules; kinds without one raise the String getter's error). An argument past
// argc is the empty text.
class TextArg {
 public:
  TextArg(const RValue* args, int32_t argc, int32_t n);
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;

  const char* p = "";
  size_t n = 0;
  RefString* record = nullptr;  // the string whose text p is, when the argument is one

 private:
  std::string own_;
};

// A number argument read as int32, 0 past argc.
int32_t IntArg(const RValue* args, int32_t argc, int32_t n);

inline size_t LeadLength(uint8_t b) { return b < 0x80 ? 1 : ((b & 0xF8) == 0xF0 ? 4 : ((b & 0x20) ? 3 : 2)); }
// Byte length of the character at off (< n), cut at the end of the text.
inline size_t CharLen(const char* p, size_t n, size_t off) {
  const size_t l = LeadLength(uint8_t(p[off]));
  return l < n - off ? l : n - off;
}
inline bool Ascii16(const char* p) {
  uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return ((a | b) & 0x8080808080808080ull) == 0;
}

// A character start and its 0-based number.
struct Cursor {
  size_t off = 0;
  int64_t index = 0;
};

// Length of the ASCII prefix of the n bytes at p (vector loads where the CPU has them).
size_t AsciiPrefix(const char* p, size_t n);

// Steps whole characters until the cursor is at or past target (<= n).
inline void StepTo(const char* p, size_t n, Cursor& c, size_t target) {
  while (c.off < target) {
    if (uint8_t(p[c.off]) >= 0x80) {
      c.off += CharLen(p, n, c.off);
      ++c.index;
      continue;
    }
    const size_t k = AsciiPrefix(p + c.off, target - c.off);
    c.off += k;
    c.index += int64_t(k);
  }
}

// Steps up to k characters, stopping at the end; the number stepped.
inline int64_t Skip(const char* p, size_t n, Cursor& c, int64_t k) {
  const int64_t from = c.index;
  while (k > 0 && c.off < n) {
    if (uint8_t(p[c.off]) >= 0x80) {
      c.off += CharLen(p, n, c.off);
      ++c.index;
      --k;
      continue;
    }
    const size_t run = AsciiPrefix(p + c.off, std::min<uint64_t>(uint64_t(k), n - c.off));
    c.off += run;
    c.index += int64_t(run);
    k -= int64_t(run);
  }
  return c.index - from;
}

inline int64_t CharCount(const char* p, size_t n) {
  Cursor c;
  return Skip(p, n, c, INT64_MAX);
}

// Long texts keep their character positions beside their string records (string_index.cpp), so
// that counting or finding characters does not walk the whole text on every call. Shorter texts
// are walked: that costs less than the lookup.
inline constexpr size_t kIndexedText = 512;
// string_length's count (the bytes that do not continue a character) of a record's text.
int64_t IndexedCharCount(RefString* s);
// A cursor on the walk Skip takes from the start, at or before character k and less than a few
// hundred characters before it.
Cursor IndexedSeek(RefString* s, int64_t k);
// Bytes that do not continue a character (string_length's count).
int64_t LeadBytes(const char* p, size_t n);

// Steps k characters from the start of the text, as Skip does; the number stepped.
inline int64_t SkipFromStart(const TextArg& t, Cursor& c, int64_t k) {
  c = Cursor{};
  if (t.record && t.n >= kIndexedText && k > 0) c = IndexedSeek(t.record, k);
  Skip(t.p, t.n, c, k - c.index);
  return c.index;
}

// First occurrence of the m (> 0) bytes of s in the hn bytes at h, null for none.
const char* FindBytes(const char* h, size_t hn, const char* s, size_t m);

// Moves the cursor to the first character start at or after it where the m (> 0) bytes of sub
// follow; false (cursor somewhere after its start) when there is none.
bool NextMatch(const char* p, size_t n, Cursor& c, const char* sub, size_t m);

// The result cell becomes a new string of the bytes; results past the 2^31 - 1 bytes a string
// record can hold are refused with a runtime error naming the built-in and give the empty text.
void SetText(RValue& result, const char* p, size_t n);
inline void SetText(RValue& result, const std::string& s) { SetText(result, s.data(), s.size()); }
inline constexpr uint64_t kMaxTextBytes = 0x7FFFFFFFu;
// SetText's refusal of a result past kMaxTextBytes, for a length known before the text is built.
void RefuseTooLong(RValue& result);
// The result cell becomes a new string of n (<= kMaxTextBytes) bytes for the caller to fill.
char* SetTextSpace(RValue& result, size_t n);

// A new string record of the bytes (n < 2^31).
inline RefString* NewText(const char* p, size_t n) { return RefString_NewLength(n ? p : "", n); }

}  // namespace builtins
