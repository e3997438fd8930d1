// The texture and texture-page draw cores.
#include "gfx/texture_draw.h"

#include <algorithm>
#include <cmath>

#include "core/saturate.h"
#include "gfx/device/batch.h"
#include "gfx/device/textures.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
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
// First tile position along one axis.
float FirstTile(float pos, bool tile, int step, float regionStart) {
  float s = float(std::nearbyint(pos));
  if (!tile) return s;
  s = std::fmod(s, float(step));
  if (s > 0) s -= float(step);
  while (s + float(step) < regionStart) s += float(step);
  return s;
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
  for (float sx = FirstTile(x, htile, stepX, rx); sx < rx + rw; sx += float(stepX)) {
    for (float sy = FirstTile(y, vtile, stepY, ry); sy < ry + rh; sy += float(stepY)) {
      const float x0 = sx - xorig * xscale, y0 = sy - yorig * yscale;
      auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(6, e->device, kFormatTextured, 4));
      v[0] = {0, 0, c[0], x0, y0, z};
      v[1] = {u1, 0, c[1], x0 + tw, y0, z};
      v[2] = {u1, v1, c[2], x0 + tw, y0 + th, z};
      v[3] = {0, v1, c[3], x0, y0 + th, z};
      if (!vtile) break;
    }
    if (!htile) break;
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
  float spanX = stepX, spanY = stepY, startX = x, startY = y;
  if (htile) {
    spanX = (std::floor((g_TileView.right - g_TileView.left + stepX - 1) / stepX) + 2) * stepX;
    startX = std::fmod(x - g_TileView.left, stepX) + g_TileView.left - stepX;
  }
  if (vtile) {
    spanY = (std::floor((g_TileView.bottom - g_TileView.top + stepY - 1) / stepY) + 2) * stepY;
    startY = std::fmod(y - g_TileView.top, stepY) + g_TileView.top - stepY;
  }
  const int columns = int(spanX / stepX), rows = int(spanY / stepY);
  const uint32_t* c = Graphics_QuadColours(colour, alpha);
  const uint32_t cs[4] = {c[0], c[1], c[2], c[3]};
  const float u0 = float(p->sourceX) * e->texelWidth, v0 = float(p->sourceY) * e->texelHeight;
  const float u1 = float(p->sourceX + p->sourceWidth) * e->texelWidth;
  const float v1 = float(p->sourceY + p->sourceHeight) * e->texelHeight;
  const float w = float(p->cropWidth) * xscale, h = float(p->cropHeight) * yscale;
  const float z = Draw_Settings().depth;
  constexpr int kQuadsPerBatch = 16384 / 6;
  int remaining = columns * rows, index = 0;
  while (remaining > 0) {
    const int quads = std::min(remaining, kQuadsPerBatch);
    auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, e->device, kFormatTextured, quads * 6));
    for (int k = 0; k < quads; ++k, ++index, v += 6) {
      const float x0 = startX + float(index / rows) * stepX + float(p->offsetX) * std::fabs(xscale);
      const float y0 = startY + float(index % rows) * stepY + float(p->offsetY) * std::fabs(yscale);
      const VertexTextured tl{u0, v0, cs[0], x0, y0, z}, tr{u1, v0, cs[1], x0 + w, y0, z},
          br{u1, v1, cs[2], x0 + w, y0 + h, z}, bl{u0, v1, cs[3], x0, y0 + h, z};
      v[0] = tl, v[1] = tr, v[2] = br, v[3] = tl, v[4] = br, v[5] = bl;
    }
    remaining -= quads;
  }
  return true;
}
