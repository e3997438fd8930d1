// ogg_writer: writes an Ogg Vorbis sine tone for tests and benchmarks.
//   ogg_writer <out.ogg> <rate> <channels> <frames> [tone Hz]
// Channel c carries the tone at (c + 1) times the frequency, so channels can be told apart. Each
// packet gets a page of its own, so even short tones span many.
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Header and body lie in separate buffers, so a page takes two writes; a short count in either one
// fails.
bool WritePage(std::FILE* f, const ogg_page& page) {
  return std::fwrite(page.header, 1, size_t(page.header_len), f) == size_t(page.header_len) &&
         std::fwrite(page.body, 1, size_t(page.body_len), f) == size_t(page.body_len);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: ogg_writer <out.ogg> <rate> <channels> <frames> [tone Hz]\n");
    return 2;
  }
  const long rate = std::atol(argv[2]);
  const int channels = std::atoi(argv[3]);
  const long frames = std::atol(argv[4]);
  const double tone = argc > 5 ? std::atof(argv[5]) : 440.0;
  // atol and atoi give 0 for text that is no number, so these lower bounds catch that too.
  if (rate < 8000 || rate > 192000 || channels < 1 || channels > 8 || frames < 1) {
    std::fprintf(stderr, "ogg_writer: bad rate, channel count or length\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
    std::fprintf(stderr, "ogg_writer: the encoder refused the format\n");
    return 1;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  // A Vorbis decoder needs these three packets first and in this order. Flushing them below makes
  // the audio start on a fresh page.
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  ogg_page page;
  // After the first failed write no more pages are written, but encoding runs on to the cleanup,
  // and the failure is reported at the end.
  bool ok = true;
  while (ogg_stream_flush(&os, &page) != 0) ok = ok && WritePage(f, page);

  long written = 0;
  bool eos = false;
  while (!eos) {
    // With 2500 frames the blocks are 1024, 1024 and 452, then n is 0.
    const long n = frames - written < 1024 ? frames - written : 1024;
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&vd, int(n));
      for (long i = 0; i < n; ++i) {
        // Time counts from the start of the whole tone, so the wave runs on without a jump between
        // blocks.
        const double t = double(written + i) / double(rate);
        for (int c = 0; c < channels; ++c)
          buffer[c][i] = float(0.5 * std::sin(2.0 * M_PI * tone * (c + 1) * t));
      }
      vorbis_analysis_wrote(&vd, int(n));
      written += n;
    } else {
      // A count of 0 tells the encoder that the input has ended; it then marks its last packet,
      // and the page carrying that mark ends the outer loop.
      vorbis_analysis_wrote(&vd, 0);
    }
    // One buffer may yield no block or several, hence the loop.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet) != 0) {
        ogg_stream_packetin(&os, &packet);
        // ogg_stream_pageout would wait for a page to fill; flush forces one out after each
        // packet.
        while (!eos && ogg_stream_flush(&os, &page) != 0) {
          ok = ok && WritePage(f, page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  ogg_stream_clear(&os);
  // The block and the encoder state go before vi, which the encoder state still points to.
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "ogg_writer: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
