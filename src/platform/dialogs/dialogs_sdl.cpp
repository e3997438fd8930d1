// SDL2 backend of the message boxes. The video subsystem is started on first use and kept, so that
// text put on the clipboard stays available after the box closes.
#include <SDL2/SDL.h>

#include <vector>

#include "platform/dialogs/dialogs.h"
#include "platform/dialogs/dialogs_internal.h"

namespace {

bool SdlOpen() {
  // Process-wide: tried once, the answer holds for every game.
  static int state = 0;  // 0 not tried, 1 ready, -1 failed
  if (state == 0) {
    if (!Dialog_DisplayNamed()) return false;  // tried again once a display is named
    state = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : -1;
  }
  return state == 1;
}

int SdlShow(const char* title, const char* text, const DialogButtonSpec* buttons, int count, bool error) {
  std::vector<SDL_MessageBoxButtonData> data(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) data[static_cast<size_t>(i)] = {0, buttons[i].id, buttons[i].label};
  SDL_MessageBoxData box = {};
  box.flags =
      (error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  box.title = title;
  box.message = text;
  box.numbuttons = count;
  box.buttons = data.data();
  int chosen = kDialogClosed;
  if (SDL_ShowMessageBox(&box, &chosen) != 0) return kDialogFailed;
  return chosen < 0 ? kDialogClosed : chosen;
}

bool SdlSetClipboard(const char* text) { return SDL_SetClipboardText(text) == 0; }

const DialogBackend kSdlBackend = {&SdlOpen, &SdlShow, &SdlSetClipboard};

}  // namespace

const DialogBackend& Dialog_SdlBackend() { return kSdlBackend; }
