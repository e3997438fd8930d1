// JSON text from outside to script values: markers on and off, strict end on and off (the first
// byte picks), then the value printed back. Parsing must end with a value or an error text, never
// a crash, a hang or a leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <json-c/json.h>

#include "core/log_console.h"
#include "ds/ds.h"
#include "ds/json.h"
#include "value/gc.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {
class Quiet : public DebugSink {
 public:
  void Output(const char*, ...) override {}
};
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
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Json_SetStrictEnd(mode & 1);
  RValue args[3];
  InitValueString(&args[0], text.c_str());
  RValue_SetUndefined(&args[1]);
  args[2].val = (mode & 2) ? 1.0 : 0.0;  // markers off
  args[2].flags = 0;
  args[2].kind = VALUE_BOOL;
  RValue value;
  RValue_SetUndefined(&value);
  F_JsonParse(value, nullptr, nullptr, 3, args);
  RValue out;
  RValue_SetUndefined(&out);
  F_JsonStringify(out, nullptr, nullptr, 1, &value);
  // Plain JSON is read straight into values: it must give what json-c's tree gives.
  json_object* tree = nullptr;
  const bool treeOk = Json_ParseText(text.c_str(), &tree);
  const uint32_t kind = RValue_GetKind(&value);
  if (!treeOk && (kind == VALUE_ARRAY || kind == VALUE_OBJECT)) std::abort();
  if (!(mode & 2) && tree) {
    RValue fromTree, treeOut;
    RValue_SetUndefined(&fromTree);
    RValue_SetUndefined(&treeOut);
    Json_ObjectToValue(&fromTree, "", tree);
    F_JsonStringify(treeOut, nullptr, nullptr, 1, &fromTree);
    if (RValue_GetKind(&out) == VALUE_STRING && RValue_GetKind(&treeOut) == VALUE_STRING &&
        std::strcmp(RValue_GetStringText(&out), RValue_GetStringText(&treeOut)) != 0)
      std::abort();
    RValue_Free(&treeOut);
    RValue_Free(&fromTree);
  }
  if (tree) json_object_put(tree);
  RValue_Free(&out);
  RValue_Free(&value);
  RValue_Free(&args[0]);
  DS_FreeAll();
  GC_CollectAll();  // the structs and arrays parsed belong to the collector: without one they pile up
  return 0;
}
