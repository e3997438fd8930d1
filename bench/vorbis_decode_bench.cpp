// A decode task decoding a 10 s 44.1 kHz stereo Ogg through its buffer queue, the source's side
// played by handing each filled buffer straight back, against the anchor: a plain loop of
// ov_read(&vf, buffer, 16384, &bitstream) after ov_open_callbacks over the same bytes.
// Target: task <= 1.1x the anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio/library/stream_decoders.h"
#include "audio/mixer/mixer_internal.h"

namespace {

void QuietLog(int, const char*, ...) {}

// The file is read once, on the first call, and the static vector is never changed afterwards, so
// pointers into it stay valid for both benchmarks. A file that can't be opened gives an empty
// vector.
const std::vector<uint8_t>& Bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(BENCH_OGG, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// The context is created on the address of the member device, so the object has to stay in place
// while the context is in use; BM_DecodeTask keeps one static instance across its runs.
struct Context {
  Context() {
    static const RKALLoggingFunctions log{QuietLog};
    RKAL_SetLoggingFunction(&log);
    device.format = RKAL_FORMAT_STEREO_FLOAT32;
    device.frequency = 44100;
    SetupSpeakers(&device);
    ctx = rkalcCreateContext(&device, nullptr);
    rkalcMakeContextCurrent(ctx);
  }
  ALCdevice_struct device;
  ALCcontext* ctx;
};

void BM_DecodeTask(benchmark::State& state) {
  static Context context;
  BufferQueuePool pool;
  uint64_t bytes = 0;
  for (auto _ : state) {
    BufferQueue* queue = pool.Acquire();
    queue->AddRef();  // the source's hold
    {
      // The inner scope destroys the task before the source's hold on the queue is released.
      DecodeTask task(std::make_unique<VorbisMemoryStream>(Bytes().data(), uint32_t(Bytes().size())), queue, 1);
      while (task.Stream()->State() != CompressedAudioStream::kEnded && task.State() < DecodeTask::kDone) {
        task.Step();
        // Draining after each step hands the buffers back for the next one, and also counts what
        // the last step queued.
        while (BufferDataDesc* d = queue->PopQueued()) {
          bytes += d->GetSize();
          queue->ReturnByName(d->bufferId);
        }
      }
      if (task.State() == DecodeTask::kFailed) state.SkipWithError("decode failed");
    }
    queue->Release();
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_DecodeTask)->Unit(benchmark::kMillisecond);

// With 100 bytes left, a request for 4096 copies 100 and returns 100; at the end it returns 0,
// which the library takes as end of data.
size_t Read(void* p, size_t size, size_t n, void* ds) {
  auto* at = static_cast<size_t*>(ds);
  const size_t k = std::min(size * n, Bytes().size() - *at);
  std::memcpy(p, Bytes().data() + *at, k);
  *at += k;
  return k;
}
// Origins 0, 1 and 2 count from the start, the current position and the end. A target equal to the
// size is allowed, so seeking to offset 0 from the end and then calling Tell gives the length. A
// refused seek leaves the position unchanged.
int Seek(void* ds, ogg_int64_t offset, int origin) {
  auto* at = static_cast<size_t*>(ds);
  const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(*at) : int64_t(Bytes().size());
  const int64_t to = base + offset;
  if (to < 0 || to > int64_t(Bytes().size())) return -1;
  *at = size_t(to);
  return 0;
}
long Tell(void* ds) { return long(*static_cast<size_t*>(ds)); }

void BM_PlainTremor(benchmark::State& state) {
  std::vector<char> buffer(16384);
  uint64_t bytes = 0;
  for (auto _ : state) {
    size_t at = 0;
    OggVorbis_File vf;
    // No close callback is needed, since the data source is just the local offset.
    if (ov_open_callbacks(&at, &vf, nullptr, 0, ov_callbacks{Read, Seek, nullptr, Tell}) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    int bitstream = 0;
    long n;
    while ((n = ov_read(&vf, buffer.data(), 16384, &bitstream)) > 0) bytes += uint64_t(n);
    ov_clear(&vf);
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_PlainTremor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
