/*
 * Builds PNG, JPEG and GIF files in memory with libpng, libjpeg and giflib, as input for the
 * decoder tests. libpng and giflib write through callbacks that append to a vector, while libjpeg
 * fills a heap buffer that Take copies and frees. Pixel rows are read tightly packed from the
 * spec, and their length is not checked, so the spec must hold enough for its width and height. A
 * PNG error or a GIF that cannot be opened throws; libjpeg's standard error manager ends the
 * process on a fatal error.
 */
#include "image/encoders.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace image_test {

namespace {

// The io pointer is the output vector handed to png_set_write_fn.
void PngWrite(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Nothing is held back, so there is nothing to flush. Passing null instead would make libpng use
// its own flush, which expects a FILE.
void PngFlush(png_structp) {}

}  // namespace

std::vector<uint8_t> EncodePNG(const PngSpec& s) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // No error callback was given, so libpng jumps back here on a failure. The structs are destroyed
  // before the exception leaves.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png encode failed");
  }
  png_set_write_fn(png, &out, &PngWrite, &PngFlush);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colourType,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) {
    std::vector<png_color> pal(s.palette.size() / 3);
    for (size_t i = 0; i < pal.size(); ++i) {
      pal[i] = {s.palette[3 * i], s.palette[3 * i + 1], s.palette[3 * i + 2]};
    }
    png_set_PLTE(png, info, pal.data(), int(pal.size()));
  }
  // With a palette, transparency is one alpha value per entry; otherwise it is a single colour
  // key, here all zero. Chunks have a fixed order, so this is set before png_write_info.
  if (!s.trnsAlpha.empty()) {
    png_set_tRNS(png, info, s.trnsAlpha.data(), int(s.trnsAlpha.size()), nullptr);
  } else if (s.trnsColour) {
    png_color_16 c{};
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  png_write_info(png, info);
  // Asked of libpng because low bit depths pack pixels: ten one-bit pixels take 2 bytes, ten 8-bit
  // RGBA pixels 40.
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(s.height);
  for (int y = 0; y < s.height; ++y) {
    rows[y] = const_cast<png_bytep>(s.rows.data() + y * rowBytes);
  }
  // Takes whole rows even for an interlaced file, since libpng splits them into the Adam7 passes
  // itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

void EncodeInto(const JpegSpec& s, jpeg_compress_struct& c, bool writeTables) {
  c.image_width = s.width;
  c.image_height = s.height;
  c.input_components = s.components;
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
  // The input colour space must be set before this call, which picks the file's colour space and
  // sampling from it. Quality comes afterwards, because the defaults would overwrite it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  jpeg_start_compress(&c, writeTables ? TRUE : FALSE);
  const size_t stride = size_t(s.width) * s.components;
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(s.samples.data() + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
}

// Takes over a buffer that libjpeg allocated with malloc, so it has to go back through free.
std::vector<uint8_t> Take(unsigned char* buf, unsigned long size) {
  std::vector<uint8_t> v(buf, buf + size);
  std::free(buf);
  return v;
}

}  // namespace

std::vector<uint8_t> EncodeJPEG(const JpegSpec& s) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // A null pointer and zero size make libjpeg allocate the buffer. Both variables are final only
  // after jpeg_finish_compress.
  jpeg_mem_dest(&c, &buf, &size);
  EncodeInto(s, c, true);
  jpeg_destroy_compress(&c);
  return Take(buf, size);
}

// Produces two streams back to back: one with just the quantisation and Huffman tables, then an
// image that leaves them out. A reader must keep the tables from the first to decode the second.
std::vector<uint8_t> EncodeJPEGTablesThenImage(const JpegSpec& s) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.image_width = s.width;
  c.image_height = s.height;
  c.input_components = s.components;
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  unsigned char* tbuf = nullptr;
  unsigned long tsize = 0;
  jpeg_mem_dest(&c, &tbuf, &tsize);
  // Also marks the tables as sent, which is what lets the FALSE passed to jpeg_start_compress
  // leave them out.
  jpeg_write_tables(&c);
  std::vector<uint8_t> out = Take(tbuf, tsize);
  unsigned char* ibuf = nullptr;
  unsigned long isize = 0;
  // The first buffer has been freed, so the image needs a destination of its own.
  jpeg_mem_dest(&c, &ibuf, &isize);
  jpeg_start_compress(&c, FALSE);  // abbreviated: the tables were sent above
  const size_t stride = size_t(s.width) * s.components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(s.samples.data() + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> image = Take(ibuf, isize);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

namespace {

// giflib treats a return value other than n as a failed write.
int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// An empty list gives null, which giflib takes as no colour table. GifMakeMapObject accepts only a
// power of two as the number of colours and returns null for others.
ColorMapObject* MakeMap(const std::vector<uint8_t>& rgb) {
  if (rgb.empty()) return nullptr;
  const int n = int(rgb.size() / 3);
  std::vector<GifColorType> colours(n);
  for (int i = 0; i < n; ++i) colours[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  return GifMakeMapObject(n, colours.data());
}

}  // namespace

std::vector<uint8_t> EncodeGIF(const GifSpec& s) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, &GifWrite, &error);
  if (!gif) throw std::runtime_error("gif open failed");
  // Selects GIF89a, the version that has extensions. It has to come before the screen descriptor,
  // which writes the version out.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = MakeMap(s.globalMap);
  EGifPutScreenDesc(gif, s.screenWidth, s.screenHeight, 8, 0, global);
  if (s.gce) {
    // Flags, two bytes of delay, and the index of the transparent colour. The block applies to the
    // image that follows, so it is written first.
    const GifByteType ext[4] = {s.gceFlags, 0, 0, s.gceTransparent};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  }
  ColorMapObject* local = MakeMap(s.localMap);
  EGifPutImageDesc(gif, s.left, s.top, s.width, s.height, s.interlace, local);
  // The encoder takes rows in file order; an interlaced image is written pass by pass.
  std::vector<int> order;
  if (s.interlace) {
    // For 17 rows the passes are 0, 8, 16, then 4, 12, then 2, 6, 10, 14, then the odd rows.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p) {
      for (int y = start[p]; y < s.height; y += step[p]) order.push_back(y);
    }
  } else {
    for (int y = 0; y < s.height; ++y) order.push_back(y);
  }
  for (int y : order) {
    // The indices are stored in picture order, so y picks the row whatever order it is sent in.
    EGifPutLine(gif, const_cast<GifPixelType*>(s.indices.data() + size_t(y) * s.width), s.width);
  }
  // Adds a 1 x 1 image with no local table, so that a reader meets more than one image in the
  // file.
  if (s.secondImage) {
    GifPixelType px = 0;
    GifFreeMapObject(gif->Image.ColorMap);  // giflib drops the previous local table otherwise
    gif->Image.ColorMap = nullptr;
    EGifPutImageDesc(gif, 0, 0, 1, 1, false, nullptr);
    EGifPutLine(gif, &px, 1);
  }
  EGifCloseFile(gif, &error);
  // giflib made its own copies of both tables, so these originals are still ours to free.
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  return out;
}

}  // namespace image_test
