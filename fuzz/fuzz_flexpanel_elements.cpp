// Flexpanel element data from outside: JSON text whose "layerElements" items become UI-layer
// elements through the struct readers, then are written back as structs. Any input must end in
// elements or runtime errors, never a crash, a hang or a leak.
#include <cstdint>
#include <string>

#include "core/log_console.h"
#include "ds/ds.h"
#include "sprite/sprite.h"
#include "ui/flexpanel.h"
#include "ui/layers/ui_layers.h"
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
    UILayers_Install();
    Sprite_AddNew();  // sprite 0 exists
    return true;
  }();
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);
  RValue arg;
  InitValueString(&arg, text.c_str());
  flexbox::Node* root = FlexPanel_CreateNode(nullptr);
  FlexPanel_NodeFromValue(root, &arg);
  RValue out;
  RValue_SetUndefined(&out);
  FlexPanel_NodeToStruct(root, &out);
  RValue_Free(&out);
  FlexPanel_DeleteNode(root, true);
  RValue_Free(&arg);
  FlexPanel_ResetTable();
  DS_FreeAll();
  return 0;
}
