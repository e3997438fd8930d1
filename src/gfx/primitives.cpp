// 2-D primitives and the draw state.
#include "gfx/primitives.h"

#include <algorithm>
#include <cmath>

#include "core/error_hook.h"
#include "gfx/colour.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/texture_table.h"

namespace {

// Turns 2-D shapes into vertices written straight into space reserved from the graphics batch.
// Colour, alpha, depth and the circle tables come from the shared draw settings, which the setters
// at the top keep consistent. Scripts can also build their own shape: a begin call resets the one
// primitive buffer, vertices are added to it, and Primitive_End copies them to the batch. The
// clears flush that batch first.
constexpr float kPi = 3.1415927f;
constexpr int kPrimitiveMax = 1001;

// One shape at a time is collected here. A texture of -1 means untextured, and entry is set when
// the texture was given as a page entry handle.
struct PrimitiveBuffer {
  VertexTextured vertices[kPrimitiveMax];
  int count = 0;
  int kind = 0;
  int32_t texture = -1;
  TexturePageEntry* entry = nullptr;
  float deviceWidth = 1, deviceHeight = 1;
};

PrimitiveBuffer& P() {
  static PrimitiveBuffer buffer;
  return buffer;
}

void BuildCircle(DrawSettings& d) {
  // Runs up to and including the precision, so the last entry repeats the first angle and closes
  // the circle: 24 steps of 15 degrees fill 25 entries. The drawing loops rely on that extra
  // entry.
  for (int i = 0; i <= d.circlePrecision; ++i) {
    const float a = float(i) * 2.0f * kPi / float(d.circlePrecision);
    d.circleCos[i] = std::cos(a);
    d.circleSin[i] = std::sin(a);
  }
}

uint32_t WithAlpha(int32_t colour) { return (uint32_t(colour) & 0xFFFFFF) | uint32_t(Draw_Settings().alpha) << 24; }
float Z() { return Draw_Settings().depth; }

// The kind numbers are 1 points, 2 separate lines, 3 a line strip, 4 separate triangles, and 5 and
// 6 the connected triangle forms. The caller must fill all n vertices.
VertexColour* Plain(int kind, int n) {
  return static_cast<VertexColour*>(Graphics_AllocVertices(kind, nullptr, kFormatColour, n));
}
// Solid shapes in the textured format use the white pixel texture, so the vertex colour comes
// through unchanged.
VertexTextured* White(int kind, int n) {
  return static_cast<VertexTextured*>(Graphics_AllocVertices(kind, Graphics_WhitePixelTexture(), kFormatTextured, n));
}
void Put(VertexTextured* v, float x, float y, uint32_t c) { *v = {0, 0, c, x, y, Z()}; }

// Nudges a whole-numbered far edge slightly outwards, so 20 becomes 20.01 while 20.5 stays as it
// is.
float EdgeUp(float v) { return v == std::floor(v) ? v + 0.01f : v; }

void FilledRect(uint32_t c, float x1, float y1, float x2, float y2) {
  Primitive_DrawRectangle(c, c, c, c, false, x1, y1, x2, y2);
}

}  // namespace

namespace {
// The circle tables of the default precision, built at start as the settings' constructor did.
[[maybe_unused]] const bool g_CircleTablesBuilt = (BuildCircle(Draw_Settings()), true);
}  // namespace

void Draw_SetColour(uint32_t colour) {
  DrawSettings& d = Draw_Settings();
  // The stored colour carries the current alpha in its top byte; a top byte in the argument is
  // dropped.
  d.colour = (colour & 0xFFFFFF) | uint32_t(d.alpha) << 24;
}

void Draw_SetAlpha(float alpha) {
  DrawSettings& d = Draw_Settings();
  const float a = alpha * 255.0f;
  // The limits are tested as floats before the conversion, so huge values cannot overflow the
  // integer. 0.5 gives 127.5, stored as 127.
  d.alpha = a <= 0 ? 0 : a >= 255 ? 255 : int32_t(a);
  // Alpha is kept twice, so the colour's top byte must follow it. This makes the order of setting
  // colour and alpha irrelevant.
  d.colour = (d.colour & 0xFFFFFF) | uint32_t(d.alpha) << 24;
}

void Draw_ResetState() {
  DrawSettings& d = Draw_Settings();
  d.alpha = 255;
  d.colour = (d.defaultColour & 0xFFFFFF) | 0xFF000000u;
}

void Primitive_SetCirclePrecision(int n) {
  DrawSettings& d = Draw_Settings();
  // Clamped and then rounded down to a multiple of 4, so 30 becomes 28. Rounded rectangles need
  // four equal quarters, and their point buffers are sized for at most 64 steps.
  n = std::clamp(n, 4, 64);
  d.circlePrecision = n - n % 4;
  // The tables must be rebuilt with every change of precision, because the drawing code indexes
  // them by it.
  BuildCircle(d);
}

void Primitive_ResetCirclePrecision() {
  Draw_Settings().circlePrecision = 24;
  BuildCircle(Draw_Settings());
}

void Primitive_DrawPoint(float x, float y) { *Plain(1, 1) = {x + 1, y + 1, Z(), Draw_Settings().colour}; }
void Primitive_DrawPointColour(int32_t colour, float x, float y) { *Plain(1, 1) = {x + 1, y + 1, Z(), WithAlpha(colour)}; }

void Primitive_DrawLine(float x1, float y1, float x2, float y2) {
  const uint32_t c = Draw_Settings().colour;
  VertexColour* v = Plain(2, 2);
  v[0] = {x1 + 1, y1 + 1, Z(), c};
  v[1] = {x2 + 1, y2 + 1, Z(), c};
}

void Primitive_DrawLineColour(int32_t c1, int32_t c2, float x1, float y1, float x2, float y2) {
  VertexColour* v = Plain(2, 2);
  v[0] = {x1 + 1, y1 + 1, Z(), WithAlpha(c1)};
  v[1] = {x2 + 1, y2 + 1, Z(), WithAlpha(c2)};
}

namespace {
void WideLine(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float w) {
  x1 += 1, y1 += 1, x2 += 1, y2 += 1;
  const float dx = x2 - x1, dy = y2 - y1, l = std::sqrt(dx * dx + dy * dy);
  // A line without length has no direction, and the divisions below would fail.
  if (l == 0) return;
  // (a, b) is half the width along the line, and (-b, a) is the same turned by a right angle. From
  // (0, 0) to (10, 0) with w = 4, a is 2 and b is 0, so after the shift by 1 the quad spans y = -1
  // to 3.
  const float a = w * dx / (2 * l), b = w * dy / (2 * l), z = Z();
  VertexColour* v = Plain(4, 6);
  v[0] = {x1 - b, y1 + a, z, c1};
  v[1] = {x2 - b, y2 + a, z, c2};
  v[2] = {x2 + b, y2 - a, z, c2};
  v[3] = v[2];
  v[4] = {x1 + b, y1 - a, z, c1};
  v[5] = v[0];
}
}  // namespace

void Primitive_DrawLineWidth(float x1, float y1, float x2, float y2, float w) {
  WideLine(Draw_Settings().colour, Draw_Settings().colour, x1, y1, x2, y2, w);
}
void Primitive_DrawLineWidthColour(int32_t c1, int32_t c2, float x1, float y1, float x2, float y2, float w) {
  WideLine(WithAlpha(c1), WithAlpha(c2), x1, y1, x2, y2, w);
}

namespace {
void Triangle(uint32_t c1, uint32_t c2, uint32_t c3, float x1, float y1, float x2, float y2, float x3, float y3,
              bool outline) {
  // The outline is a line strip, which needs the first corner again as a fourth vertex to close.
  VertexTextured* v = White(outline ? 3 : 4, outline ? 4 : 3);
  Put(v, x1 + 1, y1 + 1, c1);
  Put(v + 1, x2 + 1, y2 + 1, c2);
  Put(v + 2, x3 + 1, y3 + 1, c3);
  if (outline) Put(v + 3, x1 + 1, y1 + 1, c1);
}
}  // namespace

void Primitive_DrawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
  const uint32_t c = Draw_Settings().colour;
  Triangle(c, c, c, x1, y1, x2, y2, x3, y3, outline);
}

void Primitive_DrawTriangleColour(int32_t c1, int32_t c2, int32_t c3, float x1, float y1, float x2, float y2,
                                  float x3, float y3, bool outline) {
  Triangle(WithAlpha(c1), WithAlpha(c2), WithAlpha(c3), x1, y1, x2, y2, x3, y3, outline);
}

void Primitive_DrawRectangle(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1,
                             float x2, float y2) {
  // Only the second corner moves, so the rectangle includes its last pixel: x from 10 to 19 gives
  // edges at 10 and 20.01. The colours run clockwise from the top left.
  x2 += 1, y2 += 1;
  const float left = std::min(x1, x2), top = std::min(y1, y2);
  const float right = EdgeUp(std::max(x1, x2)), bottom = EdgeUp(std::max(y1, y2));
  if (!outline) {
    VertexTextured* v = White(4, 6);
    Put(v, left, top, c1);
    Put(v + 1, right, top, c2);
    Put(v + 2, right, bottom, c3);
    Put(v + 3, right, bottom, c3);
    Put(v + 4, left, bottom, c4);
    Put(v + 5, left, top, c1);
    return;
  }
  VertexTextured* v = White(3, 5);
  Put(v, left, top, c1);
  Put(v + 1, right, top, c2);
  Put(v + 2, right, bottom, c3);
  Put(v + 3, left, bottom, c4);
  Put(v + 4, left, top, c1);
  // The strip is complete by now, so v is reused for the four corners, drawn again as single
  // points.
  v = White(1, 4);
  Put(v, left, top, c1);
  Put(v + 1, right, top, c2);
  Put(v + 2, right, bottom, c3);
  Put(v + 3, left, bottom, c4);
}

void Primitive_DrawEllipse(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2) {
  const DrawSettings& d = Draw_Settings();
  x1 += 1, y1 += 1, x2 += 1, y2 += 1;
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = std::fabs(x2 - x1) / 2, ry = std::fabs(y2 - y1) / 2;
  const int n = d.circlePrecision;
  const float z = Z();
  // Reads the prepared tables instead of computing sines; valid for i from 0 to n inclusive.
  auto point = [&](int i) { return VertexColour{cx + d.circleCos[i] * rx, cy + d.circleSin[i] * ry, z, edge}; };
  if (outline) {
    VertexColour* v = Plain(3, n + 1);
    for (int i = 0; i <= n; ++i) v[i] = point(i);
    return;
  }
  // The filled ellipse is n separate triangles around the centre. The last one uses table entry n,
  // which lies on entry 0.
  VertexColour* v = Plain(4, n * 3);
  for (int i = 0; i < n; ++i, v += 3) {
    v[0] = {cx, cy, z, centre};
    v[1] = point(i);
    v[2] = point(i + 1);
  }
}

void Primitive_DrawRoundRect(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2,
                             float rx, float ry) {
  const DrawSettings& d = Draw_Settings();
  x1 += 1, y1 += 1, x2 += 1, y2 += 1;
  const float W = std::fabs(x2 - x1), H = std::fabs(y2 - y1);
  // rx and ry are the full width and height of the corner ellipses, limited to the rectangle so
  // that ix and iy cannot go negative. With W = 100 and rx = 20, ix is 40 and the arc adds 10,
  // reaching the edge at 50.
  const float rw = std::min(rx, W), rh = std::min(ry, H);
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, ix = W / 2 - rw / 2, iy = H / 2 - rh / 2;
  const int n = d.circlePrecision, q = n / 4;
  // Room for the centre, n + 4 arc points and the closing point, which is n + 6 with n at most 64.
  float px[64 + 6], py[64 + 6];
  int count = 0;
  px[count] = cx, py[count++] = cy;
  const struct {
    int from, to;
    float ax, ay;
  } arcs[4] = {{0, q, cx + ix, cy + iy}, {q, n / 2, cx - ix, cy + iy}, {n / 2, 3 * q, cx - ix, cy - iy},
               {3 * q, n, cx + ix, cy - iy}};
  // Each arc includes both of its ends, so neighbouring arcs share an angle but not a centre. The
  // step from one arc to the next forms the straight side.
  for (const auto& arc : arcs)
    for (int i = arc.from; i <= arc.to; ++i) {
      px[count] = arc.ax + d.circleCos[i] * rw / 2;
      py[count++] = arc.ay + d.circleSin[i] * rh / 2;
    }
  px[count] = px[1], py[count++] = py[1];
  if (outline) {
    // Point 0 is the centre and is left out of the outline.
    VertexTextured* v = White(3, count - 1);
    for (int k = 1; k < count; ++k) Put(v + k - 1, px[k], py[k], edge);
    return;
  }
  // There are count - 1 rim points, the closing one included, and so count - 2 triangles.
  // Precision 24 gives count = 30 and 84 vertices.
  VertexTextured* v = White(4, (count - 2) * 3);
  for (int k = 1; k + 1 < count; ++k, v += 3) {
    Put(v, cx, cy, centre);
    Put(v + 1, px[k], py[k], edge);
    Put(v + 2, px[k + 1], py[k + 1], edge);
  }
}

void Primitive_DrawArrow(float x1, float y1, float x2, float y2, float size) {
  const float dx = x2 - x1, dy = y2 - y1, l = std::sqrt(dx * dx + dy * dy);
  if (l == 0) return;
  // The head is never longer than the line. (a, b) points back from the tip, and the base extends
  // a third of the head's length to each side: size 12 on a horizontal line gives a base 8 high.
  const float s = std::min(size, l), a = dx * s / l, b = dy * s / l;
  // Passes the raw coordinates, since the line adds its own shift by 1.
  Primitive_DrawLine(x1, y1, x2, y2);
  const uint32_t c = Draw_Settings().colour;
  VertexTextured* v = White(4, 3);
  Put(v, x2 - a - b / 3 + 1, y2 - b + a / 3 + 1, c);
  Put(v + 1, x2 + 1, y2 + 1, c);
  Put(v + 2, x2 - a + b / 3 + 1, y2 - b - a / 3 + 1, c);
}

void Primitive_DrawButton(bool up, float x1, float y1, float x2, float y2) {
  x1 += 1, y1 += 1, x2 += 1, y2 += 1;
  const uint32_t white = WithAlpha(0xFFFFFF), grey = WithAlpha(0x808080);
  VertexTextured* v = White(4, 3);
  // The two triangles meet on the diagonal from bottom left to top right. A raised button has its
  // upper left half white and its lower right half grey; a pressed one is the reverse.
  const uint32_t first = up ? white : grey, second = up ? grey : white;
  Put(v, x1, y1, first);
  Put(v + 1, x2, y1, first);
  Put(v + 2, x1, y2, first);
  v = White(4, 3);
  Put(v, x1, y2, second);
  Put(v + 1, x2, y1, second);
  Put(v + 2, x2, y2, second);
  // The face is drawn last, over both triangles, and leaves just a thin rim of them visible.
  const float ax = x1 + 2, ay = y1 + 2, bx = x2 - 1, by = y2 - 1;
  const float left = std::min(ax, bx), top = std::min(ay, by);
  const float right = EdgeUp(std::max(ax, bx)), bottom = EdgeUp(std::max(ay, by));
  const uint32_t c = Draw_Settings().colour;
  v = White(4, 6);
  Put(v, left, top, c);
  Put(v + 1, right, top, c);
  Put(v + 2, right, bottom, c);
  Put(v + 3, right, bottom, c);
  Put(v + 4, left, bottom, c);
  Put(v + 5, left, top, c);
}

void Primitive_DrawHealthBar(int32_t back, int32_t minColour, int32_t midColour, int32_t maxColour, int direction,
                             bool showBack, bool showBorder, float x1, float y1, float x2, float y2, float amount) {
  const uint32_t border = WithAlpha(0);
  if (showBack) {
    FilledRect(WithAlpha(back), x1, y1, x2, y2);
    if (showBorder) Primitive_DrawRectangle(border, border, border, border, true, x1, y1, x2, y2);
  }
  amount = std::clamp(amount, 0.0f, 100.0f);
  // An empty bar still shows its background, which is drawn above this point.
  if (amount <= 0) return;
  // The direction picks the edge that moves: 1 fills from the right, 2 from the top, 3 from the
  // bottom, and other values from the left.
  switch (direction) {
    case 1: x1 = x2 - (x2 - x1) * amount / 100; break;
    case 2: y2 = y1 + (y2 - y1) * amount / 100; break;
    case 3: y1 = y2 - (y2 - y1) * amount / 100; break;
    default: x2 = x1 + (x2 - x1) * amount / 100; break;
  }
  // The lower and upper half blend separately. 75 is halfway from the middle to the maximum
  // colour, 25 halfway from the minimum to the middle, and 50 uses the lower blend with factor 1.
  const uint32_t colour = amount > 50 ? Colour_Merge(uint32_t(midColour), uint32_t(maxColour), (amount - 50) / 50)
                                      : Colour_Merge(uint32_t(minColour), uint32_t(midColour), amount / 50);
  FilledRect(WithAlpha(int32_t(colour)), x1, y1, x2, y2);
  if (showBorder) Primitive_DrawRectangle(border, border, border, border, true, x1, y1, x2, y2);
}

// --- the primitive buffer -----------------------------------------------------------------------------------

void Primitive_Begin(int kind) {
  PrimitiveBuffer& p = P();
  p.count = 0;
  p.kind = kind;
  p.texture = -1;
  p.entry = nullptr;
}

bool Primitive_BeginTexture(int kind, int64_t texture) {
  Primitive_Begin(kind);
  PrimitiveBuffer& p = P();
  // The range is tested before narrowing, so a large 64-bit handle cannot be mistaken for a
  // texture index.
  if (texture >= 0 && texture <= INT32_MAX && Texture_EnsureLoaded(int32_t(texture), false, false, false, true)) {
    p.texture = int32_t(texture);
    return true;
  }
  // -1 asks for no texture, which Primitive_Begin has already set up.
  if (texture == -1) return true;
  TexturePageEntry* entry = TexturePageEntry_FromHandle(texture);
  if (!entry) {
    // On failure the shape has still been begun: the buffer is empty and untextured.
    Core_RuntimeError("Illegal texture supplied.");
    return false;
  }
  p.entry = entry;
  p.texture = entry->texture;
  if (const TextureEntry* e = Texture_Entry(p.texture)) {
    p.deviceWidth = float(e->deviceWidth);
    p.deviceHeight = float(e->deviceHeight);
  }
  return true;
}

void Primitive_AddVertex(float x, float y, uint32_t colour, float u, float v) {
  PrimitiveBuffer& p = P();
  // Vertices beyond the 1001st are dropped without an error.
  if (p.count >= kPrimitiveMax) return;
  // The depth is taken when the vertex is added, so a later depth change does not move it. The
  // colour is stored as given, without merging in the current alpha.
  p.vertices[p.count++] = {u, v, colour, x, y, Z()};
}

int Primitive_VertexCount() { return P().count; }

void Primitive_End() {
  PrimitiveBuffer& p = P();
  int prims = 0;
  switch (p.kind) {
    case 1: prims = p.count; break;
    case 2: prims = p.count / 2; break;
    case 3: prims = p.count - 1; break;
    case 4: prims = p.count / 3; break;
    case 5: case 6: prims = p.count - 2; break;
    default: return;
  }
  // Too few vertices for one primitive, or none at all, draw nothing: two vertices of kind 4 give
  // 2 / 3 = 0.
  if (prims <= 0) return;
  const TextureEntry* e = Texture_Get(p.texture);
  auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(p.kind, e ? e->device : nullptr, kFormatTextured, p.count));
  // The buffer is copied but not emptied, so a begin call is what starts the next shape afresh.
  std::copy(p.vertices, p.vertices + p.count, v);
}

// --- clears ----------------------------------------------------------------------------------------------------

void Draw_ClearDepth(float depth) {
  // Shapes still waiting in the batch must be submitted before the clear, or they would be drawn
  // after it.
  Graphics_FlushBatch();
  Graphics_Clear(0, 0, kClearDepth, depth);
}

void Draw_ClearStencil(uint32_t stencil) {
  Graphics_FlushBatch();
  // The depth argument has no effect, as just the stencil flag is passed.
  Graphics_Clear(0, stencil, kClearStencil, 1.0f);
}

void Draw_Clear(bool colourFlag, uint32_t colour, bool depthFlag, bool stencilFlag, uint32_t stencil, float depth) {
  // Runs even when no flag is set, so the call always ends the current batch.
  Graphics_FlushBatch();
  const uint32_t flags = (colourFlag ? uint32_t(kClearColour) : 0u) | (depthFlag ? uint32_t(kClearDepth) : 0u) |
                        (stencilFlag ? uint32_t(kClearStencil) : 0u);
  Graphics_Clear(colour, stencil, flags, depth);
}
