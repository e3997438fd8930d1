// 2-D primitives: drawn into a surface and read back, or captured at the batch.
#include "gfx/colour.h"
#include "gfx_fixture.h"

namespace gfx_test {
namespace {

// Draws the 2-D shapes and checks them in two ways: the filled rectangle by reading a surface
// back, the others by the vertices captured when Take flushes the batch. Rectangles, ellipses and
// health bars share a rule that the far edge is inclusive, which is why many expected coordinates
// are one larger than those passed in. The primitive buffer is filled between a begin and an end
// call, and the colour conversions are tested on their own without the fixture.
TEST_F(GfxTest, FilledRectangleCoversItsCornersInclusive) {
  const int32_t s = Surface_Create(32, 32, -1, 6);
  ASSERT_TRUE(Surface_SetTarget(0, s, -1));
  Graphics_Clear(0, 0, kClearColour, 1);
  Primitive_DrawRectangle(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, false, 10, 10, 20, 20);
  ASSERT_TRUE(Surface_ResetTarget());
  const test_support::Image image = ReadSurface(s);
  int lit = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool inside = x >= 10 && x <= 20 && y >= 10 && y <= 20;
      EXPECT_EQ(image.At(x, y), inside ? 0xFFFFFFFFu : 0u) << x << "," << y;
      lit += image.At(x, y) != 0;
    }
  EXPECT_EQ(lit, 11 * 11);
}

TEST_F(GfxTest, RectangleVerticesAndEdgeRule) {
  Primitive_DrawRectangle(1, 2, 3, 4, true, 10, 10, 20, 20);
  std::vector<Captured> drawn = Take();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].primitive, 3);
  EXPECT_EQ(drawn[0].count, 5);
  EXPECT_EQ(drawn[1].primitive, 1);
  EXPECT_EQ(drawn[1].count, 4);
  // The far edges are extended by one pixel: 20.5 becomes 21.5, while the whole 20 becomes 21 and
  // then 21.01.
  Primitive_DrawRectangle(1, 1, 1, 1, false, 10.5f, 10, 20.5f, 20);
  drawn = Take();
  const VertexTextured* v = drawn.at(0).As<VertexTextured>();
  EXPECT_FLOAT_EQ(v[2].x, 21.5f) << "a fractional edge is kept";
  EXPECT_FLOAT_EQ(v[2].y, 21.01f) << "a whole edge gets +0.01";
}

TEST_F(GfxTest, CirclePrecisionAndEllipseVertexCounts) {
  // The precision is held between 4 and 64 and rounded down to a multiple of 4, so 30 becomes 28.
  for (auto [asked, kept] : {std::pair{3, 4}, {70, 64}, {30, 28}, {24, 24}}) {
    Primitive_SetCirclePrecision(asked);
    EXPECT_EQ(Draw_Settings().circlePrecision, kept) << asked;
  }
  Primitive_SetCirclePrecision(8);
  Primitive_DrawEllipse(1, 2, false, 0, 0, 10, 10);
  Primitive_DrawEllipse(1, 2, true, 0, 0, 10, 10);
  Primitive_DrawRoundRect(1, 2, false, 0, 0, 10, 10, 100, 100);
  const std::vector<Captured> drawn = Take();
  ASSERT_EQ(drawn.size(), 3u);
  // With 8 segments a filled ellipse is 8 triangles, and its outline has 9 points. The round
  // rectangle adds 4 triangles to join its arcs.
  EXPECT_EQ(drawn[0].count, 8 * 3);
  EXPECT_EQ(drawn[1].count, 9);
  EXPECT_EQ(drawn[2].count, (8 + 4) * 3);
  // A radius beyond the rectangle takes the rectangle's size: the arcs meet at the centre line.
  const VertexTextured* r = drawn[2].As<VertexTextured>();
  EXPECT_FLOAT_EQ(r[1].x, 6 + 5);
}

TEST_F(GfxTest, HealthBarBlendsBetweenMiddleAndMaximum) {
  // 75 lies halfway between the middle at 50 and the maximum at 100, so green is half of 255,
  // rounded to 0x80. The bar ends at 75 + 1 + 0.01 = 76.01.
  Primitive_DrawHealthBar(0, 0x0000FF, 0x000000, 0x00FF00, 0, false, false, 0, 0, 100, 10, 75);
  const std::vector<Captured> drawn = Take();
  ASSERT_EQ(drawn.size(), 1u);
  const VertexTextured* v = drawn[0].As<VertexTextured>();
  EXPECT_EQ(v[0].colour, 0xFF008000u);
  EXPECT_FLOAT_EQ(v[1].x, 76.01f);
  Primitive_DrawHealthBar(0, 0, 0, 0, 0, false, false, 0, 0, 100, 10, 0);
  EXPECT_TRUE(Take().empty()) << "an empty bar draws nothing";
}

TEST_F(GfxTest, PrimitiveBufferTexturesAndLimits) {
  EXPECT_FALSE(Primitive_BeginTexture(4, 5000));
  EXPECT_EQ(device_test::Errors(), "Illegal texture supplied.");
  const int32_t id = Solid(4, 4);
  TexturePageEntry entry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(id)};
  EXPECT_TRUE(Primitive_BeginTexture(4, TexturePageEntry_Handle(&entry)));
  for (int i = 0; i < 1100; ++i) Primitive_AddVertex(float(i), 0, 0xFFFFFFFF, 0, 0);
  EXPECT_EQ(Primitive_VertexCount(), 1001) << "past 1,001 dropped";
  Primitive_End();
  std::vector<Captured> drawn = Take();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].texture, Texture_GetDevice(id));
  // 1001 is not a multiple of three, and the batch still receives the count as it is.
  EXPECT_EQ(drawn[0].count, 1001);

  Primitive_Begin(6);
  Primitive_AddVertex(0, 0, 0, 0, 0);
  Primitive_AddVertex(1, 0, 0, 0, 0);
  Primitive_End();
  EXPECT_TRUE(Take().empty()) << "a fan under 3 vertices draws nothing";
}

TEST(Colour, ConversionsAndMerges) {
  EXPECT_EQ(Colour_RGBToHSV(0x0000FF).hue, 0.0f);
  EXPECT_EQ(Colour_RGBToHSV(0x0000FF).saturation, 255.0f);
  // Hue runs over 0 to 255 instead of 360 degrees: blue at 240 degrees gives 240 * 255 / 360 =
  // 170, and green at 120 gives 85.
  EXPECT_FLOAT_EQ(Colour_RGBToHSV(0xFF0000).hue, 170.0f);
  // Hue 255 is a full turn and gives red, just as hue 0 would.
  const HsvColour red{255, 255, 255}, green{85, 255, 255};
  EXPECT_EQ(Colour_HSVToRGB(&red), 0x0000FFu);
  EXPECT_EQ(Colour_HSVToRGB(&green), 0x00FF00u);
  // The result is rounded to the nearest value: 127.5 goes up to 128, and 0.502 * 255 = 128.01
  // goes down to it.
  EXPECT_EQ(Colour_Merge(0x000000, 0x0000FF, 0.5f), 0x000080u);
  EXPECT_EQ(Colour_Merge(0x000000, 0x0000FF, 0.502f), 0x000080u);
  const ColourBytes b = Colour_MakeBytes(1, 2, 3);
  EXPECT_EQ(b.b, 3);
  EXPECT_EQ(b.r, 1);
}

}  // namespace
}  // namespace gfx_test
