/*
 * Encodes a synthetic clip straight to disk, with pixels and samples computed by the callbacks in
 * the spec. Write opens the muxer, sets up the encoder for each wanted stream, writes the header,
 * then feeds whichever stream is behind in time until both are used up. Drain carries the finished
 * packets from an encoder to the muxer. Last come a flush of each encoder and the trailer, in that
 * order. The libav objects all live in one Writer, so an early return with an error text still
 * frees them.
 */
#include "platform/video/make_video.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace testvideo {

namespace {

// Owns the libav objects of one Write call. The streams vst and ast belong to fmt and are freed
// with it, so the destructor leaves them alone.
struct Writer {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  ~Writer() {
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    // avformat_free_context does not close the output file, so pb has to be closed while fmt still
    // exists. It is null when Write returned before avio_open.
    if (fmt != nullptr) {
      if (fmt->pb != nullptr) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
    }
  }
};

// Sends one frame, or with a null f the end of the stream, then writes each packet the encoder has
// ready. Needing more input (EAGAIN) and being fully flushed (EOF) both count as success.
bool Drain(Writer& w, AVCodecContext* enc, AVStream* st, AVFrame* f) {
  if (avcodec_send_frame(enc, f) < 0) return false;
  for (;;) {
    const int r = avcodec_receive_packet(enc, w.pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    // The muxer may replace the stream's time base when the header is written. With 1/10 in the
    // encoder and 1/1000 in the stream, pts 3 becomes 300.
    av_packet_rescale_ts(w.pkt, enc->time_base, st->time_base);
    w.pkt->stream_index = st->index;
    // This call takes over the packet's data and leaves w.pkt blank, so the same packet serves the
    // next round.
    if (av_interleaved_write_frame(w.fmt, w.pkt) < 0) return false;
  }
}

}  // namespace

std::string Write(const std::string& path, const Spec& spec) {
  Writer w;
  if (avformat_alloc_output_context2(&w.fmt, nullptr, spec.format.c_str(), path.c_str()) < 0) return "no muxer";
  w.pkt = av_packet_alloc();
  w.frame = av_frame_alloc();
  if (spec.width > 0) {
    const AVCodec* codec = avcodec_find_encoder(spec.mpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_FFV1);
    if (codec == nullptr) return "no video encoder";
    w.venc = avcodec_alloc_context3(codec);
    w.venc->width = spec.width;
    w.venc->height = spec.height;
    w.venc->time_base = {1, spec.fps};
    w.venc->framerate = {spec.fps, 1};
    w.venc->pix_fmt = spec.mpeg4 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_0RGB32;
    w.venc->gop_size = spec.mpeg4 ? 12 : 1;
    if (spec.mpeg4) w.venc->bit_rate = 4000000;
    // Has to be set before avcodec_open2, which then puts the codec headers in extradata instead
    // of in the packets.
    if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER) w.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.venc, codec, nullptr) < 0) return "video encoder refused";
    w.vst = avformat_new_stream(w.fmt, nullptr);
    w.vst->time_base = w.venc->time_base;
    // Copied after the open, because only then is the extradata filled in.
    avcodec_parameters_from_context(w.vst->codecpar, w.venc);
  }
  if (spec.audioChannels > 0) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    w.aenc = avcodec_alloc_context3(codec);
    w.aenc->sample_fmt = AV_SAMPLE_FMT_S16;
    w.aenc->sample_rate = spec.audioRate;
    av_channel_layout_default(&w.aenc->ch_layout, spec.audioChannels);
    w.aenc->time_base = {1, spec.audioRate};
    if (avcodec_open2(w.aenc, codec, nullptr) < 0) return "audio encoder refused";
    w.ast = avformat_new_stream(w.fmt, nullptr);
    w.ast->time_base = w.aenc->time_base;
    avcodec_parameters_from_context(w.ast->codecpar, w.aenc);
  }
  if (avio_open(&w.fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return "cannot create " + path;
  if (avformat_write_header(w.fmt, nullptr) < 0) return "header refused";

  // Length of the sound in hundredths of a second, taken from the video if there is one, else one
  // second. 5 frames at 10 fps give 50, and at 8000 Hz that makes 4000 samples.
  const int seconds100 = spec.width > 0 ? spec.frames * 100 / spec.fps : 100;
  const int64_t totalSamples = static_cast<int64_t>(spec.audioRate) * seconds100 / 100;
  constexpr int kChunk = 1024;
  int nextFrame = 0;
  int64_t nextSample = 0;
  while ((w.venc != nullptr && nextFrame < spec.frames) || (w.aenc != nullptr && nextSample < totalSamples)) {
    // Whichever stream is behind goes next, so the file interleaves.
    const bool videoTurn =
        w.venc != nullptr && nextFrame < spec.frames &&
        (w.aenc == nullptr || nextSample >= totalSamples ||
         static_cast<int64_t>(nextFrame) * spec.audioRate <= nextSample * spec.fps);
    // One frame object serves both streams, so the old buffers and fields must go before
    // av_frame_get_buffer allocates new ones.
    av_frame_unref(w.frame);
    if (videoTurn) {
      w.frame->format = w.venc->pix_fmt;
      w.frame->width = spec.width;
      w.frame->height = spec.height;
      if (av_frame_get_buffer(w.frame, 0) < 0) return "frame alloc";
      for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
          const uint32_t c = spec.pixel ? spec.pixel(nextFrame, x, y) : 0x808080;
          if (spec.mpeg4) {
            // The green byte serves as luma and both chroma planes stay at a neutral 128, so
            // MPEG-4 output is grey: 0x123456 gives luma 0x34.
            w.frame->data[0][y * w.frame->linesize[0] + x] = static_cast<uint8_t>((c >> 8) & 0xFF);
            // Chroma has half the resolution both ways, so only even x and y write it.
            if ((x & 1) == 0 && (y & 1) == 0) {
              w.frame->data[1][(y / 2) * w.frame->linesize[1] + x / 2] = 128;
              w.frame->data[2][(y / 2) * w.frame->linesize[2] + x / 2] = 128;
            }
          } else {
            uint8_t* p = w.frame->data[0] + y * w.frame->linesize[0] + x * 4;  // B G R x in memory
            p[0] = c & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = (c >> 16) & 0xFF;
            p[3] = 0;
          }
        }
      }
      w.frame->pts = nextFrame++;
      if (!Drain(w, w.venc, w.vst, w.frame)) return "video encode";
    } else {
      // The last block may be short: 4000 samples go out as 1024, 1024, 1024 and 928.
      const int n = static_cast<int>(std::min<int64_t>(kChunk, totalSamples - nextSample));
      w.frame->format = AV_SAMPLE_FMT_S16;
      w.frame->sample_rate = spec.audioRate;
      av_channel_layout_copy(&w.frame->ch_layout, &w.aenc->ch_layout);
      w.frame->nb_samples = n;
      if (av_frame_get_buffer(w.frame, 0) < 0) return "audio alloc";
      auto* out = reinterpret_cast<int16_t*>(w.frame->data[0]);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < spec.audioChannels; ++c)
          out[i * spec.audioChannels + c] = spec.audio ? spec.audio(c, nextSample + i) : 0;
      w.frame->pts = nextSample;
      nextSample += n;
      if (!Drain(w, w.aenc, w.ast, w.frame)) return "audio encode";
    }
  }
  // A null frame makes the encoder give up what it still holds. This must come before the trailer,
  // after which no packet can be written.
  if (w.venc != nullptr && !Drain(w, w.venc, w.vst, nullptr)) return "video flush";
  if (w.aenc != nullptr && !Drain(w, w.aenc, w.ast, nullptr)) return "audio flush";
  if (av_write_trailer(w.fmt) < 0) return "trailer";
  return "";
}

}  // namespace testvideo
