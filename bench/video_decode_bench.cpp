// The player's frame read (demux, decode, conversion to RGBA rows, the copy out) against the
// plainest libav loop that gives the same RGBA frames: av_read_frame, avcodec_send_packet /
// avcodec_receive_frame and sws_scale. Target: at most 1.15x the anchor, with the milliseconds per
// frame beside the 16.7 of 60 fps; no allocation per frame once the first is out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "bench_temp.h"
#include "gfx/device/video_player.h"
#include "platform/video/make_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

// 25 fps: the container keeps frame times in whole milliseconds, so each frame step of the clock
// takes exactly one frame, as the anchor does. At 30 fps the rounded times leave some frames
// already over when the clock reaches them: the player decodes them without showing them, and the
// comparison would charge it for frames the anchor never counts.
constexpr int kWidth = 1280, kHeight = 720, kFps = 25, kFrames = 60;

const std::string& File() {
  static const std::string path = [] {
    std::string p = bench::TempPath("video_decode.mkv");
    testvideo::Spec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.frames = kFrames;
    spec.fps = kFps;
    spec.mpeg4 = true;
    spec.pixel = [](int f, int x, int y) { return static_cast<uint32_t>(((x + f * 4) ^ y) & 0xFF) << 8; };
    const std::string err = testvideo::Write(p, spec);
    if (!err.empty()) std::fprintf(stderr, "video_decode_bench: %s\n", err.c_str());
    return p;
  }();
  return path;
}

void Report(benchmark::State& state, int64_t frames) {
  state.SetItemsProcessed(frames);
  // Seconds per thousand frames is milliseconds per frame (the figure prints with an "s").
  state.counters["ms_per_frame"] = benchmark::Counter(static_cast<double>(frames) * 1e-3,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ms_at_60fps"] = 16.7;
}

void BM_PlayerReadFrame(benchmark::State& state) {
  const std::string& path = File();
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  Video_Open(path.c_str());
  int64_t frames = 0, allocations = 0;
  bool first = true;
  for (auto _ : state) {
    const int64_t before = g_BenchAllocations.load();
    // Frame steps until the next frame is due (the ones before it answer 2 without decoding).
    int32_t r = 2;
    for (int step = 0; step < 8 && r == 2; ++step) {
      Video_Update(1000000 / kFps);
      r = Video_ReadFrame(rgba.data(), kWidth, kHeight);
    }
    if (!first) allocations += g_BenchAllocations.load() - before;
    first = false;
    if (r == 1) ++frames;
    if (Video_State() != kVideoPlaying) {
      state.PauseTiming();
      Video_Update(0);
      Video_Open(path.c_str());
      first = true;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(rgba.data());
  }
  Video_Shutdown();
  Report(state, frames);
  state.counters["allocations_per_frame"] = frames > 0 ? static_cast<double>(allocations) / frames : 0;
}
BENCHMARK(BM_PlayerReadFrame)->Unit(benchmark::kMillisecond);

// The anchor: the same frames through libav's calls directly.
void BM_LibavDecodeAndScale(benchmark::State& state) {
  const std::string& path = File();
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  int index = -1;
  auto open = [&] {
    avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    avformat_find_stream_info(fmt, nullptr);
    index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
    dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar);
    dec->thread_count = 1;
    avcodec_open2(dec, codec, nullptr);
  };
  auto close = [&] {
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  };
  open();
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = sws_getContext(kWidth, kHeight, dec->pix_fmt, kWidth, kHeight, AV_PIX_FMT_RGBA, SWS_POINT, nullptr,
                                   nullptr, nullptr);
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {kWidth * 4, 0, 0, 0};
  int64_t frames = 0;
  for (auto _ : state) {
    bool got = false;
    while (!got) {
      if (avcodec_receive_frame(dec, frame) == 0) {
        sws_scale(sws, frame->data, frame->linesize, 0, kHeight, dst, dstStride);
        av_frame_unref(frame);
        got = true;
        ++frames;
        break;
      }
      const int r = av_read_frame(fmt, pkt);
      if (r < 0) {
        state.PauseTiming();
        close();
        open();
        state.ResumeTiming();
        continue;
      }
      if (pkt->stream_index == index) avcodec_send_packet(dec, pkt);
      av_packet_unref(pkt);
    }
    benchmark::DoNotOptimize(rgba.data());
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  close();
  Report(state, frames);
}
BENCHMARK(BM_LibavDecodeAndScale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
