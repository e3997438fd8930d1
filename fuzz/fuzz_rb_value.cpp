// One rollback value from outside bytes (a peer's player preferences use this encoding): the
// reader stays inside the data, and whatever it builds can be written again. The first byte
// turns instance mapping on.
#include <cstdint>
#include <cstdlib>

#include "rollback/game/rollback_game_internal.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    vm::RuntimeError_SetHandler([](const char*) {});
    vm::Variable_BuiltIn_Init();  // the variable-name map, as a running game has it
    return true;
  }();
  (void)ready;
  if (size < 1 || size > (1u << 20)) return 0;
  StateReadContext ctx;
  if (data[0] & 1) ctx.instanceIds = {100001, 100002, 100003};
  StateReader in(data + 1, size - 1);
  RValue v;
  v.flags = 0;
  Snapshot_ReadValue(ctx, in, nullptr, nullptr, &v);
  if (in.pos > in.size) std::abort();
  StateWriteContext w;
  StateWriter out;
  Snapshot_WriteValue(w, out, nullptr, &v);
  StateReader again(out.Data(), out.Size());
  if (!Snapshot_SkipValue(again) || again.pos != out.Size()) std::abort();
  RValue_Free(&v);
  return 0;
}
