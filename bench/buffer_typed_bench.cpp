// Typed buffer access against a plain byte vector. One iteration writes 10^7 values of one type
// from value cells into a buffer at aligned positions, seeks back and reads them into a cell; the
// baseline converts the same cells and memcpys them into and out of a std::vector<uint8_t>.
// Target: the buffer within 4x of the vector.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "buffer/buffer.h"

namespace {

constexpr int kCount = 10'000'000;

std::vector<RValue> Cells() {
  std::vector<RValue> cells(1024);
  for (size_t i = 0; i < cells.size(); ++i) RValue_SetReal(&cells[i], double(i * 37 % 251) + 0.25);
  return cells;
}

template <int Type>
void Buffer(benchmark::State& state) {
  const std::vector<RValue> cells = Cells();
  const int32_t width = Buffer_SizeOf(Type);
  CBuffer b(kCount * width, eBuffer_Fixed, width);
  RValue out{};
  RValue_SetUndefined(&out);
  for (auto _ : state) {
    b.Seek(0, 0);
    for (int i = 0; i < kCount; ++i) b.Write(Type, &cells[size_t(i) & 1023]);
    b.Seek(0, 0);
    double sum = 0;
    for (int i = 0; i < kCount; ++i) {
      b.Read(Type, &out);
      sum += out.kind == VALUE_REAL ? out.val : out.kind == VALUE_INT64 ? double(out.v64) : out.v32;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount * 2);
}

template <typename T>
void Vector(benchmark::State& state) {
  const std::vector<RValue> cells = Cells();
  std::vector<uint8_t> bytes(size_t(kCount) * sizeof(T));
  RValue out{};
  RValue_SetUndefined(&out);
  for (auto _ : state) {
    uint8_t* p = bytes.data();
    for (int i = 0; i < kCount; ++i) {
      const T v = T(cells[size_t(i) & 1023].val);
      std::memcpy(p + size_t(i) * sizeof(T), &v, sizeof(T));
    }
    benchmark::ClobberMemory();
    double sum = 0;
    for (int i = 0; i < kCount; ++i) {
      T v;
      std::memcpy(&v, p + size_t(i) * sizeof(T), sizeof(T));
      RValue_SetReal(&out, double(v));
      sum += out.val;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount * 2);
}

BENCHMARK(Buffer<eBuffer_U8>)->Name("Typed/u8/buffer")->Unit(benchmark::kMillisecond);
BENCHMARK(Vector<uint8_t>)->Name("Typed/u8/vector")->Unit(benchmark::kMillisecond);
BENCHMARK(Buffer<eBuffer_U32>)->Name("Typed/u32/buffer")->Unit(benchmark::kMillisecond);
BENCHMARK(Vector<uint32_t>)->Name("Typed/u32/vector")->Unit(benchmark::kMillisecond);
BENCHMARK(Buffer<eBuffer_F32>)->Name("Typed/f32/buffer")->Unit(benchmark::kMillisecond);
BENCHMARK(Vector<float>)->Name("Typed/f32/vector")->Unit(benchmark::kMillisecond);
BENCHMARK(Buffer<eBuffer_F64>)->Name("Typed/f64/buffer")->Unit(benchmark::kMillisecond);
BENCHMARK(Vector<double>)->Name("Typed/f64/vector")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
