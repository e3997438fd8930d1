// Platform and renderer back-ends of the overlay over the runner's input and the engine batcher.
#include "debug/overlay/overlay_backend.h"
#include "debug/overlay/overlay_internal.h"

#include <imgui.h>

#include <immintrin.h>

#include <cstring>

#include "core/matrix.h"
#include "core/timing.h"
#include "profile/overlay_timing.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/render_state.h"
#include "input/input_state.h"

static_assert(sizeof(ImDrawIdx) == 2, "the renderer expands 16-bit indices");
static_assert(sizeof(VertexTextured) == 24, "format 24");

namespace {

struct OverlayRendererData {
  GRTexture* fontTexture = nullptr;
};
OverlayRendererData g_Renderer;

struct KeptMatrices {
  Matrix view, projection;
};
// Scratch for one overlay frame; holds no game state across games.
KeptMatrices g_Kept;

// Render-state numbers the overlay touches.
constexpr int kDepthTest = 1, kCullMode = 8, kBlendEnable = 12, kFogEnable = 13, kLighting = 21;

// The screen the overlay draws over: the frame's render target.
void TargetSize(int* w, int* h) {
  const GraphicsDeviceGlobals& g = Graphics_Device();
  *w = g.screenWidth;
  *h = g.screenHeight;
}

void SetState(int index, uint32_t value) {
  if (RenderStateManager::GetRenderState(index) != value) RenderStateManager::SetRenderState(index, value);
}

// The ortho projection and half-pixel view both the overlay and the debug text use.
void OverlayMatrices(int w, int h, Matrix* view, Matrix* projection) {
  *projection = Matrix_Identity();
  if (w != 0 && h != 0) {
    std::memset(projection->m, 0, sizeof projection->m);
    projection->m[0] = 2.0f / float(w);
    projection->m[5] = -2.0f / float(h);
    projection->m[10] = 1.0f / 31999.0f;
    projection->m[14] = -1.0f / 31999.0f;
    projection->m[15] = 1.0f;
  }
  *view = Matrix_Identity();
  view->m[12] = -float(w / 2) - (w != 0 ? 1.0f / float(w) : 0.0f);
  view->m[13] = -float(h / 2) + (h != 0 ? 1.0f / float(h) : 0.0f);
  view->m[14] = 16000.0f;
}

struct KeyEntry {
  int vk;
  OverlayKey key;
};
constexpr KeyEntry kKeyTable[] = {
    {8, OverlayKey::Backspace},      {9, OverlayKey::Tab},           {13, OverlayKey::Enter},
    {19, OverlayKey::Pause},         {27, OverlayKey::Escape},       {32, OverlayKey::Space},
    {33, OverlayKey::PageUp},        {34, OverlayKey::PageDown},     {35, OverlayKey::End},
    {36, OverlayKey::Home},          {37, OverlayKey::LeftArrow},    {38, OverlayKey::UpArrow},
    {39, OverlayKey::RightArrow},    {40, OverlayKey::DownArrow},    {44, OverlayKey::PrintScreen},
    {45, OverlayKey::Insert},        {46, OverlayKey::Delete},       {91, OverlayKey::LeftSuper},
    {92, OverlayKey::RightSuper},    {106, OverlayKey::KeypadMultiply}, {107, OverlayKey::KeypadAdd},
    {109, OverlayKey::KeypadSubtract}, {110, OverlayKey::KeypadDecimal}, {111, OverlayKey::KeypadDivide},
    {160, OverlayKey::LeftShift},    {161, OverlayKey::RightShift},  {162, OverlayKey::LeftCtrl},
    {163, OverlayKey::RightCtrl},    {164, OverlayKey::LeftAlt},     {165, OverlayKey::RightAlt},
    {186, OverlayKey::Semicolon},    {187, OverlayKey::Equal},       {188, OverlayKey::Comma},
    {189, OverlayKey::Minus},        {190, OverlayKey::Period},      {191, OverlayKey::Slash},
    {192, OverlayKey::GraveAccent},  {219, OverlayKey::LeftBracket}, {220, OverlayKey::Backslash},
    {221, OverlayKey::RightBracket}, {222, OverlayKey::Apostrophe},
};

OverlayKey Offset(OverlayKey first, int k) { return OverlayKey(int32_t(first) + k); }

}  // namespace

OverlayKey DebugOverlay_MapVirtualKey(int vk) {
  if (vk >= 48 && vk <= 57) return Offset(OverlayKey::Key0, vk - 48);
  if (vk >= 65 && vk <= 90) return Offset(OverlayKey::A, vk - 65);
  if (vk >= 96 && vk <= 105) return Offset(OverlayKey::Keypad0, vk - 96);
  if (vk >= 112 && vk <= 123) return Offset(OverlayKey::F1, vk - 112);
  for (const KeyEntry& e : kKeyTable)
    if (e.vk == vk) return e.key;
  return OverlayKey::None;
}

void DebugOverlay_FeedInput(ImGuiIO& io, const OverlayFrameInput& in) {
  const float scale = in.scale > 0.0f ? in.scale : 1.0f;
  io.DisplaySize = ImVec2(float(in.backBufferWidth) / scale, float(in.backBufferHeight) / scale);
  // ImGui aborts on a zero delta (two frames inside one clock tick): one microsecond at least.
  io.DeltaTime = float(in.deltaMicros > 0 ? in.deltaMicros : 1) / 1000000.0f;
  io.MousePos = ImVec2(float(in.mouseX) / scale, float(in.mouseY) / scale);
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = in.mouseDown[b];
  io.MouseWheel = in.wheel;  // fields, not events, in 1.86: zero is "no wheel"
  io.MouseWheelH = in.wheelH;
  if (!in.keysDown) return;
  bool anyDown = false;
  for (int vk = 0; vk < 256; ++vk) {
    io.KeysDown[vk] = in.keysDown[vk] != 0;
    anyDown = anyDown || io.KeysDown[vk];
  }
  // Modifiers are taken only while some key is down: a lone release leaves them as last posted.
  if (anyDown) {
    io.KeyCtrl = in.keysDown[17] != 0;
    io.KeyShift = in.keysDown[16] != 0;
    io.KeyAlt = in.keysDown[18] != 0;
    io.KeySuper = in.keysDown[91] != 0 || in.keysDown[92] != 0;
  }
}

void DebugOverlay_PlatformInit() {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = "imgui_impl_LC";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  const struct {
    ImGuiKey key;
    int index;
  } map[] = {{ImGuiKey_Tab, 9},        {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39},
             {ImGuiKey_UpArrow, 38},   {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},
             {ImGuiKey_PageDown, 34},  {ImGuiKey_Home, 36},      {ImGuiKey_End, 35},
             {ImGuiKey_Insert, 45},    {ImGuiKey_Delete, 46},    {ImGuiKey_Backspace, 8},
             {ImGuiKey_Space, 32},     {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},
             {ImGuiKey_KeyPadEnter, kOverlayKeypadEnterIndex},   {ImGuiKey_A, 'A'},
             {ImGuiKey_C, 'C'},        {ImGuiKey_V, 'V'},        {ImGuiKey_X, 'X'},
             {ImGuiKey_Y, 'Y'},        {ImGuiKey_Z, 'Z'}};
  for (const auto& m : map) io.KeyMap[m.key] = m.index;
}

void DebugOverlay_RendererInit() {
  ImGuiIO& io = ImGui::GetIO();
  g_Renderer = OverlayRendererData{};
  io.BackendRendererUserData = &g_Renderer;
  io.BackendRendererName = "imgui_impl_lc_gfx";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

void DebugOverlay_PlatformNewFrame() {
  const InputState& s = IO_State();
  OverlayFrameInput in;
  TargetSize(&in.backBufferWidth, &in.backBufferHeight);
  in.scale = DebugOverlay_Settings().scale;
  in.deltaMicros = Timing_GetLastFrameDelta();
  in.keysDown = s.inKeys.down;
  in.mouseX = s.inMouse.x;
  in.mouseY = s.inMouse.y;
  for (int b = 0; b < 3; ++b) in.mouseDown[b] = s.inMouse.down[b] != 0;
  in.wheel = s.wheel;
  in.wheelH = s.wheelH;
  DebugOverlay_FeedInput(ImGui::GetIO(), in);
}

bool DebugOverlay_CreateFontTexture() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);  // white with the coverage in alpha
  GRTexture* t = Graphics_CreateTexture(w, h, 0, 0, 6);
  if (t && !Graphics::CopySurface(t, w, h, pixels, uint64_t(w) * uint64_t(h) * 4u, 6)) {
    Graphics_FreeTexture(t);
    t = nullptr;
  }
  g_Renderer.fontTexture = t;
  io.Fonts->SetTexID(ImTextureID(t));
  return true;
}

bool DebugOverlay_HasFontTexture() { return g_Renderer.fontTexture != nullptr; }
void DebugOverlay_ForgetFontTexture() { g_Renderer.fontTexture = nullptr; }
void DebugOverlay_DestroyFontTexture() {
  if (g_Renderer.fontTexture) Graphics_FreeTexture(g_Renderer.fontTexture);
  g_Renderer.fontTexture = nullptr;
  if (ImGui::GetCurrentContext()) ImGui::GetIO().Fonts->SetTexID(ImTextureID(nullptr));
}

void DebugOverlay_SetupRenderState() {
  int w = 0, h = 0;
  TargetSize(&w, &h);
  const Matrix* m = Graphics_GetMatrices();
  g_Kept.view = m[kMatrixView];
  g_Kept.projection = m[kMatrixProjection];
  Matrix view, projection;
  OverlayMatrices(w, h, &view, &projection);
  const Matrix world = Matrix_Identity();
  Graphics_SetMatrices(world.m, view.m, projection.m);
  SetState(kDepthTest, 0);
  SetState(kCullMode, 0);
  SetState(kLighting, 0);
  SetState(kFogEnable, 0);
  SetState(kBlendEnable, 1);
}

void DebugOverlay_ExpandCommand(const ImDrawVert* __restrict vertices, const uint16_t* __restrict indices,
                                uint32_t count, float scaleX, float scaleY, VertexTextured* __restrict out) {
  // Two stores a vertex: (u, v) as loaded, then (colour, x, y, z = 0) in one register.
  const __m128 scale = _mm_setr_ps(scaleX, scaleY, 0.0f, 0.0f);
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  for (uint32_t i = 0; i < count; ++i, bytes += sizeof(VertexTextured)) {
    const ImDrawVert& v = vertices[indices[i]];
    uint64_t uv;
    std::memcpy(&uv, &v.uv, 8);
    std::memcpy(bytes, &uv, 8);
    double pos;  // x and y in the low half, zeros above
    std::memcpy(&pos, &v.pos, 8);
    const __m128 xy = _mm_mul_ps(_mm_castpd_ps(_mm_set_sd(pos)), scale);
    const __m128 xxy0 = _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(2, 1, 0, 0));
    _mm_storeu_ps(reinterpret_cast<float*>(bytes + 8), _mm_move_ss(xxy0, _mm_castsi128_ps(_mm_cvtsi32_si128(int(v.col)))));
  }
}

void DebugOverlay_RenderDrawData(ImDrawData* data) {
  if (!data) return;
  const ImVec2 scale = data->FramebufferScale;
  if (int(data->DisplaySize.x * scale.x) == 0 || int(data->DisplaySize.y * scale.y) == 0) return;
  RenderStateManager::PushState();
  const uint32_t cull = RenderStateManager::GetRenderState(kCullMode);
  const bool depth = RenderStateManager::GetRenderState(kDepthTest) != 0;
  const bool lighting = RenderStateManager::GetRenderState(kLighting) != 0;
  const bool fog = RenderStateManager::GetRenderState(kFogEnable) != 0;
  DebugOverlay_SetupRenderState();
  const KeptMatrices kept = g_Kept;  // a reset callback sets the state up again and keeps again
  const ImVec2 origin = data->DisplayPos;
  int scissor[4] = {0, 0, -1, -1};  // none set yet
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) DebugOverlay_SetupRenderState();
        else cmd.UserCallback(list, &cmd);
        scissor[2] = -1;  // the callback may have drawn or moved the scissor
        continue;
      }
      const float x1 = (cmd.ClipRect.x - origin.x) * scale.x, y1 = (cmd.ClipRect.y - origin.y) * scale.y;
      const float x2 = (cmd.ClipRect.z - origin.x) * scale.x, y2 = (cmd.ClipRect.w - origin.y) * scale.y;
      if (!(x2 > x1 && y2 > y1) || cmd.ElemCount == 0) continue;
      // Earlier commands are drawn with their own scissor before this one's is set; a run of
      // commands under one clip stays one batch (the batcher splits it on a texture change).
      const int rect[4] = {int(x1), int(y1), int(x2 - x1), int(y2 - y1)};
      if (std::memcmp(rect, scissor, sizeof rect) != 0) {
        Graphics_FlushBatch();
        Graphics_SetScissor(rect[0], rect[1], rect[2], rect[3]);
        std::memcpy(scissor, rect, sizeof rect);
      }
      // The following commands under the same clip and texture share one reservation, so the
      // batch grows to hold them all instead of flushing whenever its buffer is full.
      int last = c;
      uint64_t total = cmd.ElemCount;
      while (last + 1 < list->CmdBuffer.Size) {
        const ImDrawCmd& n = list->CmdBuffer[last + 1];
        if (n.UserCallback || n.TextureId != cmd.TextureId || std::memcmp(&n.ClipRect, &cmd.ClipRect, sizeof n.ClipRect) != 0)
          break;
        total += n.ElemCount;
        ++last;
      }
      auto* out = static_cast<VertexTextured*>(
          Graphics_AllocVertices(4, static_cast<GRTexture*>(cmd.TextureId), kFormatTextured, int(total)));
      for (; c <= last; ++c) {
        const ImDrawCmd& one = list->CmdBuffer[c];
        DebugOverlay_ExpandCommand(list->VtxBuffer.Data + one.VtxOffset, list->IdxBuffer.Data + one.IdxOffset,
                                   one.ElemCount, scale.x, scale.y, out);
        out += one.ElemCount;
      }
      c = last;
    }
  }
  RenderStateManager::SetRenderState(kCullMode, cull);
  RenderStateManager::SetRenderState(kDepthTest, depth ? 1 : 0);
  RenderStateManager::SetRenderState(kLighting, lighting ? 1 : 0);
  RenderStateManager::SetRenderState(kFogEnable, fog ? 1 : 0);
  RenderStateManager::SetRenderState(kBlendEnable, 1);
  Graphics_SetMatrices(nullptr, kept.view.m, kept.projection.m);  // flushes the last overlay vertices
  RenderStateManager::PopState(true);
  RenderStateManager::SetRenderState(kBlendEnable, 1);  // the pop brought back the game's; the overlay leaves it on
  Graphics_FlushBatch();
  int w = 0, h = 0;
  TargetSize(&w, &h);
  Graphics_SetScissor(0, 0, w, h);
}

// Shared with the debug text, which sets up the same matrices.
void DebugOverlay_TextMatrices(int w, int h, Matrix* view, Matrix* projection) {
  OverlayMatrices(w, h, view, projection);
}
