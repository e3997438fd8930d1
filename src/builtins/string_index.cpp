// Character positions of long texts, kept beside their string records: string_length's count,
// where the ASCII prefix ends, and a mark every kMarkStep characters of the walk after it. An
// entry belongs to a record (its address) and knows the text and length it was made for: a text
// the script appended to in place (same text, longer) is indexed on from where it was; any other
// change makes it new. Entries go when their record is freed (value's free hook), on whatever
// thread frees it; the table is locked for that.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "builtins/string_text_internal.h"

namespace builtins {
namespace {

constexpr int64_t kMarkStep = 128;

struct Positions {
  const char* text = nullptr;
  size_t bytes = 0;             // the length indexed so far
  int64_t count = 0;            // string_length's count of those bytes
  size_t asciiEnd = 0;          // the walk steps single bytes below it
  std::vector<uint32_t> marks;  // offset after asciiEnd + (j + 1) * kMarkStep characters
};

struct Table {
  std::mutex lock;
  std::unordered_map<const RefString*, Positions> entries;
};

// Never destroyed: records are freed until the very end of the process.
Table& T() {
  static Table* t = new Table;
  return *t;
}

void Forget(RefString* s) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  t.entries.erase(s);
}

void Extend(Positions& e, const char* p, size_t n) {
  const size_t from = e.bytes;
  e.count += LeadBytes(p + from, n - from);
  if (e.asciiEnd == from) e.asciiEnd = from + AsciiPrefix(p + from, n - from);
  // A step that reached the old end may have been cut short by it.
  while (!e.marks.empty() && e.marks.back() >= from) e.marks.pop_back();
  const int64_t base = int64_t(e.asciiEnd);
  Cursor c{e.asciiEnd, base};
  if (!e.marks.empty()) c = Cursor{e.marks.back(), base + int64_t(e.marks.size()) * kMarkStep};
  while (c.off < n && Skip(p, n, c, kMarkStep) == kMarkStep) e.marks.push_back(uint32_t(c.off));
  e.bytes = n;
}

// The caller holds the lock.
Positions& Update(RefString* s) {
  static const bool hooked = (RefString_SetFreeHook(&Forget, uint32_t(kIndexedText)), true);
  (void)hooked;
  Positions& e = T().entries[s];
  const size_t n = RefString_Length(s);
  if (e.text != s->text || e.bytes > n) {
    e = Positions{};
    e.text = s->text;
  }
  if (e.bytes < n) Extend(e, s->text, n);
  return e;
}

}  // namespace

int64_t LeadBytes(const char* p, size_t n) {
  int64_t count = 0;
  for (size_t i = 0; i < n; ++i) count += (uint8_t(p[i]) & 0xC0) != 0x80;
  return count;
}

int64_t IndexedCharCount(RefString* s) {
  std::lock_guard<std::mutex> hold(T().lock);
  return Update(s).count;
}

Cursor IndexedSeek(RefString* s, int64_t k) {
  std::lock_guard<std::mutex> hold(T().lock);
  const Positions& e = Update(s);
  const int64_t ascii = int64_t(e.asciiEnd);
  if (k <= ascii) return Cursor{size_t(k), k};
  const int64_t j = std::min<int64_t>((k - ascii) / kMarkStep, int64_t(e.marks.size()));
  if (j == 0) return Cursor{e.asciiEnd, ascii};
  return Cursor{e.marks[size_t(j - 1)], ascii + j * kMarkStep};
}

}  // namespace builtins
