// The ordered shutdown shared by the final exit and the in-process relaunch.
#include <iterator>
#include <string>

#include "audio/frontend/audio_frontend.h"
#include "buffer/buffer_group.h"
#include "buffer/buffer_table.h"
#include "builtins/builtins.h"
#include "builtins/graphics/graphics_builtins.h"
#include "core/files.h"
#include "core/log_console.h"
#include "core/random.h"
#include "debug/link/debug_link.h"
#include "debug/overlay/overlay.h"
#include "debug/views/debug_views.h"
#include "ds/async.h"
#include "ds/ds.h"
#include "extension/extension.h"
#include "extension/platform/platform.h"
#include "extension/wallpaper/wallpaper.h"
#include "file/file_builtins.h"
#include "file/http_client.h"
#include "file/loadsave.h"
#include "font/font.h"
#include "gfx/camera.h"
#include "gfx/device/device.h"
#include "gfx/device/frame.h"
#include "gfx/device/vertex_format.h"
#include "gfx/device/video_player.h"
#include "gfx/graphics.h"
#include "gfx/matrix_stack.h"
#include "gfx/primitives.h"
#include "gfx/surface.h"
#include "gfx/texture_loader.h"
#include "image/image.h"
#include "input/input_state.h"
#include "instance/collision_pass.h"
#include "instance/event_lists.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/motion_planning.h"
#include "net/net.h"
#include "particle/particle.h"
#include "physics/physics.h"
#include "profile/profiler.h"
#include "room/effects.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_draw.h"
#include "room/room_layers.h"
#include "runner/builtin_groups.h"
#include "runner/datafile.h"
#include "runner/draw_pass.h"
#include "runner/game_data.h"
#include "runner/game_life.h"
#include "runner/highscore.h"
#include "runner/main_window.h"
#include "runner/rollback_frame.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"
#include "runner/saved_game.h"
#include "runner/script_table.h"
#include "runner/time_source.h"
#include "skeleton/skeleton.h"
#include "ui/flexpanel.h"
#include "ui/layers/ui_layers.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/gc_managed.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"

void Runner_End() {
  IO_Quit();
  Highscore_Save();  // only when it changed
  if (Profiler_Enabled()) {
    if (Profiler_DumpMode() && !Profiler_DumpPath().empty()) Profiler_Dump();
    Profiler_Shutdown();
  }
}

namespace {

// Drops the global object and the shared prototypes and collects what they held; the collector's
// generations then start empty, as in a new process.
void FreeScriptObjects() {
  vm::Exception_Reset();
  vm::Native_ForgetPrototypes();
  Builtins_Reset();
  GC_ReleaseGlobals();
  vm::StructRuntime_Reset();
  vm::StructRuntime_ForgetStatics();
  vm::StructRuntime_SetGlobalScope(nullptr);
  GC_CollectAll();
  GC_ResetGenerations();
  // gc_enable and gc_target_frame_time go with the game.
  GC_Enable(true);
  GC_SetTargetFrameTime(GCState{}.targetFrameTime);
}

// The whole game comes down in this order, for the last exit and the relaunch alike: after it the
// next start-up finds every table as a new process does. A folder that adds a table adds its
// reset here.
const ShutdownStep kShutdownSteps[] = {
    {"debugger", Debugger_Shutdown},  // its server and ping socket go with the other sockets
    {"sockets", Network_Reset},       // before the events: freeing posts nothing
    {"rollback", Rollback_Shutdown},  // its session, players and inputs go with the game
    {"wallpaper", Wallpaper_Reset},   // its companion link, and its kept structs while the collector holds them
    {"http", Http_Shutdown},          // transfers end and their threads are joined before their requests go
    {"files", Files_Reset},
    {"gif writer", GifWriter_Reset},  // GIFs never saved go with the game
    {"video", Video_Shutdown},        // its sound queue and ring buffers go before the audio system and buffers
    {"texture loader", TextureLoader_Shutdown},  // its jobs end, and no image request posts any more
    {"async events", Async_FreeAll},  // undelivered events and their maps go with the game
    {"particle systems", ParticleSystems_Shutdown},
    {"effects manager", EffectsManager_Shutdown},  // a game that ended on an error skipped Run_GameEnd
    {"temporary folder", TempFolder_Delete},
    {"allow lists", LoadSave_ResetGameAllowLists},  // after the folders went: a dialog's pick is the game's
    {"ui layers", UILayers_Reset},  // their elements leave the current room first
    {"rooms", GameLife_Free},
    {"scripts", Script_Free},
    {"fonts", Font_Shutdown},  // fonts borrow the data file and own textures
    {"time sources", TimeSource_DestroyAll},
    // Group 0's samples are read from the data file image. A runner that never started audio (no
    // data file) has nothing to stop.
    {"audio", [] { if (Audio_State().state != 0) Audio_Quit(); }},
    {"game data", FreeGameData},
    {"layer pools", LayerPools_Free},  // after the rooms gave their layers back
    {"layer ids", Layer_ResetGlobals},
    {"effect info", EffectInfo_ClearMap},
    {"game state", GameState_Free},
    {"instances", Instance_ResetAll},
    {"collision", Collision_Reset},  // the trees, and the settings the data file and the queries set
    {"room globals", [] { Room_ResetGlobals(false); }},  // instance ids from the start again
    {"event lists", EventObjectLists_Free},
    {"physics", Physics_Reset},  // after the rooms took their worlds
    {"overlay windows", DebugOverlay_DestroyWindows},  // the FlexPanel window's preview nodes go with it
    {"flexpanel nodes", FlexPanel_ResetTable},
    {"builtin variables", vm::Variable_BuiltIn_Free},
    {"chunk tables", GameData_Reset},  // sprites, backgrounds, textures and the chunks' own tables
    {"video drawing", Platform_ResetVideoDraw},  // the video's surface and buffer, before the tables
    {"surfaces", Surface_ResetTable},
    {"draw pass", DrawPass_Reset},  // the application surface's switches and the drawn-frame count
    {"room drawing", RoomDraw_Reset},  // layer_force_draw_depth and the element pass's state
    {"vertex formats", VertexFormat_FreeAll},
    {"skeleton drawing", SkeletonDraw_Reset},
    {"cameras", Cameras_Reset},
    {"debug views", DebugViews_Reset},         // their controls, references and queued callbacks
    {"debug overlay", DebugOverlay_Shutdown},  // its textures go before the device
    {"graphics", Graphics_Shutdown},  // the context goes before its window
    {"window", MainWindow_Destroy},
    {"display state", Graphics_ResetDisplayState},  // draw events on, caption, cursor, AA: as a new game has them
    {"queued load", LoadGame_Reset},  // a load queued in the last frame, with its file's buffer
    {"buffer groups", BufferGroup_Reset},  // an open group and queued group loads and saves, before their buffers
    {"buffers", Buffer_ResetTable},
    {"ds containers", DS_FreeAll},
    {"extensions", Extension_Reset},  // after their finals ran; the libraries stay loaded
    {"script settings", [] {  // what built-ins set for the rest of the game
       vm::Math_ResetEpsilon();
       Random_Reset();
       MatrixStack_Reset();
       Texture_SetGlobalScale(1);
       Primitive_ResetCirclePrecision();
       Graphics_SetCornerIdEnabled(false);
       Graphics_ResetFramePacing();  // the timing method
       Motion_PotentialSettings() = PotentialSettings{};
     }},
    {"script objects", FreeScriptObjects},  // the steps above dropped their holds
    {"builtin functions", [] {  // after the last dispose method ran
       vm::Builtin_Reset();
       ReleaseMode_ClearPairs();  // checks back on; start-up registers the pairs again
     }},
    {"variable names", vm::VariableNames_Free},
};

}  // namespace

const ShutdownStep* Runner_ShutdownSteps(size_t* count) {
  *count = std::size(kShutdownSteps);
  return kShutdownSteps;
}

void Runner_FreeAll() {
  for (const ShutdownStep& step : kShutdownSteps) step.run();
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
