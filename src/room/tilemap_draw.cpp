// Tilemaps and single tiles as textured quads: raw quads straight into the batch when the tile
// sheet sits untrimmed on its texture, else one general texture draw per tile.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/device/batch.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/surface.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"
#include "room/layer_pools.h"
#include "room/room_draw.h"

namespace {

constexpr uint32_t kIndexMask = 0x7FFFF;
constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29, kRotate = 1u << 30;
constexpr int kTilesPerReservation = 2730;  // 16,380 vertices
constexpr size_t kColumnPartsKept = 8192;     // a view this many tiles wide keeps its buffer

struct UVInfo {
  GRTexture* device = nullptr;
  float uFirst = 0, vFirst = 0, tileU = 0, tileV = 0, strideU = 0, strideV = 0;
  float scaleX = 1, scaleY = 1;
  bool simple = false;
};

const TileSetDrawInfo* TileSet(int32_t index) {
  const RoomDrawHooks& h = RoomDraw_Hooks();
  const TileSetDrawInfo* ts = h.tileSet ? h.tileSet(index) : nullptr;
  // A sheet without columns cannot be laid out: not valid data, nothing drawn.
  if (!ts || ts->columns < 1 || ts->tileWidth <= 0 || ts->tileHeight <= 0 || !ts->frames) return nullptr;
  return ts;
}

// False when there is nothing to draw with.
bool TileSet_GetUVInfo(const TileSetDrawInfo& ts, UVInfo* uv) {
  if (ts.textureId >= 0 && Texture_EnsureLoaded(ts.textureId, false, true, false, true)) {
    TextureEntry* t = Texture_Get(ts.textureId);
    if (!t || !t->device) return false;
    const float tw = float(ts.textureWidth > 0 ? ts.textureWidth : t->width);
    const float th = float(ts.textureHeight > 0 ? ts.textureHeight : t->height);
    if (tw <= 0 || th <= 0) return false;
    uv->device = t->device;
    uv->tileU = float(ts.tileWidth) / tw, uv->tileV = float(ts.tileHeight) / th;
    uv->uFirst = float(ts.borderX) / tw, uv->vFirst = float(ts.borderY) / th;
    uv->strideU = float(2 * ts.borderX) / tw + uv->tileU;
    uv->strideV = float(2 * ts.borderY) / th + uv->tileV;
    uv->simple = true;
    return true;
  }
  const TexturePageEntry* p = ts.pageEntry;
  if (!p) return false;
  if (TextureEntry* t = Texture_GetIfResident(p->texture)) {
    uv->device = t->device;
    uv->scaleX = p->frameWidth != 0 ? float(p->sourceWidth) / float(p->frameWidth) : 1.0f;
    uv->scaleY = p->frameHeight != 0 ? float(p->sourceHeight) / float(p->frameHeight) : 1.0f;
    const bool untrimmed = p->offsetX == 0 && p->offsetY == 0 && p->cropWidth == p->frameWidth &&
                           p->cropHeight == p->frameHeight;
    if (untrimmed && t->device) {
      const float tx = t->texelWidth, ty = t->texelHeight;
      uv->tileU = float(ts.tileWidth) * tx * uv->scaleX;
      uv->tileV = float(ts.tileHeight) * ty * uv->scaleY;
      uv->uFirst = float(p->sourceX) * tx + float(ts.borderX) * tx * uv->scaleX;
      uv->vFirst = float(p->sourceY) * ty + float(ts.borderY) * ty * uv->scaleY;
      uv->strideU = uv->tileU + float(2 * ts.borderX) * tx * uv->scaleX;
      uv->strideV = uv->tileV + float(2 * ts.borderY) * ty * uv->scaleY;
      uv->simple = true;
    }
    return true;
  }
  // Not resident: asks for the page; the general draw lends the fallback meanwhile.
  Texture_Get(p->texture, false, true);
  uv->scaleX = uv->scaleY = 1;
  uv->simple = false;
  return true;
}

// The sheet tile of a tile word at a frame; 0 draws nothing.
inline uint32_t SheetTile(const TileSetDrawInfo& ts, uint32_t word, int32_t frame) {
  const uint32_t index = word & kIndexMask;
  if (index == 0 || frame < 0) return 0;
  const int64_t at = int64_t(index) * (ts.framesPerTile > 1 ? ts.framesPerTile : 1) + frame;
  if (at < 0 || at >= ts.frameCount) return 0;
  const uint32_t n = ts.frames[at];
  if (ts.sheetTiles > 0 && n >= uint32_t(ts.sheetTiles)) return 0;
  return n;
}

// Four floats in one register; colours travel in it as their bits.
typedef float F4 __attribute__((vector_size(16)));

inline float Bits(uint32_t c) {
  float f;
  std::memcpy(&f, &c, 4);
  return f;
}

// Lanes a, b of `x` and c, d of `y` (one shufps on x86).
template <int a, int b, int c, int d>
inline F4 Pick(F4 x, F4 y) {
  return __builtin_shufflevector(x, y, a, b, c + 4, d + 4);
}

// What a quad's vertices take from its column: (colour, x) of TL, TR in `top` and of BL, BR in
// `bottom`.
struct QuadColumn {
  F4 top, bottom;
};

inline QuadColumn MakeColumn(const uint32_t c[4], float x, float width) {
  const float x1 = x + width;
  return {F4{Bits(c[0]), x, Bits(c[1]), x1}, F4{Bits(c[3]), x, Bits(c[2]), x1}};
}

// The (y, z) of a quad's top and bottom edges.
inline F4 MakeRow(float y, float height, float z) { return F4{y, z, y + height, z}; }

// A quad's six vertices (TL, TR, BL, BL, TR, BR; each u, v, colour, x, y, z) are nine 16-byte
// blocks, each made by one shuffle of the tile's corner UVs, the column and the row. Everything
// the loop reads is held in locals (the vertex stores may alias any int or float of the tile set
// or element), and the blocks go straight out: building the quad in memory and copying it, or
// copying one vertex to another, reads back stores still in flight and stalls on them.
struct QuadWriter {
  const uint32_t* frames;
  int64_t frameCount;
  uint64_t sheetTiles;  // past the last 32-bit tile when unknown
  uint32_t framesPerTile, columns;
  uint64_t columnsMagic;  // ceil(2^64 / columns): the sheet row of tile n is (n × magic) >> 64
  F4 first, stride, size;

  QuadWriter(const TileSetDrawInfo& ts, const UVInfo& uv)
      : frames(ts.frames),
        frameCount(ts.frameCount),
        sheetTiles(ts.sheetTiles > 0 ? uint64_t(ts.sheetTiles) : uint64_t(1) << 32),
        framesPerTile(ts.framesPerTile > 1 ? uint32_t(ts.framesPerTile) : 1u),
        columns(uint32_t(ts.columns)),
        columnsMagic(columns > 1 ? UINT64_MAX / columns + 1 : 0),
        first{uv.uFirst, uv.vFirst, uv.uFirst, uv.vFirst},
        stride{uv.strideU, uv.strideV, uv.strideU, uv.strideV},
        size{-0.0f, -0.0f, uv.tileU, uv.tileV} {}

  // The sheet tile of a tile index at a frame of at least 0; 0 draws nothing.
  uint32_t Tile(uint32_t index, int32_t frame) const {
    if (index == 0) return 0;
    const int64_t at = int64_t(index) * framesPerTile + frame;
    if (at >= frameCount) return 0;
    const uint32_t n = frames[at];
    return uint64_t(n) < sheetTiles ? n : 0;
  }

  // (u left, v top, u right, v bottom) of sheet tile n.
  F4 Corners(uint32_t n) const {
    // Exact for every 32-bit n (the remainder by direct computation of Lemire, Kaser and Kurz).
    const uint32_t sheetRow = columns > 1 ? uint32_t((unsigned __int128)columnsMagic * n >> 64) : n;
    const float fc = float(n - sheetRow * columns), fr = float(sheetRow);
    // Adding -0 keeps the left and top as they are.
    return (first + F4{fc, fr, fc, fr} * stride) + size;
  }

  // uv: the tile's Corners.
  static void Write(VertexTextured* out, F4 uv, uint32_t word, const QuadColumn& col, F4 row) {
    if ((word & (kMirror | kFlip | kRotate)) == 0) return Blocks<false>(out, uv, col, row);
    // (UA, VA, UB, VB): mirror swaps the u's, flip the v's.
    if (word & kMirror) uv = __builtin_shufflevector(uv, uv, 2, 1, 0, 3);
    if (word & kFlip) uv = __builtin_shufflevector(uv, uv, 0, 3, 2, 1);
    if (word & kRotate) Blocks<true>(out, uv, col, row);
    else Blocks<false>(out, uv, col, row);
  }

 private:
  static void Put(unsigned char* o, int block, F4 q) { std::memcpy(o + 16 * block, &q, 16); }

  // Corners: TL (UA, VA), TR (UB, VA), BL (UA, VB), BR (UB, VB); rotated TL (UA, VB), TR (UA, VA),
  // BL (UB, VB), BR (UB, VA).
  template <bool rotate>
  static void Blocks(VertexTextured* out, F4 uv, const QuadColumn& col, F4 row) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    if (rotate) {
      Put(o, 0, Pick<0, 3, 0, 1>(uv, col.top));
      Put(o, 1, Pick<0, 1, 0, 1>(row, uv));
      Put(o, 3, Pick<2, 3, 0, 1>(uv, col.bottom));
      Put(o, 4, Pick<2, 3, 2, 3>(row, uv));
      Put(o, 6, Pick<0, 1, 2, 3>(uv, col.top));
      Put(o, 7, Pick<0, 1, 2, 1>(row, uv));
    } else {
      Put(o, 0, Pick<0, 1, 0, 1>(uv, col.top));
      Put(o, 1, Pick<0, 1, 2, 1>(row, uv));
      Put(o, 3, Pick<0, 3, 0, 1>(uv, col.bottom));
      Put(o, 4, Pick<2, 3, 0, 3>(row, uv));
      Put(o, 6, Pick<2, 1, 2, 3>(uv, col.top));
      Put(o, 7, Pick<0, 1, 2, 3>(row, uv));
    }
    Put(o, 2, Pick<2, 3, 0, 1>(col.top, row));
    Put(o, 5, Pick<0, 1, 2, 3>(col.bottom, row));
    Put(o, 8, Pick<2, 3, 2, 3>(col.bottom, row));
  }
};

// The sheet tiles and corner UVs of the tile indices met in one draw. Maps repeat a few tiles
// over and over, and a hit skips the frame table and the UV arithmetic. Slot i holds an index
// that is i modulo the size; all slots start as index 0, which draws nothing and can only be
// looked up in slot 0.
struct TileCache {
  static constexpr uint32_t kSize = 256;
  struct Slot {
    uint32_t index = 0, n = 0;
  };
  Slot slots[kSize];
  F4 uv[kSize];
};

// One tile through the texture cores (trimmed pages, fallback textures).
void DrawGeneralTile(const TileSetDrawInfo& ts, const UVInfo& uv, uint32_t n, uint32_t word, float x, float y,
                     int32_t colour, float alpha) {
  const float col = float(n % uint32_t(ts.columns)), row = float(n / uint32_t(ts.columns));
  const float left = col * float(ts.tileWidth + 2 * ts.borderX) * uv.scaleX + float(ts.borderX) * uv.scaleX;
  const float top = row * float(ts.tileHeight + 2 * ts.borderY) * uv.scaleY + float(ts.borderY) * uv.scaleY;
  const float w = float(ts.tileWidth) * uv.scaleX, h = float(ts.tileHeight) * uv.scaleY;
  const bool mirror = word & kMirror, flip = word & kFlip, rotate = word & kRotate;
  if (!rotate) {
    if (mirror) x += float(ts.tileWidth);
    if (flip) y += float(ts.tileHeight);
  } else {
    if (!flip) x += float(ts.tileHeight);
    if (mirror) y += float(ts.tileWidth);
  }
  const float xs = (mirror ? -1.0f : 1.0f) / uv.scaleX, ys = (flip ? -1.0f : 1.0f) / uv.scaleY;
  const float angle = rotate ? -90.0f * 3.1415927f / 180.0f : 0.0f;
  if (ts.pageEntry)
    TexturePageEntry_DrawGeneral(ts.pageEntry, colour, colour, colour, colour, left, top, w, h, x, y, xs, ys, angle,
                                 alpha);
  else
    Texture_DrawGeneral(ts.textureId, colour, colour, colour, colour, left, top, w, h, x, y, xs, ys, angle, alpha);
}

inline int32_t Trunc(float v) {
  if (!(v == v)) return 0;
  return v > 2.0e9f ? 2000000000 : v < -2.0e9f ? -2000000000 : int32_t(v);
}

}  // namespace

void Tilemap_Draw(const float rect[4], CLayer* layer, CLayerTilemapElement* e, float x, float y, float depth) {
  if (!e || !e->tiles || e->width <= 0 || e->height <= 0) return;
  const TileSetDrawInfo* ts = TileSet(e->tileset);
  if (!ts || ts->framesPerTile <= 0) return;
  UVInfo uv;
  if (!TileSet_GetUVInfo(*ts, &uv)) return;
  if (layer) {
    x = e->x + layer->xOffset;
    y = e->y + layer->yOffset;
    depth = Draw_Settings().depth;
  }
  const uint32_t mask = e->mask & TilemapGlobalMask();
  const int32_t frame = Trunc(e->frame);
  const int32_t W = e->width, H = e->height;
  const float tw = float(ts->tileWidth), th = float(ts->tileHeight);
  if (!uv.simple) {
    float& drawDepth = Draw_Settings().depth;
    const float savedDepth = drawDepth;
    drawDepth = depth;
    for (int32_t row = 0; row < H; ++row)
      for (int32_t col = 0; col < W; ++col) {
        const uint32_t word = e->tiles[int64_t(row) * W + col] & mask;
        const uint32_t n = SheetTile(*ts, word, frame);
        if (n) DrawGeneralTile(*ts, uv, n, word, x + float(col) * tw, y + float(row) * th, 0xFFFFFF, 1.0f);
      }
    drawDepth = savedDepth;
    return;
  }
  const uint32_t* c = Graphics_QuadColours(int32_t(0xFFFFFFFF), 1.0f);
  const uint32_t colours[4] = {c[0], c[1], c[2], c[3]};
  int32_t startCol = 0, endCol = W, startRow = 0, endRow = H;
  if (!Surface_NoSpriteCull()) {
    const float x0 = float(Trunc(x)), y0 = float(Trunc(y));
    startCol = Trunc((rect[0] - x0) / tw), endCol = Trunc((rect[2] - x0 + tw) / tw);
    startRow = Trunc((rect[1] - y0) / th), endRow = Trunc((rect[3] - y0 + th) / th);
    if (startCol < 0) startCol = 0;
    if (startRow < 0) startRow = 0;
    if (endCol > W) endCol = W;
    if (endRow > H) endRow = H;
  }
  if (startRow >= endRow || startCol >= endCol || frame < 0) return;
  const QuadWriter quads(*ts, uv);
  // The columns' parts of the quads, made once for all rows.
  // Scratch reused between draws; holds no game state.
  thread_local std::vector<QuadColumn> columnParts;
  const int32_t cols = endCol - startCol;
  columnParts.resize(size_t(cols));
  for (int32_t k = 0; k < cols; ++k) columnParts[size_t(k)] = MakeColumn(colours, x + float(startCol + k) * tw, tw);
  const QuadColumn* columns = columnParts.data();
  TileCache cache;
  VertexTextured* v = nullptr;
  int32_t slots = 0;
  for (int32_t row = startRow; row < endRow; ++row) {
    const uint32_t* cells = e->tiles + int64_t(row) * W + startCol;
    const F4 rowPart = MakeRow(y + float(row) * th, th, depth);
    for (int32_t k = 0; k < cols; ++k) {
      const uint32_t word = cells[k] & mask;
      const uint32_t index = word & kIndexMask, at = index % TileCache::kSize;
      TileCache::Slot& slot = cache.slots[at];
      if (slot.index != index) {
        slot.index = index;
        slot.n = quads.Tile(index, frame);
        if (slot.n) cache.uv[at] = quads.Corners(slot.n);
      }
      if (!slot.n) continue;
      if (slots == 0) {
        const int64_t remaining = int64_t(endRow - row - 1) * cols + (cols - k);  // this cell on
        slots = int32_t(remaining < kTilesPerReservation ? remaining : kTilesPerReservation);
        v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, uv.device, kFormatTextured, slots * 6));
      }
      QuadWriter::Write(v, cache.uv[at], word, columns[k], rowPart);
      v += 6;
      --slots;
    }
  }
  if (slots > 0) Graphics_ReturnVertices(slots * 6);
  if (columnParts.capacity() > kColumnPartsKept) {
    columnParts.clear();
    columnParts.shrink_to_fit();
  }
}

void TileSet_DrawTile(int32_t tileSet, uint32_t tileWord, int32_t frame, float x, float y, float depth) {
  const TileSetDrawInfo* ts = TileSet(tileSet);
  if (!ts || ts->framesPerTile <= 0) return;
  UVInfo uv;
  if (!TileSet_GetUVInfo(*ts, &uv)) return;
  const uint32_t word = tileWord & TilemapGlobalMask();
  // The remainder keeps the frame's sign: frame -1 shows the previous tile's last entry.
  const int32_t fpt = ts->framesPerTile;
  const uint32_t index = word & kIndexMask;
  const int64_t at = int64_t(index) * fpt + frame % fpt;
  if (index == 0 || at < 0 || at >= ts->frameCount) return;
  const uint32_t n = ts->frames[at];
  if (!n || (ts->sheetTiles > 0 && n >= uint32_t(ts->sheetTiles))) return;
  const DrawSettings& d = Draw_Settings();
  const float alpha = float(d.alpha) / 255.0f;
  if (!uv.simple) {
    float& drawDepth = Draw_Settings().depth;
    const float savedDepth = drawDepth;
    drawDepth = depth;
    DrawGeneralTile(*ts, uv, n, word, x, y, int32_t(d.colour & 0xFFFFFF), alpha);
    drawDepth = savedDepth;
    return;
  }
  const uint32_t* c = Graphics_QuadColours(int32_t(d.colour & 0xFFFFFF), alpha);
  const QuadColumn column = MakeColumn(c, x, float(ts->tileWidth));
  auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, uv.device, kFormatTextured, 6));
  QuadWriter::Write(v, QuadWriter(*ts, uv).Corners(n), word, column, MakeRow(y, float(ts->tileHeight), depth));
}
