// Runtime errors, the VM's own fatal error and the error dialog.
//
// RuntimeError is the one printf-style report of script misuse (at most 1,023 characters). While
// errors are suppressed, and while a script exception unwinds to its handler (the first exception
// passes unchanged), it only sets the error-occurred mark. Otherwise RuntimeError_Handle
// decorates the text with where it happened (event and object, script and line, call stack) and
// then either throws it as a script exception (once the variable-name map exists, i.e. the game's
// code is loaded) or shows it: Error_Show records it for error_last / error_occurred, writes
// "ERROR!!! :: text" to the release console and, unless "-noerrors" or "-headless", presents the
// modal "Code Error" dialog; an error that cannot continue asks the runner to quit.
//
// VMError is the VM's fatal error: suppressed, it ends the current run quietly; otherwise the text
// goes through RuntimeError_Handle and the process ends with exit code -1 if that returns.
//
// A test may install a handler that replaces RuntimeError_Handle (it may throw).
//
// Threading: main thread (the thread that runs script code); the dialog is modal on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/value.h"

namespace vm {

struct VMExecContext;

using RuntimeErrorHandler = void (*)(const char* message);
// Installs a handler in place of RuntimeError_Handle (null restores it). Returns the previous one.
RuntimeErrorHandler RuntimeError_SetHandler(RuntimeErrorHandler handler);

void RuntimeError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Routes the reports of code below the VM (Core_RuntimeError: the loader, allocation failures,
// image decoding) through RuntimeError from now on; the runner calls it before it loads anything.
// Until then, and in a process that never calls it, such a report went to stderr only.
void RuntimeError_RouteCoreErrors();
void VMError(VMExecContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Decorates the text and throws or shows it (null reads as the empty text).
void RuntimeError_Handle(const char* text);

// While set, errors only set the mark. Constant-initialised: read inline with no guard.
inline bool& RuntimeError_Suppressed() {
  // Scoped: set and put back around the runs that ask for them (Error_Reset clears the mark too).
  static constinit bool suppressed = false;
  return suppressed;
}
// The error-occurred mark.
inline bool& RuntimeError_Occurred() {
  static constinit bool occurred = false;
  return occurred;
}

// Settings from the command line and the game's options (the runner writes them at start-up).
struct ErrorSettings {
  bool dialogs = true;        // cleared by "-noerrors"
  bool headless = false;      // "-headless"
  bool alwaysAbort = false;   // game option: every shown error ends the game
  bool breakOnError = false;  // debug_event("BreakOnError")
};
ErrorSettings& Error_Settings();

// Shown-error state: error_last (a string record, null before the first error), error_occurred
// and whether an error is ending the game.
RefString* Error_Last();
bool Error_Shown();
bool Error_Aborting();
// Clears the shown-error state (game restart, tests).
void Error_Reset();

// The variable-name map exists: errors become script exceptions from then on. A flag until the
// variable table lands; the code loader sets it.
void Error_SetNameMapReady(bool ready);
bool Error_NameMapReady();

// Records, prints and (where enabled) presents an error; abort asks for the game to end.
void Error_Show(const char* text, bool abort);
// Presents the dialog with the reformatted text; true when the user chose Abort.
bool ErrorDialog_Show(const char* text, bool canContinue);
// The dialog's text: a line of 43 underscores between CR LFs, then the text with every line break
// (CR LF, LF CR, LF LF count as one) as CR LF and tabs as 7 spaces.
std::string ErrorDialog_FormatText(const char* text);
// Replaces the dialog presentation (tests); null restores the platform dialog. The presenter gets
// the reformatted text and returns true for Abort.
using ErrorDialogPresenter = bool (*)(const char* text, bool canContinue);
ErrorDialogPresenter ErrorDialog_SetPresenter(ErrorDialogPresenter presenter);

// The event text of an error report for an event type and number ("Create Event", ...).
std::string Error_EventText(int32_t type, int32_t number);

// Formats (cut at 1,023 characters) and writes the text unchanged to the debug console.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vm
