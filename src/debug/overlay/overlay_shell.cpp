// The overlay shell: set-up on the first overlay frame, ImGui's frame per overlay frame, the main
// menu bar, the system windows and the texture-group display.
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "builtins/platform_hooks.h"
#include "debug/overlay/overlay.h"
#include "debug/overlay/overlay_backend.h"
#include "debug/overlay/console_log.h"
#include "debug/overlay/overlay_internal.h"
#include "debug/overlay/overlay_window.h"
#include "debug/overlay/system_windows.h"
#include "profile/overlay_timing.h"
#include "gfx/device/batch.h"
#include "input/input_state.h"

namespace {

// Keeps the overlay's state in one Shell object and runs an ImGui frame across two hooks.
// FrameBegin creates the ImGui context and the windows on demand and opens the ImGui frame;
// FrameEnd lets the menu bar and the open windows draw into it, renders it and stores which
// windows are open. imguiFrameStarted ties the two together: while the overlay is hidden nothing
// is rendered, so the opened frame waits and no second one starts. DebugOverlay_Reset brings the
// shell back to where the next FrameBegin sets it up again.
struct Shell {
  bool setUp = false;
  bool imguiFrameStarted = false;
  // Owns the windows; `windows` and the `next` links are plain pointers into them, so both are
  // dropped together.
  std::vector<std::unique_ptr<DebugOverlayWindow>> owned;  // creation order
  DebugOverlayWindow* windows = nullptr;                   // list order
  std::string iniPath;
  float frameRate = 0.0f;
  OverlayGameInfo game;
  DebugViewHooks views;
};
Shell g_Shell;

constexpr int kRunnerVersion[4] = {2024, 13, 1, 242};

// ImGui's clipboard goes through the platform's clipboard hooks; without them it stays in the
// overlay (ImGui's own single-process clipboard).
// Outlives a game, as the system's clipboard would.
std::string g_LocalClipboard;
// The hook's text is kept in g_LocalClipboard, so the returned pointer holds until the next get or
// set.
const char* GetClipboard(void*) {
  const PlatformBuiltinHooks& h = PlatformBuiltin_Hooks();
  if (h.clipboardGetText) g_LocalClipboard = h.clipboardGetText();
  return g_LocalClipboard.c_str();
}
void SetClipboard(void*, const char* text) {
  g_LocalClipboard = text ? text : "";
  const PlatformBuiltinHooks& h = PlatformBuiltin_Hooks();
  if (h.clipboardSetText) h.clipboardSetText(g_LocalClipboard.c_str());
}

void InitBackends() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGui::StyleColorsDark();
  ImGuiIO& io = ImGui::GetIO();
  // ImGui keeps this pointer and copies nothing, so the string has to live on in g_Shell; null
  // turns the ini file off.
  io.IniFilename = g_Shell.iniPath.empty() ? nullptr : g_Shell.iniPath.c_str();
  io.GetClipboardTextFn = &GetClipboard;
  io.SetClipboardTextFn = &SetClipboard;
  DebugOverlay_PlatformInit();
  DebugOverlay_RendererInit();
  g_Shell.setUp = true;
  // 1.86 has no docking: the windows float. From now on the console collects the runner's output.
  Console_InstallLogSink();
  if (previous) ImGui::SetCurrentContext(previous);
}

void CreateWindows() {
  Shell& s = g_Shell;
  // Creation order, then linked in list order.
  auto log = std::make_unique<ConsoleWindow>();
  auto fps = std::make_unique<FPSWindow>();
  auto audio = std::make_unique<AudioWindow>();
  std::unique_ptr<DebugOverlayWindow> view(s.views.createWindow ? s.views.createWindow() : nullptr);
  auto memory = std::make_unique<MemoryWindow>();
  auto texture = std::make_unique<TextureWindow>();
  auto flex = std::make_unique<FlexPanelWindow>();
  // The optional view comes last, so without it the count drops from 7 to 6 and no null pointer is
  // linked.
  DebugOverlayWindow* order[] = {fps.get(), log.get(), audio.get(), memory.get(), texture.get(), flex.get(), view.get()};
  const size_t count = view ? std::size(order) : std::size(order) - 1;
  // The last window's `next` stays null and ends the list: with 6 windows, i runs from 0 to 4.
  for (size_t i = 0; i + 1 < count; ++i) order[i]->next = order[i + 1];
  s.windows = order[0];
  s.owned.push_back(std::move(log));
  s.owned.push_back(std::move(fps));
  s.owned.push_back(std::move(audio));
  if (view) s.owned.push_back(std::move(view));
  s.owned.push_back(std::move(memory));
  s.owned.push_back(std::move(texture));
  s.owned.push_back(std::move(flex));
}

void FrameBegin() {
  Shell& s = g_Shell;
  BatchStats& stats = Graphics_BatchStats();
  stats.textureSwaps = 0;
  stats.batches = 0;
  stats.reservations = 0;
  if (!s.windows) {
    // DebugOverlay_DestroyWindows empties the list but keeps the context, so new windows may be
    // needed without a second InitBackends.
    if (!s.setUp) InitBackends();
    CreateWindows();
  }
  if (s.setUp && !s.imguiFrameStarted) {
    if (s.views.beforeFrame) s.views.beforeFrame();
    DebugOverlay_PlatformNewFrame();
    // Tested at each new ImGui frame and not just at set-up, so a texture that has gone missing is
    // made before NewFrame.
    if (!DebugOverlay_HasFontTexture()) DebugOverlay_CreateFontTexture();
    ImGui::NewFrame();
    s.imguiFrameStarted = true;
  }
}

// Runs between LoadOpenState and the drawing loop in FrameEnd, so a window ticked here is drawn in
// the same frame and its bit stored after it.
void MenuBar() {
  Shell& s = g_Shell;
  DebugOverlaySettings& o = DebugOverlay_Settings();
  if (!ImGui::BeginMainMenuBar()) return;
  if (ImGui::BeginMenu("Debug")) {
    for (DebugOverlayWindow* w = s.windows; w; w = w->next)
      if (ImGui::MenuItem(w->name.c_str(), nullptr, w->open)) w->open = !w->open;
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Views")) {
    if (s.views.viewsMenu) s.views.viewsMenu();
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("System")) {
    if (ImGui::BeginMenu("Scale")) {
      const struct {
        const char* label;
        float value;
      } scales[] = {{"x0.5", 0.5f}, {"x1", 1.0f}, {"x2", 2.0f}, {"x3", 3.0f}, {"x4", 4.0f}};
      for (const auto& e : scales) {
        // The lowest entry also stands for anything smaller: a scale of 0.25 ticks x0.5, while 1.5
        // ticks nothing.
        const bool checked = e.value == 0.5f ? o.scale <= 0.5f : o.scale == e.value;
        if (ImGui::MenuItem(e.label, nullptr, checked)) o.scale = e.value;
      }
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Alpha")) {
      const struct {
        const char* label;
        float value;
      } alphas[] = {{"0.5", 0.5f}, {"0.8", 0.8f}, {"1.0", 1.0f}};
      for (const auto& e : alphas) {
        const bool checked = e.value == 0.5f ? o.alpha <= 0.5f : o.alpha == e.value;
        if (ImGui::MenuItem(e.label, nullptr, checked)) o.alpha = e.value;
      }
      ImGui::EndMenu();
    }
    ImGui::EndMenu();
  }
  // Places the version 400 units from the bar's right edge whatever the menus take up: at a width
  // of 1280 it starts at 880.
  ImGui::SameLine(ImGui::GetWindowWidth() - 400.0f);
  ImGui::Text("Loomcraft v%d.%d.%d.%d", kRunnerVersion[0], kRunnerVersion[1], kRunnerVersion[2], kRunnerVersion[3]);
  if (s.game.loaded) {
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::Text(" - v%d.%d.%d.%d %s", s.game.major, s.game.minor, s.game.release, s.game.build, s.game.name.c_str());
  }
  ImGui::EndMainMenuBar();
}

// The rate is stored even while the overlay is hidden, and before the windows draw, because the
// FPS title reads it. The texture-group text has its own flag and does not depend on
// kOverlayShown.
void FrameEnd(float rate) {
  Shell& s = g_Shell;
  s.frameRate = rate;
  DebugOverlaySettings& o = DebugOverlay_Settings();
  if (s.setUp && s.imguiFrameStarted && (o.flags & kOverlayShown)) {
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(o.scale, o.scale);
    for (DebugOverlayWindow* w = s.windows; w; w = w->next) w->LoadOpenState();
    MenuBar();
    for (DebugOverlayWindow* w = s.windows; w; w = w->next) {
      if (!w->open) continue;
      w->PrepareNextWindow();
      w->Draw();
      w->AfterDraw();
    }
    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    DebugOverlay_RenderDrawData(data && data->Valid ? data : nullptr);
    // Lets the next FrameBegin call NewFrame again; ImGui expects each NewFrame to be closed by
    // Render or EndFrame first.
    s.imguiFrameStarted = false;
    for (DebugOverlayWindow* w = s.windows; w; w = w->next) w->StoreOpenState();
  }
  // The bracket resets the world matrix, so it is only taken when there is text to draw.
  if (o.flags & kOverlayTextureGroupInfo) {
    DebugDraw_Begin();
    TextureGroup_DrawInfoWindow();
    DebugDraw_End();
  }
}

// setUp is tested first because GetIO needs a context. The shown test matters because ImGui
// refreshes its capture flags in NewFrame, so they would go stale while hidden.
bool WantsKeyboard() {
  return g_Shell.setUp && (DebugOverlay_Settings().flags & kOverlayShown) && ImGui::GetIO().WantCaptureKeyboard;
}
bool WantsMouse() {
  return g_Shell.setUp && (DebugOverlay_Settings().flags & kOverlayShown) && ImGui::GetIO().WantCaptureMouse;
}

// While hidden no ImGui frame takes the queue, so typing then would only pile characters up.
void OverlayChar(uint32_t c) {
  if (g_Shell.setUp && (DebugOverlay_Settings().flags & kOverlayShown) && c != 0) ImGui::GetIO().AddInputCharacter(c);
}

}  // namespace

void DebugOverlay_Install() {
  DebugOverlayFrameHooks hooks;
  hooks.begin = &FrameBegin;
  hooks.end = &FrameEnd;
  hooks.wantsKeyboard = &WantsKeyboard;
  hooks.wantsMouse = &WantsMouse;
  DebugOverlay_SetFrameHooks(hooks);
  // Starts from the current input hooks and changes one, so the others stay installed.
  InputHooks input = IO_Hooks();
  input.overlayChar = &OverlayChar;
  IO_SetHooks(input);
}

// Assigning may move the string's buffer, so a live context is given the new pointer at once.
void DebugOverlay_SetIniPath(const std::string& path) {
  g_Shell.iniPath = path;
  if (g_Shell.setUp) ImGui::GetIO().IniFilename = g_Shell.iniPath.empty() ? nullptr : g_Shell.iniPath.c_str();
}

bool DebugOverlay_IsSetUp() { return g_Shell.setUp; }
// createWindow is read only when the windows are created, so a hook set later has no effect until
// they are rebuilt; the other two are read as frames run.
void DebugOverlay_SetDebugViewHooks(const DebugViewHooks& hooks) { g_Shell.views = hooks; }

// The ini path, the view hooks and the game info survive a reset. Font textures are only forgotten
// here; DebugOverlay_Shutdown destroys them beforehand.
void DebugOverlay_Reset() {
  Shell& s = g_Shell;
  Console_RemoveLogSink();
  if (s.setUp) ImGui::DestroyContext();
  s.setUp = false;
  s.imguiFrameStarted = false;
  s.windows = nullptr;
  s.owned.clear();
  s.frameRate = 0.0f;
  DebugOverlay_ForgetFontTexture();
  DebugDraw_ForgetFontTexture();
}
// Pointers obtained from DebugOverlay_Windows dangle after this. The next FrameBegin builds a
// fresh set in the same context.
void DebugOverlay_DestroyWindows() {
  g_Shell.windows = nullptr;
  g_Shell.owned.clear();
}
// Destroying a context saves its settings if IniFilename is set, so the pointer is cleared before
// DebugOverlay_Reset. iniPath itself is kept for a later set-up.
void DebugOverlay_Shutdown() {
  // The layout is saved while the game runs, as before; the teardown writes nothing.
  if (ImGui::GetCurrentContext()) ImGui::GetIO().IniFilename = nullptr;
  DebugOverlay_DestroyFontTexture();
  DebugDraw_FreeFontTexture();
  DebugOverlay_Reset();
}
OverlayGameInfo& DebugOverlay_GameInfo() { return g_Shell.game; }
DebugOverlayWindow* DebugOverlay_Windows() { return g_Shell.windows; }
float DebugOverlay_CurrentFrameRate() { return g_Shell.frameRate; }
