// The Texture window: browse the texture table and look at a texture unfiltered, over a
// checkerboard or as its alpha channel, with a magnifying tooltip. The render-state changes are
// draw-list callbacks, so they reach exactly the image's vertices.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "debug/overlay/system_windows.h"
#include "profile/overlay_timing.h"
#include "gfx/device/state_block.h"
#include "gfx/render_state.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_table.h"

namespace {

// Draws one entry of the texture table with its details, and a magnified part of it in a tooltip.
// TextureWindow::Draw picks the entry and sizes the image, and DrawImage queues state callbacks,
// under-layers and image in one draw list. The callbacks run later, when the backend replays the
// list, and find the window through the command's user data. Saved states live in a single set of
// slots on the window, so each DrawImage has to be paired with RestoreStates before another one
// starts.
TextureWindow* Window(const ImDrawCmd* cmd) { return static_cast<TextureWindow*>(cmd->UserCallbackData); }

void SetPointSampling(const ImDrawList*, const ImDrawCmd* cmd) {
  TextureWindow* w = Window(cmd);
  // The old filters must be read before they are overwritten, as RestoreSampling puts back
  // whatever is kept here.
  w->keptFilter[0] = RenderStateManager::GetSamplerState(0, kSamplerMag);
  w->keptFilter[1] = RenderStateManager::GetSamplerState(0, kSamplerMin);
  RenderStateManager::SetSamplerState(0, kSamplerMag, 0);
  RenderStateManager::SetSamplerState(0, kSamplerMin, 0);
}
void RestoreSampling(const ImDrawList*, const ImDrawCmd* cmd) {
  TextureWindow* w = Window(cmd);
  RenderStateManager::SetSamplerState(0, kSamplerMag, w->keptFilter[0]);
  RenderStateManager::SetSamplerState(0, kSamplerMin, w->keptFilter[1]);
}
// Queued whether or not the alpha view is on, so RestoreBlend has current values in either case.
void SaveBlend(const ImDrawList*, const ImDrawCmd* cmd) {
  TextureWindow* w = Window(cmd);
  w->keptBlend[0] = RenderStateManager::GetRenderState(kRSSrcBlend);
  w->keptBlend[1] = RenderStateManager::GetRenderState(kRSSrcBlendAlpha);
  w->keptBlend[2] = RenderStateManager::GetRenderState(kRSDestBlend);
  w->keptBlend[3] = RenderStateManager::GetRenderState(kRSDestBlendAlpha);
}
// Over opaque white the texture's alpha scales the white: its alpha shows as grey levels.
void SetAlphaBlend(const ImDrawList*, const ImDrawCmd*) {
  // The result is source times 0 plus destination times source alpha: over white, an alpha of 0.25
  // gives a grey of 0.25. The target's own alpha is left as it was.
  RenderStateManager::SetRenderState(kRSSrcBlend, 1);        // zero
  RenderStateManager::SetRenderState(kRSDestBlend, 5);       // source alpha
  RenderStateManager::SetRenderState(kRSSrcBlendAlpha, 1);   // zero
  RenderStateManager::SetRenderState(kRSDestBlendAlpha, 2);  // one
}
void RestoreBlend(const ImDrawList*, const ImDrawCmd* cmd) {
  TextureWindow* w = Window(cmd);
  RenderStateManager::SetRenderState(kRSSrcBlend, w->keptBlend[0]);
  RenderStateManager::SetRenderState(kRSSrcBlendAlpha, w->keptBlend[1]);
  RenderStateManager::SetRenderState(kRSDestBlend, w->keptBlend[2]);
  RenderStateManager::SetRenderState(kRSDestBlendAlpha, w->keptBlend[3]);
}

// Red goes in the lowest byte and alpha is always full. Components should lie in 0 to 1, as only
// the low eight bits are kept; fractions are cut off, so 0.5 gives 127 and 0.125 gives 31.
uint32_t Pack(const float c[3]) {
  auto byte = [](float v) { return uint32_t(uint8_t(int(v * 255.0f))); };
  return byte(c[0]) | (byte(c[1]) << 8) | (byte(c[2]) << 16) | 0xFF000000u;
}

void Row(const char* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Needs the two-column layout to be active: the second NextColumn goes back to the first column
// for the next row.
void Row(const char* label, const char* format, ...) {
  ImGui::TextUnformatted(label);
  ImGui::NextColumn();
  va_list args;
  va_start(args, format);
  ImGui::TextV(format, args);
  va_end(args);
  ImGui::NextColumn();
}

}  // namespace

// Doubles p until it reaches the width, then halves it: 500 stops at 512 and gives 256, 512 also
// gives 256, and 513 gives 512. The cap on p keeps the shift from overflowing.
int32_t TextureWindow_ImageWidth(float contentWidth) {
  const int32_t a = int32_t(contentWidth);
  if (a <= 1) return 0;
  int32_t p = 1;
  while (p < a && p < (1 << 29)) p <<= 1;
  return p / 2;
}

TextureZoomRegion TextureWindow_ZoomRegion(int32_t zoom, float mx, float my, float w, float h) {
  zoom = std::clamp(zoom, 1, 5);
  const float f = float(1 << zoom);
  TextureZoomRegion z;
  // The region halves with each zoom step while the tooltip stops growing at 256. Zoom 1 shows 64
  // units at a side of 128, zoom 2 shows 32 at 256, and zoom 5 shows 4 at 256.
  z.r = 128.0f / f;
  z.side = int32_t(std::min(64.0f * f, 256.0f));
  // Centres the region on the mouse, then keeps it inside: at zoom 1 on a width of 256, a mouse at
  // 250 gives 218, cut to 192. The outer max comes last so that an image smaller than the region
  // starts at 0, not below.
  z.rx = std::max(0.0f, std::min(mx - z.r * 0.5f, w - z.r));
  z.ry = std::max(0.0f, std::min(my - z.r * 0.5f, h - z.r));
  return z;
}

TextureWindow::TextureWindow() : DebugOverlayWindow("Texture", kOverlayWindowTexture) {}

void TextureWindow::DrawImage(ImDrawList* list, float x0, float y0, float w, float h, void* texture, float u0,
                              float v0, float u1, float v1, float square) {
  list->AddCallback(SetPointSampling, this);
  list->AddCallback(SaveBlend, this);
  if (grid && h > 0) {
    const uint32_t lightColour = Pack(light), darkColour = Pack(dark);
    bool rowLight = true;
    // `square` must be above zero or the loop would not end. Each row starts with the opposite
    // colour to the one before; a 256 by 128 image with squares of 32 takes 8 columns and 4 rows.
    for (float y = 0; y < h; y += square) {
      bool isLight = rowLight;
      for (float x = 0; x < w; x += square) {
        list->AddRectFilled(ImVec2(x0 + x, y0 + y), ImVec2(x0 + x + square, y0 + y + square),
                            isLight ? lightColour : darkColour);
        isLight = !isLight;
        ++squares;
      }
      rowLight = !rowLight;
    }
  }
  if (drawAlpha) {
    // The white has to be laid before the blend callback, so that it is drawn with the normal
    // blend and covers the grid; only what follows is multiplied by alpha.
    list->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + w, y0 + h), 0xFFFFFFFFu);
    list->AddCallback(SetAlphaBlend, this);
  }
  if (texture) {
    list->AddImage(texture, ImVec2(x0, y0), ImVec2(x0 + w, y0 + h), ImVec2(u0, v0), ImVec2(u1, v1));
    RestoreStates(list);
  }
}

// Must be queued after the image, or the image would be drawn with the old states.
void TextureWindow::RestoreStates(ImDrawList* list) {
  list->AddCallback(RestoreBlend, this);
  list->AddCallback(RestoreSampling, this);
}

void TextureWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
  ImGui::Begin("Textures", &open);
  // Cleared before the collapsed test, so a collapsed window doesn't report the results of an
  // earlier draw.
  showedNull = false;
  zoomShown = false;
  squares = 0;
  if (!ImGui::IsWindowCollapsed()) {
    ImGui::Columns(2);
    const int32_t count = Texture_Count();
    // The table may have shrunk since the last draw, and a number typed into the slider can leave
    // its range. The inner max keeps the bounds in order for an empty table, giving index 0.
    textureIndex = std::clamp(textureIndex, 0, std::max(0, count - 1));
    TextureEntry* entry = Texture_Get(textureIndex);
    ImGui::TextUnformatted("Texture Index");
    ImGui::NextColumn();
    ImGui::SliderInt("##1", &textureIndex, 0, count - 1, "%d");
    ImGui::NextColumn();
    if (entry == nullptr || entry->device == nullptr) {
      ImGui::TextUnformatted("texture is NULL");
      showedNull = true;
      // Ends the two-column layout on this path too, as the other branch does after its rows.
      ImGui::Columns(1);
    } else {
      const TextureGroup* group = entry->groupIndex >= 0 && entry->groupIndex < TextureGroup_Count()
                                      ? TextureGroup_Get(entry->groupIndex)
                                      : nullptr;
      // Stays -1 when the group is unknown or doesn't list the texture.
      int32_t inGroup = -1;
      if (group) {
        const auto it = std::find(group->textureIds.begin(), group->textureIds.end(), textureIndex);
        if (it != group->textureIds.end()) inGroup = int32_t(it - group->textureIds.begin());
      }
      Row("width", "%d", int(entry->width));
      Row("height", "%d", int(entry->height));
      Row("group", "%s", group ? group->name.c_str() : "<unknown>");
      Row("index in group", "%d", int(inGroup));
      Row("num mips", "%d", int(entry->mipLevels));
      ImGui::Columns(1);
      bool g = grid, a = drawAlpha, z = tooltipZoom;
      ImGui::Checkbox("Grid Enable", &g);
      ImGui::SameLine();
      const ImGuiColorEditFlags colourFlags = ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoInputs;
      ImGui::ColorEdit3("dark", dark, colourFlags);
      ImGui::SameLine();
      ImGui::ColorEdit3("light", light, colourFlags);
      ImGui::SameLine();
      ImGui::Checkbox("Draw Alpha Enable", &a);
      ImGui::SameLine();
      ImGui::Checkbox("Tooltip Zoom Enable", &z);
      grid = g;
      drawAlpha = a;
      tooltipZoom = z;
      ImGui::TextUnformatted("zoom");
      ImGui::SameLine();
      ImGui::SliderInt("##2", &zoom, 1, 5, "%d");
      // Ctrl+click lets a user type a value outside the slider's range.
      zoom = std::clamp(zoom, 1, 5);

      const float w = float(TextureWindow_ImageWidth(ImGui::GetContentRegionAvail().x));
      // Keeps the texture's proportions: 1024 by 512 at a width of 256 gives a height of 128. A
      // width of 0 gives height 0 instead of a division by zero.
      const float h = entry->width > 0 ? float(entry->height) * w / float(entry->width) : 0.0f;
      imageW = w;
      imageH = h;
      // Draw lists and MousePos both use screen coordinates, so the hit test below can compare
      // them directly.
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      imageX = origin.x;
      imageY = origin.y;
      DrawImage(ImGui::GetWindowDrawList(), origin.x, origin.y, w, h, entry->device, 0, 0, 1, 1, 32.0f);
      const ImVec2 mouse = ImGui::GetIO().MousePos;
      // The tests for positive w and h also guard the divisions that turn the region into texture
      // coordinates.
      if (tooltipZoom && w > 0 && h > 0 && mouse.x >= origin.x && mouse.x <= origin.x + w && mouse.y >= origin.y &&
          mouse.y <= origin.y + h) {
        const TextureZoomRegion r = TextureWindow_ZoomRegion(zoom, mouse.x - origin.x, mouse.y - origin.y, w, h);
        const float s = float(r.side);
        zoomShown = true;
        lastZoom = r;
        ImGui::BeginTooltip();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImDrawList* list = ImGui::GetWindowDrawList();
        // The image widget lays the tooltip out; what lies under it goes straight to the draw list.
        DrawImage(list, at.x, at.y, s, s, nullptr, 0, 0, 0, 0, 16.0f);
        // With rx at 192 and a region of 64 on a width of 256, the horizontal coordinates run from
        // 0.75 to 1. The widget draws into the same list, between the queued states and their
        // restoring.
        ImGui::Image(entry->device, ImVec2(s, s), ImVec2(r.rx / w, r.ry / h), ImVec2((r.rx + r.r) / w, (r.ry + r.r) / h));
        RestoreStates(list);
        ImGui::EndTooltip();
      }
    }
  }
  StoreCollapsedState();
  ImGui::End();
}
