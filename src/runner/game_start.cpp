// Game preparation, game start, game end and restart, and the after-frame request dispatch.
#include "audio/frontend/audio_frontend.h"
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "builtins/builtins.h"
#include "core/files.h"
#include "debug/link/debug_link.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "input/gamepad/gamepad.h"
#include "instance/collision_pass.h"
#include "instance/event_lists.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/motion_grid.h"
#include "instance/objects.h"
#include "instance/timeline.h"
#include "instance/world.h"
#include "platform/window/window.h"
#include "profile/debugger_events.h"
#include "room/effects.h"
#include "room/room.h"
#include "room/room_table.h"
#include "runner/datafile.h"
#include "runner/frame_internal.h"
#include "runner/game_data.h"
#include "runner/game_life.h"
#include "runner/rollback_frame.h"
#include "runner/saved_game.h"
#include "runner/runner_internal.h"
#include "runner/script_table.h"
#include "runner/runner_services_internal.h"
#include "runner/time_source.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/breakpoints.h"
#include "vm/services.h"
#include "vm/variables.h"
#include "sequence/sequence.h"
#include "font/font.h"
#include "ui/layers/ui_layers.h"

bool InitGraphics() {
  g_StartupConsole()->Output("GR_D3D_Init()\n");
  // Without a display there is no window and the device renders offscreen (surfaceless).
  const Gen8Values& header = Gen8();
  GraphicsInitOptions options;
  options.window = Window_Handle();
  options.width = int(header.windowWidth);
  options.height = int(header.windowHeight);
  options.optionFlags = header.windowFlags;
  if (!GR_D3D_Init(options)) return false;
  // Backgrounds and sprites get their textures from the chunk readers, which run after this.
  g_StartupConsole()->Output("Tileset_InitTextures()\n");
  g_StartupConsole()->Output("Sprite_InitTextures()\n");
  return true;
}

void Run_ResetGameGlobals() {
  Draw_ResetState();
  // The header's speed is the clock's fixed rate; an unusable one was already refused by GEN8.
  const double speed = Gen8().headerGameSpeed;
  if (std::isfinite(speed) && speed >= 0.001 && speed <= 1e6) {
    Timing_SetFixedFrameRate(speed);
    Timing_FrameUpdate();
  }
  GameState& g = Game_State();
  g.score = 0;
  g.transitionKind = 0;
  g.lives = -1;
  g.cursorSprite = -1;
  LoadGame_Reset();
}

int32_t Run_HighestFileInstanceId() {
  int32_t highest = UILayers_HighestInstanceId();
  for (int32_t i = 0, n = RoomTable_Count(); i < n; ++i) {
    const CRoom* room = RoomTable_GetRoom(i);
    if (!room || !room->instanceRecords) continue;
    for (const RoomInstanceRecord& r : room->instanceRecords->records)
      if (r.id <= uint32_t(INT32_MAX)) highest = std::max(highest, int32_t(r.id));
  }
  return highest;
}

bool PrepareGame() {
  ++Runner_Counters().PrepareGame;
  LogConsole* out = OutputConsole();
  out->Output("Audio_Init()\n");
  Audio_Init();
  GamepadInitOptions pads;
  pads.noDirectInput = Flags().NoDirectInput;
  pads.standardPadsUsed = (Gen8().functionClassMask & 4u) != 0;
  Gamepad_Init(pads);
  out->Output("Game_Prepare()\n");
  Run_ResetGameGlobals();
  // Assigning `room` asks through the same command as room_goto.
  Room_SetGotoHook(&Command_RoomGoto);
  // New instances take ids after the last one the data file used. A header whose counter lies
  // below the ids of its rooms' instances or its UI layers' instance elements would hand out ids
  // those instances hold: the counter starts above them instead, which leaves every id of the file
  // as it is.
  const int32_t lastId = std::max(int32_t(Gen8().lastInstanceId), Run_HighestFileInstanceId());
  if (lastId > Instance_LastId()) Instance_LastId() = lastId;
  if (lastId > Room_Globals().nextInstanceId) Room_Globals().nextInstanceId = lastId;

  out->Output("Script_Prepare() \n");
  if (!Script_Prepare()) {
    MessageBox_Show("Failed to compile the scripts.");
    return false;
  }
  out->Output("TimeLine_Prepare() \n");
  for (int32_t t = 0; t < TimeLine_Count(); ++t) {
    const CTimeLine* line = TimeLine_Get(t);
    if (!line) continue;
    for (int32_t m = 0; m < line->momentCount; ++m) {
      vm::EventState& e = vm::Event_State();
      e.type = vm::kEventTimeline;
      e.objectIndex = t;
      e.number = line->times[m];
    }
  }
  out->Output("Object_Prepare() \n");
  Object_Prepare();
  out->Output("Room_Prepare() \n");
  RenderStateManager::PushState();
  if (!Sequence_ResolveEventFunctions()) {
    MessageBox_Show("Failed to prepare Sequences");
    return false;
  }
  out->Output("Finished PrepareGame() \n");
  return true;
}

void Run_Start(bool restart) {
  ++Runner_Counters().RunStart;
  if (restart) GameEnd_Requested() = false;
  LogConsole* out = OutputConsole();
  RunState& run = Run();
  EffectsManager_Init();
  out->Output("Done g_EffectsManager.Init()\n");
  RenderStateManager::PopState(false);
  RenderStateManager::PushState();
  out->Output("Done RenderStateManager\n");
  EventObjectLists_Build(Gen8().functionClassMask);
  Event_ResetJoystickCache();  // the lists it sums are new
  out->Output("Done ObjectLists\n");
  if (!GameLife_ExtensionInitialize()) return;
  out->Output("Done Extension_Initialize\n");

  CarriedInstances carried = GameLife_Carried();
  if (!carried.instances->empty()) {
    out->Output("Doing Persistent Instances\n");
    for (CInstance*& inst : *carried.instances) {
      if (!inst) continue;
      // A restart keeps only what travels on a UI layer.
      if (!restart || (inst->iflags & kInstPersistent)) {
        GC_RemoveKeepAlive(inst);
        inst = nullptr;
      }
    }
    out->Output("Done Persistent Instances\n");
  }
  if (!restart) {
    carried.instances->clear();
    carried.layers->clear();
  }
  // room_first and room_last read the order through the instance layer's table.
  RoomTable& table = Room_Table();
  table.order.assign(Gen8().roomOrder.begin(), Gen8().roomOrder.end());
  table.first = table.order.empty() ? -1 : table.order.front();
  table.last = table.order.empty() ? -1 : table.order.back();
  // The rooms' instances are kept alive through the keep-alive root, which the global object holds.
  vm::Global_Object();
  GC_CreateKeepAliveRoot();
  {
    int32_t& pending = Room_PendingIndex();
    int32_t first = pending;
    if (pending == kPendingEnd || pending == kPendingAbort) {
      DebugOutputConsole()->Output("Game ended before loading first room\n");
      run.GameRunning = false;
      return;
    }
    if (pending == kPendingNone || pending == kPendingRestart) {
      const std::vector<uint32_t>& order = Gen8().roomOrder;
      if (order.empty()) {
        DebugOutputConsole()->Output("Error: the game has no rooms to start\n");
        if (run.ExitCode == 0) run.ExitCode = 1;
        run.GameRunning = false;
        return;
      }
      first = int32_t(order.front());
      // The order comes from the data file: a first room that is not in the room table would
      // leave the game running with no room (and its index sizes the room-state table).
      if (!Room_Exists(first)) {
        DebugOutputConsole()->Output("Error: the room order starts with room %d, which does not exist\n", first);
        if (run.ExitCode == 0) run.ExitCode = 1;
        run.GameRunning = false;
        return;
      }
    }
    out->Output("About to startroom\n");
    ScriptObject_SetGameRunning(true);
    Room_Start(first, true);
    if (Room_PendingIndex() >= 0) Room_Switch(Room_PendingIndex());
  }
  MemoryManager::DumpMemory(nullptr, nullptr, false);
}

void Run_GameEnd() {
  ++Runner_Counters().GameEnd;
  ScriptObject_SetGameRunning(false);
  Room_End(true);
  GameLife_FreeRunningRooms();
  Room_Current() = nullptr;
  if (!GameLife_ExtensionFinalize()) {
    // The teardown still finishes: a failed finaliser must not leave the next run half reset.
    DebugOutputConsole()->Output("Error: extension finalisation failed; the game's teardown goes on\n");
  }
  if (Audio_State().state != 0) Audio_SoundStopAll(true);  // never started: no data file
  // Rollback play ends with the game: a restarted game defines and creates its session afresh.
  Rollback_Shutdown();
  // The drawing state of a new game: no font chosen, text aligned top-left.
  Font_SetCurrent(-1);
  Text_SetHAlign(0);
  Text_SetVAlign(0);
  Draw_ResetState();
  RenderStateManager::ResetToDefaults();
  CollisionTree_Clear();
  EffectsManager_Shutdown();
  // Call-later sources never outlive the game; script-made sources survive a restart.
  TimeSource_DestroyCallLaters();
  MotionGrid_FreeAll();
  GC_Collect(4);
}

bool Run_ApplyPendingRoom() {
  const int32_t pending = Room_PendingIndex();
  if (pending == kPendingRestart) {
    Run_GameEnd();
    Gamepad_AnnounceAll();
    Run_Start(true);
    // A restart the debugger asked for kept the breakpoints out of the code until now.
    if (Debugger_ServerExists() && Debugger_RestartRequested()) {
      Debugger_ClearRestartRequest();
      vm::Debugger_InsertBreakpoints();
    }
    return false;
  }
  if (pending == kPendingEnd || pending == kPendingAbort) {
    Run().GameRunning = false;
    return true;
  }
  if (pending >= 0) {
    if (Game_State().debugDisabled == 0) {
      const char* from = Room_GetName(Room_CurrentIndex());
      const char* to = Room_GetName(pending);
      Debugger_LogEvent(2, "Room switch from %s to %s", from ? from : "<undefined>", to ? to : "<undefined>");
    }
    Room_Switch(pending);
    // The frame skipped its collection because the switch was pending; the instances the old
    // room gave up come back only through one, and a game that switches every frame never got it.
    GC_Collect(-1);
  }
  return false;
}
