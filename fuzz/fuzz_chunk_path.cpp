// The PATH reader over hostile bytes: the input is a whole data-file image; its first word says
// where the chunk body starts (modulo the size). Loaded paths are computed and sampled.
#include <cstdint>
#include <cstring>
#include <string>

#include "instance/path.h"

namespace {
volatile float g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t at = 0;
  std::memcpy(&at, data, 4);
  at %= uint32_t(size);
  ChunkInput in;
  in.image = data;
  in.imageSize = size;
  in.body = data + at;
  in.length = uint32_t(size - at);
  std::string error;
  const bool ok = Path_Load(in, &error);
  if (!ok && (error.empty() || Path_Count() != 0)) __builtin_trap();
  float sum = 0;
  for (int32_t i = 0; i < Path_Count(); ++i) {
    const CPath* p = Path_Get(i);
    if (!p) continue;
    if (p->precision > kPathMaxPrecision) __builtin_trap();
    float x, y, s;
    for (float f : {0.0f, 0.3f, 0.5f, 1.0f}) {
      p->GetPosition(f, &x, &y, &s);
      sum += x + y + s;
    }
  }
  g_sink = sum;
  Path_FreeAll();
  return 0;
}
