// Typed writes and reads of saved-game records through a buffer: s32, u32, f32 and strings, read
// back with the argument conversions. A reader turns sticky-bad at the first value that is not
// there, and every later read answers 0, so a truncated record stops cleanly.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

class IBuffer;

struct SaveWriter {
  IBuffer* buffer;
  void S32(int32_t v);
  void U32(uint32_t v);
  void F32(float v);
  void Str(const char* text);  // null: written as undefined
  void Matrix16(const float* m);
};

struct SaveReader {
  IBuffer* buffer;
  bool ok = true;
  int32_t S32();
  uint32_t U32();
  float F32();
  double Real();
  bool Flag();  // true above 0.5
  std::string Str();
  void Matrix16(float* m);
  // Counts read from outside data: false (and the reader bad) when negative or above the limit.
  bool Count(int32_t* out, int32_t limit);
};
