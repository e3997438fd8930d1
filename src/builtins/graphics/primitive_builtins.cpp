// Shapes, paths and script-built vertex lists.
#include <algorithm>
#include <cmath>

#include "builtins/graphics/graphics_internal.h"
#include "core/saturate.h"
#include "gfx/colour.h"
#include "gfx/device/batch.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/texture_table.h"
#include "instance/path.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace gfxb {

namespace {

float F(RValue* args, int n) { return vm::GetArgFloat(args, n); }
int32_t I(RValue* args, int n) { return vm::GetArgInt32(args, n); }
bool B(RValue* args, int n) { return vm::GetArgBool(args, n); }
// Tests the number itself, so zero and negative arguments count as false.
bool Positive(RValue* args, int n) { return vm::GetArgFloat(args, n) > 0.0f; }

// Drops whatever the script left in the top byte and puts the current draw alpha there: colour
// 0x0000FF at alpha 128 gives 0x800000FF.
uint32_t WithAlpha(int32_t colour) { return (uint32_t(colour) & 0xFFFFFFu) | uint32_t(Draw_Settings().alpha) << 24; }
// Used as it stands, with no alpha merged in here.
uint32_t DrawColour() { return Draw_Settings().colour; }

// Orders the corners and moves whole right and bottom edges by 0.01.
void SortAndNudge(float& x1, float& y1, float& x2, float& y2) {
  // Each axis is swapped on its own, so any two opposite corners will do. This must precede the
  // nudge, which has to land on the larger edge.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  // For example 20 becomes 20.01 while 20.5 stays; corners given as 20 and 10 end up as 10 and
  // 20.01.
  if (x2 == float(SaturateInt32(std::floor(double(x2))))) x2 += 0.01f;
  if (y2 == float(SaturateInt32(std::floor(double(y2))))) y2 += 0.01f;
}

// Shared by the four rounded-rectangle built-ins. The corners are passed by value, so sorting and
// nudging stay local.
void RoundRect(uint32_t inside, uint32_t rim, bool outline, float x1, float y1, float x2, float y2, float rx,
               float ry) {
  SortAndNudge(x1, y1, x2, y2);
  Primitive_DrawRoundRect(inside, rim, outline, x1, y1, x2, y2, rx, ry);
}

// The vertex list's page entry and page size, for entry-relative texture coordinates.
// Set again by every draw_primitive_begin; holds no game state across games.
struct VertexListTexture {
  // Null means the vertex coordinates are passed on unchanged.
  TexturePageEntry* entry = nullptr;
  // Page size in texels, used as a divisor; 1 keeps the division harmless when the page size is
  // unknown.
  float pageWidth = 1, pageHeight = 1;
} g_ListTexture;

// Maps coordinates relative to the entry onto its whole page. With cropWidth 64, sourceX 128 and a
// page 1024 wide, u = 0.5 becomes (32 + 128) / 1024 = 0.15625.
void AddTexturedVertex(float x, float y, uint32_t colour, float u, float v) {
  const TexturePageEntry* e = g_ListTexture.entry;
  if (e) {
    u = (float(e->cropWidth) * u + float(e->sourceX)) / g_ListTexture.pageWidth;
    v = (float(e->cropHeight) * v + float(e->sourceY)) / g_ListTexture.pageHeight;
  }
  Primitive_AddVertex(x, y, colour, u, v);
}

// Takes alpha from the script's 0 to 1 argument instead of the draw alpha. The clamp keeps the
// product within a byte, and the cast truncates: 0.5 gives 127.
uint32_t VertexColour(RValue* args, int col, int alpha) {
  const float a = std::clamp(vm::GetArgFloat(args, alpha), 0.0f, 1.0f);
  return (uint32_t(vm::GetArgInt32(args, col)) & 0xFFFFFFu) | uint32_t(a * 255.0f) << 24;
}

// The cast relies on PathVertex having the same layout as kFormatColour; the two must change
// together.
PathVertex* ReservePathVertices(int32_t primitive, int32_t count) {
  return static_cast<PathVertex*>(Graphics_AllocVertices(primitive, nullptr, kFormatColour, count));
}

}  // namespace

// Hands the path code its way to allocate vertices and read draw state. Depth and colour are
// functions, so each call sees the settings of that moment, not those at registration.
void Primitives_ConnectPathSink() {
  PathDrawSink sink;
  sink.reserve = ReservePathVertices;
  sink.depth = [] { return Draw_Settings().depth; };
  sink.colour = [] { return Draw_Settings().colour; };
  Path_SetDrawSink(sink);
}

void F_DrawPoint(RValue&, void*, void*, int32_t, RValue* a) { Primitive_DrawPoint(F(a, 0), F(a, 1)); }
// Scripts give the geometry first and colours after it, while the Primitive_ calls take colours
// first, hence the crossed argument numbers here and below.
void F_DrawPointColour(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_DrawPointColour(I(a, 2), F(a, 0), F(a, 1));
}
void F_DrawLine(RValue&, void*, void*, int32_t, RValue* a) { Primitive_DrawLine(F(a, 0), F(a, 1), F(a, 2), F(a, 3)); }
void F_DrawLineColour(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_DrawLineColour(I(a, 4), I(a, 5), F(a, 0), F(a, 1), F(a, 2), F(a, 3));
}
void F_DrawLineWidth(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_DrawLineWidth(F(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4));
}
// The width holds argument 4, so the two colours sit one place later than in F_DrawLineColour.
void F_DrawLineWidthColour(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_DrawLineWidthColour(I(a, 5), I(a, 6), F(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4));
}

// One colour serves all four corners; the coloured form below gives each corner its own, with the
// draw alpha merged in.
void F_DrawRectangle(RValue&, void*, void*, int32_t, RValue* a) {
  const uint32_t c = DrawColour();
  Primitive_DrawRectangle(c, c, c, c, B(a, 4), F(a, 0), F(a, 1), F(a, 2), F(a, 3));
}
void F_DrawRectangleColour(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_DrawRectangle(WithAlpha(I(a, 4)), WithAlpha(I(a, 5)), WithAlpha(I(a, 6)), WithAlpha(I(a, 7)), B(a, 8),
                          F(a, 0), F(a, 1), F(a, 2), F(a, 3));
}

void F_DrawRoundRect(RValue&, void*, void*, int32_t, RValue* a) {
  RoundRect(DrawColour(), DrawColour(), B(a, 4), F(a, 0), F(a, 1), F(a, 2), F(a, 3), 10, 10);
}
// The radii take arguments 4 and 5, which moves the outline flag to 6; the plain form uses a fixed
// radius of 10.
void F_DrawRoundRectExt(RValue&, void*, void*, int32_t, RValue* a) {
  RoundRect(DrawColour(), DrawColour(), Positive(a, 6), F(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4), F(a, 5));
}
void F_DrawRoundRectColour(RValue&, void*, void*, int32_t, RValue* a) {
  RoundRect(WithAlpha(I(a, 4)), WithAlpha(I(a, 5)), B(a, 6), F(a, 0), F(a, 1), F(a, 2), F(a, 3), 10, 10);
}
// With both radii and colours present, the radii come first (4 and 5), then the colours (6 and 7),
// then the outline flag (8).
void F_DrawRoundRectColourExt(RValue&, void*, void*, int32_t, RValue* a) {
  RoundRect(WithAlpha(I(a, 6)), WithAlpha(I(a, 7)), B(a, 8), F(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4), F(a, 5));
}

void F_DrawTriangle(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_DrawTriangle(F(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4), F(a, 5), Positive(a, 6));
}
// The colours go down as the script gave them, unlike the rectangle and ellipse forms, which merge
// the draw alpha here.
void F_DrawTriangleColour(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_DrawTriangleColour(I(a, 6), I(a, 7), I(a, 8), F(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4), F(a, 5),
                               B(a, 9));
}

// A circle is drawn as the ellipse filling its bounding box: centre (50, 40) with radius 10 gives
// (40, 30) to (60, 50).
void F_DrawCircle(RValue&, void*, void*, int32_t, RValue* a) {
  const float x = F(a, 0), y = F(a, 1), r = F(a, 2);
  Primitive_DrawEllipse(DrawColour(), DrawColour(), B(a, 3), x - r, y - r, x + r, y + r);
}
void F_DrawCircleColour(RValue&, void*, void*, int32_t, RValue* a) {
  const float x = F(a, 0), y = F(a, 1), r = F(a, 2);
  Primitive_DrawEllipse(WithAlpha(I(a, 3)), WithAlpha(I(a, 4)), B(a, 5), x - r, y - r, x + r, y + r);
}
void F_DrawEllipse(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_DrawEllipse(DrawColour(), DrawColour(), B(a, 4), F(a, 0), F(a, 1), F(a, 2), F(a, 3));
}
void F_DrawEllipseColour(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_DrawEllipse(WithAlpha(I(a, 4)), WithAlpha(I(a, 5)), B(a, 6), F(a, 0), F(a, 1), F(a, 2), F(a, 3));
}

void F_DrawArrow(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_DrawArrow(F(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4));
}

// The bevels, then the face over (x1 + 2, y1 + 2)..(x2 - 2, y2 - 2) by the filled-rectangle rule.
void F_DrawButton(RValue&, void*, void*, int32_t, RValue* a) {
  const float x1 = F(a, 0), y1 = F(a, 1), x2 = F(a, 2), y2 = F(a, 3);
  const bool up = B(a, 4);
  // The bevel box is the button moved by one pixel right and down.
  const float X1 = x1 + 1, Y1 = y1 + 1, X2 = x2 + 1, Y2 = y2 + 1;
  const uint32_t alpha = uint32_t(Draw_Settings().alpha) << 24;
  const uint32_t light = alpha | 0xFFFFFFu, dark = alpha | 0x808080u;
  const float z = Draw_Settings().depth;
  auto triangle = [&](uint32_t c, float ax, float ay, float bx, float by, float cx, float cy) {
    // The white texture lets the vertex colour show unchanged, so the texture coordinates can all
    // be zero.
    auto* v = static_cast<VertexTextured*>(
        Graphics_AllocVertices(4, Graphics_WhitePixelTexture(), kFormatTextured, 3));
    v[0] = {0, 0, c, ax, ay, z};
    v[1] = {0, 0, c, bx, by, z};
    v[2] = {0, 0, c, cx, cy, z};
  };
  // The two triangles split the box along one diagonal. The half at (X1, Y1) is light and the
  // other dark when the button is up, and the reverse when it is down.
  triangle(up ? light : dark, X1, Y1, X2, Y1, X1, Y2);
  triangle(up ? dark : light, X1, Y2, X2, Y1, X2, Y2);
  const uint32_t c = DrawColour();
  // Drawn last so that it covers the middle and leaves only the edges of the bevels. For a button
  // from 10 to 50 the bevels span 11 to 51 and the face 12 to 48.
  Primitive_DrawRectangle(c, c, c, c, false, x1 + 2, y1 + 2, x2 - 2, y2 - 2);
}

void F_DrawHealthBar(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t minColour = I(a, 6), maxColour = I(a, 7);
  // The script supplies only the two end colours; the middle one is their even mix.
  const int32_t mid = int32_t(Colour_Merge(uint32_t(minColour), uint32_t(maxColour), 0.5f));
  Primitive_DrawHealthBar(I(a, 5), minColour, mid, maxColour, I(a, 8), B(a, 9), B(a, 10), F(a, 0), F(a, 1), F(a, 2),
                          F(a, 3), F(a, 4));
}

void F_DrawPath(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t index = I(a, 0);
  const CPath* path = Path_Get(index);
  // Must return here, as both branches below go through the pointer.
  if (!path) {
    vm::RuntimeError("Trying to drawn non-existing path.");
    return;
  }
  // When argument 3 is true the path is built with zero offsets and arguments 1 and 2 are not
  // read.
  if (B(a, 3)) {
    path->BuildDrawVertices(1, 0, 0);
  } else {
    path->BuildDrawVertices(0, F(a, 1), F(a, 2));
  }
}

void F_DrawSetCirclePrecision(RValue&, void*, void*, int32_t, RValue* a) { Primitive_SetCirclePrecision(I(a, 0)); }
void F_DrawGetCirclePrecision(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&result, double(Draw_Settings().circlePrecision));
}

// --- vertex lists ------------------------------------------------------------------------------------------

void F_PrimitiveBegin(RValue&, void*, void*, int32_t, RValue* a) {
  // Forgets the entry of an earlier textured list, which would otherwise rescale this list's
  // coordinates.
  g_ListTexture = VertexListTexture{};
  Primitive_Begin(I(a, 0));
}

void F_PrimitiveBeginTexture(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t kind = I(a, 0);
  const int64_t value = vm::GetArgPtrOrNumber(a, 1);
  // Cleared before the begin call, so a list that fails to begin leaves no old entry behind.
  g_ListTexture = VertexListTexture{};
  if (!Primitive_BeginTexture(kind, value)) return;
  // Without a page entry for the handle, the script's coordinates apply to the texture directly.
  if (TexturePageEntry* e = TexturePageEntry_FromHandle(value)) {
    const TextureEntry* page = Texture_Entry(e->texture);
    g_ListTexture.entry = e;
    // The texel sizes are the reciprocals of the page's, so 1/1024 gives back 1024; the test also
    // prevents a division by zero.
    if (page && page->texelWidth > 0 && page->texelHeight > 0) {
      g_ListTexture.pageWidth = 1.0f / page->texelWidth;
      g_ListTexture.pageHeight = 1.0f / page->texelHeight;
    }
  }
}

// Goes past AddTexturedVertex, so even in a textured list these coordinates stay (0, 0) and are
// not moved into the entry.
void F_Vertex(RValue&, void*, void*, int32_t, RValue* a) { Primitive_AddVertex(F(a, 0), F(a, 1), DrawColour(), 0, 0); }
void F_VertexColour(RValue&, void*, void*, int32_t, RValue* a) {
  Primitive_AddVertex(F(a, 0), F(a, 1), VertexColour(a, 2, 3), 0, 0);
}
void F_VertexTexture(RValue&, void*, void*, int32_t, RValue* a) {
  AddTexturedVertex(F(a, 0), F(a, 1), DrawColour(), F(a, 2), F(a, 3));
}
void F_VertexTextureColour(RValue&, void*, void*, int32_t, RValue* a) {
  AddTexturedVertex(F(a, 0), F(a, 1), VertexColour(a, 4, 5), F(a, 2), F(a, 3));
}
// The remembered entry stays set until the next begin replaces it.
void F_PrimitiveEnd(RValue&, void*, void*, int32_t, RValue*) { Primitive_End(); }

}  // namespace gfxb
