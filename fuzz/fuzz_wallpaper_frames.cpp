// Bytes from the live wallpaper's companion: cut at the points the first bytes give, fed to the
// frame reassembly in pieces and dispatched (configuration updates, subscription data, resets,
// "connected"). Must end with messages handled or refused, never a crash, a hang or a leak.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/log_console.h"
#include "ds/json.h"
#include "extension/wallpaper/network_manager.h"
#include "extension/wallpaper/wallpaper.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {
class Quiet : public DebugSink {
 public:
  void Output(const char*, ...) override {}
};

void Declare() {
  RValue def;
  RValue_SetUndefined(&def);
  Json_ParseToValue(&def, R"([{"name":"speed","value":5},{"type":"section","name":"c","children":[{"name":"sky","value":"blue"}]}])");
  RValue result;
  RValue_SetUndefined(&result);
  F_WallpaperSetConfig(result, nullptr, nullptr, 1, &def);
  RValue_Free(&def);
  RValue subs;
  RValue_SetUndefined(&subs);
  Json_ParseToValue(&subs, R"(["desktop_mouse"])");
  F_WallpaperSetSubscriptions(result, nullptr, nullptr, 1, &subs);
  RValue_Free(&subs);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Quiet quiet;
  static NetworkManager* link = [] {
    LogConsole_SetMirrorSink(&quiet);
    vm::RuntimeError_SetHandler([](const char*) {});
    vm::VariableNames_Resize(0);
    Wallpaper_SetLiveMode(true);
    Declare();
    return new NetworkManager("127.0.0.1", 1);  // nothing listens there: sends go nowhere
  }();
  if (size < 2) return 0;
  // The first byte holds how many cut lengths follow (up to 8), each one byte.
  const size_t cuts = std::min<size_t>(data[0] & 7, size - 1);
  const uint8_t* lengths = data + 1;
  const uint8_t* p = data + 1 + cuts;
  size_t left = size - 1 - cuts;
  for (size_t i = 0; left > 0; ++i) {
    size_t n = i < cuts ? std::min<size_t>(lengths[i] + 1, left) : left;
    if (!link->TakeFrames(p, n)) {
      link->Disconnect();  // too long a frame: the connection would be dropped
      break;
    }
    p += n;
    left -= n;
  }
  link->Disconnect();  // the pending bytes go with the connection
  return 0;
}
