// Dialogs of the game: the asynchronous forms queued one at a time and answered as Other events
// (subtype 63), and the modal forms the interaction built-ins block on.
//
// Threading: main thread; results are stored under the async lock.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t kDialogSubtype = 63;

// Each queues a form and answers its request id; the form shows at once when none is open.
int32_t Dialog_QueueInputQuery(const char* caption, const char* prompt, const char* defaultText);
int32_t Dialog_QueueQuestion(const char* caption, const char* text);
int32_t Dialog_QueueMessage(const char* caption, const char* text);
int32_t Dialog_QueueLogin(const char* userName, const char* password);
// Shows the oldest queued form when none is open.
void Dialog_ShowNext();
// Results for the form on screen (nothing when its request is gone).
void Dialog_SetResult(const char* text, int32_t status);
void Dialog_SetLoginResult(const char* userName, const char* password, bool ok);
// Forms waiting or shown (tests).
int32_t Dialog_PendingCount();

// Modal: true on OK (result set) / Yes. Window events are pumped meanwhile (input dropped).
bool Dialog_GetStringModal(const char* prompt, const char* defaultText, std::string* result);
bool Dialog_ShowQuestionModal(const char* text);

// What the modal built-ins ask of the debugger link around a dialog: begin answers whether it keeps
// the link served meanwhile (a debugger is connected), announcing the dialog when asked; end stops
// that. Null: nothing.
struct DialogDebuggerHooks {
  bool (*begin)(bool announce) = nullptr;
  void (*end)() = nullptr;
};
void Dialog_SetDebuggerHooks(const DialogDebuggerHooks& hooks);

// The deprecated in-app-purchase names, all on one stub printing a notice.
void Iap_RegisterBuiltins();
