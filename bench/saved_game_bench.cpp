// Saving and loading a game of 10,000 instances with 10 variables each, against json-c on the same
// values: printing a prebuilt tree (save, target within 1.0x) and parsing its text (load, within
// 1.5x). The load counter heap_growth reports the heap bytes ten further cycles left behind
// (flat: about 0).
#include <benchmark/benchmark.h>

#include <json-c/json.h>

#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/memory_manager.h"
#include "input/input_state.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "room/room.h"
#include "room/room_table.h"
#include "runner/saved_game.h"
#include "vm/errors.h"
#include "buffer/value_record.h"
#include "vm/variable_names.h"

namespace {

// Times saving and loading one live game and, as a yardstick, printing and parsing a JSON tree of
// the same numbers. The game is built on first use and then shared, so a later benchmark works on
// the state an earlier one left. Saves rewind and refill a growable buffer; loads queue such a
// buffer and apply it. Instances passed to the detach hook wait in a global list until the load
// benchmark frees them off the clock.
constexpr int kInstances = 10000;
constexpr int kVariables = 10;

std::vector<CInstance*> g_Detached;

// Clearing the list after the loop keeps a second call from freeing the same instances twice; with
// an empty list nothing happens.
void FreeDetached() {
  for (CInstance* i : g_Detached) i->Free(false);
  g_Detached.clear();
}

// The live game, built once: one room of instances with their variables.
void BuildGame() {
  static bool built = [] {
    vm::RuntimeError_SetHandler([](const char*) {});
    Room_Globals().onDetached = [](CInstance* i) { g_Detached.push_back(i); };
    IO_Init();
    Variable_Global_SetCount(0);
    auto* room = new CRoom;
    Room_Init(room);
    RoomStateTable_Set(0, room);
    Room_Current() = room;
    Room_Table().current = 0;
    for (int32_t i = 0; i < kInstances; ++i) {
      // Integer division lays the instances out in rows of 640: i = 1300 gets id 101301 at x 20, y
      // 2.
      CInstance* inst = CInstance::Create(100001 + i, -1, false, float(i % 640), float(i / 640));
      for (int32_t k = 0; k < kVariables; ++k) {
        RValue v{};
        RValue_SetReal(&v, i * 0.5 + k);
        inst->SetVarById(vm::kFirstNameSlot + k, &v);
      }
      room->active.push_back(inst);
      CInstance::AddToIdMap(inst);
    }
    return true;
  }();
  (void)built;
}

// The rewind makes the final position equal the size of this save alone; without it each save
// would land behind the last and the count would keep growing.
int32_t SaveInto(int32_t slot) {
  IBuffer* b = Buffer_Get(slot);
  b->Seek(0, 0);
  Game_Save(slot);
  return b->position;
}

void BM_SaveGame(benchmark::State& state) {
  BuildGame();
  const int32_t slot = CreateBuffer(1 << 20, eBuffer_Grow, 1);
  int64_t bytes = 0;
  for (auto _ : state) bytes += SaveInto(slot);
  state.SetBytesProcessed(bytes);
  Buffer_Free(slot);
}

void BM_LoadGame(benchmark::State& state) {
  BuildGame();
  const int32_t slot = CreateBuffer(1 << 20, eBuffer_Grow, 1);
  const int32_t size = SaveInto(slot);
  auto cycle = [&] {
    LoadGame_QueueBuffer(slot);
    benchmark::DoNotOptimize(LoadGame_ApplyPending());
  };
  for (auto _ : state) {
    cycle();
    state.PauseTiming();
    FreeDetached();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  FreeDetached();
  // The baseline is taken once the list is empty, so the difference shows only what the ten cycles
  // keep.
  const uint64_t before = MemoryManager::GetHeapBytes();
  for (int i = 0; i < 10; ++i) {
    cycle();
    FreeDetached();
  }
  // Both readings are made signed first, so a heap that shrank by 1000 bytes gives -1000 and not a
  // huge unsigned number.
  state.counters["heap_growth"] = double(int64_t(MemoryManager::GetHeapBytes()) - int64_t(before));
  Buffer_Free(slot);
}

json_object* JsonTree() {
  json_object* root = json_object_new_array();
  for (int i = 0; i < kInstances; ++i) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "id", json_object_new_int(100001 + i));
    json_object_object_add(o, "x", json_object_new_double(i % 640));
    json_object_object_add(o, "y", json_object_new_double(i / 640));
    for (int k = 0; k < kVariables; ++k)
      json_object_object_add(o, ("v" + std::to_string(k)).c_str(), json_object_new_double(i * 0.5 + k));
    // The array takes over the object, as the object took its values, so one json_object_put on
    // the root frees the whole tree.
    json_object_array_add(root, o);
  }
  return root;
}

void BM_JsonCSave(benchmark::State& state) {
  json_object* tree = JsonTree();
  int64_t bytes = 0;
  for (auto _ : state) {
    size_t n = 0;
    benchmark::DoNotOptimize(json_object_to_json_string_length(tree, JSON_C_TO_STRING_PLAIN, &n));
    bytes += int64_t(n);
  }
  state.SetBytesProcessed(bytes);
  json_object_put(tree);
}

void BM_JsonCLoad(benchmark::State& state) {
  json_object* tree = JsonTree();
  // The printed text belongs to the tree, so it is copied before the tree is released.
  const std::string text = json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PLAIN);
  json_object_put(tree);
  for (auto _ : state) {
    json_object* o = json_tokener_parse(text.c_str());
    benchmark::DoNotOptimize(o);
    json_object_put(o);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_SaveGame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonCSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonCLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
