// ds text of a 1000 x 1000 grid of numbers, write and read, against a plain table-driven hex
// encode and decode of the same byte stream. Target: within 2x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "ds/ds.h"

namespace {

// Times turning a grid into text and back, with a bare hex encoder and decoder as the yardstick.
// MakeGrid and MakeBytes lay out the same cell values, x * 0.5 + y, column by column, so both
// sides handle the same numbers. The read and decode benchmarks prepare their text once, before
// the clock starts.
constexpr int kSide = 1000;

CDS_Grid* MakeGrid() {
  auto* g = new CDS_Grid(kSide, kSide);
  for (int x = 0; x < kSide; ++x)
    for (int y = 0; y < kSide; ++y) RValue_SetReal(g->Cell(x, y), x * 0.5 + y);
  return g;
}

void BM_GridWrite(benchmark::State& state) {
  CDS_Grid* g = MakeGrid();
  for (auto _ : state) {
    char* out = nullptr;
    g->WriteToString(&out);
    benchmark::DoNotOptimize(out);
    // The text belongs to the caller and goes back to the memory manager in each pass, so the
    // release is part of the time measured.
    MemoryManager::Free(out);
  }
  delete g;
}

void BM_GridRead(benchmark::State& state) {
  CDS_Grid* g = MakeGrid();
  char* text = nullptr;
  g->WriteToString(&text);
  CDS_Grid back(0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(back.ReadFromString(text));
  MemoryManager::Free(text);
  delete g;
}

// The same stream: version, width, height, then per cell a 4-byte kind and an 8-byte double.
std::vector<unsigned char> MakeBytes() {
  // 12 header bytes plus 12 per cell make 12,000,012 bytes, or 24,000,024 hex digits. The header
  // is left at zero, since only the amount of work matters to the plain encoder and decoder.
  std::vector<unsigned char> b(12 + size_t(kSide) * kSide * 12);
  unsigned char* p = b.data() + 12;
  for (int x = 0; x < kSide; ++x)
    for (int y = 0; y < kSide; ++y) {
      const double d = x * 0.5 + y;
      std::memset(p, 0, 4);
      std::memcpy(p + 4, &d, 8);
      p += 12;
    }
  return b;
}

void BM_PlainHexEncode(benchmark::State& state) {
  const auto bytes = MakeBytes();
  static const char kDigits[] = "0123456789ABCDEF";
  for (auto _ : state) {
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      // The high half of the byte comes first, so 0x3F becomes the characters 3 and F. The decoder
      // depends on this order.
      out[2 * i] = kDigits[bytes[i] >> 4];
      out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_PlainHexDecode(benchmark::State& state) {
  const auto bytes = MakeBytes();
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  signed char table[256];
  // Characters that are not digits map to -1, and so do lower-case a to f, as only the digits in
  // kDigits get a value. The decoder does not test for -1; its text comes from the loop above and
  // holds nothing else.
  std::memset(table, -1, sizeof table);
  for (int i = 0; i < 16; ++i) table[static_cast<unsigned char>(kDigits[i])] = static_cast<signed char>(i);
  for (auto _ : state) {
    std::vector<unsigned char> out(text.size() / 2);
    // Two characters make one byte: 3 and F give 3 << 4 | 15, which is 63. The casts to unsigned
    // char keep the table index from going negative where char is signed.
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<unsigned char>(table[static_cast<unsigned char>(text[2 * i])] << 4 |
                                          table[static_cast<unsigned char>(text[2 * i + 1])]);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_GridWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHexEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHexDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
