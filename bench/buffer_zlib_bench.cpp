// Buffer compression, decompression and CRC-32 of 64 MB against zlib called directly with the same
// settings. Targets: compress and decompress within 1.05x of deflate / inflate; CRC-32 within 2x
// of zlib's crc32.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "core/memory_manager.h"

namespace {

// Runs the buffer's compression, decompression and checksum on the same 64 MB as direct zlib
// calls. Input builds the text once and the benchmarks share it; Loaded copies bytes into a new
// buffer, and Deflated makes the packed stream that both decompressors read. Rates count unpacked
// bytes, 67,108,864 a pass, in both directions.
constexpr size_t kSize = 64u << 20;

// Text-like bytes: words drawn from a small vocabulary, so the stream compresses about 3:1.
const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> bytes = [] {
    static const char* kWords[] = {"buffer ", "room ", "sprite ", "instance ", "alarm ", "draw ", "step ",
                                   "surface ", "vertex ", "audio ", "event ", "path ", "12 ", "3.5 ", "\n"};
    // The fixed seed gives the same text in each run, so sizes and times can be compared between
    // runs.
    std::mt19937 random(42);
    std::vector<uint8_t> out;
    // One pass adds at most 10 bytes, the nine of "instance " and one letter, so the text
    // overshoots by 9 at most and the vector never has to grow. The resize below trims the excess.
    out.reserve(kSize + 16);
    while (out.size() < kSize) {
      const char* w = kWords[random() % 15];
      out.insert(out.end(), w, w + std::strlen(w));
      if (random() % 7 == 0) out.push_back(uint8_t('a' + random() % 26));
    }
    out.resize(kSize);
    return out;
  }();
  return bytes;
}

// The caller owns the buffer and must delete it.
CBuffer* Loaded(const std::vector<uint8_t>& bytes) {
  auto* b = new CBuffer(int32_t(bytes.size()), eBuffer_Fixed, 1);
  std::memcpy(b->data, bytes.data(), bytes.size());
  // The bytes were copied straight into the storage, so the used size has to be set by hand.
  b->usedSize = b->capacity;
  return b;
}

std::vector<uint8_t> Deflated() {
  const std::vector<uint8_t>& in = Input();
  // The largest size the packed data can take. compress2 reads n as the room available and writes
  // back the length produced, which the resize then uses.
  uLongf n = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), uLong(in.size()), Z_DEFAULT_COMPRESSION);
  out.resize(n);
  return out;
}

void CompressBuffer(benchmark::State& state) {
  CBuffer* b = Loaded(Input());
  for (auto _ : state) {
    int32_t n = 0;
    uint8_t* out = b->Compress(0, -1, &n);
    benchmark::DoNotOptimize(out);
    // The result belongs to the caller and comes from the memory manager, so it goes back there.
    // The release is timed, as is that of the vector in the zlib version.
    MemoryManager::Free(out);
  }
  delete b;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void CompressZlib(benchmark::State& state) {
  const std::vector<uint8_t>& in = Input();
  for (auto _ : state) {
    z_stream z{};
    // A 32 KB window with a zlib header (15) and memory level 8, which are zlib's own defaults.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    // Asked after the stream is set up, because the bound depends on its settings. With that much
    // room a single deflate call with Z_FINISH completes the stream.
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    deflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void DecompressBuffer(benchmark::State& state) {
  CBuffer* b = Loaded(Deflated());
  for (auto _ : state) {
    int32_t n = 0;
    uint8_t* out = b->Decompress(&n);
    benchmark::DoNotOptimize(out);
    MemoryManager::Free(out);
  }
  delete b;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// zlib's best case: the output size is known in advance.
void DecompressZlib(benchmark::State& state) {
  const std::vector<uint8_t> packed = Deflated();
  for (auto _ : state) {
    std::vector<uint8_t> out(kSize);
    z_stream z{};
    inflateInit2(&z, 15);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = uInt(packed.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void Crc32Buffer(benchmark::State& state) {
  CBuffer* b = Loaded(Input());
  RValue out{};
  RValue_SetUndefined(&out);
  for (auto _ : state) {
    b->CRC32(&out, 0, -1);
    benchmark::DoNotOptimize(out.val);
  }
  delete b;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void Crc32Zlib(benchmark::State& state) {
  const std::vector<uint8_t>& in = Input();
  // Zero is the starting value for a new CRC-32.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, in.data(), uInt(in.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

BENCHMARK(CompressBuffer)->Name("Compress/buffer")->Unit(benchmark::kMillisecond);
BENCHMARK(CompressZlib)->Name("Compress/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressBuffer)->Name("Decompress/buffer")->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressZlib)->Name("Decompress/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32Buffer)->Name("Crc32/buffer")->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32Zlib)->Name("Crc32/zlib")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
