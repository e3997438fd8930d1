// Frame begin and present headless, and the sleep pacing arithmetic on a fake clock.
#include "draw_fixture.h"
#include "gfx/device/frame.h"
#include "gfx/graphics.h"

namespace draw_test {
namespace {

// Runs whole frames, presents and sleep pacing with time under the test's control. FrameTest gives
// the pacing state two hooks: one reads g_Clock, the other records the requested sleep in g_Sleeps
// and moves the clock on by it. The hooks capture nothing, so both variables are file globals that
// SetUp sets again for each test. Tests then change pacing fields, present or wait, and compare
// counters, output text, pixels or the recorded sleeps.
int64_t g_Clock = 0;
std::vector<int64_t> g_Sleeps;

class FrameTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    FramePacing& p = Graphics_FramePacing();
    // Replaces the whole state, so the hooks must be set after this line or they would be lost.
    p = FramePacing{};
    p.now = [] { return g_Clock; };
    p.sleep = [](int64_t s) {
      g_Sleeps.push_back(s);
      g_Clock += s;
    };
    g_Clock = 1000000;
    g_Sleeps.clear();
  }
  void TearDown() override {
    // Takes the fake clock out again before the base fixture shuts down.
    Graphics_FramePacing() = FramePacing{};
    DrawTest::TearDown();
  }
};

TEST_F(FrameTest, FrameWrappersBracketOneFrame) {
  Graphics_FramePacing().timingMethod = 0;
  const uint64_t frame = Graphics_BatchFrame();
  Graphics_DrawOverlayMenuBar();  // no frame begun: nothing ends
  EXPECT_EQ(Graphics_BatchFrame(), frame);
  ASSERT_TRUE(Graphics_StartFrame());
  EXPECT_EQ(Graphics_FramePacing().frameBegun, 1);
  Sprite(Graphics_WhiteTexture());
  ASSERT_TRUE(Graphics_EndFrame(true));
  EXPECT_EQ(Graphics_BatchFrame(), frame + 1);
  EXPECT_EQ(Graphics_FramePacing().frameBegun, 0);
  EXPECT_EQ(Graphics_FramePacing().presentCount, 1);
  // -1 means no batch is pending: ending the frame drew the sprite, which nothing had flushed.
  EXPECT_EQ(Graphics_GetBatchInfo().pendingPrimitive, -1);
  ASSERT_TRUE(Graphics_StartFrame());
  ASSERT_TRUE(Graphics_EndFrame(false));  // paced, not presented
  EXPECT_EQ(Graphics_FramePacing().presentCount, 1);
  EXPECT_EQ(Graphics_PresentTime(), 0);
}

TEST_F(FrameTest, PresentCopiesTheScreenTextureToTheBackBuffer) {
  Graphics_FramePacing().timingMethod = 0;
  Graphics_BeginFrame();
  EXPECT_EQ(Graphics_TopRenderTarget().colour[0], Graphics_ScreenTexture());
  Graphics_Clear(0xFF2040C0, 0, kClearColour, 1);
  Quad(0xFF00FF00, 0.5f);  // whole screen green but the clear shows where the quad is not
  const test_support::Image screen = Read(Graphics_ScreenTexture());
  // Present is called directly here, so the flag is set by hand to what Graphics_EndFrame leaves.
  Graphics_FramePacing().frameBegun = 0;
  EXPECT_EQ(Graphics_Present(), 1);
  EXPECT_EQ(Graphics_FramePacing().presentCount, 1);
  const GraphicsDeviceGlobals& g = Graphics_Device();
  std::vector<uint8_t> back(size_t(g.backBufferWidth) * g.backBufferHeight * 4);
  ASSERT_TRUE(gpu::ReadPixels(0, 0, 0, g.backBufferWidth, g.backBufferHeight, back.data(), 0));
  ASSERT_EQ(screen.pixels.size(), back.size());
  EXPECT_EQ(screen.pixels, back);
  EXPECT_EQ(Graphics_TopRenderTarget().colour[0], Graphics_ScreenTexture()) << "targets restored";
}

TEST_F(FrameTest, DisplayResetCountdownDrawsWithoutPresenting) {
  Graphics_FramePacing().displayResetCountdown = 1;
  Graphics_Present();
  EXPECT_EQ(Graphics_FramePacing().presentCount, 0);
}

TEST_F(FrameTest, TimingMethodOneFallsBackOnceUntilAResize) {
  FramePacing& p = Graphics_FramePacing();
  p.syncInterval = 1;
  // Three presents give one message, because the fallback flag set by the first stays on.
  for (int i = 0; i < 3; ++i) {
    g_Clock += 1000;
    Graphics_Present();
  }
  const std::string message = "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n";
  EXPECT_EQ(device_test::Output(), message);
  EXPECT_TRUE(p.vsyncFallback);
  Graphics_ResizeWindow();
  EXPECT_FALSE(p.vsyncFallback);
  device_test::Output().clear();
  g_Clock += 1000;
  Graphics_Present();
  EXPECT_EQ(device_test::Output(), message);
}

TEST_F(FrameTest, SleepPacingArithmetic) {
  FramePacing& p = Graphics_FramePacing();
  p.syncInterval = 1;
  p.targetFrameRate = 50;  // F = 20,000
  const int64_t D = 16666;
  Graphics_VSyncWait();  // first call: no sleep owed yet, records the time
  ASSERT_EQ(g_Sleeps.size(), 1u);
  // Nothing has elapsed and the offset is still zero, so the wait is 18,500.
  EXPECT_EQ(g_Sleeps[0], 20000 - 1500);
  // 5,000 elapsed: sleep F - 1500 - elapsed + offset.
  p.vsyncFallback = false;
  // Read before the next wait, which may move the offset after using it.
  const int64_t offset = p.pacingOffset;
  EXPECT_LE(offset, D);
  EXPECT_GE(offset, -D);
  g_Clock += 5000;
  g_Sleeps.clear();
  Graphics_VSyncWait();
  ASSERT_EQ(g_Sleeps.size(), 1u);
  // 13,500 plus the offset.
  EXPECT_EQ(g_Sleeps[0], 20000 - 1500 - 5000 + offset);
  // A late frame does not sleep; the offset stays within one display period.
  g_Clock += 50000;
  g_Sleeps.clear();
  // Even with the offset at its upper bound the sum is negative: 20,000 - 1,500 - 50,000 + 16,666
  // = -14,834. The wait still answers 1.
  EXPECT_EQ(Graphics_VSyncWait(), 1);
  EXPECT_TRUE(g_Sleeps.empty());
  EXPECT_GE(p.pacingOffset, -D);
  EXPECT_LE(p.pacingOffset, D);
}

}  // namespace
}  // namespace draw_test
