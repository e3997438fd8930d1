// Room switching with 10,000 instances: entering a fresh room that creates them (room copy,
// layers, creation list with PreCreate and Create), and revisiting a persistent room that keeps
// them. Anchor: creating the same 10,000 instances alone through the instance lifecycle (id,
// room list, layer, PreCreate and Create). Target: the fresh room within 2x the anchor. And the
// switch a game makes every frame, through the frame driver, with its resident size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "asset_writers.h"
#include "audio/frontend/audio_frontend.h"
#include "chunk_writers.h"
#include "core/memory_manager.h"
#include "datafile_writer.h"
#include "instance/lifecycle.h"
#include "instance/world.h"
#include "room_writer.h"
#include "runner/datafile.h"
#include "runner/game_life.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"
#include "value/gc.h"
#include "vm/variables.h"

namespace {

constexpr int kInstances = 10000;

// Room 0 empty, room 1 with 10k instances, room 2 the same and persistent.
bool LoadGame() {
  static bool loaded = [] {
    Audio_SetDisabled(true);  // as -noaudio: the rooms have no sound to start
    Runner_Init();            // the lifecycle's room hooks, the VM's services
    std::atexit([] { TempFolder_Delete(); });  // the runner's temporary folder it made
    tools::DataFileWriter w;
    tools::Gen8Fields g;
    g.format_version = 15;
    g.room_order = {0, 1, 2};
    tools::Gen8Extra extra;
    extra.last_instance_id = 100000 + 2 * kInstances;
    tools::WriteGen8Versioned(w, g, extra);
    std::vector<tools::RoomSpec> rooms(3);
    for (int r = 1; r <= 2; ++r) {
      rooms[size_t(r)].persistent = r == 2;
      for (int i = 0; i < kInstances; ++i) {
        tools::RoomInstanceSpec s;
        s.id = uint32_t(100001 + (r - 1) * kInstances + i);
        s.x = (i * 37) % 4000;
        s.y = (i * 91) % 4000;
        rooms[size_t(r)].instances.push_back(s);
        rooms[size_t(r)].creation_order.push_back(s.id);
      }
    }
    rooms[0].name = "empty";
    rooms[1].name = "fresh";
    rooms[2].name = "kept";
    tools::WriteRoomChunk(w, rooms);
    tools::ObjectSpec o;  // one object without events
    o.name = "o";
    tools::WriteObjtChunk(w, 15, {o});
    w.WriteStringChunk();
    tools::DataFileResult r = w.Finish();
    if (!r) return false;
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(r.bytes.size() + 1));
    std::memcpy(block, r.bytes.data(), r.bytes.size());
    Loader_SetImage(block, uint32_t(r.bytes.size()));
    if (!Code_Load() || !LoadGameData() || !PrepareGame()) return false;
    Run().GameRunning = true;
    Run_Start(false);
    return Room_CurrentIndex() == 0;
  }();
  return loaded;
}

void BM_EnterFreshRoom(benchmark::State& state) {
  if (!LoadGame()) return state.SkipWithError("game did not load");
  for (auto _ : state) {
    Room_Switch(1);
    state.PauseTiming();
    Room_Switch(0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_EnterFreshRoom)->Unit(benchmark::kMillisecond);

void BM_RevisitPersistentRoom(benchmark::State& state) {
  if (!LoadGame()) return state.SkipWithError("game did not load");
  Room_Switch(2);
  Room_Switch(0);
  for (auto _ : state) {
    Room_Switch(2);
    state.PauseTiming();
    Room_Switch(0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_RevisitPersistentRoom)->Unit(benchmark::kMillisecond);

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Back and forth through the frame driver's request (the switch, then the collection the frame
// skipped), as a game that changes room every frame does; the resident size it gains over a
// fixed number of round trips after a warm-up shows whether the instances it leaves come back
// (31 December: 522 MB over 100 when they did not, 0 to 156 kB since; 10,000 instances a room).
void BM_SwitchEveryFrame(benchmark::State& state) {
  if (!LoadGame()) return state.SkipWithError("game did not load");
  const auto roundTrip = [] {
    Room_PendingIndex() = 1;
    Run_ApplyPendingRoom();
    Room_PendingIndex() = 0;
    Run_ApplyPendingRoom();
  };
  for (int i = 0; i < 20; ++i) roundTrip();  // the pool and the collector's tables at their size
  const long before = ResidentKb();
  for (auto _ : state) roundTrip();
  state.counters["rss_growth_kb"] = double(ResidentKb() - before);
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_SwitchEveryFrame)->Unit(benchmark::kMillisecond)->Iterations(100);

// Anchor: the same instances created one by one in the running (empty) room.
void BM_CreateInstancesAlone(benchmark::State& state) {
  if (!LoadGame()) return state.SkipWithError("game did not load");
  for (auto _ : state) {
    for (int i = 0; i < kInstances; ++i) Instance_Create(0, float((i * 37) % 4000), float((i * 91) % 4000));
    state.PauseTiming();
    Room_Switch(0);  // a fresh empty room again
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_CreateInstancesAlone)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
