// The rollback library's saved-state checksum and ring against zlib's adler32 and a plain copy ring.
// Targets: Fletcher-32 over 1 MB within 1.5x of adler32(); the ring at 60 frames (save, checksum,
// an 8-frame rollback every 10 frames) within 1.5x of copying each state into 22 slots plus
// adler32(), for 100 KB and 1 MB states.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "rollback/netcode/sync.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(7);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

void BM_Fletcher32_1MB(benchmark::State& state) {
  const auto data = RandomBytes(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(rbnet::Fletcher32(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Fletcher32_1MB);

void BM_Adler32_1MB(benchmark::State& state) {
  const auto data = RandomBytes(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(adler32(1, data.data(), uInt(data.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Adler32_1MB);

// An engine whose state is one block; its state buffers come from a free list, as an engine's
// allocator would serve them.
class BenchGame : public rbnet::RollbackCallbacks {
 public:
  explicit BenchGame(size_t size) : state_(RandomBytes(size)) {}
  ~BenchGame() override {
    for (uint8_t* b : free_) delete[] b;
  }
  void Step() { state_[frame_++ % state_.size()] ^= 1; }
  bool SaveGameState(uint8_t** buffer, int32_t* size, uint8_t** extra, int32_t* extra_size) override {
    *buffer = AllocBuffer(int32_t(state_.size()));
    std::memcpy(*buffer, state_.data(), state_.size());
    *size = int32_t(state_.size());
    *extra = nullptr;
    *extra_size = 0;
    return true;
  }
  bool CompressGameState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool LoadGameState(const uint8_t* buffer, int32_t size, const uint8_t*, int32_t) override {
    std::memcpy(state_.data(), buffer, size_t(size));
    return true;
  }
  bool DecompressGameState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool LogGameState(const char*, const uint8_t*, int32_t) override { return true; }
  bool DiffGameStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { return true; }
  uint8_t* AllocBuffer(int32_t size) override {
    if (free_.empty()) return new uint8_t[size_t(size)];
    uint8_t* b = free_.back();
    free_.pop_back();
    return b;
  }
  bool FreeBuffer(uint8_t* buffer) override {
    free_.push_back(buffer);
    return true;
  }
  bool AdvanceFrame() override {
    Step();
    sync->IncrementFrame();
    return true;
  }
  bool OnEvent(const rbnet::RollbackEvent&) override { return true; }
  bool IsReadyToStart() override { return true; }

  rbnet::Sync* sync = nullptr;

 private:
  std::vector<uint8_t> state_;
  std::vector<uint8_t*> free_;
  uint32_t frame_ = 0;
};

void BM_SyncRing(benchmark::State& state) {
  BenchGame game(size_t(state.range(0)));
  rbnet::Sync sync(nullptr);
  rbnet::SyncConfig config;
  config.callbacks = &game;
  config.num_prediction_frames = 8;
  sync.Init(config);
  game.sync = &sync;
  for (auto _ : state) {
    for (int f = 0; f < 60; ++f) {
      game.Step();
      sync.IncrementFrame();
      if (sync.GetFrameCount() % 10 == 0) sync.AdjustSimulation(sync.GetFrameCount() - 8);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 60);
}
BENCHMARK(BM_SyncRing)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The same frames with each state copied into one of 22 fixed slots and summed with adler32.
void BM_CopyRingAdler(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  std::vector<uint8_t> game = RandomBytes(size);
  std::vector<std::vector<uint8_t>> slots(22, std::vector<uint8_t>(size));
  std::vector<uLong> sums(22);
  int frame = 0;
  uint32_t step = 0;
  auto save = [&] {
    std::memcpy(slots[frame % 22].data(), game.data(), size);
    sums[frame % 22] = adler32(1, slots[frame % 22].data(), uInt(size));
  };
  for (auto _ : state) {
    for (int f = 0; f < 60; ++f) {
      game[step++ % size] ^= 1;
      ++frame;
      save();
      if (frame % 10 == 0) {
        const int target = frame - 8;
        std::memcpy(game.data(), slots[target % 22].data(), size);
        for (frame = target; frame < target + 8;) {
          game[step++ % size] ^= 1;
          ++frame;
          save();
        }
      }
    }
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 60);
}
BENCHMARK(BM_CopyRingAdler)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
