// The test programs of game_change are also the runner that game_change starts: when the runner
// block variable is set, this program acts as the new runner before main runs. It records its
// arguments and working directory in that directory, maps the block, and then, by its
// arguments: "-die" ends without a frame, "-linger" stays alive without one, anything else
// counts one presented frame.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "platform/os/fs.h"
#include "platform/os/shared_block.h"

namespace {

int RunAsChild(const char* handle) {
  auto cmdline = os::ReadFile("/proc/self/cmdline");
  if (!cmdline) return 3;
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < cmdline->size(); ++i) {
    if ((*cmdline)[i] == '\0') {
      args.push_back(cmdline->substr(start, i - start));
      start = i + 1;
    }
  }
  std::string joined;
  for (size_t i = 1; i < args.size(); ++i) joined += args[i] + '\n';
  auto block = os::SharedBlock::Open(handle, 136);
  if (!block) return 4;
  auto* bytes = static_cast<uint8_t*>(block->data());
  std::atomic_ref<uint32_t> pid(*reinterpret_cast<uint32_t*>(bytes + kRunnerBlockPidOffset));
  std::atomic_ref<uint32_t> counter(*reinterpret_cast<uint32_t*>(bytes + kRunnerBlockCounterOffset));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pid.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool pidOk = pid.load() == static_cast<uint32_t>(getpid());
  auto cwd = os::CurrentDirectory();
  (void)os::WriteFile("child_report.txt", joined + "cwd=" + (cwd ? *cwd : "?") + "\npid=" + (pidOk ? "ok" : "bad") +
                                               "\nwindow=" + std::to_string(bytes[0]) + "\n");
  for (const std::string& a : args) {
    if (a == "-die") return 7;
    if (a == "-linger") {
      // Past the old runner's whole wait, so it gives up on a live child.
      std::this_thread::sleep_for(std::chrono::milliseconds(kGameChangeWaitMs + 5000));
      return 0;
    }
  }
  counter.fetch_add(1);
  return 0;
}

const bool g_isChild = [] {
  const char* handle = std::getenv(kRunnerBlockVariable);
  if (handle != nullptr) _exit(RunAsChild(handle));
  return false;
}();

}  // namespace
