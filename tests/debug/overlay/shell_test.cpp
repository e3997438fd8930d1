// The overlay shell, its windows, the timing blocks and the debug text on an offscreen device.
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "gfx/render_state.h"
#include "overlay_fixture.h"

namespace overlay_test {
namespace {

class ShellTest : public OverlayTest {};

TEST_F(ShellTest, FirstFrameSetsUpEvenWhenHidden) {
  EXPECT_FALSE(DebugOverlay_IsSetUp());
  Frame();
  EXPECT_TRUE(DebugOverlay_IsSetUp());
  std::string names;
  // The list order is part of the check, as the names are joined in the order of the `next` links.
  for (DebugOverlayWindow* w = DebugOverlay_Windows(); w; w = w->next) names += w->name + " ";
  EXPECT_EQ(names, "FPS Log Audio Memory Texture FlexPanel DebugView ");
  EXPECT_EQ(Window("FPS")->windowBit, 2u);
  EXPECT_EQ(Window("DebugView")->windowBit, 256u);
  EXPECT_EQ(std::string(ImGui::GetIO().BackendRendererName), "imgui_impl_lc_gfx");
  EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
  EXPECT_TRUE(Captured().empty()) << "nothing is drawn while hidden";
  Frame();  // hidden: ImGui's frame stays open, no second new frame (which would abort)
  EXPECT_EQ(ImGui::GetFrameCount(), 1);
}

TEST_F(ShellTest, MinimisedWindowDrawsNothing) {
  Graphics_Device().screenWidth = 0;
  Graphics_Device().screenHeight = 0;
  Show(kOverlayWindowFPS | kOverlayWindowLog);
  // With no window collapsed, both would draw their full contents. Eight frames also go past the
  // five draws the FPS window skips.
  DebugOverlay_Settings().collapsedMask = 0;
  for (int i = 0; i < 8; ++i) Frame();  // ImGui runs on a zero display without aborting
  EXPECT_EQ(ImGui::GetFrameCount(), 8);
  EXPECT_TRUE(Captured().empty());
  // The overlay saves render states on a stack; a depth of 0 shows that each save was undone even
  // though nothing was drawn.
  EXPECT_EQ(RenderStateManager::State().stackCount, 0);
}

TEST_F(ShellTest, MenuBarNamesRunnerAndGame) {
  DebugOverlay_GameInfo() = OverlayGameInfo{true, 1, 2, 3, 4, "game"};
  Show(0);
  // Init and Draw are called separately here because logging can start only inside an open ImGui
  // frame, and before the menu bar is built.
  DebugOverlay_Init();
  ImGui::LogToClipboard();  // the menu bar window's end hands the logged text to the clipboard
  DebugOverlay_Draw();
  const std::string text = ImGui::GetClipboardText();
  const size_t runner = text.find("Loomcraft v2024.13.1.242");
  ASSERT_NE(runner, std::string::npos) << text;
  // The search starts at the runner's name, so the game's version and name must come after it.
  EXPECT_NE(text.find(" - v1.2.3.4 game", runner), std::string::npos) << text;
  EXPECT_FALSE(Captured().empty()) << "the menu bar is drawn";
}

TEST_F(ShellTest, ScaleDividesTheDisplayAndTheGameStateSurvives) {
  // The game's state before the overlay draws over it.
  RenderStateManager::SetRenderState(1, 1);   // depth test
  RenderStateManager::SetRenderState(8, 2);   // cull
  RenderStateManager::SetRenderState(13, 1);  // fog
  RenderStateManager::SetRenderState(21, 1);  // lighting
  RenderStateManager::SetRenderState(12, 0);  // blending off
  Matrix view = Matrix_Identity(), projection = Matrix_Identity();
  view.m[12] = 7.0f;
  projection.m[0] = 0.5f;
  Graphics_SetMatrices(nullptr, view.m, projection.m);
  Graphics_SetScissor(5, 5, 10, 10);

  Show(kOverlayWindowFPS);
  // A scale of 2 halves the space ImGui lays out in: 320 x 200 becomes 160 x 100.
  DebugOverlay_Settings().scale = 2.0f;  // as "x2" sets it
  for (int i = 0; i < 7; ++i) Frame();   // past the FPS window's start-up skip
  EXPECT_EQ(ImGui::GetIO().DisplaySize.x, kW / 2.0f);
  EXPECT_EQ(ImGui::GetIO().DisplaySize.y, kH / 2.0f);
  EXPECT_EQ(RenderStateManager::GetRenderState(1), 1u);
  EXPECT_EQ(RenderStateManager::GetRenderState(8), 2u);
  EXPECT_EQ(RenderStateManager::GetRenderState(13), 1u);
  EXPECT_EQ(RenderStateManager::GetRenderState(21), 1u);
  EXPECT_EQ(RenderStateManager::GetRenderState(12), 1u) << "blending is left on";
  EXPECT_EQ(std::memcmp(&view, &Graphics_GetMatrices()[kMatrixView], sizeof view), 0);
  EXPECT_EQ(std::memcmp(&projection, &Graphics_GetMatrices()[kMatrixProjection], sizeof projection), 0);
  int32_t scissor[4];
  Graphics_GetScissor(scissor);
  // The small 5, 5, 10, 10 scissor set above is not restored: after the overlay the scissor covers
  // the whole target.
  EXPECT_EQ(scissor[0], 0);
  EXPECT_EQ(scissor[1], 0);
  EXPECT_EQ(scissor[2], kW);
  EXPECT_EQ(scissor[3], kH);
  // Overlay pixels reach the frame's target: the menu bar's strip is no longer the clear colour.
  const test_support::Image shot = Read(target_);
  // The mask drops the alpha byte, so only a change of colour passes. The point is the middle of
  // the strip, 2 pixels from the top.
  EXPECT_NE(shot.At(kW / 2, 2) & 0xFFFFFF, 0u);
}

TEST_F(ShellTest, CloseButtonClearsTheBitAndTheMenuReopensAsItWas) {
  Show(kOverlayWindowFPS);
  DebugOverlay_Settings().collapsedMask = 0;
  for (int i = 0; i < 7; ++i) Frame();
  // ImGui takes a window's identity from the part starting at "###", so this finds the window
  // whatever title is shown before it.
  ImGuiWindow* w = ImGui::FindWindowByName("###FPS");
  ASSERT_NE(w, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 pad = style.FramePadding;
  const float size = ImGui::GetFontSize();
  InputState& in = IO_State();
  // The padding cancels out, which leaves half a font size in from the right edge: the middle of
  // the close button.
  in.inMouse.x = int(w->Pos.x + w->Size.x - pad.x - size + size / 2 + pad.x);
  in.inMouse.y = int(w->Pos.y + size / 2 + pad.y);
  // The pointer first rests on the button for a frame, then presses and releases in frames of
  // their own, because an ImGui button fires on the release after a press that began over it.
  Frame();
  in.inMouse.down[0] = 1;
  Frame();
  in.inMouse.down[0] = 0;
  Frame();
  EXPECT_EQ(DebugOverlay_Settings().flags & kOverlayWindowFPS, 0u) << "closed";
  EXPECT_NE(DebugOverlay_Settings().flags & kOverlayShown, 0u) << "the overlay stays shown";
  // Taken after closing, so the check below shows that reopening leaves the collapsed bits alone.
  const uint32_t collapsed = DebugOverlay_Settings().collapsedMask;
  DebugOverlay_Settings().flags |= kOverlayWindowFPS;  // what choosing "FPS" in "Debug" does
  Frame();
  EXPECT_TRUE(Window("FPS")->open);
  EXPECT_EQ(DebugOverlay_Settings().collapsedMask, collapsed);
  EXPECT_FALSE(ImGui::FindWindowByName("###FPS")->Collapsed);
}

TEST_F(ShellTest, MouseOverAWindowIsKeptFromTheGame) {
  Show(kOverlayWindowFPS);
  DebugOverlay_Settings().collapsedMask = 0;
  for (int i = 0; i < 7; ++i) Frame();
  ImGuiWindow* w = ImGui::FindWindowByName("###FPS");
  ASSERT_NE(w, nullptr);
  InputState& in = IO_State();
  in.inMouse.x = int(w->Pos.x + w->Size.x / 2);
  in.inMouse.y = int(w->Pos.y + w->Size.y / 2);
  Frame();
  // Only the opening half of the frame runs before the question, which is when the game's update
  // would ask.
  DebugOverlay_Init();  // the input is read as the frame opens, so the game's update sees it
  EXPECT_TRUE(DebugOverlay_WantsMouse());
  DebugOverlay_Draw();
  in.inMouse.x = 5;  // left of the window, below the menu bar
  in.inMouse.y = kH - 5;
  Frame();
  DebugOverlay_Init();
  EXPECT_FALSE(DebugOverlay_WantsMouse());
  DebugOverlay_Draw();
  DebugOverlay_Settings().flags &= ~kOverlayShown;  // hidden: nothing is kept from the game
  in.inMouse.x = int(w->Pos.x + w->Size.x / 2);
  in.inMouse.y = int(w->Pos.y + w->Size.y / 2);
  // No frame runs after the flag is cleared, so the hidden state alone decides, even with the
  // pointer back over the window.
  EXPECT_FALSE(DebugOverlay_WantsMouse());
}

TEST(OverlayWindowBase, MasksFollowOpenAndCollapsedState) {
  DebugOverlaySettings& s = DebugOverlay_Settings();
  s = DebugOverlaySettings{};
  DebugOverlayWindow w("Audio", kOverlayShown | kOverlayWindowAudio);
  // The constructor is given the shown bit together with the window's own bit and keeps only the
  // latter. Otherwise closing one window would hide the whole overlay.
  EXPECT_EQ(w.windowBit, uint32_t(kOverlayWindowAudio)) << "bit 30 is not a window bit";
  s.flags = kOverlayShown | kOverlayWindowAudio;
  w.LoadOpenState();
  EXPECT_TRUE(w.open);
  w.open = false;
  w.StoreOpenState();
  EXPECT_EQ(s.flags, kOverlayShown);
  w.open = true;
  w.StoreOpenState();
  EXPECT_EQ(s.flags, kOverlayShown | kOverlayWindowAudio);
  DebugOverlayWindow none("None", kOverlayShown);
  s.flags = 0;
  none.open = true;
  none.StoreOpenState();
  EXPECT_EQ(s.flags, 0u) << "a window without a bit never writes the mask";
  // The settings are global and this test has no fixture, so it puts the defaults back itself.
  s = DebugOverlaySettings{};
}

// The FPS window's bookkeeping over recorded blocks (no ImGui involved).
class FpsTest : public ::testing::Test {
 protected:
  void SetUp() override { DebugOverlay_Timings().count = 0; }
  void TearDown() override { DebugOverlay_Timings().count = 0; }
  // Lays the blocks end to end from time 1000. Durations are in microseconds: 12300 is read by the
  // window as 0.0123 s. The first block stands for the whole frame, the others for its parts.
  static void Blocks(std::initializer_list<int64_t> durations) {
    DebugOverlayTimings& t = DebugOverlay_Timings();
    t.count = 0;
    int64_t at = 1000;
    for (int64_t d : durations) {
      t.blocks[t.count++] = DebugOverlayTimingBlock{at, at + d, 0xFF00FF00u, "b"};
      at += d;
    }
  }
};

TEST_F(FpsTest, SkipsItsFirstFiveDrawsOnce) {
  FPSWindow w;
  Blocks({16000});
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(w.Advance(0.016f));
  EXPECT_TRUE(w.Advance(0.016f));
  w.open = false;
  w.open = true;  // closing and opening again does not restart the skip
  EXPECT_TRUE(w.Advance(0.016f));
}

// The vertical scale follows the parts of the frame, not the frame block. A total of 0.0123 s
// lifts it to 0.1, the next power of ten, and a later 0.001 s leaves it there.
TEST_F(FpsTest, ScaleRisesToTheNextPowerOfTenAndNeverShrinks) {
  FPSWindow w;
  w.skip = 0;
  Blocks({50000});  // the frame block alone: "FrameTime" only, no scale change
  ASSERT_TRUE(w.Advance(0.02f));
  EXPECT_EQ(w.buffers.size(), 1u);
  EXPECT_EQ(w.yMax, 0.0);
  Blocks({20000, 12300});  // 0.0123 s
  w.Advance(0.02f);
  EXPECT_NEAR(w.yMax, 0.1, 1e-12);
  // Each block has its own buffer, so going from one block to two would mix unrelated histories;
  // all buffers restart and hold one point.
  EXPECT_EQ(w.buffers.size(), 2u) << "a new block count drops the history";
  EXPECT_EQ(w.buffers[0].xs.size(), 1u);
  Blocks({20000, 1000});  // 0.001 s: lower, kept
  w.Advance(0.02f);
  EXPECT_NEAR(w.yMax, 0.1, 1e-12);
  w.yMax = 0.01;
  Blocks({60000, 50000});  // 0.05 s: 1/30 s or more never raises it
  w.Advance(0.02f);
  EXPECT_EQ(w.yMax, 0.01);
}

TEST_F(FpsTest, HistoryIsARingOf2000CumulativePoints) {
  FPSWindow w;
  w.skip = 0;
  Blocks({30000, 1000, 2000, 3000});
  // Each step adds 1.0 to the time, so a point's x is its frame number. 2500 points in 2000 slots
  // wrap once and leave the write position at 2500 - 2000 = 500.
  for (int i = 0; i < 2500; ++i) w.Advance(1.0f);
  for (const ScrollingBuffer& b : w.buffers) {
    EXPECT_EQ(b.xs.size(), 2000u);
    EXPECT_EQ(b.offset, 500);
  }
  EXPECT_EQ(w.buffers[0].xs[0], 2001.0f);    // frame 2001 overwrote the oldest slot
  EXPECT_EQ(w.buffers[0].xs[500], 501.0f);   // the oldest kept, next to be overwritten
  // Each part is stored on top of those before it: 0.001 + 0.002 + 0.003 = 0.006. The frame block
  // in buffer 0 stays outside the sum.
  EXPECT_FLOAT_EQ(w.buffers[3].ys[0], 0.006f);  // stacked: blocks 1 to 3
  EXPECT_FLOAT_EQ(w.buffers[0].ys[0], 0.03f);
}

TEST(OverlayTimings, BlocksPastTheLimitsAreIgnored) {
  DebugOverlay_SetFrameHooks({});
  DebugOverlayTimings& t = DebugOverlay_Timings();
  t.frameOpen = false;
  DebugOverlay_Init();
  ASSERT_EQ(t.count, 1);  // "Total"
  // "Total" already takes one level, so kMaxDepth - 1 of these open and the rest are only
  // remembered as ignored.
  for (int i = 0; i < 30; ++i) DebugOverlay_TimingBegin(0xFF, "nested");
  EXPECT_EQ(t.depth, DebugOverlayTimings::kMaxDepth);
  EXPECT_EQ(t.count, DebugOverlayTimings::kMaxDepth);
  // Begins and ends must pair up even past the limit: the first ends use up the ignored begins,
  // and the others close the real blocks down to "Total".
  for (int i = 0; i < 30; ++i) DebugOverlay_TimingEnd();
  EXPECT_EQ(t.depth, 1) << "the ignored ends closed nothing early: \"Total\" is still open";
  EXPECT_GE(t.blocks[1].end, t.blocks[1].start);
  while (t.count < DebugOverlayTimings::kMaxBlocks) {
    DebugOverlay_TimingBegin(0xFF, "flat");
    DebugOverlay_TimingEnd();
  }
  DebugOverlay_TimingBegin(0xFF, "the 1,025th");
  EXPECT_EQ(t.count, DebugOverlayTimings::kMaxBlocks);
  DebugOverlay_TimingEnd();
  DebugOverlay_Draw();
  EXPECT_FALSE(t.frameOpen);
  EXPECT_GT(DebugOverlay_Settings().frameRate, 0.0f);
  DebugOverlay_TimingBegin(0xFF, "lazy");  // no frame open: the block opens one
  EXPECT_TRUE(t.frameOpen);
  // The lazily opened frame starts with its own "Total", so the new block is the second.
  EXPECT_EQ(t.count, 2);
  // The timings are global; closing the frame by hand keeps a later test from continuing it.
  t.frameOpen = false;
}

class DebugTextTest : public OverlayTest {};

TEST_F(DebugTextTest, TabsSpacesAndUnknownCharacters) {
  DebugDraw_Begin();
  const int32_t space = DebugDraw_TextWidth(" ");
  ASSERT_GT(space, 0);
  // A tab moves the pen to the next multiple of 64 and the result is the distance moved: 64 - 10 =
  // 54. A pen already on a multiple does not move.
  EXPECT_EQ(DebugDraw_TextRaw(0xFFFFFFFFu, "\t", -1, 10, 0, 1, 1), 54);  // pen 10 -> 64
  EXPECT_EQ(DebugDraw_TextRaw(0xFFFFFFFFu, "\t", -1, 64, 0, 1, 1), 0);   // 64 stays
  EXPECT_EQ(DebugDraw_TextRaw(0xFFFFFFFFu, "\x01\x89\xFF", -1, 0, 0, 1, 1), 0);
  // The limit of 1 stops after 'A'. The expected width is that of a space, doubled by the
  // horizontal scale of 2, so the two characters are equally wide.
  EXPECT_EQ(DebugDraw_TextRaw(0xFFFFFFFFu, "AB", 1, 0, 0, 2, 1), 2 * space) << "maximum and scale";
  DebugDraw_End();
  size_t vertices = 0;
  for (const Flushed& f : Captured()) vertices += f.vertices.size();
  EXPECT_EQ(vertices, 6u) << "one quad: the single 'A'";
}

TEST_F(DebugTextTest, OutlinedTextDrawsFivePasses) {
  DebugDraw_Begin();
  const std::string text = "Texture Group Info";
  const int32_t width = DebugDraw_TextOutlined(10, 100, 0xFF000000u, 0xFFFFFFFFu, "%s", text.c_str());
  DebugDraw_End();
  EXPECT_EQ(width, DebugDraw_TextWidth(text.c_str()) + 2);
  size_t vertices = 0;
  for (const Flushed& f : Captured()) vertices += f.vertices.size();
  // Of the 18 characters 16 have a quad, each of 6 vertices and drawn 5 times: 480 vertices.
  EXPECT_EQ(vertices, 5u * 6u * (text.size() - 2)) << "no quads for the two spaces";
  ASSERT_FALSE(Captured().empty());
  const std::vector<VertexTextured>& v = Captured().back().vertices;
  // The outline passes come first, starting one pixel up and left of (10, 100), and the text
  // itself comes last so that it lies on top.
  EXPECT_EQ(v[0].colour, 0xFF000000u);
  EXPECT_EQ(v[0].x, 9.0f);
  EXPECT_EQ(v[0].y, 99.0f);
  EXPECT_EQ(v.back().colour, 0xFFFFFFFFu);
  EXPECT_EQ(DebugDraw_TextOutlined(0, 0, 0, 0, nullptr), 0);
  const std::string longText(5000, 'x');
  DebugDraw_Begin();
  Captured().clear();
  // Of 5000 characters only 2047 are drawn, so the formatted text is cut at that length; the extra
  // 2 is the outline's width.
  EXPECT_EQ(DebugDraw_TextOutlined(0, 0, 0, 0, "%s", longText.c_str()), DebugDraw_TextWidth("x") * 2047 + 2);
  DebugDraw_End();
}

}  // namespace
}  // namespace overlay_test
