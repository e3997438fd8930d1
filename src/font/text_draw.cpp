// Text drawing: glyphs become six-vertex quads in the renderer's batch (grown by one texel on
// every side), or sprite frames for sprite fonts. SDF fonts draw between Font_BeginSDF and
// Font_EndSDF, the drop-shadow pass first.
#include <algorithm>
#include <cmath>

#include "core/saturate.h"
#include "font/font_internal.h"
#include "gfx/colour.h"
#include "gfx/device/batch.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"

namespace {

// Lays out and draws strings, one line at a time, in plain, coloured, transformed and
// transformed-coloured forms. The GR_Text functions fill a TextCall and hand it to DrawText, which
// splits the text, applies alignment, runs an optional shadow pass before the main pass and calls
// a line function for each line. Line functions walk a pen over zero-terminated code points, using
// GlyphSource for the texture facts and, except in the general colour form, QuadSink for vertices.
// TextLayout_Draw takes lines already placed and draws them through TextLine_DrawEx. Alignment,
// hooks and the open SDF pass live in the state behind Fonts().
constexpr uint32_t kSpace = 32;
constexpr float kDegToRad = 0.017453292f;

// What one line draw needs of the font and its texture.
struct GlyphSource {
  CFont* font;
  // Stays null for sprite fonts and when the texture is not found, which CanDraw reports.
  GRTexture* device = nullptr;
  float texelW = 0, texelH = 0;
  // Where the font's image starts on its texture page; zero when it has no page entry.
  int32_t ax = 0, ay = 0;
  // Extra texels around an SDF glyph. Quads start this much further left and up so that the
  // outline lands on the pen; 0 for other fonts.
  float spread = 0;
  float z = 0;
  bool sprite = false;

  explicit GlyphSource(CFont* f) : font(f) {
    sprite = f->spriteIndex >= 0;
    spread = f->sdf ? float(f->sdfSpread) : 0.0f;
    z = Draw_Settings().depth;
    if (f->pageEntry) ax = f->pageEntry->sourceX, ay = f->pageEntry->sourceY;
    const int32_t id = f->DrawTexture();
    if (!sprite && id >= 0) {
      if (TextureEntry* e = Texture_Get(id)) device = e->device, texelW = e->texelWidth, texelH = e->texelHeight;
    }
  }
  // Line functions ask this before making a sink, as a sink would reserve vertices for a null
  // texture.
  bool CanDraw() const { return sprite ? Fonts().sprites.draw != nullptr : device != nullptr; }
};

// Where a line's quads go. Fonts whose glyphs never render while drawing (all but TrueType)
// reserve a run of quads at a time and give back what zero-size glyphs left unused; a TrueType
// glyph may flush the batch while it is cached, so those reserve per glyph.
class QuadSink {
 public:
  // Counts the line's code points as an upper limit for its quads. Sprite and TrueType fonts leave
  // pending_ at 0, which sends Take to its one-quad path.
  QuadSink(const GlyphSource& src, const uint32_t* line) : src_(src) {
    if (src.sprite || src.font->IsTrueType()) return;
    while (line[pending_]) ++pending_;
  }
  // Also covers a line abandoned halfway. The unused quads are the tail of the last run, four
  // vertices each.
  ~QuadSink() {
    if (left_ > 0) Graphics_ReturnVertices(4 * left_);
  }
  // A copy would give the same unused vertices back twice.
  QuadSink(const QuadSink&) = delete;
  QuadSink& operator=(const QuadSink&) = delete;

  // Hands out room for one quad, or null when the batch has none. A line of 600 glyphs reserves
  // 512 quads, then 88.
  VertexTextured* Take() {
    if (left_ == 0 && pending_ > 0) {
      // Runs stay well inside the batch's usual size, so a long line does not grow it.
      const int32_t run = std::min(pending_, kRun);
      next_ = static_cast<VertexTextured*>(Graphics_AllocVertices(kPrimitiveQuads, src_.device, kFormatTextured, 4 * run));
      // pending_ and left_ are not touched yet, so the destructor returns nothing for a failed
      // run.
      if (!next_) return nullptr;
      pending_ -= run;
      left_ = run;
    }
    if (left_ > 0) {
      --left_;
      VertexTextured* v = next_;
      next_ += 4;
      return v;
    }
    // Reached when nothing was counted for the line, as with TrueType fonts.
    return static_cast<VertexTextured*>(Graphics_AllocVertices(kPrimitiveQuads, src_.device, kFormatTextured, 4));
  }

 private:
  static constexpr int32_t kRun = 512;
  const GlyphSource& src_;
  VertexTextured* next_ = nullptr;
  int32_t left_ = 0;     // reserved, not yet taken
  int32_t pending_ = 0;  // glyphs of the line not reserved yet
};

// Moves by the kerning pair of `prev` in g's pairs (binary search), in pixels before scaling.
inline int32_t Kerning(const FontGlyph* prev, const FontGlyph* g) {
  // The first glyph of a line has no predecessor, and many glyphs have no pairs.
  if (!prev || g->kerningCount <= 0) return 0;
  const FontKerningPair* pairs = g->Pairs();
  int32_t lo = 0, hi = g->kerningCount - 1;
  // Codes are compared as signed 16-bit values, so 0xFF21 is looked up as -223. The pairs have to
  // ascend in that same order for the search to work.
  const int32_t want = int16_t(prev->ch);
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t c = pairs[mid].preceding;
    if (c == want) return pairs[mid].amount;
    if (want > c)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}

// Corners TL, TR, BR, BL as (x, y) pairs.
[[gnu::always_inline]] inline bool EmitQuad(const GlyphSource& src, QuadSink& sink, const FontGlyph* g, const uint32_t c[4],
                     const float p[8]) {
  // A false result means no vertices were to be had; the callers then drop the rest of the line.
  VertexTextured* v = sink.Take();
  if (!v) return false;
  const float z = src.z;
  // Whole texels: exact in float whatever the order of the sums.
  const int32_t left = src.ax + g->x - 1, top = src.ay + g->y - 1;
  // The source rectangle takes in the border texel on each side: with ax 100, x 10 and w 8 it runs
  // from 109 to 119.
  const float u0 = float(left) * src.texelW, v0 = float(top) * src.texelH;
  const float u1 = float(left + g->w + 2) * src.texelW, v1 = float(top + g->h + 2) * src.texelH;
  // Built in registers: copying a vertex back out of the batch stalls on the store just made.
  const VertexTextured tl{u0, v0, c[0], p[0], p[1], z}, tr{u1, v0, c[1], p[2], p[3], z};
  const VertexTextured br{u1, v1, c[2], p[4], p[5], z}, bl{u0, v1, c[3], p[6], p[7], z};
  v[0] = tl;
  v[1] = tr;
  v[2] = br;
  v[3] = bl;
  return true;
}

// Writes the corners in the order EmitQuad reads them: top left, top right, bottom right, bottom
// left.
inline void AxisQuad(float left, float top, float right, float bottom, float p[8]) {
  p[0] = left, p[1] = top, p[2] = right, p[3] = top, p[4] = right, p[5] = bottom, p[6] = left, p[7] = bottom;
}

// Keeps the 24 colour bits; opacity travels separately through DrawAlpha.
uint32_t DrawColour() { return Draw_Settings().colour & 0xFFFFFF; }
float DrawAlpha() { return float(Draw_Settings().alpha) / 255.0f; }

void SpriteOrigin(int32_t sprite, float* xo, float* yo) {
  int32_t x = 0, y = 0;
  // Without the hook the origin counts as (0, 0).
  if (Fonts().sprites.origin) Fonts().sprites.origin(sprite, &x, &y);
  *xo = float(x), *yo = float(y);
}

// --- line draws -------------------------------------------------------------------------------------

void TextLine_Draw(CFont* font, float x, float y, const uint32_t* line, uint32_t colour, float alpha) {
  const GlyphSource src(font);
  if (!src.CanDraw()) return;
  // Declared after src, to which it holds a reference, so it is destroyed first.
  QuadSink sink(src, line);
  const float sx = font->scaleX, sy = font->scaleY;
  const float top = y - float(font->ascenderOffset) * sy;
  // Fetched once per line, as colour and alpha are the same for all its glyphs.
  const uint32_t* cs = Graphics_QuadColours(int32_t(colour), alpha);
  const uint32_t c[4] = {cs[0], cs[1], cs[2], cs[3]};
  float pen = x;
  const FontGlyph* prev = nullptr;
  for (; *line; ++line) {
    const uint32_t ch = *line;
    const FontGlyph* g = font->CacheGlyph(ch, true);
    // A character without a glyph moves neither the pen nor prev, so kerning joins the glyphs on
    // either side of it.
    if (!g) continue;
    if (src.sprite) {
      // For sprite fonts g->w is the frame number. A space draws nothing but still advances the
      // pen below.
      if (ch != kSpace)
        Fonts().sprites.draw(font->spriteIndex, g->w, pen + float(g->offset) * sx, top + float(g->yoffset) * sy, sx,
                             sy, 0, colour, alpha);
      pen += float(g->shift) * sx;
      continue;
    }
    // Added before the quad is placed, so the pair shifts this glyph and all that follow.
    pen += float(Kerning(prev, g)) * sx;
    // Glyphs without an image take no quad, yet they advance the pen and count for kerning.
    if (int32_t(g->w) * int32_t(g->h) > 0) {
      // With pen 100, offset 2, spread 8 and scale 1 the quad starts at 93: eight texels of spread
      // and one of border to the left of 102.
      const float left = pen + (float(g->offset) - src.spread) * sx - 1;
      const float t = top + (float(g->yoffset) - src.spread) * sy - 1;
      float p[8];
      AxisQuad(left, t, left + float(g->w + 2) * sx, t + float(g->h + 2) * sy, p);
      if (!EmitQuad(src, sink, g, c, p)) return;
    }
    pen += float(g->shift) * sx;
    prev = g;
  }
}

void TextLine_DrawTransformed(float x, float y, float xscale, float yscale, float angle, float alpha, CFont* font,
                              const uint32_t* line, uint32_t colour) {
  const GlyphSource src(font);
  if (!src.CanDraw()) return;
  QuadSink sink(src, line);
  // The call's scale multiplies the font's own, so offsets, sizes and advances below need a single
  // factor.
  const float sx = font->scaleX * xscale, sy = font->scaleY * yscale;
  const uint32_t* cs = Graphics_QuadColours(int32_t(colour), alpha);
  const uint32_t c[4] = {cs[0], cs[1], cs[2], cs[3]};
  const FontGlyph* prev = nullptr;
  // Nearly level text takes an upright path that needs no sine or cosine for its corners.
  if (std::fabs(angle) < 0.001f) {
    const float top = y - float(font->ascenderOffset) * sy;
    float pen = x;
    for (; *line; ++line) {
      const FontGlyph* g = font->CacheGlyph(*line, true);
      if (!g) continue;
      if (src.sprite) {
        if (*line != kSpace)
          Fonts().sprites.draw(font->spriteIndex, g->w, pen + float(g->offset) * sx, top + float(g->yoffset) * sy,
                               sx, sy, angle, colour, alpha);
        pen += float(g->shift) * sx;
        continue;
      }
      pen += float(Kerning(prev, g)) * sx;
      if (int32_t(g->w) * int32_t(g->h) > 0) {
        // Border and spread are scaled with the glyph: pen 100, offset 2, spread 0 and scale 3
        // start the quad at 103, and the glyph itself at 106.
        const float left = pen + (float(g->offset) - 1 - src.spread) * sx;
        const float t = top - (src.spread + 1) * sy + float(g->yoffset) * sy;
        float p[8];
        AxisQuad(left, t, left + float(g->w + 2) * sx, t + float(g->h + 2) * sy, p);
        if (!EmitQuad(src, sink, g, c, p)) return;
      }
      pen += float(g->shift) * sx;
      prev = g;
    }
    return;
  }
  const float a = angle * kDegToRad;
  const float ca = std::cos(a), sa = std::sin(a);
  // Unit steps along the line (x axis) and down it (y axis).
  const float ux = ca, uy = -sa, dx = sa, dy = ca;
  // The ascender offset is taken back along the turned down direction, not along the screen's y.
  float px = x - float(font->ascenderOffset) * sy * dx, py = y - float(font->ascenderOffset) * sy * dy;
  for (; *line; ++line) {
    const FontGlyph* g = font->CacheGlyph(*line, true);
    if (!g) continue;
    if (src.sprite) {
      if (*line != kSpace) {
        // Offsets are split over both directions, so a sprite glyph keeps its place relative to
        // the turned line.
        const float ox = float(g->offset) * sx, oy = float(g->yoffset) * sy;
        Fonts().sprites.draw(font->spriteIndex, g->w, px + ox * ux + oy * dx, py + ox * uy + oy * dy, sx, sy, angle,
                             colour, alpha);
      }
      px += float(g->shift) * sx * ux, py += float(g->shift) * sx * uy;
      continue;
    }
    const float k = float(Kerning(prev, g)) * sx;
    px += k * ux, py += k * uy;
    if (int32_t(g->w) * int32_t(g->h) > 0) {
      const float ox = (float(g->offset) - src.spread - 1) * sx, oy = (float(g->yoffset) - src.spread - 1) * sy;
      const float wx = float(g->w + 2) * sx, hy = float(g->h + 2) * sy;
      float p[8];
      // The top left corner comes first and the others are reached by adding whole edges. The
      // bottom right corner builds on p[2] and p[3], so those must be set before it.
      p[0] = px + ox * ux + oy * dx, p[1] = py + ox * uy + oy * dy;
      p[2] = p[0] + wx * ux, p[3] = p[1] + wx * uy;
      p[6] = p[0] + hy * dx, p[7] = p[1] + hy * dy;
      p[4] = p[2] + hy * dx, p[5] = p[3] + hy * dy;
      if (!EmitQuad(src, sink, g, c, p)) return;
    }
    px += float(g->shift) * sx * ux, py += float(g->shift) * sx * uy;
    prev = g;
  }
}

// The gradient's corner colours of a glyph spanning [acc, acc + step] of a line W wide.
void Gradient(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float acc, float step, float W, uint32_t out[4]) {
  // A line of no width has no gradient to spread: its glyphs take the left colours.
  const float t0 = W != 0 ? acc / W : 0.0f, t1 = W != 0 ? (acc + step) / W : 0.0f;
  // c1 to c4 are the line's corners, clockwise from the top left, and out has the same order for
  // the glyph. With W 100, acc 25 and step 10 the glyph takes the blend from 0.25 to 0.35.
  out[0] = Colour_Merge(c1, c2, t0);
  out[1] = Colour_Merge(c1, c2, t1);
  out[2] = Colour_Merge(c4, c3, t1);
  out[3] = Colour_Merge(c4, c3, t0);
}

// Colour forms: general draws, rotated by `angle` (degrees) about each glyph's corner.
void TextLine_DrawColourGeneral(CFont* font, float x, float y, const uint32_t* line, float xscale, float yscale,
                                float angle, bool rotated, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                float alpha, float W) {
  const GlyphSource src(font);
  // Sprite fonts need the hook that takes four corner colours here; the plain draw hook is not
  // enough.
  const bool spriteDraw = src.sprite && Fonts().sprites.drawGeneral;
  if (!spriteDraw && (src.sprite || !src.device)) return;
  const float sx = font->scaleX * xscale, sy = font->scaleY * yscale;
  const float a = angle * kDegToRad;
  // Upright text uses exact 1 and 0, so the shared formulas below reduce to plain offsets.
  const float ca = rotated ? std::cos(a) : 1.0f, sa = rotated ? std::sin(a) : 0.0f;
  const float ux = ca, uy = -sa, dx = sa, dy = ca;
  float px = x, py = y;
  if (rotated) {
    px -= float(font->ascenderOffset) * sy * dx, py -= float(font->ascenderOffset) * sy * dy;
  } else {
    py -= float(font->ascenderOffset) * sy;
  }
  float xo = 0, yo = 0;
  if (src.sprite) SpriteOrigin(font->spriteIndex, &xo, &yo);
  // Turned text takes the scaled sprite origin off once, rotated, at the start of the line;
  // upright text takes it off at each glyph.
  if (src.sprite && rotated) {
    px -= xo * sx * ca + yo * sy * sa;
    py -= yo * sy * ca - xo * sx * sa;
  }
  const int32_t id = font->DrawTexture();
  float acc = 0;
  const FontGlyph* prev = nullptr;
  for (; *line; ++line) {
    const FontGlyph* g = font->CacheGlyph(*line, true);
    if (!g) continue;
    // Leaves out xscale because W is measured without it; mixing the two would stretch or squeeze
    // the gradient.
    const float step = float(g->shift) * font->scaleX;
    uint32_t c[4];
    Gradient(c1, c2, c3, c4, acc, step, W, c);
    if (src.sprite) {
      if (*line != kSpace) {
        float gx, gy;
        if (rotated) {
          const float ox = float(g->offset) * sx, oy = float(g->yoffset) * sy;
          gx = px + ox * ux + oy * dx, gy = py + ox * uy + oy * dy;
        } else {
          gx = px + float(g->offset) * sx - xo * sx, gy = py + float(g->yoffset) * sy - yo * sy;
        }
        // The sprite hook is given degrees, whereas the texture draws below get radians.
        Fonts().sprites.drawGeneral(font->spriteIndex, g->w, gx, gy, sx, sy, rotated ? angle : 0, c[0], c[1], c[2],
                                    c[3], alpha);
      }
    } else {
      const float k = float(Kerning(prev, g)) * sx;
      px += k * ux, py += k * uy;
      if (int32_t(g->w) * int32_t(g->h) > 0) {
        const float ox = (float(g->offset) - src.spread - 1) * sx, oy = (float(g->yoffset) - src.spread - 1) * sy;
        const float gx = px + ox * ux + oy * dx, gy = py + ox * uy + oy * dy;
        const float r = rotated ? a : 0.0f;
        bool ok;
        // The glyph's position goes in relative to the page entry, without the ax and ay that
        // EmitQuad adds. Fonts with no entry draw from the texture by its id.
        if (font->pageEntry)
          ok = TexturePageEntry_DrawGeneral(font->pageEntry, int32_t(c[0]), int32_t(c[1]), int32_t(c[2]),
                                            int32_t(c[3]), float(g->x - 1), float(g->y - 1), float(g->w + 2),
                                            float(g->h + 2), gx, gy, sx, sy, r, alpha);
        else
          ok = Texture_DrawGeneral(id, int32_t(c[0]), int32_t(c[1]), int32_t(c[2]), int32_t(c[3]), float(g->x - 1),
                                   float(g->y - 1), float(g->w + 2), float(g->h + 2), gx, gy, sx, sy, r, alpha);
        if (!ok) return;
      }
      prev = g;
    }
    px += float(g->shift) * sx * ux, py += float(g->shift) * sx * uy;
    // Only glyph advances count towards the gradient position, and they count for spaces too.
    acc += step;
  }
}

// --- the four cores ---------------------------------------------------------------------------------------

enum class Form { Plain, Colour, Transformed, TransformedColour };

// The callers fill the members up to wrapWidth by position, so their order must not change. The
// defaults suit the forms that set no scale, angle or colours.
struct TextCall {
  Form form;
  float x, y;
  const char* text;
  int32_t separation, wrapWidth;
  float xscale = 1, yscale = 1, angle = 0;
  uint32_t c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  float alpha = 1;
};

// An unset hook counts as no script shader.
bool ScriptShaderSet() { return Fonts().shaders.scriptShaderSet && Fonts().shaders.scriptShaderSet(); }

void DrawText(const TextCall& call) {
  if (!call.text) return;
  CFont* font = Font_SelectForDrawing();
  // One list kept from draw to draw (its buffers with it), so a steady frame of text allocates
  // nothing; a draw made while another is drawing (none today) takes a list of its own.
  static TextLineList kept;
  static bool keptInUse = false;
  TextLineList own;
  const bool useKept = !keptInUse;
  TextLineList& lines = useKept ? kept : own;
  keptInUse = true;
  // Frees the shared list on every way out, and only in the call that took it, so an inner draw
  // cannot release the outer one's list.
  struct Release {
    bool mine;
    ~Release() {
      if (mine) keptInUse = false;
    }
  } release{useKept};
  Text_SplitLines(call.text, call.wrapWidth, &lines);
  if (lines.count == 0) return;
  const int32_t lh = SaturateInt32(float(font->lineHeight) * font->scaleY);
  // A negative separation asks for the font's own line height; 0 is taken as given and puts all
  // lines on top of each other.
  const int32_t sep = call.separation >= 0 ? call.separation : lh;
  const int32_t n = lines.count;
  const bool transformed = call.form == Form::Transformed || call.form == Form::TransformedColour;
  // Worked out once for the whole text; upright forms do not use the results.
  const float a = call.angle * kDegToRad;
  const float sa = std::sin(a), ca = std::cos(a);
  float x = call.x, y = call.y;
  const int32_t valign = Fonts().vAlign, halign = Fonts().hAlign;
  // 1 centres the text on y and 2 puts it above y; other values leave y at the top.
  if (valign == 1 || valign == 2) {
    const float k = valign == 1 ? 0.5f : 1.0f;
    switch (call.form) {
      case Form::Plain:
        // Plain text counts one line height plus the gaps, with whole-number halves. Three lines
        // of height 20 and separation 24 move up 10 + 24 = 34 when centred, or 68 at the bottom.
        if (valign == 1)
          y -= float(lh / 2), y -= float(((n - 1) * sep) / 2);
        else
          y -= float(lh), y -= float((n - 1) * sep);
        break;
      // Coloured text counts n full separations instead: the same three lines move up 36 or 72.
      case Form::Colour: y -= valign == 1 ? float((n * sep) / 2) : float(n * sep); break;
      default: {
        // The shift follows the text's own down direction, so turned text is aligned before it is
        // rotated about the call's point.
        const float d = float(n * sep) * call.yscale * k;
        x -= d * sa, y -= d * ca;
      }
    }
  }
  const FontEffectSettings& fx = font->effects;
  // With a script shader set Font_BeginSDF starts no pass of its own, and a shadow pass would just
  // draw the text twice.
  const bool shadow = !ScriptShaderSet() && font->sdf && fx.enabled && fx.dropShadowEnable;
  // Pass 0 is the shadow and pass 1 the text, so the text lies on top. Without a shadow the loop
  // starts at 1.
  for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
    float px = x, py = y;
    if (pass == 0) {
      if (transformed) {
        // The shadow offset scales and turns with transformed text; upright forms use it as it is.
        const float ox = fx.dropShadowOffsetX * font->scaleX * call.xscale;
        const float oy = fx.dropShadowOffsetY * font->scaleY * call.yscale;
        px += ox * ca + oy * sa, py += oy * ca - ox * sa;
      } else {
        px += fx.dropShadowOffsetX, py += fx.dropShadowOffsetY;
      }
    }
    // Opened anew for each pass because the shadow and the text use different shaders. Null
    // selects the font's own effects.
    if (font->sdf) Font_BeginSDF(pass == 0, nullptr);
    // The line's width places it (centre, right) and spreads the colour forms' gradient.
    const bool colour = call.form == Form::Colour || call.form == Form::TransformedColour;
    // Left-aligned text in a single colour has no use for the width, so it is not measured.
    const bool measure = colour || halign == 1 || halign == 2;
    for (TextLine* l = lines.first; l; l = l->next) {
      const int32_t W = measure ? TextLine_WidthInt(font, l->text, 0) : 0;
      float xoff = 0;
      if (transformed) {
        // Centring keeps fractions here, while the upright forms halve in whole numbers: a width
        // of 25 moves 12.5 here and 12 there.
        if (halign == 1) xoff = -(float(W) * call.xscale * 0.5f);
        if (halign == 2) xoff = -(float(W) * call.xscale);
      } else {
        if (halign == 1) xoff = -float(W / 2);
        if (halign == 2) xoff = -float(W);
      }
      switch (call.form) {
        case Form::Plain: TextLine_Draw(font, px + xoff, py, l->text, DrawColour(), DrawAlpha()); break;
        case Form::Colour:
          TextLine_DrawColourGeneral(font, px + xoff, py, l->text, 1, 1, 0, false, call.c1, call.c2, call.c3, call.c4,
                                     call.alpha, float(W));
          break;
        case Form::Transformed:
          // The alignment shift runs along the turned line, hence the cosine and the negative
          // sine.
          TextLine_DrawTransformed(px + xoff * ca, py - xoff * sa, call.xscale, call.yscale, call.angle, DrawAlpha(),
                                   font, l->text, DrawColour());
          break;
        case Form::TransformedColour:
          TextLine_DrawColourGeneral(font, px + xoff * ca, py - xoff * sa, l->text, call.xscale, call.yscale,
                                     call.angle, true, call.c1, call.c2, call.c3, call.c4, call.alpha, float(W));
          break;
      }
      if (transformed) {
        // The next line starts one scaled separation further along the turned down direction.
        px += float(sep) * call.yscale * sa, py += float(sep) * call.yscale * ca;
      } else {
        py += float(sep);
      }
    }
    if (font->sdf) Font_EndSDF();
  }
}

}  // namespace

// Takes any number; DrawText acts on 1 (centre) and 2 (right) and starts other lines at x.
void Text_SetHAlign(int32_t align) { Fonts().hAlign = align; }
// DrawText acts on 1 (middle) and 2 (bottom); other values leave the first line at y.
void Text_SetVAlign(int32_t align) { Fonts().vAlign = align; }
int32_t Text_GetHAlign() { return Fonts().hAlign; }
int32_t Text_GetVAlign() { return Fonts().vAlign; }

void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth) {
  DrawText({Form::Plain, x, y, text, separation, wrapWidth});
}

void GR_Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                             float xscale, float yscale, float angle) {
  TextCall c{Form::Transformed, x, y, text, separation, wrapWidth};
  c.xscale = xscale, c.yscale = yscale, c.angle = angle;
  DrawText(c);
}

// The colours are corners clockwise from the top left, and they spread over each line anew, not
// over the whole block.
void GR_Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  TextCall c{Form::Colour, x, y, text, separation, wrapWidth};
  c.c1 = c1, c.c2 = c2, c.c3 = c3, c.c4 = c4, c.alpha = alpha;
  DrawText(c);
}

void GR_Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                                   uint32_t c3, uint32_t c4, float alpha) {
  TextCall c{Form::TransformedColour, x, y, text, separation, wrapWidth};
  c.xscale = xscale, c.yscale = yscale, c.angle = angle;
  c.c1 = c1, c.c2 = c2, c.c3 = c3, c.c4 = c4, c.alpha = alpha;
  DrawText(c);
}

// --- text elements -------------------------------------------------------------------------------------------

void TextLine_DrawEx(CFont* font, const uint32_t* line, uint32_t colour, const FontEffectSettings* effects,
                     int32_t flags, float x, float y, float alpha, float charSpacing, float wordSpacing) {
  if (!font || !line) return;
  const GlyphSource src(font);
  if (!src.CanDraw()) return;
  QuadSink sink(src, line);
  const float sx = font->scaleX, sy = font->scaleY;
  // Bit 0 lowers the line: height 20, ascender 14 and ascender offset 1 at scale 1 move it down by
  // 5.
  if (flags & 1) y += float(font->lineHeight - font->ascender - font->ascenderOffset) * sy;
  const uint32_t* cs = Graphics_QuadColours(int32_t(colour), alpha);
  const uint32_t c[4] = {cs[0], cs[1], cs[2], cs[3]};
  if (src.sprite) {
    float xo, yo;
    SpriteOrigin(font->spriteIndex, &xo, &yo);
    // The scaled origin is added once for the whole line, so the glyph positions below need no
    // correction.
    x += xo * sx, y += yo * sy;
  }
  float pen = x;
  const FontGlyph* prev = nullptr;
  for (; *line; ++line) {
    const uint32_t ch = *line;
    const FontGlyph* g = font->CacheGlyph(ch, true);
    // A character without a glyph still gets its spacing below, unlike in the other line
    // functions, where it is skipped altogether.
    if (g) {
      if (src.sprite) {
        if (ch != kSpace)
          Fonts().sprites.draw(font->spriteIndex, g->w, pen + float(g->offset) * sx, y + float(g->yoffset) * sy, sx,
                               sy, 0, colour, alpha);
      } else {
        pen += float(Kerning(prev, g)) * sx;
        if (int32_t(g->w) * int32_t(g->h) > 0) {
          const float left = pen + (float(g->offset) - src.spread) * sx - 1;
          const float t = y + (float(g->yoffset) - src.spread) * sy - 1;
          float p[8];
          AxisQuad(left, t, left + float(g->w + 2) * sx, t + float(g->h + 2) * sy, p);
          if (!EmitQuad(src, sink, g, c, p)) return;
        }
        prev = g;
      }
      pen += float(g->shift) * sx;
    }
    // Both spacings are added unscaled. With a shift of 6 at scale 1, charSpacing 2 and
    // wordSpacing 5, a space moves the pen by 13.
    pen += charSpacing;
    if (ch == kSpace) pen += wordSpacing;
  }
}

// Lines bring their own position and word spacing, so neither the alignment settings nor a line
// separation plays a part here.
void TextLayout_Draw(const TextLineList* list, const FontEffectSettings* effects, int32_t flags, float x, float y,
                     float charSpacing) {
  if (!list) return;
  CFont* font = Font_SelectForDrawing();
  // Effects passed by the caller replace the font's as a whole; the two are not merged.
  const FontEffectSettings& fx = effects ? *effects : font->effects;
  const bool shadow = !ScriptShaderSet() && font->sdf && fx.enabled && fx.dropShadowEnable;
  const uint32_t colour = DrawColour();
  const float alpha = DrawAlpha();
  for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
    float px = x, py = y;
    if (pass == 0) px += fx.dropShadowOffsetX, py += fx.dropShadowOffsetY;
    // Gets the same settings that decided on the shadow, so the shader chosen matches the pass.
    if (font->sdf) Font_BeginSDF(pass == 0, &fx);
    for (const TextLine* l = list->first; l; l = l->next) {
      // An entry without text draws nothing, and the lines after it keep their places.
      if (!l->text) continue;
      TextLine_DrawEx(font, l->text, colour, &fx, flags, px + l->x, py + l->y, alpha, charSpacing, l->wordSpacing);
    }
    if (font->sdf) Font_EndSDF();
  }
}
