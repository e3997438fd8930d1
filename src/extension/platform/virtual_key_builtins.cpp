// virtual_key_add / _delete / _show / _hide over the input state's fixed table; the per-frame
// test that turns presses into key state is the input pass's.
#include "extension/platform/platform_internal.h"
#include "input/input_state.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace {

// The record of a handle (1 based), or null after raising the error.
VirtualKey* KeyOfHandle(RValue* args) {
  InputState& io = IO_State();
  const int32_t handle = vm::GetArgInt32(args, 0);
  const int64_t index = int64_t(handle) - 1;
  if (io.virtualKeys == nullptr || index < 0 || index >= io.virtualKeyCount) {
    vm::RuntimeError("Illegal virtual key handle");
    return nullptr;
  }
  return &io.virtualKeys[index];
}

}  // namespace

void F_VirtualKeyAdd(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, -1);
  InputState& io = IO_State();
  if (io.virtualKeys == nullptr) return;
  for (int32_t i = 0; i < io.virtualKeyCount; ++i) {
    VirtualKey& k = io.virtualKeys[i];
    if (k.flags != 0) continue;
    k.x = vm::GetArgInt32(args, 0);
    k.y = vm::GetArgInt32(args, 1);
    k.width = vm::GetArgInt32(args, 2);
    k.height = vm::GetArgInt32(args, 3);
    k.keyCode = vm::GetArgInt32(args, 4);
    // Wrapping sums, as the GUI rectangle is stored.
    k.right = int32_t(uint32_t(k.x) + uint32_t(k.width));
    k.bottom = int32_t(uint32_t(k.y) + uint32_t(k.height));
    k.state[0] = k.state[1] = 0;
    k.button = 0;
    k.flags = kVirtualKeyInUse;
    RValue_SetReal(&result, double(i + 1));
    return;
  }
}

void F_VirtualKeyDelete(RValue&, void*, void*, int32_t, RValue* args) {
  if (VirtualKey* k = KeyOfHandle(args)) k->flags = 0;
}

void F_VirtualKeyShow(RValue&, void*, void*, int32_t, RValue* args) {
  if (VirtualKey* k = KeyOfHandle(args)) k->flags |= kVirtualKeyShown;
}

void F_VirtualKeyHide(RValue&, void*, void*, int32_t, RValue* args) {
  if (VirtualKey* k = KeyOfHandle(args)) k->flags &= uint16_t(~kVirtualKeyShown);
}
