// Message boxes: the modal error box (Copy, Abort, Ignore) and the plain OK message box.
//
// Both are shown with SDL2 when a display is there. With no display (neither DISPLAY nor
// WAYLAND_DISPLAY set, or SDL cannot start its video) the text goes to stderr instead and the
// caller's default answer is taken, so servers and CI never block on a dialog.
//
// Threading: main thread only; the boxes are modal and block it until closed.
#pragma once

#include <string>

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
