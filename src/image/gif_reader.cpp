// GIF decoding through giflib, from memory: the first image over the logical screen.
//
// Records are read one by one (not DGifSlurp) so that the first image's size is checked before
// anything is allocated for it and nothing after it is read. The image is placed at its own
// position on the screen, clipped; screen pixels it does not cover stay transparent black.
#include "image/image_internal.h"

#include <gif_lib.h>

using namespace image_internal;

namespace {

struct MemReader {
  const uint8_t* p;
  const uint8_t* end;
};

int ReadFromBlock(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<MemReader*>(gif->UserData);
  if (n < 0 || size_t(r->end - r->p) < size_t(n)) return 0;
  std::memcpy(out, r->p, size_t(n));
  r->p += n;
  return n;
}

GifFileType* Open(const void* data, size_t size, MemReader* reader) {
  reader->p = static_cast<const uint8_t*>(data);
  reader->end = reader->p + (data ? size : 0);
  int error = 0;
  return DGifOpen(reader, &ReadFromBlock, &error);
}

void Close(GifFileType* gif) {
  int error = 0;
  DGifCloseFile(gif, &error);
}

// Skips an extension's sub-blocks; for a Graphic Control Extension with its transparency flag
// set, takes the transparent index.
bool ReadExtension(GifFileType* gif, int* transparent) {
  int code = 0;
  GifByteType* ext = nullptr;
  if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4 && (ext[1] & 1)) *transparent = ext[4];
  while (ext) {
    if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
  }
  return true;
}

// Reads the first image's rows and writes them onto the screen pixels.
bool ReadImage(GifFileType* gif, uint8_t* pixels, int sw, int sh, int transparent) {
  const GifImageDesc& d = gif->Image;
  if (!SizeAllowed(d.Width, d.Height)) return false;
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  auto* line = static_cast<GifPixelType*>(Image_Alloc(size_t(d.Width), false));
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  bool ok = true;
  for (int pass = 0; pass < passes && ok; ++pass) {
    const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
    for (int y = start; y < d.Height; y += step) {
      if (DGifGetLine(gif, line, d.Width) == GIF_ERROR) {
        ok = false;
        break;
      }
      const int64_t sy = int64_t(d.Top) + y;
      if (!map || sy < 0 || sy >= sh) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int64_t sx = int64_t(d.Left) + x;
        if (sx >= sw) break;
        uint8_t* out = pixels + (size_t(sy) * sw + size_t(sx)) * 4;
        const int index = line[x];
        if (index < map->ColorCount) {
          const GifColorType& c = map->Colors[index];
          out[0] = c.Red;
          out[1] = c.Green;
          out[2] = c.Blue;
        }  // an index past the table is black
        out[3] = index == transparent ? 0 : 255;
      }
    }
  }
  Image_Free(line);
  return ok;
}

// Gives each transparent pixel the mean colour of its opaque neighbours; alpha stays 0, so
// filled pixels never feed other means.
void FillTransparent(uint8_t* px, int w, int h) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px + (size_t(y) * w + x) * 4;
      if (p[3] != 0) continue;
      unsigned sum[3] = {0, 0, 0}, count = 0;
      for (int ny = y > 0 ? y - 1 : 0; ny <= y + 1 && ny < h; ++ny) {
        for (int nx = x > 0 ? x - 1 : 0; nx <= x + 1 && nx < w; ++nx) {
          const uint8_t* q = px + (size_t(ny) * w + nx) * 4;
          if (q[3] == 0) continue;
          sum[0] += q[0];
          sum[1] += q[1];
          sum[2] += q[2];
          ++count;
        }
      }
      if (count) {
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(sum[c] / count);
      }
    }
  }
}

uint8_t* Fail(GifFileType* gif, uint8_t* pixels) {
  if (gif) Close(gif);
  Image_Free(pixels);
  DebugPrint("ReadGIF :: a GIF error occured\n");
  return nullptr;
}

}  // namespace

uint8_t* ReadGIF(const void* data, size_t size, int* width, int* height, void* /*unused*/,
                 bool transparentFill) {
  MemReader reader;
  GifFileType* gif = Open(data, size, &reader);
  if (!gif) return Fail(nullptr, nullptr);
  const int sw = gif->SWidth, sh = gif->SHeight;
  int transparent = -1;
  uint8_t* pixels = nullptr;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Fail(gif, pixels);
    if (type == EXTENSION_RECORD_TYPE) {
      if (!ReadExtension(gif, &transparent)) return Fail(gif, pixels);
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR || !SizeAllowed(sw, sh)) return Fail(gif, pixels);
      pixels = static_cast<uint8_t*>(Image_Alloc(size_t(sw) * sh * 4, true));
      if (!ReadImage(gif, pixels, sw, sh, transparent)) return Fail(gif, pixels);
      break;
    } else {
      return Fail(gif, pixels);  // the end of the file before any image
    }
  }
  Close(gif);
  if (transparentFill) FillTransparent(pixels, sw, sh);
  *width = sw;
  *height = sh;
  return pixels;
}

bool GIF_GetSize(const void* data, size_t size, int* width, int* height) {
  MemReader reader;
  GifFileType* gif = Open(data, size, &reader);
  if (!gif) return false;
  *width = gif->SWidth;
  *height = gif->SHeight;
  Close(gif);
  return true;
}
