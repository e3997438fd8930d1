// Vector sprite frames: the sprite transform, the display objects of an SWF frame with their clip
// list realised in the stencil buffer, the SVG shape, single items drawn by id and the point test.
// Render states changed here are saved on entry and restored on exit.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "gfx/device/device.h"
#include "gfx/device/state_block.h"
#include "gfx/draw_state.h"
#include "gfx/render_state.h"
#include "sprite/sprite.h"
#include "sprite/vector/vector_internal.h"

using namespace vector_detail;

namespace {

// SWF shapes are measured in twentieths of a pixel, so 20 units times 0.05 make 1 pixel.
constexpr float kTwips = 0.05f;
constexpr uint32_t kAlways = 8, kEqual = 3;
constexpr uint32_t kKeep = 1, kIncrement = 7, kDecrement = 8;

// The game options' vector anti-aliasing reader, set at start-up: a function, the same for every game.
VectorAAReader g_AAReader = nullptr;

namespace rs = RenderStateManager;

// The states the clip code changes, plus the address modes of sampler 0. ClipTest reads colourMask
// and zWrite from here while a frame is still being drawn, so Save has to run before the first
// clip opens. A further state changed in the drawing needs a line in both Save and Restore.
struct SavedStates {
  uint32_t zWrite, colourMask, stencilEnable, stencilPass, stencilFunc, stencilRef, addressU, addressV;
  void Save() {
    zWrite = rs::GetRenderState(kRSDepthWrite);
    colourMask = rs::GetRenderState(kRSColourWriteMask);
    stencilEnable = rs::GetRenderState(kRSStencilEnable);
    stencilPass = rs::GetRenderState(kRSStencilPass);
    stencilFunc = rs::GetRenderState(kRSStencilFunc);
    stencilRef = rs::GetRenderState(kRSStencilRef);
    addressU = rs::GetSamplerState(0, kSamplerAddressU);
    addressV = rs::GetSamplerState(0, kSamplerAddressV);
  }
  void Restore() const {
    rs::SetSamplerState(0, kSamplerAddressU, addressU);
    rs::SetSamplerState(0, kSamplerAddressV, addressV);
    rs::SetRenderState(kRSStencilRef, stencilRef);
    rs::SetRenderState(kRSStencilEnable, stencilEnable);
    rs::SetRenderState(kRSStencilFunc, stencilFunc);
    rs::SetRenderState(kRSStencilPass, stencilPass);
    rs::SetRenderState(kRSColourWriteMask, colourMask);
    rs::SetRenderState(kRSDepthWrite, zWrite);
  }
};

// Writes the following shapes into the stencil only, taking one off where they cover.
void BeginClipRemoval() {
  // Stencilling is still enabled from BeginClip at this point: it is switched off only while no
  // clip is open, and removal runs only when at least one is.
  rs::SetRenderState(kRSStencilFunc, kAlways);
  rs::SetRenderState(kRSStencilPass, kDecrement);
  rs::SetRenderState(kRSColourWriteMask, 0);
  rs::SetRenderState(kRSDepthWrite, 0);
}
// Later shapes draw only inside all `open` clips.
void ClipTest(uint32_t open, const SavedStates& saved) {
  // The stencil counts, per pixel, the open clips that cover it, starting from zero. With two
  // clips open the reference is 2: a pixel inside both holds 2 and passes, a pixel inside one
  // holds 1 and is rejected. Keep stops ordinary shapes from changing the counts.
  rs::SetRenderState(kRSStencilRef, open);
  rs::SetRenderState(kRSStencilFunc, kEqual);
  rs::SetRenderState(kRSStencilPass, kKeep);
  rs::SetRenderState(kRSColourWriteMask, saved.colourMask);
  rs::SetRenderState(kRSDepthWrite, saved.zWrite);
}
// Adds one wherever the next shape covers, whatever count is there, so a nested clip also marks
// pixels outside its parent; the equality test in ClipTest rejects those. Colour and depth writes
// are off because the clip shape itself must not show.
void BeginClip() {
  rs::SetRenderState(kRSStencilEnable, 1);
  rs::SetRenderState(kRSStencilFunc, kAlways);
  rs::SetRenderState(kRSStencilPass, kIncrement);
  rs::SetRenderState(kRSColourWriteMask, 0);
  rs::SetRenderState(kRSDepthWrite, 0);
}

// Origin translation, scaling, rotation (degrees, counter-clockwise on screen), then placement.
Matrix SpriteMatrix(float ox, float oy, float xs, float ys, float angle, float x, float y) {
  const float a = angle * 0.017453292f;
  const float c = std::cos(a), s = std::sin(a);
  Matrix m = Matrix_Identity();
  // Laid out for row vectors with y pointing down: at 90 degrees and scale 1, the point (1, 0)
  // goes to (0, -1), one unit up. Each scale multiplies a whole row, so scaling happens before
  // rotation.
  m.at(0, 0) = xs * c, m.at(0, 1) = -xs * s;
  m.at(1, 0) = ys * s, m.at(1, 1) = ys * c;
  // The origin passes through the same scale and rotation as the shape, so the point (ox, oy)
  // lands on (x, y) at any angle.
  m.at(3, 0) = -ox * m.at(0, 0) - oy * m.at(1, 0) + x;
  m.at(3, 1) = -ox * m.at(0, 1) - oy * m.at(1, 1) + y;
  return m;
}

// Maps the SWF gradient square to texture coordinates on both axes: -16384 / 32768 + 0.5 gives 0
// and 16384 gives 1.
Matrix GradientSquare() {
  Matrix m = Matrix_Identity();
  m.at(0, 0) = m.at(1, 1) = 1.0f / 32768.0f;
  m.at(3, 0) = m.at(3, 1) = 0.5f;
  return m;
}

// Red is in the low byte of the colour. Alpha is clamped and cut to a whole number: 0.5 gives
// 127.5, then 127; anything from 1 up gives 255; a negative value or NaN gives 0. Only the tints
// are written; mul and add are left for DrawShape or DrawSvg to fill.
void Tints(int32_t colour, float alpha, ColourTerms* ct) {
  const float scaled = alpha * 255.0f;
  const int32_t a = scaled >= 255.0f ? 255 : scaled > 0 ? int32_t(scaled) : 0;
  ct->tint[0] = colour & 255, ct->tint[1] = (colour >> 8) & 255, ct->tint[2] = (colour >> 16) & 255, ct->tint[3] = a;
  for (int c = 0; c < 3; ++c) ct->fringeTint[c] = ct->tint[c];
  ct->fringeTint[3] = 0;
}

// Shape units per fringe width so that unit offsets span `level` screen pixels.
float AAScale(const Matrix& m, float level) {
  // Projects the origin and the two unit points with the full transform, so that the distances
  // between them tell how far one shape unit reaches on screen.
  const Matrix* g = Graphics_GetMatrices();
  Matrix f;
  Matrix_Multiply(&f, m, g[kMatrixWorld]);
  Matrix_Multiply(&f, f, g[kMatrixView]);
  Matrix_Multiply(&f, f, g[kMatrixProjection]);
  const ViewportRecord vp = Graphics_GetViewport();
  const float z = Draw_Settings().depth;
  float sx[3], sy[3];
  const float pts[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  for (int i = 0; i < 3; ++i) {
    const float x = pts[i][0], y = pts[i][1];
    const float cx = x * f.at(0, 0) + y * f.at(1, 0) + z * f.at(2, 0) + f.at(3, 0);
    const float cy = x * f.at(0, 1) + y * f.at(1, 1) + z * f.at(2, 1) + f.at(3, 1);
    const float w = x * f.at(0, 3) + y * f.at(1, 3) + z * f.at(2, 3) + f.at(3, 3);
    sx[i] = w != 0 ? cx / w * float(vp.width) : 0;
    sy[i] = w != 0 ? cy / w * float(vp.height) : 0;
  }
  auto dist = [&](int i) {
    const float d = std::sqrt((sx[i] - sx[0]) * (sx[i] - sx[0]) + (sy[i] - sy[0]) * (sy[i] - sy[0]));
    // A distance that is NaN or infinite counts as 0; if neither axis gives a usable distance, the
    // function returns plain `level`.
    return d > 0 && std::isfinite(d) ? d : 0.0f;
  };
  // Clip space is 2 units wide, so multiplying by the full width counts each pixel twice, and 0.5
  // undoes that. The longer axis decides. A unit that covers 0.05 pixels gives a distance of 0.1
  // and a half of 0.05, so the result is 20 times `level`.
  const float half = 0.5f * std::max(dist(1), dist(2));
  return half > 0 ? level * (1.0f / half) : level;
}

// Values shared by the objects of one draw. The mul and add terms in `colours` carry nothing here,
// since DrawShape overwrites them in its own copy.
struct FrameSetup {
  Matrix frame;
  Matrix gradientSquare;
  ColourTerms colours;
};

// Gives null for an index out of range or an item that is not a shape, and DrawShape skips null.
// The caller must already have checked vectorData.
const VectorItem* ShapeItem(const CSprite& s, int32_t index) {
  const std::vector<VectorItem>& items = s.vectorData->items;
  if (index < 0 || size_t(index) >= items.size() || items[size_t(index)].type != 1) return nullptr;
  return &items[size_t(index)];
}

void DrawShape(const CSprite& s, const VectorItem* item, const Matrix& m, const FrameSetup& f, const int32_t mul[4],
               const int32_t add[4], bool antiAlias, float aaScale) {
  if (!item) return;
  ShapeDraw d;
  d.aaScale = aaScale;
  d.sprite = &s;
  d.groups = &item->groups;
  d.matrix = m;
  d.antiAlias = antiAlias;
  d.gradientSquare = f.gradientSquare;
  d.colours = f.colours;
  // The size comes from the destination arrays because `mul` and `add` are parameters, hence plain
  // pointers, and their sizeof would not be that of four terms.
  std::memcpy(d.colours.mul, mul, sizeof d.colours.mul);
  std::memcpy(d.colours.add, add, sizeof d.colours.add);
  DrawVectorShape(d);
}

// Points are row vectors, so the object's own matrix comes first and the sprite placement second.
// The fringe scale is taken from the product, which keeps the fringe width in screen pixels even
// when the object's matrix enlarges it.
void DrawDisplayObject(const CSprite& s, const DisplayObject& o, const FrameSetup& f, bool antiAlias, float level) {
  Matrix m;
  Matrix_Multiply(&m, o.matrix, f.frame);
  const float scale = antiAlias ? AAScale(m, level) : 1.0f;
  if (o.drawFlag != 0) DrawShape(s, ShapeItem(s, o.itemIndex), m, f, o.mul, o.add, antiAlias, scale);
}

// A clip's shape drawn into the stencil (no fringe).
void DrawClipShape(const CSprite& s, const DisplayObject& clip, const FrameSetup& f) {
  // Removal has to cover the same pixels that opening the clip counted, so matrix, flag and the
  // missing fringe match what DrawDisplayObject uses for a clip. A clip with flag 0 added nothing
  // and takes nothing off.
  if (clip.drawFlag == 0) return;
  Matrix m;
  Matrix_Multiply(&m, clip.matrix, f.frame);
  DrawShape(s, ShapeItem(s, clip.itemIndex), m, f, clip.mul, clip.add, false, 1.0f);
}

// The pointers refer to objects of the frame being drawn, so DrawVectorFrame empties the list both
// before and after use.
std::vector<const DisplayObject*>& ClipList() {
  // Scratch reused by each draw; holds no game state.
  static std::vector<const DisplayObject*> list;
  return list;
}

// --- DrawVectorItem's clips, kept between calls ---------------------------------------------------
struct KeptClip {
  // The item is kept by id and looked up again at removal; matrix and setup are kept by value, so
  // the shape can be redrawn just as it was when the clip opened.
  int32_t item, depth, clipDepth;
  Matrix matrix;
  FrameSetup setup;
};
// One list serves all sprites. The first `count` entries are the open clips, in the order they
// were opened.
struct ItemClips {
  std::array<KeptClip, 256> clips;
  int32_t count = 0;
  SavedStates saved{};
};
ItemClips& Kept() {
  // Scratch reused by each draw; holds no game state.
  static ItemClips k;
  return k;
}

// The first shape with the id wins, and bitmaps are passed over. No vector data or no match gives
// null, which the callers take as nothing to draw or hit.
const VectorItem* ItemById(const CSprite& s, int32_t id) {
  if (!s.vectorData) return nullptr;
  for (const VectorItem& item : s.vectorData->items)
    if (item.type == 1 && item.id == id) return &item;
  return nullptr;
}

// Neutral colour terms, equal to the values a DisplayObject starts with.
constexpr int32_t kUnit[4] = {256, 256, 256, 256};
constexpr int32_t kZero[4] = {0, 0, 0, 0};

}  // namespace

namespace vector_detail {
AASettings VectorAA() {
  AASettings out;
  // Without a reader the defaults of AASettings stand: no anti-aliasing and level 1.
  if (g_AAReader) {
    const VectorAASettings v = g_AAReader();
    out.swf = v.swf, out.svg = v.svg, out.swfLevel = v.swfLevel, out.svgLevel = v.svgLevel;
  }
  return out;
}
}  // namespace vector_detail

void Sprite_SetVectorAAReader(VectorAAReader reader) { g_AAReader = reader; }

// Walks the objects in stored order and keeps the open clips in step. A clip with clipDepth 5
// still applies to an object at depth 5 and is closed by the first one at depth 6. Once closed it
// is not reopened, so objects need to come in ascending depth.
void CSprite::DrawVectorFrame(int32_t frameIndex, int32_t colour, float xo, float yo, float x, float y, float xs,
                              float ys, float angle, float alpha) const {
  if (!vectorData || !vectorData->hasTimeline || vectorData->timeline.frames.empty()) return;
  const VectorTimeline& t = vectorData->timeline;
  // Wraps in both directions: with 10 frames, 12 gives 2, while -1 gives a remainder of -1 and
  // then 9.
  int32_t fi = frameIndex % int32_t(t.frames.size());
  if (fi < 0) fi += int32_t(t.frames.size());
  const VectorFrame& frame = t.frames[size_t(fi)];
  SavedStates saved;
  saved.Save();
  FrameSetup f;
  Tints(colour, alpha, &f.colours);
  // Scale shrinks by 0.05 and the pixel origin grows by 20 to match. An origin of 10 becomes 200
  // units, and 200 * 0.05 brings back a shift of 10 pixels.
  f.frame = SpriteMatrix(xo / kTwips, yo / kTwips, xs * kTwips, ys * kTwips, angle, x, y);
  f.gradientSquare = GradientSquare();
  const AASettings aa = VectorAA();
  std::vector<const DisplayObject*>& clips = ClipList();
  clips.clear();
  for (const DisplayObject& o : frame.objects) {
    for (size_t i = 0; i < clips.size();) {
      if (clips[i]->clipDepth >= o.depth) {
        ++i;
        continue;
      }
      BeginClipRemoval();
      DrawClipShape(*this, *clips[i], f);
      // This clip is still in the list, hence the minus one: the reference must equal the number
      // of clips that stay open.
      ClipTest(uint32_t(clips.size() - 1), saved);
      // `i` does not advance, because erasing moves the next clip into this slot.
      clips.erase(clips.begin() + ptrdiff_t(i));
    }
    const bool isClip = o.clipDepth > 0;
    if (isClip) {
      clips.push_back(&o);
      BeginClip();
    } else if (clips.empty()) {
      // Needed at the start of a frame, where the caller's own stencil test may be on, and again
      // after the last clip has closed.
      rs::SetRenderState(kRSStencilEnable, 0);
    }
    DrawDisplayObject(*this, o, f, aa.swf && !isClip, aa.swfLevel);
    if (isClip) ClipTest(uint32_t(clips.size()), saved);
  }
  // Clips still open after the last object are taken off as well, so the next draw finds the
  // stencil counts as this one did.
  if (!clips.empty()) {
    BeginClipRemoval();
    for (const DisplayObject* c : clips) DrawClipShape(*this, *c, f);
    clips.clear();
  }
  saved.Restore();
}

void CSprite::DrawSvg(int32_t colour, float xo, float yo, float x, float y, float xs, float ys, float angle,
                      float alpha) const {
  if (!vectorData || !vectorData->hasSvg) return;
  SavedStates saved;
  saved.Save();
  ColourTerms ct;
  Tints(colour, alpha, &ct);
  for (int c = 0; c < 4; ++c) ct.mul[c] = 255, ct.add[c] = 0;  // 255, not 256: as the SVG sprites always drew
  const AASettings aa = VectorAA();
  ShapeDraw d;
  // SVG coordinates are used at their stored size, without the 0.05 of the SWF frames.
  d.matrix = SpriteMatrix(xo, yo, xs, ys, angle, x, y);
  d.aaScale = aa.svg ? AAScale(d.matrix, aa.svgLevel) : 1.0f;
  d.sprite = this;
  d.groups = &vectorData->svg.groups;
  d.antiAlias = aa.svg;
  d.gradientSquare = GradientSquare();
  d.colours = ct;
  DrawVectorShape(d);
  saved.Restore();
}

// A run of calls draws items one by one: -1 saves the states, item ids draw, and -2 removes the
// remaining clips and restores. The -1 call must come first because ClipTest uses the saved masks.
// A run has to stay on one sprite, since kept clip ids are looked up in the sprite of the current
// call.
void CSprite::DrawVectorItem(int32_t item, int32_t depth, int32_t clipDepth, int32_t colour1, int32_t colour2,
                             float x, float y, float xs, float ys, float angle, float alpha) const {
  (void)colour2;
  ItemClips& k = Kept();
  if (item == -1) {
    k.saved.Save();
    return;
  }
  if (item == -2) {
    if (k.count > 0) {
      BeginClipRemoval();
      for (int32_t i = 0; i < k.count; ++i)
        DrawShape(*this, ItemById(*this, k.clips[size_t(i)].item), k.clips[size_t(i)].matrix,
                  k.clips[size_t(i)].setup, kUnit, kZero, false, 1.0f);
    }
    k.count = 0;
    k.saved.Restore();
    return;
  }
  for (int32_t i = 0; i < k.count;) {
    KeptClip& c = k.clips[size_t(i)];
    if (c.clipDepth >= depth) {
      ++i;
      continue;
    }
    BeginClipRemoval();
    DrawShape(*this, ItemById(*this, c.item), c.matrix, c.setup, kUnit, kZero, false, 1.0f);
    ClipTest(uint32_t(k.count - 1), k.saved);
    // Closes the gap while keeping the order of opening; `i` stays, so the clip that moved in is
    // checked next.
    for (int32_t j = i + 1; j < k.count; ++j) k.clips[size_t(j - 1)] = k.clips[size_t(j)];
    --k.count;
  }
  FrameSetup f;
  Tints(colour1, alpha, &f.colours);
  f.frame = SpriteMatrix(0, 0, xs * kTwips, ys * kTwips, angle, x, y);
  f.gradientSquare = GradientSquare();
  const VectorItem* shape = ItemById(*this, item);
  // A full list draws the item as an ordinary object.
  const bool isClip = clipDepth > 0 && k.count < int32_t(k.clips.size());
  // Storing the clip first means k.count already includes it when ClipTest runs below. An id
  // without a shape still takes a slot but marks no pixels, so later items stay hidden until their
  // depth passes its clipDepth.
  if (isClip) {
    k.clips[size_t(k.count++)] = KeptClip{item, depth, clipDepth, f.frame, f};
    BeginClip();
  } else if (k.count == 0) {
    rs::SetRenderState(kRSStencilEnable, 0);
  }
  const AASettings aa = VectorAA();
  const bool antiAlias = aa.swf && !isClip;
  DrawShape(*this, shape, f.frame, f, kUnit, kZero, antiAlias, antiAlias ? AAScale(f.frame, aa.swfLevel) : 1.0f);
  if (isClip) ClipTest(uint32_t(k.count), k.saved);
}

// Tests the point against the filled triangles, placed with the same matrix as DrawVectorItem.
// Lines, clips and the fringe do not count. An unknown id gives 0.
int32_t CSprite::HitTestVectorItem(int32_t id, float x, float y, float angle, float xs, float ys, float px,
                                   float py) const {
  const VectorItem* item = ItemById(*this, id);
  if (!item) return 0;
  const Matrix m = SpriteMatrix(0, 0, xs * kTwips, ys * kTwips, angle, x, y);
  const float a = m.at(0, 0), b = m.at(0, 1), c = m.at(1, 0), d = m.at(1, 1), tx = m.at(3, 0), ty = m.at(3, 1);
  for (const SubshapeGroup& g : item->groups)
    for (const Subshape& s : g.subshapes) {
      if (!s.usable || s.fillStyle < 0 || s.fillTris.empty()) continue;
      const int32_t n = std::min(s.FillVertCount(), kMaxSubshapeVerts);
      auto at = [&](uint32_t i, float* ox, float* oy) {
        const float vx = s.fillVerts[2 * i], vy = s.fillVerts[2 * i + 1];
        *ox = vx * a + vy * c + tx;
        *oy = vx * b + vy * d + ty;
      };
      for (size_t t = 0; t + 2 < s.fillTris.size(); t += 3) {
        const uint32_t ia = s.fillTris[t], ib = s.fillTris[t + 1], ic = s.fillTris[t + 2];
        // An index beyond the vertices drops this triangle only; the others are still tested.
        if (int32_t(std::max({ia, ib, ic})) >= n) continue;
        float ax, ay, bx, by, cx, cy;
        at(ia, &ax, &ay);
        at(ib, &bx, &by);
        at(ic, &cx, &cy);
        const float v0x = cx - ax, v0y = cy - ay, v1x = bx - ax, v1y = by - ay, v2x = px - ax, v2y = py - ay;
        const float d00 = v0x * v0x + v0y * v0y, d01 = v0x * v1x + v0y * v1y, d02 = v0x * v2x + v0y * v2y;
        const float d11 = v1x * v1x + v1y * v1y, d12 = v1x * v2x + v1y * v2y;
        // A triangle whose area comes out as zero makes this infinite or NaN. The weights then
        // fail the comparison below, so it is not hit.
        const float inv = 1.0f / (d00 * d11 - d01 * d01);
        // u and v are the weights of corners c and b, measured from a. For (0, 0), (1, 0), (0, 1)
        // the point (0.25, 0.25) gives 0.25 and 0.25 and hits. The point (0.5, 0.5) sums to 1 and
        // misses: the edge opposite a is left out, the two edges at a are included.
        const float u = (d11 * d02 - d01 * d12) * inv, v = (d00 * d12 - d01 * d02) * inv;
        if (u >= 0 && v >= 0 && u + v < 1) return 1;
      }
    }
  return 0;
}
