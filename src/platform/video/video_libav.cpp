// libav backend of the video layer.
#include "platform/video/video.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace video {

namespace {

// libav's libraries are loaded when the first source opens, not with the program: they and the
// codec libraries they bring (about 130 shared objects) cost every start some 45 ms before main.
#define VIDEO_LIBAV_FUNCTIONS(X) \
  X(av_channel_layout_compare) \
  X(av_channel_layout_copy) \
  X(av_channel_layout_default) \
  X(av_channel_layout_uninit) \
  X(av_dict_free) \
  X(av_dict_set) \
  X(av_frame_alloc) \
  X(av_frame_free) \
  X(av_frame_move_ref) \
  X(av_frame_unref) \
  X(av_free) \
  X(av_freep) \
  X(av_log_set_level) \
  X(av_malloc) \
  X(av_max_alloc) \
  X(av_packet_alloc) \
  X(av_packet_free) \
  X(av_packet_unref) \
  X(av_pix_fmt_desc_get) \
  X(av_read_frame) \
  X(av_rescale) \
  X(av_rescale_q) \
  X(av_rescale_q_rnd) \
  X(av_seek_frame) \
  X(avcodec_alloc_context3) \
  X(avcodec_find_decoder) \
  X(avcodec_flush_buffers) \
  X(avcodec_free_context) \
  X(avcodec_open2) \
  X(avcodec_parameters_to_context) \
  X(avcodec_receive_frame) \
  X(avcodec_send_packet) \
  X(avformat_alloc_context) \
  X(avformat_close_input) \
  X(avformat_find_stream_info) \
  X(avformat_open_input) \
  X(avio_alloc_context) \
  X(avio_context_free) \
  X(swr_alloc_set_opts2) \
  X(swr_convert) \
  X(swr_free) \
  X(swr_get_out_samples) \
  X(swr_init) \
  X(sws_freeContext) \
  X(sws_getCachedContext) \
  X(sws_scale)

struct LibAv {
#define VIDEO_LIBAV_POINTER(name) decltype(&::name) name = nullptr;
  VIDEO_LIBAV_FUNCTIONS(VIDEO_LIBAV_POINTER)
#undef VIDEO_LIBAV_POINTER
};

// Process-wide: the library is loaded once and outlives every game.
LibAv g_av;

// The most libav may take in one allocation, for every user of the loaded libavutil (only this
// layer loads it). Sizes in a file's headers are trusted by the demuxers: a 166-byte WAV whose
// LIST chunk claims 4 GB gets a 1.7 GB tag buffer. The largest block a frame within
// kMaxFrameSide needs at 8-bit 4:2:0 is its luma plane, 16384 x 16384 with the decoder's
// alignment rows (about 257 MiB); wider formats at that size fail to decode, which is an error
// number like any other. An audio frame, a packet or a header of a real file is far below it.
constexpr size_t kMaxLibAvAllocation = size_t(288) << 20;

const LibAv& Av() { return g_av; }

// Once per process; the libraries stay loaded. False when one of them or a function is missing.
bool LoadLibAv() {
  static const bool loaded = [] {
    const char* const names[] = {
        "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
        "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
        "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
        "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    };
    void* handles[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
      handles[i] = ::dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
      if (handles[i] == nullptr) return false;
    }
    auto find = [&](const char* name) -> void* {
      for (void* h : handles)
        if (void* f = ::dlsym(h, name)) return f;
      return nullptr;
    };
    bool all = true;
#define VIDEO_LIBAV_FIND(name) \
  g_av.name = reinterpret_cast<decltype(g_av.name)>(find(#name)); \
  all = all && g_av.name != nullptr;
    VIDEO_LIBAV_FUNCTIONS(VIDEO_LIBAV_FIND)
#undef VIDEO_LIBAV_FIND
    if (all) g_av.av_max_alloc(kMaxLibAvAllocation);
    return all;
  }();
  return loaded;
}

}  // namespace

namespace {

// The containers a game's video can come in; anything else (playlists, concat lists, image
// sequences that open further files) is refused.
constexpr const char* kFormats = "matroska,mov,avi,ogg,mpeg,mpegts,asf,flv,wav,mp3";
constexpr int kIoBufferSize = 32768;
constexpr AVRational kUnits = {1, 10000000};
// Rows are padded to this many bytes, as a hardware surface would be.
constexpr int kRowAlign = 64;

}  // namespace

class Source {
 public:
  ~Source();

  StreamInfo info;
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  Reader reader;
  unsigned streamsAtOpen = 0;
  int videoIndex = -1, audioIndex = -1;
  AVCodecContext* videoDec = nullptr;
  AVCodecContext* audioDec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // The decoder that may hold more frames for the last packet sent.
  AVCodecContext* pending = nullptr;
  bool demuxEnded = false, videoDrained = false, audioDrained = false;
  bool videoAdded = false, audioAdded = false;

  SwsContext* sws = nullptr;
  int swsWidth = 0, swsHeight = 0, swsFormat = -1;
  std::vector<uint8_t> pixels;
  int stride = 0;
  bool hasAlpha = false;
  Sample lastFrame;
  bool lastFrameValid = false;
  // Deferred frames stay decoded in `held` until their pixels are asked for.
  bool deferred = false, converted = false;
  AVFrame* held = nullptr;

  SwrContext* swr = nullptr;
  int swrRate = 0, swrFormat = -1;
  AVChannelLayout swrLayout{};
  int outChannels = 0;
  std::vector<uint8_t> pcm;
};

Source::~Source() {
  Av().sws_freeContext(sws);
  Av().swr_free(&swr);
  Av().av_channel_layout_uninit(&swrLayout);
  Av().av_frame_free(&frame);
  Av().av_frame_free(&held);
  Av().av_packet_free(&packet);
  Av().avcodec_free_context(&videoDec);
  Av().avcodec_free_context(&audioDec);
  Av().avformat_close_input(&fmt);
  if (io != nullptr) {
    Av().av_freep(&io->buffer);
    Av().avio_context_free(&io);
  }
}

namespace {

int ReadPacketThunk(void* opaque, uint8_t* buf, int size) {
  auto* r = static_cast<Reader*>(opaque);
  const int32_t n = r->read(r->user, buf, size);
  if (n == 0) return AVERROR_EOF;
  return n < 0 ? AVERROR(EIO) : std::min(n, size);
}

int64_t SeekThunk(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<Reader*>(opaque);
  if (r->seek == nullptr) return -1;
  if (whence == AVSEEK_SIZE) return r->seek(r->user, 0, kReaderSize);
  if ((whence & ~AVSEEK_FORCE) != SEEK_SET) return -1;
  return r->seek(r->user, offset, kReaderSeekSet);
}

int64_t ToUnits(int64_t ts, AVRational base) {
  if (ts == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return 0;
  return Av().av_rescale_q_rnd(ts, base, kUnits,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

bool OpenDecoder(AVStream* stream, AVCodecContext** out) {
  const AVCodec* codec = Av().avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return false;
  AVCodecContext* ctx = Av().avcodec_alloc_context3(codec);
  if (ctx == nullptr) return false;
  // Decoding happens synchronously in the caller, one frame per call.
  ctx->thread_count = 1;
  if (Av().avcodec_parameters_to_context(ctx, stream->codecpar) < 0 || Av().avcodec_open2(ctx, codec, nullptr) < 0) {
    Av().avcodec_free_context(&ctx);
    return false;
  }
  *out = ctx;
  return true;
}

Source* Fail(Source* s, Error code, Error* error) {
  delete s;
  if (error != nullptr) *error = code;
  return nullptr;
}

Source* Scan(Source* s, const char* url, Error* error) {
  // Failures reach the caller as error numbers; libav's own chatter about bad data stays quiet.
  static std::once_flag quiet;
  std::call_once(quiet, [] { Av().av_log_set_level(AV_LOG_QUIET); });
  AVDictionary* options = nullptr;
  Av().av_dict_set(&options, "protocol_whitelist", "file", 0);
  Av().av_dict_set(&options, "format_whitelist", kFormats, 0);
  if (s->fmt == nullptr) s->fmt = Av().avformat_alloc_context();
  if (s->fmt == nullptr) {
    Av().av_dict_free(&options);
    return Fail(s, Error::OutOfMemory, error);
  }
  if (s->io != nullptr) s->fmt->pb = s->io;
  const int opened = Av().avformat_open_input(&s->fmt, url, nullptr, &options);
  Av().av_dict_free(&options);
  if (opened < 0) return Fail(s, Error::OpenFailed, error);  // fmt was freed by the call
  if (Av().avformat_find_stream_info(s->fmt, nullptr) < 0) return Fail(s, Error::ReadFailed, error);
  s->streamsAtOpen = s->fmt->nb_streams;

  bool unknownCodec = false;
  for (unsigned i = 0; i < s->fmt->nb_streams; ++i) {
    AVStream* st = s->fmt->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && s->videoIndex < 0 && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      if (OpenDecoder(st, &s->videoDec)) s->videoIndex = static_cast<int>(i);
      else unknownCodec = true;
    } else if (type == AVMEDIA_TYPE_AUDIO && s->audioIndex < 0) {
      const AVCodecParameters* p = st->codecpar;
      if (p->ch_layout.nb_channels <= 0 || p->sample_rate <= 0) continue;
      if (OpenDecoder(st, &s->audioDec)) s->audioIndex = static_cast<int>(i);
      else unknownCodec = true;
    }
  }
  if (s->videoIndex < 0 && s->audioIndex < 0) return Fail(s, unknownCodec ? Error::NoDecoder : Error::NoStreams, error);

  StreamInfo& info = s->info;
  if (s->videoIndex >= 0) {
    const AVStream* st = s->fmt->streams[s->videoIndex];
    const int w = st->codecpar->width, h = st->codecpar->height;
    if (w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide) return Fail(s, Error::BadFrameSize, error);
    info.hasVideo = true;
    info.width = w;
    info.height = h;
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    info.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
  }
  if (s->audioIndex >= 0) {
    const AVCodecParameters* p = s->fmt->streams[s->audioIndex]->codecpar;
    info.hasAudio = true;
    info.sampleRate = p->sample_rate;
    info.sourceChannels = p->ch_layout.nb_channels;
    info.channels = info.sourceChannels == 1 ? 1 : 2;
  }
  const int64_t d = s->fmt->duration;
  info.duration = d == AV_NOPTS_VALUE || d <= 0 ? 0 : ToUnits(d, AV_TIME_BASE_Q);
  if (info.duration < 0) info.duration = 0;
  info.seekable = s->fmt->pb != nullptr && (s->fmt->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;

  s->packet = Av().av_packet_alloc();
  s->frame = Av().av_frame_alloc();
  s->held = Av().av_frame_alloc();
  if (s->packet == nullptr || s->frame == nullptr || s->held == nullptr) return Fail(s, Error::OutOfMemory, error);
  if (error != nullptr) *error = Error::None;
  return s;
}

int64_t FrameTime(const Source* s, const AVFrame* f, int index) {
  const AVStream* st = s->fmt->streams[index];
  int64_t ts = f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = f->pts;
  if (ts == AV_NOPTS_VALUE) return 0;
  if (st->start_time != AV_NOPTS_VALUE && ts >= st->start_time) ts -= st->start_time;
  return std::max<int64_t>(0, ToUnits(ts, st->time_base));
}

int64_t FrameDuration(const Source* s, const AVFrame* f, int index) {
  const AVStream* st = s->fmt->streams[index];
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 2, 100)
  const int64_t d = f->duration;
#else
  const int64_t d = f->pkt_duration;
#endif
  if (d > 0) return ToUnits(d, st->time_base);
  if (s->info.frameRate > 0) return static_cast<int64_t>(1e7 / s->info.frameRate + 0.5);
  return 0;
}

// The layer's own frame store, grown when a frame is first converted into it: deferred frames
// that go straight to the caller's rows never need it.
uint8_t* Pixels(Source* s, int height) {
  // sws may write whole vectors past the row's end: keep one spare row.
  const size_t need = static_cast<size_t>(s->stride) * (height + 1);
  if (s->pixels.size() < need) s->pixels.resize(need);
  return s->pixels.data();
}

// Rows converted per strip when the caller takes them as they come: a strip of a 1080p frame
// stays in the cache for the caller's use of it.
constexpr int kStripRows = 32;

// Formats off whose planes a strip can be cut by moving the row pointers: planar or packed pixels,
// no palette, no bitstream, no hardware frames.
bool Sliceable(int format) {
  const AVPixFmtDescriptor* d = Av().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) == 0 &&
         d->log2_chroma_h <= 2;
}

// Formats without alpha come out opaque; a source alpha plane is not ours to show.
void Opaque(const Source* s, uint8_t* dst, int stride, int first, int count, int width) {
  for (int y = first; s->hasAlpha && y < first + count; ++y) {
    uint8_t* row = dst + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) row[x * 4 + 3] = 255;
  }
}

// Conversion of a decoded frame to RGBA rows at `dst`. With `rows`, strip by strip from the top,
// each strip handed over as soon as it is written.
bool Scale(Source* s, const AVFrame* f, uint8_t* dst, int stride, RowsWritten rows = nullptr, void* context = nullptr) {
  uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  if (rows == nullptr || !Sliceable(f->format) || f->height <= kStripRows) {
    if (Av().sws_scale(s->sws, f->data, f->linesize, 0, f->height, planes, strides) != f->height) return false;
    Opaque(s, dst, stride, 0, f->height, f->width);
    if (rows != nullptr) rows(context, 0, f->height);
    return true;
  }
  // Chroma rows are shared by 2 or 4 luma rows: strips start on a shared row.
  const int chromaShift = Av().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format))->log2_chroma_h;
  int written = 0;
  for (int y = 0; y < f->height; y += kStripRows) {
    const int h = std::min(kStripRows, f->height - y);
    const uint8_t* src[4] = {};
    for (int p = 0; p < 4 && f->data[p] != nullptr; ++p) {
      const int planeRow = p == 1 || p == 2 ? y >> chromaShift : y;
      src[p] = f->data[p] + static_cast<ptrdiff_t>(planeRow) * f->linesize[p];
    }
    const int out = Av().sws_scale(s->sws, src, f->linesize, y, h, planes, strides);
    if (out < 0 || written + out > f->height) return false;
    Opaque(s, dst, stride, written, out, f->width);
    if (out > 0) rows(context, written, out);
    written += out;
  }
  return written == f->height;
}

bool TakeVideo(Source* s, Sample* out, Error* error) {
  AVFrame* f = s->frame;
  if (f->width <= 0 || f->height <= 0 || f->width > kMaxFrameSide || f->height > kMaxFrameSide) {
    *error = Error::BadFrameSize;
    return false;
  }
  if (f->format < 0 || f->data[0] == nullptr) {
    *error = Error::DecodeFailed;
    return false;
  }
  s->lastFrameValid = false;
  Av().av_frame_unref(s->held);
  const bool changed = f->width != s->swsWidth || f->height != s->swsHeight || f->format != s->swsFormat;
  if (changed) {
    s->sws = Av().sws_getCachedContext(s->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                  f->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    if (s->sws == nullptr) {
      s->swsFormat = -1;
      *error = Error::DecodeFailed;
      return false;
    }
    out->formatChanged = s->swsFormat >= 0;
    s->swsWidth = f->width;
    s->swsHeight = f->height;
    s->swsFormat = f->format;
    s->stride = FFALIGN(f->width * 4, kRowAlign);
    const AVPixFmtDescriptor* desc = Av().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    s->hasAlpha = desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  }
  out->kind = SampleKind::Video;
  out->width = f->width;
  out->height = f->height;
  out->stride = s->stride;
  out->size = static_cast<size_t>(s->stride) * f->height;
  out->time = FrameTime(s, f, s->videoIndex);
  out->duration = FrameDuration(s, f, s->videoIndex);
  out->streamAdded = s->videoAdded;
  s->videoAdded = false;
  if (s->deferred) {
    Av().av_frame_move_ref(s->held, f);
    s->converted = false;
  } else {
    out->data = Pixels(s, f->height);
    if (!Scale(s, f, s->pixels.data(), s->stride)) {
      *error = Error::DecodeFailed;
      return false;
    }
    s->converted = true;
  }
  s->lastFrame = *out;
  s->lastFrameValid = true;
  return true;
}

bool ConvertAudio(Source* s, Sample* out, Error* error) {
  const AVFrame* f = s->frame;
  const int inChannels = f->ch_layout.nb_channels;
  if (inChannels <= 0 || f->sample_rate <= 0 || f->nb_samples < 0 || f->format < 0) {
    *error = Error::BadAudioFormat;
    return false;
  }
  if (s->swr == nullptr || f->sample_rate != s->swrRate || f->format != s->swrFormat ||
      Av().av_channel_layout_compare(&f->ch_layout, &s->swrLayout) != 0) {
    Av().swr_free(&s->swr);
    s->outChannels = inChannels == 1 ? 1 : 2;
    AVChannelLayout outLayout;
    Av().av_channel_layout_default(&outLayout, s->outChannels);
    // Unordered layouts get the default order of their count, so the down-mix has a matrix.
    AVChannelLayout inLayout{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) Av().av_channel_layout_default(&inLayout, inChannels);
    else if (Av().av_channel_layout_copy(&inLayout, &f->ch_layout) < 0) {
      *error = Error::OutOfMemory;
      return false;
    }
    const int r = Av().swr_alloc_set_opts2(&s->swr, &outLayout, AV_SAMPLE_FMT_S16, f->sample_rate, &inLayout,
                                      static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    Av().av_channel_layout_uninit(&inLayout);
    if (r < 0 || Av().swr_init(s->swr) < 0) {
      Av().swr_free(&s->swr);
      *error = Error::BadAudioFormat;
      return false;
    }
    Av().av_channel_layout_uninit(&s->swrLayout);
    if (Av().av_channel_layout_copy(&s->swrLayout, &f->ch_layout) < 0) {
      Av().swr_free(&s->swr);
      *error = Error::OutOfMemory;
      return false;
    }
    s->swrRate = f->sample_rate;
    s->swrFormat = f->format;
  }
  const int maxOut = Av().swr_get_out_samples(s->swr, f->nb_samples);
  if (maxOut < 0) {
    *error = Error::BadAudioFormat;
    return false;
  }
  const size_t need = static_cast<size_t>(maxOut) * s->outChannels * 2;
  if (s->pcm.size() < need) s->pcm.resize(need);
  uint8_t* dst = s->pcm.data();
  const int got = Av().swr_convert(s->swr, &dst, maxOut, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got < 0) {
    *error = Error::BadAudioFormat;
    return false;
  }
  out->kind = SampleKind::Audio;
  out->data = s->pcm.data();
  out->size = static_cast<size_t>(got) * s->outChannels * 2;
  out->channels = s->outChannels;
  out->sampleRate = f->sample_rate;
  out->time = FrameTime(s, f, s->audioIndex);
  out->duration = Av().av_rescale(got, 10000000, f->sample_rate);
  out->streamAdded = s->audioAdded;
  s->audioAdded = false;
  return true;
}

// A stream that appears in the middle of the file takes the empty slot of its kind.
void AdoptNewStream(Source* s, unsigned index) {
  AVStream* st = s->fmt->streams[index];
  const AVMediaType type = st->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_VIDEO && s->videoIndex < 0) {
    const int w = st->codecpar->width, h = st->codecpar->height;
    if (w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide || !OpenDecoder(st, &s->videoDec)) return;
    s->videoIndex = static_cast<int>(index);
    s->videoAdded = true;
  } else if (type == AVMEDIA_TYPE_AUDIO && s->audioIndex < 0) {
    if (st->codecpar->ch_layout.nb_channels <= 0 || st->codecpar->sample_rate <= 0 || !OpenDecoder(st, &s->audioDec))
      return;
    s->audioIndex = static_cast<int>(index);
    s->audioAdded = true;
  }
}

}  // namespace

Source* Open(const char* path, Error* error) {
  if (path == nullptr || *path == '\0') {
    if (error != nullptr) *error = Error::OpenFailed;
    return nullptr;
  }
  if (!LoadLibAv()) {
    if (error != nullptr) *error = Error::OpenFailed;
    return nullptr;
  }
  auto* s = new Source;
  // "file:" keeps a path with a colon from naming some other protocol.
  const std::string url = std::string("file:") + path;
  return Scan(s, url.c_str(), error);
}

Source* OpenReader(const Reader& reader, Error* error) {
  if (reader.read == nullptr) {
    if (error != nullptr) *error = Error::BadArgument;
    return nullptr;
  }
  if (!LoadLibAv()) {
    if (error != nullptr) *error = Error::OpenFailed;
    return nullptr;
  }
  auto* s = new Source;
  s->reader = reader;
  auto* buffer = static_cast<uint8_t*>(Av().av_malloc(kIoBufferSize));
  if (buffer == nullptr) return Fail(s, Error::OutOfMemory, error);
  s->io = Av().avio_alloc_context(buffer, kIoBufferSize, 0, &s->reader, ReadPacketThunk, nullptr,
                             reader.seek != nullptr ? SeekThunk : nullptr);
  if (s->io == nullptr) {
    Av().av_free(buffer);
    return Fail(s, Error::OutOfMemory, error);
  }
  s->io->seekable = reader.seek != nullptr ? AVIO_SEEKABLE_NORMAL : 0;
  s->fmt = Av().avformat_alloc_context();
  if (s->fmt == nullptr) return Fail(s, Error::OutOfMemory, error);
  s->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  return Scan(s, "", error);
}

const StreamInfo& Info(const Source* source) { return source->info; }

void SetDeferredFrames(Source* s, bool deferred) {
  if (s != nullptr) s->deferred = deferred;
}

bool LastFrame(Source* s, Sample* sample) {
  if (s == nullptr || !s->lastFrameValid) return false;
  if (!s->converted) {
    uint8_t* pixels = Pixels(s, s->held->height);
    if (!Scale(s, s->held, pixels, s->stride)) return false;
    s->converted = true;
    s->lastFrame.data = pixels;
  }
  *sample = s->lastFrame;
  return true;
}

bool CopyFrame(Source* s, uint8_t* dest, int32_t width, int32_t height, RowsWritten rows, void* context) {
  if (s == nullptr || dest == nullptr || !s->lastFrameValid) return false;
  const Sample& last = s->lastFrame;
  if (width <= 0 || height <= 0 || width > last.width || height > last.height) return false;
  // Whole rows of 16 pixels never make sws write past a row, so it may fill the caller's rows.
  if (!s->converted && width == last.width && height == last.height && width % 16 == 0)
    return Scale(s, s->held, dest, width * 4, rows, context);
  Sample frame;
  if (!LastFrame(s, &frame)) return false;
  const size_t row = static_cast<size_t>(width) * 4;
  for (int32_t y = 0; y < height; y += kStripRows) {
    const int32_t h = std::min<int32_t>(kStripRows, height - y);
    for (int32_t r = y; r < y + h; ++r)
      std::memcpy(dest + row * r, frame.data + static_cast<size_t>(frame.stride) * r, row);
    if (rows != nullptr) rows(context, y, h);
  }
  return true;
}

ReadResult ReadSample(Source* s, Sample* sample, Error* error) {
  Error scratch = Error::None;
  if (error == nullptr) error = &scratch;
  *error = Error::None;
  *sample = Sample{};
  if (s == nullptr) {
    *error = Error::BadArgument;
    return ReadResult::Failed;
  }
  for (;;) {
    if (s->pending != nullptr) {
      const int r = Av().avcodec_receive_frame(s->pending, s->frame);
      if (r == 0) {
        const bool isVideo = s->pending == s->videoDec;
        const bool ok = isVideo ? TakeVideo(s, sample, error) : ConvertAudio(s, sample, error);
        Av().av_frame_unref(s->frame);
        if (!ok) {
          *sample = Sample{};
          return ReadResult::Failed;
        }
        return ReadResult::Sample;
      }
      if (r == AVERROR_EOF) {
        (s->pending == s->videoDec ? s->videoDrained : s->audioDrained) = true;
      } else if (r != AVERROR(EAGAIN)) {
        *error = Error::DecodeFailed;
        return ReadResult::Failed;
      }
      s->pending = nullptr;
    }
    if (s->demuxEnded) {
      // Flush each decoder for the frames it still holds.
      AVCodecContext* next = nullptr;
      if (s->videoDec != nullptr && !s->videoDrained) next = s->videoDec;
      else if (s->audioDec != nullptr && !s->audioDrained) next = s->audioDec;
      if (next == nullptr) return ReadResult::End;
      if (Av().avcodec_send_packet(next, nullptr) < 0) (next == s->videoDec ? s->videoDrained : s->audioDrained) = true;
      else s->pending = next;
      continue;
    }
    const int r = Av().av_read_frame(s->fmt, s->packet);
    if (r == AVERROR_EOF) {
      s->demuxEnded = true;
      continue;
    }
    if (r < 0) {
      *error = Error::ReadFailed;
      return ReadResult::Failed;
    }
    const unsigned index = static_cast<unsigned>(s->packet->stream_index);
    if (index >= s->streamsAtOpen && index < s->fmt->nb_streams) {
      s->streamsAtOpen = index + 1;
      AdoptNewStream(s, index);
    }
    AVCodecContext* dec = nullptr;
    if (static_cast<int>(index) == s->videoIndex) dec = s->videoDec;
    else if (static_cast<int>(index) == s->audioIndex) dec = s->audioDec;
    if (dec != nullptr) {
      const int sent = Av().avcodec_send_packet(dec, s->packet);
      Av().av_packet_unref(s->packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        *error = Error::DecodeFailed;
        return ReadResult::Failed;
      }
      s->pending = dec;
    } else {
      Av().av_packet_unref(s->packet);
    }
  }
}

bool Seek(Source* s, int64_t time, Error* error) {
  Error scratch = Error::None;
  if (error == nullptr) error = &scratch;
  *error = Error::None;
  if (s == nullptr) {
    *error = Error::BadArgument;
    return false;
  }
  if (!s->info.seekable) {
    *error = Error::NotSeekable;
    return false;
  }
  const int64_t target = Av().av_rescale_q(std::max<int64_t>(0, time), kUnits, AV_TIME_BASE_Q) +
                         (s->fmt->start_time != AV_NOPTS_VALUE ? s->fmt->start_time : 0);
  if (Av().av_seek_frame(s->fmt, -1, target, AVSEEK_FLAG_BACKWARD) < 0) {
    *error = Error::SeekFailed;
    return false;
  }
  if (s->videoDec != nullptr) Av().avcodec_flush_buffers(s->videoDec);
  if (s->audioDec != nullptr) Av().avcodec_flush_buffers(s->audioDec);
  s->pending = nullptr;
  s->demuxEnded = s->videoDrained = s->audioDrained = false;
  return true;
}

void Close(Source* source) { delete source; }

}  // namespace video
