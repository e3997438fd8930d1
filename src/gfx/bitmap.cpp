// CBitmap32, PNG writing and BMP images.
#include "gfx/bitmap.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "gfx/colour.h"
#include "image/bitmap.h"

namespace {

// Logs the failed size and ends the process. Since it never returns, callers can use the pointer
// straight after their null check without an error path. The memory dump has to come first because
// nothing runs after abort.
[[noreturn]] void OutOfMemory(size_t bytes) {
  MemoryManager::DumpMemory(nullptr, nullptr, false);
  CORE_LOG("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(bytes));
  abort();
}

uint32_t Alpha(uint32_t p) { return p >> 24; }

}  // namespace

CBitmap32::~CBitmap32() { Clear(); }

// Drops the old pixels before it looks at the size, so a zero or negative size leaves the bitmap
// empty and returns false. On success the four fields and the valid flag change together. Running
// out of memory ends the process instead of returning false.
bool CBitmap32::Allocate(int w, int h) {
  Clear();
  if (w <= 0 || h <= 0) return false;
  const size_t bytes = size_t(w) * size_t(h) * 4;
  pixels = static_cast<uint32_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
  if (!pixels) OutOfMemory(bytes);
  width = w, height = h;
  byteSize = int32_t(bytes);
  valid = 1;
  return true;
}

// Leaves width and height as they were, so a cleared bitmap can still report a size. Code that
// reads pixels must test valid and not the dimensions.
void CBitmap32::Clear() {
  MemoryManager::Free(pixels);
  pixels = nullptr;
  byteSize = 0;
  valid = 0;
}

// Sizes below 1 are raised to 1, so Allocate cannot refuse and the result has at least one pixel.
CBitmap32* CBitmap32::CreateFilled(int w, int h, uint32_t colour) {
  auto* b = new CBitmap32;
  b->Allocate(std::max(w, 1), std::max(h, 1));
  // Swaps the lowest and third bytes of the colour and forces full alpha: 0x112233 becomes
  // 0xFF332211.
  const uint32_t word = 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
  std::fill(b->pixels, b->pixels + size_t(b->width) * size_t(b->height), word);
  return b;
}

CBitmap32* CBitmap32::CreateCopy(const CBitmap32& other) {
  auto* b = new CBitmap32;
  b->Assign(other);
  return b;
}

// The self check matters because Clear would otherwise free the very pixels about to be copied. An
// invalid source still passes on its width and height, but this bitmap then ends up with no pixels
// and valid at 0.
void CBitmap32::Assign(const CBitmap32& other) {
  if (&other == this) return;
  Clear();
  width = other.width, height = other.height;
  if (other.valid && other.pixels && Allocate(other.width, other.height))
    memcpy(pixels, other.pixels, size_t(byteSize));
  valid = other.valid && pixels ? 1 : 0;
}

// Cuts a w by h frame out of the top rows of the source, starting at column x. A frame that does
// not fit gives an empty bitmap, not null, so callers test valid. The sum is done in 64 bits so
// that a huge x cannot wrap past the check: with a source 64 wide and w 16, x 48 passes and x 49
// fails.
CBitmap32* CBitmap32::CreateStripFrame(const CBitmap32& source, int x, int w, int h) {
  auto* b = new CBitmap32;
  if (!source.valid || x < 0 || w <= 0 || h <= 0 || int64_t(x) + w > source.width || h > source.height) return b;
  b->Allocate(w, h);
  for (int row = 0; row < h; ++row)
    memcpy(b->pixels + size_t(row) * size_t(w), source.pixels + size_t(row) * size_t(source.width) + size_t(x),
           size_t(w) * 4);
  return b;
}

// Smoothing runs only after background removal, because it works outward from fully transparent
// pixels. Both switches count as on only when they are exactly 1.
void CBitmap32::FinishPasses(int removeBack, int smooth) {
  if (removeBack == 1) {
    RemoveBackground();
    if (smooth == 1) SmoothEdges();
  }
}

// Accepts formats 6 and 7, read as 3 and 4 bytes per pixel, and returns an empty bitmap for a null
// image, another format or a failed lock. The caller owns the result in every case.
CBitmap32* CBitmap32::CreateFromImage24or32(IBitmap* image, int removeBack, int smooth) {
  auto* b = new CBitmap32;
  if (!image) return b;
  const int format = image->GetFormat(), w = image->GetWidth(), h = image->GetHeight();
  if ((format != 6 && format != 7) || !b->Allocate(w, h)) return b;
  uint8_t* rowPointer = nullptr;
  int pitch = 0;
  uint8_t* first = image->Lock(0, &rowPointer, &pitch);
  if (!first) {
    b->Clear();
    return b;
  }
  const int step = format == 6 ? 3 : 4;
  for (int y = 0; y < h; ++y) {
    // Rows are found through the pitch the lock reported, since it may be larger than the width
    // times the pixel size.
    const uint8_t* row = first + size_t(y) * size_t(pitch);
    uint32_t* out = b->pixels + size_t(y) * size_t(w);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = row + size_t(x) * size_t(step);
      // Alpha is forced to 255, so a fourth source byte is ignored here. CreateFromImage32 is the
      // variant that keeps it.
      out[x] = 0xFF000000u | uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
  }
  image->Unlock();
  b->FinishPasses(removeBack, smooth);
  return b;
}

// Takes format 7 only and copies whole words, so the source alpha survives. It copies row by row
// because the locked image may have padding between rows that this bitmap does not have.
CBitmap32* CBitmap32::CreateFromImage32(IBitmap* image, int removeBack, int smooth) {
  auto* b = new CBitmap32;
  if (!image || image->GetFormat() != 7 || !b->Allocate(image->GetWidth(), image->GetHeight())) return b;
  uint8_t* rowPointer = nullptr;
  int pitch = 0;
  uint8_t* first = image->Lock(0, &rowPointer, &pitch);
  if (!first) {
    b->Clear();
    return b;
  }
  for (int y = 0; y < b->height; ++y)
    memcpy(b->pixels + size_t(y) * size_t(b->width), first + size_t(y) * size_t(pitch), size_t(b->width) * 4);
  image->Unlock();
  b->FinishPasses(removeBack, smooth);
  return b;
}

CBitmap32* CBitmap32::CreateFromImage(IBitmap* image, int removeBack, int smooth) {
  if (!image) return new CBitmap32;
  const int format = image->GetFormat();
  if (format == 6 || format == 7) return CreateFromImage24or32(image, removeBack, smooth);
  // Other formats go through a temporary image set to format 7, because CreateFromImage24or32
  // turns away everything but 6 and 7. The temporary can go right after the call, as the pixels
  // have been copied by then.
  TBitmap* converted = TBitmap::Create();
  converted->SetFormat(7);
  converted->Assign(*image);
  CBitmap32* b = CreateFromImage24or32(converted, removeBack, smooth);
  delete converted;
  return b;
}

// Bit 0 of flags picks the path that keeps alpha. That path converts nothing, so an image in
// another format comes back as an empty bitmap there.
CBitmap32* CBitmap32::CreateFromImageEx(IBitmap* image, uint32_t flags, int removeBack, int smooth) {
  return (flags & 1) ? CreateFromImage32(image, removeBack, smooth) : CreateFromImage(image, removeBack, smooth);
}

// Blends c1 towards c2 by a position t worked out per pixel, with kind choosing the shape. An
// unknown kind keeps t at 0 throughout.
CBitmap32* CBitmap32::CreateGradient(int w, int h, uint32_t c1, uint32_t c2, int kind) {
  w = std::max(w, 1), h = std::max(h, 1);
  auto* b = new CBitmap32;
  b->Allocate(w, h);
  auto put = [&](int x, int y, double t) {
    const uint32_t c = Colour_BlendDouble(c1, c2, t);
    b->pixels[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | c;
  };
  const double half = double(std::min(w, h)) / 2.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double t = 0;
      switch (kind) {
        // The divisor is the full width, so t stays below 1: a width of 4 gives 0, 0.25, 0.5 and
        // 0.75.
        case 0: t = double(x) / w; break;
        case 1: t = double(y) / h; break;
        // Distance to the nearest of the four edges over half the shorter side, giving nested
        // rectangles. In an 8 by 8 image pixel (3, 3) gets 3 / 4 = 0.75.
        case 2: t = double(std::min({x, w - x - 1, y, h - y - 1})) / half; break;
        case 4: t = double(std::min(x, w - x - 1)) / (double(w) / 2.0); break;
        case 5: t = double(std::min(y, h - y - 1)) / (double(h) / 2.0); break;
        default: t = 0; break;
      }
      put(x, y, t);
    }
  // Kind 3 was filled with t = 0 by the default case above and is now painted over with shrinking
  // ellipses. The order from large to small matters, as each ellipse overwrites the middle of the
  // one before. An 8 by 8 image gets four, with t 0, 0.25, 0.5 and 0.75.
  if (kind == 3) {
    for (int i = 0; i < int(half); ++i) {
      const double rx = (w - 2.0 * i) / 2.0, ry = (h - 2.0 * i) / 2.0, cx = w / 2.0, cy = h / 2.0;
      for (int y = i; y < h - i; ++y)
        for (int x = i; x < w - i; ++x) {
          const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
          if (dx * dx + dy * dy <= 1.0) put(x, y, double(i) / half);
        }
    }
  }
  return b;
}

// Nearest-pixel scaling with no blending. Column x reads source column width * x / w, rounded
// down: going from 4 to 8 wide, column 5 reads column 2. As x is below w the result stays below
// width, so no clamp is needed. The products use 64 bits to avoid overflow.
void CBitmap32::Resize(int w, int h) {
  if (!valid || w <= 0 || h <= 0 || (w == width && h == height)) return;
  const size_t bytes = size_t(w) * size_t(h) * 4;
  auto* out = static_cast<uint32_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
  if (!out) OutOfMemory(bytes);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[size_t(y) * size_t(w) + size_t(x)] =
          pixels[size_t(int64_t(height) * y / h) * size_t(width) + size_t(int64_t(width) * x / w)];
  // The old block can be freed only now, because the loop above was still reading from it.
  MemoryManager::Free(pixels);
  pixels = out;
  width = w, height = h;
  byteSize = int32_t(bytes);
}

// Any alpha above 0 counts, which is what the comparison with 0x00FFFFFF tests. The right and
// bottom values are inclusive: pixels in columns 2 to 5 give left 2 and right 5, not 6.
void CBitmap32::GetOpaqueBounds(float rect[4]) const {
  rect[0] = rect[1] = rect[2] = rect[3] = 0;
  if (!valid || width <= 0 || height <= 0) return;
  int left = width - 1, top = height - 1, right = 0, bottom = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (pixels[size_t(y) * size_t(width) + size_t(x)] > 0x00FFFFFF) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (left > right) return;
  rect[0] = float(left), rect[1] = float(top), rect[2] = float(right), rect[3] = float(bottom);
}

TBitmap* CBitmap32::ToImage() const {
  if (!valid) return nullptr;
  TBitmap* image = TBitmap::Create();
  image->SetFormat(7);
  image->SetWidth(width);
  image->SetHeight(height);
  uint8_t* rowPointer = nullptr;
  int pitch = 0;
  uint8_t* first = image->Lock(0, &rowPointer, &pitch);
  if (first)
    for (int y = 0; y < height; ++y)
      memcpy(first + size_t(y) * size_t(pitch), pixels + size_t(y) * size_t(width), size_t(width) * 4);
  image->Unlock();
  return image;
}

// Takes the bottom-left pixel as the background colour and sets alpha to 0 on every pixel with the
// same colour, wherever it lies, including areas enclosed by the subject.
void CBitmap32::RemoveBackground() {
  if (!valid) return;
  const uint32_t back = pixels[size_t(height - 1) * size_t(width)] & 0xFFFFFF;
  const size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i)
    if ((pixels[i] & 0xFFFFFF) == back) pixels[i] &= 0xFFFFFF;
  // Gives each transparent pixel the colour of a visible neighbour, trying left, right, up, then
  // down, so that filtering at the edge does not mix in the background colour. Alpha stays 0, so a
  // recoloured pixel never serves as a source and the colour spreads by one pixel only.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t& p = pixels[size_t(y) * size_t(width) + size_t(x)];
      if (Alpha(p)) continue;
      const uint32_t* from = nullptr;
      if (x > 0 && Alpha(pixels[size_t(y) * size_t(width) + size_t(x - 1)])) from = &p - 1;
      else if (x + 1 < width && Alpha(pixels[size_t(y) * size_t(width) + size_t(x + 1)])) from = &p + 1;
      else if (y > 0 && Alpha(pixels[size_t(y - 1) * size_t(width) + size_t(x)])) from = &p - width;
      else if (y + 1 < height && Alpha(pixels[size_t(y + 1) * size_t(width) + size_t(x)])) from = &p + width;
      if (from) p = *from & 0xFFFFFF;
    }
}

// Each fully transparent pixel takes 32 off the alpha of every neighbour in the 3 by 3 block
// around it, so a pixel fades more the more transparent neighbours it has. One such neighbour
// takes 255 to 223. Alpha below 32 is left alone, which prevents a wrap: seven steps bring 255 to
// 31 and an eighth does nothing.
void CBitmap32::SmoothEdges() {
  if (!valid) return;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (Alpha(pixels[size_t(y) * size_t(width) + size_t(x)])) continue;
      for (int ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny)
        for (int nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
          uint32_t& q = pixels[size_t(ny) * size_t(width) + size_t(nx)];
          if (Alpha(q) >= 32) q -= 32u << 24;
        }
    }
}

// --- PNG -------------------------------------------------------------------------------------------------

namespace {

struct PngOut {
  std::vector<uint8_t> bytes;
};

void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + size);
}
// libpng falls back to its stdio flush when given no flush function, and that would treat the
// PngOut pointer as a FILE.
void FlushNothing(png_structp) {}

}  // namespace

bool PNG_EncodeRGBA(const void* pixels, int width, int height, std::vector<uint8_t>* out, const char** failedStep) {
  out->clear();
  *failedStep = nullptr;
  if (!pixels || width <= 0 || height <= 0) {
    *failedStep = "[write_png_file] Error during writing header\n";
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    *failedStep = "[write_png_file] png_create_write_struct failed\n";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *failedStep = "[write_png_file] png_create_info_struct failed\n";
    return false;
  }
  PngOut sink;
  // Borrows the caller's buffer to reuse its capacity. The caller's vector is empty from here
  // until the final swap, so a failed encode hands back no partial data.
  sink.bytes.swap(*out);
  sink.bytes.reserve(size_t(width) * size_t(height) + 1024);
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  // Volatile because it changes after setjmp and is read after a longjmp, when an ordinary local
  // would have an indeterminate value. It is updated before each stage so that the handler can
  // name the one that failed.
  const char* volatile step = "[write_png_file] Error during init_io\n";
  // libpng errors in the calls below jump back to here. The sink and the row table are built above
  // this point, so the jump does not skip their construction or destruction.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *failedStep = step;
    return false;
  }
  png_set_write_fn(png, &sink, &WriteBytes, &FlushNothing);
  step = "[write_png_file] Error during writing header\n";
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  step = "[write_png_file] Error during writing bytes\n";
  const auto* base = static_cast<const uint8_t*>(pixels);
  for (int y = 0; y < height; ++y) rows[size_t(y)] = const_cast<png_bytep>(base + size_t(y) * size_t(width) * 4);
  png_write_image(png, rows.data());
  step = "[write_png_file] Error during end of write\n";
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  out->swap(sink.bytes);
  return true;
}

namespace {
bool WritePngTo(const std::string& path, const void* pixels, int width, int height, bool direct) {
  if (path.empty()) {
    if (direct) CORE_LOG("[write_png_file] File %s could not be opened for writing\n", path.c_str());
    return false;
  }
  // The whole image is encoded in memory before the file is touched, so an encoding error cannot
  // damage an existing file. Encoding errors are logged in both modes, while write failures are
  // logged only when direct is set.
  std::vector<uint8_t> bytes;
  const char* failed = nullptr;
  if (!PNG_EncodeRGBA(pixels, width, height, &bytes, &failed)) {
    CORE_LOG("%s", failed);
    return false;
  }
  File_CreateDirectoriesFor(path.c_str());
  const bool ok = LoadSave_WriteFileRaw(path.c_str(), bytes.data(), bytes.size());
  if (!ok && direct) CORE_LOG("[write_png_file] File %s could not be opened for writing\n", path.c_str());
  return ok;
}
}  // namespace

bool write_png_file(const char* name, const void* pixels, int width, int height) {
  char path[4096];
  // The name resolver returns 0 on success; anything else stops the write before any encoding is
  // done.
  if (!name || LoadSave_GetSaveFileName(path, sizeof path, name) != 0) return false;
  return WritePngTo(path, pixels, width, height, false);
}

bool write_png_file_direct(const char* path, const void* pixels, int width, int height) {
  // A null path turns into an empty one, which WritePngTo logs and rejects.
  return WritePngTo(path ? path : "", pixels, width, height, true);
}

// --- BMP -------------------------------------------------------------------------------------------------

uint8_t* Bitmap_MakeBmpImage(const void* pixels, int width, int height, uint32_t* sizeOut, int pixelStride) {
  // Set to 0 up front, so every early return reports an empty file.
  if (sizeOut) *sizeOut = 0;
  if (!pixels || width <= 0 || height <= 0) return nullptr;
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
  const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
  const uint64_t imageSize = uint64_t(rowBytes) * uint64_t(height);
  // The size is computed in 64 bits and checked before it is narrowed. The 54 bytes are the
  // 14-byte file header plus the 40-byte info header.
  if (imageSize + 54 > 0x7FFFFFFF) return nullptr;
  const uint32_t fileSize = uint32_t(imageSize) + 54;
  auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(fileSize, __FILE__, __LINE__, true));
  if (!out) OutOfMemory(fileSize);
  // Written with memcpy because header fields such as the one at offset 2 are not aligned for a
  // 32-bit store.
  auto put32 = [&](size_t at, uint32_t v) { memcpy(out + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { memcpy(out + at, &v, 2); };
  out[0] = 'B', out[1] = 'M';
  put32(2, fileSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, uint32_t(imageSize));
  const auto* src = static_cast<const uint8_t*>(pixels);
  const size_t stride = size_t(pixelStride > 0 ? pixelStride : 4);
  for (int y = 0; y < height; ++y) {
    // A positive BMP height means the bottom row comes first, so source row 0 goes to the end of
    // the file.
    uint8_t* row = out + 54 + size_t(height - 1 - y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      uint32_t word = 0;
      // Reads no more than the stride, so with 3-byte pixels the last one does not read a byte
      // past the buffer. Bytes that a short pixel lacks stay 0.
      memcpy(&word, src + (size_t(y) * size_t(width) + size_t(x)) * stride, std::min<size_t>(stride, 4));
      row[x * 3] = uint8_t(word), row[x * 3 + 1] = uint8_t(word >> 8), row[x * 3 + 2] = uint8_t(word >> 16);
    }
  }
  if (sizeOut) *sizeOut = fileSize;
  return out;
}
