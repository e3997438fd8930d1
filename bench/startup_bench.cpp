// Start-up and end of an empty game, timed from outside as a whole process: the runner with
// `-game X -headless` and no display (the offscreen device), X a data file whose one room ends the
// game in its creation code, so nothing is ever drawn. Target: at most 0.1 s a run (the counter
// "target_ms"). With -noaudio the sound device's start is left out; a game file that does not exist
// is the floor: the process and its shared libraries alone.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "game_builder.h"

extern char** environ;

namespace {

// The empty game, written once into a folder removed at exit.
struct EmptyGame {
  std::string folder, file;
  EmptyGame() {
    folder = bench::NewTempFolder("startup");
    tools::GameSpec spec;
    tools::GameRoom room;
    room.name = "rm_empty";
    room.creation = tools::GameCode{"call.i game_end, 0\npopz.v\n", "rm_empty creation"};
    spec.rooms.push_back(room);
    const tools::GameBuild game = tools::BuildGame(spec);
    if (folder.empty() || !game) return;
    file = folder + "/empty.win";
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(game.bytes.data()), std::streamsize(game.bytes.size()));
    if (!out) file.clear();
  }
  ~EmptyGame() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

EmptyGame& Game() {
  static EmptyGame g;
  return g;
}

// The environment without a display, with the saves, a home and a temporary folder in the bench's
// own folder: what the sound library makes at its start (its runtime folder in TMPDIR, a link to
// it in ~/.config/pulse) goes with the folder.
std::vector<std::string> Environment() {
  static const char* const kReplaced[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "HOME=",
                                          "TMPDIR=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const char* name : kReplaced) replaced = replaced || !std::strncmp(*e, name, std::strlen(name));
    if (!replaced) env.emplace_back(*e);
  }
  const std::string& folder = Game().folder;
  std::error_code ec;
  std::filesystem::create_directories(folder + "/home", ec);
  std::filesystem::create_directories(folder + "/tmp", ec);
  env.push_back("XDG_DATA_HOME=" + folder);
  env.push_back("HOME=" + folder + "/home");
  env.push_back("XDG_CACHE_HOME=" + folder + "/home/.cache");
  env.push_back("TMPDIR=" + folder + "/tmp");
  return env;
}

// One run, its output thrown away; the exit code.
int Run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv{const_cast<char*>(RUNNER_PROGRAM)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, RUNNER_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Measure(benchmark::State& state, const std::vector<std::string>& args, int expectedExit, bool target) {
  if (Game().file.empty()) return state.SkipWithError("the empty game could not be written");
  const std::vector<std::string> env = Environment();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int code = Run(args, env);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (code != expectedExit) return state.SkipWithError(("the runner ended with " + std::to_string(code)).c_str());
  }
  if (target) state.counters["target_ms"] = 100;
}

void BM_EmptyGame(benchmark::State& state) { Measure(state, {"-game", Game().file, "-headless"}, 0, true); }
void BM_EmptyGameNoAudio(benchmark::State& state) {
  Measure(state, {"-game", Game().file, "-headless", "-noaudio"}, 0, true);
}
void BM_MissingGame(benchmark::State& state) {
  Measure(state, {"-game", Game().folder + "/missing.win", "-headless"}, 1, false);
}

BENCHMARK(BM_EmptyGame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EmptyGameNoAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MissingGame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
