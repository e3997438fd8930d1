// Instance state records over hostile bytes: the first byte's low bit is joinList, the rest is the
// record. A loaded record is written and dumped again.
#include <cstdint>
#include <cstring>

#include "buffer/buffer.h"
#include "instance/instance.h"
#include "instance/instance_state.h"
#include "sprite/sprite_instance.h"
#include "vm/errors.h"
#include "vm/text_buffer_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool quiet = [] {
    vm::RuntimeError_SetHandler([](const char*) {});
    return true;
  }();
  (void)quiet;
  CBuffer buffer(int32_t(size - 1), eBuffer_Fixed, 1);
  if (size > 1) std::memcpy(buffer.data, data + 1, size - 1);
  buffer.usedSize = int32_t(size - 1);
  CInstance* inst = CInstance::Create(0, -1, false, 0, 0);
  if (!inst) return 0;
  if (CInstance_LoadState(inst, &buffer, (data[0] & 1) != 0)) {
    CBuffer out(64, eBuffer_Grow, 1);
    CInstance_SaveState(inst, &out);
    vm::TextBufferSink sink;
    CInstance_DumpState(inst, &sink);
  }
  inst->Free(false);
  return 0;
}
