// Sprite drawing: frame choice, view culling, kind and nine-slice dispatch, then the texture-page
// or texture draw cores. Draw failures print a line on the debug console and skip the draw.
#include <cmath>
#include <cstring>

#include "core/error_hook.h"
#include "core/log_console.h"
#include "core/matrix.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/surface.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/sprite_internal.h"

namespace {

// Angles reach the draws in degrees. Nine-slice and the other kinds take them unchanged, while the
// texture-page and texture cores are given radians through this factor, so 90 becomes about
// 1.5708.
constexpr float kDegToRad = 3.1415927f / 180.0f;
// Raised by DrawPos, DrawPart, DrawGeneral and DrawTiled. The remaining draws hand a nine-slice
// sprite to NineSlice_Draw instead.
constexpr const char* kNineSliceRefused = "This function can't be used to draw sprites that have nine-slice drawing enabled";

// Needs count above zero, which the callers ensure by returning early when frameCount is not
// positive. With 4 frames, index 9.5 gives fmod(9, 4) = 1, and -1 gives -1 + 4 = 3. The two
// roundings differ below zero: -0.5 floors to -1 and so to frame 3, but truncates to frame 0.
[[gnu::noinline]] int32_t WrapFrameOutside(double index, int32_t count, bool truncate) {
  const double whole = truncate ? std::trunc(index) : std::floor(index);
  double f = std::fmod(whole, double(count));
  // True only for NaN, which fmod yields for an infinite or NaN index. It must be caught before
  // the integer conversion below.
  if (!(f == f)) return 0;
  if (f < 0) f += count;
  return int32_t(f);
}

// floor(index) (or trunc) reduced into 0 .. count-1; a non-finite index draws frame 0.
inline int32_t WrapFrame(double index, int32_t count, bool truncate) {
  // NaN fails both comparisons, so it takes the slow path as well.
  if (index >= 0 && index < double(count)) return int32_t(index);  // in range: floor and trunc agree
  return WrapFrameOutside(index, count, truncate);
}

// The number tells which draw and which core failed, for example 3 for DrawForInstance with a page
// entry and 4 for the same draw with a plain texture. Keep the numbers distinct, as the message
// carries no other hint. A null name prints as empty because %s must not receive a null pointer.
void Fail(int number, const CSprite& s) {
  DebugOutputConsole()->Output("Error attempting to draw sprite (%d) %s\n", number, s.name ? s.name : "");
}

void PageNotLoaded(const CSprite& s) {
  DebugOutputConsole()->Output("Error: Texture page for %s is not loaded\n", s.name ? s.name : "");
}

// State kept between culling tests. Two edit counts decide what is stale: viewEdits guards the
// planes, worldEdits guards the basis and scale. The initial zero basis and zero scale agree with
// each other, so the first comparison with a real world matrix is already valid.
struct Frustum {
  float planes[6][4] = {};
  // The planes with a normal, in the same order: a plane of zeros culls nothing.
  float live[6][4] = {};
  int32_t liveCount = 0;
  int32_t builds = 0;
  uint64_t viewEdits = 0;  // the view and projection the planes were built from
  // The world matrix's 3x3 part the scale below was worked out for: most draws share one.
  float basis[9] = {};
  float scale = 0;
  uint64_t worldEdits = 0;  // the world matrix the basis was last compared with
};
Frustum& Cull() {
  // A cache: checked against the world matrix's edit count before use, so it may outlive a game.
  static Frustum f;
  return f;
}

bool NineSliceOn(const CSprite& s) { return s.nineSlice && s.nineSlice->enabled; }

}  // namespace

int32_t Sprite_CullPlaneBuilds() { return Cull().builds; }

// Tests a circle given in draw coordinates against the view. The centre gets the current depth as
// its z and goes through the world matrix; the planes come from view times projection, so both
// sides meet in world space. Returns true when no plane rejects the sphere, which includes the
// case of no live planes.
bool Sprite_SphereInFrustum(float x, float y, float radius) {
  Frustum& f = Cull();
  const Matrix* m = Graphics_GetMatrices();
  if (f.viewEdits != Graphics_ViewProjectionEdits()) {
    Matrix vp;
    Matrix_Multiply(&vp, m[kMatrixView], m[kMatrixProjection]);
    // Each row is a clip column and the sign it takes against w: x + w and w - x, then w - y and w
    // + y, then z alone and w - z. Depth is therefore expected in 0 to w, not -w to w. The 0 in
    // the fifth row is not used, since p == 4 takes its own branch.
    const int sign[6][2] = {{0, 1}, {0, -1}, {1, -1}, {1, 1}, {2, 0}, {2, -1}};
    for (int p = 0; p < 6; ++p) {
      const int axis = sign[p][0], s = sign[p][1];
      for (int r = 0; r < 4; ++r) {
        const float w = vp.at(r, 3), a = vp.at(r, axis);
        // z: the plane is the z column alone; the others add or take it from w.
        f.planes[p][r] = (p == 4) ? a : w + float(s) * a;
      }
      // Dividing all four terms by the normal's length turns the plane equation into a distance in
      // world units, which is what lets it be compared with a radius. A plane without a normal is
      // left alone to avoid dividing by zero, and the packing step below then drops it.
      const float len = std::sqrt(f.planes[p][0] * f.planes[p][0] + f.planes[p][1] * f.planes[p][1] +
                                  f.planes[p][2] * f.planes[p][2]);
      if (len > 0) {
        for (float& v : f.planes[p]) v /= len;
      }
    }
    f.liveCount = 0;
    for (const auto& p : f.planes)
      if (!(p[0] == 0 && p[1] == 0 && p[2] == 0)) std::memcpy(f.live[f.liveCount++], p, sizeof p);
    // Recorded after the rebuild, so further draws under the same view and projection skip the
    // matrix product and the square roots.
    f.viewEdits = Graphics_ViewProjectionEdits();
    ++f.builds;
  }
  // Points are row vectors here: x, y and z multiply rows 0 to 2, and row 3 holds the translation.
  const Matrix& w = m[kMatrixWorld];
  const float z = Draw_Settings().depth;
  const float cx = x * w.at(0, 0) + y * w.at(1, 0) + z * w.at(2, 0) + w.at(3, 0);
  const float cy = x * w.at(0, 1) + y * w.at(1, 1) + z * w.at(2, 1) + w.at(3, 1);
  const float cz = x * w.at(0, 2) + y * w.at(1, 2) + z * w.at(2, 2) + w.at(3, 2);
  // An unchanged world matrix has the basis it was compared with.
  if (const uint64_t edits = Graphics_WorldMatrixEdits(); edits != f.worldEdits) {
    // Noted before the comparison, so a world matrix that was edited but kept its 3x3 part, as
    // when only the translation moved, is compared once and keeps the old scale.
    f.worldEdits = edits;
    bool same = true;
    for (int k = 0; k < 9; ++k) same &= f.basis[k] == w.at(k / 3, k % 3);
    if (!same) {
      for (int k = 0; k < 9; ++k) f.basis[k] = w.at(k / 3, k % 3);
      auto colLen = [&](int c) { return std::sqrt(w.at(0, c) * w.at(0, c) + w.at(1, c) * w.at(1, c) + w.at(2, c) * w.at(2, c)); };
      // The longest column stretches the radius. A world matrix that scales x by 2 and y by 3
      // without rotation has column lengths 2, 3 and 1, so a radius of 10 is tested as 30.
      f.scale = std::max(colLen(0), std::max(colLen(1), colLen(2)));
    }
  }
  const float r = radius * f.scale;
  for (int i = 0; i < f.liveCount; ++i) {
    const float* p = f.live[i];
    // Rejects only a sphere wholly behind a plane: with r = 10 a distance of -12 culls, while -10
    // still draws. A NaN distance fails the comparison and does not cull.
    if (p[0] * cx + p[1] * cy + p[2] * cz + p[3] < -r) return false;
  }
  return true;
}

namespace {

// True when the sprite is to be skipped as lying outside the view.
bool Culled(const CSprite& s, float x, float y, float radius) {
  if (Surface_NoSpriteCull() || s.kind == 2) return false;
  if (!std::isfinite(x) || !std::isfinite(y)) return true;
  return !Sprite_SphereInFrustum(x, y, radius);
}

// The same with the radius of the scaled bounding circle, worked out only when culling is on.
inline bool Culled(const CSprite& s, float x, float y, float xscale, float yscale) {
  if (Surface_NoSpriteCull() || s.kind == 2) return false;
  if (!std::isfinite(x) || !std::isfinite(y)) return true;
  const float r = float(s.boundingRadius);
  // fabs keeps mirrored sprites right: a radius of 20 with scales -3 and 1 is tested as 60.
  return !Sprite_SphereInFrustum(x, y, std::max(std::fabs(r * xscale), std::fabs(r * yscale)));
}

// Kinds 1, 2 and 3: true when the kind took the draw. Skeletons pose at the unwrapped image index.
// Angles in degrees.
bool DrawOtherKind(const CSprite& s, int32_t frame, int32_t colour, float xo, float yo, float x, float y, float xs,
                   float ys, float angle, float alpha, double imageIndex = 0) {
  if (s.kind == 1) {
    s.DrawVectorFrame(frame, colour, xo, yo, x, y, xs, ys, angle, alpha);
    return true;
  }
  if (s.kind == 3) {
    s.DrawSvg(colour, xo, yo, x, y, xs, ys, angle, alpha);
    return true;
  }
  // From here on the kind is 2, and the result is true even when there is no skeleton or no draw
  // hook, so such a sprite draws nothing rather than falling through to the bitmap path.
  if (s.kind != 2) return false;
  if (s.skeleton && Sprite_SkeletonHooks().draw)
    Sprite_SkeletonHooks().draw(&s, colour, float(imageIndex), x, y, xs, ys, angle, alpha);
  return true;
}

// Vector frames tiled over an area: one vector draw per tile.
void DrawVectorTiles(const CSprite& s, bool htile, bool vtile, int32_t colour, double imageIndex, float x, float y,
                     float xs, float ys, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                     float alpha) {
  if (xs == 0 || ys == 0) return;
  const float stepX = float(s.width) * std::fabs(xs), stepY = float(s.height) * std::fabs(ys);
  // Written as a negated test so that NaN steps are refused along with zero ones; the steps divide
  // and feed fmod below.
  if (!(stepX > 0 && stepY > 0)) return;
  // Finds the origin position of the first tile, whose edge lies less than one step before the
  // area or exactly on it. With pos 100, area 0, origin 16 and step 32, v is 84, reduces to 20 and
  // becomes -12; the result is 4, which puts the tile's edge at -12. The second fmod is for
  // negative offsets, where the first leaves a negative remainder.
  auto start = [](float pos, float area, float origin, float step) {
    float v = pos - area - origin;
    if (!(v >= 0 && v < step)) v = std::fmod(std::fmod(v, step) + step, step);
    if (v > 0) v -= step;
    return area + origin + v;
  };
  // Distance from a tile's left or top edge to its origin. A mirrored tile extends the other way,
  // hence the added step: width 32, xorigin 8 and scale -1 give -8 + 32 = 24.
  const float ox = float(s.xorigin) * xs + (xs < 0 ? stepX : 0), oy = float(s.yorigin) * ys + (ys < 0 ? stepY : 0);
  const float L = htile ? areaLeft : 0, T = vtile ? areaTop : 0;
  const float x0 = htile ? start(x, L, ox, stepX) : x, y0 = vtile ? start(y, T, oy, stepY) : y;
  // The extra tile makes up for the part of the first one lying before the area. For a width of
  // 320 and a step of 32 that is 11 tiles, which from -28 reach 324. The counts stay doubles until
  // they pass the limit below, so a huge area cannot overflow an integer.
  const double cols = htile ? std::ceil(double(areaWidth) / stepX) + 1 : 1;
  const double rows = vtile ? std::ceil(double(areaHeight) / stepY) + 1 : 1;
  // A view this many tiles across is not drawn tile by tile.
  if (!(cols * rows <= 1 << 20)) return;
  // Unlike Draw, this passes the truncated index without wrapping it into frameCount; fmod only
  // brings a finite index into int32_t range.
  const int32_t frame = s.kind == 1 ? int32_t(std::fmod(std::trunc(imageIndex), 2147483647.0)) : 0;
  for (int32_t r = 0; r < int32_t(rows); ++r)
    for (int32_t c = 0; c < int32_t(cols); ++c)
      DrawOtherKind(s, frame, colour, float(s.xorigin), float(s.yorigin), x0 + float(c) * stepX,
                    y0 + float(r) * stepY, xs, ys, 0, alpha);
}

}  // namespace

// The full draw, with scale, rotation, colour and alpha. Order matters: the frame count is checked
// before wrapping divides by it, culling comes before any drawing work, other kinds precede
// nine-slice, and nine-slice precedes the page or texture core.
void CSprite::Draw(int32_t colour, double imageIndex, float x, float y, float xscale, float yscale, float angle,
                   float alpha) const {
  if (frameCount <= 0) return;
  // With a sequence a negative index draws nothing. Without one it wraps from the end, so -1 of 4
  // frames shows frame 3.
  if (hasSequence && imageIndex < 0) return;
  const int32_t frame = WrapFrame(imageIndex, frameCount, false);
  if (Culled(*this, x, y, xscale, yscale)) return;
  if (DrawOtherKind(*this, frame, colour, float(xorigin), float(yorigin), x, y, xscale, yscale, angle, alpha,
                    imageIndex))
    return;
  if (NineSliceOn(*this)) {
    // Nine-slice takes a target size instead of scales, so the sprite's size is multiplied out
    // here: width 64 at xscale 2 asks for 128.
    NineSlice_Draw(nineSlice, colour, frame, this, false, x, y, float(width) * xscale, float(height) * yscale, angle,
                   alpha);
    return;
  }
  if (hasPageEntries) {
    // frameCount and the entry list are separate, so the frame is checked against the list's own
    // size. A slot past its end is treated like a null entry and reported as not loaded.
    TexturePageEntry* e = size_t(frame) < pageEntries.size() ? pageEntries[frame] : nullptr;
    if (!e) {
      PageNotLoaded(*this);
    } else if (!TexturePageEntry_DrawExt(e, colour, float(xorigin), float(yorigin), x, y, xscale, yscale,
                                         angle * kDegToRad, alpha)) {
      DebugOutputConsole()->Output("Error attempting to draw sprite %s\n", name ? name : "");
    }
    return;
  }
  // A frame without a texture id becomes -1, leaving the refusal and its message to the failed
  // texture call.
  const int32_t id = size_t(frame) < textureIds.size() ? textureIds[frame] : -1;
  if (!Texture_DrawExt(id, colour, float(xorigin), float(yorigin), x, y, xscale, yscale, angle * kDegToRad, alpha))
    DebugOutputConsole()->Output("Error attempting to draw sprite %s\n", name ? name : "");
}

// Takes the same route as Draw with the values packed in d, but culls first and reports failures
// by number. A change to the dispatch in one usually belongs in the other.
void CSprite::DrawForInstance(const SpriteInstanceDraw& d) const {
  if (Culled(*this, d.x, d.y, d.xscale, d.yscale)) return;
  if (frameCount <= 0) return;
  if (hasSequence && d.imageIndex < 0) return;
  const int32_t frame = WrapFrame(d.imageIndex, frameCount, false);
  if (DrawOtherKind(*this, frame, d.blend, float(xorigin), float(yorigin), d.x, d.y, d.xscale, d.yscale, d.angle,
                    d.alpha, d.imageIndex))
    return;
  if (NineSliceOn(*this)) {
    NineSlice_Draw(nineSlice, d.blend, frame, this, false, d.x, d.y, float(width) * d.xscale,
                   float(height) * d.yscale, d.angle, d.alpha);
    return;
  }
  if (hasPageEntries) {
    TexturePageEntry* e = size_t(frame) < pageEntries.size() ? pageEntries[frame] : nullptr;
    if (!e) {
      PageNotLoaded(*this);
    } else if (!TexturePageEntry_DrawExt(e, d.blend, float(xorigin), float(yorigin), d.x, d.y, d.xscale, d.yscale,
                                         d.angle * kDegToRad, d.alpha)) {
      Fail(3, *this);
    }
    return;
  }
  const int32_t id = size_t(frame) < textureIds.size() ? textureIds[frame] : -1;
  if (!Texture_DrawExt(id, d.blend, float(xorigin), float(yorigin), d.x, d.y, d.xscale, d.yscale,
                       d.angle * kDegToRad, d.alpha))
    Fail(4, *this);
}

namespace {

// The unscaled draw shared by the simple draws: white with the current draw alpha.
void DrawPlain(const CSprite& s, int32_t frame, float x, float y, int failEntry, int failTexture) {
  const float px = x - float(s.xorigin), py = y - float(s.yorigin);
  if (s.hasPageEntries) {
    TexturePageEntry* e = size_t(frame) < s.pageEntries.size() ? s.pageEntries[frame] : nullptr;
    if (!e) {
      PageNotLoaded(s);
    } else if (!TexturePageEntry_Draw(e, px, py)) {
      Fail(failEntry, s);
    }
    return;
  }
  const int32_t id = size_t(frame) < s.textureIds.size() ? s.textureIds[frame] : -1;
  if (!Texture_Draw(id, px, py)) Fail(failTexture, s);
}

}  // namespace

void CSprite::DrawForInstanceSimple(const SpriteInstanceDraw& d) const {
  if (Culled(*this, d.x, d.y, float(boundingRadius))) return;
  if (frameCount <= 0) return;
  if (hasSequence && d.imageIndex < 0) return;
  const int32_t frame = WrapFrame(d.imageIndex, frameCount, true);
  if (DrawOtherKind(*this, frame, -1, float(xorigin), float(yorigin), d.x, d.y, 1, 1, 0, 1, d.imageIndex)) return;
  if (NineSliceOn(*this)) {
    NineSlice_Draw(nineSlice, -1, frame, this, false, d.x, d.y, float(width), float(height), 0, 1);
    return;
  }
  DrawPlain(*this, frame, d.x, d.y, 9, 8);
}

// Same unscaled result as DrawForInstanceSimple, except that the index is floored and failures
// carry numbers 7 and 6.
void CSprite::DrawSimple(double imageIndex, float x, float y) const {
  if (frameCount <= 0) return;
  if (hasSequence && imageIndex < 0) return;
  const int32_t frame = WrapFrame(imageIndex, frameCount, false);
  if (Culled(*this, x, y, float(boundingRadius))) return;
  if (DrawOtherKind(*this, frame, -1, float(xorigin), float(yorigin), x, y, 1, 1, 0, 1, imageIndex)) return;
  if (NineSliceOn(*this)) {
    NineSlice_Draw(nineSlice, -1, frame, this, false, x, y, float(width), float(height), 0, 1);
    return;
  }
  DrawPlain(*this, frame, x, y, 7, 6);
}

// Maps a frame onto four free corners. There is no culling, and kinds other than 0 and sprites
// without page entries return silently; only nine-slice raises an error.
void CSprite::DrawPos(double imageIndex, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                      float y4, float alpha) const {
  if (frameCount <= 0) return;
  if (hasSequence && imageIndex < 0) return;
  const int32_t frame = WrapFrame(imageIndex, frameCount, false);
  if (kind != 0) return;
  if (NineSliceOn(*this)) {
    Core_RuntimeError("%s", kNineSliceRefused);
    return;
  }
  if (!hasPageEntries) return;
  TexturePageEntry* e = size_t(frame) < pageEntries.size() ? pageEntries[frame] : nullptr;
  if (!e) {
    PageNotLoaded(*this);
  } else if (!TexturePageEntry_DrawPos(e, alpha, x1, y1, x2, y2, x3, y3, x4, y4)) {
    Fail(5, *this);
  }
}

// Fits the whole frame into w by h with its top left corner at x, y. The origin is passed as 0
// throughout, and no culling is done.
void CSprite::DrawStretched(int32_t colour, double imageIndex, float x, float y, float w, float h, float alpha) const {
  if (frameCount <= 0) return;
  if (hasSequence && imageIndex < 0) return;
  // Refuses NaN and non-positive targets, and keeps the divisions below from meeting a zero sprite
  // size.
  if (!(w > 0 && h > 0) || width <= 0 || height <= 0) return;
  const int32_t frame = WrapFrame(imageIndex, frameCount, false);
  // A sprite 64 wide drawn into w = 200 gets a scale of 3.125. Nine-slice ignores these scales and
  // receives w and h directly, with its stretched flag set.
  const float xs = w / float(width), ys = h / float(height);
  if (kind == 1 || kind == 3) {
    const int32_t vectorFrame = kind == 1 ? int32_t(std::fmod(std::trunc(imageIndex), 2147483647.0)) : 0;
    DrawOtherKind(*this, vectorFrame, colour, 0, 0, x, y, xs, ys, 0, alpha);
    return;
  }
  if (kind == 2) return;
  if (NineSliceOn(*this)) {
    NineSlice_Draw(nineSlice, colour, frame, this, true, x, y, w, h, 0, alpha);
    return;
  }
  if (hasPageEntries) {
    TexturePageEntry* e = size_t(frame) < pageEntries.size() ? pageEntries[frame] : nullptr;
    if (!e) {
      PageNotLoaded(*this);
    } else if (!TexturePageEntry_DrawExt(e, colour, 0, 0, x, y, xs, ys, 0, alpha)) {
      Fail(10, *this);
    }
    return;
  }
  const int32_t id = size_t(frame) < textureIds.size() ? textureIds[frame] : -1;
  if (!Texture_DrawExt(id, colour, 0, 0, x, y, xs, ys, 0, alpha)) Fail(11, *this);
}

// Draws a rectangle of the frame, given in untrimmed frame pixels, with its top left corner at x,
// y. The origin plays no part and there is no culling. Plain textures pass the rectangle on; page
// entries are clipped and written as a quad here.
void CSprite::DrawPart(int32_t colour, double imageIndex, float left, float top, float w, float h, float x, float y,
                       float xscale, float yscale, float alpha) const {
  if (frameCount <= 0) return;
  if (hasSequence && imageIndex < 0) return;
  const int32_t frame = WrapFrame(imageIndex, frameCount, false);
  if (kind != 0) return;
  if (NineSliceOn(*this)) {
    Core_RuntimeError("%s", kNineSliceRefused);
    return;
  }
  if (!hasPageEntries) {
    const int32_t id = size_t(frame) < textureIds.size() ? textureIds[frame] : -1;
    if (!Texture_DrawPart(id, colour, left, top, w, h, x, y, xscale, yscale, 0, alpha)) Fail(13, *this);
    return;
  }
  TexturePageEntry* e = size_t(frame) < pageEntries.size() ? pageEntries[frame] : nullptr;
  if (!e) {
    PageNotLoaded(*this);
    return;
  }
  TextureEntry* t = Texture_Get(e->texture, false, true, false, true);
  if (!t || !t->device) {
    Fail(12, *this);
    return;
  }
  const uint32_t* c = Graphics_QuadColours(colour, alpha);
  const uint32_t cs[4] = {c[0], c[1], c[2], c[3]};
  // Clip the part to the frame's trimmed region; what is cut before it moves the quad.
  if (left < float(e->offsetX)) {
    // With offsetX 10, left 4, w 20 and xscale 2, d is 6: w shrinks to 14, left becomes 0 and x
    // moves right by 12, so the visible pixels stay where the untrimmed frame would have put them.
    // In both branches left ends up relative to the trimmed region.
    const float d = float(e->offsetX) - left;
    w -= d;
    left = 0;
    x += d * xscale;
  } else {
    left -= float(e->offsetX);
  }
  if (top < float(e->offsetY)) {
    const float d = float(e->offsetY) - top;
    h -= d;
    top = 0;
    y += d * yscale;
  } else {
    top -= float(e->offsetY);
  }
  // Must follow the offset step, since left is now measured inside the crop: cropWidth 8 and left
  // 5 leave at most 3 columns.
  if (w > float(e->cropWidth) - left) w = float(e->cropWidth) - left;
  if (h > float(e->cropHeight) - top) h = float(e->cropHeight) - top;
  // Nothing visible is not a failure, so no message is printed. The crop size test also protects
  // the divisions that follow.
  if (!(w > 0 && h > 0) || e->cropWidth <= 0 || e->cropHeight <= 0) return;
  // Ratio of the region's size on the page to its size in the frame. A crop 100 wide stored in 50
  // page pixels gives 0.5, so 20 frame pixels read 10 page pixels.
  const float rx = float(e->sourceWidth) / float(e->cropWidth), ry = float(e->sourceHeight) / float(e->cropHeight);
  const float u0 = (float(e->sourceX) + left * rx) * t->texelWidth;
  const float v0 = (float(e->sourceY) + top * ry) * t->texelHeight;
  const float u1 = u0 + w * rx * t->texelWidth, v1 = v0 + h * ry * t->texelHeight;
  // Corners run top left, top right, bottom right, bottom left for positive scales. Negative
  // scales flip the quad while the texture coordinates stay as they are.
  const float corners[8] = {x, y, x + w * xscale, y, x + w * xscale, y + h * yscale, x, y + h * yscale};
  Texture_WriteQuad(t->device, cs[0], cs[1], cs[2], cs[3], corners, u0, v0, u1, v1);
}

// Draws a rotated part with a colour for each corner. Culling happens before the nine-slice check,
// so the error for such a sprite is raised only when the part is in view.
void CSprite::DrawGeneral(int32_t c1, int32_t c2, int32_t c3, int32_t c4, double imageIndex, float left, float top,
                          float w, float h, float x, float y, float xscale, float yscale, float angle,
                          float alpha) const {
  if (frameCount <= 0) return;
  if (hasSequence && imageIndex < 0) return;
  const int32_t frame = WrapFrame(imageIndex, frameCount, false);
  const float W = w * xscale, H = h * yscale;
  const double a = double(angle) * 3.141592653589793 / 180.0;
  // Centre of the part after turning about x, y, with y pointing down. For W = 100, H = 40 and 90
  // degrees it lies 20 right of x and 50 above y. Half the diagonal, about 53.9, is the radius; it
  // already includes the scales, hence the overload without them.
  const float cx = float(x + (W * std::cos(a) + H * std::sin(a)) / 2);
  const float cy = float(y + (H * std::cos(a) - W * std::sin(a)) / 2);
  if (Culled(*this, cx, cy, std::sqrt(W * W + H * H) / 2)) return;
  if (kind != 0) return;
  if (NineSliceOn(*this)) {
    Core_RuntimeError("%s", kNineSliceRefused);
    return;
  }
  if (hasPageEntries) {
    TexturePageEntry* e = size_t(frame) < pageEntries.size() ? pageEntries[frame] : nullptr;
    if (!e) {
      PageNotLoaded(*this);
    } else if (!TexturePageEntry_DrawGeneral(e, c1, c2, c3, c4, left, top, w, h, x, y, xscale, yscale,
                                             angle * kDegToRad, alpha)) {
      Fail(14, *this);
    }
    return;
  }
  const int32_t id = size_t(frame) < textureIds.size() ? textureIds[frame] : -1;
  if (!Texture_DrawGeneral(id, c1, c2, c3, c4, left, top, w, h, x, y, xscale, yscale, angle * kDegToRad, alpha))
    Fail(15, *this);
}

// Only the vector kinds and plain textures make use of the area arguments; the page path below
// ignores them. Kind 2 draws nothing.
void CSprite::DrawTiled(bool htile, bool vtile, int32_t colour, double imageIndex, float x, float y, float xscale,
                        float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                        float alpha) const {
  if (frameCount <= 0) return;
  if (hasSequence && imageIndex < 0) return;
  const int32_t frame = WrapFrame(imageIndex, frameCount, false);
  if (kind == 1 || kind == 3) {
    DrawVectorTiles(*this, htile, vtile, colour, imageIndex, x, y, xscale, yscale, areaLeft, areaTop, areaWidth,
                    areaHeight, alpha);
    return;
  }
  if (kind == 2) return;
  if (NineSliceOn(*this)) {
    Core_RuntimeError("%s", kNineSliceRefused);
    return;
  }
  if (!hasPageEntries) {
    const int32_t id = size_t(frame) < textureIds.size() ? textureIds[frame] : -1;
    if (!Texture_DrawTiled(id, htile, vtile, colour, float(xorigin), float(yorigin), x, y, xscale, yscale, areaLeft,
                           areaTop, areaWidth, areaHeight, alpha))
      Fail(17, *this);
    return;
  }
  TexturePageEntry* e = size_t(frame) < pageEntries.size() ? pageEntries[frame] : nullptr;
  if (!e) {
    PageNotLoaded(*this);
    return;
  }
  // Refuses scales too small to tile with and non-finite values before they reach the page cores.
  // This runs ahead of the untiled case too, so a single draw with a tiny scale fails in the same
  // way.
  if (std::fabs(xscale) < 0.0001f || std::fabs(yscale) < 0.0001f || !std::isfinite(x) || !std::isfinite(y) ||
      !std::isfinite(xscale) || !std::isfinite(yscale)) {
    Fail(16, *this);
    return;
  }
  // Bitmap tiling covers the view, whatever area the caller names; a perspective view draws once.
  if (!htile && !vtile) {
    if (!TexturePageEntry_DrawExt(e, colour, float(xorigin), float(yorigin), x, y, xscale, yscale, 0, alpha))
      Fail(16, *this);
    return;
  }
  if (!TexturePageEntry_DrawTiled(e, htile, vtile, colour, x, y, xscale, yscale, alpha)) Fail(16, *this);
}
