// Screen-space debug text in the built-in bitmap font, and the texture-group display built on it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/matrix.h"
#include "debug/overlay/overlay.h"
#include "debug/overlay/overlay_internal.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/render_state.h"
#include "gfx/texture_groups.h"

namespace {

#include "debug/overlay/debug_font_data.inc"

constexpr int kFontW = 256, kFontH = 128;
constexpr unsigned kFirstGlyph = 0x20, kLastGlyph = 0x88;
static_assert(sizeof kDebugFontGlyphs / sizeof kDebugFontGlyphs[0] == kLastGlyph - kFirstGlyph + 1);

constexpr int kDepthTest = 1, kCullMode = 8, kBlendEnable = 12, kFogEnable = 13, kLighting = 21;

struct DebugDrawState {
  GRTexture* font = nullptr;
  uint32_t depth = 0, cull = 0, fog = 0, lighting = 0;
  Matrix view, projection;
};
DebugDrawState g_Draw;

GRTexture* FontTexture() {
  if (g_Draw.font) return g_Draw.font;
  std::vector<uint32_t> pixels(size_t(kFontW) * kFontH);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint32_t(kDebugFontAlpha[i]) << 24) | 0x00FFFFFFu;
  GRTexture* t = Graphics_CreateTexture(kFontW, kFontH, 0, 0, 6);
  if (t && !Graphics::CopySurface(t, kFontW, kFontH, pixels.data(), pixels.size() * 4u, 6)) {
    Graphics_FreeTexture(t);
    t = nullptr;
  }
  g_Draw.font = t;
  return t;
}

void SetState(int index, uint32_t value) {
  if (RenderStateManager::GetRenderState(index) != value) RenderStateManager::SetRenderState(index, value);
}

const uint8_t* Glyph(unsigned c) { return c >= kFirstGlyph && c <= kLastGlyph ? kDebugFontGlyphs[c - kFirstGlyph] : nullptr; }

}  // namespace

void DebugDraw_ForgetFontTexture() { g_Draw.font = nullptr; }
void DebugDraw_FreeFontTexture() {
  if (g_Draw.font) Graphics_FreeTexture(g_Draw.font);
  g_Draw.font = nullptr;
}

void DebugDraw_Begin() {
  RenderStateManager::PushState();
  g_Draw.depth = RenderStateManager::GetRenderState(kDepthTest);
  g_Draw.cull = RenderStateManager::GetRenderState(kCullMode);
  g_Draw.fog = RenderStateManager::GetRenderState(kFogEnable);
  g_Draw.lighting = RenderStateManager::GetRenderState(kLighting);
  const Matrix* m = Graphics_GetMatrices();
  g_Draw.view = m[kMatrixView];
  g_Draw.projection = m[kMatrixProjection];
  const GraphicsDeviceGlobals& g = Graphics_Device();
  Matrix view, projection;
  DebugOverlay_TextMatrices(g.screenWidth, g.screenHeight, &view, &projection);
  const Matrix world = Matrix_Identity();
  Graphics_SetMatrices(world.m, view.m, projection.m);
  SetState(kDepthTest, 0);
  SetState(kCullMode, 0);
  SetState(kFogEnable, 0);
  SetState(kLighting, 0);
  SetState(kBlendEnable, 1);
  Graphics_BindDrawTexture(FontTexture());
}

void DebugDraw_End() {
  Graphics_FlushBatch();
  Graphics_BindDrawTexture(nullptr);
  SetState(kCullMode, g_Draw.cull);
  SetState(kDepthTest, g_Draw.depth);
  SetState(kLighting, g_Draw.lighting);
  SetState(kFogEnable, g_Draw.fog);
  SetState(kBlendEnable, 1);
  Graphics_SetMatrices(nullptr, g_Draw.view.m, g_Draw.projection.m);
  RenderStateManager::PopState(true);
}

int32_t DebugDraw_TextRaw(uint32_t colour, const char* text, int32_t maximum, float x, float y, float sx, float sy) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  if (maximum >= 0 && size_t(maximum) < n) n = size_t(maximum);
  int px = int(x), py = int(y);
  const float startX = x;
  if (n == 0) return 0;
  auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, FontTexture(), kFormatTextured, int(n) * 6));
  int quads = 0;
  float pen = float(px);
  for (size_t i = 0; i < n; ++i) {
    const unsigned c = static_cast<unsigned char>(text[i]);
    if (c == 9) {
      pen = float(int((pen + 63.0f) / 64.0f) * 64);
      continue;
    }
    const uint8_t* g = Glyph(c);
    if (!g) continue;  // no glyph: nothing drawn, no advance
    const float w = float(g[2]) * sx, h = float(g[3]) * sy;
    if (c != 0x20) {
      const float u0 = float(g[0]) / kFontW, v0 = float(g[1]) / kFontH;
      const float u1 = float(g[0] + g[2]) / kFontW, v1 = float(g[1] + g[3]) / kFontH;
      const float x0 = pen, y0 = float(py), x1 = pen + w, y1 = float(py) + h;
      VertexTextured* q = v + quads * 6;
      q[0] = {u0, v0, colour, x0, y0, 0.7f};
      q[1] = {u1, v0, colour, x1, y0, 0.7f};
      q[2] = {u1, v1, colour, x1, y1, 0.7f};
      q[3] = {u1, v1, colour, x1, y1, 0.7f};
      q[4] = {u0, v1, colour, x0, y1, 0.7f};
      q[5] = {u0, v0, colour, x0, y0, 0.7f};
      ++quads;
    }
    pen += w;
  }
  Graphics_ReturnVertices((int(n) - quads) * 6);
  return int32_t(pen - startX);
}

int32_t DebugDraw_TextOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
  if (!format) return 0;
  char text[2048];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(text, sizeof text, format, args);  // cut at 2,047 bytes
  va_end(args);
  if (written < 0) return 0;
  const float offsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (const auto& o : offsets) DebugDraw_TextRaw(outline, text, -1, x + o[0], y + o[1], 1.0f, 1.0f);
  return DebugDraw_TextRaw(colour, text, -1, x, y, 1.0f, 1.0f) + 2;
}

int32_t DebugDraw_TextWidth(const char* text) {
  int32_t w = 0;
  for (const char* p = text; p && *p; ++p)
    if (const uint8_t* g = Glyph(static_cast<unsigned char>(*p))) w += g[2];
  return w;
}

void TextureGroup_DrawInfoWindow() {
  const int32_t count = TextureGroup_Count();
  int32_t column = 200;
  for (int32_t i = 0; i < count; ++i)
    if (const TextureGroup* g = TextureGroup_Get(i)) {
      const int32_t w = DebugDraw_TextWidth(g->name.c_str()) + 20;
      if (w > column) column = w;
    }
  constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
  constexpr float kLine = float(kDebugFontLineHeight);
  DebugDraw_TextOutlined(10, 100, kBlack, kWhite, "%s", "Texture Group Info");
  DebugDraw_TextOutlined(10, 100 + 2 * kLine, kBlack, kWhite, "%s", "Name:");
  DebugDraw_TextOutlined(float(10 + column), 100 + 2 * kLine, kBlack, kWhite, "%s", "Status:");
  float y = 100 + 3 * kLine;
  for (int32_t i = 0; i < count; ++i) {
    const TextureGroup* g = TextureGroup_Get(i);
    if (!g || g->name.compare(0, 6, "__RK__") == 0) continue;
    DebugDraw_TextOutlined(10, y, kBlack, kWhite, "%s", g->name.c_str());
    DebugDraw_TextOutlined(float(10 + column), y, kBlack, kWhite, "%s", TextureGroup_StatusName(TextureGroup_GetStatus(i)));
    y += kLine;
  }
}
