// The runner's temporary folder: "$TMPDIR/Loomcraft.<n>/", private to the user, deleted with its
// contents when the game is freed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/log_console.h"
#include "core/timing.h"
#include "platform/os/fs.h"
#include "platform/os/process.h"
#include "runner/runner_internal.h"

namespace {
std::string g_TempFolder;
}

bool TempFolder_Create() {
  if (!g_TempFolder.empty()) return true;
  std::string base = "/tmp/";
  if (auto tmp = os::GetEnv("TMPDIR"); tmp && !tmp->empty()) base = *tmp;
  if (base.back() != '/') base.push_back('/');
  const long long numbers[2] = {static_cast<long long>(::getpid()),
                                static_cast<long long>(Timing_GetStartStamp() & 0x7FFFFFFF)};
  std::string path;
  for (long long n : numbers) {
    path = base + "Loomcraft." + std::to_string(n) + "/";
    // mkdir fails on anything already there (a folder or a planted link): never reuse one.
    if (::mkdir(path.c_str(), 0700) == 0) {
      g_TempFolder = path;
      return true;
    }
  }
  DebugOutputConsole()->Output("Unable to create temporary directory %s (%u)\n", path.c_str(),
                               static_cast<unsigned>(errno));
  return false;
}

void TempFolder_Delete() {
  if (g_TempFolder.empty()) return;
  (void)os::DeleteTree(g_TempFolder);
  g_TempFolder.clear();
}

const std::string& TempFolder_Path() { return g_TempFolder; }
