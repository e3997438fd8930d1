// CStream against the plain library calls: 16 MB through zlib blocks and back against
// compress2/uncompress (target: at most 1.1x), and hex text both ways on 32 MB against a loop over
// a 256-entry table (target: at most 1.2x).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cstream.h"
#include "core/debug_output.h"
#include "core/memory_manager.h"

namespace {

// Text-like bytes that compress about 3:1, like the blobs games store.
std::vector<uint8_t> Data(size_t size) {
  std::vector<uint8_t> out(size);
  // The xorshift state must not be zero, or it would stay zero. The fixed seed gives each
  // benchmark the same bytes for a given size, so both sides of a comparison do equal work.
  uint64_t x = 88172645463325252ull;
  static const char words[][8] = {"sprite", "room", "layer", "value", "42", "3.14", "true", "name"};
  size_t i = 0;
  while (i < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const char* w = words[x % 8];
    for (size_t k = 0; w[k] != '\0' && i < size; ++k) out[i++] = static_cast<uint8_t>(w[k]);
    // The top byte of x decides the separator: below 40, about 16% of the time, it is a
    // pseudo-random byte from bits 48 to 55, otherwise a space. These stray bytes limit how well
    // the repeated words compress.
    if (i < size) out[i++] = static_cast<uint8_t>(x >> 56 < 40 ? (x >> 48) : ' ');
  }
  return out;
}

void BM_CStream_ZlibRoundTrip(benchmark::State& state) {
  MemoryManager::Init();
  Output_SetSink([](OutputChannel, const char*) {});
  const auto data = Data(16u << 20);
  CStream source(0);
  source.Write(data.data(), static_cast<int64_t>(data.size()));
  for (auto _ : state) {
    CStream blob(0);
    blob.WriteCompressed(&source);
    // Writing moved the position past the compressed block, so it must go back to the start before
    // reading.
    blob.SetPosition(0);
    std::unique_ptr<CStream> back(blob.ReadCompressed());
    if (back == nullptr || back->GetCapacity() != source.GetCapacity()) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(back->GetBuffer());
  }
  // Counts the plain size once per round trip, although the data passes through both directions;
  // the zlib baseline counts the same way.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_CStream_ZlibRoundTrip)->Unit(benchmark::kMillisecond);

void BM_Zlib_Compress2Uncompress(benchmark::State& state) {
  const auto data = Data(16u << 20);
  for (auto _ : state) {
    // compressBound gives the worst-case size, so the output is sure to fit. compress2 then
    // overwrites packedSize with the real length, which uncompress needs as its input length.
    uLongf packedSize = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
    std::vector<uint8_t> plain(data.size());
    uLongf plainSize = static_cast<uLongf>(plain.size());
    if (uncompress(plain.data(), &plainSize, packed.data(), packedSize) != Z_OK) state.SkipWithError("uncompress");
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Zlib_Compress2Uncompress)->Unit(benchmark::kMillisecond);

constexpr size_t kHexBytes = 32u << 20;

void BM_CStream_ToHex(benchmark::State& state) {
  MemoryManager::Init();
  const auto data = Data(kHexBytes);
  CStream s(0);
  s.Write(data.data(), static_cast<int64_t>(data.size()));
  for (auto _ : state) {
    char* text = s.ConvertToHex();
    benchmark::DoNotOptimize(text);
    // The text is released through MemoryManager, not std::free, and inside the timing, just as
    // the table version times its own malloc and free.
    MemoryManager::Free(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHexBytes));
}
BENCHMARK(BM_CStream_ToHex)->Unit(benchmark::kMillisecond);

void BM_Table_ToHex(benchmark::State& state) {
  const auto data = Data(kHexBytes);
  static const char digits[] = "0123456789ABCDEF";
  char table[256][2];
  // Holds both digits for each byte value, high nibble first: 0x3F gives '3' and 'F'. One lookup
  // and a two-byte copy then convert a byte.
  for (int i = 0; i < 256; ++i) {
    table[i][0] = digits[i >> 4];
    table[i][1] = digits[i & 15];
  }
  for (auto _ : state) {
    // Two characters per byte plus the terminator; byte i lands at offset 2 * i.
    char* text = static_cast<char*>(std::malloc(data.size() * 2 + 1));
    for (size_t i = 0; i < data.size(); ++i) std::memcpy(text + 2 * i, table[data[i]], 2);
    text[data.size() * 2] = '\0';
    benchmark::DoNotOptimize(text);
    std::free(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHexBytes));
}
BENCHMARK(BM_Table_ToHex)->Unit(benchmark::kMillisecond);

// Both decoding benchmarks take their input from here, so they parse identical text. The
// std::string holds its own copy, which lets the converter's buffer go at once.
std::string HexText() {
  CStream s(0);
  const auto data = Data(kHexBytes);
  s.Write(data.data(), static_cast<int64_t>(data.size()));
  char* text = s.ConvertToHex();
  std::string out(text);
  MemoryManager::Free(text);
  return out;
}

void BM_CStream_FromHex(benchmark::State& state) {
  MemoryManager::Init();
  const std::string text = HexText();
  for (auto _ : state) {
    // A new stream for each iteration starts the output empty and puts its allocation and release
    // in the timing.
    CStream s(0);
    s.ConvertFromHex(text.c_str());
    benchmark::DoNotOptimize(s.GetBuffer());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHexBytes));
}
BENCHMARK(BM_CStream_FromHex)->Unit(benchmark::kMillisecond);

void BM_Table_FromHex(benchmark::State& state) {
  const std::string text = HexText();
  uint8_t value[256];
  // 0xFF marks a character that is not a hex digit; the loops below overwrite the entries for
  // digits and for letters of either case.
  std::memset(value, 0xFF, sizeof value);
  for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 6; ++i) value['A' + i] = value['a' + i] = static_cast<uint8_t>(10 + i);
  for (auto _ : state) {
    // ConvertFromHex receives a bare pointer and no length, so the search for the terminator is
    // timed here too. The division drops an odd last digit.
    const size_t n = std::strlen(text.c_str()) / 2;
    auto* out = static_cast<uint8_t*>(std::malloc(n));
    const auto* in = reinterpret_cast<const uint8_t*>(text.c_str());
    size_t i = 0;
    for (; i < n; ++i) {
      const uint8_t hi = value[in[2 * i]], lo = value[in[2 * i + 1]];
      // Valid digits are 0 to 15 and leave the upper four bits clear, so one test covers both
      // characters. "41" gives 4 and 1, stored as 0x41; "4g" gives 4 | 0xFF, which stops the loop.
      if ((hi | lo) & 0xF0) break;
      out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    benchmark::DoNotOptimize(out);
    // Making the count observable keeps the early exit from being optimized away.
    benchmark::DoNotOptimize(i);
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHexBytes));
}
BENCHMARK(BM_Table_FromHex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
