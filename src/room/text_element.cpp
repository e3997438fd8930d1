// Text elements: the element transform, the layout (the font folder's paragraph layout), the
// stencil clip to the frame, and the line draws.
#include <cmath>
#include <vector>

#include "font/font.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/draw_state.h"
#include "gfx/render_state.h"
#include "room/layer_types.h"
#include "room/room_draw.h"
#include "room/room_draw_internal.h"

namespace {

// Render-state numbers of the nine clip values, in the order they are applied.
enum : int {
  kStencilRef = 30, kStencilEnable = 25, kStencilFunc = 29, kStencilPass = 28, kColourWrite = 24,
  kDepthWrite = 4, kAlphaTest = 5, kAlphaRef = 10, kAlphaFunc = 11,
};

// Empty between draws: each clip is popped by the draw that pushed it.
struct ClipState {
  // One record per open clip, innermost last. The size doubles as the nesting depth from which the
  // stencil reference is taken.
  std::vector<RenderStatesRecord> stack;
  RenderStatesRecord base;  // the states as they were before the outermost clip
};
ClipState& Clip() {
  static ClipState s;
  return s;
}

void SetState(int state, uint32_t value) { RenderStateManager::SetRenderState(state, value); }

// The frame rectangle, white, into the stencil.
void DrawFrame(int32_t w, int32_t h) {
  // The far edges lie one unit beyond the frame, so a 100 by 20 frame is drawn as 101 by 21.
  const float z = Draw_Settings().depth, r = float(w) + 1, b = float(h) + 1;
  auto* v = static_cast<VertexColour*>(Graphics_AllocVertices(5, nullptr, kFormatColour, 4));
  v[0] = {0, 0, z, 0xFFFFFFFFu};
  v[1] = {r, 0, z, 0xFFFFFFFFu};
  v[2] = {0, b, z, 0xFFFFFFFFu};
  v[3] = {r, b, z, 0xFFFFFFFFu};
  // The quad must be drawn under the states set just before it. Without the flush it could wait in
  // the batch and be drawn with those the caller sets next.
  Graphics_FlushBatch();
}

void BeginClip(int32_t w, int32_t h) {
  ClipState& c = Clip();
  // The base is read only for the outermost clip. A nested one would read states that the clip
  // around it has already changed, and the final restore would bring those back.
  if (c.stack.empty()) {
    RenderStatesRecord& b = c.base;
    b.stencilRef = RenderStateManager::GetRenderState(kStencilRef);
    b.stencilEnable = RenderStateManager::GetRenderState(kStencilEnable);
    b.stencilFunc = RenderStateManager::GetRenderState(kStencilFunc);
    b.stencilPass = RenderStateManager::GetRenderState(kStencilPass);
    b.colourWrite = RenderStateManager::GetRenderState(kColourWrite);
    b.depthWrite = RenderStateManager::GetRenderState(kDepthWrite);
    b.alphaTest = RenderStateManager::GetRenderState(kAlphaTest);
    b.alphaRef = RenderStateManager::GetRenderState(kAlphaRef);
    b.alphaFunc = RenderStateManager::GetRenderState(kAlphaFunc);
    SetState(kStencilEnable, 1);
  }
  RenderStatesRecord r;
  // The outermost clip gets reference 1, one nested inside it gets 2, and so on.
  r.stencilRef = uint32_t(c.stack.size()) + 1;
  r.stencilFunc = 5;
  r.stencilPass = 3;
  // With colour and depth writes off, the frame quad leaves its mark in the stencil without
  // showing on screen.
  r.colourWrite = 0;
  r.depthWrite = 0;
  c.stack.push_back(r);
  RenderStates_Apply(r);
  const bool alphaOff = c.base.alphaTest == 0;
  if (alphaOff) SetState(kAlphaTest, 1), SetState(kAlphaRef, 0), SetState(kAlphaFunc, 5);
  DrawFrame(w, h);
  const bool outermost = c.stack.size() == 1;
  SetState(kStencilPass, 7);
  SetState(kStencilFunc, outermost ? 4 : 3);
  SetState(kColourWrite, outermost ? c.base.colourWrite : 0);
  SetState(kDepthWrite, outermost ? c.base.depthWrite : 0);
  // The alpha test was switched on just for the frame quad, so the text itself is drawn with the
  // caller's alpha settings.
  if (alphaOff) SetState(kAlphaTest, 0), SetState(kAlphaRef, c.base.alphaRef), SetState(kAlphaFunc, c.base.alphaFunc);
}

// Needs the same width and height as the matching BeginClip, because it draws that frame again
// before closing the clip.
void EndClip(int32_t w, int32_t h) {
  ClipState& c = Clip();
  if (c.base.alphaTest == 0) SetState(kAlphaTest, 1), SetState(kAlphaRef, 0), SetState(kAlphaFunc, 5);
  SetState(kStencilPass, 2);
  SetState(kStencilFunc, 3);
  SetState(kColourWrite, 0);
  SetState(kDepthWrite, 0);
  DrawFrame(w, h);
  // Popping comes before the restore, so back() is then the enclosing clip. When the stack is
  // empty, the base record puts the outer states back.
  c.stack.pop_back();
  RenderStates_Apply(c.stack.empty() ? c.base : c.stack.back());
}

}  // namespace

void RenderStates_Apply(const RenderStatesRecord& r) {
  const uint32_t values[9] = {r.stencilRef, r.stencilEnable, r.stencilFunc, r.stencilPass, r.colourWrite,
                              r.depthWrite, r.alphaTest,     r.alphaRef,    r.alphaFunc};
  static const int kStates[9] = {kStencilRef, kStencilEnable, kStencilFunc, kStencilPass, kColourWrite,
                                 kDepthWrite, kAlphaTest,     kAlphaRef,    kAlphaFunc};
  // The two arrays are paired by position and must keep the same order. A value of
  // kRenderStateUnset leaves that state as it is, so a record can change just some of the nine.
  for (int i = 0; i < 9; ++i)
    if (values[i] != kRenderStateUnset) SetState(kStates[i], values[i]);
}

int32_t TextClip_Depth() { return int32_t(Clip().stack.size()); }

void TextClip_Reset() {
  // Forgets the records only; no render state is set here.
  Clip().stack.clear();
  Clip().base = RenderStatesRecord();
}

void Text_DrawLayout(const char* text, int32_t font, uint32_t colour, uint32_t alignment, bool wrap,
                     const FontEffectSettings* effect, int32_t flag, float alpha, int32_t frameWidth,
                     int32_t frameHeight, float characterSpacing, float lineSpacing, float paragraphSpacing) {
  const int32_t savedFont = Font_GetCurrent();
  DrawSettings& d = Draw_Settings();
  const uint32_t savedColour = d.colour;
  const int32_t savedAlpha = d.alpha;
  Font_SetCurrent(font);  // an invalid index selects the default font
  // Written so that NaN and negative values become 0, since the conversion to an integer needs a
  // finite value in range. An alpha of 0.5 gives 127, and colour 0x112233 then becomes 0x7F112233;
  // any high byte in the incoming colour is dropped.
  const float a = !(alpha > 0) ? 0.0f : alpha > 1 ? 1.0f : alpha;
  const int32_t drawAlpha = int32_t(a * 255.0f);
  d.alpha = drawAlpha;
  d.colour = (colour & 0xFFFFFF) | (uint32_t(drawAlpha) << 24);

  TextLineList lines;
  float widest = 0, total = 0;
  TextLayout_Build(text, &lines, float(frameWidth), float(frameHeight), int32_t(alignment), wrap, &widest, &total,
                   characterSpacing, lineSpacing, paragraphSpacing);
  // Unwrapped text is not clipped, and wrapped text may exceed the frame by up to 2 units. For a
  // width of 100, a widest line of 102 draws without a clip and 103 needs one.
  const bool clip = wrap && (widest > float(frameWidth) + 2 || total > float(frameHeight) + 2);
  if (clip) BeginClip(frameWidth, frameHeight);
  TextLayout_Draw(&lines, effect, flag, 0, 0, characterSpacing);
  if (clip) EndClip(frameWidth, frameHeight);

  // Font, colour and alpha are shared drawing state, so they are put back for whatever draws next.
  Font_SetCurrent(savedFont);
  d.colour = savedColour;
  d.alpha = savedAlpha;
}

void LayerText_Draw(const float*, CLayer*, CLayerElement* e) {
  const auto* t = static_cast<CLayerTextElement*>(e);
  if (!t->text) return;
  Matrix product = Matrix_Identity();
  bool any = false;
  auto apply = [&](const Matrix& m) {
    // Steps combine in call order: origin, scale, rotation, position. With xorigin 10, xscale 2,
    // no angle and x 100, a point at 15 goes to 5, then 10, then 110. Steps that would change
    // nothing are skipped.
    product = any ? Matrix_Product(product, m) : m;
    any = true;
  };
  if (t->xorigin != 0 || t->yorigin != 0) {
    Matrix m = Matrix_Identity();
    m.m[12] = -t->xorigin, m.m[13] = -t->yorigin;
    apply(m);
  }
  if (t->xscale != 1 || t->yscale != 1) {
    Matrix m = Matrix_Identity();
    m.m[0] = t->xscale, m.m[5] = t->yscale;
    apply(m);
  }
  if (t->angle != 0) {
    Matrix m;
    Matrix_RotationZ(&m, t->angle);
    apply(m);
  }
  if (t->x != 0 || t->y != 0) {
    Matrix m = Matrix_Identity();
    m.m[12] = t->x, m.m[13] = t->y;
    apply(m);
  }
  // Kept as a copy, because setting the world matrix would otherwise lose the value needed for the
  // restore below.
  const Matrix saved = Graphics_GetMatrices()[kMatrixWorld];
  if (any) {
    const Matrix world = Matrix_Product(product, saved);
    Graphics_SetMatrix(kMatrixWorld, world.m);
  }
  // The frame size is passed unscaled, since the scale is already in the matrix. A frame width of
  // 100 with xscale 2 wraps at 100 and covers 200 units.
  Text_DrawLayout(t->text, t->font, t->blend, t->alignment, t->wrap != 0, nullptr, 0, t->alpha,
                  room_draw::ToInt(t->framew), room_draw::ToInt(t->frameh), t->charspacing, t->linespacing, 0);
  if (any) Graphics_SetMatrix(kMatrixWorld, saved.m);
}
