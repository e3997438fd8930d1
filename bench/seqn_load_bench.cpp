// The SEQN reader on a generated chunk of 1,000 sequences x 20 real tracks x 100 keys, against an
// anchor measured in the same run: as many CScriptObject::Alloc calls as the load makes objects,
// plus a pass summing the chunk's words (target: at most 2x).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "sequence/sequence.h"
#include "sequence_writer.h"
#include "value/gc.h"
#include "value/script_object.h"

namespace {

// Initialises the memory manager before main, then measures loading a generated sequence chunk
// against bare object allocation plus a read of the same bytes. The load benchmark leaves the
// number of live objects one load adds in a global, from which the anchor takes its allocation
// count, so the load has to be registered first. Both tidy up with the clock stopped.
const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

// The body pointer aims into the bytes vector: moving a File keeps it valid, copying one would
// leave it aimed at the source.
struct File {
  std::vector<uint8_t> bytes;
  const uint8_t* body = nullptr;
  uint32_t length = 0;
};

const File& Generated() {
  static File f = [] {
    File out;
    tools::DataFileWriter w;
    std::vector<std::optional<tools::SequenceSpec>> sequences;
    for (int s = 0; s < 1000; ++s) {
      tools::SequenceSpec spec;
      spec.name = "seq" + std::to_string(s);
      spec.length = 1000;
      for (int t = 0; t < 20; ++t) {
        tools::TrackSpec track;
        track.name = "image_angle";
        track.sub_type = 8;
        for (int k = 0; k < 100; ++k) track.keys.push_back({float(k * 10), 5, 0, 0, {tools::RealChannel(0, float(k))}});
        spec.tracks.push_back(std::move(track));
      }
      sequences.push_back(std::move(spec));
    }
    tools::WriteSeqnChunk(w, sequences);
    w.WriteStringChunk();
    tools::DataFileResult r = w.Finish();
    out.bytes = std::move(r.bytes);
    // Read only after the bytes have reached their final vector; the length sits at byte 12 and
    // the body follows at 16.
    std::memcpy(&out.length, &out.bytes[12], 4);
    out.body = &out.bytes[16];
    return out;
  }();
  return f;
}

int32_t LiveObjects() { return GlobalObjectTable_Get().liveCount; }

// Stays 0 when the load benchmark is filtered out, and the anchor then falls back to 4,000,000.
int32_t g_ObjectsPerLoad = 0;

void BM_SeqnLoad(benchmark::State& state) {
  const File& f = Generated();
  for (auto _ : state) {
    const int32_t before = LiveObjects();
    std::string error;
    if (!Sequence_LoadChunk(f.body, f.length, f.bytes.data(), uint32_t(f.bytes.size()), &error))
      state.SkipWithError(error.c_str());
    g_ObjectsPerLoad = LiveObjects() - before;
    state.PauseTiming();
    // The sequences are dropped before collecting, since a collector keeps whatever is still
    // referenced.
    Sequences_Reset();
    GC_CollectAll();
    state.ResumeTiming();
  }
  state.counters["objects"] = g_ObjectsPerLoad;
}
BENCHMARK(BM_SeqnLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AllocAnchor(benchmark::State& state) {
  const File& f = Generated();
  const int32_t n = g_ObjectsPerLoad > 0 ? g_ObjectsPerLoad : 4000000;
  std::vector<CScriptObject*> made(static_cast<size_t>(n));
  for (auto _ : state) {
    for (int32_t i = 0; i < n; ++i) made[size_t(i)] = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    uint64_t sum = 0;
    // Stops before an incomplete word: with a length of 10 it reads at 0 and 4 and skips the last
    // two bytes.
    for (uint32_t at = 0; at + 4 <= f.length; at += 4) {
      uint32_t w;
      std::memcpy(&w, f.body + at, 4);
      sum += w;
    }
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    for (CScriptObject* o : made) GC_FreeObject(o, false);
    state.ResumeTiming();
  }
  state.counters["objects"] = n;
}
BENCHMARK(BM_AllocAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
