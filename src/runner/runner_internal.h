// Run state of the runner: the run flags set from the command line, the process-wide run state,
// the main-thread services' state and the start-up console. Each is one object reached through
// one accessor; `Runner_ResetProcessState` puts everything back to process-start values (tests).
//
// Threading: main thread only, except the start-up console, which may be written from anywhere.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/log_console.h"

// Per-run switches (the command line). Fields marked "reset per parse" take their default at the
// start of every parse; the others keep what the previous run left, so a relaunch inherits them.
struct RunFlags {
  bool TraceScripts = false;        // "-trace"
  bool SkipExtensionCalls = false;  // "-ext" (reset per parse)
  bool ShowErrorDialogs = true;     // "-noerrors" clears
  bool NewExecution = true;         // "-oldexec" clears (reset per parse)
  bool NoAudio = false;             // "-noaudio" (reset per parse)
  bool InAWindow = false;           // "-inawindow" (reset per parse)
  bool MiniDumps = false;           // "-minidump", "-fullminidump", "-headless"
  bool FullMiniDumps = false;       // "-fullminidump"
  bool OutputDebugString = false;   // "-outputdebugstring"
  std::optional<std::string> MiniDumpDir;         // "-minidumpdir"
  std::optional<std::string> ExitGamePath;        // "-exit"
  std::optional<std::string> Dir;                 // "-dir": kept, unread
  std::optional<std::string> DebugPath;           // "-rkdebugpath": kept, unread
  bool RecordInput = false;                       // "-record" (reset per parse)
  bool PlaybackInput = false;                     // "-playback" (reset per parse)
  std::optional<std::string> InputRecordingFile;  // "-record" / "-playback"
  bool NetworkDebug = false;                      // "-networkdebug"
  bool DebuggerListenAll = false;                 // "-debugall": the debug server on every interface
  bool OutputToFile = false;                      // "-output"
  std::string OutputFile;
  bool DebugOutputToFile = false;  // "-debugoutput"
  std::string DebugOutputFile;
  bool Headless = false;        // "-headless"
  bool SkipMainLoop = false;    // "-headless": no frame loop
  bool HeadlessErrors = false;  // "-headless": no error dialogs
  bool NoSplash = false;        // "-headless"
  bool GCEnabled = true;        // "-headless" clears
  std::optional<std::string> ProfileDumpFile;  // "-profiledump" file frames
  int32_t ProfileDumpFrames = 0;
  int32_t SleepMargin = 10;             // ms; "-sleepmargin", options.ini, the scheduler period
  bool SleepMarginGiven = false;        // "-sleepmargin"
  bool VertexBufferMethodGiven = false; // "-multivb" / "-novb"
  bool AlternateSyncMethod = false;     // "-manualvsync"
  bool NoDirectInput = false;           // "-nodirectinput"
  bool Wallpaper = false;               // "-wallpaper"
  int32_t MonitorMode = 0;              // "-monitor": 0 main, 1 by index, 2 span
  int32_t MonitorIndex = -1;
  uint32_t DebugOverlayFlags = 0;  // "-debug", "-audiodebug" (reset per parse)
  uint32_t DebugOverlayMask = 0;
};
RunFlags& Flags();

// Process-wide run state.
struct RunState {
  int32_t ExitCode = 0;
  uint64_t MainThreadId = 0;
  std::string CommandLine;                  // replaced by the relaunch line
  std::optional<std::string> DataFilePath;  // the data file to load
  bool RelaunchRequested = false;
  bool GameRunning = false;  // the frame loop runs while true
  bool QuitRequested = false;
  bool AtFilesExpanded = false;  // the '@' expansion runs once per process
  int32_t SplashFrameCount = 0;  // never reset: a relaunched splash sleeps on every frame
  std::optional<std::string> DataFolder;  // Runner_GetDataFolder's cache
  std::string SavePrefix;
  int64_t FrameStartTime = 0;
  int64_t MainLoopStartTime = 0;
  // What a failed start asks WinMain to return (0: nothing asked).
  int32_t FailExitCode = 0;
};
RunState& Run();

// Scheduler period state.
struct SchedulerState {
  int32_t MinPeriod = 1;
  int32_t MaxPeriod = 1000000;
  bool InForce = false;
  int32_t Period = 0;
  int32_t SavedSleepMargin = 10;
};
SchedulerState& Scheduler();

// The command line (command_line.cpp).
void Runner_ParseCommandLine(const char* text);
// Reads one token at `position` into the token buffer and appends it to the parameter list.
size_t CommandLine_NextToken(size_t position, const std::string& text);
const std::string& CommandLine_Token();
const std::vector<std::string>& Runner_ParameterList();

// The start-up trace console: discards its lines until "-debugoutput" makes it live, then writes
// like the output console (stdout and the "-output" file).
class StartupConsole : public DebugSink {
 public:
  bool IsEnabled() override { return m_live; }
  __attribute__((format(printf, 2, 3))) void Output(const char* format, ...) override;
  void SetLive(bool live) { m_live = live; }

 private:
  bool m_live = false;
};
StartupConsole* g_StartupConsole();

// Marks the calling thread as the main thread (pump.cpp).
void Runner_MarkMainThread();
uint64_t Runner_CurrentThreadId();

// Start-up pieces (startup.cpp), callable one by one from tests.
// False when the run must end before anything else (an inherited shared block that cannot be
// mapped); Run().FailExitCode then holds the code.
bool Runner_Init();
// Fills game_change's hooks (the window state into the shared block, full screen) (game_commands.cpp).
void Runner_InstallGameChangeHooks();
// False when the run must end at once; Run().FailExitCode then holds the code.
bool Runner_StartUp();
bool Runner_DoTheWork();
std::string Runner_GetDataFolder();
// Expands '@' names in `folder` (one-level files only); returns how many files moved.
int Runner_ExpandAtFiles(const std::string& folder);
// Full path of a name: relative names are taken from the current folder; "." and ".." parts are
// folded without touching the file system.
std::string Runner_FullPath(const std::string& path);
void Splash_Show(const char* name);
bool Splash_Exists(const char* name);
void Splash_Draw(int frame);
// Replaces the splash's 500 ms sleep (tests); null restores it.
void Splash_SetSleepHook(void (*sleep)(int milliseconds));

// Shutdown pieces (shutdown.cpp). Runner_FreeAll runs the shutdown steps in their order.
struct ShutdownStep {
  const char* name;
  void (*run)();
};
const ShutdownStep* Runner_ShutdownSteps(size_t* count);
void Runner_End();
void Runner_FreeAll();
void Runner_PrepareRelaunch();
void Run_FreeState();

// Save area and bundle names (save_area.cpp).
std::string Runner_BundleFileName(const std::string& name);
std::string Runner_SaveFileName(const std::string& name);
// One safe path component from a project name: no separators, no control characters, never
// empty, "." or "..".
std::string SaveArea_SafeComponent(const std::string& name);

// The runner's temporary folder (temp_folder.cpp).
bool TempFolder_Create();
void TempFolder_Delete();
const std::string& TempFolder_Path();  // empty when none

// Crash handlers (crash_setup.cpp).
void Runner_InstallCrashHandlers();
void Runner_UninstallCrashHandlers();
void Runner_UpdateCrashDumpFolder();
[[noreturn]] void Runner_CrashNow();

// Test hooks: how often game preparation, start and end ran, and a reset of all process state.
struct RunnerCounters {
  int RunStart = 0;
  int GameEnd = 0;
  int PrepareGame = 0;
};
RunnerCounters& Runner_Counters();
void Runner_ResetProcessState();
