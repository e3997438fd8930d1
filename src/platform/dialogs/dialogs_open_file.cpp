// The data-file chooser of the start-up: the open form with one filter matching every file.
#include <string>

#include "platform/dialogs/dialogs.h"

bool Dialog_OpenFile(const char* filterName, std::string* path) {
  DialogAsk ask;
  ask.form = DialogForm::Open;
  ask.text = "No display: no file can be chosen";  // shown only without a display
  ask.filter = std::string(filterName ? filterName : "All Files") + "|*";
  const DialogReply reply = Dialog_Run(ask, nullptr);
  if (!reply.ok) return false;
  *path = reply.value;
  return true;
}
