// Flexpanel JSON text from outside: parsed into a node tree, written back as a struct and laid out
// at a size the first byte picks. Every step must end with a tree or an error text, never a crash,
// a hang or a leak.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/log_console.h"
#include "ds/ds.h"
#include "ui/flexpanel.h"
#include "vm/builtin_variables.h"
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
  RValue arg;
  InitValueString(&arg, text.c_str());
  flexbox::Node* root = FlexPanel_CreateNode(nullptr);
  FlexPanel_NodeFromValue(root, &arg);
  RValue out;
  RValue_SetUndefined(&out);
  FlexPanel_NodeToStruct(root, &out);
  RValue_Free(&out);
  const float sizes[] = {NAN, 0, 1, 100, 1e9f};
  flexbox::CalculateLayout(root, sizes[mode % 5], sizes[(mode / 5) % 5], uint8_t(mode / 25) % 3);
  FlexPanel_DeleteNode(root, true);
  RValue_Free(&arg);
  FlexPanel_ResetTable();
  DS_FreeAll();
  return 0;
}
