/*
 * Builds a chain of smaller RGBA8 images by halving the previous one, each pixel being the
 * rounded-down average of the source pixels it covers. Mips_Build drives the chain: it lets
 * Mips_Halve write into one of two scratch buffers, hands the result to the callback and then
 * reads it as the next source. Level 0 belongs to the caller and is only read.
 */
#include "gfx/device/mips.h"

#include <algorithm>
#include <cstring>

#include "core/memory_manager.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Per-channel averages of packed RGBA8 words, two channels at a time in 16-bit lanes.
inline uint32_t Average2(uint32_t a, uint32_t b) {
  // Two bytes add up to at most 510, which fits a 16-bit lane. The shift moves a bit of the upper
  // lane into the lower one, and the final mask removes it.
  const uint32_t lo = ((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) >> 1;
  const uint32_t hi = (((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu)) >> 1;
  return (lo & 0x00FF00FFu) | ((hi & 0x00FF00FFu) << 8);
}
inline uint32_t Average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // Adding all four before the shift rounds once: 0, 1, 1, 2 give 1, where averaging pairs would
  // give 0.
  const uint32_t lo = ((a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu)) >> 2;
  const uint32_t hi =
      (((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) + ((c >> 8) & 0x00FF00FFu) + ((d >> 8) & 0x00FF00FFu)) >> 2;
  return (lo & 0x00FF00FFu) | ((hi & 0x00FF00FFu) << 8);
}

// Pixels may sit at any byte offset (a blob's payload): load and store through memcpy.
inline uint32_t Load(const uint8_t* p, size_t i) {
  uint32_t v;
  memcpy(&v, p + 4 * i, 4);
  return v;
}
inline void Store(uint8_t* p, size_t i, uint32_t v) { memcpy(p + 4 * i, &v, 4); }

}  // namespace

int Mips_LevelCount(int width, int height) {
  // The longer side decides: 300 x 20 runs 300, 150, 75, 37, 18, 9, 4, 2, 1, so 9 levels.
  int side = std::max(width, height), levels = 1;
  while (side > 1) side /= 2, ++levels;
  return levels;
}

void Mips_Halve(const uint8_t* src, int width, int height, uint8_t* dst) {
  // An odd last row or column is dropped: width 5 gives 2 pixels, from columns 0 to 3. The source
  // needs at least two pixels.
  const int w = std::max(1, width / 2), h = std::max(1, height / 2);
  if (width == 1 || height == 1) {
    // A single row or column: pairs along it.
    const int count = w * h;
    for (int i = 0; i < count; ++i) Store(dst, i, Average2(Load(src, 2 * i), Load(src, 2 * i + 1)));
    return;
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* r0 = src + size_t(2 * y) * width * 4;
    const uint8_t* r1 = r0 + size_t(width) * 4;
    uint8_t* out = dst + size_t(y) * w * 4;
    int x = 0;
#if defined(__SSE2__)
    // Two output pixels a step: the 2 x 2 sums in 16-bit lanes, then >> 2 (rounding down).
    const __m128i zero = _mm_setzero_si128();
    // Each step reads four source pixels per row, and the bound keeps that inside the row.
    for (; x + 2 <= w; x += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + size_t(x) * 8));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + size_t(x) * 8));
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      // Regroups the column sums so that horizontal neighbours are added: pixels 0 with 1, and 2
      // with 3.
      const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
      const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(sums, 2), zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(x) * 4), packed);
    }
#endif
    // Finishes an odd last pixel, or the whole row without SSE2, with the same rounding.
    for (; x < w; ++x)
      Store(out, x, Average4(Load(r0, 2 * x), Load(r0, 2 * x + 1), Load(r1, 2 * x), Load(r1, 2 * x + 1)));
  }
}

void Mips_Build(const uint8_t* level0, int width, int height, int levels, MipLevelFn level, void* context) {
  if (levels < 2 || width < 1 || height < 1 || (width == 1 && height == 1)) return;
  int w = std::max(1, width / 2), h = std::max(1, height / 2);
  // Sized for level 1, the largest level written, so later ones fit too.
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
  auto* scratch0 = static_cast<uint8_t*>(MemoryManager::AllocChecked(bytes, __FILE__, __LINE__));
  auto* scratch1 = static_cast<uint8_t*>(MemoryManager::AllocChecked(bytes, __FILE__, __LINE__));
  if (!scratch0 || !scratch1) {
    MemoryManager::Free(scratch0);
    MemoryManager::Free(scratch1);
    return;
  }
  const uint8_t* src = level0;
  int sw = width, sh = height;
  uint8_t* buffers[2] = {scratch0, scratch1};
  for (int k = 1; k < levels; ++k) {
    // Alternating buffers keeps source and destination apart. The callback must use or copy its
    // pixels before returning, as the buffers are reused and then freed.
    uint8_t* dst = buffers[k & 1];
    Mips_Halve(src, sw, sh, dst);
    w = std::max(1, sw / 2);
    h = std::max(1, sh / 2);
    if (level) level(context, k, dst, w, h);
    // Stops here even if more levels were asked for, since a single pixel has no pair to average.
    if (w == 1 && h == 1) break;
    src = dst;
    sw = w;
    sh = h;
  }
  MemoryManager::Free(scratch0);
  MemoryManager::Free(scratch1);
}
