// The run state objects, the start-up console and the process-state reset used by tests.
#include <cstdarg>
#include <cstdio>

#include "audio/frontend/audio_frontend.h"
#include "core/files.h"
#include "core/log_console.h"
#include "gfx/device/video_player.h"
#include "runner/datafile.h"
#include "runner/game_data.h"
#include "ds/async.h"
#include "instance/game_state.h"
#include "runner/game_life.h"
#include "runner/runner_internal.h"
#include "particle/particle.h"
#include "runner/runner_services_internal.h"

RunFlags& Flags() {
  // Parsed again from the command line by every start-up; a flag it does not name keeps its
  // value for the process.
  static RunFlags flags;
  return flags;
}

RunState& Run() {
  static RunState state;
  return state;
}

SchedulerState& Scheduler() {
  // Process-wide: the system timer's period, not game state.
  static SchedulerState state;
  return state;
}

RunnerCounters& Runner_Counters() {
  // Counts for tests over the whole process.
  static RunnerCounters counters;
  return counters;
}

void StartupConsole::Output(const char* format, ...) {
  if (!m_live) return;  // nobody reads the trace without "-debugoutput"
  va_list args;
  va_start(args, format);
  OutputConsole()->VOutput(format, args);
  va_end(args);
}

StartupConsole* g_StartupConsole() {
  // Process-wide, like the console it writes to.
  static StartupConsole console;
  return &console;
}

void Runner_ResetProcessState() {
  GameLife_Free();
  FreeGameData();
  GameData_Reset();
  GameState_Free();  // the header's identity and names with it
  Loader_ResetChunkReaders();
  Video_Shutdown();
  Async_FreeAll();
  Particle_DeleteAllTypesAndSystems();
  Audio_ResetForRelaunch();
  TempFolder_Delete();
  Files_SetGameName("");
  Files_ResetFolders();
  Flags() = RunFlags{};
  Run() = RunState{};
  Scheduler() = SchedulerState{};
  Runner_Counters() = RunnerCounters{};
  g_StartupConsole()->SetLive(false);
  LogConsole_SetOutputFile(nullptr);
  LogConsole_SetDebugOutputFile(nullptr);
  LogConsole_SetOutputDebugString(false);
}
