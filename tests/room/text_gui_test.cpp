// Text elements (their stencil clip and what they restore) and the screen-space pieces: GUI
// matrices, the application-surface blit and the window size a room asks for.
#include <gtest/gtest.h>

#include <algorithm>

#include "font/font.h"
#include "gfx/device/device.h"
#include "gfx/render_state.h"
#include "room/layer_pools.h"
#include "room_draw_fixture.h"

namespace room_draw_test {
namespace {

// Only the states listed here are compared before and after a draw, so one that the clip starts to
// touch has to be added or a leak in it goes unnoticed.
constexpr int kClipStates[9] = {30, 25, 29, 28, 24, 4, 5, 10, 11};

// Reads the manager's current values in the order of the list, so two snapshots compare equal only
// if each state matches.
std::vector<uint32_t> ClipStates() {
  std::vector<uint32_t> v;
  for (int s : kClipStates) v.push_back(RenderStateManager::GetRenderState(s));
  return v;
}

// Untextured four-vertex strips: the frame rectangles the clip draws into the stencil.
int FrameStrips(const std::vector<gfx_test::Captured>& batches) {
  // Text batches are textured and fail the format test, so the count covers frame rectangles
  // alone: 0 means no clip ran, 2 means one clip was opened and closed.
  return int(std::count_if(batches.begin(), batches.end(), [](const gfx_test::Captured& b) {
    return b.format == kFormatColour && b.primitive == 5 && b.count == 4;
  }));
}

class TextTest : public RoomDrawTest {
 protected:
  void TearDown() override {
    Font_Shutdown();
    RoomDrawTest::TearDown();
  }
};

TEST_F(TextTest, TextInsideItsFrameTouchesNoStencilState) {
  // The snapshot comes before the draw, and the bare Take() empties the capture so that the count
  // below covers this one call.
  const auto before = ClipStates();
  Take();
  // "ab cd" fits 100 x 100 with room to spare.
  Text_DrawLayout("ab cd", -1, 0xFFFFFF, 0, true, nullptr, 0, 1, 100, 100, 0, 0, 0);
  const auto batches = Take();
  EXPECT_EQ(FrameStrips(batches), 0);
  EXPECT_EQ(ClipStates(), before);
  EXPECT_FALSE(batches.empty()) << "the text itself is drawn";
  // Two units narrower than the text is within the tolerance; three are not.
  Font_SetCurrent(-1);
  TextLineList lines;
  float w = 0, h = 0;
  // Measures the text with the font the draw uses, in a wrap width of 1000 so that it stays on one
  // line. If w came out as 20, a frame 18 wide would draw no strips and one 17 wide would draw
  // two.
  TextLayout_Build("ab", &lines, 1000, 100, 0, true, &w, &h, 0, 0, 0);
  Text_DrawLayout("ab", -1, 0xFFFFFF, 0, true, nullptr, 0, 1, int32_t(w) - 2, 100, 0, 0, 0);
  EXPECT_EQ(FrameStrips(Take()), 0);
  Text_DrawLayout("ab", -1, 0xFFFFFF, 0, true, nullptr, 0, 1, int32_t(w) - 3, 100, 0, 0, 0);
  EXPECT_EQ(FrameStrips(Take()), 2);
}

TEST_F(TextTest, ClippedTextLeavesTheStencilStatesAsFound) {
  // Set before the snapshot, so the clip has to put back what it found here rather than a value of
  // its own.
  RenderStateManager::SetRenderState(25, 0);
  RenderStateManager::SetRenderState(5, 1);  // alpha test on: the clip keeps it
  const auto before = ClipStates();
  Take();
  Text_DrawLayout("hello wide world", -1, 0xFFFFFF, 0, true, nullptr, 0, 1, 10, 4, 0, 0, 0);
  EXPECT_EQ(FrameStrips(Take()), 2) << "one to mark the frame, one to clear it";
  EXPECT_EQ(ClipStates(), before);
  // Back at zero means each clip that was opened was also closed; a leftover level would carry
  // into later draws.
  EXPECT_EQ(TextClip_Depth(), 0);
  RenderStateManager::SetRenderState(5, 0);
  // The second run starts with the alpha test off. A clip that restored a fixed value could pass
  // one of the two runs, but not both.
  const auto off = ClipStates();
  Text_DrawLayout("hello wide world", -1, 0xFFFFFF, 0, true, nullptr, 0, 1, 10, 4, 0, 0, 0);
  EXPECT_EQ(ClipStates(), off);
}

TEST_F(TextTest, DrawStateAndFontAreRestored) {
  // Colour and alpha differ from those passed to the draw, so a setting that leaked out of the
  // call would show in the checks below.
  Draw_SetColour(0x00FF00);
  Draw_SetAlpha(0.25f);
  const uint32_t colour = Draw_Settings().colour;
  const int32_t alpha = Draw_Settings().alpha;
  const int32_t font = Font_GetCurrent();
  Text_DrawLayout("x", 12345, 0x0000FF, 0, false, nullptr, 0, 2.0f, 0, 0, 0, 0, 0);  // no such font
  const auto v = Textured();
  ASSERT_FALSE(v.empty());
  // Alpha fills the top byte and the colour the low 24 bits: alpha 2.0 clamps to 1, giving 0xFF,
  // and 0x0000FF follows it.
  EXPECT_EQ(v[0].colour, 0xFF0000FFu) << "its own colour, alpha clamped to 1";
  EXPECT_EQ(Draw_Settings().colour, colour);
  EXPECT_EQ(Draw_Settings().alpha, alpha);
  EXPECT_EQ(Font_GetCurrent(), font);
}

TEST_F(TextTest, TextElementTransformIsUndoneAfterTheDraw) {
  CLayer* l = Layer(0);
  auto* t = Element<CLayerTextElement>(l);
  static char text[] = "ab";
  t->text = text;
  t->font = -1;
  t->x = 10, t->y = 20;
  t->xscale = 2, t->yscale = 1;
  t->xorigin = 3;
  t->angle = 0;
  t->alpha = 1;
  t->blend = 0xFFFFFF;
  // Copied by value, because a reference into the matrix array would see the draw's own changes
  // and compare equal to itself.
  const Matrix before = Graphics_GetMatrices()[kMatrixWorld];
  LayerText_Draw(View64(), l, t);
  // A bytewise comparison asks for the saved matrix itself; undoing the transform by arithmetic
  // could leave rounding differences.
  EXPECT_EQ(std::memcmp(&before, &Graphics_GetMatrices()[kMatrixWorld], sizeof before), 0);
  t->text = nullptr;  // the pool must not free the static text
}

// ---- GUI

class GuiTest : public RoomDrawTest {
 protected:
  void SetUp() override {
    RoomDrawTest::SetUp();
    // The whole device struct is copied, so tests may write any of its fields and TearDown puts
    // them all back.
    saved_ = Graphics_Device();
    Graphics_GUISettings() = GUISettings();
  }
  void TearDown() override {
    Graphics_Device() = saved_;
    Graphics_GUISettings() = GUISettings();
    // Tests that never call App leave app_ at -1 and have nothing to free.
    if (app_ >= 0) Surface_Free(app_);
    Surface_SetApplicationSurface(kNoApplicationSurface);
    RoomDrawTest::TearDown();
  }
  // Changes only the back buffer size the GUI code reads.
  void Window(int w, int h) {
    Graphics_Device().backBufferWidth = w;
    Graphics_Device().backBufferHeight = h;
  }
  void App(int w, int h) {
    app_ = Surface_Create(w, h, -1, 6);
    Surface_SetApplicationSurface(app_);
  }
  // Transforms a 2D point with z taken as 0, as a row vector: the translation is in m[12] and
  // m[13].
  static void Map(const Matrix& m, float x, float y, float* ox, float* oy) {
    *ox = x * m.m[0] + y * m.m[4] + m.m[12];
    *oy = x * m.m[1] + y * m.m[5] + m.m[13];
  }
  GraphicsDeviceGlobals saved_;
  int32_t app_ = -1;
};

TEST_F(GuiTest, WithoutGuiSizeOrSurfaceTheGuiIsTheWindow) {
  Window(320, 200);
  Matrix view, inverse;
  // The two matrices are not inverses of each other. The view takes GUI (0, 0) to (-160, -100),
  // half the window away from its centre, while the inverse takes window pixel (0, 0) to GUI (0,
  // 0).
  const GUIRect r = Graphics_GetGUIMatrices(&view, &inverse);
  float x, y;
  Map(view, 0, 0, &x, &y);  // window centre is the origin of the view's output
  EXPECT_FLOAT_EQ(x + 160, 0);
  EXPECT_FLOAT_EQ(y + 100, 0);
  EXPECT_FLOAT_EQ(view.m[14], 16000);
  Map(inverse, 0, 0, &x, &y);
  EXPECT_FLOAT_EQ(x, 0);
  EXPECT_FLOAT_EQ(y, 0);
  EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{0, 0, 320, 200}));
}

TEST_F(GuiTest, GuiSizeScalesToTheWindow) {
  Window(1280, 720);
  Graphics_GUISettings().width = 640;
  Graphics_GUISettings().height = 360;
  Matrix view, inverse;
  const GUIRect r = Graphics_GetGUIMatrices(&view, &inverse);
  // 1280 / 640 and 720 / 360 both give 2, and the inverse halves the window's far corner back to
  // (640, 360).
  EXPECT_FLOAT_EQ(view.m[0], 2);
  EXPECT_FLOAT_EQ(view.m[5], 2);
  EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{0, 0, 640, 360}));
  float x, y;
  Map(inverse, 1280, 720, &x, &y);
  EXPECT_FLOAT_EQ(x, 640);
  EXPECT_FLOAT_EQ(y, 360);
}

TEST_F(GuiTest, KeepAspectLetterboxesTheGuiAndTheBlit) {
  Window(1280, 720);
  Graphics_Device().keepAspectRatio = true;
  App(640, 480);
  // Either output may be null when only the rectangle is wanted.
  const GUIRect r = Graphics_GetGUIMatrices(nullptr, nullptr);
  EXPECT_LT(r.left, 0);
  EXPECT_EQ(r.top, 0);
  Take();
  // 640 x 480 fits 1280 x 720 at the smaller of the scales 2 and 1.5. The image is then 960 wide,
  // which leaves a bar of 160 on each side and puts its edges at 160 and 1120.
  Room_DrawApplicationSurface(0, 0, 1280, 720);
  const auto v = Textured();
  ASSERT_EQ(v.size(), 6u);
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (const auto& p : v)
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  EXPECT_FLOAT_EQ(minX, 160);
  EXPECT_FLOAT_EQ(maxX, 1120);
  EXPECT_FLOAT_EQ(minY, 0);
  EXPECT_FLOAT_EQ(maxY, 720);
  // Without keep-aspect it fills the window.
  Graphics_Device().keepAspectRatio = false;
  Room_DrawApplicationSurface(0, 0, 1280, 720);
  const auto fill = Textured();
  ASSERT_EQ(fill.size(), 6u);
  // The first triangle is enough, since any three corners of a rectangle include one on its left
  // edge.
  EXPECT_FLOAT_EQ(std::min({fill[0].x, fill[1].x, fill[2].x}), 0);
}

TEST_F(GuiTest, BlitResendsEveryCachedState) {
  Window(8, 8);
  App(8, 8);
  RenderStateManager::SetRenderState(12, 1);
  // Flushed first, so state 12 has already reached the device when the blit starts; afterwards
  // nothing may be pending and the value must still be applied.
  RenderStateManager::Flush();
  Room_DrawApplicationSurface(0, 0, 8, 8);
  EXPECT_EQ(RenderStateManager::State().dirty, 0u);
  EXPECT_EQ(RenderStateManager::State().applied[12], 1u) << "the cache and the device agree again";
}

TEST_F(GuiTest, ZeroWidthWindowGivesAnIdentityProjection) {
  Window(0, 480);
  // Dividing by a width of 0 would put infinities in the projection, so it falls back to identity,
  // and the inverse must stay finite too.
  Graphics_BeginDrawGUI();
  const Matrix& p = Graphics_GetMatrices()[kMatrixProjection];
  const Matrix id = Matrix_Identity();
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(p.m[k], id.m[k]) << k;
  for (int k = 0; k < 16; ++k) EXPECT_TRUE(std::isfinite(Graphics_GUIInverseMatrix().m[k])) << k;
  Window(640, 480);
  // A proper size afterwards gives a normal projection again, with x scaled by 2 / 640.
  Graphics_BeginDrawGUI();
  EXPECT_FLOAT_EQ(Graphics_GetMatrices()[kMatrixProjection].m[0], 2.0f / 640);
  EXPECT_FLOAT_EQ(Graphics_GetMatrices()[kMatrixProjection].m[10], 1.0f / 31999);
}

TEST_F(GuiTest, WindowSizeFromViews) {
  // The fixture restores the device struct but not the hooks, so the test saves them and puts them
  // back at its end. The checks in between are EXPECTs, which do not return early.
  const GraphicsWindowHooks old = Graphics_WindowHooks();
  GraphicsWindowHooks hooks{};
  // A block larger than the desktop makes the desktop size the limit that applies.
  hooks.getBlockSize = [](int32_t* w, int32_t* h) { *w = *h = 4000; };
  Graphics_SetWindowHooks(hooks);
  Graphics_Device().screenWidth = 640, Graphics_Device().screenHeight = 480;
  Graphics_Device().desktopWidth = 1920, Graphics_Device().desktopHeight = 1080;
  room.viewsEnabled = true;
  room.views[0].visible = true;
  room.views[0].xport = room.views[0].yport = 0;
  room.views[0].wport = room.views[0].hport = 4;
  Room_SetWindowSizeFromViews();
  // The only visible view ends at 4 x 4, and the size asked for is raised to 8 x 8.
  EXPECT_EQ(Graphics_Device().screenWidth, 8);
  EXPECT_EQ(Graphics_Device().screenHeight, 8);
  room.views[1].visible = true;
  room.views[1].xport = 300, room.views[1].wport = 5000;  // clamped to the display
  room.views[1].hport = 100;
  Graphics_Device().screenWidth = 8;
  Room_SetWindowSizeFromViews();
  // The second view reaches x = 300 + 5000 = 5300, cut to the desktop's 1920; the height is the
  // larger of 4 and 100.
  EXPECT_EQ(Graphics_Device().screenWidth, 1920);
  EXPECT_EQ(Graphics_Device().screenHeight, 100);
  Graphics_SetWindowHooks(old);
}

}  // namespace
}  // namespace room_draw_test
