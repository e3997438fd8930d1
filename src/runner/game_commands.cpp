// The room and game command built-ins (room_goto, room_goto_previous, room_goto_next,
// room_restart, game_end, game_restart) and the runner's side of the "Resource.." group.
#include <cstring>
#include <vector>

#include "builtins/resource/resource_builtins.h"

#include "core/log_console.h"
#include "room/room_table.h"
#include "runner/builtin_groups.h"
#include "runner/chunk_services_internal.h"
#include "runner/datafile.h"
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

// Particle-system assets of the data file by slot (null: empty slot).
int32_t ParticleAssetCount() { return int32_t(ParticleSystemAssets().size()); }
const char* ParticleAssetName(int32_t index) {
  if (index < 0 || index >= ParticleAssetCount()) return nullptr;
  const uint8_t* record = ParticleSystemAssets()[size_t(index)];
  if (!record) return nullptr;
  uint32_t offset;
  std::memcpy(&offset, record, 4);
  return offset ? Loader_TextAt(offset) : nullptr;
}

const char* ScriptRawName(int32_t slot) {
  const CScript* s = Script_GetRecord(slot);
  return s ? s->name : nullptr;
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

void ResourceGroup_Register() {
  ResourceScriptServices scripts;
  scripts.count = Script_Count;
  scripts.exists = Script_Exists;
  scripts.name = Script_GetName;
  scripts.rawName = ScriptRawName;
  scripts.findByName = Script_FindByName;
  scripts.execute = Script_Execute;
  ResourceBuiltins_SetScriptServices(scripts);
  ResourceAssetTable particles;
  particles.count = ParticleAssetCount;
  particles.name = ParticleAssetName;
  ResourceBuiltins_SetAssetTable(11, particles);
  ResourceBuiltins_Register();
  Asset_SetNameLookup(resource::GetAssetByKind);
}
