// The TMLN reader over hostile bytes: the input is a whole data-file image; its first word says
// where the chunk body starts (modulo the size). Loaded timelines are walked and edited.
#include <cstdint>
#include <cstring>
#include <string>

#include "instance/timeline.h"

namespace {
volatile uint32_t g_sink;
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
  const bool ok = TimeLine_Load(in, &error);
  if (!ok && (error.empty() || TimeLine_Count() != 0)) __builtin_trap();
  uint32_t sum = 0;
  for (int32_t i = 0; i < TimeLine_Count(); ++i) {
    CTimeLine* t = TimeLine_Get(i);
    if (!t) continue;
    sum += uint32_t(std::strlen(TimeLine_GetName(i)));
    for (int32_t k = 0; k < t->momentCount; ++k) sum += uint32_t(t->times[k]);
    if (t->momentCount > 0) t->RemoveMoment(t->times[0]);
    t->AddMoment(3);
  }
  g_sink = sum;
  TimeLine_FreeAll();
  return 0;
}
