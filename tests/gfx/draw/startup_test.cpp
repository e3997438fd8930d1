// Vertex formats, input layouts, quad colours, start-up and the screen size.
#include "draw_fixture.h"
#include "gfx/device/vertex_format.h"
#include "gfx/graphics.h"

namespace draw_test {
namespace {

// Begin, Add and End must run in this order, and the elements are laid out in the order given. The
// checks are EXPECT because googletest's ASSERT macros cannot be used in a function that returns a
// value.
uint32_t MakeFormat(std::initializer_list<std::pair<uint32_t, uint32_t>> elements) {
  EXPECT_TRUE(VertexFormat_Begin());
  bool tooMany = false;
  for (auto [type, usage] : elements) EXPECT_TRUE(VertexFormat_Add(type, usage, &tooMany));
  return VertexFormat_End();
}

TEST(VertexFormatTest, BuildsStrideOffsetsMasksAndIds) {
  const uint32_t a = MakeFormat({{2, kUsagePosition}, {5, kUsageColour}, {2, kUsageTexCoord}});
  const VertexFormat* f = VertexFormat_Find(a);
  ASSERT_NE(f, nullptr);
  // Type 2 takes 8 bytes and type 5 takes 4, so the offsets are 0, 8 and 12 and the stride is 8 +
  // 4 + 8 = 20.
  EXPECT_EQ(f->stride, 20u);
  EXPECT_EQ(f->elements[0].offset, 0u);
  EXPECT_EQ(f->elements[1].offset, 8u);
  EXPECT_EQ(f->elements[2].offset, 12u);
  // One bit per usage: 0x16 has bits 1, 2 and 4 set for the three usages added.
  EXPECT_EQ(f->usageMask, 0x16u);
  EXPECT_EQ(f->elementBits, 7u);
  EXPECT_EQ(a & 0xFF000000u, 0x1000000u);
  VertexFormat_Delete(a);
  EXPECT_EQ(VertexFormat_Find(a), nullptr);
  // A deleted id reports stride 1, not 0, so it cannot be mistaken for the empty format, whose
  // stride is 0.
  EXPECT_EQ(VertexFormat_Stride(a), 1u);
  const uint32_t b = MakeFormat({});
  EXPECT_EQ(b, a + 1) << "ids are never reused";
  EXPECT_EQ(VertexFormat_Find(b)->stride, 0u) << "an empty format is valid";
}

TEST(VertexFormatTest, ThirtyThirdElementIsRefusedAndIndicesCountPerUsage) {
  ASSERT_TRUE(VertexFormat_Begin());
  EXPECT_FALSE(VertexFormat_Begin()) << "one format at a time";
  bool tooMany = false;
  ASSERT_TRUE(VertexFormat_Add(2, kUsageTexCoord, &tooMany));
  ASSERT_TRUE(VertexFormat_Add(2, kUsageTexCoord, &tooMany));
  ASSERT_TRUE(VertexFormat_Add(1, kUsageTexCoord, &tooMany));  // a custom usage 5 is stored as 4
  // Three texture coordinates and 29 fog elements make 32, the limit.
  for (int i = 3; i < 32; ++i) ASSERT_TRUE(VertexFormat_Add(1, kUsageFog, &tooMany));
  EXPECT_FALSE(VertexFormat_Add(1, kUsageFog, &tooMany));
  EXPECT_TRUE(tooMany);
  const VertexFormat* f = VertexFormat_Find(VertexFormat_End());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->elements.size(), 32u);
  EXPECT_EQ(f->descriptions[2].semanticIndex, 2u);
  // Semantic indices count from 0 within one usage. Element 31 is the 29th fog element, so its
  // index is 28.
  EXPECT_EQ(f->descriptions[31].semanticIndex, 28u);
  // tooMany is still true from the refused element, so this also shows that Add resets it. Callers
  // can thus tell a full format from one never begun.
  EXPECT_FALSE(VertexFormat_Add(1, 1, &tooMany));
  EXPECT_FALSE(tooMany) << "nothing under construction";
  EXPECT_EQ(VertexFormat_End(), 0u);
}

TEST(VertexFormatTest, BuiltinLayoutsMatchInputsByUsage) {
  const ShaderInput inputs[2] = {{kUsagePosition, 0, "p"}, {kUsageColour, 0, "c"}};
  // Results follow the order of the inputs, not of the vertex. An input with no matching element
  // gets -1 and does not disturb the others, as the normal does below.
  EXPECT_EQ(Shader_DescribeInputLayout(24, inputs, 2), (std::vector<int>{12, 8}));
  const ShaderInput withNormal[3] = {{kUsagePosition, 0, "p"}, {kUsageNormal, 0, "n"}, {kUsageColour, 0, "c"}};
  EXPECT_EQ(Shader_DescribeInputLayout(24, withNormal, 3), (std::vector<int>{12, -1, 8}));
  EXPECT_EQ(Shader_DescribeInputLayout(20, inputs, 2), (std::vector<int>{-1, -1}));
}

TEST_F(DrawTest, UnknownFormatsAndMismatchesFailTheDraw) {
  // The id bit is 0x1000000, which combined with 0xABCDE gives the 0x10abcde in the message.
  Points(4, 3, kVertexFormatIdBit | 0xABCDE);
  Graphics_FlushBatch();
  EXPECT_EQ(device_test::Output(),
            "Invalid vertex format: 0x10abcde\nInvalid vertex format: 0x10abcde\n"
            "Draw failed due to invalid input layout\n");

  // Position + colour + normal + texture coordinate usages but no texture coordinate element of
  // index 0 for the normal pair: the layout cannot be made; reported once, failed for good.
  const uint32_t id = MakeFormat({{3, kUsagePosition}, {3, kUsageNormal}, {5, kUsageColour}, {2, kUsageTexCoord}});
  VertexFormat* f = VertexFormat_Find(id);
  f->descriptions[3].semanticIndex = 1;
  // Drops the messages of the first part, so the next check sees only those of the loop.
  device_test::Output().clear();
  for (int i = 0; i < 2; ++i) {
    // One vertex is 12 + 12 + 4 + 8 = 36 bytes. The contents do not matter, since neither draw
    // goes through.
    memset(Graphics_AllocVertices(4, nullptr, id, 3), 0, 3 * 36);
    Graphics_FlushBatch();
  }
  EXPECT_EQ(device_test::Output(),
            "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n"
            "Draw failed due to invalid input layout\nDraw failed due to invalid input layout\n");
  VertexFormat_Delete(id);
}

TEST_F(DrawTest, ScriptFormatDrawsLikeTheBuiltinOne) {
  GRTexture* target = Target(2, 2);
  Graphics_Clear(0xFF000000, 0, kClearColour, 1);
  const uint32_t id = MakeFormat({{3, kUsagePosition}, {5, kUsageColour}});
  // The members must mirror the format's elements: three floats at 0 and the colour at 12, 16
  // bytes in all.
  struct V {
    float x, y, z;
    uint32_t c;
  };
  auto* v = static_cast<V*>(Graphics_AllocVertices(5, nullptr, id, 4));
  const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (int k = 0; k < 4; ++k) v[k] = {corners[k][0], corners[k][1], 0.5f, 0xFF3366CC};
  Graphics_FlushBatch();
  EXPECT_EQ(Pixel(target), 0xFF3366CCu);
  VertexFormat_Delete(id);
}

TEST(QuadColoursTest, CornersAndAlpha) {
  Graphics_SetCornerIdEnabled(true);
  const uint32_t* c = Graphics_QuadColours(0xFFFFFF, 1.0f);
  // The corner number is written into the lowest bits of two channels: its bit 0 goes to colour
  // bit 0 and its bit 1 to colour bit 16. Corner 1 thus has bit 0 set and bit 16 clear, giving
  // 0xFFFEFFFF.
  EXPECT_EQ(std::vector<uint32_t>(c, c + 4), (std::vector<uint32_t>{0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF}));
  Graphics_SetCornerIdEnabled(false);
  c = Graphics_QuadColours(0xFFFFFF, 1.0f);
  EXPECT_EQ(c[0], 0xFFFFFFFFu);
  // Alpha is clamped to 0..1, scaled by 255 and truncated: 0.5 gives 127.5 and then 0x7F, 1.5
  // gives 0xFF and -0.1 gives 0. Colour bits above the low 24 are dropped, so 0x1000123 keeps only
  // 0x000123.
  struct Case {
    int32_t colour;
    float alpha;
    uint32_t expected;
  } cases[] = {{0x0000FF, 0.5f, 0x7F0000FF}, {0x123456, 1.5f, 0xFF123456}, {0x123456, -0.1f, 0x00123456},
               {0xFFFFFF, 0.5f, 0x7FFFFFFF}, {0x1000123, 1.0f, 0xFF000123}};
  for (const Case& k : cases) {
    c = Graphics_QuadColours(k.colour, k.alpha);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], k.expected) << std::hex << k.colour << " " << k.alpha;
  }
}

TEST_F(DrawTest, StartUpLeavesTheDefaultsRequestedAndScreenSizeIsBounded) {
  // The fixture has already started the device, so it is shut down and started again to examine
  // the state straight after start-up.
  Graphics_Shutdown();
  GraphicsInitOptions options;
  options.width = 8;
  options.height = 8;
  ASSERT_TRUE(GR_D3D_Init(options));
  for (int i = 1; i < kRenderStateCount; ++i) {
    if (i == 36 || i == 37) continue;
    EXPECT_EQ(RenderStateManager::GetRenderState(i), RenderStateManager::DefaultRenderState(i)) << i;
  }
  // A zero summary shows that the defaults were also sent, not just recorded.
  EXPECT_EQ(RenderStateManager::State().summary, 0u);
  EXPECT_EQ(Graphics_CurrentViewport()[2], 8);

  // Without a block hook the block's size is the screen size: larger asks change nothing.
  Graphics_SetScreenSize(100, 100);
  EXPECT_EQ(Graphics_Device().screenWidth, 8);
  // Both sizes are below the 8 x 8 limit, so they are taken as given, and the viewport follows.
  Graphics_SetScreenSize(4, 6);
  EXPECT_EQ(Graphics_Device().screenWidth, 4);
  EXPECT_EQ(Graphics_CurrentViewport()[3], 6);
}

TEST_F(DrawTest, PendingWindowSizeNeedsBothParts) {
  // Static because a lambda without captures could not reach an ordinary local. It is set to 0 on
  // every run, since the initialiser runs only once.
  static int placed = 0;
  placed = 0;
  GraphicsWindowHooks hooks{};
  hooks.placeWindow = [](int, int, int, int) { ++placed; };
  // The block is far larger than the 6 x 5 asked for, so the size limit plays no part here.
  hooks.getBlockSize = [](int32_t* w, int32_t* h) { *w = 1000, *h = 1000; };
  Graphics_SetWindowHooks(hooks);
  GraphicsDeviceGlobals& g = Graphics_Device();
  const int32_t width = g.screenWidth;
  // A height of -1 means none is pending, so the width alone must neither move the window nor
  // change the screen size.
  g.pendingWidth = 6, g.pendingHeight = -1;
  Window_ApplyPendingSize();
  EXPECT_EQ(placed, 0);
  EXPECT_EQ(g.screenWidth, width);
  g.pendingHeight = 5;
  Window_ApplyPendingSize();
  EXPECT_EQ(placed, 1);
  EXPECT_EQ(g.screenWidth, 6);
  EXPECT_EQ(g.screenHeight, 5);
  EXPECT_EQ(g.pendingWidth, 6) << "kept until the swap chain follows";
  // The hooks would otherwise stay installed for later tests.
  Graphics_SetWindowHooks(GraphicsWindowHooks{});
}

TEST_F(DrawTest, TextureFlushKeepsKeptTextures) {
  GRTexture* kept = Graphics_CreateTexture(4, 4, 1, kCreateKeepOnFlush, 6);
  GRTexture* other = Graphics_CreateTexture(4, 4, 1, 0, 6);
  Graphics_SetTexture(0, kept, false);
  Graphics_SetTexture(1, other, false);
  // Both textures must be resident before the flush, or the check that one is gone afterwards
  // would prove nothing.
  ASSERT_TRUE(Graphics_TextureResident(kept));
  ASSERT_TRUE(Graphics_TextureResident(other));
  Graphics_DrawTextureFlush();
  EXPECT_TRUE(Graphics_TextureResident(kept));
  EXPECT_FALSE(Graphics_TextureResident(other));
}

}  // namespace
}  // namespace draw_test
