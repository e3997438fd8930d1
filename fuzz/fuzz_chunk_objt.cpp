// The OBJT reader over hostile bytes: the input is a whole data-file image; its first byte picks
// the format version and its second word where the chunk body starts (modulo the size). A load
// that succeeds is walked: every object's events, parents and children.
#include <cstdint>
#include <cstring>
#include <string>

#include "instance/objects.h"
#include "instance/objects_load.h"

namespace {
volatile uint32_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t at = 0;
  std::memcpy(&at, data + 4, 4);
  at %= uint32_t(size);
  ChunkInput in;
  in.image = data;
  in.imageSize = size;
  in.body = data + at;
  in.length = uint32_t(size - at);
  in.version = data[0] % 17;
  in.hasCode = false;  // no code records without a code chunk
  std::string error;
  const bool ok = Object_Load(in, &error);
  if (!ok && (error.empty() || Object_Count() != 0)) __builtin_trap();
  uint32_t sum = 0;
  Object_ForEach([&](CObjectDef* d) {
    sum += uint32_t(d->name.size()) + uint32_t(d->events.count()) + uint32_t(d->children.count());
    for (const CObjectDef* p = d->parent; p; p = p->parent) {
      if (p == d) __builtin_trap();  // parent links never loop
      ++sum;
    }
    sum += d->GetEvent(4, 0) != nullptr;
  });
  g_sink = sum;
  Object_FreeAll();
  return 0;
}
