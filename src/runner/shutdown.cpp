// The ordered shutdown shared by the final exit and the in-process relaunch.
#include <string>

#include "audio/frontend/audio_frontend.h"
#include "builtins/graphics/graphics_builtins.h"
#include "core/files.h"
#include "core/log_console.h"
#include "debug/link/debug_link.h"
#include "debug/profiler/profiler.h"
#include "font/font.h"
#include "gfx/device/device.h"
#include "ui/layers/ui_layers.h"
#include "runner/datafile.h"
#include "runner/runner.h"
#include "input/async.h"
#include "input/http_client.h"
#include "file/file_builtins.h"
#include "input/input_state.h"
#include "runner/main_window.h"
#include "runner/game_life.h"
#include "runner/highscore.h"
#include "runner/runner_internal.h"
#include "runner/script_table.h"
#include "runner/services_internal.h"
#include "runner/time_source.h"
#include "instance/game_state.h"
#include "net/net.h"
#include "particle/particle.h"
#include "room/effects.h"
#include "gfx/device/video_player.h"
#include "room/room_layers.h"
#include "vm/builtin_variables.h"

void Runner_End() {
  IO_Quit();
  Highscore_Save();  // only when it changed
  if (Profiler_Enabled()) {
    if (Profiler_DumpMode() && !Profiler_DumpPath().empty()) Profiler_Dump();
    Profiler_Shutdown();
  }
}

void Runner_FreeAll() {
  Debugger_Shutdown();  // its server and ping socket go with the other sockets
  FreeAllSockets();  // before the events: freeing posts nothing
  Http_Shutdown();  // transfers end and their threads are joined before their requests go
  Files_Reset();
  GifWriter_Reset();  // GIFs never saved go with the game
  Video_Shutdown();  // its sound queue and ring buffers go before the audio system and buffers
  Async_FreeAll();  // undelivered events and their maps go with the game
  ParticleSystems_Shutdown();
  EffectsManager_Shutdown();  // a game that ended on an error skipped Run_GameEnd
  TempFolder_Delete();
  UILayers_Reset();  // their elements leave the current room first
  GameLife_Free();
  Script_Free();
  Font_Shutdown();  // fonts borrow the data file and own textures
  TimeSource_DestroyAll();
  Audio_Quit();  // group 0's samples are read from the data file image
  FreeGameData();
  LayerPools_Free();  // after the rooms gave their layers back
  EffectInfo_ClearMap();
  GameState_Free();
  vm::Variable_BuiltIn_Free();
  Graphics_Shutdown();  // the context goes before its window
  MainWindow_Destroy();
}

void Runner_PrepareRelaunch() {
  RunFlags& f = Flags();
  RunState& run = Run();
  if (!f.ExitGamePath) return;
  // Built whole: a long path is never cut.
  run.CommandLine = "-game \"" + *f.ExitGamePath + "\"";
  run.RelaunchRequested = true;
  f.ExitGamePath.reset();
  run.SavePrefix.clear();
  Files_SetGameName("");
}

void Run_FreeState() {
  RunState& run = Run();
  run.DataFilePath.reset();
  run.DataFolder.reset();
  Run_InitState();
}
