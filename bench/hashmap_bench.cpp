// CHashMap lookups against std::unordered_map (integer and text keys), and CRC32_Update against
// zlib's crc32. Targets: lookups no slower than std::unordered_map; CRC-32 at least 0.9× zlib's MB/s.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/hash_map.h"
#include "core/hashes.h"
#include "core/memory_manager.h"

namespace {

// Each lookup benchmark fills its map untimed, then finds every key once per iteration in a
// shuffled order. The two maps get the same keys in the same order, since the generators use fixed
// seeds, so their times can be compared directly. The CRC benchmarks run over one generated byte
// pattern and carry the checksum from one iteration into the next. This initialiser runs before
// main, so the memory manager is ready before a benchmark builds a CHashMap.
const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

std::vector<int32_t> IntKeys(int n) {
  std::vector<int32_t> keys;
  uint32_t x = 777;
  for (int i = 0; i < n; ++i) {
    // The unsigned product wraps modulo 2^32. With this multiplier and an odd increment the
    // sequence visits every 32-bit value before repeating, so the keys are distinct.
    x = x * 1103515245u + 12345u;
    keys.push_back(static_cast<int32_t>(x));
  }
  return keys;
}

std::vector<std::string> TextKeys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back("variable_name_" + std::to_string(i * 7919));
  return keys;
}

// Lookups of present keys in a shuffled order.
std::vector<int> Order(int n) {
  std::vector<int> order(n);
  uint32_t x = 99;
  for (int i = 0; i < n; ++i) order[i] = i;
  for (int i = n - 1; i > 0; --i) {
    x = x * 1103515245u + 12345u;
    // Swaps each place with a random one at or below it, which keeps order a permutation of 0 to n
    // - 1. The shift drops the low bits, which repeat after short cycles in a generator of this
    // kind.
    std::swap(order[i], order[(x >> 8) % (i + 1)]);
  }
  return order;
}

void BM_CHashMapIntFind(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<int32_t> keys = IntKeys(n);
  std::vector<int> order = Order(n);
  CHashMap<int32_t, int64_t> map(8);
  for (int i = 0; i < n; ++i) map.Insert(keys[i], i);
  int64_t sum = 0;
  for (auto _ : state) {
    // The result is used without a check, which holds because every probed key was inserted above.
    for (int i : order) sum += map.Find(keys[i])->value;
  }
  // Using the sum keeps the compiler from dropping the lookups.
  benchmark::DoNotOptimize(sum);
  // One iteration makes n lookups, so the rate reported is per lookup at every size.
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_UnorderedMapIntFind(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<int32_t> keys = IntKeys(n);
  std::vector<int> order = Order(n);
  std::unordered_map<int32_t, int64_t> map;
  for (int i = 0; i < n; ++i) map[keys[i]] = i;
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i : order) sum += map.find(keys[i])->second;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CHashMapTextFind(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<std::string> keys = TextKeys(n);
  std::vector<std::string> probes = keys;  // equal texts at other addresses, as a lookup sees them
  std::vector<int> order = Order(n);
  CHashMap<const char*, int> map(8);
  // The pointers stay valid because keys is not changed after this.
  for (int i = 0; i < n; ++i) map.Insert(keys[i].c_str(), i);
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i : order) sum += map.Find(probes[i].c_str())->value;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_UnorderedMapTextFind(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<std::string> keys = TextKeys(n);
  std::vector<std::string> probes = keys;
  std::vector<int> order = Order(n);
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < n; ++i) map[keys[i]] = i;
  int64_t sum = 0;
  for (auto _ : state) {
    // The probes are already std::string, so no temporary is built inside the timing.
    for (int i : order) sum += map.find(probes[i])->second;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_CHashMapIntFind)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_UnorderedMapIntFind)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_CHashMapTextFind)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_UnorderedMapTextFind)->Arg(100)->Arg(10000)->Arg(1000000);

std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> data(n);
  // 131 is odd, so any 256 bytes in a row hold each byte value once: 7, 138, 13 and so on.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  return data;
}

void BM_Crc32Update(benchmark::State& state) {
  std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
  uint32_t crc = 0xFFFFFFFF;
  for (auto _ : state) crc = CRC32_Update(crc, data.data(), data.size());
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
  std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
  // zlib inverts the checksum on entry and exit, so it starts from 0 where the other two loops
  // start from 0xFFFFFFFF.
  uLong crc = 0;
  for (auto _ : state) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The byte-table loop, for reference.
void BM_Crc32ByteTable(benchmark::State& state) {
  std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
  const uint32_t* table = CRC32_Table();
  uint32_t crc = 0xFFFFFFFF;
  for (auto _ : state) {
    // Takes one byte per step, and each step needs the checksum of the step before.
    for (uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  }
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// At 64 bytes the fixed cost of a call weighs far more than at 65536.
BENCHMARK(BM_Crc32Update)->Arg(64)->Arg(65536);
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(65536);
BENCHMARK(BM_Crc32ByteTable)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
