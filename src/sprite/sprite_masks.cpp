// Bounding boxes, bounding radius and collision masks.
#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/memory_manager.h"
#include "gfx/bitmap.h"
#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/vector/vector_internal.h"

namespace {

// Rounds up so that the radius never falls short of the corner: (3, 4) gives 5 and (10, 10) gives
// 15. Values past the int32 range are capped, since converting them would be undefined.
int32_t CornerDistance(int64_t dx, int64_t dy) {
  const double d = std::ceil(double(std::sqrt(float(dx * dx + dy * dy))));
  return d >= 2147483647.0 ? 2147483647 : int32_t(d);
}

// Alpha is the top byte of a pixel, which lets FillPreciseMask compare whole pixels instead of
// extracting it.
inline uint8_t AlphaOf(uint32_t pixel) { return uint8_t(pixel >> 24); }

// Opaque bounds of a bitmap above an alpha threshold; false (and (0, 0, 0, 0)) when none. Each row
// is scanned from both ends and stops at its first solid pixel.
bool BoundsAbove(const CBitmap32* b, uint8_t threshold, float out[4]) {
  // Left and top start past the end and right and bottom at -1, so the first solid row sets all
  // four, and `r` still below 0 at the end means that no pixel was solid.
  int32_t l = b->width, t = b->height, r = -1, bt = -1;
  for (int32_t y = 0; y < b->height; ++y) {
    const uint32_t* row = b->pixels + size_t(y) * size_t(b->width);
    int32_t x = 0;
    while (x < b->width && AlphaOf(row[x]) <= threshold) ++x;
    if (x == b->width) continue;
    int32_t e = b->width - 1;
    while (AlphaOf(row[e]) <= threshold) --e;
    l = std::min(l, x);
    r = std::max(r, e);
    if (t > y) t = y;
    bt = y;
  }
  if (r < 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return false;
  }
  out[0] = float(l);
  out[1] = float(t);
  out[2] = float(r);
  out[3] = float(bt);
  return true;
}

// Masks larger than this are not built: such a box comes from a script's absurd values, and the
// sprite then collides as a plain box.
constexpr int64_t kMaxMaskBytes = int64_t(1) << 28;

// NaN fails both comparisons and counts as out of range. As a float 2147483647 rounds up to
// 2147483648, so the strict test keeps out the first value that no longer fits.
bool InIntRange(float v) { return v > -2147483648.0f && v < 2147483647.0f; }

}  // namespace

// Bytes of one mask over the current box; 0 when the box is empty or too large for a mask.
uint32_t CSprite::MaskBytes() const {
  // The mask builders cast the edges to int32, so a box whose edges don't fit gets size 0 and no
  // mask.
  if (!InIntRange(bboxLeft) || !InIntRange(bboxTop) || !InIntRange(bboxRight) || !InIntRange(bboxBottom)) return 0;
  const int64_t size = int64_t(MaskRowBytes()) * int64_t(MaskRows());
  return size <= kMaxMaskBytes ? uint32_t(size) : 0;
}

// One bit per column, rounded up to whole bytes: a box from 0 to 9 has 10 columns and takes 2
// bytes a row. Box edges are inclusive, hence the + 1.
int32_t CSprite::MaskRowBytes() const {
  const float cols = std::trunc(bboxRight - bboxLeft + 1);
  // Written as a negated test so that a NaN width also gives 0.
  if (!(cols > 0 && cols < 2147483647.0f)) return 0;
  return int32_t((int64_t(cols) + 7) / 8);
}

// Rows follow the same rule as columns: inclusive edges, the fraction cut off, and 0 for an empty,
// NaN or huge box.
int32_t CSprite::MaskRows() const {
  const float rows = std::trunc(bboxBottom - bboxTop + 1);
  if (!(rows > 0 && rows < 2147483647.0f)) return 0;
  return int32_t(rows);
}

// Distance from the origin to the farthest corner, so a circle of this radius holds the unscaled
// sprite at any rotation. The sums run in 64 bits because an origin may lie far outside the
// sprite.
void CSprite::ComputeBoundingRadius() {
  const int64_t xo = xorigin, yo = yorigin, w = width, h = height;
  boundingRadius = std::max({CornerDistance(xo, yo), CornerDistance(xo, h - yo), CornerDistance(w - xo, h - yo),
                             CornerDistance(w - xo, yo)});
}

// Brings the box up to date for the current kind and mode. Mode 2 is a manual box and is left
// alone, though the radius is still renewed; mode 1 is the whole sprite; mode 0 is measured. Call
// it before BuildMasks, which takes the mask size from the box.
void CSprite::ComputeBoundingBox() {
  ComputeBoundingRadius();
  if (bboxMode == 2) return;
  if (!transparent || bboxMode == 1) {
    // A skeleton's box is measured from its bounds below.
    if (kind != 2) {
      bboxLeft = 0;
      bboxTop = 0;
      bboxRight = float(width - 1);
      bboxBottom = float(height - 1);
    }
  }
  // A sprite without frames has a zero box. For kind 0 nothing below changes that, since no
  // bitmaps can be made from zero frames.
  if (frameCount <= 0) {
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
  }
  if (kind == 2) {
    // Posed at the origin: its bounding boxes; without any the box stays.
    float box[4];
    const SpriteSkeletonHooks& hooks = Sprite_SkeletonHooks();
    if (bboxMode == 0 && hooks.measure && hooks.measure(this, box)) {
      bboxLeft = box[0], bboxTop = box[1], bboxRight = box[2], bboxBottom = box[3];
    }
    return;
  }
  if (kind == 1 || kind == 3) {
    // The vector data's bounds; without them the box stays.
    const vector_detail::VectorData* v = vectorData;
    const float* b = !v ? nullptr : kind == 1 ? (v->hasTimeline ? v->timeline.bounds : nullptr)
                                              : (v->hasSvg ? v->svg.bounds : nullptr);
    // Vector bounds are stored as left, right, top, bottom, not in the left, top, right, bottom
    // order used elsewhere here.
    if (b) bboxLeft = b[0], bboxRight = b[1], bboxTop = b[2], bboxBottom = b[3];
    return;
  }
  if (bboxMode != 0 || kind != 0) return;
  bool temporary = false;
  // A failed build can leave the frames made before the failure. They are measured too, and the
  // second test makes sure they are freed at the end.
  if (frameBitmaps.empty()) temporary = BuildFrameBitmaps() != 0 || !frameBitmaps.empty();
  if (!frameBitmaps.empty()) {
    // Starts inside out, so the first frame's bounds replace it.
    float box[4] = {float(width - 1), float(height - 1), 0, 0};
    for (const CBitmap32* b : frameBitmaps) {
      if (!b || !b->pixels) continue;
      float r[4];
      // The result is ignored on purpose of the union: a frame with no visible pixel reports (0,
      // 0, 0, 0) and so stretches the box to the top left corner. SetCollisionMask skips such
      // frames instead.
      BoundsAbove(b, 0, r);
      box[0] = std::min(box[0], r[0]);
      box[1] = std::min(box[1], r[1]);
      box[2] = std::max(box[2], r[2]);
      box[3] = std::max(box[3], r[3]);
    }
    bboxLeft = box[0];
    bboxTop = box[1];
    bboxRight = box[2];
    bboxBottom = box[3];
  }
  if (temporary) FreeFrameBitmaps();
}

// Grows the measured box by the newest frame alone, without scanning the earlier ones again. It
// can't shrink the box, and manual or full boxes are left alone.
void CSprite::ExtendBBoxByLastFrame() {
  if (bboxMode != 0 || frameBitmaps.empty() || !frameBitmaps.back() || !frameBitmaps.back()->pixels) return;
  float r[4];
  BoundsAbove(frameBitmaps.back(), 0, r);
  bboxLeft = std::min(bboxLeft, r[0]);
  bboxTop = std::min(bboxTop, r[1]);
  bboxRight = std::max(bboxRight, r[2]);
  bboxBottom = std::max(bboxBottom, r[3]);
}

// Frees the mask bytes only when they belong to this sprite; otherwise the pointers are just
// dropped. Calling it twice does no harm, because the list is empty the second time.
void CSprite::FreeMasks() {
  if (ownsMaskData) {
    for (SpriteMask& m : masks) MemoryManager::Free(m.data);
  }
  masks.clear();
  ownsMaskData = false;
}

namespace {

// Fills one mask from a bitmap: bit set where alpha is above `threshold`. Pixels are addressed as
// the box's rows in a sprite-wide grid (index = left + (top + r) * spriteWidth + column); indices
// outside the bitmap read as clear.
void FillPreciseMask(uint8_t* mask, int32_t rowBytes, int32_t rows, int32_t left, int32_t top, int32_t spriteWidth,
                     const CBitmap32* b, uint8_t threshold) {
  // Whole bytes are written, so the spare bits at a row's end take the next pixels of the grid.
  // With a sprite 10 wide and a box from 0 to 9, bits 10 to 15 of a row hold the start of the next
  // one. MaskPixelSet rejects those columns by the box.
  const int64_t count = int64_t(b->width) * int64_t(b->height);
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* out = mask + size_t(r) * size_t(rowBytes);
    const int64_t start = int64_t(left) + (int64_t(top) + r) * int64_t(spriteWidth);
    // The fast path reads rowBytes * 8 pixels without checks, so the entire run, spare bits
    // included, must lie inside the bitmap. Other rows take the checked loop below.
    if (start >= 0 && start + int64_t(rowBytes) * 8 <= count) {
      // alpha > threshold  <=>  pixel > threshold:FFFFFF, one compare per pixel.
      const uint32_t limit = uint32_t(threshold) << 24 | 0xFFFFFFu;
      const uint32_t* p = b->pixels + start;
#ifdef __SSE2__
      // Four pixels a compare; the lane bits come out first-pixel-lowest and are reversed.
      static constexpr uint8_t kReverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
      // SSE2 compares 32-bit lanes as signed numbers. Flipping the top bit of both sides makes the
      // signed order match the unsigned one; without it, pixels with alpha 128 or more would count
      // as negative.
      const __m128i bias = _mm_set1_epi32(int32_t(0x80000000u));
      const __m128i lim = _mm_xor_si128(_mm_set1_epi32(int32_t(limit)), bias);
      for (int32_t k = 0; k < rowBytes; ++k, p += 8) {
        const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bias);
        const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), bias);
        const int m0 = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(a, lim)));
        const int m1 = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(c, lim)));
        // The leftmost pixel belongs in the highest bit. If just the first of the eight is solid,
        // m0 is 1, kReverse4 turns it into 8, and the byte becomes 0x80.
        out[k] = uint8_t(kReverse4[m0] << 4 | kReverse4[m1]);
      }
#else
      for (int32_t k = 0; k < rowBytes; ++k, p += 8) {
        uint32_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) byte |= uint32_t(p[bit] > limit) << (7 - bit);
        out[k] = uint8_t(byte);
      }
#endif
      continue;
    }
    for (int32_t k = 0; k < rowBytes; ++k) {
      uint8_t byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        const int64_t i = start + int64_t(k) * 8 + bit;
        if (i >= 0 && i < count && AlphaOf(b->pixels[i]) > threshold) byte |= uint8_t(0x80 >> bit);
      }
      out[k] = byte;
    }
  }
}

}  // namespace

// Rebuilds one mask per frame from the frame bitmaps, for the current box. Old masks are freed
// first, so a sprite that fails the tests below ends with none of its own.
void CSprite::BuildMasks() {
  FreeMasks();
  if (collisionKind != 1 || !transparent || frameCount <= 0 || kind != 0 || frameBitmaps.empty()) return;
  // Page entries that the sprite does not own mean shared texture pages; no masks are built for
  // those here.
  if (hasPageEntries && !ownsEntries) return;
  const int32_t rowBytes = MaskRowBytes(), rows = MaskRows();
  const uint32_t size = MaskBytes();
  masks.resize(size_t(frameCount));
  for (int32_t k = 0; k < frameCount; ++k) {
    SpriteMask& m = masks[k];
    // Size 0 leaves the data null, which MaskPixelSet treats as a plain box.
    m.size = size;
    m.data = size ? static_cast<uint8_t*>(MemoryManager::AllocChecked(size, "sprite mask", __LINE__, true)) : nullptr;
    const CBitmap32* b = size_t(k) < frameBitmaps.size() ? frameBitmaps[k] : nullptr;
    if (m.data && b && b->pixels)
      FillPreciseMask(m.data, rowBytes, rows, int32_t(bboxLeft), int32_t(bboxTop), width, b, 0);
  }
  ownsMaskData = true;
}

// Has an effect in manual mode alone. The masks must follow, since their size and starting pixel
// come from the box.
void CSprite::SetManualBBox(float left, float top, float right, float bottom) {
  if (bboxMode != 2) return;
  // Avoids rebuilding all masks when the box is set again to the same values.
  if (left == bboxLeft && top == bboxTop && right == bboxRight && bottom == bboxBottom) return;
  bboxLeft = left;
  bboxTop = top;
  bboxRight = right;
  bboxBottom = bottom;
  BuildMasks();
}

// Sets box and masks in one go. Mode 0 measures the box with `tolerance` as the alpha threshold, 1
// takes the whole sprite, and any other uses the given edges. Shape 0 is precise, 1 builds no
// masks, 2 is an ellipse and any other a diamond. Sprites on shared pages lose their own masks and
// keep their box.
void CSprite::SetCollisionMask(bool separateMasks, int32_t mode, float left, float top, float right, float bottom,
                               int32_t shape, int32_t tolerance) {
  if (kind != 0) return;
  FreeMasks();
  if (hasPageEntries && !ownsEntries) return;
  const uint8_t threshold = uint8_t(std::clamp(tolerance, 0, 255));
  std::vector<CBitmap32*> temporary;
  const bool ownBitmaps = !frameBitmaps.empty();
  // Pixels are needed to measure a box or to build masks. Shape 1 with a given or full box does
  // neither, so the costly read-back from the textures is skipped.
  if (!ownBitmaps && !(shape == 1 && mode != 0)) {
    for (int32_t i = 0; i < frameCount; ++i) temporary.push_back(GenerateBitmapDataForFrame(this, i));
  }
  const std::vector<CBitmap32*>& bitmaps = ownBitmaps ? frameBitmaps : temporary;
  bboxMode = mode;
  if (mode == 0) {
    float box[4] = {3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    bool found = false;
    for (size_t k = 0; k < bitmaps.size(); ++k) {
      const CBitmap32* b = bitmaps[k];
      if (!b || !b->pixels) continue;
      // Frames without a pixel above the threshold don't take part, so an empty frame can't pull
      // the box to the corner.
      float r[4];
      if (!BoundsAbove(b, threshold, r)) continue;
      found = true;
      box[0] = std::min(box[0], r[0]);
      box[1] = std::min(box[1], r[1]);
      box[2] = std::max(box[2], r[2]);
      box[3] = std::max(box[3], r[3]);
    }
    if (!found) box[0] = box[1] = box[2] = box[3] = 0;
    bboxLeft = box[0];
    bboxTop = box[1];
    bboxRight = box[2];
    bboxBottom = box[3];
    // Own pages are trimmed to each frame's visible pixels.
    if (ownsEntries && ownBitmaps) {
      for (size_t k = 0; k < pageEntries.size() && k < frameBitmaps.size(); ++k) {
        TexturePageEntry* e = pageEntries[k];
        const CBitmap32* b = frameBitmaps[k];
        if (!e || !b || !b->pixels) continue;
        float r[4];
        // Uses alpha above 0 rather than the tolerance, so faint pixels that don't collide are
        // still drawn.
        const bool any = BoundsAbove(b, 0, r);
        const int16_t x = any ? int16_t(r[0]) : 0, y = any ? int16_t(r[1]) : 0;
        // An empty frame keeps a 1 x 1 area, because GenerateBitmapDataForFrame refuses entries of
        // zero size.
        const int16_t w = any ? int16_t(r[2] - r[0] + 1) : 1, h = any ? int16_t(r[3] - r[1] + 1) : 1;
        // sourceX - offsetX is where the untrimmed frame starts on its texture, and x is added to
        // that. Visible columns 5 to 20 of a frame at 0 give source 5, offset 5 and width 16. A
        // second call computes 5 + 5 - 5 and changes nothing.
        e->sourceX = int16_t(e->sourceX + x - e->offsetX);
        e->sourceY = int16_t(e->sourceY + y - e->offsetY);
        e->offsetX = x;
        e->offsetY = y;
        e->cropWidth = e->sourceWidth = w;
        e->cropHeight = e->sourceHeight = h;
      }
    }
  } else if (mode == 1) {
    bboxLeft = 0;
    bboxTop = 0;
    bboxRight = float(width - 1);
    bboxBottom = float(height - 1);
  } else {
    if (shape == 2 || shape == 3) {
      bboxLeft = left;
      bboxTop = top;
      bboxRight = right;
      bboxBottom = bottom;
    } else {
      // These shapes keep the box within the sprite's pixels, whereas ellipse and diamond boxes
      // may reach beyond it. The inner max keeps the upper limit from dropping below 0, which
      // clamp does not allow.
      bboxLeft = std::clamp(left, 0.0f, float(std::max(width - 1, 0)));
      bboxRight = std::clamp(right, 0.0f, float(std::max(width - 1, 0)));
      bboxTop = std::clamp(top, 0.0f, float(std::max(height - 1, 0)));
      bboxBottom = std::clamp(bottom, 0.0f, float(std::max(height - 1, 0)));
    }
  }
  if (shape != 1 && frameCount > 0) {
    const int32_t rowBytes = MaskRowBytes(), rows = MaskRows();
    const uint32_t size = MaskBytes();
    masks.resize(size_t(frameCount));
    const float cx = (bboxLeft + bboxRight) / 2, cy = (bboxTop + bboxBottom) / 2;
    // The extra half reaches the outer edge of the border pixels. A box from 0 to 9 has centre 4.5
    // and radius 5, so column 0 lies at -0.9. In row 4 that gives 0.81 + 0.01, inside the ellipse;
    // in row 0 it gives 1.62, outside.
    const float rx = cx - bboxLeft + 0.5f, ry = cy - bboxTop + 0.5f;
    for (int32_t k = 0; k < frameCount; ++k) {
      SpriteMask& m = masks[k];
      m.size = size;
      m.data = size ? static_cast<uint8_t*>(MemoryManager::AllocChecked(size, "sprite mask", __LINE__, true)) : nullptr;
      if (!m.data) continue;
      if (shape == 0) {
        const CBitmap32* b = size_t(k) < bitmaps.size() ? bitmaps[k] : nullptr;
        if (b && b->pixels)
          FillPreciseMask(m.data, rowBytes, rows, int32_t(bboxLeft), int32_t(bboxTop), width, b, threshold);
      } else if (rx > 0 && ry > 0) {
        const int32_t x0 = int32_t(bboxLeft), y0 = int32_t(bboxTop);
        for (int32_t y = y0; y <= int32_t(bboxBottom); ++y) {
          for (int32_t x = x0; x <= int32_t(bboxRight); ++x) {
            const float ex = (float(x) - cx) / rx, ey = (float(y) - cy) / ry;
            const bool in = shape == 2 ? ex * ex + ey * ey < 1 : std::fabs(ex) + std::fabs(ey) < 1;
            if (!in) continue;
            const int32_t col = x - x0, row = y - y0;
            // The loops run over truncated edges and can go one past the mask. From 0.5 to 9.2
            // there are trunc(9.7) = 9 rows, yet y runs from 0 to 9, so row 9 must be dropped.
            if (col < 0 || row < 0 || col >= rowBytes * 8 || row >= rows) continue;
            m.data[size_t(row) * size_t(rowBytes) + size_t(col >> 3)] |= uint8_t(0x80 >> (col & 7));
          }
        }
      }
      if (!separateMasks && k > 0 && masks[0].data) {
        for (uint32_t i = 0; i < size; ++i) m.data[i] |= masks[0].data[i];
      }
    }
    ownsMaskData = true;
  }
  // The bitmaps made for this call are freed here; the sprite's own frames are never in this list.
  for (CBitmap32* b : temporary) delete b;
}

// The sprite's own masks take precedence over the stored ones. Frame numbers wrap in both
// directions: with 4 masks, frame 5 gives mask 1 and frame -1 gives mask 3. Null means that there
// is no mask.
const uint8_t* CSprite::GetMask(int32_t frame) const {
  if (!masks.empty()) {
    if (!oneMaskPerFrame) return masks[0].data;
    int32_t i = frame % int32_t(masks.size());
    if (i < 0) i += int32_t(masks.size());
    return masks[i].data;
  }
  if (!storedMasks || storedMaskCount <= 0) return nullptr;
  if (!oneMaskPerFrame) return storedMasks;
  int32_t i = frame % storedMaskCount;
  if (i < 0) i += storedMaskCount;
  // Stored masks lie end to end in one block, each of rows times row bytes, so the box must still
  // be the one they were made for.
  return storedMasks + size_t(i) * size_t(MaskRows()) * size_t(MaskRowBytes());
}

// Takes sprite pixels, not room positions. Without a mask it answers true for any point, even
// outside the box, so the caller has to test the box itself.
bool CSprite::MaskPixelSet(int32_t px, int32_t py, const uint8_t* mask) const {
  if (!mask) return true;
  const float fx = float(px), fy = float(py);
  if (!(fx >= bboxLeft && fx <= bboxRight && fy >= bboxTop && fy <= bboxBottom)) return false;
  // Truncates the edges just as the mask builders do when they cast them to int32, so column 0
  // means the same pixel in both.
  const double dc = double(px) - std::trunc(double(bboxLeft)), dr = double(py) - std::trunc(double(bboxTop));
  // A fractional box holds fewer rows and columns than its float bounds reach.
  const int32_t rowBytes = MaskRowBytes();
  if (!(dc >= 0 && dr >= 0 && dc < double(rowBytes) * 8 && dr < double(MaskRows()))) return false;
  const uint32_t col = uint32_t(dc), row = uint32_t(dr);
  // The leftmost pixel is the highest bit: column 10 is in byte 1, shifted right by 7 - 2 = 5.
  return (mask[size_t(rowBytes) * row + (col >> 3)] >> (7 - (col & 7))) & 1;
}

// Gives the box relative to the origin after scaling, with no rotation. The right and bottom edges
// are scaled as exclusive ones, one past the last pixel: 0 to 9 at scale 2 gives 0 to 20, or 0 to
// 19 with `edgeOption`.
void CSprite::GetScaledBBox(float xscale, float yscale, float out[4], bool edgeOption) const {
  const float e = edgeOption ? 1.0f : 0.0f;
  const float ax = std::fabs(xscale), ay = std::fabs(yscale);
  const float r1 = bboxRight + 1, b1 = bboxBottom + 1;
  float l, t, r, b;
  if (nineSlice && nineSlice->enabled) {
    if (bboxLeft == 0 && bboxTop == 0 && std::trunc(r1) == std::trunc(float(width) - 1 + e) &&
        std::trunc(b1) == std::trunc(float(height) - 1 + e)) {
      l = 0;
      t = 0;
      r = r1 * ax;
      b = b1 * ay;
    } else {
      // Edges move with the slices: the corners keep their size, the middle stretches.
      auto map = [](float v, float lo, float hi, float size, float target) {
        const float loDrawn = target < lo ? target : lo;
        const float middle = std::max(target - (lo + hi), 0.0f);
        if (v <= lo) return v;
        if (v >= size - hi) return v - (size - hi) + loDrawn + middle;
        const float span = size - hi - lo;
        return span != 0 ? (v - lo) / span * middle + loDrawn : loDrawn;
      };
      const float W = float(width) * ax, H = float(height) * ay;
      const NineSlice& n = *nineSlice;
      l = std::min(map(bboxLeft, float(n.left), float(n.right), float(width), W), W);
      r = std::min(map(r1, float(n.left), float(n.right), float(width), W), W);
      t = std::min(map(bboxTop, float(n.top), float(n.bottom), float(height), H), H);
      b = std::min(map(b1, float(n.top), float(n.bottom), float(height), H), H);
    }
    // The origin scales evenly and is not moved with the slices.
    l -= float(xorigin) * ax;
    r -= float(xorigin) * ax;
    t -= float(yorigin) * ay;
    b -= float(yorigin) * ay;
  } else {
    l = (bboxLeft - float(xorigin)) * ax;
    t = (bboxTop - float(yorigin)) * ay;
    r = (r1 - float(xorigin)) * ax;
    b = (b1 - float(yorigin)) * ay;
  }
  // Everything above used the size of the scale alone. A negative scale mirrors about the origin,
  // which swaps the roles of the two edges; the swap below restores left <= right and top <=
  // bottom.
  if (xscale < 0) {
    l = -l;
    r = -r;
  }
  if (yscale < 0) {
    t = -t;
    b = -b;
  }
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  out[0] = l;
  out[1] = t;
  out[2] = r - e;
  out[3] = b - e;
}
