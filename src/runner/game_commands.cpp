// The room and game built-ins (room_goto and its kin, room_previous, room_next, game_end,
// game_restart, game_change, sleep; game_save and game_load are the saved games') and the
// runner's side of the "Resource.." group.
#include "audio/frontend/audio_frontend.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/resource/resource_builtins.h"
#include "core/files.h"
#include "file/loadsave.h"
#include "core/log_console.h"
#include "core/timing.h"
#include "particle/particle.h"
#include "room/room_table.h"
#include "runner/builtin_groups.h"
#include "runner/chunk_services_internal.h"
#include "runner/datafile.h"
#include "runner/game_data.h"
#include "runner/game_life.h"
#include "runner/runner_internal.h"
#include "runner/saved_game.h"
#include "runner/script_table.h"
#include "runner/shared_block.h"
#include "runner/tags.h"
#include "platform/window/window.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/errors.h"

namespace {

constexpr int32_t kRefRoom = 0x1000003;

void SetRoomRef(RValue& result, int32_t index) {
  RValue_Free(&result);
  result.v64 = int64_t(uint64_t(uint32_t(index)) | (uint64_t(uint32_t(kRefRoom)) << 32));
  result.flags = 0;
  result.kind = VALUE_REF;
}

// A room argument: a room reference or index. One outside the room table reports the argument
// readers' invalid reference and is answered all the same (an empty slot is not reported here).
int32_t RoomArgument(const RValue* args) {
  return vm::GetArgRefChecked(args, 0, kRefRoom, RoomTable_Count(), nullptr, false, false);
}

void F_RoomGoto(RValue&, void*, void*, int32_t, RValue* args) {
  // A bad index is passed on after its report: the request refuses it with its own.
  Command_RoomGoto(RoomArgument(args));
}
void F_RoomGotoPrevious(RValue&, void*, void*, int32_t, RValue*) { Command_RoomPrevious(); }
void F_RoomGotoNext(RValue&, void*, void*, int32_t, RValue*) { Command_RoomNext(); }
void F_RoomRestart(RValue&, void*, void*, int32_t, RValue*) { Command_RoomGoto(Room_CurrentIndex()); }

}  // namespace

int32_t Room_PreviousInOrder(int32_t room) {
  const std::vector<uint32_t>& order = Gen8().roomOrder;
  if (!Room_Exists(room) || order.size() < 2 || int32_t(order.front()) == room) return -1;
  for (size_t i = 1; i < order.size(); ++i)
    if (int32_t(order[i]) == room) return int32_t(order[i - 1]);
  return -1;  // not in the order (a room added at run time)
}

int32_t Room_NextInOrder(int32_t room) {
  const std::vector<uint32_t>& order = Gen8().roomOrder;
  if (!Room_Exists(room) || order.size() < 2 || int32_t(order.back()) == room) return -1;
  for (size_t i = order.size() - 1; i-- > 0;)
    if (int32_t(order[i]) == room) return int32_t(order[i + 1]);
  return -1;
}

namespace {

void F_RoomPrevious(RValue& result, void*, void*, int32_t, RValue* args) {
  SetRoomRef(result, -1);
  SetRoomRef(result, Room_PreviousInOrder(RoomArgument(args)));
}

void F_RoomNext(RValue& result, void*, void*, int32_t, RValue* args) {
  SetRoomRef(result, -1);
  SetRoomRef(result, Room_NextInOrder(RoomArgument(args)));
}

#ifdef RUNNER_SANITIZE
// Test build: RUNNER_GAME_END_PROBE makes the game's first game_end something else, so a test can
// check that the pass after it plays as the first did. "restart": a game_restart. "load": the game
// was saved at its first frame step, and that save is loaded instead. The probe prints
// "game end probe: <kind>" where the game asked to end, and for a load "game end probe: saved" and
// "game end probe: loaded" where the save was taken and where it was applied.
constexpr const char* kProbeSave = "game_end_probe.sav";

struct EndProbe {
  const char* kind = std::getenv("RUNNER_GAME_END_PROBE");
  bool fired = false, saved = false, loadQueued = false;
  bool Is(const char* k) const { return kind && std::strcmp(kind, k) == 0; }
};
EndProbe& Probe() {
  // A test build's probe, read from the environment once per process.
  static EndProbe probe;
  return probe;
}

// True once: the first game_end of a game run with the probe set to `kind`.
bool GameEndProbe_Fire(const char* kind) {
  EndProbe& p = Probe();
  if (p.fired || !p.Is(kind)) return false;
  p.fired = true;
  return true;
}

// The probe's load in place of the game end; false (the game ends) when there is no save to load.
bool GameEndProbe_Load() {
  if (!GameEndProbe_Fire("load") || !Probe().saved || !LoadSave_SaveFileExists(kProbeSave)) return false;
  DebugOutputConsole()->Output("game end probe: load\n");
  Game_LoadFromFile(kProbeSave);
  Probe().loadQueued = true;
  return true;
}
#else
constexpr bool GameEndProbe_Fire(const char*) { return false; }
constexpr bool GameEndProbe_Load() { return false; }
#endif

void F_GameEnd(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (GameEndProbe_Fire("restart")) {
    DebugOutputConsole()->Output("game end probe: restart\n");
    Command_RestartGame();
    return;
  }
  if (GameEndProbe_Load()) return;
  RunState& run = Run();
  if (argc > 0) run.ExitCode = vm::GetArgInt32(args, 0);
  if (GameEnd_Requested() || GameEnd_Running()) return;
  GameEnd_Requested() = true;
  Command_EndGame();
  DebugOutputConsole()->Output("###game_end###%d\n", run.ExitCode);
}

void F_GameRestart(RValue&, void*, void*, int32_t, RValue*) { Command_RestartGame(); }

// game_change(working_directory, launch_parameters): returns only when no new runner was started.
void F_GameChange(RValue&, void*, void*, int32_t, RValue* args) {
  const std::string directory = vm::GetArgString(args, 0);
  const std::string parameters = vm::GetArgString(args, 1);
  Process_GameChange(parameters.c_str(), directory.c_str());
}

// sleep(ms): the whole milliseconds as microseconds; below 1 (NaN and negative values too)
// nothing, else at most 3 seconds. Counted without the original's 32-bit wrap of ms * 1000, so a
// huge count waits the 3 seconds and a huge negative one returns at once.
void F_Sleep(RValue&, void*, void*, int32_t, RValue* args) {
  const double microseconds = std::trunc(vm::GetArgReal(args, 0)) * 1000.0;
  if (!(microseconds >= 1.0)) return;
  Timing_Sleep(int64_t(std::min(microseconds, double(kSleepLimitMicroseconds))), false);
}

// Particle-system assets of the data file by slot (null: empty slot).
int32_t ParticleAssetCount() { return int32_t(ParticleSystemAssets().size()); }
const char* ParticleAssetName(int32_t index) {
  const CParticleSystemAsset* asset = ParticleSystemAsset_Get(index);
  return asset != nullptr ? asset->name : nullptr;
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

void GameEndProbe_FrameStep(bool loaded) {
#ifdef RUNNER_SANITIZE
  EndProbe& p = Probe();
  if (!p.Is("load")) return;
  if (!p.saved) {
    p.saved = true;
    Game_SaveToFile(kProbeSave);
    DebugOutputConsole()->Output("game end probe: saved\n");
  } else if (loaded && p.loadQueued) {
    p.loadQueued = false;
    DebugOutputConsole()->Output("game end probe: loaded\n");
  }
#else
  (void)loaded;
#endif
}

void Runner_InstallGameChangeHooks() {
  GameChangeHooks hooks{};
  hooks.write_window_state = [](void* block) {
    SharedRunnerBlock_WriteWindowState(static_cast<SharedRunnerBlock*>(block));
  };
  hooks.is_exclusive_fullscreen = [] {
    const SharedRunnerBlock* b = SharedBlock();
    return b->fullScreen != 0 && b->borderlessFullScreen == 0;
  };
  hooks.leave_fullscreen = [] {
    Window_SetFullscreenDesktop(false);
    Window_SetBordered(false);
    Window_Move(0, 0);
    SharedBlock()->fullScreen = 1;  // the new runner opens full screen again
  };
  hooks.audio_shutdown = [] { Audio_Quit(); };
  // Graphics and the script state go with the process: it ends (_exit) once the new
  // runner has shown its first frame, from inside the script that called game_change, where
  // nothing may be freed under the running code.
  Process_SetGameChangeHooks(hooks);
}

void GameCommands_Register() {
  Bind("room_goto", F_RoomGoto);
  Bind("room_goto_previous", F_RoomGotoPrevious);
  Bind("room_goto_next", F_RoomGotoNext);
  Bind("room_restart", F_RoomRestart);
  Bind("room_previous", F_RoomPrevious);
  Bind("room_next", F_RoomNext);
  Bind("game_end", F_GameEnd);
  Bind("game_restart", F_GameRestart);
  Bind("game_change", F_GameChange);
  Bind("sleep", F_Sleep);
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
  ResourceTagServices tags;
  tags.getAssetIds = TagManager::GetAssetIds;
  tags.getAssetNames = TagManager::GetAssetNames;
  tags.assetTags = [](int32_t index, int32_t kind, int32_t* count) -> const char* const* {
    const TagList* list = TagManager::FindAssetTags(TagManager::AssetKey(index, kind));
    *count = list ? list->count : 0;
    return list ? list->Data() : nullptr;
  };
  tags.hasTags = TagManager::HasTags;
  tags.addTags = TagManager::AddTags;
  tags.removeTags = TagManager::RemoveTags;
  tags.clearTags = TagManager::ClearTags;
  ResourceBuiltins_SetTagServices(tags);
  ResourceAssetTable particles;
  particles.count = ParticleAssetCount;
  particles.name = ParticleAssetName;
  ResourceBuiltins_SetAssetTable(11, particles);
  ResourceBuiltins_Register();
  Asset_SetNameLookup(resource::GetAssetByKind);
}
