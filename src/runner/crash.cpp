// Wiring of the crash layer: which runs install it and where its reports go.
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
