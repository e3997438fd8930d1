// PNG decoding through libpng, from memory, into 8-bit RGBA.
//
// libpng reports errors by png_longjmp back to the setjmp in ReaderDecode; the frames it jumps
// over are libpng's and our read callback, none of which own C++ objects. Everything allocated
// for a decode hangs off the PNGReader record, so a jump leaks nothing: the caller releases the
// record's parts afterwards.
#include "image/image_internal.h"

#include <png.h>

#include <csetjmp>

using namespace image_internal;

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The unread part of the block. ReadFromBlock compares the request with end - p before it moves p,
// so p never passes end.
struct MemCursor {
  const uint8_t* p;
  const uint8_t* end;
};

void ReadFromBlock(png_structp png, png_bytep out, size_t n) {
  auto* cur = static_cast<MemCursor*>(png_get_io_ptr(png));
  // libpng expects exactly n bytes or no return, so a short remainder raises an error instead of a
  // partial copy: with 3 bytes left and 4 asked for, png_error jumps and p stays where it was.
  if (size_t(cur->end - cur->p) < n) png_error(png, "read past the end of the block");
  std::memcpy(out, cur->p, n);
  cur->p += n;
}

// libpng requires that an error handler does not return. The jump lands at the setjmp in
// ReaderDecodeSteps, and the message text is dropped.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// A reader reused from image to image; holds no game state.
PNGReader* g_sharedReader = nullptr;  // main thread only

// Clears all three pointers after the release, so a second call does nothing; a failed
// ReaderDecode followed by PNGReader_Release relies on that. info and endInfo can be null here
// when their creation failed.
void DestroyStructs(PNGReader* r) {
  if (r->readStruct) {
    png_structp png = static_cast<png_structp>(r->readStruct);
    png_infop info = static_cast<png_infop>(r->info);
    png_infop endInfo = static_cast<png_infop>(r->endInfo);
    png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
  }
  r->readStruct = r->info = r->endInfo = nullptr;
}

// The steps up to the header (and, when full, the whole image). On failure the libpng structures
// are left for the caller's release.
bool ReaderDecodeSteps(PNGReader* r, bool full) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
  if (!png) return false;
  // Recorded at once, so that a failure further down still leaves DestroyStructs a structure to
  // free.
  r->readStruct = png;
  png_infop info = png_create_info_struct(png);
  r->info = info;
  r->endInfo = png_create_info_struct(png);
  if (!info || !r->endInfo) return false;

  // SignatureOk has to pass first: it guarantees at least 8 bytes, so data + 8 is at most the end.
  // The cursor lives in this frame, so libpng must do its reading before the function returns.
  MemCursor cursor{r->data + 8, r->data + r->size};
  // Errors raised below, by libpng or by the png_error calls here, come back to this point as a
  // second return and end as false.
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_read_fn(png, &cursor, &ReadFromBlock);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Random mutations almost never carry valid chunk CRCs; let them reach the decoder.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
  // Matches the cursor's start at byte 8; without it libpng would look for the signature in the
  // first chunk.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!SizeAllowed(w, h)) png_error(png, "image too large");
  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  png_bytep trnsAlpha = nullptr;
  int trnsCount = 0;
  png_color_16p trnsColour = nullptr;
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_get_tRNS(png, info, &trnsAlpha, &trnsCount, &trnsColour);
  }
  // The transforms from here on bring each accepted layout to four 8-bit channels. A 4-bit palette
  // image without tRNS, for example, becomes RGB through its palette and then gets the filler as
  // its fourth byte.
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);  // tRNS becomes alpha
  // Layouts that still lack alpha get an opaque 255. A palette with tRNS entries is left out
  // because its expansion already yields RGBA; a filler there would not fit the four-channel row.
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB ||
      (colourType == PNG_COLOR_TYPE_PALETTE && trnsCount <= 0)) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  if (depth == 16) png_set_strip_16(png);
  // Has to precede png_read_update_info, like the other transforms, so that the row size read
  // below reflects them.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  r->width = int32_t(w);
  r->height = int32_t(h);
  if (!full) return true;

  const size_t rowBytes = png_get_rowbytes(png, info);
  // The rows are laid out as width * 4 bytes, so a width of 100 must give 400 here. Any other
  // value means the transforms did not end in RGBA.
  if (rowBytes != size_t(w) * 4) png_error(png, "unexpected row size");
  // A buffer already set is written in place and must hold width * height * 4 bytes. ownsPixels is
  // set only for memory allocated here, which keeps PNGReader_Release from freeing a caller's
  // buffer.
  if (!r->pixels) {
    r->pixels = static_cast<uint8_t*>(Image_Alloc(rowBytes * h, false));
    r->ownsPixels = 1;
  }
  r->rowPointers = static_cast<uint8_t**>(Image_Alloc(sizeof(uint8_t*) * h, false));
  for (png_uint_32 y = 0; y < h; ++y) r->rowPointers[y] = r->pixels + size_t(y) * rowBytes;
  png_read_image(png, r->rowPointers);
  return true;
}

bool SignatureOk(const PNGReader* r) {
  if (!r->data || r->size < 8 || std::memcmp(r->data, kSignature, 8) != 0) {
    DebugPrint("Not a PNG\n");
    return false;
  }
  return true;
}

}  // namespace

namespace image_internal {

bool ReaderDecode(PNGReader* r) {
  // The order matters: the decode steps skip 8 bytes without checking the size themselves.
  if (SignatureOk(r) && ReaderDecodeSteps(r, true)) return true;
  r->failed = 1;
  DebugPrint("ReadPNG :: a PNG error occured\n");
  DestroyStructs(r);
  return false;
}

}  // namespace image_internal

namespace {

uint8_t* DecodeShared(const void* data, size_t size, int* width, int* height, uint8_t* pixels,
                      bool applyGlobalScale) {
  // Decoding happens only while there is no shared reader. Until ReadPNG_Free is called, later
  // calls return the image already held, whatever data they pass.
  if (!g_sharedReader) {
    auto* r = static_cast<PNGReader*>(Image_Alloc(sizeof(PNGReader), true));
    r->data = static_cast<const uint8_t*>(data);
    // A size that does not fit 32 bits becomes 0 and fails the signature check. A plain cast would
    // turn 5 GiB into 1 GiB and go on.
    r->size = size > 0xFFFFFFFFu ? 0 : uint32_t(size);
    r->pixels = pixels;
    if (!ReaderDecode(r)) {
      PNGReader_Release(r, true);
      Image_Free(r);
      *width = *height = -1;
      return nullptr;
    }
    if (applyGlobalScale) ApplyGlobalScale(r->pixels, &r->width, &r->height);
    g_sharedReader = r;
  }
  *width = g_sharedReader->width;
  *height = g_sharedReader->height;
  return g_sharedReader->pixels;
}

}  // namespace

// With releasePixels false the pixels and their ownership flag stay in the record, while the
// libpng structures and row pointers still go.
void PNGReader_Release(PNGReader* reader, bool releasePixels) {
  if (!reader) return;
  DestroyStructs(reader);
  Image_Free(reader->rowPointers);
  reader->rowPointers = nullptr;
  if (releasePixels && reader->ownsPixels) {
    Image_Free(reader->pixels);
    reader->pixels = nullptr;
    reader->ownsPixels = 0;
  }
}

uint8_t* ReadPNG(const void* data, size_t size, int* width, int* height, bool applyGlobalScale) {
  return DecodeShared(data, size, width, height, nullptr, applyGlobalScale);
}

uint8_t* ReadPNGInto(const void* data, size_t size, int* width, int* height, uint8_t* pixels,
                     bool applyGlobalScale) {
  return DecodeShared(data, size, width, height, pixels, applyGlobalScale);
}

void ReadPNG_Free() {
  if (!g_sharedReader) return;
  PNGReader_Release(g_sharedReader, true);
  Image_Free(g_sharedReader);
  g_sharedReader = nullptr;
}

uint8_t* ReadPNGWithReader(PNGReader* reader, const void* data, size_t size, int* width,
                           int* height, bool applyGlobalScale) {
  // This early return leaves *width and *height untouched, unlike a failed decode, which sets both
  // to -1.
  if (!reader || !data) return nullptr;
  reader->data = static_cast<const uint8_t*>(data);
  reader->size = size > 0xFFFFFFFFu ? 0 : uint32_t(size);
  if (!ReaderDecode(reader)) {
    PNGReader_Release(reader, true);
    *width = *height = -1;
    return nullptr;
  }
  if (applyGlobalScale) ApplyGlobalScale(reader->pixels, &reader->width, &reader->height);
  *width = reader->width;
  *height = reader->height;
  return reader->pixels;
}

bool PNG_OpenFromMemory(const void* data, size_t size, int* width, int* height) {
  PNGReader r{};
  r.data = static_cast<const uint8_t*>(data);
  r.size = size > 0xFFFFFFFFu ? 0 : uint32_t(size);
  // Stops after the header, so no pixel memory is allocated and damage in the image data goes
  // unnoticed here.
  const bool ok = SignatureOk(&r) && ReaderDecodeSteps(&r, false);
  *width = ok ? r.width : -1;
  *height = ok ? r.height : -1;
  PNGReader_Release(&r, true);
  return ok;
}

bool getTextureInfo(const void* data, size_t size, int* format, int* width, int* height) {
  int w = 0, h = 0;
  if (!PNG_OpenFromMemory(data, size, &w, &h)) {
    DebugPrint("getTextureInfo :: a PNG error occured\n");
    return false;
  }
  *format = 6;
  *width = w;
  *height = h;
  return true;
}

int PNG_DecodeTexture(const void* data, size_t size, int* format, int* width, int* height) {
  int w = 0, h = 0;
  if (!PNG_OpenFromMemory(data, size, &w, &h)) {
    DebugPrint("a PNG error occured\n");
    return -1;
  }
  *format = 6;
  *width = w;
  *height = h;
  PNGReader reader{};
  reader.data = static_cast<const uint8_t*>(data);
  // The cast cannot cut the size: a larger one has already failed in PNG_OpenFromMemory.
  reader.size = uint32_t(size);
  const bool ok = ReaderDecode(&reader);
  // The pixels are released whatever the outcome, so the caller receives the format, the
  // dimensions and the 0 or -1 result. The outputs were set from the header and stay set if the
  // full decode fails.
  PNGReader_Release(&reader, true);
  if (ok) return 0;
  DebugPrint("a PNG error occured\n");
  return -1;
}
