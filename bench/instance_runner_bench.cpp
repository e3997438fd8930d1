// Instances in the real runner, against N: games built here with demo_builder --manifest, whose
// balls have the demo's sprite but are invisible (drawing does not grow with N), two variables of
// their own and a step that moves them (the collision tree keeps them up to date).
//
// BM_ResidentBytesPerInstance: the room start makes N balls and the game ends after 20 frames;
// each run's peak resident size comes from the kernel when it ends. The counter
// bytes_per_instance is the peak's growth over a 1,000-ball run divided by the balls added
// (target: at most 600 at 10,000 and at 30,000). Each count plays three times; the smallest peak
// is kept.
//
// BM_CreateDestroy: seven rounds of three frames: one script loop makes N balls (timed around the
// loop), then instance_destroy of the object destroys them all, timed from the call to the next
// frame's start, so the room's removal pass at the frame's end is counted (with that frame's
// little other work). Counters create_ns and destroy_ns per instance, the fastest round (the
// machine's other load only ever adds); the 100,000 run within 1.2x the 10,000 run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_spawn.h"
#include "bench_temp.h"

namespace {

constexpr long kBase = 1000;

// Runs the program to its end with its output in `out`; its peak resident size (KiB), -1 when it
// could not run or did not end with 0.
long Run(const char* program, const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  const pid_t pid = bench::SpawnQuiet(program, args, out, bench::TempFolder());
  if (pid < 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void Write(const std::string& name, const char* text) { std::ofstream(bench::TempPath(name)) << text; }

// "push.d @obj_ball" ... "call.i instance_create_depth": @INSTANCES balls spread over the room.
constexpr const char* kSpawnLoop = R"(push.d 0
pop.v.d global.placed
spawn:
push.v global.placed
push.d @INSTANCES
conv.d.v
set.lt.v.v
bf started
push.d @obj_ball
conv.d.v
push.d 0
conv.d.v
push.v global.placed
push.d 7
conv.d.v
mul.v.v
push.d 440
conv.d.v
mod.v.v
push.d 20
conv.d.v
add.v.v
push.v global.placed
push.d 13
conv.d.v
mul.v.v
push.d 600
conv.d.v
mod.v.v
push.d 20
conv.d.v
add.v.v
call.i instance_create_depth, 4
popz.v
push.v global.placed
push.d 1
conv.d.v
add.v.v
pop.v.v global.placed
b spawn
started:
)";

// Prints "<what> <microseconds since global.t>".
std::string PrintSince(const char* what) {
  return std::string("push.s \"") + what + " \"\nconv.s.v\ncall.i get_timer, 0\npush.v global.t\nsub.v.v\n"
         "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// The two games' sources in the bench's folder.
bool WriteSources() {
  std::error_code ec;
  std::filesystem::copy_file(DEMO_SPRITE, bench::TempPath("ball.png"), std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  for (const char* kind : {"memory", "timing"}) {
    std::string m = R"({
  "name": "balls", "window_width": 320, "window_height": 240,
  "sprites": [ { "name": "spr_ball", "xorigin": 8, "yorigin": 8, "frames": ["ball.png"] } ],
  "objects": [
    { "name": "obj_ball", "sprite": "spr_ball", "visible": false,
      "events": { "create": "ball_create.asm", "step": "ball_step.asm" } },
    { "name": "obj_control", "events": { KIND } }
  ],
  "rooms": [ { "name": "rm", "width": 640, "height": 480, "instances": [ { "object": "obj_control", "x": 0, "y": 0 } ] } ]
})";
    const std::string events = std::strcmp(kind, "memory") == 0
                                   ? R"("room_start": "memory_start.asm", "step_begin": "memory_step.asm")"
                                   : R"("create": "timing_create.asm", "step_begin": "timing_step.asm")";
    m.replace(m.find("KIND"), 4, events);
    Write(std::string("manifest_") + kind + ".json", m.c_str());
  }
  Write("ball_create.asm", "push.d 1.5\npop.v.d self.hs\npush.d -0.5\npop.v.d self.vs\nexit.i\n");
  Write("ball_step.asm",
        "push.v self.x\npush.v self.hs\nadd.v.v\npop.v.v self.x\n"
        "push.v self.y\npush.v self.vs\nadd.v.v\npop.v.v self.y\nexit.i\n");
  const char* countFrame = "push.v global.frame\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.frame\n";
  const char* endAtLast = "push.v global.frame\npush.d @FRAMES\nconv.d.v\nset.ge.v.v\nbf stay\n"
                          "call.i game_end, 0\npopz.v\nstay:\nexit.i\n";
  Write("memory_start.asm", (std::string("push.d 0\npop.v.d global.frame\n") + kSpawnLoop + "exit.i\n").c_str());
  Write("memory_step.asm", (std::string(countFrame) + endAtLast).c_str());
  Write("timing_create.asm", "push.d 0\npop.v.d global.frame\nexit.i\n");
  // Frame 3k+1 creates, 3k+2 destroys, 3k+3 reports the destroy (and ends after the last round).
  const std::string timing = std::string(countFrame) +
                             "push.v global.frame\npush.d 3\nconv.d.v\nmod.v.v\npop.v.v global.phase\n"
                             "push.v global.phase\npush.d 1\nconv.d.v\nset.eq.v.v\nbf notcreate\n"
                             "call.i get_timer, 0\npop.v.v global.t\n" +
                             kSpawnLoop + PrintSince("create") +
                             "exit.i\nnotcreate:\n"
                             "push.v global.phase\npush.d 2\nconv.d.v\nset.eq.v.v\nbf report\n"
                             "call.i get_timer, 0\npop.v.v global.t\n"
                             "push.d @obj_ball\nconv.d.v\ncall.i instance_destroy, 1\npopz.v\nexit.i\n"
                             "report:\npush.v global.frame\npush.d 1\nconv.d.v\nset.eq.v.v\nbt stay\n" +
                             PrintSince("destroy") + endAtLast;
  Write("timing_step.asm", timing.c_str());
  return true;
}

// The game of the kind with n balls, ending at `frames`; "" when it could not be built.
std::string Game(const char* kind, long n, int frames) {
  static const bool written = WriteSources();
  const std::string path = bench::TempPath(std::string(kind) + "_" + std::to_string(n) + ".win");
  if (!written) return std::string();
  if (std::filesystem::exists(path)) return path;
  const long rc = Run(DEMO_BUILDER, {"--manifest", bench::TempPath(std::string("manifest_") + kind + ".json"),
                                     "--instances", std::to_string(n), "--frames", std::to_string(frames),
                                     "--speed", "0", path});
  return rc < 0 ? std::string() : path;
}

// The smallest of three peaks of the memory game with n balls, in KiB; -1 on failure.
long PeakKiB(long n) {
  const std::string game = Game("memory", n, 20);
  if (game.empty()) return -1;
  long best = -1;
  for (int k = 0; k < 3; ++k) {
    const long peak = Run(RUNNER_PROGRAM, {"-game", game, "-noaudio"});
    if (peak < 0) return -1;
    best = best < 0 ? peak : std::min(best, peak);
  }
  return best;
}

void BM_ResidentBytesPerInstance(benchmark::State& state) {
  const long n = long(state.range(0));
  long base = -1, peak = -1;
  for (auto _ : state) {
    base = PeakKiB(kBase);
    peak = PeakKiB(n);
  }
  if (base < 0 || peak < 0) return state.SkipWithError("the game could not be built or played");
  state.counters["bytes_per_instance"] = double(peak - base) * 1024.0 / double(n - kBase);
  state.counters["peak_kib"] = double(peak);
  state.counters["target"] = 600;
}
BENCHMARK(BM_ResidentBytesPerInstance)->Arg(10000)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond);

double Fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

void BM_CreateDestroy(benchmark::State& state) {
  const long n = long(state.range(0));
  constexpr int kRounds = 7;
  const std::string game = Game("timing", n, 3 * kRounds);
  if (game.empty()) return state.SkipWithError("the game could not be built");
  std::vector<double> create, destroy;
  for (auto _ : state) {
    const std::string out = bench::TempPath("timing.txt");
    const bool ran = Run(RUNNER_PROGRAM, {"-game", game, "-noaudio"}, out) >= 0;
    std::ifstream in(out);
    if (!ran) {
      std::stringstream text;
      text << in.rdbuf();
      return state.SkipWithError(("the game failed: " + text.str().substr(text.str().size() > 600 ? text.str().size() - 600 : 0)).c_str());
    }
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string what;
      double us = 0;
      if (!(words >> what >> us)) continue;
      if (what == "create") create.push_back(us * 1000.0 / double(n));
      if (what == "destroy") destroy.push_back(us * 1000.0 / double(n));
    }
  }
  if (create.size() != size_t(kRounds) * state.iterations() || destroy.size() != create.size())
    return state.SkipWithError("the game did not report every round");
  state.counters["create_ns"] = Fastest(create);
  state.counters["destroy_ns"] = Fastest(destroy);
}
BENCHMARK(BM_CreateDestroy)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
