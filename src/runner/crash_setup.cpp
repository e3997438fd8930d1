// Wiring of the crash layer: which runs install it and where its reports go.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/crash/crash.h"

#include "runner/runner.h"
#include "runner/runner_internal.h"

void Runner_InstallCrashHandlers() {
  CrashSettings settings;
  settings.write_dump = Flags().MiniDumps;
  settings.full_dump = Flags().FullMiniDumps;
  Crash_Install(settings);
  Runner_UpdateCrashDumpFolder();
}

void Runner_UninstallCrashHandlers() { Crash_Uninstall(); }

// The dump folder is "-minidumpdir" or the save area, known once the data file named the game.
void Runner_UpdateCrashDumpFolder() {
  if (!Crash_Installed()) return;
  const auto& dir = Flags().MiniDumpDir;
  Crash_SetDumpFolder(dir ? dir->c_str() : LoadSave_InitSavePrePend().c_str());
}

// debug_event("CrashNow"): the fatal path with a report file even when dumps were not asked for.
void Runner_CrashNow() {
  if (!Crash_Installed()) {
    CrashSettings settings;
    settings.write_dump = true;
    settings.full_dump = Flags().FullMiniDumps;
    Crash_Install(settings);
    Runner_UpdateCrashDumpFolder();
  }
  // The save area is made on first use; the report needs it now.
  const auto& dir = Flags().MiniDumpDir;
  std::error_code ec;
  std::filesystem::create_directories(dir ? *dir : LoadSave_InitSavePrePend(), ec);
  std::raise(SIGABRT);
  std::_Exit(1);
}
