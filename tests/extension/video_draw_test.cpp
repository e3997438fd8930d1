// video_draw over a stand-in player on the offscreen device: the frame surface follows the frame
// size, a new frame's pixels reach it, a pause holds it and the end of the video frees it.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "buffer/buffer_table.h"
#include "extension/platform/platform.h"
#include "gfx/surface_buffer.h"
#include "gfx/textures/gfx_fixture.h"
#include "vm/arrays.h"
#include "vm/builtins.h"

namespace {

struct StandInPlayer {
  VideoPlayerState state;
  VideoFrame next = VideoFrame::New;
  int pumps = 0;
  uint8_t red = 0;
  // Rows handed over as strips after the frame is written, then the rows scribbled on.
  std::vector<std::pair<int32_t, int32_t>> strips;
  bool scribble = false;
};
StandInPlayer* g_Player = nullptr;

class VideoDrawTest : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    Buffer_ResetTable();
    Surface_InstallBufferHooks();
    vm::Builtin_Reset();
    PlatformFunctions_Register();
    g_Player = &player_;
    VideoPlayerHooks h;
    h.player = [] { return g_Player ? &g_Player->state : nullptr; };
    h.pump = [](uint8_t* rgba, int32_t width, int32_t height, void (*rows)(void*, int32_t, int32_t), void* context) {
      ++g_Player->pumps;
      if (g_Player->next == VideoFrame::New)
        for (int32_t i = 0; i < width * height; ++i) {
          rgba[i * 4] = g_Player->red, rgba[i * 4 + 1] = uint8_t(i * 10), rgba[i * 4 + 2] = 200, rgba[i * 4 + 3] = 255;
        }
      for (const auto& [y, n] : g_Player->strips) rows(context, y, n);
      if (g_Player->scribble)
        for (int32_t i = 0; i < width * height; ++i) rgba[i * 4] = 0xEE;
      return g_Player->next;
    };
    Platform_SetVideoHooks(h);
  }
  void TearDown() override {
    Platform_SetVideoHooks(VideoPlayerHooks{});
    Platform_ResetVideoDraw();
    g_Player = nullptr;
    vm::Builtin_Reset();
    Buffer_SetSurfaceHooks(BufferSurfaceHooks{});
    Buffer_ResetTable();
    GfxTest::TearDown();
  }
  // video_draw's status and surface id.
  static std::pair<double, int32_t> Draw() {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind("video_draw", &id));
    RValue r;
    RValue_SetUndefined(&r);
    vm::Builtin_Get(id)->function(r, nullptr, nullptr, 0, nullptr);
    RValue status, surface;
    RValue_SetUndefined(&status);
    RValue_SetUndefined(&surface);
    EXPECT_TRUE(vm::Array_GetElementValue(&status, &r, nullptr, 0, false, false));
    EXPECT_TRUE(vm::Array_GetElementValue(&surface, &r, nullptr, 1, false, false));
    RValue_Free(&r);
    return {status.val, int32_t(uint32_t(uint64_t(surface.v64)))};
  }
  StandInPlayer player_;
};

TEST_F(VideoDrawTest, FrameSurfaceFollowsThePlayer) {
  player_.state.state = 2;
  player_.state.frameWidth = 4, player_.state.frameHeight = 2;
  player_.red = 90;
  const auto [status, surface] = Draw();
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(Surface_Exists(surface));
  EXPECT_EQ(Surface_GetWidth(surface), 4);
  EXPECT_EQ(Surface_GetHeight(surface), 2);
  test_support::Image image = ReadSurface(surface);
  EXPECT_EQ(image.At(0, 0), 0xFFC80000u | 90u);
  EXPECT_EQ(image.At(3, 1), 0xFFC80000u | (70u << 8) | 90u);

  // Paused: the same surface, nothing decoded.
  player_.state.state = 5;
  EXPECT_EQ(Draw(), std::make_pair(0.0, surface));
  EXPECT_EQ(player_.pumps, 1);
  // Playing with nothing new due: the old frame stays.
  player_.state.state = 2;
  player_.next = VideoFrame::Same;
  player_.red = 10;
  EXPECT_EQ(Draw(), std::make_pair(0.0, surface));
  EXPECT_EQ(ReadSurface(surface).At(0, 0), 0xFFC80000u | 90u);
  // A new size gives a new surface of that size.
  player_.next = VideoFrame::New;
  player_.state.frameWidth = 2;
  const auto [status2, resized] = Draw();
  EXPECT_EQ(status2, 0);
  EXPECT_EQ(Surface_GetWidth(resized), 2);
  EXPECT_EQ(ReadSurface(resized).At(0, 0), 0xFFC80000u | 10u);
  // No frame at all: no surface answered.
  player_.next = VideoFrame::None;
  EXPECT_EQ(Draw(), std::make_pair(-1.0, -1));
  // Closed, then gone: the frame surface is freed.
  player_.state.state = 9;
  EXPECT_EQ(Draw(), std::make_pair(-1.0, -1));
  EXPECT_FALSE(Surface_Exists(resized));
  g_Player = nullptr;
  EXPECT_EQ(Draw(), std::make_pair(-1.0, -1));
}

// Strips handed over in order are uploaded as they come (rows changed after their hand-over do
// not reach the surface); rows not handed over, or handed out of order, go up after the pump.
TEST_F(VideoDrawTest, StripsGoUpAsTheyComeAndTheRestAfter) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> strips;
    bool scribble;
    uint32_t top, bottom;  // red of rows 0 and 3
  };
  const Case cases[] = {
      {{{0, 2}, {2, 2}}, true, 90, 90},   // all in order: nothing uploaded again
      {{{0, 1}}, true, 90, 0xEE},         // the rest from the buffer as left
      {{{2, 2}, {0, 2}}, false, 90, 90},  // out of order: the whole frame after
      {{}, false, 90, 90},
  };
  player_.state.state = 2;
  player_.state.frameWidth = 3, player_.state.frameHeight = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.strips));
    player_.red = 90;
    player_.strips = c.strips;
    player_.scribble = c.scribble;
    const auto [status, surface] = Draw();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(Surface_Exists(surface));
    const test_support::Image image = ReadSurface(surface);
    EXPECT_EQ(image.At(1, 0) & 0xFF, c.top);
    EXPECT_EQ(image.At(1, 3) & 0xFF, c.bottom);
  }
}

}  // namespace
