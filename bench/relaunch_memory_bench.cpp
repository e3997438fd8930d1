// The in-process relaunch frees what the first game held: the demo run with "-exit" naming itself,
// its resident size sampled every millisecond from outside and split at the first run's shutdown
// line. Target: the second run's peak within 10 % of the first's (the counter "ratio", target 1.10).
// The counters are in KiB; "single" is the peak of the demo run once, for comparison.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_spawn.h"
#include "bench_temp.h"

namespace {

struct Folder {
  std::string path;
  Folder() {
    path = bench::NewTempFolder("relaunch");
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

Folder& Work() {
  static Folder f;
  return f;
}

pid_t Spawn(const char* program, const std::vector<std::string>& args, const std::string& out) {
  return bench::SpawnQuiet(program, args, out, Work().path);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

struct Peaks {
  long first = 0, second = 0, whole = 0;  // KiB
  bool ok = false;
};

// One run of the runner; the sampled peaks before and after the first run's shutdown line, and
// the kernel's peak for the whole process.
Peaks Play(const std::vector<std::string>& args) {
  Peaks p;
  const std::string out = Work().path + "/out.txt";
  const pid_t pid = Spawn(RUNNER_PROGRAM, args, out);
  if (pid < 0) return p;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool second = false;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      return p;
    }
    const long rss = ResidentKiB(pid);
    if (!second && ReadText(out).find("Script_Free called with ") != std::string::npos) second = true;
    long& peak = second ? p.second : p.first;
    peak = std::max(peak, rss);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  p.whole = usage.ru_maxrss;
  p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return p;
}

const std::string& Demo() {
  static const std::string file = [] {
    const std::string path = Work().path + "/demo.win";
    const pid_t pid = Spawn(DEMO_BUILDER, {"--frames", "300", "--speed", "0", path}, Work().path + "/build.txt");
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return std::string();
    return path;
  }();
  return file;
}

void BM_RelaunchPeakResident(benchmark::State& state) {
  if (Demo().empty()) return state.SkipWithError("the demo could not be built");
  Peaks relaunch, single;
  for (auto _ : state) {
    single = Play({"-game", Demo()});
    relaunch = Play({"-game", Demo(), "-exit", Demo()});
    if (!single.ok || !relaunch.ok) return state.SkipWithError("the runner did not end with 0");
  }
  state.counters["single_kib"] = double(single.whole);
  state.counters["first_kib"] = double(relaunch.first);
  state.counters["second_kib"] = double(relaunch.second);
  state.counters["whole_kib"] = double(relaunch.whole);
  state.counters["ratio"] = relaunch.first > 0 ? double(relaunch.second) / double(relaunch.first) : 0;
  state.counters["target"] = 1.10;
}

BENCHMARK(BM_RelaunchPeakResident)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
