// Sprites loaded at run time from the save area, the bundle and "data:" addresses, on an
// offscreen device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/text_utils.h"
#include "file/loadsave.h"
#include "gfx/bitmap.h"
#include "gfx/textures/gfx_fixture.h"
#include "platform/os/fs.h"
#include "sprite/sprite.h"
#include "support/image_check.h"

namespace {

using test_support::Image;

class SpriteLoadTest : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    Sprite_FreeAll();
    char pattern[] = "/tmp/sprite_load_XXXXXX";
    root_ = mkdtemp(pattern);
    program_ = root_ + "/prog/";
    save_ = root_ + "/save/";
    for (const std::string& d : {program_, save_}) ASSERT_TRUE(os::CreateDirectories(d).ok());
    LoadSave_SetProgramFolder(program_.c_str());
    LoadSave_SetSaveArea(save_.c_str());
    LoadSave_SetSandboxOff(false);
  }
  void TearDown() override {
    Sprite_FreeAll();
    (void)os::DeleteTree(root_);
    LoadSave_SetProgramFolder(nullptr);
    LoadSave_SetSaveArea(nullptr);
    gfx_test::GfxTest::TearDown();
  }
  std::string PngBytes(const Image& image) {
    const std::string path = root_ + "/tmp.png";
    EXPECT_TRUE(test_support::WritePng(path, image));
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static void Fill(Image* image, int x0, int w, uint32_t rgba) {
    for (int y = 0; y < image->height; ++y)
      for (int x = x0; x < x0 + w; ++x)
        for (int c = 0; c < 4; ++c) image->pixels[size_t(y * image->width + x) * 4 + size_t(c)] = uint8_t(rgba >> (8 * c));
  }
  static uint32_t Pixel(const CSprite* s, int frame, int x, int y) {
    const CBitmap32* b = s->frameBitmaps.at(size_t(frame));
    return b->pixels[size_t(y) * size_t(b->width) + size_t(x)];
  }
  std::string root_, program_, save_;
};

TEST_F(SpriteLoadTest, StripIsCutLeftToRight) {
  Image strip = test_support::SolidImage(256, 64, 0xFF000000);
  const uint32_t colours[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF808080};
  for (int k = 0; k < 4; ++k) Fill(&strip, k * 64, 64, colours[k]);
  Put(program_ + "strip.png", PngBytes(strip));

  const int32_t four = Sprite_Add("strip.png", 4, false, false, 3, 5);
  ASSERT_GE(four, 0);
  const CSprite* s = Sprite_Data(four);
  ASSERT_EQ(s->frameCount, 4);
  EXPECT_EQ(s->width, 64);
  EXPECT_EQ(s->height, 64);
  EXPECT_EQ(s->xorigin, 3);
  EXPECT_EQ(s->yorigin, 5);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(s->frameBitmaps[size_t(k)]->width, 64);
    EXPECT_EQ(Pixel(s, k, 10, 10), colours[k]) << k;
  }
  EXPECT_GE(s->GetFrameTexture(0), 0);
  EXPECT_EQ(Sprite_Find(("__newsprite" + std::to_string(four)).c_str()), four);

  const int32_t one = Sprite_Add("strip.png", 0, false, false, 0, 0);
  ASSERT_GE(one, 0);
  EXPECT_EQ(Sprite_Data(one)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(one)->width, 256);

  // More frames than columns would be millions of empty frames: refused.
  const int32_t before = Sprite_Count();
  EXPECT_EQ(Sprite_Add("strip.png", 257, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_Count(), before);
}

TEST_F(SpriteLoadTest, RemoveBackVersusKeepAlpha) {
  Image image = test_support::SolidImage(4, 4, 0xFF102030);
  Fill(&image, 1, 1, 0x80FFFFFF);  // a half-transparent column
  Put(program_ + "a.png", PngBytes(image));

  const CSprite* removed = Sprite_Data(Sprite_Add("a.png", 1, true, false, 0, 0));
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(Pixel(removed, 0, 0, 0) >> 24, 0u);  // the corner colour is transparent
  EXPECT_TRUE(removed->transparent);

  const CSprite* kept = Sprite_Data(Sprite_Add("a.png", 1, false, false, 0, 0));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Pixel(kept, 0, 0, 0), 0xFF102030u);
  EXPECT_EQ(Pixel(kept, 0, 1, 0) >> 24, 0x80u);
}

TEST_F(SpriteLoadTest, FailuresTakeTheSlotBack) {
  Put(program_ + "junk.png", "not an image at all");
  Put(program_ + "short.blob", std::string("\x13\xAB\xA1\x5C\0\0\0\x02\0\0\x02\0\0", 13));
  const int32_t before = Sprite_Count();
  for (const char* name : {"missing.png", "junk.png", "short.blob", "data:abc", "data:image/png;base64,AAAA"}) {
    EXPECT_EQ(Sprite_Add(name, 1, false, false, 0, 0), -1) << name;
    EXPECT_EQ(Sprite_Count(), before) << name;
    EXPECT_EQ(Sprite_Find(("__newsprite" + std::to_string(before)).c_str()), -1) << name;
  }
  EXPECT_EQ(Sprite_Add(nullptr, 1, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_AddFromFile("missing.png", 1, 0, 0, 0), -1);

  Put(program_ + "ok.png", PngBytes(test_support::SolidImage(2, 2, 0xFF0000FF)));
  const int32_t index = Sprite_Add("ok.png", 1, false, false, 0, 0);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Sprite_Replace(index, "junk.png", 1, false, false, 0, 0), 0);
  EXPECT_EQ(Sprite_Replace(index + 100, "ok.png", 1, false, false, 0, 0), 0);
  // A deleted slot stays empty.
  Sprite_Delete(index);
  EXPECT_EQ(Sprite_Replace(index, "ok.png", 1, false, false, 0, 0), 0);
  EXPECT_EQ(Sprite_Data(index), nullptr);
}

TEST_F(SpriteLoadTest, DataAddressesAndBlobs) {
  const std::string png = PngBytes(test_support::SolidImage(3, 2, 0xFF00FF00));
  std::string text(base64_encoded_size(png.size()) + 1, '\0');
  ASSERT_TRUE(base64_encode(png.data(), png.size(), text.data(), text.size()));
  text.resize(std::strlen(text.c_str()));
  const int32_t index = Sprite_Add(("data:image/png;base64," + text).c_str(), 1, false, false, 0, 0);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Sprite_Data(index)->width, 3);
  EXPECT_EQ(Pixel(Sprite_Data(index), 0, 2, 1), 0xFF00FF00u);

  // A 2x2 engine blob: the pixels start at the buffer's first byte.
  std::string blob("\x13\xAB\xA1\x5C\0\0\0\x02\0\0\x02\0\0", 13);
  blob.resize(16, '\x7F');
  Put(program_ + "b.bin", blob);
  const int32_t b = Sprite_Add("b.bin", 1, false, false, 0, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(Sprite_Data(b)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(b)->width, 2);
  EXPECT_EQ(Sprite_Data(b)->height, 2);

  int32_t w = 0, h = 0;
  std::string huge("\x13\xAB\xA1\x5C\0\0\0\xFF\xFF\x00\x01\0\0", 13);
  huge.resize(1 << 20);
  EXPECT_FALSE(SpriteImage_BlobSize(reinterpret_cast<const uint8_t*>(huge.data()), uint32_t(huge.size()), &w, &h));
}

TEST_F(SpriteLoadTest, SaveAreaBeatsTheBundle) {
  Put(program_ + "same.png", PngBytes(test_support::SolidImage(1, 1, 0xFF0000FF)));
  Put(save_ + "same.png", PngBytes(test_support::SolidImage(2, 1, 0xFFFF0000)));
  const int32_t index = Sprite_Add("same.png", 1, false, false, 0, 0);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Sprite_Data(index)->width, 2);
  const int32_t file = Sprite_AddFromFile("same.png", 2, 1, 0, 0);
  ASSERT_GE(file, 0);
  EXPECT_EQ(Sprite_Data(file)->frameCount, 2);
  EXPECT_EQ(Sprite_Data(file)->collisionKind, 1);
}

}  // namespace
