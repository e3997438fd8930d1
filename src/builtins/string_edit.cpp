// Building new texts from old ones: string_copy, string_delete, string_insert, string_replace(_all),
// string_lower, string_upper, string_repeat, string_letters, string_digits, string_lettersdigits and
// string_hash_to_newline. Positions and counts are characters; characters move whole.
#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>

#include "builtins/builtins_internal.h"
#include "builtins/string_text_internal.h"
#include "core/text_utils.h"
#include "vm/errors.h"

namespace builtins {
namespace {

// One text with every (or the first) occurrence of find replaced; occurrences never overlap and
// the replacement is never searched again.
void Replace(RValue& result, int32_t argc, RValue* args, bool all) {
  const TextArg t(args, argc, 0), find(args, argc, 1), repl(args, argc, 2);
  if (find.n == 0) return SetText(result, t.p, t.n);
  std::string out;
  size_t reserve = t.n;
  // A result that could pass the limit is measured before it is built.
  if (all && repl.n > find.n && t.n + (t.n / find.n) * uint64_t(repl.n - find.n) > kMaxTextBytes) {
    uint64_t matches = 0;
    for (Cursor c; NextMatch(t.p, t.n, c, find.p, find.n); c.off += find.n) ++matches;
    const uint64_t total = t.n + matches * uint64_t(repl.n - find.n);
    if (total > kMaxTextBytes) return RefuseTooLong(result);
    reserve = size_t(total);
  }
  out.reserve(reserve);
  size_t literal = 0;
  Cursor c;
  while (NextMatch(t.p, t.n, c, find.p, find.n)) {
    out.append(t.p + literal, c.off - literal);
    out.append(repl.p, repl.n);
    c.off += find.n;
    literal = c.off;
    if (!all) break;
  }
  out.append(t.p + literal, t.n - literal);
  SetText(result, out);
}

// Case mapping through the C library's wide functions in the process locale (C.UTF-8: the runner
// sets it at start), for code points up to U+FFFF. ASCII runs take a table; a character that does
// not change keeps its own bytes, so malformed input passes through as it came.
template <bool kLower>
void MapCase(RValue& result, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  std::string out;
  out.resize(t.n);
  char* o = out.data();
  size_t w = 0;
  const char* p = t.p;
  const size_t n = t.n;
  size_t i = 0;
  while (i < n) {
    // Plain loops over ASCII blocks, which the compiler vectorises.
    while (n - i >= 16 && Ascii16(p + i)) {
      for (size_t k = 0; k < 16; ++k) {
        const uint8_t a = uint8_t(p[i + k]);
        if constexpr (kLower) o[w + k] = char(uint8_t(a - 'A') < 26 ? a + 32 : a);
        else o[w + k] = char(uint8_t(a - 'a') < 26 ? a - 32 : a);
      }
      i += 16;
      w += 16;
    }
    if (i >= n) break;
    const uint8_t b = uint8_t(p[i]);
    if (b < 0x80) {
      if constexpr (kLower) o[w++] = char(uint8_t(b - 'A') < 26 ? b + 32 : b);
      else o[w++] = char(uint8_t(b - 'a') < 26 ? b - 32 : b);
      ++i;
      continue;
    }
    const size_t len = CharLen(p, n, i);
    uint32_t cp = 0xFFFFFFFFu;
    const auto* q = reinterpret_cast<const uint8_t*>(p + i);
    if (len == LeadLength(b)) {
      if (len == 2) cp = (q[0] & 0x1Fu) << 6 | (q[1] & 0x3Fu);
      else if (len == 3) cp = (q[0] & 0x0Fu) << 12 | (q[1] & 0x3Fu) << 6 | (q[2] & 0x3Fu);
    }
    uint32_t mapped = cp;
    if (cp <= 0xFFFF) {
      if constexpr (kLower) {
        if (std::iswupper(wint_t(cp))) mapped = uint32_t(std::towlower(wint_t(cp)));
      } else {
        if (std::iswlower(wint_t(cp))) mapped = uint32_t(std::towupper(wint_t(cp)));
      }
    }
    if (mapped == cp || mapped == 0) {
      std::memcpy(o + w, p + i, len);
      w += len;
    } else {
      // A mapped character may need another byte count than the original.
      char enc[4];
      char* e = enc;
      utf8_add_char(e, mapped);
      const size_t k = size_t(e - enc);
      const size_t need = w + k + (n - i - len);
      if (need > out.size()) {
        out.resize(need + 16 + out.size() / 8);
        o = out.data();
      }
      std::memcpy(o + w, enc, k);
      w += k;
    }
    i += len;
  }
  SetText(result, o, w);
}

// Keeps the characters whose first byte passes the test. In the UTF-8 process locale the C
// library's narrow tests accept ASCII letters and digits only, so every multi-byte character goes.
template <typename Keep>
void Filter(RValue& result, int32_t argc, RValue* args, Keep keep) {
  const TextArg t(args, argc, 0);
  std::string out;
  out.reserve(t.n);
  for (size_t i = 0; i < t.n;) {
    const uint8_t b = uint8_t(t.p[i]);
    if (b < 0x80) {
      if (keep(b)) out.push_back(char(b));
      ++i;
    } else {
      i += CharLen(t.p, t.n, i);
    }
  }
  SetText(result, out);
}

bool IsAlpha(uint8_t b) { return uint8_t((b | 0x20) - 'a') < 26; }
bool IsDigit(uint8_t b) { return uint8_t(b - '0') < 10; }

}  // namespace

void F_StringCopy(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  const int64_t skip = std::max<int64_t>(int64_t(IntArg(args, argc, 1)) - 1, 0);
  const int32_t count = IntArg(args, argc, 2);
  Cursor c;
  if (SkipFromStart(t, c, skip) < skip) return SetText(result, "", 0);
  const size_t from = c.off;
  Skip(t.p, t.n, c, std::max(count, 0));
  SetText(result, t.p + from, c.off - from);
}

// The range rule of the array built-ins, on characters: position 0 and 1 are the first character,
// negative positions count from the end, a negative count runs backwards from the position.
void F_StringDelete(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  const int32_t pos = IntArg(args, argc, 1);
  const int32_t count = IntArg(args, argc, 2);
  const int64_t length = CharCount(t.p, t.n);
  const Range r = RangeOf(int32_t(std::min<int64_t>(length, INT32_MAX)), pos >= 1 ? double(pos) - 1 : double(pos),
                          double(count));
  Cursor c;
  Skip(t.p, t.n, c, r.Lowest());
  const size_t from = c.off;
  Skip(t.p, t.n, c, r.count);
  std::string out(t.p, from);
  out.append(t.p + c.off, t.n - c.off);
  SetText(result, out);
}

void F_StringInsert(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg sub(args, argc, 0), t(args, argc, 1);
  Cursor c;
  Skip(t.p, t.n, c, std::max<int64_t>(int64_t(IntArg(args, argc, 2)) - 1, 0));
  std::string out;
  out.reserve(t.n + sub.n);
  out.append(t.p, c.off).append(sub.p, sub.n).append(t.p + c.off, t.n - c.off);
  SetText(result, out);
}

void F_StringReplace(RValue& result, void*, void*, int32_t argc, RValue* args) { Replace(result, argc, args, false); }
void F_StringReplaceAll(RValue& result, void*, void*, int32_t argc, RValue* args) { Replace(result, argc, args, true); }
void F_StringLower(RValue& result, void*, void*, int32_t argc, RValue* args) { MapCase<true>(result, argc, args); }
void F_StringUpper(RValue& result, void*, void*, int32_t argc, RValue* args) { MapCase<false>(result, argc, args); }

// Results longer than a string record holds are refused before anything is allocated.
void F_StringRepeat(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  const int32_t count = IntArg(args, argc, 1);
  if (count <= 0 || t.n == 0) return SetText(result, "", 0);
  if (t.n > kMaxTextBytes / uint64_t(count)) return RefuseTooLong(result);
  // Built in the result's own record, one copy of the text. Doubling copies: a handful of memcpy
  // calls however small the text.
  const size_t total = t.n * size_t(count);
  char* out = SetTextSpace(result, total);
  std::memcpy(out, t.p, t.n);
  for (size_t filled = t.n; filled < total;) {
    const size_t k = std::min(filled, total - filled);
    std::memcpy(out + filled, out, k);
    filled += k;
  }
}

void F_StringLetters(RValue& result, void*, void*, int32_t argc, RValue* args) { Filter(result, argc, args, IsAlpha); }
void F_StringDigits(RValue& result, void*, void*, int32_t argc, RValue* args) { Filter(result, argc, args, IsDigit); }
void F_StringLettersDigits(RValue& result, void*, void*, int32_t argc, RValue* args) {
  Filter(result, argc, args, [](uint8_t b) { return IsAlpha(b) || IsDigit(b); });
}

// "#" becomes CR LF; a backslash before it is dropped and the "#" kept.
void F_StringHashToNewline(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0);
  std::string out;
  out.reserve(t.n + 16);
  bool escaped = false;
  for (size_t i = 0; i < t.n;) {
    const size_t len = CharLen(t.p, t.n, i);
    const char ch = t.p[i];
    if (ch == '#' && !escaped) {
      out += "\r\n";
    } else if (ch == '#') {
      out.pop_back();
      out += '#';
      escaped = false;
    } else {
      out.append(t.p + i, len);
      escaped = ch == '\\';
    }
    i += len;
  }
  SetText(result, out);
}

}  // namespace builtins
