// The on-screen debug overlay: Dear ImGui windows drawn over the game at the end of every frame,
// and the screen-space debug text in the built-in bitmap font.
//
// The overlay's frame is bracketed by debug/timing (DebugOverlay_Init / DebugOverlay_Draw, called
// by the renderer); DebugOverlay_Install plugs this half in. Set-up happens on the first overlay
// frame whether or not the overlay is shown; while hidden, ImGui's frame stays open and no new
// one starts until it is shown again.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

// Connects the overlay to the frame bracket and to the window's typed characters.
void DebugOverlay_Install();
// Where ImGui keeps its window layout (the save area's "imgui.ini"); empty: nowhere.
void DebugOverlay_SetIniPath(const std::string& path);
// What the script-made debug views give the shell (debug/views sits above the overlay): the
// DebugView window, made with the system windows and owned by the shell; the work before ImGui's
// frame begins (font requests); the items of the "Views" menu. Null members give nothing.
class DebugOverlayWindow;
struct DebugViewHooks {
  DebugOverlayWindow* (*createWindow)() = nullptr;
  void (*beforeFrame)() = nullptr;
  void (*viewsMenu)() = nullptr;
};
void DebugOverlay_SetDebugViewHooks(const DebugViewHooks& hooks);
// ImGui and the windows exist.
bool DebugOverlay_IsSetUp();
// Back to before the first overlay frame: context, windows and textures go (tests; the device's
// textures may already have been freed).
void DebugOverlay_Reset();
// The game's shutdown, while the device lives: the textures are freed, then DebugOverlay_Reset.
void DebugOverlay_Shutdown();
// The windows go, ahead of the flexpanel node table: the FlexPanel window's preview is a tree of
// its nodes. The next overlay frame makes them again.
void DebugOverlay_DestroyWindows();

// What the console needs of the runner: scripts by name and the data file's strings.
struct ConsoleServices {
  int32_t (*findScript)(const char* name) = nullptr;  // callable id (100000 + slot) or -1
  uint32_t (*stringCount)() = nullptr;
  const char* (*stringAt)(uint32_t index) = nullptr;  // null outside the table
};
void Console_SetServices(const ConsoleServices& services);

// The game named in the menu bar once the data file's header is loaded.
struct OverlayGameInfo {
  bool loaded = false;
  int32_t major = 0, minor = 0, release = 0, build = 0;
  std::string name;
};
OverlayGameInfo& DebugOverlay_GameInfo();

// Screen-space debug text: a render-state bracket, then text in the debug font (back-buffer
// pixels, y down). Texts are cut at 2,047 bytes; characters without a glyph draw nothing.
void DebugDraw_Begin();
void DebugDraw_End();
int32_t DebugDraw_TextRaw(uint32_t colour, const char* text, int32_t maximum, float x, float y, float scaleX,
                          float scaleY);
int32_t DebugDraw_TextOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
inline constexpr int32_t kDebugFontLineHeight = 15;
// Advance of a text in the debug font, in texels.
int32_t DebugDraw_TextWidth(const char* text);

// The texture groups and their status, in debug text.
void TextureGroup_DrawInfoWindow();
