// The texture table: slots, UV extents, page-entry handles and fallback lending.
#include "gfx/bitmap.h"
#include "gfx_fixture.h"
#include "tgin_builder.h"

namespace gfx_test {
namespace {

TEST_F(GfxTest, FreedRunTimeSlotsAreReusedAndPagesKeepTheirs) {
  // The second texture takes the slot after a, so a new id equal to a can only come from reuse.
  const int32_t a = Solid(2, 2), b = Solid(2, 2);
  ASSERT_GE(a, 0);
  Texture_Free(a);
  // The entry of a freed id can still be looked up; it just has no device texture.
  EXPECT_EQ(Texture_Entry(a)->device, nullptr);
  EXPECT_EQ(Solid(4, 4), a) << "the freed id is taken again";
  EXPECT_NE(b, a);

  const int32_t page = Texture_CreatePage(nullptr, 0);
  // A page index ties the slot to a page of the data file. Page entries refer to the texture by
  // id, so giving the slot to another texture would make them draw the wrong image.
  Texture_Entry(page)->pageIndex = 3;
  Texture_Free(page);
  EXPECT_EQ(Texture_Entry(page)->inUse, 1) << "a data-file page keeps its slot for a reload";
  EXPECT_NE(Solid(2, 2), page);
}

TEST_F(GfxTest, UVExtentsAndPageEntryHandles) {
  const int32_t id = Texture_AdoptDevice(Graphics_CreateTexture(128, 128, 1, 0, 6), 128, 128);
  // The logical width is made smaller than the device texture, giving a UV extent of 100 / 128 =
  // 0.78125.
  Texture_Entry(id)->width = 100;
  EXPECT_FLOAT_EQ(Texture_GetUVWidth(id), 0.78125f);
  EXPECT_FLOAT_EQ(Texture_GetUVWidth(-1), 1.0f);

  TexturePageEntry entry{0, 0, 100, 100, 0, 0, 100, 100, 100, 100, int16_t(id)};
  const int64_t handle = TexturePageEntry_Handle(&entry);
  // Handles lie above 16384, which keeps them apart from texture ids, so Texture_GetUVWidth can
  // take either one in the same argument.
  EXPECT_GT(handle, 16384);
  EXPECT_EQ(TexturePageEntry_Handle(&entry), handle) << "one handle per entry";
  EXPECT_EQ(TexturePageEntry_FromHandle(handle), &entry);
  EXPECT_FLOAT_EQ(Texture_GetUVWidth(handle), 0.78125f);
  // Numbers that are neither ids nor issued handles name nothing (never an address).
  for (int64_t value : {int64_t(5000), handle + 1, int64_t(reinterpret_cast<intptr_t>(&entry)), int64_t(-7)}) {
    EXPECT_EQ(TexturePageEntry_FromHandle(value), nullptr) << value;
    EXPECT_FLOAT_EQ(Texture_GetUVHeight(value), 1.0f) << value;
  }
}

TEST_F(GfxTest, BufferOfAnotherSizeIsDecodedAsAnImage) {
  // The two rows differ in colour, so the pixel read at (0,1) also proves the row order.
  const uint32_t pixels[6] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
  std::vector<uint8_t> png;
  const char* failed = nullptr;
  ASSERT_TRUE(PNG_EncodeRGBA(pixels, 3, 2, &png, &failed));
  // Raw pixels for 7 x 5 would be 140 bytes. The data has another length, so it is decoded as an
  // image.
  const int32_t id = Texture_CreateFromBuffer(7, 5, png.data(), uint32_t(png.size()), 6);
  ASSERT_GE(id, 0);
  const TextureEntry* e = Texture_Entry(id);
  EXPECT_EQ(e->width, 7) << "the size asked for stays the logical size";
  EXPECT_EQ(e->deviceWidth, 3) << "the device size is the decoded one";
  EXPECT_EQ(Pixel(e->device, 0, 1), 0xFF00FF00u);
  // Ten bytes are too few for 2 x 2 raw pixels, which need 16, and they cut the PNG off inside its
  // header.
  EXPECT_EQ(Texture_CreateFromBuffer(2, 2, png.data(), 10, 6), -1) << "neither pixels nor an image";
}

// A dynamic group whose one page has no pixels yet, drawn through its page entry.
class FallbackTest : public GfxTest {
 protected:
  // The page has to exist before the group is mapped, because the chunk names pages by number and
  // TextureGroups_MapPages turns those numbers into texture ids: page 0 becomes page_.
  void SetUp() override {
    GfxTest::SetUp();
    page_ = Texture_CreatePage(nullptr, 0);
    Texture_Entry(page_)->pageIndex = 0;
    const TginImage tgin = BuildTgin({{"dyn", "", ".png", 1, {0}}});
    ASSERT_EQ(TextureGroups_Load(tgin.bytes.data(), tgin.bytes.size(), tgin.bytes.data() + tgin.body, tgin.length,
                                 nullptr),
              TginResult::Read);
    TextureGroups_MapPages(&page_, 1);
    entry_ = {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(page_)};
  }
  int32_t page_ = -1;
  TexturePageEntry entry_{};
};

TEST_F(FallbackTest, NonResidentPageDrawsWithFallbackAndOneRequestStaysPending) {
  const int32_t fallback = Solid(2, 2, 0xFF00FF00);
  // The image list keeps the pointer, as the comparison with &fb shows, so fb has to live until
  // the draws are done.
  TexturePageEntry fb{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, int16_t(fallback)};
  EmbeddedImages_Add("sys_fallbacktexture_v2", &fb);
  Texture_FindFallback();
  ASSERT_EQ(Texture_FallbackImage(), &fb) << "names are matched by containment";

  // Each draw must succeed although the page itself has no pixels.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(TexturePageEntry_DrawExt(&entry_, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1));
  const std::vector<Captured> drawn = Take();
  ASSERT_FALSE(drawn.empty());
  for (const Captured& c : drawn) EXPECT_EQ(c.texture, Texture_GetDevice(fallback));
  // The page is marked as using a lent texture and still counts as not resident. Without that
  // difference the pending load would look finished.
  EXPECT_EQ(Texture_Entry(page_)->shared, 1);
  EXPECT_FALSE(Texture_IsResident(page_));
  EXPECT_EQ(TextureLoader_Counts().groupRequests, 1) << "repeated draws queue nothing more";
  EXPECT_EQ(TextureLoader_Counts().textureRequests, 1);
  EXPECT_EQ(TextureGroup_GetStatus(0), 1) << "Loading";
}

TEST_F(FallbackTest, WithoutResidentFallbackNothingIsLent) {
  EXPECT_EQ(Texture_Get(page_), nullptr);
  EXPECT_FALSE(TexturePageEntry_Draw(&entry_, 0, 0));
  // This fallback is found by its name, but it is a page without pixels too, so there is no device
  // texture to lend.
  TexturePageEntry fb{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, int16_t(Texture_CreatePage(nullptr, 0))};
  EmbeddedImages_Add("fallbacktexture", &fb);
  Texture_FindFallback();
  EXPECT_EQ(Texture_Get(page_), nullptr) << "the fallback itself is not resident";
}

}  // namespace
}  // namespace gfx_test
