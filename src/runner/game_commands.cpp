// The room and game command built-ins (room_goto, room_goto_previous, room_goto_next,
// room_restart, game_end, game_restart) and script_execute / script_execute_ext.
#include <vector>

#include "core/log_console.h"
#include "room/room_table.h"
#include "runner/builtin_groups.h"
#include "runner/game_life.h"
#include "runner/runner_internal.h"
#include "runner/script_table.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/errors.h"

namespace {

constexpr int32_t kRefRoom = 0x1000003;

void F_RoomGoto(RValue&, void*, void*, int32_t, RValue* args) {
  // A bad index is passed on: the request refuses it with its own report.
  Command_RoomGoto(vm::GetArgRef(args, 0, kRefRoom, true));
}
void F_RoomGotoPrevious(RValue&, void*, void*, int32_t, RValue*) { Command_RoomPrevious(); }
void F_RoomGotoNext(RValue&, void*, void*, int32_t, RValue*) { Command_RoomNext(); }
void F_RoomRestart(RValue&, void*, void*, int32_t, RValue*) { Command_RoomGoto(Room_CurrentIndex()); }

void F_GameEnd(RValue&, void*, void*, int32_t argc, RValue* args) {
  RunState& run = Run();
  if (argc > 0) run.ExitCode = vm::GetArgInt32(args, 0);
  if (GameEnd_Requested() || GameEnd_Running()) return;
  GameEnd_Requested() = true;
  Command_EndGame();
  DebugOutputConsole()->Output("###game_end###%d\n", run.ExitCode);
}

void F_GameRestart(RValue&, void*, void*, int32_t, RValue*) { Command_RestartGame(); }

int32_t ScriptId(const RValue* args) {
  const uint32_t kind = RValue_GetKind(&args[0]);
  if (kind == VALUE_REF) return args[0].v32;
  return vm::GetArgInt32(args, 0);
}

void Execute(RValue& result, void* self, void* other, int32_t id, int32_t argc, RValue* argv) {
  const bool known = id >= vm::kScriptFunctionBase ? Script_Exists(id) : (id >= 0 && id < vm::Builtin_Count());
  if (!known || !Script_Execute(id, self, other, argc, &result, argv)) {
    vm::RuntimeError("Trying to execute non-existing script.");
  }
}

void F_ScriptExecute(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  if (argc < 1) return;
  Execute(result, self, other, ScriptId(args), argc - 1, args + 1);
}

// script_execute_ext(script, [args], [offset], [count]): the arguments from an array; a negative
// offset counts from the end, a negative count walks backwards.
void F_ScriptExecuteExt(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  if (argc < 1) return;
  const int32_t id = ScriptId(args);
  std::vector<RValue> cells;
  if (argc > 1 && RValue_GetKind(&args[1]) == VALUE_ARRAY && args[1].arr) {
    const RefArray* a = args[1].arr;
    const int32_t length = a->length;
    int32_t offset = argc > 2 ? vm::GetArgInt32(args, 2) : 0;
    if (offset < 0) offset += length;
    int32_t count = argc > 3 ? vm::GetArgInt32(args, 3) : length - offset;
    const int32_t step = count < 0 ? -1 : 1;
    if (count < 0) count = -count;
    for (int32_t i = 0, at = offset; i < count && at >= 0 && at < length; ++i, at += step) {
      RValue c;
      RValue_SetUndefined(&c);
      RValue_Copy(&c, &a->items[at]);
      cells.push_back(c);
    }
  }
  Execute(result, self, other, id, int32_t(cells.size()), cells.empty() ? nullptr : cells.data());
  for (RValue& c : cells) RValue_Free(&c);
}

void Bind(const char* name, vm::BuiltinFn fn) {
  int32_t id = -1;
  if (vm::FunctionFind(name, &id)) vm::Builtin_SetFunction(id, fn);
}

}  // namespace

void GameCommands_Register() {
  Bind("room_goto", F_RoomGoto);
  Bind("room_goto_previous", F_RoomGotoPrevious);
  Bind("room_goto_next", F_RoomGotoNext);
  Bind("room_restart", F_RoomRestart);
  Bind("game_end", F_GameEnd);
  Bind("game_restart", F_GameRestart);
}

void ScriptExecute_Register() {
  vm::FunctionAdd("script_execute", F_ScriptExecute, -1);
  vm::FunctionAdd("script_execute_ext", F_ScriptExecuteExt, -1);
}
