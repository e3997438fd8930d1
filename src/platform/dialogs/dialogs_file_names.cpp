// The file choosers of the get_*_filename built-ins over the zenity forms.
#include <cstring>
#include <string>

#include "platform/dialogs/dialogs.h"

namespace {

// Overwritten by each dialog; holds no game state.
std::string g_Result;  // the last chosen path

// Runs both choosers. The result points into g_Result, so a caller must use or copy it before the
// next successful choice replaces it; a cancelled dialog gives null and leaves the earlier path
// alone.
const char* Choose(DialogForm form, const char* filter, const char* name, const char* folder, const char* title,
                   void (*pump)()) {
  DialogAsk ask;
  ask.form = form;
  ask.filter = filter ? filter : "";
  // The default name as the chooser's buffer holds it: at most 259 bytes.
  ask.value = Dialog_CutText(name ? name : "", 259);
  ask.folder = folder ? folder : "";
  ask.caption = title ? title : "";
  // Not passed to zenity for these two forms; Dialog_Start prints it to stderr when no display is
  // named.
  ask.text = form == DialogForm::Save ? "Save file" : "Open file";
  const DialogReply reply = Dialog_Run(ask, pump);
  if (!reply.ok || reply.value.empty()) return nullptr;
  g_Result = reply.value;
  if (form == DialogForm::Save && filter != nullptr) {
    const std::string ext = Dialog_DefaultExtension(filter);
    // Only the last path component is tested for a dot: "/home/a.b/pic" with the filter
    // "Images|*.png;*.jpg" becomes "/home/a.b/pic.png", while "pic.jpg" stays as typed.
    const size_t slash = g_Result.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? g_Result : g_Result.substr(slash + 1);
    if (!ext.empty() && !leaf.empty() && leaf.find('.') == std::string::npos) g_Result += "." + ext;
  }
  return g_Result.c_str();
}

}  // namespace

std::string Dialog_DefaultExtension(const char* filter) {
  if (filter == nullptr) return "";
  const char* bar = std::strchr(filter, '|');
  if (bar == nullptr) return "";
  const char* dot = std::strchr(bar + 1, '.');
  if (dot == nullptr) return "";
  // The extension runs from the first dot to the next "|" or ";": "Images|*.png;*.jpg" gives "png"
  // and "Archives|*.tar.gz" gives "tar.gz".
  std::string ext(dot + 1, std::strcspn(dot + 1, "|;"));
  // A wildcard cannot be appended to a name: "All|*.*" yields "*" here and so returns empty.
  if (ext.find_first_of("*?") != std::string::npos) return "";
  return ext;
}

const char* Dialog_GetOpenFileName(const char* filter, const char* name, const char* folder, const char* title,
                                   void (*pump)()) {
  return Choose(DialogForm::Open, filter, name, folder, title, pump);
}

const char* Dialog_GetSaveFileName(const char* filter, const char* name, const char* folder, const char* title,
                                   void (*pump)()) {
  return Choose(DialogForm::Save, filter, name, folder, title, pump);
}
