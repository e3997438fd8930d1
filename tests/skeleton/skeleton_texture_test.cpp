// Page textures of skeleton sprites on a real (offscreen) device: the embedded page of a version-1
// block, and which textures a sprite frees with itself.
#include <gtest/gtest.h>

#include "game_builder.h"
#include "gfx/textures/gfx_fixture.h"
#include "skeleton/skeleton.h"
#include "skeleton_block_writer.h"
#include "skeleton_fixtures.h"

namespace {

class SkeletonTextureTest : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    Skeleton_Install();
  }
  static std::vector<uint8_t> Png() {
    tools::GameImage img;
    img.width = img.height = 4;
    img.rgba.assign(64, 255);
    std::vector<uint8_t> png;
    EXPECT_TRUE(tools::EncodePng(img, &png));
    return png;
  }
};

TEST_F(SkeletonTextureTest, EmbeddedPagesAreOwnedEntryPagesAreNot) {
  const std::vector<uint8_t> png = Png();
  tools::SkeletonBlock v1;
  v1.version = 1;
  v1.json = skeleton_test::Hero41();
  v1.atlas = skeleton_test::AtlasNew();
  v1.image = png;
  v1.imageWidth = v1.imageHeight = 4;
  const std::vector<uint8_t> b1 = tools::WriteSkeletonBlock(v1);
  auto* embedded = new CSkeletonSprite();
  std::string error;
  ASSERT_TRUE(Skeleton_BuildFromBlock(embedded, b1.data(), uint32_t(b1.size()), {}, &error)) << error;
  const int32_t own = embedded->GetAtlasPageTexture(0);
  ASSERT_GE(own, 0);
  ASSERT_NE(Texture_Entry(own), nullptr);
  EXPECT_TRUE(Texture_Entry(own)->inUse);
  EXPECT_EQ(embedded->atlas->pages[0]->width, 4);

  // A page that is one of the sprite's texture-page entries belongs to the texture page.
  const int32_t page = Texture_CreateFromImage(png.data(), uint32_t(png.size()));
  ASSERT_GE(page, 0);
  TexturePageEntry entry{};
  entry.texture = int16_t(page);
  tools::SkeletonBlock v2 = v1;
  v2.version = 2;
  v2.pages = {{4, 4}};
  const std::vector<uint8_t> b2 = tools::WriteSkeletonBlock(v2);
  auto* paged = new CSkeletonSprite();
  ASSERT_TRUE(Skeleton_BuildFromBlock(paged, b2.data(), uint32_t(b2.size()), {&entry}, &error)) << error;
  EXPECT_EQ(paged->GetAtlasPageTexture(0), page);

  delete paged;
  EXPECT_TRUE(Texture_Entry(page)->inUse);
  delete embedded;
  EXPECT_FALSE(Texture_Entry(own)->inUse);
  Texture_Free(page);
}

}  // namespace
