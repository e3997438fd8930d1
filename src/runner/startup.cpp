// Process entry, the start-up chain, the frame loop and the relaunch loop around them.
#include "audio/frontend/audio_frontend.h"
#include "builtins/builtins.h"
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/hashes.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "debug/link/debug_link.h"
#include "debug/overlay/overlay.h"
#include "debug/views/debug_views.h"
#include "physics/physics.h"
#include "profile/profiler.h"
#include "profile/overlay_timing.h"
#include "extension/extension.h"
#include "extension/platform/platform.h"
#include "extension/wallpaper/wallpaper.h"
#include "platform/os/fs.h"
#include "platform/os/fs_descriptors.h"
#include "platform/window/window.h"
#include "input/input_replay.h"
#include "input/input_state.h"
#include "sequence/playback.h"
#include "ui/layers/ui_layers.h"
#include "runner/highscore.h"
#include "runner/main_window.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "runner/datafile.h"
#include "runner/draw_pass.h"
#include "runner/game_data.h"
#include "runner/script_table.h"
#include "runner/game_life.h"
#include "runner/runner.h"
#include "runner/frame_internal.h"
#include "runner/runner_internal.h"
#include "particle/particle.h"
#include "runner/runner_services_internal.h"
#include "runner/shared_block.h"
#include "file/loadsave.h"
#include "gfx/camera.h"
#include "gfx/surface.h"
#include "room/room_draw.h"
#include "gfx/surface_buffer.h"
#include "instance/game_state.h"
#include "net/net.h"
#include "instance/lifecycle.h"
#include "instance/with_iterator.h"
#include "vm/builtins.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/guard.h"
#include "vm/services.h"
#include "vm/hooks.h"

namespace {

constexpr int kVersionMajor = 2024, kVersionMinor = 13, kVersionBuild = 1, kVersionRevision = 242;

// Made again with the circle precision by every start-up.
float g_CircleSin[25], g_CircleCos[25];

void DefaultSleep(int milliseconds) { Timing_Sleep(int64_t(milliseconds) * 1000, false); }
void (*g_SplashSleep)(int) = DefaultSleep;  // the tests' seam of the splash wait, process-wide

// A regular file we may open for reading.
bool Readable(const std::string& path) {
  const int fd = os::OpenOnce(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = os::Stat(fd, &st) && S_ISREG(st.st_mode);
  os::Close(fd);
  return regular;
}

bool SafeAtPart(const std::string& part) { return !part.empty() && part != "." && part != ".."; }

// An uncaught script exception ends the program: unwinding to the frame loop lets the usual
// teardown run before the process exits with the code.
struct ProgramExit {
  int code;
};
[[noreturn]] void ThrowProgramExit(int code) { throw ProgramExit{code}; }

}  // namespace

const std::string& Runner_GetProgramPath() {
  static const std::string path = [] {
    auto p = os::ProgramPath();
    return p ? *p : std::string();
  }();
  return path;
}

// "" when the program's path could not be read: no folder at all, never the current one.
std::string Runner_GetProgramFolder() {
  const std::string& path = Runner_GetProgramPath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Runner_GetDataFolder() {
  RunState& run = Run();
  if (!run.DataFolder) {
    const std::string path = run.DataFilePath.value_or(std::string());
    size_t at = path.rfind('/');
    if (at == std::string::npos) at = path.rfind('\\');
    run.DataFolder = at == std::string::npos ? std::string("/") : path.substr(0, at + 1);
  }
  return *run.DataFolder;
}

std::string Runner_FullPath(const std::string& path) {
  if (path.empty()) return path;
  std::string full = path;
  if (full[0] != '/') {
    auto cwd = os::CurrentDirectory();
    full = os::JoinPath(cwd ? *cwd : std::string("/"), path);
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    const std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? std::string("/") : out;
}

int Runner_ExpandAtFiles(const std::string& folder) {
  auto entries = os::ListDirectory(folder);
  if (!entries) return 0;
  int moved = 0;
  for (const os::DirectoryEntry& e : *entries) {
    const std::string& name = e.name;
    if (name.empty() || name[0] == '.' || name.find('@') == std::string::npos) continue;
    const std::string from = os::JoinPath(folder, name);
    struct stat st;
    // Plain files we may write only: no folders, links, devices or read-only files.
    if (!os::StatName(from, &st) || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
      continue;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    for (;;) {
      const size_t at = name.find('@', i);
      parts.push_back(name.substr(i, at == std::string::npos ? std::string::npos : at - i));
      if (at == std::string::npos) break;
      i = at + 1;
    }
    bool safe = true;
    for (const std::string& p : parts) safe = safe && SafeAtPart(p);
    if (!safe) continue;
    std::string target = folder;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      target = os::JoinPath(target, parts[k]);
      (void)os::CreateDirectory(target);  // an existing folder is no error
    }
    target = os::JoinPath(target, parts.back());
    if (os::RenameFile(from, target).ok()) ++moved;
  }
  return moved;
}

void Splash_SetSleepHook(void (*sleep)(int)) { g_SplashSleep = sleep ? sleep : DefaultSleep; }

bool Splash_Exists(const char* name) { return os::FileExists(Runner_BundleFileName(name)); }

void Splash_Draw(int frame) {
  if (frame < 0) return;  // frees the pixels and texture once drawing exists
  if (Run().SplashFrameCount > 0) g_SplashSleep(500);
  ++Run().SplashFrameCount;
}

void Splash_Show(const char* name) {
  if (!Splash_Exists(name)) return;
  for (int frame = 0; frame < 5; ++frame) {
    Splash_Draw(frame);
    Win32_ProcessMessages();
  }
  Splash_Draw(-1);
}

namespace {
std::string SaveAreaForFiles() { return LoadSave_InitSavePrePend(); }

// Instances made by scripts go onto the room's layers and share the room's id counter.
void InstallLifecycleRoomHooks() {
  LifecycleRoomHooks h{};
  h.addInstanceToLayer = &Room_AddInstanceToLayer;
  h.addInstanceOnLayer = [](CRoom* room, int32_t layerId, int32_t object, float x, float y) {
    return Room_AddInstanceOnLayer(Room_FindLayer(room, layerId), object, x, y);
  };
  h.layerExists = [](CRoom* room, int32_t layerId) { return Room_FindLayer(room, layerId) != nullptr; };
  h.findLayerByName = [](CRoom* room, const char* name) {
    const CLayer* layer = Room_FindLayerByName(room, name);
    return layer ? layer->id : int32_t(-1);
  };
  h.addCopiedInstance = [](CRoom*, CInstance* inst) { Room_AddCopiedInstance(inst); };
  h.layerKind = [](CRoom* room, int32_t layerId, bool* dynamic) {
    const CLayer* layer = Room_FindLayer(room, layerId);
    if (!layer) return int32_t(0);
    *dynamic = layer->dynamic != 0;
    return int32_t(layer->kind);
  };
  h.moveInstanceToLayer = &Instance_MoveToLayer;
  h.idCounter = [] { return &Room_Globals().nextInstanceId; };
  h.markedCounter = [] { return &Room_Globals().markedInstanceCount; };
  h.timedDestroyCounter = [] { return &Room_Globals().timedDestroyCount; };
  Lifecycle_SetRoomHooks(h);
}

// Surface targets work through the camera manager: the default (or fallback) camera takes the
// surface's view and the reset puts the saved camera back.
void InstallSurfaceCameraHooks() {
  SurfaceCameraHooks h;
  h.currentCamera = [] {
    const CCamera* c = Cameras().activeCamera;
    return c ? int(c->id) : -1;
  };
  h.exists = [](int id) { return Cameras().GetCamera(id) != nullptr; };
  h.getViewArea = [](int id, float area[5]) {
    if (const CCamera* c = Cameras().GetCamera(id)) {
      area[0] = c->viewX, area[1] = c->viewY, area[2] = c->viewWidth, area[3] = c->viewHeight, area[4] = c->angle;
    }
  };
  h.setViewArea = [](int id, const float area[5]) {
    if (CCamera* c = Cameras().GetCamera(id)) c->SetViewArea(area[0], area[1], area[2], area[3], area[4]);
  };
  h.getMatrices = [](int id, float view[16], float projection[16]) {
    if (const CCamera* c = Cameras().GetCamera(id)) {
      std::memcpy(view, c->view.m, sizeof c->view.m);
      std::memcpy(projection, c->projection.m, sizeof c->projection.m);
    }
  };
  h.setMatrices = [](int id, const float view[16], const float projection[16]) {
    CCamera* c = Cameras().GetCamera(id);
    if (!c) return;
    Matrix v, p;
    std::memcpy(v.m, view, sizeof v.m);
    std::memcpy(p.m, projection, sizeof p.m);
    c->SetViewMat(v);
    c->SetProjMat(p);
  };
  h.apply = [](int id) {
    if (CCamera* c = Cameras().GetCamera(id)) c->Apply();
  };
  h.setCurrent = [](int id) { Cameras().activeCamera = Cameras().GetCamera(id); };
  h.defaultCamera = [] { return int(Cameras().defaultCameraId); };
  h.fallbackCamera = [] {
    CameraManager& cams = Cameras();
    if (!cams.fallbackCamera) cams.fallbackCamera = cams.CreateCamera();
    return cams.fallbackCamera ? int(cams.fallbackCamera->id) : -1;
  };
  h.inGuiPass = [] { return RoomDraw_Globals().inGUIPass; };
  h.beginDrawGui = Graphics_BeginDrawGUI;
  Surface_SetCameraHooks(h);
}
}  // namespace

bool Runner_Init() {
  Timing_Init();
  LogConsole_RouteCoreOutput();  // device and foundation messages reach the runner's consoles
  CRC32_InitTable();
  // Once per process: the memory manager outlives every game.
  static bool memoryReady = false;
  if (!memoryReady) {
    MemoryManager::Init();
    memoryReady = true;
  }
  // Reports from below the VM (the loader's among them) go through the runtime-error reporter.
  vm::RuntimeError_RouteCoreErrors();
  vm::Error_Reset();
  // An inherited block that cannot be mapped ends the runner before any window exists.
  if (!SharedRunnerBlock_Init()) {
    Run().FailExitCode = 1;
    return false;
  }
  Runner_InstallGameChangeHooks();
  // The variable readers resolve names against the built-in table, so it exists before loading.
  vm::Variable_BuiltIn_Init();
  PlatformVariables_Register();
  Wallpaper_RegisterVariables();
  Instance_InstallHooks();
  Physics_RegisterVariables();
  InstallLifecycleRoomHooks();
  InstallSurfaceCameraHooks();
  GameLife_InstallHooks();
  UILayers_Install();
  Surface_InstallBufferHooks();  // buffer_get_surface & co. reach the surfaces
  GameState_Reset();
  // A second game in this process (game_change, tests) starts from an empty table: entries left
  // by the last run would be found before the ones registered now.
  vm::Builtin_Reset();
  // The camera built-ins take the first ids, before the groups register theirs.
  Camera_RegisterBuiltins();
  TempFolder_Create();
  // The file layer asks the runner for its folders; the save area exists once the project is named.
  LoadSave_SetFolderHooks(&Runner_GetProgramFolder, &SaveAreaForFiles, nullptr);
  LoadSave_Init();
  Highscore_Reset();  // defaults; the file is read when a built-in first uses the table
  for (int i = 0; i < 25; ++i) {
    const double a = double(i * 2) * M_PI / 48.0;
    g_CircleSin[i] = float(std::sin(a));
    g_CircleCos[i] = float(std::cos(a));
  }
  Runner_SetLocale();
  Particle_DeleteAllTypesAndSystems();
  Particle_InstallRoomHooks();
  SequencePlayback_Install();
  Run_InitState();
  Win32_ProcessMessages();
  return true;
}

bool Runner_StartUp() {
  StartupConsole* trace = g_StartupConsole();
  RunState& run = Run();
  trace->Output("Create Error Form\n");
  Runner_MarkMainThread();
  trace->Output(
      "\n***************************************\n*     Ruko Games Runner v%d.%d(%d)[r%d]    *\n"
      "***************************************\t \n",
      kVersionMajor, kVersionMinor, kVersionBuild, kVersionRevision);

  if (const int code = RunnerLoadGame(); code != 0) {
    run.FailExitCode = code;
    return false;
  }

  trace->Output("Get Resolution\n");
  Code_Load();
  Files_SetGameName(Game_State().projectName.c_str());
  Runner_UpdateCrashDumpFolder();  // the project name, and with it the save area, is known now
  // The folders scripts read as working_directory, program_directory and game_save_id.
  GameState& folders = Game_State();
  folders.workingDirectory = Runner_GetDataFolder();
  folders.programDirectory = Runner_GetProgramFolder();
  folders.saveId = LoadSave_InitSavePrePend();

  trace->Output("Create Window\n");
  const Gen8Values& header = Gen8();
  MainWindow_Create(int(header.windowWidth), int(header.windowHeight), Game_State().displayName.c_str());

  trace->Output("Init Graphics\n");
  if (!InitGraphics()) {
    if (run.ExitCode == 0) run.ExitCode = 1;
    return true;
  }
  trace->Output("IO Init\n");
  {
    const RunFlags& f = Flags();
    IO_SetRecordFile(f.InputRecordingFile ? f.InputRecordingFile->c_str() : nullptr, f.RecordInput, f.PlaybackInput);
  }
  IO_Init();
  DebugOverlay_Install();
  DebugViews_Install();
  {
    ConsoleServices console;
    console.findScript = Script_FindByName;
    console.stringCount = [] { return Code().stringCount; };
    console.stringAt = Strings_Get;
    Console_SetServices(console);
  }
  if (const std::string& save = LoadSave_InitSavePrePend(); !save.empty()) DebugOverlay_SetIniPath(save + "imgui.ini");
  DrawPass_InstallServices();
  trace->Output("Process Messages\n");
  Win32_ProcessMessages();
  trace->Output("Splash!\n");
  if (!Flags().NoSplash) Splash_Show("splash.png");
  trace->Output("Start Frame\n");
  trace->Output("Part Create Textures\n");
  ParticleShapes_CreateTextures();
  trace->Output("Debug Init Remote Interface\n");
  trace->Output("VM Init\n");
  if (Flags().Wallpaper) {
    trace->Output("Wallpaper Network\n");
    Wallpaper_InitNetwork();
  }
  if (Game_State().debugDisabled == 0) {
    Runner_InstallDebugger();
    Debugger_StartServer();
  }
  trace->Output("Create Load Form\n");
  trace->Output("Do The Work\n");
  if (!Runner_DoTheWork() && run.ExitCode == 0) run.ExitCode = 1;
  return true;
}

bool Runner_DoTheWork() {
  RunState& run = Run();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  CRC32_InitTable();
  g_StartupConsole()->Output("LoadGameData()\n");
  if (!LoadGameData()) {
    DebugOutputConsole()->Output("Failed to load the game\n");
    return false;
  }
  {
    // The menu bar names the game from here on.
    OverlayGameInfo& info = DebugOverlay_GameInfo();
    const GameOptions& o = Options();
    info = OverlayGameInfo{true, o.versionMajor, o.versionMinor, o.versionBuild, o.versionRevision, Game_State().displayName};
  }
  OutputConsole()->Output("Variable_Global_Init()\n");
  OutputConsole()->Output("PrepareGame()\n");
  bool prepared = false;
  vm::Guard(vm::GuardEntry::GamePrepare, [&] { prepared = PrepareGame(); });  // global init scripts run here
  if (!prepared) return false;
  OutputConsole()->Output("Run_Start\n");
  if (run.QuitRequested) {
    run.GameRunning = false;  // a quit during start-up: no room starts
  } else if (!run.GameRunning) {
    run.GameRunning = true;
    Run_Start(0);
  }
  run.FrameStartTime = Timing_GetTime();
  Win32_ProcessMessages();
  OutputConsole()->Output("**********************************.\n");
  OutputConsole()->Output("Entering main loop.\n");
  OutputConsole()->Output("**********************************.\n");
  run.MainLoopStartTime = Timing_GetTime();
  Run_FrameLoopEnter();
  if (Game_State().debugDisabled == 0) {
    const RunFlags& f = Flags();
    Profiler_Init(f.ProfileDumpFile ? f.ProfileDumpFile->c_str() : nullptr, f.ProfileDumpFile ? f.ProfileDumpFrames : 0);
  }
  // The debugger paused the game before its first service ended: the game starts paused.
  if (Debugger_IsWaiting()) OutputConsole()->Output("...Waiting for debugger to connect...\n");
  Audio_PostSystemStatusEvent();
  return true;
}

int WinMain(const char* commandLine) {
  RunState& run = Run();
  RunFlags& flags = Flags();
  run.ExitCode = 0;
  run.MainThreadId = Runner_CurrentThreadId();
  run.CommandLine = commandLine ? commandLine : "";
  if (!run.AtFilesExpanded) {
    run.AtFilesExpanded = true;
    if (!Runner_GetProgramFolder().empty()) {
      Runner_ExpandAtFiles(Runner_GetProgramFolder());
    } else {
      DebugOutputConsole()->Output("The program's folder could not be found (%s): no data file is played by default\n",
                                   os::ProgramPath().status().message().c_str());
    }
  }
  Window_InitEvents();
  Timing_SetPumpHook(Win32_ProcessMessages);
  // Long-running scripts keep the window answering.
  vm::VM_Hooks().pump = &Win32_ProcessMessages;

  for (;;) {
    run.RelaunchRequested = false;
    run.FailExitCode = 0;
    Audio_ResetForRelaunch();  // the last game's sounds, groups and voice ids go
    if (const std::string folder = Runner_GetProgramFolder(); !folder.empty() && Readable(folder + "data.win")) {
      run.DataFilePath = folder + "data.win";
    }
    Runner_ParseCommandLine(run.CommandLine.c_str());
    Timing_SetSleepMargin(flags.SleepMargin);
    vm::Error_Settings().dialogs = flags.ShowErrorDialogs;  // "-noerrors"
    vm::Error_Settings().headless = flags.HeadlessErrors;   // "-headless"
    Network_SetDebug(flags.NetworkDebug);
    Extension_SetCallsDisabled(flags.SkipExtensionCalls);  // "-ext", whether or not the game has packages
    Network_SetLiveWallpaperMode(flags.Wallpaper);
    Wallpaper_SetLiveMode(flags.Wallpaper);
    Audio_SetDisabled(flags.NoAudio);
    Audio_SetLiveWallpaperMode(flags.Wallpaper);
    DebugOverlay_Settings().flags = flags.DebugOverlayFlags;
    DebugOverlay_Settings().collapsedMask = flags.DebugOverlayMask;
    Audio_SetDebugOverlayFlags(&DebugOverlay_Settings().flags);
    if (flags.MiniDumps) Runner_InstallCrashHandlers();
    if (run.DataFilePath && !run.DataFilePath->empty()) {
      run.DataFilePath = Runner_FullPath(*run.DataFilePath);
    }
    if (!Runner_Init()) {
      Window_Shutdown();
      return run.FailExitCode;
    }
    Timing_SetSchedulerResolution(Scheduler().MinPeriod);
    bool started = false, aborted = false;
    vm::Exception_SetExitFunction(&ThrowProgramExit);
    try {
      vm::Guard(vm::GuardEntry::StartUp, [&] { started = Runner_StartUp(); });
      if (started && !flags.SkipMainLoop) {
        while (run.GameRunning) {
          vm::Guard(vm::GuardEntry::Frame, [] {
            // What the frame raises outside any script or named pass names the frame, not the
            // event that ran last.
            vm::EngineCallScope named("frame");
            Run_FrameDriver();
            Win32_ProcessMessages();
            vm::Guard_RaiseKept();  // a library's callback failed outside any extension call
          });
          if (flags.SkipMainLoop) break;
        }
      }
      if (!run.GameRunning) vm::Guard(vm::GuardEntry::GameEnd, Run_GameEnd);
    } catch (const ProgramExit& e) {
      aborted = true;
      run.GameRunning = false;
      run.ExitCode = e.code;
    }
    // An error reported during a shutdown step ends that step; the rest of the shutdown, each of
    // the table's steps under its own guard, still runs, and the program then exits with the
    // report's code.
    auto shutdownStep = [&](void (*step)()) {
      try {
        vm::Guard(vm::GuardEntry::Shutdown, step);
      } catch (const ProgramExit& e) {
        aborted = true;
        run.ExitCode = e.code;
      }
    };
    shutdownStep(Runner_End);
    size_t stepCount = 0;
    const ShutdownStep* steps = Runner_ShutdownSteps(&stepCount);
    for (size_t i = 0; i < stepCount; ++i) shutdownStep(steps[i].run);
    if (started && !aborted) shutdownStep(Runner_PrepareRelaunch);
    shutdownStep(Run_FreeState);
    shutdownStep(vm::Guard_RaiseKept);  // a library callback's error from the shutdown is not lost
    vm::Exception_SetExitFunction(nullptr);
    if (run.RelaunchRequested && !aborted) continue;
    break;
  }
  if (Scheduler().InForce) Timing_SetSchedulerResolution(0);
  Runner_UninstallCrashHandlers();
  Timing_SetPumpHook(nullptr);
  vm::VM_Hooks().pump = nullptr;
  Window_Shutdown();
  return run.FailExitCode != 0 ? run.FailExitCode : run.ExitCode;
}
