// StringBuilder: a growable zero-terminated text on the engine allocator, used wherever the
// runtime assembles text piece by piece (struct and array printing, JSON, overlay texts).
//
// Invariants: buffer is null until the first append; once allocated the text is always terminated
// at buffer[length]; capacity grows by half (amortised constant appends). Allocation failures go
// through the memory manager's checked allocation report.
//
// AppendValue needs the VM's text form of values; the VM installs it (StringBuilder_SetValueFormatter)
// at start-up. Without it AppendValue appends nothing.
//
// Threading: a builder belongs to one thread; the formatter hook is set once at start-up.
#pragma once

#include <cstdint>

#include "value/value.h"

struct StringBuilder {
  char* buffer = nullptr;  // owned; null before the first append
  uint32_t capacity = 0;   // bytes allocated
  uint32_t length = 0;     // bytes of text, terminator not counted

  StringBuilder() = default;
  // Starts with a buffer of `initialCapacity` bytes (0: none) holding `text` (may be null).
  StringBuilder(uint32_t initialCapacity, const char* text);
  ~StringBuilder() { Free(); }
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;

  // Makes room for n more bytes and returns the write position (buffer + length).
  char* Reserve(uint32_t n);
  void Append(const char* text);
  void Append(const char* text, uint32_t n);  // n bytes, need not be terminated
  // Appends the signed decimal text of value; returns the builder.
  StringBuilder& AppendInt(int32_t value);
  void AppendValue(const RValue* value);
  void Free();
  const char* Text() const { return buffer ? buffer : ""; }
};

// The VM's ValueToString over a growable buffer: (write position, buffer start, capacity, value).
using ValueFormatterFn = void (*)(char** pos, char** start, int32_t* capacity, const RValue* value);
void StringBuilder_SetValueFormatter(ValueFormatterFn fn);
