// The runner's temporary folder, made by the core files layer ("$TMPDIR/Loomcraft.<n>/", private
// to the user) and deleted with its contents when the game is freed; those that runners ended by a
// signal left go at the next start.
#include <string>

#include "core/files.h"
#include "runner/runner_internal.h"

namespace {
std::string g_TempFolder;  // the folder this run made, "" when none
}

bool TempFolder_Create() {
  if (!g_TempFolder.empty()) return true;
  TempDir_RemoveStale();  // those of runners a fatal signal or a kill ended
  const char* made = TempDir_Create();  // prints why it failed; the run goes on without one
  if (made == nullptr) return false;
  g_TempFolder = made;
  return true;
}

void TempFolder_Delete() {
  if (g_TempFolder.empty()) return;
  Directory_Delete(g_TempFolder.c_str());
  g_TempFolder.clear();
  Files_ResetFolders();
}

const std::string& TempFolder_Path() { return g_TempFolder; }
