// The Draw phase over a room built with the layer API on an offscreen device: event order with and
// without views, the Pre-Draw selection, view scales, the application surface's life, the
// unbalanced-stack rule, a pending room, switched-off Draw events and the cursor sprite.
#include <gtest/gtest.h>

#include "input/input_state.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "builtins/graphics/graphics_builtins.h"
#include "gfx/device/device.h"
#include "gfx/device/video_player.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "instance/game_state.h"
#include "platform/video/make_video.h"
#include "gfx/surface.h"
#include "room_draw_fixture.h"
#include "room/room.h"
#include "runner/draw_pass.h"
#include "support/temp_dir.h"

namespace {

using room_draw_test::RoomDrawTest;

// Runs whole Draw phases with Run_Draw and checks which events ran, in what order, and what state
// and vertices they left. The fixture's Object, Link, Layer and Inst set up the scene, with Link
// before the first instance; ran then collects pairs of instance id and event subtype. Display,
// surface and game state are global, so SetUp and TearDown reset them, and a test that draws
// several times clears ran itself when it needs a fresh list. The array holds the full order for
// one frame with views off.
constexpr int32_t kAll[] = {76, 72, 0, 73, 77, 74, 64, 75};

class DrawPassTest : public RoomDrawTest {
 protected:
  void SetUp() override {
    RoomDrawTest::SetUp();
    DrawPass_Reset();
    Graphics_ResetDisplayState();
    // This is the size the application surface state reports while the surface is off, which a
    // test below expects as 64.
    Graphics_Device().backBufferWidth = 64;
    Graphics_Device().backBufferHeight = 64;
    // -1 means no room change is waiting; with one pending, Run_Draw would run no events at all.
    Room_PendingIndex() = -1;
  }
  void TearDown() override {
    // Both steps belong together: otherwise the next test would start with the index of a surface
    // already freed.
    Surface_FreeAll();
    Surface_SetApplicationSurface(-1);
    DrawPass_Reset();
    RoomDrawTest::TearDown();
  }
  // The list says which events the object has, not when they run; with views on, some run more
  // than once a frame. The callback gets the instance and the subtype.
  void EveryDrawEvent(int32_t object, std::function<void(CInstance*, int32_t)> extra = {}) {
    Object(object, {76, 72, 0, 73, 77, 74, 64, 75}, std::move(extra));
  }
  std::vector<int32_t> Subtypes() const {
    std::vector<int32_t> out;
    for (const auto& r : ran) out.push_back(r.second);
    return out;
  }
};

TEST_F(DrawPassTest, EventOrderWithoutAndWithViews) {
  std::vector<std::pair<int32_t, int32_t>> viewCurrent;  // (subtype, view_current)
  EveryDrawEvent(0, [&](CInstance*, int32_t s) { viewCurrent.push_back({s, Game_State().viewCurrent}); });
  Link();
  Inst(Layer(0), 0);

  Run_Draw();
  EXPECT_EQ(Subtypes(), std::vector<int32_t>(std::begin(kAll), std::end(kAll)));
  for (const auto& [s, v] : viewCurrent) EXPECT_EQ(v, 0) << s;
  EXPECT_EQ(Game_State().viewCurrent, 0);

  ran.clear();
  viewCurrent.clear();
  room.viewsEnabled = true;
  // Two ports 32 wide, at x 0 and 32, fill the 64-pixel back buffer.
  room.views[0].visible = room.views[1].visible = true;
  room.views[0].wport = room.views[1].wport = 32;
  room.views[1].xport = 32;
  Run_Draw();
  // 72, 0 and 73 repeat for each visible view and the others run once: 1 + 2 * 3 + 4 = 11 events.
  EXPECT_EQ(Subtypes(), (std::vector<int32_t>{76, 72, 0, 73, 72, 0, 73, 77, 74, 64, 75}));
  for (const auto& [s, v] : viewCurrent) {
    // These run after the view loop and see view_current at 7, though only views 0 and 1 are
    // visible. It is back at 0 once the frame ends.
    if (s == 77 || s == 74 || s == 64 || s == 75) {
      EXPECT_EQ(v, 7) << s;
    }
  }
  EXPECT_EQ(Game_State().viewCurrent, 0);
  EXPECT_EQ(Draw_FrameCounter(), 2);
}

TEST_F(DrawPassTest, TheVideoStepAdvancesThePlayerAndItsEndReachesTheAsyncList) {
  std::string pattern = test_temp::Path("draw_pass_video_XXXXXX");
  // mkdtemp writes the folder's name into the string itself, so pattern afterwards names the
  // folder that is removed at the end.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string path = std::string(pattern) + "/v.mkv";
  testvideo::Spec spec;
  spec.width = 8;
  spec.height = 8;
  spec.frames = 3;
  spec.pixel = [](int, int, int) { return 0x102030u; };
  ASSERT_EQ(testvideo::Write(path, spec), "");
  // Empties the list first, so that the walk below meets the video's events alone.
  Async_FreeAll();
  Video_Open(path.c_str());
  std::vector<uint8_t> rgba(8 * 8 * 4);
  ASSERT_EQ(Video_ReadFrame(rgba.data(), 8, 8), 1);
  // The delta is in microseconds and the clock runs ten ticks to each: 100000 gives 1000000.
  Game_State().deltaTime = 100000;
  Run_Draw();
  EXPECT_EQ(Video_Clock(), 1000000);
  Video_RequestClose();
  Run_Draw();
  EXPECT_EQ(Video_State(), kVideoClosed);
  std::vector<std::string> types;
  // The callback captures nothing, so the result vector travels through the context pointer. A
  // failing ASSERT inside leaves just the callback, not the test.
  Async_WalkRequests(
      [](int32_t subtype, void* context) {
        EXPECT_EQ(subtype, kVideoAsyncSubtype);
        DSLockGuard ds;
        CDS_Map* m = DS_MapPool().Get(Async_LoadMapId());
        ASSERT_NE(m, nullptr);
        RValue k;
        RValue_SetUndefined(&k);
        SetValueString(&k, "type");
        DsMapPair* p = m->Find(&k);
        // Freed before the check on p, so a failed lookup does not leak the key.
        RValue_Free(&k);
        ASSERT_NE(p, nullptr);
        static_cast<std::vector<std::string>*>(context)->push_back(RValue_GetStringText(&p->value));
      },
      &types);
  EXPECT_EQ(types, (std::vector<std::string>{"video_start", "video_end"}));
  Video_Shutdown();
  Game_State().deltaTime = 0;
  std::filesystem::remove_all(pattern);
}

TEST_F(DrawPassTest, PreDrawSelection) {
  Object(0, {76});
  Object(1, {76});
  Link();
  CLayer* hidden = Layer(10);
  hidden->visible = false;
  CInstance* a = Inst(hidden, 0);
  Run_Draw();
  EXPECT_TRUE(ran.empty()) << "a single instance on an invisible layer";

  // Two instances of two objects on two layers run in draw order (the layer furthest back first).
  CInstance* b = Inst(Layer(-5), 1);
  hidden->visible = true;
  Run_Draw();
  ASSERT_EQ(ran.size(), 2u);
  // The layer at depth 10 comes before the one at -5: larger depths are further back.
  EXPECT_EQ(ran[0].first, a->id);
  EXPECT_EQ(ran[1].first, b->id);

  // An object whose first instance is marked skips every instance of it.
  ran.clear();
  a->iflags |= kInstDeleted;
  b->iflags |= kInstDeleted;
  // This instance is not marked, but b is the first one of object 1, so it is skipped as well.
  Inst(Layer(-6), 1);
  EXPECT_FALSE(Room_PerformPreDraw(true)) << "no event ran, so nothing was cleared";
  EXPECT_TRUE(ran.empty());
}

TEST_F(DrawPassTest, PortScalesFollowTheApplicationSurface) {
  room.viewsEnabled = true;
  for (int i = 0; i < 2; ++i) {
    room.views[i].visible = true;
    // The ports lie side by side and span 640 by 240 together. A surface of 1280 by 480 therefore
    // gives a scale of 2 on both axes.
    room.views[i].xport = 320 * i;
    room.views[i].wport = 320;
    room.views[i].hport = 240;
  }
  struct Case {
    int w, h;
    float scale;
  } cases[] = {{640, 240, 1.0f}, {1280, 480, 2.0f}};
  for (const Case& c : cases) {
    // Without the old surface, the next Run_Draw makes one of the case's size.
    Surface_FreeAll();
    Surface_SetApplicationSurface(-1);
    DrawPass_Reset();
    AppSurface_State().width = c.w;
    AppSurface_State().height = c.h;
    Run_Draw();
    EXPECT_FLOAT_EQ(View_Info().portScaleX, c.scale) << c.w;
    EXPECT_FLOAT_EQ(View_Info().portScaleY, c.scale) << c.w;
    EXPECT_EQ(View_Info().count, 2);
    EXPECT_TRUE(View_Info().records[1].inUse);
    // The record keeps the port's own position; it is 320 at both scales.
    EXPECT_FLOAT_EQ(View_Info().records[1].portX, 320);
  }
  // Views on, none visible: nothing mapped and the start values give negative, tiny scales.
  room.views[0].visible = room.views[1].visible = false;
  Run_Draw();
  EXPECT_EQ(View_Info().count, 0);
  EXPECT_LT(View_Info().portScaleX, 0);
  EXPECT_GT(View_Info().portScaleX, -0.01f);
}

TEST_F(DrawPassTest, ApplicationSurfaceSwitchedOffAndOn) {
  AppSurface_State().width = 40;
  AppSurface_State().height = 30;
  Run_Draw();
  const int32_t first = Surface_ApplicationSurface();
  ASSERT_TRUE(Surface_Exists(first));
  EXPECT_EQ(Surface_GetWidth(first), 40);

  AppSurface_Enable(false);
  Run_Draw();
  EXPECT_EQ(Surface_ApplicationSurface(), kNoApplicationSurface);
  EXPECT_FALSE(Surface_Exists(first));
  // The state now reads 64, yet 40 comes back below, so the earlier size must survive the time the
  // surface is off.
  EXPECT_EQ(AppSurface_State().width, 64) << "the window's size while off";

  AppSurface_Enable(true);
  Run_Draw();
  const int32_t again = Surface_ApplicationSurface();
  ASSERT_TRUE(Surface_Exists(again));
  EXPECT_EQ(Surface_GetWidth(again), 40) << "recreated at the size it had";
  EXPECT_EQ(Surface_GetHeight(again), 30);

  // A pending resize takes effect at the next Draw; a zero size is refused.
  Graphics_DisplayState().appSurfacePending = true;
  Graphics_DisplayState().appSurfacePendingWidth = 0;
  Graphics_DisplayState().appSurfacePendingHeight = 0;
  Run_Draw();
  EXPECT_EQ(Surface_GetWidth(Surface_ApplicationSurface()), 40);
  Graphics_DisplayState().appSurfacePending = true;
  Graphics_DisplayState().appSurfacePendingWidth = 20;
  Graphics_DisplayState().appSurfacePendingHeight = 10;
  Run_Draw();
  EXPECT_EQ(Surface_GetWidth(Surface_ApplicationSurface()), 20);
  EXPECT_EQ(AppSurface_State().height, 10);
}

TEST_F(DrawPassTest, UnbalancedStackSkipsTheGUIPass) {
  int32_t target = -1;
  EveryDrawEvent(0, [&](CInstance*, int32_t s) {
    if (s == 0) {
      // Sets a target and never resets it, which leaves one entry on the stack at the end of the
      // pass. The surface itself is freed by TearDown.
      target = Surface_Create(8, 8, -1, 6);
      Surface_SetTarget(0, target, -1);
    }
  });
  Link();
  Inst(Layer(0), 0);
  Run_Draw();
  // 77 still runs; 74, 64 and 75 are the ones skipped.
  EXPECT_EQ(Subtypes(), (std::vector<int32_t>{76, 72, 0, 73, 77}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Unbalanced surface stack. You MUST use surface_reset_target() for each set. {1}\n");
  EXPECT_EQ(Draw_FrameCounter(), 1) << "the frame still counts";
  while (Surface_StackDepth() > 0) Surface_ResetTarget();
}

TEST_F(DrawPassTest, PendingRoomAndDrawEventsOff) {
  EveryDrawEvent(0);
  Link();
  CInstance* gone = Inst(Layer(0), 0);
  // With a room pending the whole phase is skipped: no events and no count.
  Room_PendingIndex() = 3;
  Run_Draw();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(Draw_FrameCounter(), 0);

  Room_PendingIndex() = -1;
  Graphics_DisplayState().drawEventsEnabled = false;
  gone->iflags |= kInstDeleted;
  // The count is raised together with the flag, as marking an instance takes both here.
  ++Room_Globals().markedInstanceCount;
  Run_Draw();
  EXPECT_TRUE(ran.empty());
  // Unlike a pending room, switched-off events still let the frame count and the removal run.
  EXPECT_EQ(Draw_FrameCounter(), 1);
  EXPECT_TRUE(room.active.empty()) << "marked instances still go";
  made_.clear();  // freed by the removal
}

TEST_F(DrawPassTest, CursorSprite) {
  AppSurface_Enable(false);
  Run_Draw();
  Take();
  // A negative index, a small unused one and a huge one must all draw nothing.
  for (int32_t bad : {-1, 5, 1 << 30}) {
    Game_State().cursorSprite = bad;
    Run_Draw();
    EXPECT_TRUE(Textured().empty()) << bad;
  }
  Game_State().cursorSprite = MakeSprite(4, 4, 4);
  IO_State().mouseX = 10;
  IO_State().mouseY = 20;
  Run_Draw();  // frame counter 4 at the draw: frame 0 of 4
  auto v = Textured();
  ASSERT_FALSE(v.empty());
  EXPECT_FLOAT_EQ(v[0].x, 10);
  EXPECT_FLOAT_EQ(v[0].y, 20);
  EXPECT_FLOAT_EQ(v[0].u, 0);
  Run_Draw();
  v = Textured();
  ASSERT_FALSE(v.empty());
  // The image is the frame counter modulo the 4 frames: one draw above plus three bad indexes make
  // 4, so frame 0, then 5, so frame 1 at u = 1/4. Adding or removing a Run_Draw earlier in the
  // test shifts these values.
  EXPECT_NEAR(v[0].u, 0.25f, 1e-4) << "frame 1: the counter moved on";
}

}  // namespace
