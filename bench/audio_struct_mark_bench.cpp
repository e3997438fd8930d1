// A complete collection (GC_Collect(3)) with 1,000 EQ structs (each with its eight band structs)
// placed on 100 bus structs, against the same collection over plain structs holding the same
// references: 100 "buses" holding eight "EQs" each, 1,000 "EQs" holding eight "bands" each, all
// buses and EQs held from the global object. Target: audio structs <= 1.5x the plain ones.
// Audio is not started but disabled, as with -noaudio: placing an effect only fills the slot, so
// only marking is measured, and the effects' setters refuse without a warning each.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/variables.h"

namespace {

constexpr int32_t kBuses = 100;
constexpr int32_t kEqs = 1000;
constexpr int32_t kField = 100;

RValue ObjectCell(CScriptObject* o) {
  RValue v{};
  v.obj = o;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}

CScriptObject* NewStruct() { return CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }

CScriptObject* MakeGlobal() {
  GC_State().allocationGeneration = 4;
  CScriptObject* g = NewStruct();
  GC_State().allocationGeneration = 0;
  GC_SetGlobalObject(g, nullptr);
  GC_Enable(true);
  return g;
}

void Teardown() {
  GC_ReleaseGlobals();
  GC_CollectAll();
  GC_ResetGenerations();
  GC_State() = GCState{};
}

void Hold(CScriptObject* from, int32_t field, CScriptObject* to) {
  RValue v = ObjectCell(to);
  from->SetVarById(field, &v);
}

void BM_CollectAudioStructs(benchmark::State& state) {
  Audio_SetDisabled(true);
  vm::Variables_InstallHooks();
  CScriptObject* global = MakeGlobal();
  std::vector<CAudioBus*> buses;
  for (int32_t b = 0; b < kBuses; ++b) {
    buses.push_back(new CAudioBus);
    Hold(global, kField + b, buses.back());
  }
  for (int32_t e = 0; e < kEqs; ++e) {
    CAudioEffectStruct* eq = AudioEffectStruct_Create(10, nullptr);
    Hold(global, kField + kBuses + e, eq);
    if (e < kBuses * 8) AudioBus_SetEffect(buses[size_t(e / 8)], e % 8, eq);
  }
  GC_Collect(3);
  for (auto _ : state) {
    GC_Collect(3);
    GC_WaitForRelease();
  }
  Teardown();
  Audio_SetDisabled(false);
}
BENCHMARK(BM_CollectAudioStructs)->Unit(benchmark::kMicrosecond);

void BM_CollectPlainStructs(benchmark::State& state) {
  CScriptObject* global = MakeGlobal();
  std::vector<CScriptObject*> buses;
  for (int32_t b = 0; b < kBuses; ++b) {
    buses.push_back(NewStruct());
    Hold(global, kField + b, buses.back());
  }
  for (int32_t e = 0; e < kEqs; ++e) {
    CScriptObject* eq = NewStruct();
    for (int32_t band = 0; band < 8; ++band) Hold(eq, kField + band, NewStruct());
    Hold(global, kField + kBuses + e, eq);
    if (e < kBuses * 8) Hold(buses[size_t(e / 8)], kField + e % 8, eq);
  }
  GC_Collect(3);
  for (auto _ : state) {
    GC_Collect(3);
    GC_WaitForRelease();
  }
  Teardown();
}
BENCHMARK(BM_CollectPlainStructs)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
