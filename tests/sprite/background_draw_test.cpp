// Backgrounds made from pixels and regenerated from their texture page, on a real (offscreen) device.
#include <gtest/gtest.h>

#include <cstdarg>

#include "core/log_console.h"
#include "gfx/bitmap.h"
#include "gfx/device/device.h"
#include "gfx/textures/gfx_fixture.h"
#include "sprite/background/background.h"

namespace {

// Collects console output for as long as it lives. The destructor sets the sink to null and
// doesn't restore an earlier one, so two of these must not overlap.
class Lines : public DebugSink {
 public:
  Lines() { LogConsole_SetMirrorSink(this); }
  ~Lines() override { LogConsole_SetMirrorSink(nullptr); }
  void Output(const char* format, ...) override {
    char text[4096];
    va_list args;
    va_start(args, format);
    // A single message is cut at 4095 characters, while the joined text has no limit.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    all += text;
  }
  std::string all;
};

using BackgroundTest = gfx_test::GfxTest;

}  // namespace

TEST_F(BackgroundTest, OversizedImageBecomesARedPlaceholder) {
  const int32_t saved = Graphics_Device().maxTextureSize;
  // The limit is lowered so that 5000 pixels are too wide on whatever device runs this. It is
  // restored straight after the call, ahead of the ASSERT lines that could leave the test early.
  Graphics_Device().maxTextureSize = 4096;
  std::vector<uint32_t> pixels(5000 * 10, 0xFF00FF00u);
  Lines out;
  CBackground b;
  EXPECT_TRUE(b.CreateFromPixels(reinterpret_cast<const uint8_t*>(pixels.data()), 5000, 10, false, false, true, true));
  Graphics_Device().maxTextureSize = saved;
  EXPECT_NE(out.all.find("Error creating background: image width or height exceeds maximum texture size of 4096\n"),
            std::string::npos)
      << out.all;
  // Only the side that is too long is cut: 5000 becomes 4096 and the height of 10 stays.
  EXPECT_EQ(b.width, 4096);
  EXPECT_EQ(b.height, 10);
  ASSERT_NE(b.bitmap, nullptr);
  EXPECT_EQ(b.bitmap->width, 4096);
  // The input was 0xFF00FF00, so the picture was replaced and not cropped. Red is the low byte of
  // a pixel.
  EXPECT_EQ(b.bitmap->pixels[123], 0xFF0000FFu);
  EXPECT_GE(b.texture, 0);
  ASSERT_NE(b.pageEntry, nullptr);
  EXPECT_TRUE(b.ownsEntry);
  EXPECT_EQ(b.pageEntry->frameWidth, 4096);
  EXPECT_EQ(b.pageEntry->texture, b.texture);
}

TEST_F(BackgroundTest, GenerateBitmapDataAtHalfSizeDrawsAtFullSize) {
  // A 16 x 8 image stored at half size (8 x 4) on a 32 x 32 page, trimmed by 2 pixels on the left.
  std::vector<uint32_t> page(32 * 32, 0);
  // Each pixel holds x * 10 + y of its place in the image, so a value read later tells where it
  // came from. The image starts at (10, 4) on the page.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) page[size_t(4 + y) * 32 + size_t(10 + x)] = 0xFF000000u | uint32_t(x * 10 + y);
  const int32_t id = Texture_CreateFromBuffer(32, 32, reinterpret_cast<const uint8_t*>(page.data()),
                                              uint32_t(page.size() * 4), 6);
  ASSERT_GE(id, 0);
  TexturePageEntry e{};
  e.sourceX = 10, e.sourceY = 4, e.sourceWidth = 8, e.sourceHeight = 4;
  // The crop is 16 wide for 8 stored pixels, a scale of 2. Offsets and frame sizes are therefore
  // halved in the bitmap: offset 4 becomes 2, and the 20 x 8 frame becomes 10 x 4.
  e.offsetX = 4, e.offsetY = 0, e.cropWidth = 16, e.cropHeight = 8;
  e.frameWidth = 20, e.frameHeight = 8;
  e.texture = int16_t(id);
  CBackground b;
  b.pageEntry = &e;
  ASSERT_TRUE(b.GenerateBitmapData());
  ASSERT_NE(b.bitmap, nullptr);
  EXPECT_EQ(b.bitmap->width, 10);
  EXPECT_EQ(b.bitmap->height, 4);
  EXPECT_EQ(b.bitmap->pixels[0], 0u);                          // the trimmed column
  EXPECT_EQ(b.bitmap->pixels[2], 0xFF000000u);                 // source (0, 0) at x offset 4 / 2
  EXPECT_EQ(b.bitmap->pixels[1 * 10 + 5], 0xFF000000u | 31u);  // source (3, 1)
  // The borrowed entry is replaced by one that the background owns. The new entry covers the 10
  // stored pixels with a crop of 20, so drawing still doubles them.
  ASSERT_NE(b.pageEntry, &e);
  EXPECT_TRUE(b.ownsEntry);
  EXPECT_EQ(b.pageEntry->sourceWidth, 10);
  EXPECT_EQ(b.pageEntry->cropWidth, 20);
  EXPECT_EQ(b.pageEntry->frameWidth, 20);
  EXPECT_EQ(b.pageEntry->frameHeight, 8);
  EXPECT_FALSE(b.GenerateBitmapData());  // a bitmap is there already

  // A source wider than its crop: scale 1, not a division by zero.
  TexturePageEntry wide = e;
  // A crop of 4 over a source of 8 is 0 in whole numbers. With scale 1 the bitmap takes the full
  // frame width of 20.
  wide.cropWidth = 4;
  CBackground c;
  c.pageEntry = &wide;
  ASSERT_TRUE(c.GenerateBitmapData());
  EXPECT_EQ(c.bitmap->width, 20);
}
