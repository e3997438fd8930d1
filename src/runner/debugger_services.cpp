// What the debugger link and the profiler need of the runner.
#include <cstring>

#include "core/timing.h"
#include "debug/link/debug_link.h"
#include "profile/profiler.h"
#include "profile/overlay_timing.h"
#include "instance/game_state.h"
#include "platform/os/fs.h"
#include "runner/datafile.h"
#include "runner/frame_internal.h"
#include "runner/game_data.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner/script_table.h"
#include "vm/builtins.h"
#include "vm/code.h"
#include "instance/world.h"

namespace {

// Fills two tables of callbacks, one for the debugger link and one for the profiler, and hands
// each over once. The callbacks capture nothing, so they read the runner's state when called,
// whereas the port, ping target and listen flag are read during installation and must be settled
// by then. Code names point into the loaded file and hold only while it stays in memory.
const char* CodeName(int32_t index) {
  const vm::CodeChunk& c = vm::Code_GetChunk();
  if (index < 0 || size_t(index) >= c.entries.size() || c.file == nullptr) return nullptr;
  const uint64_t entry = c.entries[size_t(index)];
  // The sum is 64-bit, so it cannot wrap: with a size of 100, entry 96 passes and 97 fails.
  if (entry + 4 > c.fileSize) return nullptr;
  uint32_t at;
  std::memcpy(&at, c.file + entry, 4);
  if (at == 0 || at >= c.fileSize) return nullptr;
  // A name without a terminator before the file's end is refused, since callers read it as a C
  // string.
  if (std::memchr(c.file + at, 0, size_t(c.fileSize - at)) == nullptr) return nullptr;
  return reinterpret_cast<const char*>(c.file + at);
}

}  // namespace

void Runner_InstallDebugger() {
  DebugLinkServices s;
  s.framesLastSecond = [] { return Run_Timing().publishedFps; };
  s.lastFrameRate = [] {
    // The overlay's "Total" block of the last frame; before one was drawn, the frame delta.
    const float rate = DebugOverlay_Settings().frameRate;
    if (rate > 0.0f) return rate;
    // Microseconds: 16667 gives about 60, and zero or less gives 0 instead of a division.
    const int64_t d = Game_State().deltaTime;
    return d > 0 ? float(1000000.0 / double(d)) : 0.0f;
  };
  s.debugFile = [](uint32_t* size) { return Loader_DebugImage(size); };
  s.pumpMessages = [] {
    Win32_ProcessMessages();
    // Read after the pump, so a quit raised by these messages already returns false.
    return !Run().QuitRequested;
  };
  s.requestRestart = [] { Room_PendingIndex() = -200; };
  s.debuggerDisabled = [] { return Game_State().debugDisabled != 0; };
  s.scriptCount = [] { return Script_Count(); };
  s.scriptAt = [](int32_t index, const char** name, uint32_t* codeId, vm::CCode** code) {
    const CScript* r = Script_GetRecord(index);
    // On false the three outputs are left unwritten.
    if (r == nullptr) return false;
    *name = r->name;
    *codeId = r->codeId;
    *code = r->code;
    return true;
  };
  // Checked before the cast, which would turn -1 into 4294967295.
  s.instanceName = [](int32_t index) { return index < 0 ? nullptr : DebugFile_InstanceName(uint32_t(index)); };
  Debugger_SetServices(s);
  if (Gen8().debuggerPort != 0) Debugger_SetPort(int32_t(Gen8().debuggerPort));
  const GameOptions& o = Options();
  Debugger_SetPingTarget(o.debugServerAddress.empty() ? nullptr : o.debugServerAddress.c_str(), o.debugServerPort);
  Debugger_SetListenAll(Flags().DebuggerListenAll);

  ProfilerNames names;
  names.codeCount = [] { return int32_t(vm::Code_GetChunk().entries.size()); };
  names.codeName = &CodeName;
  names.builtinCount = [] { return vm::Builtin_Count(); };
  names.builtinName = [](int32_t i) -> const char* {
    const vm::BuiltinFunction* b = vm::Builtin_Get(i);
    return b ? b->name : nullptr;
  };
  names.saveFilePath = [](const char* name) {
    // The save area may not exist before the game writes anything.
    const std::string& folder = LoadSave_InitSavePrePend();
    // A failure is ignored and the path is still returned.
    if (!folder.empty()) (void)os::CreateDirectories(folder);
    return Runner_SaveFileName(name);
  };
  names.programPath = [] { return Runner_GetProgramPath(); };
  Profiler_SetNames(names);
}
