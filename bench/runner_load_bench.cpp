// Loading a game: RunnerLoadGame (the whole file read into one block, side files looked for) and
// both chunk walks with the real readers, over a game built with tools/game_builder the size of a
// small finished one: 400 sprites of 1-8 frames of drawn shapes with noise on one texture page,
// 160 sounds of 0.2-3 s, two fonts, 300 scripts, 400 objects of four events each and 80 rooms of
// 150 instances with their creation code (about 31 MB; the counter "file_MB" says).
// Anchor: read(2) of the same file into one malloc'd block. Target: within 1.2x of the anchor;
// heap growth while the game is loaded at most the file size + 1 MB ("heap_growth" counter).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "chunk_writers.h"
#include "core/memory_manager.h"
#include "game_builder.h"
#include "runner/datafile.h"
#include "runner/runner_internal.h"
#include "vm/errors.h"

namespace {

const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

constexpr int kSprites = 400, kSounds = 160, kScripts = 300, kObjects = 400, kRooms = 80;
constexpr int kInstancesPerRoom = 150, kInstanceVars = 600, kGlobals = 200;
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A frame of a filled disc with shading and a little noise, as drawn art compresses.
tools::GameImage Frame(int w, int h, int frame, std::mt19937& rng) {
  tools::GameImage img;
  img.width = w;
  img.height = h;
  img.rgba.assign(size_t(w) * size_t(h) * 4, 0);
  const int cx = w / 2, cy = h / 2, r2 = (w < h ? w : h) * (w < h ? w : h) / 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy > r2) continue;
      uint8_t* p = &img.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
      p[0] = uint8_t(x * 255 / w + frame * 16);
      p[1] = uint8_t(y * 255 / h);
      p[2] = uint8_t(128 + (rng() & 31));
      p[3] = 255;
    }
  return img;
}

// An event's code: statements over the object's instance variables and the globals, a branch, a
// call of a script and of a built-in, as a game's event of a few dozen lines compiles to.
std::string EventCode(int object, int event, std::mt19937& rng) {
  std::string s;
  auto var = [&] { return "self.v" + std::to_string(rng() % kInstanceVars); };
  for (int k = 0; k < 6; ++k) {
    const std::string v = var();
    s += "push.v " + v + "\npush.d " + std::to_string(rng() % 100) + "\nconv.d.v\nadd.v.v\npop.v.v " + v + "\n";
  }
  s += "push.v global.g" + std::to_string(rng() % kGlobals) + "\npush.d 10\nconv.d.v\nset.gt.v.v\nbf skip\n";
  s += "push.s \"object " + std::to_string(object) + " event " + std::to_string(event) + "\"\nconv.s.v\n";
  s += "call.i show_debug_message, 1\npopz.v\n";
  s += "skip:\ncall.i scr_" + std::to_string(rng() % kScripts) + ", 0\npopz.v\n";
  s += "push.v self.x\npush.v self.y\npush.d 320\nconv.d.v\npush.d 240\nconv.d.v\ncall.i point_distance, 4\n";
  s += "pop.v.v " + var() + "\nexit.i\n";
  return s;
}

std::vector<uint8_t> MakeGame() {
  std::mt19937 rng(11);
  tools::GameSpec spec;
  spec.name = "load_bench";
  for (int i = 0; i < kSprites; ++i) {
    tools::GameSprite sp;
    sp.name = "spr_" + std::to_string(i);
    const int w = 16 + int(rng() % 113), h = 16 + int(rng() % 113), frames = 1 + int(rng() % 8);
    for (int f = 0; f < frames; ++f) sp.frames.push_back(Frame(w, h, f, rng));
    sp.xorigin = w / 2;
    sp.yorigin = h / 2;
    spec.sprites.push_back(std::move(sp));
  }
  spec.fonts = {tools::GameFont{"fnt_small", kFont, 12}, tools::GameFont{"fnt_title", kFont, 32}};
  for (int i = 0; i < kSounds; ++i) {
    tools::GameSound snd;
    snd.name = "snd_" + std::to_string(i);
    snd.image = tools::MakeWaveImage(uint32_t(9600 + rng() % 134400), 48000);
    spec.sounds.push_back(std::move(snd));
  }
  for (int i = 0; i < kScripts; ++i) {
    const std::string v = "global.g" + std::to_string(i % kGlobals);
    spec.scripts.push_back({"scr_" + std::to_string(i),
                            {"push.v " + v + "\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v " + v + "\npush.v " + v + "\nret.v\n",
                             "scr_" + std::to_string(i)}});
  }
  static const char* const kEvents[] = {"create", "step", "draw", "alarm0"};
  for (int i = 0; i < kObjects; ++i) {
    tools::GameObject o;
    o.name = "obj_" + std::to_string(i);
    o.sprite = "spr_" + std::to_string(i % kSprites);
    o.depth = -int32_t(i % 50);
    if (i % 10 != 0) o.parent = "obj_" + std::to_string(i - i % 10);
    for (int e = 0; e < 4; ++e) {
      tools::GameEvent ev = *tools::EventFromName(kEvents[e]);
      ev.code = {EventCode(i, e, rng), o.name + " " + kEvents[e]};
      o.events.push_back(std::move(ev));
    }
    spec.objects.push_back(std::move(o));
  }
  for (int r = 0; r < kRooms; ++r) {
    tools::GameRoom room;
    room.name = "rm_" + std::to_string(r);
    room.width = 1920;
    room.height = 1080;
    room.background_colour = 0xFF203040u + uint32_t(r);
    room.background_sprite = "spr_" + std::to_string(r % kSprites);
    room.creation = {"push.d " + std::to_string(r) + "\nconv.d.v\npop.v.v global.g0\nexit.i\n", room.name};
    for (int i = 0; i < kInstancesPerRoom; ++i) {
      tools::GameInstance in;
      in.object = "obj_" + std::to_string(rng() % kObjects);
      in.x = int32_t(rng() % 1920);
      in.y = int32_t(rng() % 1080);
      if (i % 8 == 0) in.creation = {"push.d 1\nconv.d.v\npop.v.v self.v0\nexit.i\n", room.name + " instance"};
      room.instances.push_back(std::move(in));
    }
    spec.rooms.push_back(std::move(room));
  }
  const tools::GameBuild game = tools::BuildGame(spec);
  if (!game) std::fprintf(stderr, "runner_load_bench: %s\n", game.error.c_str());
  return game.bytes;
}

// The game's file in the bench's temporary folder; "" when it could not be built.
const std::string& BenchFile() {
  static const std::string path = [] {
    const std::vector<uint8_t> bytes = MakeGame();
    std::string p = bench::TempPath("data.win");
    FILE* f = bytes.empty() ? nullptr : std::fopen(p.c_str(), "wb");
    if (f == nullptr) return std::string();
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok ? p : std::string();
  }();
  return path;
}

int64_t FileSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size;
}

size_t HeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void ReadAnchor(benchmark::State& state) {
  const std::string& path = BenchFile();
  if (path.empty()) return state.SkipWithError("the game was not built");
  const int64_t fileSize = FileSize(path);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(size)));
    ssize_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, block + got, size_t(size - got));
      if (n <= 0) break;
      got += n;
    }
    ::close(fd);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * fileSize);
}
BENCHMARK(ReadAnchor)->Unit(benchmark::kMillisecond);

void LoadAndWalk(benchmark::State& state) {
  const std::string& path = BenchFile();
  if (path.empty()) return state.SkipWithError("the game was not built");
  const int64_t fileSize = FileSize(path);
  Runner_ResetProcessState();
  vm::Error_Settings().headless = true;
  size_t growth = 0;
  for (auto _ : state) {
    Run().DataFilePath = path;
    const size_t before = HeapInUse();
    const bool ok = RunnerLoadGame() == 0 && Code_Load() && LoadGameData();
    growth = HeapInUse() - before;
    FreeGameData();
    if (!ok) {
      state.SkipWithError("load failed");
      break;
    }
  }
  state.counters["heap_growth_MB"] = double(growth) / (1 << 20);
  state.counters["file_MB"] = double(fileSize) / (1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * fileSize);
  Runner_ResetProcessState();
}
BENCHMARK(LoadAndWalk)->Unit(benchmark::kMillisecond);

// The two walks alone: each pass gets a fresh copy of the image, made outside the timing.
void WalksOnly(benchmark::State& state) {
  const std::string& path = BenchFile();
  if (path.empty()) return state.SkipWithError("the game was not built");
  Runner_ResetProcessState();
  vm::Error_Settings().headless = true;
  Run().DataFilePath = path;
  if (RunnerLoadGame() != 0) return state.SkipWithError("load failed");
  const std::vector<uint8_t> image(Loader_Image(), Loader_Image() + Loader_ImageSize());
  for (auto _ : state) {
    state.PauseTiming();
    FreeGameData();
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(image.size() + 1));
    std::memcpy(block, image.data(), image.size());
    Loader_SetImage(block, uint32_t(image.size()));
    state.ResumeTiming();
    if (!Code_Load() || !LoadGameData()) {
      state.SkipWithError("load failed");
      break;
    }
  }
  FreeGameData();
  Runner_ResetProcessState();
}
BENCHMARK(WalksOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
