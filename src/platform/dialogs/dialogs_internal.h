// The box backend behind dialogs.h: SDL2 in the program, a scripted fake in tests.
#pragma once

#include <string>

struct DialogButtonSpec {
  int id;
  const char* label;
};

// Results of DialogBackend::show besides a button id.
inline constexpr int kDialogClosed = -1;  // closed without a button (Escape, close box)
inline constexpr int kDialogFailed = -2;  // the box could not be shown

struct DialogBackend {
  bool (*open)();  // false when there is no display
  int (*show)(const char* title, const char* text, const DialogButtonSpec* buttons, int count, bool error);
  bool (*setClipboard)(const char* text);
};

// The SDL2 backend.
const DialogBackend& Dialog_SdlBackend();
// The backend in use (the test one when set).
const DialogBackend& Dialog_CurrentBackend();
// Replaces the backend (null restores SDL2); returns the previous one.
const DialogBackend* Dialog_SetBackendForTest(const DialogBackend* backend);

// Button ids of the error box.
inline constexpr int kDialogButtonAbort = 3;
inline constexpr int kDialogButtonIgnore = 4;
inline constexpr int kDialogButtonCopy = 1063;

// The text as the box shows it: CR LF, LF CR and lone CRs become LF, and at most kDialogMaxLines
// lines are kept (the rest stays reachable through Copy).
inline constexpr int kDialogMaxLines = 40;
std::string Dialog_DisplayText(const char* text);
