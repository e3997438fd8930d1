// Guards: the places where the engine enters code that can raise a runtime error while no script
// of its own is there to catch it (chunk loading, game preparation, room start, the frame, event
// dispatch from engine passes, timer and library callbacks, game end, shutdown). Every such place
// runs through Guard with its entry, so a runtime error that reaches it is reported rather than
// ending the process in std::terminate:
//   - fatal entries report it as an unhandled exception (the game's handler, else the error text on
//     the console and in the error dialog) and end the program with its code;
//   - entries that go on show the error (as an error that can be ignored) and return false;
//   - entries under a library's frames keep it and return false; the engine raises it again with
//     Guard_RaiseKept once the library has returned to it.
//
// Every entry is in VM_GUARD_ENTRIES. In the test build the environment variable
// RUNNER_GUARD_PROBE may name one: the first time that entry is entered or left once the game's
// code is loaded it raises "guard probe: <name>", so a test can check the report of each entry.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "vm/exceptions.h"

namespace vm {

enum class GuardMode : uint8_t { Fatal, GoesOn, Kept };

// X(enum name, text name, mode)
#define VM_GUARD_ENTRIES(X)                          \
  X(StartUp, "start-up", Fatal)                      \
  X(ChunkLoad, "chunk load", Fatal)                  \
  X(GamePrepare, "game prepare", Fatal)              \
  X(RoomStart, "room start", Fatal)                  \
  X(Frame, "frame", Fatal)                           \
  X(Event, "event", Fatal)                           \
  X(Callback, "callback", Fatal)                     \
  X(GameEnd, "game end", Fatal)                      \
  X(Shutdown, "shutdown", Fatal)                     \
  X(WallpaperMessage, "wallpaper message", GoesOn)   \
  X(ConsoleCommand, "console command", GoesOn)       \
  X(LibraryCallback, "library callback", Kept)

enum class GuardEntry : uint8_t {
#define VM_GUARD_ENUM(e, name, mode) e,
  VM_GUARD_ENTRIES(VM_GUARD_ENUM)
#undef VM_GUARD_ENUM
      Count
};

const char* Guard_Name(GuardEntry entry);
GuardMode Guard_Mode(GuardEntry entry);

// Test build: raises the probe error when `entry` is the probed one (once per process).
#ifdef RUNNER_SANITIZE
void Guard_Probe(GuardEntry entry);
#else
inline void Guard_Probe(GuardEntry) {}
#endif
// What a guard does with the error that reached it (see above); returns for the entries that do
// not end the program.
void Guard_Report(GuardEntry entry, RKLCLException& ex);
// Raises the error a Kept entry took, if any (the kept error is gone afterwards).
void Guard_RaiseKept();
// Drops a kept error (restart, tests).
void Guard_ResetKept();

// Runs fn() under the entry's guard: true when it ran to its end.
template <typename Fn>
bool Guard(GuardEntry entry, Fn&& fn) {
  try {
    Guard_Probe(entry);
    fn();
    Guard_Probe(entry);  // the start-up loads the code: probed on its way out
    return true;
  } catch (RKLCLException& ex) {
    Guard_Report(entry, ex);
    return false;
  }
}

// The same for an entry that goes on and reports the error its own way: report(exception value)
// in place of the shown error.
template <typename Fn, typename Report>
bool Guard(GuardEntry entry, Fn&& fn, Report&& report) {
  try {
    Guard_Probe(entry);
    fn();
    Guard_Probe(entry);
    return true;
  } catch (RKLCLException& ex) {
    report(ex.Value());
    return false;
  }
}

}  // namespace vm
