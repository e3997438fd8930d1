// The texture and texture-page draw cores.
#include "gfx/texture_draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/saturate.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/projection.h"
#include "gfx/texture_table.h"

namespace {

// Set before each tiled draw; holds no game state across games.
struct TileView {
  float left = 0, top = 0, right = 640, bottom = 480;
  bool is2D = true;
} g_TileView;

// Alpha byte of an alpha 0..1: truncated, or rounded half to even.
uint32_t AlphaByte(float alpha, bool round) {
  const double a = double(alpha) * 255.0;
  const double v = round ? std::nearbyint(a) : std::trunc(a);
  return v < 0 ? 0u : v >= 255 ? 255u : uint32_t(v);
}

// Four corner colours (TL, TR, BR, BL) with the alpha byte, corner-coded when that mode is on.
void FourColours(const int32_t in[4], uint32_t alphaByte, uint32_t out[4]) {
  static const uint32_t codes[4] = {0, 1, 0x10000, 0x10001};
  const bool coded = Graphics_CornerIdEnabled();
  for (int i = 0; i < 4; ++i) {
    uint32_t c = (uint32_t(in[i]) & 0xFFFFFF) | alphaByte << 24;
    if (coded) c = (c & ~0x10001u) | codes[i];
    out[i] = c;
  }
}

// Sprites drawn in a row mostly share one angle: its sine and cosine are kept.
inline void SinCos(float a, float* s, float* c) {
  static float lastAngle = 0, lastSin = 0, lastCos = 1;
  if (a != lastAngle) {
    sincosf(a, &lastSin, &lastCos);
    lastAngle = a;
  }
  *s = lastSin, *c = lastCos;
}

// Corner offsets (dx, dy) of TL, TR, BR, BL turned about (x, y) by angle a. Inlined into each draw
// core so the corners stay in registers (a sprite draw is a few dozen instructions).
[[gnu::always_inline]] inline void Place(float x, float y, float a, float threshold, const float d[8], float out[8]) {
  if (std::fabs(a) < threshold) {
    for (int i = 0; i < 4; ++i) out[2 * i] = x + d[2 * i], out[2 * i + 1] = y + d[2 * i + 1];
    return;
  }
  float s, c;
  SinCos(a, &s, &c);
  for (int i = 0; i < 4; ++i) {
    const float dx = d[2 * i], dy = d[2 * i + 1];
    out[2 * i] = x + dx * c + dy * s;
    out[2 * i + 1] = y - dx * s + dy * c;
  }
}

void Rect(float x0, float y0, float w, float h, float d[8]) {
  d[0] = x0, d[1] = y0, d[2] = x0 + w, d[3] = y0, d[4] = x0 + w, d[5] = y0 + h, d[6] = x0, d[7] = y0 + h;
}

// Field by field from registers: copying a vertex just written (v[3] = v[2]) would read back
// memory stored in smaller pieces, which stalls store forwarding on every quad.
inline void Put(VertexTextured* o, float u, float v, uint32_t colour, float x, float y, float z) {
  o->u = u, o->v = v, o->colour = colour, o->x = x, o->y = y, o->z = z;
}

[[gnu::always_inline]] inline void WriteQuad(GRTexture* device, const uint32_t c[4], const float p[8], float u0,
                                             float v0, float u1, float v1) {
  const float z = Draw_Settings().depth;
  auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(kPrimitiveQuads, device, kFormatTextured, 4));
  Put(v + 0, u0, v0, c[0], p[0], p[1], z);
  Put(v + 1, u1, v0, c[1], p[2], p[3], z);
  Put(v + 2, u1, v1, c[2], p[4], p[5], z);
  Put(v + 3, u0, v1, c[3], p[6], p[7], z);
}

TextureEntry* ResidentEntry(int32_t id) {
  if (!Texture_EnsureLoaded(id, false, false, false, true)) return nullptr;
  return Texture_Get(id, false, false, false, true);
}

float DrawAlpha() { return float(Draw_Settings().alpha) / 255.0f; }

// Clips a part (frame coordinates) to the cropped image; false when nothing is left.
struct Part {
  float localLeft, localTop, w, h, x, y;
};
Part ClipPart(const TexturePageEntry* p, float left, float top, float w, float h, float x, float y, float xscale,
              float yscale, float angle) {
  Part r{0, 0, w, h, x, y};
  if (float(p->offsetX) > left) {
    const float d = float(p->offsetX) - left;
    r.w -= d;
    r.x += d * std::cos(angle) * xscale;
    r.y -= d * std::sin(angle) * yscale;
  } else {
    r.localLeft = left - float(p->offsetX);
  }
  if (float(p->offsetY) > top) {
    const float d = float(p->offsetY) - top;
    r.h -= d;
    r.x += d * std::sin(angle) * xscale;
    r.y += d * std::cos(angle) * yscale;
  } else {
    r.localTop = top - float(p->offsetY);
  }
  if (r.localLeft + r.w > float(p->cropWidth)) r.w = float(p->cropWidth) - r.localLeft;
  if (r.localTop + r.h > float(p->cropHeight)) r.h = float(p->cropHeight) - r.localTop;
  return r;
}

void FixCrop(TexturePageEntry* p) {
  if (p->cropWidth == 0) p->cropWidth = 1;
  if (p->cropHeight == 0) p->cropHeight = 1;
}

}  // namespace

void Draw_SetTileView(float left, float top, float right, float bottom, bool is2D) {
  g_TileView = {left, top, right, bottom, is2D};
}

void Texture_WriteQuad(GRTexture* device, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, const float corners[8],
                       float u0, float v0, float u1, float v1) {
  const uint32_t c[4] = {c1, c2, c3, c4};
  WriteQuad(device, c, corners, u0, v0, u1, v1);
}

// --- texture ids -----------------------------------------------------------------------------------------

bool Texture_Draw(int32_t id, float x, float y) {
  TextureEntry* e = ResidentEntry(id);
  if (!e) return false;
  float d[8], p[8];
  Rect(0, 0, float(e->width), float(e->height), d);
  Place(x, y, 0, 1, d, p);
  WriteQuad(e->device, Graphics_QuadColours(0xFFFFFF, DrawAlpha()), p, 0, 0, float(e->width) * e->texelWidth,
            float(e->height) * e->texelHeight);
  return true;
}

bool Texture_DrawStretchedColour(int32_t id, int32_t colour, float x, float y, float w, float h, float alpha) {
  TextureEntry* e = ResidentEntry(id);
  if (!e) return false;
  const uint32_t c = (uint32_t(colour) & 0xFFFFFF) | AlphaByte(alpha, false) << 24;
  const uint32_t cs[4] = {c, c, c, c};
  float d[8], p[8];
  Rect(0, 0, w, h, d);
  Place(x, y, 0, 1, d, p);
  WriteQuad(e->device, cs, p, 0, 0, float(e->width) * e->texelWidth, float(e->height) * e->texelHeight);
  return true;
}

bool Texture_DrawExt(int32_t id, int32_t colour, float xorig, float yorig, float x, float y, float xscale,
                     float yscale, float angle, float alpha) {
  TextureEntry* e = ResidentEntry(id);
  if (!e) return false;
  if (e->width == 0 || e->height == 0) {
    e->width = e->height = e->deviceWidth = e->deviceHeight = 8;
    e->texelWidth = e->texelHeight = 0.125f;
  }
  float d[8], p[8];
  Rect(-xorig * xscale, -yorig * yscale, float(e->width) * xscale, float(e->height) * yscale, d);
  Place(x, y, angle, 0.001f, d, p);
  WriteQuad(e->device, Graphics_QuadColours(colour, alpha), p, 0, 0, float(e->width) * e->texelWidth,
            float(e->height) * e->texelHeight);
  return true;
}

bool Texture_DrawPart(int32_t id, int32_t colour, float left, float top, float w, float h, float x, float y,
                      float xscale, float yscale, float angle, float alpha) {
  TextureEntry* e = ResidentEntry(id);
  if (!e) return false;
  float d[8], p[8];
  Rect(0, 0, w * xscale, h * yscale, d);
  Place(x, y, angle, 0.001f, d, p);
  WriteQuad(e->device, Graphics_QuadColours(colour, alpha), p, left * e->texelWidth, top * e->texelHeight,
            (left + w) * e->texelWidth, (top + h) * e->texelHeight);
  return true;
}

bool Texture_DrawGeneral(int32_t id, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float left, float top, float w,
                         float h, float x, float y, float xscale, float yscale, float angle, float alpha) {
  TextureEntry* e = ResidentEntry(id);
  if (!e) return false;
  const int32_t in[4] = {c1, c2, c3, c4};
  uint32_t c[4];
  FourColours(in, AlphaByte(alpha, false), c);
  float d[8], p[8];
  Rect(0, 0, w * xscale, h * yscale, d);
  Place(x, y, angle, 0.0001f, d, p);
  WriteQuad(e->device, c, p, left * e->texelWidth, top * e->texelHeight, (left + w) * e->texelWidth,
            (top + h) * e->texelHeight);
  return true;
}

namespace {
// First tile position along one axis: the last one at or before the region's start.
double FirstTile(float pos, bool tile, int step, float regionStart) {
  double s = std::nearbyint(double(pos));
  if (!tile) return s;
  s = std::fmod(s, double(step));
  if (s > 0) s -= double(step);
  if (s + double(step) < double(regionStart)) s += (std::ceil((double(regionStart) - s) / double(step)) - 1) * double(step);
  return s;
}

// Room units per pixel of the target along x and y, from the view area and the viewport; 0 when
// they do not say. A turned view's pixels lie across both axes: each axis takes the finer one.
void PixelSpacing(double* x, double* y) {
  const float* area = Graphics_View().viewArea;
  const ViewportRecord vp = Graphics_GetViewport();
  *x = vp.width > 0 && std::isfinite(area[2]) ? std::fabs(double(area[2])) / double(vp.width) : 0;
  *y = vp.height > 0 && std::isfinite(area[3]) ? std::fabs(double(area[3])) / double(vp.height) : 0;
  if (std::fabs(area[4]) >= 0.001f && *x > 0 && *y > 0) *x = *y = std::min(*x, *y);
}

// The room rectangle (left, top, right, bottom) the current view area shows, a turned one by its
// bounding box; false when the view area does not say.
bool VisibleArea(double out[4]) {
  const float* a = Graphics_View().viewArea;
  for (int i = 0; i < 5; ++i)
    if (!std::isfinite(a[i])) return false;
  const double w = std::fabs(double(a[2])), h = std::fabs(double(a[3]));
  if (w <= 0 || h <= 0) return false;
  const double turn = double(a[4]) * 0.017453292519943295;
  const double c = std::fabs(std::cos(turn)), sn = std::fabs(std::sin(turn));
  const double cx = double(a[0]) + double(a[2]) / 2, cy = double(a[1]) + double(a[3]) / 2;
  const double W = c * w + sn * h, H = sn * w + c * h;
  out[0] = cx - W / 2 - 1, out[1] = cy - H / 2 - 1, out[2] = cx + W / 2 + 1, out[3] = cy + H / 2 + 1;
  return true;
}

// The tiles one axis of a tiled draw shows, as indices k of the tiles at start + k * step,
// k < count, into `out`. Tiles narrower than a pixel of the target are not all drawn: only the
// one under each pixel centre (at origin + (j + 0.5) * spacing), which is all the rasteriser keeps
// of them; so an axis never has many more tiles than the target has pixels across it, however
// large the room. A spacing of 0 (unknown) stands for a target of 16384 pixels over the span.
void TileIndices(double start, double step, int64_t count, double origin, double spacing,
                 std::vector<int64_t>* out) {
  out->clear();
  if (count <= 0) return;
  constexpr double kWidestTarget = 16384;
  if (!(spacing > 0)) spacing = double(count) * step / kWidestTarget;
  if (!(step < spacing)) {
    for (int64_t k = 0; k < count; ++k) out->push_back(k);
    return;
  }
  const double end = start + double(count) * step;
  const double first = std::ceil((start - origin) / spacing - 0.5), last = std::floor((end - origin) / spacing - 0.5);
  int64_t previous = -1;
  for (double j = first; j <= last; ++j) {
    const double k = std::floor((origin + (j + 0.5) * spacing - start) / step);
    const int64_t tile = k < 0 ? 0 : k >= double(count) ? count - 1 : int64_t(k);
    if (tile != previous) out->push_back(tile);
    previous = tile;
  }
}

// Index lists of the two axes (the draw calls run on the main thread only).
std::vector<int64_t> g_TileColumns, g_TileRows;

// Drops the tiles at start + k * step, k < count, that begin past `hi` or end before `lo`.
void ClipTiles(double* start, int64_t* count, double step, double lo, double hi) {
  const double first = std::max(0.0, std::floor((lo - *start) / step));
  const double last = std::min(double(*count), std::floor((hi - *start) / step) + 1);
  if (!(last > first)) {
    *count = 0;
    return;
  }
  *start += first * step;
  *count = int64_t(last - first);
}

// Whole tiles from `start` on, until one begins at or past `end`.
int64_t TilesBefore(double start, double step, double end) {
  const double n = std::ceil((end - start) / step);
  return n > 0 ? n < 1e15 ? int64_t(n) : int64_t(1e15) : 0;
}
}  // namespace

bool Texture_DrawTiled(int32_t id, bool htile, bool vtile, int32_t colour, float xorig, float yorig, float x, float y,
                       float xscale, float yscale, float rx, float ry, float rw, float rh, float alpha) {
  TextureEntry* e = ResidentEntry(id);
  if (!e) return false;
  const int stepX = SaturateInt32(float(e->width) * xscale), stepY = SaturateInt32(float(e->height) * yscale);
  if (stepX <= 0 || stepY <= 0) return true;
  const int32_t in[4] = {colour, colour, colour, colour};
  uint32_t c[4];
  FourColours(in, AlphaByte(alpha, true), c);
  const float u1 = float(e->width) * e->texelWidth, v1 = float(e->height) * e->texelHeight;
  const float tw = float(e->width) * xscale, th = float(e->height) * yscale;
  const float z = Draw_Settings().depth;
  // The region is the caller's (a whole room, say); a tiled axis covers only what the view shows of it.
  double left = rx, right = double(rx) + double(rw), top = ry, bottom = double(ry) + double(rh);
  double visible[4];
  if (g_TileView.is2D && VisibleArea(visible)) {
    const double mx = stepX + std::fabs(double(xorig) * xscale), my = stepY + std::fabs(double(yorig) * yscale);
    if (htile) left = std::max(left, visible[0] - mx), right = std::min(right, visible[2] + mx);
    if (vtile) top = std::max(top, visible[1] - my), bottom = std::min(bottom, visible[3] + my);
  }
  const double firstX = FirstTile(x, htile, stepX, float(left)), firstY = FirstTile(y, vtile, stepY, float(top));
  const int64_t columns = htile ? TilesBefore(firstX, stepX, right) : firstX < right;
  const int64_t rows = vtile ? TilesBefore(firstY, stepY, bottom) : firstY < bottom;
  if (columns <= 0 || rows <= 0) return true;
  // A perspective view has no pixel grid in room units: only the bound on tiles an axis holds.
  double spacingX = 0, spacingY = 0;
  if (g_TileView.is2D) PixelSpacing(&spacingX, &spacingY);
  const float* area = Graphics_View().viewArea;
  TileIndices(firstX, stepX, columns, area[0], spacingX, &g_TileColumns);
  TileIndices(firstY, stepY, rows, area[1], spacingY, &g_TileRows);
  for (const int64_t col : g_TileColumns) {
    for (const int64_t row : g_TileRows) {
      const float x0 = float(firstX + double(col) * stepX) - xorig * xscale;
      const float y0 = float(firstY + double(row) * stepY) - yorig * yscale;
      auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(6, e->device, kFormatTextured, 4));
      v[0] = {0, 0, c[0], x0, y0, z};
      v[1] = {u1, 0, c[1], x0 + tw, y0, z};
      v[2] = {u1, v1, c[2], x0 + tw, y0 + th, z};
      v[3] = {0, v1, c[3], x0, y0 + th, z};
    }
  }
  return true;
}

// --- texture-page entries --------------------------------------------------------------------------------

bool TexturePageEntry_Draw(TexturePageEntry* p, float x, float y) {
  if (!p) return false;
  TextureEntry* e = Texture_Get(p->texture);
  if (!e) return false;
  FixCrop(p);
  float d[8], q[8];
  Rect(float(p->offsetX), float(p->offsetY), float(p->cropWidth), float(p->cropHeight), d);
  Place(x, y, 0, 1, d, q);
  WriteQuad(e->device, Graphics_QuadColours(0xFFFFFF, DrawAlpha()), q, float(p->sourceX) * e->texelWidth,
            float(p->sourceY) * e->texelHeight, float(p->sourceX + p->sourceWidth) * e->texelWidth,
            float(p->sourceY + p->sourceHeight) * e->texelHeight);
  return true;
}

bool TexturePageEntry_DrawPos(TexturePageEntry* p, float alpha, float x1, float y1, float x2, float y2, float x3,
                              float y3, float x4, float y4) {
  if (!p) return false;
  TextureEntry* e = Texture_Get(p->texture);
  if (!e) return false;
  const float q[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
  WriteQuad(e->device, Graphics_QuadColours(0xFFFFFF, alpha), q, float(p->sourceX) * e->texelWidth,
            float(p->sourceY) * e->texelHeight, float(p->sourceX + p->sourceWidth) * e->texelWidth,
            float(p->sourceY + p->sourceHeight) * e->texelHeight);
  return true;
}

bool TexturePageEntry_DrawExt(TexturePageEntry* p, int32_t colour, float xorig, float yorig, float x, float y,
                              float xscale, float yscale, float angle, float alpha) {
  if (!p) return false;
  TextureEntry* e = Texture_Get(p->texture);
  if (!e) return false;
  FixCrop(p);
  float d[8], q[8];
  Rect((float(p->offsetX) - xorig) * xscale, (float(p->offsetY) - yorig) * yscale, float(p->cropWidth) * xscale,
       float(p->cropHeight) * yscale, d);
  if (std::fabs(angle) < 0.001f) {
    Place(x, y, 0, 1, d, q);
  } else {
    // Place's sums from the rectangle's two x and two y offsets: each product is made once.
    float s, c;
    SinCos(angle, &s, &c);
    const float lc = d[0] * c, ls = d[0] * s, rc = d[2] * c, rs = d[2] * s;
    const float tc = d[1] * c, ts = d[1] * s, bc = d[5] * c, bs = d[5] * s;
    q[0] = x + lc + ts, q[1] = y - ls + tc;
    q[2] = x + rc + ts, q[3] = y - rs + tc;
    q[4] = x + rc + bs, q[5] = y - rs + bc;
    q[6] = x + lc + bs, q[7] = y - ls + bc;
  }
  WriteQuad(e->device, Graphics_QuadColours(colour, alpha), q, float(p->sourceX) * e->texelWidth,
            float(p->sourceY) * e->texelHeight, float(p->sourceX + p->sourceWidth) * e->texelWidth,
            float(p->sourceY + p->sourceHeight) * e->texelHeight);
  return true;
}

bool TexturePageEntry_DrawPart(TexturePageEntry* p, int32_t colour, float left, float top, float w, float h, float x,
                               float y, float xscale, float yscale, float angle, float alpha) {
  if (!p) return false;
  TextureEntry* e = Texture_Get(p->texture);
  if (!e) return false;
  const Part r = ClipPart(p, left, top, w, h, x, y, xscale, yscale, angle);
  if (r.w <= 0 || r.h <= 0) return true;
  const float sx = p->cropWidth ? float(p->sourceWidth) / float(p->cropWidth) : 1.0f;
  const float sy = p->cropHeight ? float(p->sourceHeight) / float(p->cropHeight) : 1.0f;
  float d[8], q[8];
  Rect(0, 0, r.w * xscale, r.h * yscale, d);
  Place(r.x, r.y, angle, 0.001f, d, q);
  const float u0 = (float(p->sourceX) + r.localLeft * sx) * e->texelWidth;
  const float v0 = (float(p->sourceY) + r.localTop * sy) * e->texelHeight;
  WriteQuad(e->device, Graphics_QuadColours(colour, alpha), q, u0, v0, u0 + r.w * sx * e->texelWidth,
            v0 + r.h * sy * e->texelHeight);
  return true;
}

bool TexturePageEntry_DrawGeneral(TexturePageEntry* p, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float left,
                                  float top, float w, float h, float x, float y, float xscale, float yscale,
                                  float angle, float alpha) {
  if (!p) return false;
  TextureEntry* e = Texture_Get(p->texture);
  if (!e) return false;
  const Part r = ClipPart(p, left, top, w, h, x, y, xscale, yscale, angle);
  if (r.w <= 0 || r.h <= 0) return true;
  const int32_t in[4] = {c1, c2, c3, c4};
  uint32_t c[4];
  FourColours(in, AlphaByte(alpha, true), c);
  float d[8], q[8];
  Rect(0, 0, r.w * xscale, r.h * yscale, d);
  Place(r.x, r.y, angle, 0.0001f, d, q);
  Texture_WriteQuad(e->device, c[0], c[1], c[2], c[3], q, (float(p->sourceX) + r.localLeft) * e->texelWidth,
                    (float(p->sourceY) + r.localTop) * e->texelHeight,
                    (float(p->sourceX) + r.localLeft + r.w) * e->texelWidth,
                    (float(p->sourceY) + r.localTop + r.h) * e->texelHeight);
  return true;
}

bool TexturePageEntry_DrawTiled(TexturePageEntry* p, bool htile, bool vtile, int32_t colour, float x, float y,
                                float xscale, float yscale, float alpha) {
  if (!p) return false;
  if (!g_TileView.is2D || (!htile && !vtile))
    return TexturePageEntry_DrawExt(p, colour, 0, 0, x, y, xscale, yscale, 0, alpha);
  TextureEntry* e = Texture_Get(p->texture);
  if (!e) return false;
  const float stepX = float(p->frameWidth) * std::fabs(xscale), stepY = float(p->frameHeight) * std::fabs(yscale);
  if (stepX <= 0 || stepY <= 0) return true;
  // Counted in doubles: a room can be far more tiles across than an int holds.
  int64_t columns = 1, rows = 1;
  double startX = x, startY = y;
  if (htile) {
    const double n = std::floor((double(g_TileView.right) - double(g_TileView.left) + stepX - 1) / stepX) + 2;
    columns = n > 0 ? n < 1e15 ? int64_t(n) : int64_t(1e15) : 0;
    startX = std::fmod(double(x) - double(g_TileView.left), double(stepX)) + double(g_TileView.left) - stepX;
  }
  if (vtile) {
    const double n = std::floor((double(g_TileView.bottom) - double(g_TileView.top) + stepY - 1) / stepY) + 2;
    rows = n > 0 ? n < 1e15 ? int64_t(n) : int64_t(1e15) : 0;
    startY = std::fmod(double(y) - double(g_TileView.top), double(stepY)) + double(g_TileView.top) - stepY;
  }
  // Only the tiles the view area shows: the tile view may be larger (a room-sized one, or one left
  // from the room while a surface is the target).
  double visible[4];
  if (VisibleArea(visible)) {
    const double mx = stepX + std::fabs(double(p->offsetX) * xscale) + std::fabs(double(p->cropWidth) * xscale);
    const double my = stepY + std::fabs(double(p->offsetY) * yscale) + std::fabs(double(p->cropHeight) * yscale);
    if (htile) ClipTiles(&startX, &columns, stepX, visible[0] - mx, visible[2] + mx);
    if (vtile) ClipTiles(&startY, &rows, stepY, visible[1] - my, visible[3] + my);
  }
  double spacingX, spacingY;
  PixelSpacing(&spacingX, &spacingY);
  const float* area = Graphics_View().viewArea;
  TileIndices(startX, stepX, columns, area[0], htile ? spacingX : 0, &g_TileColumns);
  TileIndices(startY, stepY, rows, area[1], vtile ? spacingY : 0, &g_TileRows);
  const uint32_t* c = Graphics_QuadColours(colour, alpha);
  const uint32_t cs[4] = {c[0], c[1], c[2], c[3]};
  const float u0 = float(p->sourceX) * e->texelWidth, v0 = float(p->sourceY) * e->texelHeight;
  const float u1 = float(p->sourceX + p->sourceWidth) * e->texelWidth;
  const float v1 = float(p->sourceY + p->sourceHeight) * e->texelHeight;
  const float w = float(p->cropWidth) * xscale, h = float(p->cropHeight) * yscale;
  const float z = Draw_Settings().depth;
  constexpr size_t kQuadsPerBatch = 16384 / 6;
  const size_t nx = g_TileColumns.size(), ny = g_TileRows.size();
  const size_t total = nx * ny;
  const double offsetX = double(p->offsetX) * std::fabs(xscale), offsetY = double(p->offsetY) * std::fabs(yscale);
  size_t index = 0;
  while (index < total) {
    const size_t quads = std::min(total - index, kQuadsPerBatch);
    auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, e->device, kFormatTextured, int(quads * 6)));
    for (size_t k = 0; k < quads; ++k, ++index, v += 6) {
      const float x0 = float(startX + double(g_TileColumns[index / ny]) * stepX + offsetX);
      const float y0 = float(startY + double(g_TileRows[index % ny]) * stepY + offsetY);
      const VertexTextured tl{u0, v0, cs[0], x0, y0, z}, tr{u1, v0, cs[1], x0 + w, y0, z},
          br{u1, v1, cs[2], x0 + w, y0 + h, z}, bl{u0, v1, cs[3], x0, y0 + h, z};
      v[0] = tl, v[1] = tr, v[2] = br, v[3] = tl, v[4] = br, v[5] = bl;
    }
  }
  return true;
}
