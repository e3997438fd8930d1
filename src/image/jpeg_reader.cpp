// JPEG decoding through libjpeg's 6b API, from memory, into 8-bit RGBA.
//
// libjpeg's fatal errors longjmp from our error_exit back to the setjmp in the decoding function
// (never a C++ exception through libjpeg's frames); the decoder is then destroyed, every buffer
// released and null answered. Raising the runtime error happens only after that, outside libjpeg.
// The memory source ends a short stream with a fake end-of-image marker and clamps skips, so a
// truncated or lying stream can neither read past the block nor loop; inside the image data such
// an end is an error (a truncated image is refused, not half-decoded).
#include "image/image_internal.h"

#include <cstdio>
#include <csetjmp>

#include <jerror.h>
#include <jpeglib.h>

using namespace image_internal;

namespace {

constexpr int kMaxScans = 1000;  // far more than any real progressive image uses

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct MemorySource {
  jpeg_source_mgr pub;
  bool hitEnd;  // the block ran out and the fake end marker was handed out
  bool strict;  // running out is an error (inside the image data)
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::fprintf(stderr, "%s\n", err->message);
  std::longjmp(err->jump, 1);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
  static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  src->hitEnd = true;
  if (src->strict) ERREXIT(cinfo, JERR_INPUT_EOF);
  src->pub.next_input_byte = kEndOfImage;
  src->pub.bytes_in_buffer = 2;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  const size_t n = size_t(count) < src->bytes_in_buffer ? size_t(count) : src->bytes_in_buffer;
  src->next_input_byte += n;
  src->bytes_in_buffer -= n;
}

// Bounds the work a hostile progressive stream can ask for.
void Progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "JPEG image has more than %d scans",
                  kMaxScans);
    std::fprintf(stderr, "%s\n", err->message);
    std::longjmp(err->jump, 1);
  }
}

// Fields set before setjmp and kept in one record, so nothing the jump skips is in a register.
struct JpegState {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  MemorySource src;
  jpeg_progress_mgr progress;
  uint8_t* row;
  uint8_t* pixels;
};

void Setup(JpegState* s) {
  std::memset(s, 0, sizeof *s);
  s->cinfo.err = jpeg_std_error(&s->err.pub);
  s->err.pub.error_exit = &ErrorExit;
}

void Attach(JpegState* s, const void* data, size_t size) {
  s->src.pub.init_source = &InitSource;
  s->src.pub.fill_input_buffer = &FillInput;
  s->src.pub.skip_input_data = &SkipInput;
  s->src.pub.resync_to_restart = &jpeg_resync_to_restart;
  s->src.pub.term_source = &TermSource;
  s->src.pub.next_input_byte = static_cast<const JOCTET*>(data);
  s->src.pub.bytes_in_buffer = size;
  s->cinfo.src = &s->src.pub;
  s->progress.progress_monitor = &Progress;
  s->cinfo.progress = &s->progress;
}

// Reads the header, past any tables-only streams in front. False when no image header is there.
bool ReadHeader(JpegState* s) {
  int rc;
  while ((rc = jpeg_read_header(&s->cinfo, FALSE)) == JPEG_HEADER_TABLES_ONLY) {
    if (s->src.hitEnd) return false;
  }
  return rc == JPEG_HEADER_OK && !s->src.hitEnd;
}

void ConvertRow(const uint8_t* in, uint8_t* out, int width, int components) {
  switch (components) {
    case 1:
      for (int x = 0; x < width; ++x, out += 4) {
        out[0] = out[1] = out[2] = in[x];
        out[3] = 255;
      }
      break;
    case 3:
      for (int x = 0; x < width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
      break;
    case 4:
      std::memcpy(out, in, size_t(width) * 4);
      break;
    default:
      break;  // left zero
  }
}

}  // namespace

namespace image_internal {

uint8_t* ReadJPEGImpl(const void* data, size_t size, int* width, int* height, bool raiseError) {
  if (!data || size == 0) return nullptr;
  auto* s = static_cast<JpegState*>(Image_Alloc(sizeof(JpegState), true));
  Setup(s);
  if (setjmp(s->err.jump)) {
    jpeg_destroy_decompress(&s->cinfo);
    Image_Free(s->row);
    Image_Free(s->pixels);
    if (raiseError) RaiseRuntimeError(s->err.message);
    Image_Free(s);
    return nullptr;
  }
  jpeg_create_decompress(&s->cinfo);
  Attach(s, data, size);
  if (!ReadHeader(s)) {
    jpeg_destroy_decompress(&s->cinfo);
    Image_Free(s);
    return nullptr;
  }
  jpeg_calc_output_dimensions(&s->cinfo);
  const int w = int(s->cinfo.output_width), h = int(s->cinfo.output_height);
  if (!SizeAllowed(w, h)) ERREXIT1(&s->cinfo, JERR_IMAGE_TOO_BIG, 16384);
  s->src.strict = true;
  jpeg_start_decompress(&s->cinfo);
  const int components = s->cinfo.output_components;
  s->row = static_cast<uint8_t*>(Image_Alloc(size_t(components) * w, false));
  s->pixels = static_cast<uint8_t*>(Image_Alloc(size_t(w) * h * 4, true));
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    const size_t y = s->cinfo.output_scanline;
    JSAMPROW rows[1] = {s->row};
    if (jpeg_read_scanlines(&s->cinfo, rows, 1) != 1) ERREXIT(&s->cinfo, JERR_INPUT_EOF);
    ConvertRow(s->row, s->pixels + y * size_t(w) * 4, w, components);
  }
  s->src.strict = false;  // a missing end marker after complete image data is harmless
  jpeg_finish_decompress(&s->cinfo);
  jpeg_destroy_decompress(&s->cinfo);
  uint8_t* pixels = s->pixels;
  Image_Free(s->row);
  Image_Free(s);
  *width = w;
  *height = h;
  return pixels;
}

}  // namespace image_internal

uint8_t* ReadJPEG(const void* data, size_t size, int* width, int* height) {
  return ReadJPEGImpl(data, size, width, height, /*raiseError=*/true);
}

bool JPEG_GetSize(const void* data, size_t size, int* width, int* height) {
  if (!data || size == 0) return false;
  auto* s = static_cast<JpegState*>(Image_Alloc(sizeof(JpegState), true));
  Setup(s);
  if (setjmp(s->err.jump)) {
    jpeg_destroy_decompress(&s->cinfo);
    Image_Free(s);
    return false;
  }
  jpeg_create_decompress(&s->cinfo);
  Attach(s, data, size);
  const bool ok = ReadHeader(s);
  if (ok) {
    jpeg_calc_output_dimensions(&s->cinfo);
    *width = int(s->cinfo.output_width);
    *height = int(s->cinfo.output_height);
  }
  jpeg_destroy_decompress(&s->cinfo);
  Image_Free(s);
  return ok;
}
