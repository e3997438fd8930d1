// Text utilities against their usual yardsticks: the shortest number text against
// snprintf("%.17g") (target: no slower), and Base64 encoding of 1 MB against OpenSSL's
// EVP_EncodeBlock (target: at least half its throughput).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/number_format.h"
#include "core/text_utils.h"

#ifdef RUNNER_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// A fixed seed makes the xorshift sequence repeat on each run, so both number benchmarks format
// the same values in the same order. The count, 4096, must stay a power of two and match the 4095
// mask in their loops.
std::vector<double> Numbers() {
  std::vector<double> values;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // A mix of what scripts print: small integers, short decimals and full-precision reals.
    switch (i % 3) {
      case 0:
        values.push_back(static_cast<double>(x % 100000));
        break;
      case 1:
        values.push_back(static_cast<double>(x % 100000) / 100.0);
        break;
      default:
        // The shift keeps the top 53 bits, the width of a double's significand, so the conversion
        // is exact. Scaling by 2^-53 gives a value in [0, 1), and the last factor spreads it over
        // [0, 1e6).
        values.push_back(static_cast<double>(x >> 11) * 0x1p-53 * 1e6);
        break;
    }
  }
  return values;
}

void BM_Number_FormatShortest(benchmark::State& state) {
  const std::vector<double> values = Numbers();
  char buf[kNumberTextSize];
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index without a branch: after entry 4095, i is 4096 and 4096 & 4095 is 0.
    benchmark::DoNotOptimize(Number_FormatShortest(buf, values[i++ & 4095]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Number_FormatShortest);

void BM_Snprintf17g(benchmark::State& state) {
  const std::vector<double> values = Numbers();
  char buf[kNumberTextSize];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.17g", values[i++ & 4095]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Snprintf17g);

constexpr size_t kMegabyte = 1 << 20;

std::vector<unsigned char> Payload() {
  std::vector<unsigned char> bytes(kMegabyte);
  // i * 131 alone repeats every 256 bytes once cut to a byte. The second term adds one per
  // 512-byte block, so byte 0 is 0 and byte 512 is 1.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
  return bytes;
}

void BM_Base64Encode1MB(benchmark::State& state) {
  const std::vector<unsigned char> in = Payload();
  std::vector<char> out(base64_encoded_size(in.size()) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(base64_encode(in.data(), in.size(), out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  // Input bytes are counted, not encoded ones, so this rate compares directly with the OpenSSL
  // one.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64Encode1MB);

#ifdef RUNNER_BENCH_OPENSSL
void BM_OpenSSL_EVP_EncodeBlock1MB(benchmark::State& state) {
  const std::vector<unsigned char> in = Payload();
  // EVP_EncodeBlock writes a NUL after the text, and the extra byte leaves room for it.
  std::vector<unsigned char> out(base64_encoded_size(in.size()) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), in.data(), static_cast<int>(in.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_OpenSSL_EVP_EncodeBlock1MB);
#endif

}  // namespace

BENCHMARK_MAIN();
