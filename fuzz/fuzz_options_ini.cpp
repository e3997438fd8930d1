// "options.ini" as the start-up applies it: any bytes parsed as the settings file, then every
// key the runner reads. Nothing may crash or hang; a library named by the file is only ever
// looked for inside the program's folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "core/error_hook.h"
#include "runner/datafile.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    Core_SetErrorHandler(Quiet);
    return true;
  }();
  (void)once;
  if (size > (1u << 20)) return 0;
  Runner_ResetProcessState();
  Loader_SetIniText(reinterpret_cast<const char*>(data), size, "options.ini");
  LoadIniOptions();
  (void)Options().debugServerAddress.size();
  Loader_SetIniText(nullptr, 0, "options.ini");
  return 0;
}
