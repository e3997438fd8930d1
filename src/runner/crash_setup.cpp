// Wiring of the crash layer: which runs install it, where its reports go and where it reads the
// script call stack.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/crash/crash.h"
#include "vm/callstack.h"

#include "runner/runner.h"
#include "runner/runner_internal.h"

#ifdef RUNNER_SANITIZE
#include <sys/mman.h>
#endif

void Runner_InstallCrashHandlers() {
  CrashSettings settings;
  settings.write_dump = Flags().MiniDumps;
  settings.full_dump = Flags().FullMiniDumps;
  // The VM keeps its call stack readable at every moment; the handler reads it when it runs.
  Crash_SetStackReader(vm::VM_ReadCrashCallstack);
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

namespace {

#ifdef RUNNER_SANITIZE
// Test build: RUNNER_CRASH_PROBE=fault makes CrashNow a real memory fault (a write to a page that
// allows no access) instead of an abort, so a test can check the report of a fault in script code.
void CrashProbe() {
  const char* probe = std::getenv("RUNNER_CRASH_PROBE");
  if (!probe || std::strcmp(probe, "fault") != 0) return;
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  *static_cast<volatile int*>(page) = 1;
}
#else
void CrashProbe() {}
#endif

}  // namespace

// debug_event("CrashNow"): a crash on purpose, ended as any fatal signal is. With the handlers
// (dumps asked for) that is their report and file; without, the system's default for SIGABRT, and
// no file.
void Runner_CrashNow() {
  std::fflush(nullptr);
  // The report's folder, the save area or "-minidumpdir", is the handler's to make, as for any
  // other crash.
  CrashProbe();
  std::abort();
}
