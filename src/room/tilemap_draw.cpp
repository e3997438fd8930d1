// Tilemaps and single tiles as textured quads: raw quads straight into the batch when the tile
// sheet sits untrimmed on its texture, else one general texture draw per tile.
#include <cmath>
#include <cstdint>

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

inline void WriteQuad(VertexTextured* v, const UVInfo& uv, const TileSetDrawInfo& ts, uint32_t n, uint32_t word,
                      float x, float y, float z, const uint32_t* c) {
  const float uL = uv.uFirst + float(n % uint32_t(ts.columns)) * uv.strideU;
  const float vT = uv.vFirst + float(n / uint32_t(ts.columns)) * uv.strideV;
  const float uR = uL + uv.tileU, vB = vT + uv.tileV;
  const float UA = word & kMirror ? uR : uL, UB = word & kMirror ? uL : uR;
  const float VA = word & kFlip ? vB : vT, VB = word & kFlip ? vT : vB;
  float tl[2], tr[2], bl[2], br[2];
  if (word & kRotate) {
    tl[0] = UA, tl[1] = VB, tr[0] = UA, tr[1] = VA, bl[0] = UB, bl[1] = VB, br[0] = UB, br[1] = VA;
  } else {
    tl[0] = UA, tl[1] = VA, tr[0] = UB, tr[1] = VA, bl[0] = UA, bl[1] = VB, br[0] = UB, br[1] = VB;
  }
  const float x1 = x + float(ts.tileWidth), y1 = y + float(ts.tileHeight);
  v[0] = {tl[0], tl[1], c[0], x, y, z};
  v[1] = {tr[0], tr[1], c[1], x1, y, z};
  v[2] = {bl[0], bl[1], c[3], x, y1, z};
  v[3] = v[2];
  v[4] = v[1];
  v[5] = {br[0], br[1], c[2], x1, y1, z};
}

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
  if (!ts) return;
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
  if (startRow >= endRow || startCol >= endCol) return;
  int64_t remaining = int64_t(endRow - startRow) * (endCol - startCol);
  VertexTextured* v = nullptr;
  int32_t slots = 0;
  for (int32_t row = startRow; row < endRow; ++row) {
    const uint32_t* cells = e->tiles + int64_t(row) * W;
    const float cy = y + float(row) * th;
    for (int32_t col = startCol; col < endCol; ++col) {
      --remaining;
      const uint32_t word = cells[col] & mask;
      const uint32_t n = SheetTile(*ts, word, frame);
      if (!n) continue;
      if (slots == 0) {
        slots = int32_t(remaining + 1 < kTilesPerReservation ? remaining + 1 : kTilesPerReservation);
        v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, uv.device, kFormatTextured, slots * 6));
      }
      WriteQuad(v, uv, *ts, n, word, x + float(col) * tw, cy, depth, colours);
      v += 6;
      --slots;
    }
  }
  if (slots > 0) Graphics_ReturnVertices(slots * 6);
}

void TileSet_DrawTile(int32_t tileSet, uint32_t tileWord, int32_t frame, float x, float y, float depth) {
  const TileSetDrawInfo* ts = TileSet(tileSet);
  if (!ts || ts->framesPerTile == 0) return;
  UVInfo uv;
  if (!TileSet_GetUVInfo(*ts, &uv)) return;
  const uint32_t word = tileWord & TilemapGlobalMask();
  if (ts->framesPerTile == -1) {
    frame = 0;
  } else {
    frame %= ts->framesPerTile;
    if (frame < 0) frame += ts->framesPerTile;
  }
  const uint32_t n = SheetTile(*ts, word, frame);
  if (!n) return;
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
  const uint32_t colours[4] = {c[0], c[1], c[2], c[3]};
  auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, uv.device, kFormatTextured, 6));
  WriteQuad(v, uv, *ts, n, word, x, y, depth, colours);
}
