// The draw cores, vertices captured at the batch.
#include <cmath>
#include <functional>
#include <set>
#include <utility>

#include "gfx/projection.h"
#include "gfx_fixture.h"
#include "support/image_check.h"

namespace gfx_test {
namespace {

// Draws textures and page entries through the public calls and checks the vertices that reach the
// batch: corner positions, texture coordinates, colours and counts. A test issues its draws, then
// calls Take, which flushes before it collects, and reads the captured bytes as VertexTextured.
// Two quads of one texture can share a batch, six vertices each, so the second quad starts at
// v[6]. The subpixel test goes further and compares the rendered targets pixel by pixel.
TEST_F(GfxTest, TiledTextureCoversTheRegionWithOneFanPerTile) {
  const int32_t id = Solid(64, 64);
  ASSERT_TRUE(Texture_DrawTiled(id, true, true, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 0, 640, 480, 1));
  const std::vector<Captured> drawn = Take();
  // The first column starts at 10 - 64 = -54 and the last at -54 + 10 * 64 = 586, still left of
  // 640, which makes 11. The last row starts at -54 + 8 * 64 = 458, above 480, which makes 9.
  ASSERT_EQ(drawn.size(), 11u * 9u);
  for (const Captured& c : drawn) {
    EXPECT_EQ(c.primitive, 6);
    EXPECT_EQ(c.count, 4);
  }
  const VertexTextured* first = drawn.front().As<VertexTextured>();
  EXPECT_FLOAT_EQ(first[0].x, -54);
  EXPECT_FLOAT_EQ(first[0].y, -54);
  EXPECT_FLOAT_EQ(first[2].x, 10);
}

// Tiles smaller than a pixel of the target: the tiled draw sends only the tile under each pixel
// centre, and the target shows what drawing every tile shows. A 24 x 24 target views 112.8 room
// units a side (4.7 a pixel); the 2 x 3 tile of six colours would be 57 x 39 tiles, the page entry's
// tiled draw sends at most 26 x 26 and the texture's tiled draw over the same area the same.
TEST_F(GfxTest, TilesSmallerThanAPixelDrawOnlyWhatTheTargetShows) {
  const uint32_t texels[6] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00};
  const int32_t id = Texture_CreateFromBuffer(2, 3, reinterpret_cast<const uint8_t*>(texels), sizeof texels, 6);
  TexturePageEntry page{0, 0, 2, 3, 0, 0, 2, 3, 2, 3, int16_t(id)};
  // The images must match with a tolerance of 0 and hold exactly six colours, and blending between
  // texels would add others.
  RenderStateManager::SetTexFilterAll(false);
  const float side = 24 * 4.7f;
  auto draw = [&](const std::function<void()>& tiles) {
    GRTexture* target = Target(24, 24);
    Graphics_SetProjectionOrtho(0, 0, side, side, 0);
    Draw_SetTileView(-0.999f, -0.999f, side + 0.999f, side + 0.999f, true);
    Graphics_Clear(0xFF000000, 0, kClearColour, 1);
    tiles();
    size_t quads = 0;
    // Take flushes the waiting quads into the target, so it has to run before Read below. A quad
    // is six vertices in a triangle list (4) and four in a fan.
    for (const Captured& c : Take()) quads += size_t(c.count) / (c.primitive == 4 ? 6 : 4);
    return std::make_pair(Read(target), quads);
  };
  const auto every = draw([&] {
    // The reference draws each tile one by one, with a margin past the edges: x runs from -2 to
    // 112, 58 columns, and y from -3 to 111, 39 rows, so 2262 quads against the 2223 asked for
    // below.
    for (float x = -2; x < side + 1; x += 2)
      for (float y = -3; y < side + 1; y += 3) TexturePageEntry_DrawExt(&page, 0xFFFFFF, 0, 0, x, y, 1, 1, 0, 1);
  });
  EXPECT_GT(every.second, 57u * 39u);
  const auto tiled = draw([&] { ASSERT_TRUE(TexturePageEntry_DrawTiled(&page, true, true, 0xFFFFFF, 0, 0, 1, 1, 1)); });
  EXPECT_GE(tiled.second, 24u * 24u) << "a tile for every pixel";
  EXPECT_LE(tiled.second, 26u * 26u);
  EXPECT_TRUE(test_support::ImagesMatch(every.first, tiled.first, 0, "subpixel_tiles_page"));
  // Six colours in the reference also show that the black clear is covered everywhere, as it would
  // be a seventh.
  std::set<uint32_t> colours;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) colours.insert(every.first.At(x, y));
  EXPECT_EQ(colours.size(), 6u) << "every texel shows somewhere";
  const auto texture = draw([&] {
    ASSERT_TRUE(Texture_DrawTiled(id, true, true, 0xFFFFFF, 0, 0, 0, 0, 1, 1, -0.999f, -0.999f, side + 2, side + 2, 1));
  });
  EXPECT_LE(texture.second, 26u * 26u);
  EXPECT_TRUE(test_support::ImagesMatch(every.first, texture.first, 0, "subpixel_tiles_texture"));

  // A tile view and a region 2^31 units high, the view area as before: only what it shows.
  const auto tall = draw([&] {
    // 2^31 is one more than an int32_t can hold, and over 715 million rows of 3-unit tiles would
    // fit in it. The count has to come from the visible part, not from the height.
    Draw_SetTileView(-0.999f, -0.999f, side + 0.999f, 2147483648.0f, true);
    ASSERT_TRUE(TexturePageEntry_DrawTiled(&page, true, true, 0xFFFFFF, 0, 0, 1, 1, 1));
    ASSERT_TRUE(Texture_DrawTiled(id, true, true, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 0, side, 2147483648.0f, 1));
  });
  // Two tiled draws went into this one capture, so the bound is twice that of a single draw.
  EXPECT_LE(tall.second, 2 * 26u * 26u);
  Graphics_View() = ViewGlobals{};
}

TEST_F(GfxTest, SmallAnglesRotateOnlyThroughTheGeneralCore) {
  const int32_t id = Solid(8, 4);
  Texture_DrawExt(id, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0.0005f, 1);
  Texture_DrawGeneral(id, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 8, 4, 100, 100, 1, 1, 0.0005f, 1);
  const std::vector<Captured> drawn = Take();
  // Both quads land in one batch: v[0] to v[5] come from DrawExt and v[6] onwards from
  // DrawGeneral, so v[1] and v[7] are the same corner of each.
  ASSERT_EQ(drawn.size(), 1u);
  const VertexTextured* v = drawn[0].As<VertexTextured>();
  EXPECT_EQ(v[1].y, 100.0f) << "DrawExt: unrotated";
  EXPECT_LT(v[7].y, 100.0f) << "DrawGeneral: the top-right corner rises";
  // The right edge is 8 units from the pivot, so it rises by 8 * sin(0.0005), about 0.004. y grows
  // downwards, hence the minus.
  EXPECT_NEAR(v[7].y, 100.0f - 8 * std::sin(0.0005f), 1e-4);
}

TEST_F(GfxTest, PageEntryCropAndTrimmedMargins) {
  const int32_t id = Solid(16, 16);
  // The seventh value, cropWidth, is 0 here. The draw raises it to 1 and writes that into the
  // entry, so an entry may change by being drawn.
  TexturePageEntry p{2, 2, 4, 4, 3, 3, 0, 4, 10, 10, int16_t(id)};
  ASSERT_TRUE(TexturePageEntry_Draw(&p, 50, 60));
  EXPECT_EQ(p.cropWidth, 1) << "stored back in the entry";
  std::vector<Captured> drawn = Take();
  const VertexTextured* v = drawn.at(0).As<VertexTextured>();
  EXPECT_FLOAT_EQ(v[0].x, 53);
  EXPECT_FLOAT_EQ(v[1].x - v[0].x, 1) << "one pixel wide";

  // A part starting left of the trimmed margin moves right by the trimmed amount.
  TexturePageEntry q{0, 0, 4, 4, 3, 0, 4, 4, 10, 4, int16_t(id)};
  // The image fills columns 3 to 7 of a frame 10 wide, and the part asked for covers columns 1 to
  // 9. The first 3 - 1 = 2 columns are empty, so x moves from 20 to 22 and only the 4 image
  // columns are drawn.
  ASSERT_TRUE(TexturePageEntry_DrawGeneral(&q, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1, 0, 8, 4, 20, 0, 1, 1, 0, 1));
  // Rotated by 90 degrees the shift follows the rotated axis.
  ASSERT_TRUE(TexturePageEntry_DrawGeneral(&q, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1, 0, 8, 4, 20, 0, 1, 1,
                                           float(M_PI / 2), 1));
  drawn = Take();
  v = drawn.at(0).As<VertexTextured>();
  EXPECT_FLOAT_EQ(v[0].x, 22) << "x + (offsetX - left)";
  EXPECT_FLOAT_EQ(v[1].x - v[0].x, 4) << "cut at the cropped image's right edge";
  EXPECT_FLOAT_EQ(v[0].u, 0);
  // v[6] is the first corner of the second quad. Its shift of 2 along the x axis, turned by 90
  // degrees, points up the screen: (20, 0) becomes (20, -2).
  EXPECT_NEAR(v[6].x, 20, 1e-4);
  EXPECT_NEAR(v[6].y, -2, 1e-4);
}

TEST_F(GfxTest, PageEntryExtTurnsAboutThePositionAndFollowsEachNewAngle) {
  const int32_t id = Solid(16, 16);
  TexturePageEntry p{0, 0, 4, 6, 2, 3, 4, 6, 8, 10, int16_t(id)};  // 4 x 6 image at (2, 3) in its frame
  struct Case {
    float angle, xorig, yorig, xscale;
    float corners[4][2];  // top-left, top-right, bottom-right, bottom-left
  };
  const float quarter = float(M_PI / 2), half = float(M_PI);
  // The order matters: an angle is repeated, changed, set to 0 and then returned to, so values
  // kept from an earlier angle would show. In the last case the offset from the origin is ((2 - 1)
  // * 2, 3 - 1) = (2, 2), which a quarter turn makes (2, -2), giving (102, 98).
  const Case cases[] = {
      {quarter, 0, 0, 1, {{103, 98}, {103, 94}, {109, 94}, {109, 98}}},
      {quarter, 0, 0, 1, {{103, 98}, {103, 94}, {109, 94}, {109, 98}}},  // the same angle again
      {half, 0, 0, 1, {{98, 97}, {94, 97}, {94, 91}, {98, 91}}},
      {0, 0, 0, 1, {{102, 103}, {106, 103}, {106, 109}, {102, 109}}},
      {quarter, 1, 1, 2, {{102, 98}, {102, 90}, {108, 90}, {108, 98}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(TexturePageEntry_DrawExt(&p, 0xFFFFFF, c.xorig, c.yorig, 100, 100, c.xscale, 1, c.angle, 1));
    const std::vector<Captured> drawn = Take();
    const VertexTextured* v = drawn.at(0).As<VertexTextured>();
    // Places of the four distinct corners among the six vertices of a quad, in the order of
    // Case::corners.
    const int corner[4] = {0, 1, 2, 4};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(v[corner[k]].x, c.corners[k][0], 1e-4) << c.angle << " corner " << k;
      EXPECT_NEAR(v[corner[k]].y, c.corners[k][1], 1e-4) << c.angle << " corner " << k;
    }
  }
}

TEST_F(GfxTest, CornerIdsCodeTheFourCorners) {
  Graphics_SetCornerIdEnabled(true);
  const int32_t id = Solid(4, 4);
  Texture_DrawGeneral(id, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1);
  const std::vector<Captured> drawn = Take();
  const VertexTextured* v = drawn.at(0).As<VertexTextured>();
  // The corners count 0 to 3 clockwise from the top left. The low bit of that number goes into bit
  // 0 of the colour and the high bit into bit 16: the bottom right is 2, so bit 16 is set and bit
  // 0 clear.
  EXPECT_EQ(v[0].colour, 0xFFFEFFFEu);
  EXPECT_EQ(v[1].colour, 0xFFFEFFFFu);
  EXPECT_EQ(v[2].colour, 0xFFFFFFFEu);
  EXPECT_EQ(v[4].colour, 0xFFFFFFFFu);
}

TEST_F(GfxTest, ZeroSizedTextureIsRepairedAndUnknownIdsDrawNothing) {
  const int32_t id = Solid(4, 4);
  // The repair does not bring back the real width of 4: the entry gets 8, with a texel width of 1
  // / 8 to match.
  Texture_Entry(id)->width = 0;
  ASSERT_TRUE(Texture_DrawExt(id, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1));
  EXPECT_EQ(Texture_Entry(id)->width, 8);
  EXPECT_FLOAT_EQ(Texture_Entry(id)->texelWidth, 0.125f);
  EXPECT_FALSE(Texture_Draw(9999, 0, 0));
  EXPECT_FALSE(TexturePageEntry_DrawExt(nullptr, 0, 0, 0, 0, 0, 1, 1, 0, 1));
}

}  // namespace
}  // namespace gfx_test
