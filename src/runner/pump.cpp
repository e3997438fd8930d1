// Main-thread services: the message pump, the main-thread check, the scheduler period and the
// process locale.
#include <unistd.h>

#include <clocale>

#include "core/log_console.h"
#include "core/timing.h"
#include "platform/window/window.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner/main_window.h"

namespace {

// Per thread for the process: marks the main thread.
thread_local uint32_t g_MainThreadMarker = 0;
constexpr uint32_t kMainThreadMarker = 0x1337C0DE;

void OnWindowEvent(const WindowEvent& event, void*) { MainWindow_HandleEvent(event); }

}  // namespace

void Runner_MarkMainThread() {
  g_MainThreadMarker = kMainThreadMarker;
}

uint64_t Runner_CurrentThreadId() { return static_cast<uint64_t>(::gettid()); }

void Win32_ProcessMessages() {
  // Does nothing when called from another thread, so window events reach MainWindow_HandleEvent on
  // the thread recorded in MainThreadId.
  if (Run().MainThreadId != Runner_CurrentThreadId()) return;
  Window_PumpEvents(OnWindowEvent, nullptr);
}

void CheckMainThread(const char* what) {
  // The marker is thread-local, so a thread that never ran Runner_MarkMainThread still reads 0. A
  // mismatch is only logged, and the caller carries on.
  if (g_MainThreadMarker != kMainThreadMarker) {
    DebugOutputConsole()->Output(
        "THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
        what ? what : "");
  }
}

void Timing_SetSchedulerResolution(int ms) {
  SchedulerState& s = Scheduler();
  RunFlags& f = Flags();
  // The old period is undone first, so margins never stack. With a margin of 10, a period of 4
  // lowers it to 4; a later period of 20 first restores 10 and then leaves it there.
  if (s.InForce) {
    s.InForce = false;
    DebugOutputConsole()->Output("Unsetting previous scheduler resolution of %d\n", s.Period);
    f.SleepMargin = s.SavedSleepMargin;
    Timing_SetSleepMargin(f.SleepMargin);
  }
  // Zero or a negative value just withdraws the period in force.
  if (ms <= 0) return;
  if (ms > s.MaxPeriod) ms = s.MaxPeriod;
  if (ms < s.MinPeriod) ms = s.MinPeriod;
  // The kernel's timers need no period: every period is accepted.
  s.InForce = true;
  s.Period = ms;
  DebugOutputConsole()->Output("Setting scheduler resolution to %d\n", ms);
  s.SavedSleepMargin = f.SleepMargin;
  if (ms < f.SleepMargin) f.SleepMargin = ms;
  Timing_SetSleepMargin(f.SleepMargin);
}

void Runner_SetLocale() {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // Keeps "." as the decimal point in C number formatting and parsing, whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_TIME, "");
}
