// Event dispatch: PerformEvent of code-less records, 1,000 objects x 8 events, in a fixed random
// order. The anchor does the same lookups in one std::unordered_map<uint64_t, EventRecord*> per
// object and calls through a function pointer for each hit, which reads the record's owner and
// code as every dispatch must. Counters: mean and longest probe
// distance over all event maps. Target: at most 1.5x the anchor.
#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "instance/events.h"
#include "instance/objects.h"

namespace {

constexpr int kObjects = 1000;
constexpr int kEvents = 8;
const int32_t kKinds[kEvents][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {7, 10}, {8, 0}};

struct Call {
  int32_t object, type, subtype;
};

struct Setup {
  std::vector<Call> calls;
  Setup() {
    Object_FreeAll();
    for (int i = 0; i < kObjects; ++i) {
      CObjectDef* d = Object_Define(i, "obj", -1);
      for (const auto& k : kKinds) d->AddEvent(k[0], k[1], nullptr);
    }
    Object_LinkParentsAndEvents();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> obj(0, kObjects - 1), ev(0, kEvents - 1);
    for (int i = 0; i < 4096; ++i) {
      const int e = ev(rng);
      calls.push_back({obj(rng), kKinds[e][0], kKinds[e][1]});
    }
  }
};

Setup& S() {
  static Setup s;
  return s;
}

void BM_PerformEvent(benchmark::State& state) {
  const std::vector<Call>& calls = S().calls;
  for (auto _ : state) {
    for (const Call& c : calls) PerformEvent(nullptr, nullptr, c.object, c.type, c.subtype);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(calls.size()));
  // Probe distances of every stored event.
  double total = 0, longest = 0, n = 0;
  for (int i = 0; i < kObjects; ++i) {
    const EventHashMap& m = Object_Find(i)->events;
    for (int s = 0; s < m.capacity(); ++s) {
      if (m.slots()[s].hash == 0) continue;
      const double d = m.Displacement(s);
      total += d;
      longest = std::max(longest, d);
      ++n;
    }
  }
  state.counters["mean_probe"] = n > 0 ? total / n : 0;
  state.counters["longest_probe"] = longest;
}
BENCHMARK(BM_PerformEvent);

// What any dispatch does with a hit: read the record's owner (the event object) and code.
int g_hits = 0;
void __attribute__((noinline)) Hit(EventRecord* r) { g_hits += r->owner + (r->code != nullptr); }

void BM_Anchor_UnorderedMap(benchmark::State& state) {
  const std::vector<Call>& calls = S().calls;
  std::vector<std::unordered_map<uint64_t, EventRecord*>> maps(kObjects);
  for (int i = 0; i < kObjects; ++i)
    for (const auto& k : kKinds) maps[size_t(i)][uint64_t(EventKey(k[0], k[1]))] = Object_Find(i)->GetEvent(k[0], k[1]);
  void (*volatile fn)(EventRecord*) = &Hit;
  for (auto _ : state) {
    for (const Call& c : calls) {
      const auto& m = maps[size_t(c.object)];
      auto it = m.find(uint64_t(EventKey(c.type, c.subtype)));
      if (it != m.end()) fn(it->second);
    }
  }
  benchmark::DoNotOptimize(g_hits);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(calls.size()));
}
BENCHMARK(BM_Anchor_UnorderedMap);

}  // namespace

BENCHMARK_MAIN();
