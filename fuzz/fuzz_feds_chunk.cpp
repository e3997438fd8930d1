// The FEDS reader and the info-text parser over hostile bytes, no device: the input is a whole
// data-file image whose first word says where the chunk body starts (modulo the size). Every
// definition that loads is then asked for by name, and an instance is tried (no shader exists, so
// none is made).
#include <cstdint>
#include <cstring>

#include "room/effects.h"
#include "value/gc.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"
#include "vm/variables.h"

namespace {

volatile int32_t g_sink;

void Quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 0xFFFFFFF0u) return 0;
  static bool ready = [] {
    vm::Variables_InstallHooks();
    vm::RuntimeError_SetHandler(&Quiet);
    // The global object first, as the runner makes it: a keep-alive root made before it is held by
    // nothing, and the first collection freed the prototypes it kept.
    vm::Global_Object();
    GC_CreateKeepAliveRoot();
    return true;
  }();
  (void)ready;
  uint32_t at = 0;
  std::memcpy(&at, data, 4);
  at %= uint32_t(size);
  const char* error = nullptr;
  const bool ok = EffectInfo_LoadChunk(data, size, data + at, uint32_t(size - at), &error);
  if (!ok && !error) __builtin_trap();
  EffectInfoMap* map = EffectInfo_Map();
  map->ForEach([&](const char* name, EffectInfo* info) {
    if (EffectInfo_FindOrCreate(map, name) != info) __builtin_trap();
    for (int32_t i = 0; i < info->paramCount; ++i) {
      const int32_t n = EffectParam_ValueCount(&info->params[i]);
      if (n < 0 || n > kEffectParamMaxValues) __builtin_trap();
      g_sink = n;
    }
  });
  EffectInfo_ClearMap();
  GC_CollectAll();
  return 0;
}
