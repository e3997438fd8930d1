// Nine-slice drawing. All-stretch panels go straight into the batch (nine quads, one
// reservation); panels with tiled cells build their geometry once into the NineSlice's cache and
// replay it while size, frame and sprite stay the same.
//
// Frames trimmed inside a cell are placed proportionally within that cell on both paths, so a
// trimmed frame draws the same whichever path it takes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gfx/device/batch.h"
#include "gfx/draw_state.h"
#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/sprite_internal.h"

namespace {

// What the frame offers: its trimmed region within the w x h frame and how to reach texels.
struct Source {
  TextureEntry* texture = nullptr;
  float w = 0, h = 0;
  float ox = 0, oy = 0, cw = 0, ch = 0;  // trimmed region
  float px = 0, py = 0, rx = 1, ry = 1;  // page position and crop / source ratios
  float U(float sx) const { return (px + (sx - ox) / rx) * texture->texelWidth; }
  float V(float sy) const { return (py + (sy - oy) / ry) * texture->texelHeight; }
};

bool SourceOf(const CSprite* s, int32_t frame, Source* out) {
  out->w = float(s->width);
  out->h = float(s->height);
  if (s->hasPageEntries) {
    TexturePageEntry* e = size_t(frame) < s->pageEntries.size() ? s->pageEntries[frame] : nullptr;
    if (!e || e->sourceWidth <= 0 || e->sourceHeight <= 0 || e->cropWidth <= 0 || e->cropHeight <= 0) return false;
    out->texture = Texture_Get(e->texture, false, true, false, true);
    out->ox = e->offsetX;
    out->oy = e->offsetY;
    out->cw = e->cropWidth;
    out->ch = e->cropHeight;
    out->px = e->sourceX;
    out->py = e->sourceY;
    out->rx = float(e->cropWidth) / float(e->sourceWidth);
    out->ry = float(e->cropHeight) / float(e->sourceHeight);
  } else {
    const int32_t id = size_t(frame) < s->textureIds.size() ? s->textureIds[frame] : -1;
    out->texture = Texture_Get(id, false, true, false, true);
    out->cw = out->w;
    out->ch = out->h;
  }
  return out->texture && out->texture->device;
}

// One axis of the layout: source and target edges of the three columns (or rows).
struct Axis {
  float sign = 1;
  float src[4] = {}, dst[4] = {};
  float origin = 0;  // scaled origin offset
};

Axis Layout(float target, float lo, float hi, float size, float origin) {
  Axis a;
  a.sign = target < 0 ? -1.0f : 1.0f;
  const float t = std::fabs(target);
  const float mid = size - hi - lo;
  float l = lo, r = hi, f;
  if (t < lo) {
    l = t;
    r = 0;
    f = 0;
  } else if (t < lo + hi) {
    r = t - lo;
    f = 0;
  } else {
    f = mid != 0 ? (t - lo - hi) / mid : 0;
  }
  a.src[0] = 0;
  a.src[1] = l;
  a.src[2] = l + mid;
  a.src[3] = l + mid + r;
  a.dst[0] = 0;
  a.dst[1] = l;
  a.dst[2] = l + mid * f;
  a.dst[3] = l + mid * f + r;
  a.origin = size != 0 ? a.sign * (t / size) * origin : 0;
  return a;
}

// A source interval [s0, s1] drawn over [t0, t1], cut to the trimmed region [o, o + c]; the
// target follows the cut proportionally. False when nothing of it is left.
bool Trim(float& s0, float& s1, float& t0, float& t1, float o, float c) {
  const float lo = std::min(s0, s1), hi = std::max(s0, s1);
  const float a = std::max(lo, o), b = std::min(hi, o + c);
  if (!(b > a) || !(hi > lo)) return false;
  const float span = hi - lo, tspan = t1 - t0;
  float na = t0 + (a - lo) / span * tspan, nb = t0 + (b - lo) / span * tspan;
  if (s0 > s1) {  // mirrored: the source runs backwards over the target
    na = t0 + (hi - b) / span * tspan;
    nb = t0 + (hi - a) / span * tspan;
    s0 = b;
    s1 = a;
  } else {
    s0 = a;
    s1 = b;
  }
  t0 = na;
  t1 = nb;
  return true;
}

struct Quad {
  float x0, y0, x1, y1, u0, v0, u1, v1;
};

// Writes the two triangles of a quad as (x, y, u, v) through `emit`, keeping the winding when
// exactly one axis is mirrored.
template <typename Emit>
void EmitQuad(const Quad& q, float sx, float sy, Emit&& emit) {
  const float X0 = q.x0 * sx, X1 = q.x1 * sx, Y0 = q.y0 * sy, Y1 = q.y1 * sy;
  if (sx * sy > 0) {
    emit(X0, Y0, q.u0, q.v0), emit(X1, Y0, q.u1, q.v0), emit(X0, Y1, q.u0, q.v1);
    emit(X0, Y1, q.u0, q.v1), emit(X1, Y0, q.u1, q.v0), emit(X1, Y1, q.u1, q.v1);
  } else {
    emit(X0, Y0, q.u0, q.v0), emit(X0, Y1, q.u0, q.v1), emit(X1, Y0, q.u1, q.v0);
    emit(X0, Y1, q.u0, q.v1), emit(X1, Y1, q.u1, q.v1), emit(X1, Y0, q.u1, q.v0);
  }
}

int32_t CellMode(const NineSlice& n, int col, int row) {
  if (row == 0) return col == 1 ? n.tileMode[1] : 0;
  if (row == 2) return col == 1 ? n.tileMode[3] : 0;
  return col == 0 ? n.tileMode[0] : col == 1 ? n.tileMode[4] : n.tileMode[2];
}

// Copies of one axis of a cell: source [s0, s1] repeated over [t0, t1] at natural size.
struct Copy {
  float s0, s1, t0, t1;
};
void Copies(int32_t mode, float s0, float s1, float t0, float t1, std::vector<Copy>* out) {
  out->clear();
  const float sw = s1 - s0, tw = t1 - t0;
  if (mode == 0) {
    out->push_back({s0, s1, t0, t1});
    return;
  }
  if (!(sw > 0)) return;
  const double n = (mode == 1 || mode == 2) ? std::ceil(double(tw) / sw) : 1;
  const int32_t count = int32_t(std::min(n, 65536.0));
  for (int32_t i = 0; i < count; ++i) {
    const float a = t0 + float(i) * sw;
    if (!(a < t1)) break;
    const float b = std::min(a + sw, t1);
    // A copy cut at the cell's end shows the start of its slice; a mirrored one runs backwards.
    float s = s0, e = s0 + (b - a);
    if (mode == 2 && (i & 1)) {
      s = s0 + sw;
      e = s0 + sw - (b - a);
    }
    out->push_back({s, e, a, b});
  }
}

void BuildCache(NineSlice* n, int32_t frame, const CSprite* sprite, float width, float height) {
  n->cacheCount = 0;
  n->dirty = false;
  n->cacheWidth = width;
  n->cacheHeight = height;
  n->cacheSprite = sprite->index;
  n->cacheFrame = frame;
  ++n->cacheBuilds;
  Source src;
  if (!SourceOf(sprite, frame, &src)) return;
  const Axis ax = Layout(width, float(n->left), float(n->right), src.w, float(sprite->xorigin));
  const Axis ay = Layout(height, float(n->top), float(n->bottom), src.h, float(sprite->yorigin));
  n->cacheOriginX = ax.origin;
  n->cacheOriginY = ay.origin;
  std::vector<Copy> cols, rows;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const int32_t mode = CellMode(*n, col, row);
      if (mode == 4) continue;
      if (!(ax.src[col] < ax.src[col + 1]) || !(ay.src[row] < ay.src[row + 1])) continue;
      if (!(src.ox < ax.src[col + 1]) || !(src.oy < ay.src[row + 1])) continue;
      Copies(mode, ax.src[col], ax.src[col + 1], ax.dst[col], ax.dst[col + 1], &cols);
      Copies(mode, ay.src[row], ay.src[row + 1], ay.dst[row], ay.dst[row + 1], &rows);
      for (const Copy& r : rows) {
        for (const Copy& c : cols) {
          Copy cc = c, rr = r;
          if (!Trim(cc.s0, cc.s1, cc.t0, cc.t1, src.ox, src.cw) || !Trim(rr.s0, rr.s1, rr.t0, rr.t1, src.oy, src.ch))
            continue;
          const Quad q{cc.t0, rr.t0, cc.t1, rr.t1, src.U(cc.s0), src.V(rr.s0), src.U(cc.s1), src.V(rr.s1)};
          EmitQuad(q, ax.sign, ay.sign, [n](float x, float y, float u, float v) { n->CacheAdd(x, y, u, v); });
        }
      }
    }
  }
}

uint32_t ColourOf(int32_t colour, float alpha) {
  const float a = std::trunc(alpha * 255.0f);
  const uint32_t byte = a >= 255 ? 255u : (a > 0 ? uint32_t(a) : 0u);
  return (uint32_t(colour) & 0xFFFFFFu) | byte << 24;
}

// Placement of cached or direct positions: translation, or the rotation about the origin.
struct Place {
  float c = 1, s = 0, tx = 0, ty = 0, ox = 0, oy = 0;
  bool rotated = false;
  void Apply(float px, float py, float* x, float* y) const {
    if (!rotated) {
      *x = px + tx;
      *y = py + ty;
      return;
    }
    const float qx = px - ox, qy = py - oy;
    *x = qx * c + qy * s + tx;
    *y = -qx * s + qy * c + ty;
  }
};

Place PlaceFor(float x, float y, float angle, float ox, float oy) {
  Place p;
  if (angle == 0) {
    p.tx = x - ox;
    p.ty = y - oy;
    return p;
  }
  const float a = angle * 0.017453292f;
  p.rotated = true;
  p.c = std::cos(a);
  p.s = std::sin(a);
  p.tx = x;
  p.ty = y;
  p.ox = ox;
  p.oy = oy;
  return p;
}

}  // namespace

void NineSlice_Draw(NineSlice* n, int32_t colour, int32_t frame, const CSprite* sprite, bool stretched, float x,
                    float y, float width, float height, float angle, float alpha) {
  if (!n || !sprite || sprite->kind != 0 || sprite->frameCount <= 0) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
      !std::isfinite(angle))
    return;
  frame %= sprite->frameCount;
  if (frame < 0) frame += sprite->frameCount;
  const uint32_t c = ColourOf(colour, alpha);
  const float z = Draw_Settings().depth;
  const bool allStretch = std::all_of(n->tileMode, n->tileMode + 5, [](int32_t m) { return m == 0; });

  if (allStretch) {
    Source src;
    if (!SourceOf(sprite, frame, &src)) return;
    const Axis ax = Layout(width, float(n->left), float(n->right), src.w, float(sprite->xorigin));
    const Axis ay = Layout(height, float(n->top), float(n->bottom), src.h, float(sprite->yorigin));
    const Place p = PlaceFor(x, y, angle, stretched ? 0 : ax.origin, stretched ? 0 : ay.origin);
    auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, src.texture->device, kFormatTextured, 54));
    if (!v) return;
    int k = 0;
    auto emit = [&](float px, float py, float u, float vv) {
      float X, Y;
      p.Apply(px, py, &X, &Y);
      v[k++] = VertexTextured{u, vv, c, X, Y, z};
    };
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        float s0 = ax.src[col], s1 = ax.src[col + 1], t0 = ax.dst[col], t1 = ax.dst[col + 1];
        float r0 = ay.src[row], r1 = ay.src[row + 1], q0 = ay.dst[row], q1 = ay.dst[row + 1];
        // A cell the trimmed region leaves empty stays as a quad of no area.
        if (!Trim(s0, s1, t0, t1, src.ox, src.cw) || !Trim(r0, r1, q0, q1, src.oy, src.ch)) {
          s1 = s0;
          t1 = t0;
        }
        EmitQuad(Quad{t0, q0, t1, q1, src.U(s0), src.V(r0), src.U(s1), src.V(r1)}, ax.sign, ay.sign, emit);
      }
    }
    return;
  }

  if (n->dirty || n->cacheWidth != width || n->cacheHeight != height || n->cacheFrame != frame ||
      n->cacheSprite != sprite->index)
    BuildCache(n, frame, sprite, width, height);
  Source src;
  if (!SourceOf(sprite, n->cacheFrame, &src) || n->cacheCount == 0) return;
  const Place p = PlaceFor(x, y, angle, stretched ? 0 : n->cacheOriginX, stretched ? 0 : n->cacheOriginY);
  constexpr int32_t kChunk = 5461 * 3;
  for (int32_t done = 0; done < n->cacheCount;) {
    const int32_t count = std::min(kChunk, n->cacheCount - done);
    auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, src.texture->device, kFormatTextured, count));
    if (!v) return;
    for (int32_t i = 0; i < count; ++i) {
      float X, Y;
      p.Apply(n->cachePos[2 * (done + i)], n->cachePos[2 * (done + i) + 1], &X, &Y);
      v[i] = VertexTextured{n->cacheUV[2 * (done + i)], n->cacheUV[2 * (done + i) + 1], c, X, Y, z};
    }
    done += count;
  }
}
