// The save area and the bundle: where a game's files are looked up and written.
#include <cstdlib>
#include <string>

#include "file/loadsave.h"
#include "instance/game_state.h"
#include "platform/os/fs.h"
#include "platform/os/process.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"

std::string SaveArea_SafeComponent(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    out.push_back((u < 32 || u == 127 || c == '/' || c == '\\' || c == ':') ? '_' : c);
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

// Absolute names stay as they are; others are taken inside the program folder ("" when it is
// not known: never the current folder).
std::string Runner_BundleFileName(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  const std::string folder = Runner_GetProgramFolder();
  return folder.empty() ? std::string() : os::JoinPath(folder, name);
}

// Absolute names stay as they are; others go below the save area (the working folder while it
// has no prefix).
std::string Runner_SaveFileName(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  const std::string& prefix = LoadSave_InitSavePrePend();
  return prefix.empty() ? name : prefix + name;
}

const std::string& LoadSave_InitSavePrePend() {
  RunState& run = Run();
  const std::string& project = Game_State().projectName;
  if (!run.SavePrefix.empty() || project.empty()) return run.SavePrefix;
  // $XDG_DATA_HOME, else ~/.local/share; local and roaming are one place here.
  std::string folder;
  if (auto xdg = os::GetEnv("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    folder = *xdg;
  } else if (auto home = os::GetEnv("HOME"); home && !home->empty()) {
    folder = os::JoinPath(*home, ".local/share");
  }
  if (folder.empty()) return run.SavePrefix;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  run.SavePrefix = folder + "/" + SaveArea_SafeComponent(project) + "/";
  g_StartupConsole()->Output("SavePrePend = %s\n", run.SavePrefix.c_str());
  // A runner killed in the middle of a save leaves its temporary file beside the target for good.
  if (const int32_t removed = LoadSave_RemoveStaleTemporaries(run.SavePrefix.c_str()); removed > 0)
    g_StartupConsole()->Output("Removed %d temporary files left by earlier runs\n", int(removed));
  return run.SavePrefix;
}
