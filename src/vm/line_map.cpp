#include "vm/line_map.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hash_map.h"
#include "core/text_utils.h"
#include "value/value.h"

namespace vm {
namespace {

struct LineRecord {
  int32_t start;     // character index of the line feed that opens the range (0 for the first)
  int32_t line;      // source line number of the range
  const char* name;  // script name of the last "#line" marker before it, or null
};

struct SourceIndex {
  int32_t count = 0;   // line feeds + 1
  int64_t length = 0;  // bytes
  LineRecord* records = nullptr;  // count + 1: the last one ends the text
};

struct SourceKey {
  // Mixed: texts allocated one after another lie a few bytes apart, and the address shifted down
  // gave runs of equal and adjacent hashes whose probes grew with every text indexed.
  static uint32_t Hash(const char* p) {
    return uint32_t((uint64_t(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C55ull) >> 32) + 1u;
  }
  static bool Equal(const char* a, const char* b) { return a == b; }
};

// Never destroyed: the indexes live until the process ends.
CHashMap<const char*, SourceIndex*, SourceKey>& Cache() {
  // An index goes with its source (Code_ForgetSource).
  static auto* cache = new CHashMap<const char*, SourceIndex*, SourceKey>(8);
  return *cache;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A marker on the line that the line feed at q opens: "#line " from the line's second byte. The
// bytes are compared only while the text lasts.
bool ParseMarker(const char* q, const char** name, int64_t* number) {
  if (q[1] == 0 || std::strncmp(q + 2, "#line ", 6) != 0) return false;
  const char* s = q + 8;
  const char* e = s;
  while (*e && !IsBlank(*e)) ++e;
  // Scratch reused between calls; holds no game state.
  static thread_local std::vector<char> buf;
  buf.assign(s, e);
  buf.push_back(0);
  while (*e && IsBlank(*e)) ++e;
  // Lines are 32-bit and never negative (-1 answers "no line"): a number out of 0..INT32_MAX
  // (strtoll saturates far beyond it) is clamped to it, so the count from it cannot overflow.
  *number = std::clamp<int64_t>(std::strtoll(e, nullptr, 10), 0, INT32_MAX);
  *name = buf.data();
  return true;
}

SourceIndex* Build(const char* text) {
  int32_t feeds = 0;
  for (const char* p = text; *p;) {
    if (utf8_get_char(p) == '\n') ++feeds;
  }
  auto* index = new SourceIndex;
  index->count = feeds + 1;
  index->length = int64_t(std::strlen(text));
  index->records = new LineRecord[size_t(feeds) + 2];
  index->records[0] = {0, 1, nullptr};
  int32_t n = 1;
  int32_t c = 0;
  int64_t line = 1;
  const char* current = nullptr;
  for (const char* p = text; *p;) {
    const char* q = p;
    if (utf8_get_char(p) == '\n') {
      const char* name;
      int64_t number;
      if (ParseMarker(q, &name, &number)) {
        line = number - 1;
        current = StrDup(name);  // indexes and their names live as long as the process
      }
      ++line;
      const int32_t l = line > INT32_MAX ? INT32_MAX : int32_t(line);
      index->records[n++] = {c, l, current};
      line = l;
    }
    ++c;
  }
  const int32_t l = int32_t(line);
  index->records[n] = {c, l, nullptr};
  return index;
}

SourceIndex* IndexOf(const char* source) {
  auto& cache = Cache();
  if (SourceIndex** found = cache.FindValue(source)) return *found;
  SourceIndex* index = Build(source);
  cache.Insert(source, index);
  return index;
}

// The crash report's readers are not instrumented: they run inside a fatal signal's handler over
// memory nobody can vouch for, and the handler guards against their faults itself.
#define VM_CRASH_READER __attribute__((no_sanitize("address", "undefined")))

// Bytes of the character at p, as utf8_get_char steps over it.
VM_CRASH_READER inline int CharBytes(const unsigned char* p) {
  const unsigned char lead = p[0];
  const int extra = (lead & 0xF8) == 0xF0 ? 3 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xE0) == 0xC0 ? 1 : 0;
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return i;
  }
  return extra + 1;
}

// The number of the marker on the line that the line feed at q opens, as strtoll reads it
// (saturated; the caller clamps it as ParseMarker does).
VM_CRASH_READER bool MarkerNumber(const char* q, int64_t* number) {
  if (q[1] == 0) return false;
  for (int i = 0; i < 6; ++i) {
    if (q[2 + i] != "#line "[i]) return false;
  }
  const char* e = q + 8;
  while (*e && !IsBlank(*e)) ++e;
  while (*e && IsBlank(*e)) ++e;
  const bool negative = *e == '-';
  if (*e == '-' || *e == '+') ++e;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; *e >= '0' && *e <= '9'; ++e) {
    const uint64_t digit = uint64_t(*e - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  *number = negative ? (magnitude > uint64_t(INT64_MAX) ? INT64_MIN : -int64_t(magnitude)) : int64_t(magnitude);
  return true;
}

}  // namespace

VM_CRASH_READER int32_t Code_ResolveSourceLineByWalk(const uint32_t* entry, const char* source) {
  if (!entry || !source) return -1;
  const int64_t p = int64_t(entry[1]);
  int64_t line = 1;
  const char* q = source;
  for (int64_t c = 0;; ++c) {
    if (c > p) return int32_t(line);
    if (*q == 0) return -1;  // the position lies past the text
    const char* at = q;
    q += CharBytes(reinterpret_cast<const unsigned char*>(q));
    if (*at != '\n') continue;
    int64_t number;
    // Clamped as ParseMarker clamps.
    line = MarkerNumber(at, &number) ? (number < 0 ? 0 : number) : line + 1;
    line = line > INT32_MAX ? INT32_MAX : line;
  }
}

int32_t Code_ResolveSourceLine(const uint32_t* entry, const char* source, char** outName) {
  if (!entry || !source) return -1;
  const SourceIndex* index = IndexOf(source);
  const int64_t p = int64_t(entry[1]);
  int32_t lo = 0, hi = index->count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const LineRecord& r = index->records[mid];
    if (p < r.start) {
      hi = mid - 1;
    } else if (p >= index->records[mid + 1].start) {
      lo = mid + 1;
    } else {
      if (outName && r.name) *outName = StrDup(r.name);
      return r.line;
    }
  }
  return -1;
}

const char* Code_SourceLineText(const uint32_t* entry, const char* source) {
  // Scratch for the returned text; holds no game state.
  static char buf[256];
  if (!entry || !source) return "<unknown source line>";
  const int64_t chars = utf8_strlen(source);
  const int64_t walk = std::min<int64_t>(int64_t(entry[1]), chars - 1);
  const char* p = source;
  const char* lineStart = source;
  for (int64_t i = 0; i < walk && *p; ++i) {
    if (utf8_get_char(p) == '\n') lineStart = p;
  }
  char* out = buf;
  for (const char* q = lineStart; *q;) {
    const uint32_t cp = utf8_get_char(q);
    if (cp == '\n') break;
    if ((out - buf) + utf8_char_size(cp) + 1 > int(sizeof buf)) break;
    utf8_add_char(out, cp);
  }
  *out = 0;
  return buf;
}

void Code_ForgetSource(const char* source) {
  SourceIndex** found = source ? Cache().FindValue(source) : nullptr;
  if (!found) return;
  SourceIndex* index = *found;
  Cache().Remove(source);
  // Each marker's name is its own copy, held by the run of records after it.
  const char* last = nullptr;
  for (int32_t i = 0; i <= index->count; ++i) {
    const char* name = index->records[i].name;
    if (name && name != last) StrFree(const_cast<char*>(name));
    last = name;
  }
  delete[] index->records;
  delete index;
}

int32_t Code_SourceIndexCount() { return Cache().count(); }

}  // namespace vm
