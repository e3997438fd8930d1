/*
 * Gathers text in one owned heap buffer. Each append asks Reserve for room, writes at the returned
 * position and then advances length itself, so a failed allocation drops that piece and keeps the
 * earlier text. Values are formatted into a temporary buffer first, then appended like other text.
 */
#include "value/string_builder.h"

#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"

namespace {
// The VM's ValueToString, set at start-up: code, not state, so every game formats through it.
ValueFormatterFn g_Formatter = nullptr;
}

void StringBuilder_SetValueFormatter(ValueFormatterFn fn) { g_Formatter = fn; }

StringBuilder::StringBuilder(uint32_t initialCapacity, const char* text) {
  if (initialCapacity == 0) {
    Append(text);
    return;
  }
  buffer = static_cast<char*>(MemoryManager::AllocChecked(initialCapacity));
  if (!buffer) return;
  capacity = initialCapacity;
  // Terminated here because a null text makes Append return without writing.
  buffer[0] = '\0';
  Append(text);
}

char* StringBuilder::Reserve(uint32_t n) {
  // The appends count their terminator in n, and one more byte stays spare: at capacity 9 and
  // length 5, Reserve(4) grows to 13.
  if (capacity == 0 || n > capacity - length - 1) {
    uint64_t cap = uint64_t(capacity == 0 ? n : capacity) * 3 / 2;
    const uint64_t need = uint64_t(length) + n;
    if (cap < need + 1) cap = need * 3 / 2;
    // Never smaller than the bytes about to be written (matters only for tiny reserves).
    if (cap < need) cap = need;
    if (cap > 0xFFFFFFFFull) {
      MemoryManager::ReportFailure(cap);
      return nullptr;
    }
    auto* fresh = static_cast<char*>(MemoryManager::AllocChecked(cap));
    if (!fresh) return nullptr;
    if (buffer) {
      std::memcpy(fresh, buffer, capacity);
      MemoryManager::Free(buffer);
    }
    // Growth moves the text, so pointers taken from buffer earlier are stale.
    buffer = fresh;
    capacity = uint32_t(cap);
  }
  return buffer + length;
}

void StringBuilder::Append(const char* text) {
  if (!text) return;
  Append(text, uint32_t(std::strlen(text)));
}

void StringBuilder::Append(const char* text, uint32_t n) {
  if (!text) return;
  char* at = Reserve(n + 1);
  if (!at) return;
  std::memcpy(at, text, n);
  at[n] = '\0';
  length += n;
}

StringBuilder& StringBuilder::AppendInt(int32_t value) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", value);
  if (char* at = Reserve(uint32_t(n) + 1)) {
    std::memcpy(at, text, size_t(n) + 1);
    length += uint32_t(n);
  }
  return *this;
}

void StringBuilder::AppendValue(const RValue* value) {
  if (!g_Formatter) return;
  int32_t cap = 256;
  char* start = static_cast<char*>(MemoryManager::AllocChecked(uint64_t(cap)));
  if (!start) return;
  start[0] = '\0';
  char* pos = start;
  // The formatter may raise a script error; the temporary buffer must not leak then.
  struct Release {
    char** p;
    ~Release() { MemoryManager::Free(*p); }
  } release{&start};
  // Passed by address because the formatter may replace the buffer; Release then frees whichever
  // one start holds.
  g_Formatter(&pos, &start, &cap, value);
  Append(start, uint32_t(pos - start));
}

void StringBuilder::Free() {
  if (buffer) MemoryManager::Free(buffer);
  // Back to the empty state, so a later append allocates afresh.
  buffer = nullptr;
  capacity = 0;
  length = 0;
}
