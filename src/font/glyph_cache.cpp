// The glyph cache of a TrueType font: one square texture split into equal slots, filled on
// first draw and reused first-filled first-reused. The system-memory pixels live in the device
// texture record, made on the texture's first use; each fill uploads only its slot's region.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/error_hook.h"
#include "core/log_console.h"
#include "font/font_internal.h"
#include "gfx/device/batch.h"
#include "gfx/device/textures.h"
#include "gfx/texture_table.h"

namespace {

// Keeps rendered TrueType glyphs in a texture and hands out its cells through a doubly linked list
// of slots. CFont::CacheInto returns a glyph that already has a position; otherwise it renders the
// glyph, enlarges the grid if the cell is too small, takes the tail slot, evicts its occupant,
// writes the pixels and uploads the cell. A glyph with x and y at -1 is not cached, and its
// cacheSlots entry counts only while it has a position. Queued vertices must be flushed before
// positions or pixels they use are changed.
void FreeSlots(GlyphCache* cache) {
  for (GlyphCacheSlot* s = cache->head; s;) {
    GlyphCacheSlot* next = s->next;
    delete s;
    s = next;
  }
  cache->head = cache->tail = nullptr;
  cache->slotCount = 0;
}

void Unlink(GlyphCache* cache) {
  for (GlyphCacheSlot* s = cache->head; s; s = s->next) {
    // Resetting the position makes CacheInto render the glyph again, and keeps it from reading a
    // cacheSlots entry whose slot may be deleted next.
    if (s->glyph) s->glyph->x = s->glyph->y = -1;
    s->glyph = nullptr;
  }
}

// Wipes to white with zero alpha, so a smaller glyph leaves no remains of the previous one around
// it.
void ClearRegion(GRTexture* t, int x, int y, int w, int h) {
  for (int r = y; r < y + h; ++r) {
    auto* row = reinterpret_cast<uint32_t*>(t->cpuPixels + size_t(r) * size_t(t->width) * 4);
    std::fill(row + x, row + x + w, 0x00FFFFFFu);
  }
}

void BuildGrid(GlyphCache* cache) {
  const int cellW = cache->slotWidth + 2 * cache->padX, cellH = cache->slotHeight + 2 * cache->padY;
  // At 256 by 256 with 20 by 24 slots and padding 1, cells are 22 by 26, giving 9 rows of 11, or
  // 99 slots. At least one slot is made even if the cell exceeds the texture; CacheInto's bounds
  // check then rejects it.
  const int count = std::max(1, (cache->textureHeight / cellH) * (cache->textureWidth / cellW));
  int x = cache->padX, y = cache->padY;
  for (int i = 0; i < count; ++i) {
    auto* s = new GlyphCacheSlot();
    s->x = x, s->y = y;
    s->previous = cache->tail;
    if (cache->tail)
      cache->tail->next = s;
    else
      cache->head = s;
    cache->tail = s;
    x += cellW;
    // In that example x reaches 243 after 11 cells, past the limit of 235, and wraps to the next
    // row.
    if (x > cache->textureWidth - cache->padX - cache->slotWidth) x = cache->padX, y += cellH;
  }
  cache->slotCount = count;
}

}  // namespace

void GlyphCache_Init(GlyphCache* cache, int width, int height, void* face) {
  cache->face = face;
  cache->texture = nullptr;
  cache->textureId = -1;
  cache->textureFailed = 0;
  cache->textureWidth = width;
  cache->textureHeight = height;
  // -1 means no grid yet; the first successful render exceeds it and sets the size.
  cache->slotWidth = cache->slotHeight = -1;
}

GRTexture* GlyphCache_Texture(GlyphCache* cache) {
  // A failure is remembered, so the error is raised once and not on every draw, until Init or
  // Release resets the flag.
  if (cache->texture || cache->textureFailed) return cache->texture;
  const int w = cache->textureWidth, h = cache->textureHeight;
  int32_t id = -1;
  GRTexture* device = w > 0 && h > 0 ? Graphics_CreateTexture(w, h, 1, 0, 6) : nullptr;
  if (device && device->cpuPixels && device->width == w && device->height == h) {
    // Filled in place: no second block to copy from.
    std::fill_n(reinterpret_cast<uint32_t*>(device->cpuPixels), size_t(w) * size_t(h), 0x00FFFFFFu);
    id = Texture_AdoptDevice(device, w, h);
  } else if (w > 0 && h > 0) {
    // Larger than the device takes: the table's own route sizes the record for the clamped texture.
    if (device) Graphics_FreeTexture(device);
    std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0x00FFFFFFu);
    id = Texture_CreateFromBuffer(w, h, reinterpret_cast<const uint8_t*>(pixels.data()),
                                  uint32_t(pixels.size() * 4), 6);
  }
  GRTexture* made = id >= 0 ? Texture_GetDevice(id) : nullptr;
  // CacheInto writes straight into cpuPixels, so a texture without them is no use and its table
  // entry is given back.
  if (!made || !made->cpuPixels) {
    if (id >= 0) Texture_Free(id);
    cache->textureFailed = 1;
    Core_RuntimeError("Couldn't initialise glyph cache due to missing texture");
    return nullptr;
  }
  cache->texture = made;
  cache->textureId = id;
  return made;
}

void GlyphCache_Clear(GlyphCache* cache) {
  // Queued vertices still refer to the present layout, so they are drawn first. Unlink then has to
  // run before FreeSlots, as it reaches the glyphs through the slots.
  Graphics_FlushBatch();
  Unlink(cache);
  FreeSlots(cache);
  if (cache->slotWidth > 0 && cache->slotHeight > 0) BuildGrid(cache);
}

void GlyphCache_Release(GlyphCache* cache) {
  // Glyphs are not unlinked here: CFont::Clear calls this after FreeGlyphs, when the slots may
  // point at deleted records.
  FreeSlots(cache);
  cache->texture = nullptr;
  cache->textureId = -1;
  cache->textureFailed = 0;
}

void GlyphCache_UnlinkAll(GlyphCache* cache) {
  Graphics_FlushBatch();
  Unlink(cache);
}

GRTexture* CFont::CacheTexture() {
  GRTexture* t = GlyphCache_Texture(&glyphCache);
  if (t) textureId = glyphCache.textureId;
  return t;
}

// Caching steps of CFont::CacheGlyph for a TrueType font.
FontGlyph* CFont::CacheInto(FontGlyph* g) {
  if (g->w <= 0 || g->h <= 0) return g;
  GlyphCache& cache = glyphCache;
  const uint32_t frame = uint32_t(Graphics_BatchFrame());
  const int32_t index = Font_GlyphIndex(this, g);
  if (g->x != -1 && g->y != -1) {
    // A hit updates the frame stamp but not the list order, so reuse follows the order of filling.
    if (index >= 0 && cacheSlots[index]) cacheSlots[index]->lastUsed = frame;
    return g;
  }
  GRTexture* t = CacheTexture();
  // Without an index the slot could not be entered in cacheSlots, which runs parallel to the glyph
  // table.
  if (!t || !t->cpuPixels || index < 0) return g;
  const RenderedGlyph r = TrueType_Render(this, g->ch);
  if (r.ok) {
    // A positive top shifts the bitmap down within its slot, so it adds to the height needed: top
    // 3 with 10 rows needs 13.
    const int need = std::max(r.top, 0) + r.rows;
    // Slots only grow. Each growth discards the whole grid, and glyphs cached before it are
    // rendered again when next asked for.
    if (r.width > cache.slotWidth || need > cache.slotHeight) {
      cache.slotWidth = std::max(cache.slotWidth, r.width);
      cache.slotHeight = std::max(cache.slotHeight, need);
      GlyphCache_Clear(&cache);
    }
  }
  // Until some glyph has rendered there is no grid: the glyph stays as it is.
  if (!cache.tail) return g;
  // The tail is the slot filled longest ago; moving it to the head makes it the last to be reused.
  // A single slot is both ends and stays put.
  GlyphCacheSlot* slot = cache.tail;
  if (slot != cache.head) {
    cache.tail = slot->previous;
    cache.tail->next = nullptr;
    slot->previous = nullptr;
    slot->next = cache.head;
    cache.head->previous = slot;
    cache.head = slot;
  }
  if (slot->glyph) {
    // Vertices queued this frame may still sample the old glyph.
    if (slot->lastUsed == frame) Graphics_FlushBatch();
    slot->glyph->x = slot->glyph->y = -1;
    const int32_t old = Font_GlyphIndex(this, slot->glyph);
    // The evicted glyph's entry must go, as the slot now belongs to another glyph.
    if (old >= 0) cacheSlots[old] = nullptr;
  }
  slot->glyph = g;
  g->x = int16_t(slot->x), g->y = int16_t(slot->y);
  const int cellW = cache.slotWidth + 2 * cache.padX, cellH = cache.slotHeight + 2 * cache.padY;
  const int rx = slot->x - cache.padX, ry = slot->y - cache.padY;
  // The padded cell must lie wholly inside the texture before anything is written. On failure the
  // glyph returns to uncached, while the slot stays in the list, empty.
  if (rx < 0 || ry < 0 || rx + cellW > t->width || ry + cellH > t->height) {
    DebugOutputConsole()->Output(
        "ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds are %d,%d to %d,%d\n",
        cache.textureWidth, cache.textureHeight, rx, ry, rx + cellW, ry + cellH);
    g->x = g->y = -1;
    slot->glyph = nullptr;
  } else {
    ClearRegion(t, rx, ry, cellW, cellH);
    // If rendering failed, the glyph still keeps its blank cell, so it is not tried again until
    // evicted or unlinked.
    if (r.ok) {
      int top = r.top;
      g->w = int16_t(r.width);
      // Metrics are in 64ths of a pixel and rounded up: an advance of 650 gives 713 >> 6, or 11.
      g->shift = int16_t((r.advance + 63) >> 6);
      g->offset = int16_t((r.bearingX + 63) >> 6);
      // A negative top cannot be an offset inside the slot, so it moves to yoffset and the bitmap
      // starts at the slot's first row.
      if (top < 0) {
        g->yoffset = int16_t(top);
        top = 0;
      }
      g->h = int16_t(r.rows + top);
      const int rows = std::min(r.rows, cache.slotHeight - top);
      for (int row = 0; row < rows; ++row) {
        const uint8_t* src = r.buffer + ptrdiff_t(row) * r.pitch;
        auto* dst = reinterpret_cast<uint32_t*>(t->cpuPixels) + size_t(slot->y + top + row) * size_t(t->width) +
                    size_t(slot->x);
        const int cols = std::min(r.width, cache.slotWidth);
        for (int c = 0; c < cols; ++c) {
          uint32_t a;
          // Each format is widened to alpha 0 to 255. For 4 bits, pixel 3 is the low half of byte
          // 1, and a value of 9 becomes 153.
          switch (r.pixelMode) {
            case 1: a = (src[c >> 3] >> (7 - (c & 7))) & 1 ? 255 : 0; break;  // mono, MSB first
            case 2: case 5: case 6: a = src[c]; break;                         // grey, LCD, LCD_V
            case 3: a = ((src[c >> 2] >> (6 - 2 * (c & 3))) & 3) * 85; break;  // 2 bits
            case 4: a = ((src[c >> 1] >> (4 - 4 * (c & 1))) & 15) * 17; break; // 4 bits
            default: a = 0;
          }
          dst[c] = a << 24 | 0xFFFFFF;
        }
      }
    }
    // Covers the padding too, matching the region cleared above.
    Graphics_UploadTextureRect(t, rx, ry, cellW, cellH);
  }
  if (slot->glyph) cacheSlots[index] = slot;
  slot->lastUsed = frame;
  return g;
}
