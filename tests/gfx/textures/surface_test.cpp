// Surfaces and the surface target stack.
#include "gfx_fixture.h"
#include "image/bitmap.h"

namespace gfx_test {
namespace {

TEST_F(GfxTest, SameSurfaceTwiceBindsOnceAndNeedsTwoResets) {
  const int32_t s = Surface_Create(16, 16, -1, 6);
  ASSERT_GE(s, 0);
  // Indices are compared with this starting value, not with zero, since the fixture may already
  // hold a target.
  const int index = Graphics_RenderTargetIndex();
  ASSERT_TRUE(Surface_SetTarget(0, s, -1));
  ASSERT_TRUE(Surface_SetTarget(0, s, -1));
  EXPECT_EQ(Graphics_RenderTargetIndex(), index + 1) << "the second set does not rebind";
  EXPECT_TRUE(Surface_IsInTargetStack(s));
  EXPECT_TRUE(Surface_ResetTarget());
  // The first reset only takes off the repeated entry, so the device binding stays until the
  // second one.
  EXPECT_EQ(Graphics_RenderTargetIndex(), index + 1);
  EXPECT_TRUE(Surface_ResetTarget());
  EXPECT_EQ(Graphics_RenderTargetIndex(), index);
  EXPECT_FALSE(Surface_ResetTarget());
  EXPECT_EQ(device_test::Errors(), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
}

TEST_F(GfxTest, StackLimits) {
  const int32_t s = Surface_Create(8, 8, -1, 6);
  // Repeating one surface uses a single device entry, which lets this loop fill the surface stack
  // without meeting the smaller device limit.
  for (int i = 0; i < kSurfaceStackSize; ++i) ASSERT_TRUE(Surface_SetTarget(0, s, -1)) << i;
  EXPECT_FALSE(Surface_SetTarget(0, s, -1));
  // This message starts with a capital and the device's one below does not; the exact text shows
  // which of the two stacks refused.
  EXPECT_EQ(device_test::Errors(),
            "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
  while (Surface_StackDepth() > 0) Surface_ResetTarget();

  // Different surfaces rebind every time and run into the device's 9-entry stack first.
  device_test::Errors().clear();
  // The number of free device entries depends on what the frame already has bound.
  const int base = Graphics_RenderTargetIndex();
  int ok = 0;
  // Ten attempts are more than the device can take, so the loop leaves through the break.
  for (int i = 0; i < 10; ++i) {
    const int32_t t = Surface_Create(8, 8, -1, 6);
    if (!Surface_SetTarget(0, t, -1)) break;
    ++ok;
  }
  // The highest usable index is 8. With a base of 0 eight surfaces fit, with a base of 1 seven.
  EXPECT_EQ(ok, 8 - base) << "every device entry above the frame's base";
  EXPECT_EQ(device_test::Errors(),
            "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
  while (Surface_StackDepth() > 0) Surface_ResetTarget();
}

TEST_F(GfxTest, ResizeWaitsForTheResetAndKeepsTheId) {
  const int32_t s = Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(Surface_SetTarget(0, s, -1));
  // While the surface is on the stack the call returns false; the new size is checked after asking
  // again once the reset is done.
  EXPECT_FALSE(Surface_Resize(s, 20, 10));
  EXPECT_EQ(device_test::Errors(),
            "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
            "surface stack.");
  ASSERT_TRUE(Surface_ResetTarget());
  EXPECT_TRUE(Surface_Resize(s, 20, 10));
  EXPECT_EQ(Surface_GetWidth(s), 20);
  EXPECT_EQ(Surface_GetHeight(s), 10);
}

TEST_F(GfxTest, BadSizesLeaveNoRecord) {
  // Negative, zero and 1048576 pixels wide: each must give -1 and not a surface id.
  for (int size : {-1, 0, 1 << 20}) {
    EXPECT_EQ(Surface_Create(size, 8, -1, 6), -1) << size;
  }
  // A third argument of -1 asks for a new id, while any other value names an existing surface to
  // create again.
  EXPECT_EQ(Surface_Create(8, 8, 12345, 6), -1) << "re-creating an id that does not exist";
  Surface_SetDepthEnabled(false);
  const int32_t s = Surface_Create(8, 8, -1, 6);
  Surface_SetDepthEnabled(true);
  EXPECT_EQ(Surface_Get(s)->depthTexture, -1);
  // A record left by one of the failed calls would sit just below the id handed out next, so that
  // slot is looked up.
  EXPECT_EQ(Surface_Get(s - 1), nullptr) << "failed creations left nothing behind";
}

TEST_F(GfxTest, ScreenshotOverTheEdgeIsZeroOutside) {
  const int32_t s = Surface_Create(16, 8, -1, 6);
  ASSERT_TRUE(Surface_SetTarget(0, s, -1));
  Graphics_Clear(0xFF0000FF, 0, kClearColour, 1);
  ASSERT_TRUE(Surface_ResetTarget());
  // The area covers x 6 to 25 of a surface 16 wide. Image columns 0 to 9 come from surface columns
  // 6 to 15, and columns 10 to 19 lie outside.
  TBitmap* image = GR_Surface_Screenshot_Part(s, 6, 0, 20, 8);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(device_test::Output().find(
                "Trying to grab data from outside surface bounds: x = 6, y = 0, w = 20, h = 8\n"),
            std::string::npos);
  uint8_t* row = nullptr;
  int pitch = 0;
  const uint8_t* p = image->Lock(0, &row, &pitch);
  uint32_t inside = 0, outside = 1;
  // Column 9 is the last one inside and column 10 the first outside, so an offset wrong by one
  // shows here.
  memcpy(&inside, p + 9 * 4, 4);
  memcpy(&outside, p + 10 * 4, 4);
  EXPECT_EQ(inside, 0xFF0000FFu);
  for (int x = 10; x < 20; ++x) {
    // Checks the last row, which also depends on the pitch covering the full 20 columns asked for.
    memcpy(&outside, p + 7 * pitch + x * 4, 4);
    EXPECT_EQ(outside, 0u) << x;
  }
  // The caller owns the returned bitmap.
  delete image;
  EXPECT_EQ(GR_Surface_Screenshot_Part(s, 1000, 1000, 4, 4), nullptr);
  // 2^30 x 4 pixels of 4 bytes come to 2^34 bytes, more than 32 bits can count, so the request
  // must end in null.
  EXPECT_EQ(GR_Surface_Screenshot_Part(s, 0, 0, 1 << 30, 4), nullptr);
}

}  // namespace
}  // namespace gfx_test
