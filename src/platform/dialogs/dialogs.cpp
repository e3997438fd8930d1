#include "platform/dialogs/dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dialogs/dialogs_internal.h"

namespace {

// Process-wide: chosen once, outlives every game.
const DialogBackend* g_backend = nullptr;

const DialogBackend& Backend() { return g_backend ? *g_backend : Dialog_SdlBackend(); }

void ToStderr(const char* title, const char* text) {
  std::fprintf(stderr, "%s\n%s\n", title ? title : "", text ? text : "");
  std::fflush(stderr);
}

std::string DisplayText(const char* text) {
  std::string out;
  int lines = 1;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c == '\r' || c == '\n') {
      if ((p[1] == '\r' || p[1] == '\n') && p[1] != c) ++p;  // CR LF or LF CR: one break
      if (++lines > kDialogMaxLines) {
        out += "\n...";
        break;
      }
      c = '\n';
    }
    out += c;
  }
  return out;
}

}  // namespace

const DialogBackend& Dialog_CurrentBackend() { return Backend(); }

std::string Dialog_DisplayText(const char* text) { return DisplayText(text ? text : ""); }

const DialogBackend* Dialog_SetBackendForTest(const DialogBackend* backend) {
  const DialogBackend* previous = g_backend;
  g_backend = backend;
  return previous;
}

bool Dialog_DisplayNamed() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

DialogAnswer Dialog_ShowError(const char* title, const char* text, bool canContinue,
                              DialogAnswer noDisplayAnswer) {
  if (text == nullptr) text = "";
  const DialogBackend& backend = Backend();
  if (!backend.open()) {
    ToStderr(title, text);
    return noDisplayAnswer;
  }
  DialogButtonSpec buttons[3];
  int count = 0;
  buttons[count++] = {kDialogButtonAbort, "Abort"};
  if (canContinue) buttons[count++] = {kDialogButtonIgnore, "Ignore"};
  buttons[count++] = {kDialogButtonCopy, "Copy"};
  const std::string shown = DisplayText(text);
  for (;;) {
    switch (backend.show(title ? title : "", shown.c_str(), buttons, count, true)) {
      case kDialogButtonAbort:
        return DialogAnswer::Abort;
      case kDialogButtonIgnore:
        return DialogAnswer::Ignore;
      case kDialogButtonCopy:
        backend.setClipboard(text);  // the whole text, as given
        break;
      case kDialogClosed:
        break;  // only the buttons end the box
      default:
        ToStderr(title, text);
        return noDisplayAnswer;
    }
  }
}

void Dialog_ShowMessage(const char* caption, const char* text) {
  if (text == nullptr) text = "";
  const DialogBackend& backend = Backend();
  const DialogButtonSpec ok = {0, "OK"};
  if (!backend.open() ||
      backend.show(caption ? caption : "", DisplayText(text).c_str(), &ok, 1, false) == kDialogFailed) {
    ToStderr(caption, text);
  }
}
