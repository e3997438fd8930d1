// Vector shape support: stored matrices, gradient colours and textures, the textures of bitmap
// items and the decoding of the bitmaps a stream embeds.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "gfx/texture_table.h"
#include "image/image.h"
#include "sprite/vector/vector_internal.h"

namespace vector_detail {

// Turns the fills of a vector shape into textures and decodes its embedded bitmaps into four-byte
// pixels. Gradient stops are sampled into a small texel array, which is then registered, and the
// fill keeps the resulting texture id and device. The bitmap decoder picks a reader by format
// number and answers a pixel block with its size in the out parameters, or null. A negative id
// means no texture, and freeing the data gives back the ids its items and fills hold.
Matrix AffineMatrix(const float m[9]) {
  Matrix r = Matrix_Identity();
  // The 2D part is transposed: m[1] lands at (1, 0) and m[3] at (0, 1), while the translation
  // m[2], m[5] goes to row 3. m[6] to m[8] are not read.
  r.at(0, 0) = m[0], r.at(0, 1) = m[3];
  r.at(1, 0) = m[1], r.at(1, 1) = m[4];
  r.at(3, 0) = m[2], r.at(3, 1) = m[5];
  return r;
}

void VectorData_Free(VectorData* data) {
  if (!data) return;
  // Takes the id by reference so that the slot itself becomes -1; ids outside the table are only
  // reset.
  auto release = [](int32_t& id) {
    if (id >= 0 && id < Texture_Count()) Texture_Free(id);
    id = -1;
  };
  auto groups = [&](std::vector<SubshapeGroup>& list) {
    for (SubshapeGroup& g : list)
      for (auto& f : g.fills)
        if (f) release(f->textureId);
  };
  for (VectorItem& item : data->items) {
    release(item.textureId);
    groups(item.groups);
  }
  groups(data->svg.groups);
  delete data;
}

// Answers the new id, or -1 with a null device when the pixels or the size are unusable or
// creation fails.
int32_t RegisterVectorTexture(const uint8_t* pixels, int32_t width, int32_t height, GRTexture** device) {
  *device = nullptr;
  if (!pixels || width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kImageMaxPixels) return -1;
  const int32_t id = Texture_CreateFromBuffer(width, height, pixels, uint32_t(uint64_t(width) * height * 4), 6);
  if (id < 0) return -1;
  if (TextureEntry* e = Texture_Get(id)) *device = e->device;
  return id;
}

// Needs the stops in ascending ratio order, since the search stops at the first one not below the
// ratio.
uint32_t GradientColourAt(const FillStyle& fill, int32_t ratio) {
  const std::vector<GradientStop>& s = fill.stops;
  if (s.empty()) return 0;
  const int32_t r = std::clamp(ratio, 0, 255);
  if (r < s[0].ratio) return s[0].colour;
  size_t i = 1;
  while (i < s.size() && s[i].ratio < r) ++i;
  if (i >= s.size()) return s.back().colour;
  const GradientStop& p = s[i - 1];
  const GradientStop& n = s[i];
  const int64_t span = int64_t(n.ratio) - p.ratio;
  // Position between the two stops in 256ths. With stops at 0 and 255, ratio 128 gives 128 * 256 /
  // 255 = 128, so a channel going from 0 to 255 becomes 127. Two stops sharing a ratio would
  // divide by zero, so the earlier one's colour is used.
  const int64_t t = span == 0 ? 0 : ((int64_t(r) - p.ratio) * 256) / span;
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int64_t a = (p.colour >> (8 * c)) & 0xFF, b = (n.colour >> (8 * c)) & 0xFF;
    const int64_t v = (a * (256 - t)) / 256 + (b * t) / 256;
    out |= uint32_t(std::clamp<int64_t>(v, 0, 255)) << (8 * c);
  }
  return out;
}

void BuildGradientTexture(FillStyle* fill) {
  std::vector<uint32_t> texels;
  int32_t w = 0, h = 0;
  if (fill->gradientKind == 0) {
    w = 256, h = 1;
    texels.resize(256);
    for (int32_t i = 0; i < 256; ++i) texels[size_t(i)] = GradientColourAt(*fill, i);
  } else if (fill->gradientKind == 1) {
    w = h = 64;
    texels.resize(64 * 64);
    for (int32_t r = 0; r < 64; ++r)
      for (int32_t c = 0; c < 64; ++c) {
        const float x = float(c - 31), y = float(r - 31);
        // Distance from texel (31, 31), scaled so that 31 texels make 255. The corner (0, 0) gives
        // 360, which GradientColourAt clamps, so texels outside the circle take the end colour.
        const int32_t ratio = int32_t(std::sqrt(x * x + y * y) / 31.0f * 255.0f);
        texels[size_t(r) * 64 + size_t(c)] = GradientColourAt(*fill, ratio);
      }
  } else {
    // Other kinds keep the texture id and device they had.
    return;
  }
  fill->textureId = RegisterVectorTexture(reinterpret_cast<const uint8_t*>(texels.data()), w, h, &fill->device);
}

namespace {

// Copies the shared PNG reader's pixels out so that every decoder answers an Image_Alloc block.
uint8_t* DecodePng(const uint8_t* data, uint32_t size, int32_t* w, int32_t* h) {
  PNGScope scope;
  int pw = 0, ph = 0;
  const uint8_t* pixels = ReadPNG(data, size, &pw, &ph, false);
  if (!pixels || pw <= 0 || ph <= 0) return nullptr;
  const size_t bytes = size_t(pw) * size_t(ph) * 4;
  auto* out = static_cast<uint8_t*>(Image_Alloc(bytes, false));
  std::memcpy(out, pixels, bytes);
  *w = pw, *h = ph;
  return out;
}

uint8_t* DecodeJpeg(const uint8_t* data, uint32_t size, int32_t* w, int32_t* h) {
  if (!data || size == 0) return nullptr;
  int jw = 0, jh = 0;
  uint8_t* pixels = ReadJPEG(data, size, &jw, &jh);
  if (!pixels) return nullptr;
  *w = jw, *h = jh;
  return pixels;
}

// The stored size must describe a real image.
bool SizeOk(uint32_t w, uint32_t h) { return w > 0 && h > 0 && uint64_t(w) * h <= kImageMaxPixels; }

}  // namespace

// Formats 0 to 4 take their size from the decoded stream and ignore width and height; the others
// need them. The out sizes are written only when pixels are returned.
uint8_t* DecodeVectorBitmap(uint32_t format, uint32_t width, uint32_t height, const uint8_t* d1, uint32_t l1,
                            const uint8_t* d2, uint32_t l2, const uint8_t* d3, uint32_t l3, const uint8_t* tables,
                            uint32_t tablesLength, int32_t* outWidth, int32_t* outHeight) {
  switch (format) {
    case 0: {
      if (!tables || tablesLength == 0) return DecodeJpeg(d1, l1, outWidth, outHeight);
      auto* joined = static_cast<uint8_t*>(Image_Alloc(size_t(tablesLength) + l1, false));
      // The tables go first because a JPEG decoder must have read them before the scan data that
      // uses them.
      std::memcpy(joined, tables, tablesLength);
      if (l1) std::memcpy(joined + tablesLength, d1, l1);
      uint8_t* pixels = DecodeJpeg(joined, tablesLength + l1, outWidth, outHeight);
      Image_Free(joined);
      return pixels;
    }
    case 1:
      return DecodeJpeg(d1, l1, outWidth, outHeight);
    case 2: {
      uint8_t* pixels = DecodeJpeg(d1, l1, outWidth, outHeight);
      if (!pixels) return nullptr;
      const size_t count = size_t(*outWidth) * size_t(*outHeight);
      DebugOutputConsole()->Output("ZDecompressStream %d\n", int32_t(l2));
      auto* alpha = static_cast<uint8_t*>(Image_Alloc(count, true));
      uLongf got = uLongf(count);
      // Absent alpha data counts as a failed inflate, so the colours are still returned.
      const int z = d2 && l2 ? uncompress(alpha, &got, d2, uLong(l2)) : Z_DATA_ERROR;
      // A block that does not inflate (or ends early) leaves the JPEG opaque; more bytes than
      // pixels is fine.
      if (z == Z_OK || (z == Z_BUF_ERROR && got == count)) {
        DebugOutputConsole()->Output("Done ZDecompressStream\n");
        // Bounded by the bytes actually inflated; pixels past them keep the alpha the JPEG reader
        // gave.
        for (size_t i = 0; i < got; ++i) pixels[i * 4 + 3] = alpha[i];
      }
      Image_Free(alpha);
      return pixels;
    }
    case 3:
      return d1 && l1 ? DecodePng(d1, l1, outWidth, outHeight) : nullptr;
    case 4: {
      if (!d1 || !l1) return nullptr;
      int gw = 0, gh = 0;
      uint8_t* pixels = ReadGIF(d1, l1, &gw, &gh, nullptr, false);
      if (!pixels) return nullptr;
      *outWidth = gw, *outHeight = gh;
      return pixels;
    }
    case 5:
    case 8: {
      if (!SizeOk(width, height)) return nullptr;
      auto* out = static_cast<uint8_t*>(Image_Alloc(size_t(width) * height * 4, true));
      // Index rows are padded to four bytes: at width 5 the stride is 8, so row 2, column 3 is
      // read from byte 19.
      const uint64_t stride = (uint64_t(width) + 3) & ~uint64_t(3);
      for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
          const uint64_t at = r * stride + c;
          if (at >= l1) continue;  // missing indices stay transparent
          const uint64_t p = uint64_t(d1[at]) * 4;
          // The whole four-byte palette entry must exist: index 10 needs l3 to be at least 44,
          // otherwise the pixel is left as allocated.
          if (p + 4 > l3) continue;
          uint8_t* o = out + (size_t(r) * width + c) * 4;
          o[0] = d3[p + 2], o[1] = d3[p + 1], o[2] = d3[p], o[3] = d3[p + 3];
        }
      *outWidth = int32_t(width), *outHeight = int32_t(height);
      return out;
    }
    case 6:
    case 7:
    case 9: {
      if (!SizeOk(width, height)) return nullptr;
      const size_t count = size_t(width) * height;
      auto* out = static_cast<uint8_t*>(Image_Alloc(count * 4, true));
      // Short data fills only whole pixels: 10 bytes give 2, and the rest stay as allocated.
      const size_t have = std::min<size_t>(count, l1 / 4);
      for (size_t i = 0; i < have; ++i) {
        const uint8_t* s = d1 + i * 4;
        uint8_t* o = out + i * 4;
        // Swaps the first and third bytes, as the palette case does.
        o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = s[3];
      }
      *outWidth = int32_t(width), *outHeight = int32_t(height);
      return out;
    }
    default:
      return nullptr;
  }
}

}  // namespace vector_detail
