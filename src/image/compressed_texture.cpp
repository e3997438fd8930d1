/*
 * Decodes PVRTC and ETC1 data into 32-bit pixels, and also reorders texels between interleaved and
 * linear layouts and allocates PVR texture buffers. The two PVRTC decoders share the colour,
 * modulation and blending steps; one works texel by texel, the other patch by patch, and both fill
 * the whole block area before cropping it to the image. ETC1 blocks are written straight into the
 * output, with a scratch image for sides under 4. The decoders check dimensions and data size
 * before they write a pixel, and they report failure by false or -1.
 */
#include "image/compressed_texture.h"

#include "image/image.h"
#include "image/image_internal.h"

#include <algorithm>
#include <vector>

using namespace image_internal;

namespace {

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 6 & 5 leaves 4. Zero would pass that
// test, hence v > 0.
bool IsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// --- PVRTC ---------------------------------------------------------------------------------------

struct PvrtcLayout {
  int wordW, wordH;  // texels per block
  int countX, countY;  // blocks across and down
};

// Fills l and answers whether the data can be decoded. Counts must be powers of two because
// TwiddleUV interleaves their bits and would otherwise give indices past the last block.
bool Layout(int width, int height, bool twoBit, size_t size, PvrtcLayout* l) {
  if (width <= 0 || height <= 0 || !SizeAllowed(width, height)) return false;
  l->wordW = twoBit ? 8 : 4;
  l->wordH = 4;
  // At least two blocks each way, so even a 4 x 4 image at 4 bits per texel needs 2 x 2 x 8 = 32
  // bytes.
  l->countX = std::max(2, width / l->wordW);
  l->countY = std::max(2, height / l->wordH);
  // The decoded area must cover the image; wider images than the blocks describe are refused.
  if (!IsPowerOfTwo(l->countX) || !IsPowerOfTwo(l->countY)) return false;
  // The divisions above round down: width 10 gives 2 blocks of 4, covering only 8 texels, and is
  // refused. Width 6 passes, because the minimum of 2 blocks covers it.
  if (int64_t(l->countX) * l->wordW < width || int64_t(l->countY) * l->wordH < height) return false;
  return size >= size_t(l->countX) * size_t(l->countY) * 8;
}

// Block (x, y) in twiddled order: y bits even, x bits odd up to the smaller count, the rest of
// the larger coordinate above them.
uint32_t TwiddleUV(uint32_t countY, uint32_t countX, uint32_t y, uint32_t x) {
  // With 4 blocks across, 2 down, x = 3 and y = 1, the loop interleaves one bit of each into 3.
  // The remaining x bit then adds 4, giving 7, the last of the 8 blocks.
  uint32_t twiddled = 0, bit = 1, dst = 1, shift = 0;
  const uint32_t minDim = std::min(countX, countY);
  uint32_t rest = countY < countX ? x : y;
  while (bit < minDim) {
    if (y & bit) twiddled |= dst;
    if (x & bit) twiddled |= dst << 1;
    bit <<= 1;
    dst <<= 2;
    ++shift;
  }
  return twiddled | ((rest >> shift) << (2 * shift));
}

// Coordinates wrap round the texture edges. The second modulo handles negatives: with 4 blocks
// across, x = -1 becomes -1 + 4 = 3.
const uint8_t* BlockAt(const uint8_t* blocks, const PvrtcLayout& l, int x, int y) {
  x = ((x % l.countX) + l.countX) % l.countX;
  y = ((y % l.countY) + l.countY) % l.countY;
  return blocks + size_t(TwiddleUV(uint32_t(l.countY), uint32_t(l.countX), uint32_t(y),
                                   uint32_t(x))) * 8;
}

uint32_t Word(const uint8_t* p) { return ReadU32(p); }

// At 4 bits per texel the grid already holds weights; at 2 it holds codes 0 to 3 that kRep turns
// into weights. Callers keep x and y one step inside the filled grid, because a gap reads its
// direct neighbours.
int ModulationWeight(const int values[16][8], const int modes[16][8], int x, int y, bool twoBit) {
  if (!twoBit) return values[x][y];
  static constexpr int kRep[4] = {0, 3, 5, 8};
  // Texels with x + y even are stored, the others are gaps. Block sides are even, so this parity
  // holds across the whole grid and each neighbour of a gap has a stored code.
  if (modes[x][y] == 0 || ((x ^ y) & 1) == 0) return kRep[values[x][y]];
  switch (modes[x][y]) {
    case 1:  // horizontal and vertical neighbours
      return (kRep[values[x][y - 1]] + kRep[values[x][y + 1]] + kRep[values[x - 1][y]] +
              kRep[values[x + 1][y]] + 2) / 4;
    case 2:  // horizontal only
      return (kRep[values[x - 1][y]] + kRep[values[x + 1][y]] + 1) / 2;
    default:  // vertical only
      return (kRep[values[x][y - 1]] + kRep[values[x][y + 1]] + 1) / 2;
  }
}

// Blends in eighths: 80 and 160 at weight 3 give (400 + 480) / 8 = 110. Ordinary weights stop at
// 8, so a value above 10 can carry the punch-through mark: 14 means weight 4 with alpha 0.
void Mix(const int a[4], const int b[4], int weight, uint8_t* out) {
  const bool punch = weight > 10;
  if (punch) weight -= 10;
  for (int c = 0; c < 4; ++c) out[c] = uint8_t((a[c] * (8 - weight) + b[c] * weight) / 8);
  if (punch) out[3] = 0;
}

// Copies the decoded area (countX x wordW wide) into the caller's width x height pixels.
void Crop(const std::vector<uint8_t>& full, int fullW, int width, int height, uint8_t* out) {
  // Rows are copied singly because the two images differ in row length. Layout has already made
  // sure that the decoded area is at least width x height.
  for (int y = 0; y < height; ++y) {
    std::memcpy(out + size_t(y) * width * 4, full.data() + size_t(y) * fullW * 4,
                size_t(width) * 4);
  }
}

// --- ETC1 ----------------------------------------------------------------------------------------

constexpr int kEtcModifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},  {13, 42},
                                     {18, 60}, {24, 80}, {33, 106}, {47, 183}};

uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Decodes one block into 4 x 4 B, G, R, A texels at out with the given row stride (in pixels),
// writing only the texels inside maxW x maxH.
void DecodeEtcBlock(const uint8_t* b, uint8_t* out, int stride, int maxW, int maxH) {
  // Both halves are assembled with the first byte highest, whatever the machine's byte order, so
  // the bit positions below hold everywhere.
  const uint32_t hi = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  const uint32_t lo = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
  const bool diff = hi & 2, flip = hi & 1;
  int base[2][3];
  for (int c = 0; c < 3; ++c) {
    const int shift = 24 - 8 * c;  // red in bits 31-24, green 23-16, blue 15-8
    const int field = int((hi >> shift) & 0xFF);
    if (diff) {
      // Five bits of base and a signed three-bit step to the second base. Field 0x87 gives v1 = 16
      // and d = 7 - 8 = -1, so v2 = 15; widened to 8 bits they are 132 and 123.
      const int v1 = field >> 3;
      int d = field & 7;
      if (d >= 4) d -= 8;
      const int v2 = (v1 + d) & 31;
      base[0][c] = (v1 << 3) | (v1 >> 2);
      base[1][c] = (v2 << 3) | (v2 >> 2);
    } else {
      // Multiplying by 17 repeats the four bits: 10 becomes 170, which is 0xAA.
      base[0][c] = (field >> 4) * 17;
      base[1][c] = (field & 15) * 17;
    }
  }
  const int table[2] = {int((hi >> 5) & 7), int((hi >> 2) & 7)};
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      // Blocks on the right and bottom edges may reach past the image; those texels are skipped.
      if (x >= maxW || y >= maxH) continue;
      // With flip set the halves are top and bottom, otherwise left and right. Each half has its
      // own base colour and modifier table.
      const int sub = flip ? (y >= 2) : (x >= 2);
      // Indices run down the columns, so texel x = 1, y = 2 uses bit 6 for the size of the
      // modifier and bit 22 for its sign.
      const int bit = x * 4 + y;
      const int index = int(((lo >> (bit + 16)) & 1) << 1 | ((lo >> bit) & 1));
      const int mag = kEtcModifiers[table[sub]][index & 1];
      const int mod = index & 2 ? -mag : mag;
      uint8_t* p = out + (size_t(y) * stride + x) * 4;
      p[0] = Clamp255(base[sub][2] + mod);
      p[1] = Clamp255(base[sub][1] + mod);
      p[2] = Clamp255(base[sub][0] + mod);
      p[3] = 255;
    }
  }
}

}  // namespace

// Uses the same block counts as Layout but validates nothing: 16 x 16 texels take 128 bytes at 4
// bits and 64 at 2.
size_t PVRTC_DataSize(int width, int height, bool twoBit) {
  const int ww = twoBit ? 8 : 4;
  return size_t(std::max(2, width / ww)) * size_t(std::max(2, height / 4)) * 8;
}

// Brings both colours to a common range, 0 to 31 for colour and 0 to 15 for alpha, so they can be
// interpolated together. Narrow channels are widened by repeating their top bits.
void PVRTC_UnpackColours(const uint8_t block[8], int a[4], int b[4]) {
  const uint32_t c = Word(block + 4);
  if (c & 0x8000u) {  // opaque A: 5, 5, 4 bits (its last blue bit is the mode flag)
    a[0] = int((c >> 10) & 31);
    a[1] = int((c >> 5) & 31);
    a[2] = int((c & 0x1E) | ((c & 0x1E) >> 4));
    a[3] = 15;
  } else {  // translucent A: 3-bit alpha, 4, 4, 3 bits
    // The four bits move up one place and their top bit fills the gap: 9 becomes 18 + 1 = 19.
    a[0] = int(((c & 0xF00) >> 7) | ((c & 0xF00) >> 11));
    a[1] = int(((c & 0xF0) >> 3) | ((c & 0xF0) >> 7));
    // Three bits move up two places and their top two fill in below: 5 becomes 20 + 2 = 22.
    a[2] = int(((c & 0xE) << 1) | ((c & 0xE) >> 2));
    // The three alpha bits land in bits 3 to 1, so the largest translucent alpha is 14 and only
    // the opaque form reaches 15.
    a[3] = int((c & 0x7000) >> 11);
  }
  if (c & 0x80000000u) {  // opaque B: 5, 5, 5 bits
    b[0] = int((c >> 26) & 31);
    b[1] = int((c >> 21) & 31);
    b[2] = int((c >> 16) & 31);
    b[3] = 15;
  } else {  // translucent B: 3-bit alpha, 4, 4, 4 bits
    b[0] = int(((c & 0xF000000) >> 23) | ((c & 0xF000000) >> 27));
    b[1] = int(((c & 0xF00000) >> 19) | ((c & 0xF00000) >> 23));
    b[2] = int(((c & 0xF0000) >> 15) | ((c & 0xF0000) >> 19));
    b[3] = int((c & 0x70000000) >> 27);
  }
}

// Writes one block into the shared grid, indexed [x][y], at the given offset. values receives
// weights at 4 bits per texel and codes at 2; ModulationWeight relies on this difference.
void PVRTC_UnpackModulation(const uint8_t block[8], bool twoBit, int offsetX, int offsetY,
                            int values[16][8], int modes[16][8]) {
  uint32_t mode = Word(block + 4) & 1;
  uint32_t bits = Word(block);
  if (!twoBit) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x, bits >>= 2) {
        // In the standard mode v * 3 gives 0, 3, 6, 9, and taking one off the last two yields 5
        // and 8.
        const int v = int(bits & 3);
        // Standard weights 0, 3, 5, 8; punch-through 0, 4, 4 + alpha 0 (marked by +10), 8.
        values[x + offsetX][y + offsetY] = mode ? (v == 1 ? 4 : v == 2 ? 14 : v == 3 ? 8 : 0)
                                                : (v * 3 > 3 ? v * 3 - 1 : v * 3);
        modes[x + offsetX][y + offsetY] = int(mode);
      }
    }
    return;
  }
  if (!mode) {  // one bit per texel, 0 or full
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x, bits >>= 1) {
        // Code 3 stands for weight 8 in kRep. Mode 0 tells ModulationWeight that the texel is
        // stored and needs no neighbours.
        values[x + offsetX][y + offsetY] = bits & 1 ? 3 : 0;
        modes[x + offsetX][y + offsetY] = 0;
      }
    }
    return;
  }
  // Two bits for every other texel; the rest are interpolated. The first stored texel's low bit
  // picks horizontal-and-vertical (clear) or, with the centre texel's low bit, vertical-only or
  // horizontal-only; both borrowed bits are then refilled from their neighbours.
  if (bits & 1) {
    // Bit 20 has to be read for the mode before the next lines replace it with bit 21. If bit 0 is
    // clear, mode stays 1 and bit 20 remains ordinary data.
    mode = bits & (1u << 20) ? 3 : 2;
    if (bits & (1u << 21)) bits |= 1u << 20;
    else bits &= ~(1u << 20);
  }
  // Bit 0 only selected the mode, so the first texel is left with code 0 or 3.
  if (bits & 2) bits |= 1;
  else bits &= ~1u;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      modes[x + offsetX][y + offsetY] = int(mode);
      // Only half of the 32 texels take bits, two each, which uses up the word exactly.
      if (((x ^ y) & 1) == 0) {
        values[x + offsetX][y + offsetY] = int(bits & 3);
        bits >>= 2;
      } else {
        // A placeholder; ModulationWeight computes these texels from their neighbours and does not
        // read it.
        values[x + offsetX][y + offsetY] = 0;
      }
    }
  }
}

// Blends the colours of the upper left, upper right, lower left and lower right blocks at texel
// (x, y) of the patch between their centres.
void PVRTC_InterpolateColours(const int p[4], const int q[4], const int r[4], const int s[4],
                              bool twoBit, int x, int y, int out[4]) {
  const int ww = twoBit ? 8 : 4, wh = 4;
  for (int c = 0; c < 4; ++c) {
    const int v = p[c] * (ww - x) * (wh - y) + q[c] * x * (wh - y) + r[c] * (ww - x) * y +
                  s[c] * x * y;  // scaled by ww x wh: 16 or 32
    // Removes the scale and widens to 8 bits in one step. At 4 bits per texel a full colour of 31
    // gives v = 496 and 7 + 248 = 255; a full alpha of 15 gives v = 240 and 15 + 240 = 255.
    if (twoBit) out[c] = c == 3 ? (v >> 5) + (v >> 1) : (v >> 7) + (v >> 2);
    else out[c] = c == 3 ? (v >> 4) + v : (v >> 6) + (v >> 1);
  }
}

bool PVRTC_Decompress(const void* data, size_t size, bool twoBit, int width, int height,
                      uint8_t* out) {
  PvrtcLayout l;
  if (!data || !out || !Layout(width, height, twoBit, size, &l)) return false;
  const auto* blocks = static_cast<const uint8_t*>(data);
  const int fullW = l.countX * l.wordW, fullH = l.countY * l.wordH;
  std::vector<uint8_t> full(size_t(fullW) * fullH * 4);
  // Room for 2 x 2 blocks of the wider 8 x 4 kind; at 4 bits per texel only the first 8 columns
  // are used.
  int values[16][8], modes[16][8];
  // Texel by texel: the four blocks whose centres surround it give the colours; its own block
  // and (at 2 bpp) its neighbours give the modulation, through a grid of the 3 x 3 blocks around.
  for (int py = 0; py < fullH; ++py) {
    for (int px = 0; px < fullW; ++px) {
      // A block's colours belong to its centre, so positions are measured from half a block in.
      const int gx = px - l.wordW / 2, gy = py - l.wordH / 2;
      // Adding the full size before dividing makes the division round down for negatives. With
      // fullW 8 and blocks 4 wide, px = 0 gives gx = -2, bx = 6 / 4 - 2 = -1 and fx = 2; BlockAt
      // wraps the -1.
      const int bx = (gx + fullW) / l.wordW - l.countX, by = (gy + fullH) / l.wordH - l.countY;
      const int fx = gx - bx * l.wordW, fy = gy - by * l.wordH;
      int ca[4][4], cb[4][4];
      PVRTC_UnpackColours(BlockAt(blocks, l, bx, by), ca[0], cb[0]);
      PVRTC_UnpackColours(BlockAt(blocks, l, bx + 1, by), ca[1], cb[1]);
      PVRTC_UnpackColours(BlockAt(blocks, l, bx, by + 1), ca[2], cb[2]);
      PVRTC_UnpackColours(BlockAt(blocks, l, bx + 1, by + 1), ca[3], cb[3]);
      int a[4], b[4];
      PVRTC_InterpolateColours(ca[0], ca[1], ca[2], ca[3], twoBit, fx, fy, a);
      PVRTC_InterpolateColours(cb[0], cb[1], cb[2], cb[3], twoBit, fx, fy, b);
      // The texel's block and its neighbours, placed so that the texel sits at grid (4..11, 2..5)
      // or (2..5, 2..5) like in the patch decoder.
      const int ox = px / l.wordW, oy = py / l.wordH;
      const int tx = px % l.wordW, ty = py % l.wordH;
      // A texel in the left or upper half of its block needs the previous block in the grid. At 2
      // bits per texel tx = 1 lands in column 9, so its neighbours in columns 8 and 10 are
      // present.
      const int sx = tx < l.wordW / 2 ? 1 : 0, sy = ty < l.wordH / 2 ? 1 : 0;
      for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
          PVRTC_UnpackModulation(BlockAt(blocks, l, ox - sx + i, oy - sy + j), twoBit,
                                 i * l.wordW, j * l.wordH, values, modes);
        }
      }
      const int w = ModulationWeight(values, modes, tx + sx * l.wordW, ty + sy * l.wordH, twoBit);
      Mix(a, b, w, &full[(size_t(py) * fullW + px) * 4]);
    }
  }
  Crop(full, fullW, width, height, out);
  return true;
}

// Gives the same pixels as PVRTC_Decompress, but unpacks the four blocks once per patch instead of
// once per texel.
bool PVRTC_DecompressBlocks(const void* data, size_t size, bool twoBit, int width, int height,
                            uint8_t* out) {
  PvrtcLayout l;
  if (!data || !out || !Layout(width, height, twoBit, size, &l)) return false;
  const auto* blocks = static_cast<const uint8_t*>(data);
  const int fullW = l.countX * l.wordW, fullH = l.countY * l.wordH;
  std::vector<uint8_t> full(size_t(fullW) * fullH * 4);
  int values[16][8], modes[16][8];
  // Each patch runs from the centre of block P = (x, y) to the centre of S = (x + 1, y + 1).
  for (int y = 0; y < l.countY; ++y) {
    for (int x = 0; x < l.countX; ++x) {
      // The order matters: bit 0 of k selects the column and bit 1 the row when the modulation is
      // placed below.
      const uint8_t* pqrs[4] = {BlockAt(blocks, l, x, y), BlockAt(blocks, l, x + 1, y),
                                BlockAt(blocks, l, x, y + 1), BlockAt(blocks, l, x + 1, y + 1)};
      int ca[4][4], cb[4][4];
      for (int k = 0; k < 4; ++k) {
        PVRTC_UnpackColours(pqrs[k], ca[k], cb[k]);
        PVRTC_UnpackModulation(pqrs[k], twoBit, (k & 1) * l.wordW, (k >> 1) * l.wordH, values,
                               modes);
      }
      for (int ty = 0; ty < l.wordH; ++ty) {
        for (int tx = 0; tx < l.wordW; ++tx) {
          int a[4], b[4];
          PVRTC_InterpolateColours(ca[0], ca[1], ca[2], ca[3], twoBit, tx, ty, a);
          PVRTC_InterpolateColours(cb[0], cb[1], cb[2], cb[3], twoBit, tx, ty, b);
          const int w = ModulationWeight(values, modes, tx + l.wordW / 2, ty + l.wordH / 2, twoBit);
          // The last patch in a row or column wraps to the opposite edge: with fullW 8, x = 1 and
          // tx = 3 give 9, which becomes 1. This way each texel is written exactly once.
          const int px = (x * l.wordW + l.wordW / 2 + tx) % fullW;
          const int py = (y * l.wordH + l.wordH / 2 + ty) % fullH;
          Mix(a, b, w, &full[(size_t(py) * fullW + px) * 4]);
        }
      }
    }
  }
  Crop(full, fullW, width, height, out);
  return true;
}

// Partial blocks count as whole ones: 5 x 4 texels take two blocks, 16 bytes.
size_t ETC1_DataSize(int width, int height) {
  return size_t((width + 3) / 4) * size_t((height + 3) / 4) * 8;
}

// Writes B, G, R, A pixels and returns 0, or returns -1 without writing. Sides under 4 are refused
// here; ETC1_Decompress handles them.
int ETC1_DecodeImage(const void* data, size_t size, int width, int height, uint8_t* out) {
  if (!data || !out || width < 4 || height < 4 || !SizeAllowed(width, height) ||
      size < ETC1_DataSize(width, height)) {
    return -1;
  }
  const auto* blocks = static_cast<const uint8_t*>(data);
  const int across = (width + 3) / 4, down = (height + 3) / 4;
  for (int by = 0; by < down; ++by) {
    for (int bx = 0; bx < across; ++bx) {
      // Blocks are stored row by row. In an image 6 wide the second block may write only 6 - 4 = 2
      // columns.
      DecodeEtcBlock(blocks + (size_t(by) * across + bx) * 8,
                     out + (size_t(by) * 4 * width + size_t(bx) * 4) * 4, width,
                     std::min(4, width - bx * 4), std::min(4, height - by * 4));
    }
  }
  return 0;
}

int ETC1_Decompress(const void* data, size_t size, int* width, int* height, uint8_t* out) {
  const int w = *width, h = *height;
  if (w <= 0 || h <= 0) return -1;
  int rc;
  if (w >= 4 && h >= 4) {
    rc = ETC1_DecodeImage(data, size, w, h, out);
  } else {
    // A side under 4 still occupies one whole block, so raising it to 4 leaves the required data
    // size unchanged. Only the w x h corner is copied out.
    const int sw = std::max(w, 4), sh = std::max(h, 4);
    std::vector<uint8_t> scratch(size_t(sw) * sh * 4);
    rc = ETC1_DecodeImage(data, size, sw, sh, scratch.data());
    if (rc == 0) {
      for (int y = 0; y < h; ++y) {
        std::memcpy(out + size_t(y) * w * 4, scratch.data() + size_t(y) * sw * 4, size_t(w) * 4);
      }
    }
  }
  if (rc != 0) return rc;
  // Swapping the first and third bytes turns the decoder's B, G, R, A into R, G, B, A, and happens
  // only after success.
  for (size_t i = 0; i < size_t(w) * h; ++i) std::swap(out[i * 4], out[i * 4 + 2]);
  return 0;
}

// Spreads a over the odd bits and b over the even ones: a = 3 and b = 1 give 10 + 1 = 11.
uint32_t Texture_TwiddleIndex(uint16_t a, uint16_t b) {
  uint32_t index = 0;
  for (int k = 0; k < 16; ++k) {
    index |= uint32_t((a >> k) & 1) << (2 * k + 1);
    index |= uint32_t((b >> k) & 1) << (2 * k);
  }
  return index;
}

// Reverses Texture_TwiddleIndex: 11 splits back into 3 and 1.
void Texture_UntwiddleIndex(uint32_t index, uint16_t* a, uint16_t* b) {
  uint16_t x = 0, y = 0;
  for (int k = 0; k < 16; ++k) {
    x |= uint16_t(((index >> (2 * k + 1)) & 1) << k);
    y |= uint16_t(((index >> (2 * k)) & 1) << k);
  }
  *a = x;
  *b = y;
}

// Fills the destination element by element, repeating the source where it is smaller. The two
// buffers must not overlap, since elements are copied with memcpy.
bool Texture_TwiddleCopy(void* dst, int width, int height, const void* src, int srcWidth,
                         int srcHeight, int bytesPerElement, bool twiddled) {
  if (!dst || !src || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0 ||
      bytesPerElement <= 0 || !SizeAllowed(width, height)) {
    return false;
  }
  // TwiddleUV needs power-of-two source sides, and untwiddled coordinates have 16 bits, hence the
  // limit of 65536.
  if (twiddled && (!IsPowerOfTwo(srcWidth) || !IsPowerOfTwo(srcHeight) ||
                   width > 65536 || height > 65536)) {
    return false;
  }
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  const size_t count = size_t(width) * height;
  for (size_t i = 0; i < count; ++i) {
    size_t from;
    if (twiddled) {
      uint16_t x, y;
      // The destination index is itself read as interleaved coordinates. With a 4 x 4 source, i =
      // 5 gives x = 0 and y = 3, which TwiddleUV turns back into 5.
      Texture_UntwiddleIndex(uint32_t(i), &x, &y);
      from = TwiddleUV(uint32_t(srcHeight), uint32_t(srcWidth), y % uint32_t(srcHeight),
                       x % uint32_t(srcWidth));
    } else {
      const size_t x = i % size_t(width), y = i / size_t(width);
      from = x % size_t(srcWidth) + (y % size_t(srcHeight)) * size_t(srcWidth);
    }
    std::memcpy(d + i * bytesPerElement, s + from * bytesPerElement, size_t(bytesPerElement));
  }
  return true;
}

// Allocates a 52-byte header followed by room for the pixels, which the caller fills in. Returns
// null for arguments out of range or a total that does not fit in 32 bits.
uint8_t* PVRTexture_Alloc(int width, int height, int minWidth, int minHeight, int bitsPerPixel,
                          bool withMipmaps) {
  if (width <= 0 || height <= 0 || minWidth < 0 || minHeight < 0 || bitsPerPixel <= 0 ||
      bitsPerPixel > 128 || !SizeAllowed(width, height) ||
      !SizeAllowed(std::max(minWidth, 1), std::max(minHeight, 1))) {
    return nullptr;
  }
  uint64_t texels = 0;
  int w = width, h = height;
  do {
    // The minimum applies to each level separately: 4 x 4 with mipmaps and a minimum of 2 x 2
    // counts 16 + 4 + 4 = 24 texels, or 12 bytes at 4 bits per pixel.
    texels += uint64_t(std::max(w, minWidth)) * uint64_t(std::max(h, minHeight));
    w /= 2;
    h /= 2;
  } while (withMipmaps && (w > 0 || h > 0));
  const uint64_t dataSize = texels * uint64_t(bitsPerPixel) / 8;
  // The header stores the data size in 32 bits, so the sum is kept in 64 bits until this check.
  if (dataSize > 0xFFFFFFFFull - 52) return nullptr;
  auto* buf = static_cast<uint8_t*>(Image_Alloc(size_t(52 + dataSize), true));
  // Thirteen 32-bit words make up the 52 bytes. Height comes before width here.
  const uint32_t header[13] = {52, uint32_t(height), uint32_t(width), 0, 0, uint32_t(dataSize),
                               uint32_t(bitsPerPixel), 0, 0, 0, 0, 0, 1};
  std::memcpy(buf, header, sizeof header);
  return buf;
}
