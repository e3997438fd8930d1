// Message boxes: the modal error box (Copy, Abort, Ignore) and the plain OK message box.
//
// Both are shown with SDL2 when a display is there. With no display (neither DISPLAY nor
// WAYLAND_DISPLAY set, or SDL cannot start its video) the text goes to stderr instead and the
// caller's default answer is taken, so servers and CI never block on a dialog.
//
// Threading: main thread only; the boxes are modal and block it until closed.
#pragma once

#include <string>
#include <vector>

enum class DialogAnswer { Abort, Ignore };

// Shows `text` with the buttons Abort, Ignore (only when canContinue) and Copy. Copy puts the
// text on the clipboard and leaves the box open; closing the box or pressing Escape does nothing.
// Returns the button chosen, or noDisplayAnswer when no box could be shown.
DialogAnswer Dialog_ShowError(const char* title, const char* text, bool canContinue,
                              DialogAnswer noDisplayAnswer);

// Shows `text` with an OK button (stderr with no display).
void Dialog_ShowMessage(const char* caption, const char* text);

// True when a display is named in the environment (SDL may still fail to open it).
bool Dialog_DisplayNamed();

// Asks the user for an existing file (zenity's file chooser). False when cancelled, when zenity is
// not installed, or with no display (a note goes to stderr); `path` is set only on true.
bool Dialog_OpenFile(const char* filterName, std::string* path);

// --- forms: message, question, text entry, login and the file choosers ---------------------------
// Messages and questions are SDL2 boxes; entry, login and the choosers run zenity (posix_spawnp,
// every text one argv item, never a shell). With no display the text goes to stderr and the form
// is cancelled (a message counts as OK); without zenity entry, login and the choosers cancel.


enum class DialogForm { Input, Question, Message, Login, Open, Save };

struct DialogAsk {
  DialogForm form = DialogForm::Message;
  std::string caption;   // window title (the chooser's title for Open and Save)
  std::string text;      // prompt or message
  std::string value;     // default entry text; the login's default user name; the chooser's file name
  std::string password;  // the login's default password
  std::string filter;    // choosers: "description|patterns|..." with patterns split by ";"
  std::string folder;    // choosers: start folder (may be empty)
};

struct DialogReply {
  bool ok = false;       // OK or Yes (a chosen file)
  std::string value;     // entered text, user name or chosen path
  std::string password;  // login only
};

// Longest text handed to or taken from a form, in bytes (cut at a character boundary).
inline constexpr size_t kDialogTextMax = 8193;
std::string Dialog_CutText(const std::string& text, size_t maxBytes);

struct DialogHandle;
// Starts a form without waiting. Null when it was answered at once (reply set): no display, no
// zenity, or a box shown modally (SDL boxes block while shown).
DialogHandle* Dialog_Start(const DialogAsk& ask, DialogReply* reply);
// One non-blocking look: true once answered (reply set).
bool Dialog_Poll(DialogHandle* handle, DialogReply* reply);
// Ends the form (a child still running is killed) and frees the handle.
void Dialog_Close(DialogHandle* handle);
// Runs a form modally; `pump` (may be null) runs between looks so the window stays responsive.
DialogReply Dialog_Run(const DialogAsk& ask, void (*pump)());

// The open and save choosers behind get_open_filename and get_save_filename (and their _ext
// forms): filter "description|patterns|...", default file name, start folder and title, each may be
// null. They answer the chosen path, valid until the next call, or null when the user cancelled
// or no chooser could be shown (no display, no zenity). The save chooser asks before overwriting
// and appends the filter's default extension to a name typed without one. `pump` (may be null)
// runs while the chooser is open.
const char* Dialog_GetOpenFileName(const char* filter, const char* name, const char* folder, const char* title,
                                   void (*pump)());
const char* Dialog_GetSaveFileName(const char* filter, const char* name, const char* folder, const char* title,
                                   void (*pump)());
// The default extension of a filter: the text after the first '.' behind the first '|', up to the
// next '|' or ';' ("Text|*.txt|All|*.*" gives "txt"); "" without '|' or for a wildcard ("*").
std::string Dialog_DefaultExtension(const char* filter);

// zenity's arguments for a form (after the program name).
std::vector<std::string> Dialog_ZenityArgs(const DialogAsk& ask);

// Tests: a scripted back-end for every form; it answers true with the reply set, or false to stay
// open (it is asked again at each look). Null restores the real one.
using DialogFormScript = bool (*)(const DialogAsk& ask, DialogReply* reply);
void Dialog_SetFormScriptForTest(DialogFormScript script);
