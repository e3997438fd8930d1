// 10,000 room_instance_add calls on one room (through the built-in) against std::vector::push_back
// of the same 48-byte record. Both start each round from an emptied list that keeps its storage.
// Target: at most 3x the anchor.
#include <benchmark/benchmark.h>

#include <vector>

#include "room/room.h"
#include "room/room_table.h"
#include "runner/builtin_groups.h"
#include "value/value.h"
#include "vm/builtins.h"

namespace {

constexpr int kAdds = 10000;

void BM_RoomInstanceAdd(benchmark::State& state) {
  static const bool ready = [] {
    BuiltinGroupsInit();
    return true;
  }();
  (void)ready;
  const int32_t room = Room_Add();
  int32_t id = -1;
  vm::FunctionFind("room_instance_add", &id);
  const vm::BuiltinFunction* f = vm::Builtin_Get(id);
  RValue args[4]{};
  for (RValue& a : args) RValue_SetReal(&a, 0);
  args[0].v64 = int64_t((uint64_t(0x1000003u) << 32) | uint32_t(room));
  args[0].kind = VALUE_REF;
  for (auto _ : state) {
    Room_ClearInstanceRecords(RoomTable_GetRoom(room));
    for (int i = 0; i < kAdds; ++i) {
      args[1].val = i;
      RValue result{};
      RValue_SetUndefined(&result);
      f->function(result, nullptr, nullptr, 4, args);
      benchmark::DoNotOptimize(result.v64);
    }
  }
}
BENCHMARK(BM_RoomInstanceAdd)->Unit(benchmark::kMicrosecond);

void BM_Anchor_VectorPushBack(benchmark::State& state) {
  std::vector<RoomInstanceRecord> list;
  uint32_t next = 100000;
  for (auto _ : state) {
    list.clear();
    for (int i = 0; i < kAdds; ++i) {
      RoomInstanceRecord r{};
      r.x = i;
      r.id = ++next;
      r.creationCode = r.preCreateCode = -1;
      r.scaleX = r.scaleY = r.imageSpeed = 1;
      r.colour = 0xFFFFFFFFu;
      list.push_back(r);
    }
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_Anchor_VectorPushBack)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
