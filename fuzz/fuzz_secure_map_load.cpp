// Secure map buffers from outside: the bytes after this machine's key go through the Base64 and
// JSON readers of ds_map_secure_load_buffer; then the map is encoded back.
#include <cstdint>
#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/log_console.h"
#include "ds/ds.h"
#include "ds/ds_builtins.h"
#include "ds/json.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {
class Quiet : public DebugSink {
 public:
  void Output(const char*, ...) override {}
};

// Gives null for a name that is not registered, so the lookup has to come after
// DS_RegisterBuiltins.
vm::BuiltinFn Find(const char* name) {
  int32_t id = -1;
  return vm::FunctionFind(name, &id) ? vm::Builtin_Get(id)->function : nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static because the log console is handed its address once and later inputs still log through
  // it.
  static Quiet quiet;
  static vm::BuiltinFn load = nullptr;
  static bool once = [] {
    LogConsole_SetMirrorSink(&quiet);
    vm::RuntimeError_SetHandler([](const char*) {});
    vm::VariableNames_Resize(0);
    DS_RegisterBuiltins();
    load = Find("ds_map_secure_load_buffer");
    return true;
  }();
  (void)once;
  // With the key in front, the input's bytes stand where the encoded text is expected; the
  // explicit length keeps zero bytes inside them.
  const std::string bytes = DsMap_SecureKey() + std::string(reinterpret_cast<const char*>(data), size);
  const int32_t b = CreateBuffer(int32_t(bytes.size()), eBuffer_Fixed, 1);
  std::memcpy(Buffer_Get(b)->data, bytes.data(), bytes.size());
  RValue arg, map;
  // The reference type fills the high 32 bits and the buffer index the low 32: index 5 gives (type
  // << 32) | 5. Casting through uint32_t keeps sign bits out of the other half.
  arg.v64 = int64_t((uint64_t(uint32_t(kBufferRefType)) << 32) | uint32_t(b));
  arg.flags = 0;
  arg.kind = VALUE_REF;
  RValue_SetUndefined(&map);
  load(map, nullptr, nullptr, 1, &arg);
  // A negative index means no map to encode.
  if (map.v32 >= 0) {
    RValue id, out;
    RValue_SetReal(&id, map.v32);
    RValue_SetUndefined(&out);
    F_JsonEncode(out, nullptr, nullptr, 1, &id);
    RValue_Free(&out);
  }
  Buffer_Free(b);
  DS_FreeAll();
  return 0;
}
