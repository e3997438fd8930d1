// TextBufferSink: a DebugSink that collects its output in memory, for texts built piece by piece
// (error reports, call-stack lines). Each Output formats into a 16 KB scratch buffer and appends;
// the buffer grows to capacity + piece + 1024 when the text would reach its capacity.
//
// Threading: one owner thread at a time.
#pragma once

#include <cstdint>

#include "core/log_console.h"

namespace vm {

class TextBufferSink : public DebugSink {
 public:
  TextBufferSink() = default;
  ~TextBufferSink() override;
  TextBufferSink(const TextBufferSink&) = delete;
  TextBufferSink& operator=(const TextBufferSink&) = delete;

  bool IsEnabled() override { return true; }
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  // The text so far ("" before any output).
  const char* GetText() const { return text_ ? text_ : ""; }
  uint32_t Capacity() const { return capacity_; }

 private:
  uint32_t capacity_ = 102400;
  char* text_ = nullptr;  // MemoryManager block of capacity_ bytes once anything was written
  uint32_t length_ = 0;
};

}  // namespace vm
