// 32-bit bitmaps, PNG writing into the save area and BMP images.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "gfx/bitmap.h"
#include "gfx_fixture.h"
#include "image/bitmap.h"
#include "image/image.h"
#include "support/temp_dir.h"

namespace gfx_test {
namespace {

// Checks images on their way out of and into memory: surfaces and the screen saved as PNG, 32-bit
// bitmaps and BMP bytes. The fixture points the save area at a temporary folder, and Load reads a
// saved file back through that area and decodes it, so a test can compare it with the pixels on
// the device. The Bitmap tests need neither folder nor device fixture and work on buffers in
// memory.
class ImageTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    std::string pattern = test_temp::Path("gfx_images_XXXXXX");
    root_ = mkdtemp(pattern.data());
    LoadSave_SetSaveArea((root_ + "/").c_str());
  }
  void TearDown() override {
    LoadSave_SetSaveArea(nullptr);
    std::string cmd = "rm -rf '" + root_ + "'";
    [[maybe_unused]] int r = system(cmd.c_str());
    GfxTest::TearDown();
  }
  // Decodes a PNG written into the save area.
  test_support::Image Load(const char* name) {
    uint32_t size = 0;
    uint8_t* bytes = LoadSave_ReadSaveFile(name, &size);
    test_support::Image image;
    EXPECT_NE(bytes, nullptr) << name;
    // An empty image is returned after the failure is recorded, so the caller's comparison still
    // runs.
    if (!bytes) return image;
    int w = 0, h = 0;
    const uint8_t* pixels = ReadPNG(bytes, size, &w, &h, false);
    // The pixels are copied before ReadPNG_Free, so the image does not depend on the decoder's
    // storage.
    if (pixels) image = {w, h, std::vector<uint8_t>(pixels, pixels + size_t(w) * size_t(h) * 4)};
    ReadPNG_Free();
    MemoryManager::Free(bytes);
    return image;
  }
  std::string root_;
};

TEST_F(ImageTest, SurfaceWrittenAsPngDecodesToTheSamePixels) {
  const int32_t s = Surface_Create(24, 12, -1, 6);
  ASSERT_TRUE(Surface_SetTarget(0, s, -1));
  // The alpha of 0x80 stays around the rectangle, so the comparison also covers translucent
  // pixels.
  Graphics_Clear(0x80402010, 0, kClearColour, 1);
  Primitive_DrawRectangle(0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, false, 2, 2, 9, 5);
  ASSERT_TRUE(Surface_ResetTarget());
  // The test never creates the shots folder, so saving has to make it.
  ASSERT_TRUE(Surface_SavePNG(s, "shots/surface.png")) << device_test::Output();
  EXPECT_TRUE(test_support::ImagesMatch(Load("shots/surface.png"), ReadSurface(s), 0, "surface_png"));
  EXPECT_EQ(Load("shots/surface.png").At(3, 3), 0xFF00FF00u);
}

TEST_F(ImageTest, ScreenTextureHookAndRefusedNames) {
  Graphics_SetRenderTarget(0, Graphics_ScreenTexture(), nullptr);
  Graphics_Clear(0xFF112233, 0, kClearColour, 1);
  // An id of -1 saves the screen texture instead of a surface.
  ASSERT_TRUE(Surface_SavePNG(-1, "screen.png"));
  EXPECT_TRUE(test_support::ImagesMatch(Load("screen.png"), Read(Graphics_ScreenTexture()), 0, "screen_png"));
  const uint32_t pixel = 0xFFFFFFFF;
  EXPECT_FALSE(write_png_file("../outside.png", &pixel, 1, 1)) << "the save area's sandbox refuses it";
  EXPECT_FALSE(write_png_file("bad.png", &pixel, 0, 1));
}

TEST(Bitmap, FilledCopiesBoundsAndResize) {
  // A size of 0 x 0 becomes 1 x 1. The colour comes in with red in the low byte and is stored
  // opaque with red and blue exchanged.
  std::unique_ptr<CBitmap32> filled(CBitmap32::CreateFilled(0, 0, 0x0000FF));
  EXPECT_EQ(filled->width, 1);
  EXPECT_EQ(filled->pixels[0], 0xFFFF0000u);

  std::unique_ptr<CBitmap32> b(CBitmap32::CreateFilled(4, 4, 0));
  for (int i = 0; i < 16; ++i) b->pixels[i] = uint32_t(i);  // all transparent
  float r[4] = {9, 9, 9, 9};
  b->GetOpaqueBounds(r);
  EXPECT_EQ(r[0] + r[1] + r[2] + r[3], 0.0f);
  // Column 3 of row 2 is the only opaque pixel. The bounds are inclusive, so left equals right and
  // top equals bottom.
  b->pixels[2 * 4 + 3] = 0xFF000000;
  b->GetOpaqueBounds(r);
  EXPECT_EQ(r[0], 3.0f);
  EXPECT_EQ(r[1], 2.0f);
  EXPECT_EQ(r[2], 3.0f);
  EXPECT_EQ(r[3], 2.0f);
  // Halving takes every second pixel without blending: target (1, 1) reads source (2, 2), index 2
  // * 4 + 2 = 10.
  b->Resize(2, 2);
  EXPECT_EQ(b->pixels[0], 0u);
  EXPECT_EQ(b->pixels[1], 2u);
  EXPECT_EQ(b->pixels[2], 8u);
  EXPECT_EQ(b->pixels[3], 10u);

  // After the resize b is 2 wide, and 1 + 2 = 3 runs past it. An object still comes back, so
  // callers have to look at valid.
  std::unique_ptr<CBitmap32> strip(CBitmap32::CreateStripFrame(*b, 1, 2, 2));
  EXPECT_FALSE(strip->valid) << "x + w past the source";
}

TEST(Bitmap, RemoveBackgroundUsesTheBottomLeftColour) {
  std::unique_ptr<CBitmap32> b(CBitmap32::CreateFilled(3, 2, 0x112233));
  b->pixels[1] = 0xFF0000FF;
  std::unique_ptr<TBitmap> image(b->ToImage());
  std::unique_ptr<CBitmap32> kept(CBitmap32::CreateFromImage(image.get(), 2, 0));
  EXPECT_EQ(kept->pixels[0] >> 24, 0xFFu) << "removeBack 2 removes nothing";
  std::unique_ptr<CBitmap32> cleared(CBitmap32::CreateFromImage(image.get(), 1, 0));
  EXPECT_EQ(cleared->pixels[0] >> 24, 0u);
  // The cleared pixel takes its neighbour's colour under alpha 0, so filtering across the edge
  // does not bring the background colour back.
  EXPECT_EQ(cleared->pixels[0] & 0xFFFFFF, 0x0000FFu) << "takes the colour of its opaque neighbour";
  EXPECT_EQ(cleared->pixels[1], 0xFF0000FFu);
}

TEST(Bitmap, BmpOfThreeByTwo) {
  const uint32_t pixels[6] = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112};
  uint32_t size = 0;
  uint8_t* bmp = Bitmap_MakeBmpImage(pixels, 3, 2, &size, 4);
  ASSERT_NE(bmp, nullptr);
  // A row is 3 * 3 = 9 bytes, padded to 12, so the size is 54 + 2 * 12 = 78. Byte 54 + 9 is the
  // first of the padding.
  EXPECT_EQ(size, 78u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[54], 0x0C) << "the bottom row first, low byte first";
  EXPECT_EQ(bmp[54 + 9], 0) << "padding";
  MemoryManager::Free(bmp);
}

}  // namespace
}  // namespace gfx_test
