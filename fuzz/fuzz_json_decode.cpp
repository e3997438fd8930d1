// JSON text from outside to ds maps and lists: json_decode, Json_TextToDsMap, then json_encode of
// what was built. Containers made along the way are freed after each input.
#include <cstdint>
#include <string>

#include "core/log_console.h"
#include "ds/ds.h"
#include "ds/json.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {
class Quiet : public DebugSink {
 public:
  void Output(const char*, ...) override {}
};

void Encode(int32_t id) {
  RValue arg, out;
  RValue_SetReal(&arg, id);
  RValue_SetUndefined(&out);
  F_JsonEncode(out, nullptr, nullptr, 1, &arg);
  RValue_Free(&out);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Quiet quiet;
  static bool once = [] {
    LogConsole_SetMirrorSink(&quiet);
    vm::RuntimeError_SetHandler([](const char*) {});
    vm::VariableNames_Resize(0);
    return true;
  }();
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);
  RValue arg, map;
  InitValueString(&arg, text.c_str());
  RValue_SetUndefined(&map);
  F_JsonDecode(map, nullptr, nullptr, 1, &arg);
  RValue_Free(&arg);
  Encode(map.v32);
  const int32_t id = Json_TextToDsMap(text.c_str());
  if (id >= 0) Encode(id);
  DS_FreeAll();
  return 0;
}
