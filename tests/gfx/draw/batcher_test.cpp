// The batcher: what ends a batch, fans, staging growth and the ring of vertex buffers.
#include <cmath>

#include "draw_fixture.h"
#include "support/image_check.h"

namespace draw_test {
namespace {

TEST_F(DrawTest, KeyChangesStripsAndFansEndBatches) {
  GRTexture* page = Page();
  Sprite(page);
  Sprite(page);
  Points(2, 2);
  Graphics_FlushBatch();
  EXPECT_EQ(Draws(), 2u) << "two sprites of one page, then a line list";

  const uint64_t before = Draws();
  Points(5, 4);
  Points(5, 4);
  Graphics_FlushBatch();
  EXPECT_EQ(Draws() - before, 2u) << "strips never continue";
}

TEST_F(DrawTest, AlternatingPagesDrawOncePerSwitch) {
  GRTexture* first = Page();
  GRTexture* second = Page();
  GRTexture* pages[2] = {first, second};
  for (int i = 0; i < 10000; ++i) Sprite(pages[(i / 50) % 2]);
  Graphics_FlushBatch();
  EXPECT_EQ(Draws(), 200u);
  EXPECT_EQ(Graphics_BatchStats().largestBatch >= 300u, true);
}

TEST_F(DrawTest, FanBecomesTriangleList) {
  // A fan of 5 around a centre pixel: drawn as 9 list vertices, and it covers what a fan covers.
  GRTexture* target = Target(4, 4);
  Graphics_Clear(0xFF000000, 0, kClearColour, 1);
  auto* v = static_cast<VertexColour*>(Graphics_AllocVertices(6, nullptr, kFormatColour, 5));
  const float p[5][2] = {{0, 0}, {-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  for (int k = 0; k < 5; ++k) v[k] = {p[k][0], p[k][1], 0.5f, 0xFF00FF00};
  const uint64_t verticesBefore = Vertices();
  Graphics_FlushBatch();
  EXPECT_EQ(Vertices() - verticesBefore, 9u);
  EXPECT_EQ(Pixel(target, 0, 1), 0xFF00FF00u) << "left triangle";
  EXPECT_EQ(Pixel(target, 1, 3) & 0xFFFFFF, 0u) << "the fan is open at the bottom";

  // Under three vertices: nothing drawn.
  const uint64_t draws = Draws();
  Points(6, 2);
  Graphics_FlushBatch();
  EXPECT_EQ(Draws(), draws);
}

// A batch whose vertices are all opaque white draws without the colour; its pixels must be what
// the coloured program draws: turned, overlapping, blended quads at fractional texels, alone and
// with one quad of another colour outside the view. A visible colour must still show.
TEST_F(DrawTest, WhiteBatchesDrawWhatColouredBatchesDraw) {
  GRTexture* texture = Graphics_CreateTexture(4, 4, 1, 0, 6);
  uint32_t texels[16];
  for (int i = 0; i < 16; ++i) texels[i] = (uint32_t(0x30 + 12 * i) << 24) | (uint32_t(i * 0x10F3A1) & 0xFFFFFF);
  Graphics_CreateTextureResources(texture, 0, reinterpret_cast<const uint8_t*>(texels), 4, 4);
  RenderStateManager::SetTexFilterAll(true);
  GRTexture* target = Target(32, 32);
  auto draw = [&](uint32_t firstColour, bool offView) {
    Graphics_Clear(0xFF203040, 0, kClearColour, 1);
    for (int q = 0; q < 40; ++q) {
      auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(kPrimitiveQuads, texture, kFormatTextured, 4));
      const float cx = float(q % 7) / 3.5f - 0.9f, cy = float(q / 7) / 3.0f - 0.9f, a = 0.37f * float(q), r = 0.45f;
      const float uv[4][2] = {{0.1f, 0.2f}, {0.9f, 0.15f}, {0.85f, 0.95f}, {0.05f, 0.8f}};
      for (int k = 0; k < 4; ++k) {
        const float t = a + 1.5708f * float(k);
        v[k] = {uv[k][0], uv[k][1], q == 0 ? firstColour : 0xFFFFFFFF, cx + r * std::cos(t), cy + r * std::sin(t), 0.5f};
      }
    }
    if (offView) {
      auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(kPrimitiveQuads, texture, kFormatTextured, 4));
      for (int k = 0; k < 4; ++k) v[k] = {0, 0, 0xFFFFFFFE, 5.0f + float(k & 1), 5.0f + float(k >> 1), 0.5f};
    }
    Graphics_FlushBatch();
    return Read(target);
  };
  const test_support::Image white = draw(0xFFFFFFFF, false);
  EXPECT_TRUE(test_support::ImagesMatch(white, draw(0xFFFFFFFF, true), 0, "white_batch"));
  EXPECT_NE(white.pixels, draw(0xFF4080FF, false).pixels) << "a coloured quad drawn white";
}

TEST_F(DrawTest, StagingGrowsByPowersOfTwo) {
  void* big = Graphics_AllocVertices(4, nullptr, kFormatTextured, 20000);
  ASSERT_NE(big, nullptr);
  memset(big, 0, 20000 * 24);
  Graphics_FlushBatch();

  // 10,000 pending (stride 36) in a buffer that holds fewer than 15,000: another 5,000 flushes
  // and the staging memory grows to hold all 15,000 at once.
  Graphics_ReleaseBuiltinShaders();
  Graphics_CreateBuiltinShaders();
  Points(1, 10000, kFormatNormal);
  BatchInfo info = Graphics_GetBatchInfo();
  ASSERT_GE(info.capacity, 10000);
  if (info.capacity < 15000) {
    const uint64_t draws = Draws();
    Points(1, 5000, kFormatNormal);
    info = Graphics_GetBatchInfo();
    EXPECT_EQ(Draws(), draws + 1);
    EXPECT_EQ(info.vertexCount, 5000);
    EXPECT_GE(info.capacity, 15000);
    EXPECT_EQ(info.cpuBufferSize & (info.cpuBufferSize - 1), 0u);
  }
  Graphics_FlushBatch();
}

TEST_F(DrawTest, RingAppendsWithinAFrameAndDiscardsOnlyLater) {
  // 12,500 16-byte vertices = 200,000 bytes; two fit in one 589,824-byte buffer.
  for (int i = 0; i < 5; ++i) {
    Points(1, 12500);
    Graphics_FlushBatch();
  }
  BatchInfo info = Graphics_GetBatchInfo();
  EXPECT_EQ(info.ringBuffers, 3);
  EXPECT_EQ(info.currentRing, 2);

  Graphics_EndBatchFrame();
  const uint64_t discards = Graphics_BatchStats().discardWrites;
  const uint64_t appends = Graphics_BatchStats().appendWrites;
  Points(1, 12500);
  Graphics_FlushBatch();
  info = Graphics_GetBatchInfo();
  EXPECT_EQ(info.currentRing, 2) << "the third buffer still has room";
  EXPECT_EQ(info.currentUsedBytes, 400000);
  EXPECT_EQ(Graphics_BatchStats().appendWrites, appends + 1);
  Points(1, 12500);
  Graphics_FlushBatch();
  info = Graphics_GetBatchInfo();
  EXPECT_EQ(info.currentRing, 0) << "the first buffer is taken again";
  EXPECT_EQ(info.currentUsedBytes, 200000);
  EXPECT_EQ(Graphics_BatchStats().discardWrites, discards + 1);
  EXPECT_EQ(info.ringBuffers, 3);
}

// A frame that draws without end takes its buffers again once the ring holds 32 MiB: 200 batches
// of 200,000 bytes (34 MiB of buffers unbounded) in one frame, each its own colour at its own pixel
// of a 256 x 1 target. Every pixel shows its batch's colour: a buffer taken again within the frame
// never changes what the draws already sent read.
TEST_F(DrawTest, RingStaysBoundedWithinAFrameAndEarlierDrawsKeepTheirVertices) {
  GRTexture* target = Target(256, 1);
  Graphics_Clear(0xFF000000, 0, kClearColour, 1);
  auto colour = [](int k) { return 0xFF000000u | (uint32_t(k + 1) * 0x0103F5u & 0xFFFFFFu); };
  for (int k = 0; k < 200; ++k) {
    auto* v = static_cast<VertexColour*>(Graphics_AllocVertices(1, nullptr, kFormatColour, 12500));
    for (int i = 0; i < 12500; ++i) v[i] = {(float(k) + 0.5f) / 128.0f - 1.0f, 0.0f, 0.5f, colour(k)};
    Graphics_FlushBatch();
  }
  const BatchInfo info = Graphics_GetBatchInfo();
  EXPECT_LE(size_t(info.ringBuffers) * 589824u, (size_t(32) << 20) + 589824u) << info.ringBuffers;
  const test_support::Image image = Read(target);
  for (int k = 0; k < 200; ++k) ASSERT_EQ(image.At(k, 0), colour(k)) << k;
}

TEST_F(DrawTest, StateChangesEndTheBatchUnlessChangedBack) {
  Points(4, 3);
  RenderStateManager::SetRenderState(kRSBlendEnable, 0);
  Points(4, 3);
  Graphics_FlushBatch();
  EXPECT_EQ(Draws(), 2u);

  RenderStateManager::SetRenderState(kRSBlendEnable, 1);
  Graphics_FlushBatch();
  const uint64_t before = Draws();
  Points(4, 3);
  RenderStateManager::SetRenderState(kRSBlendEnable, 0);
  RenderStateManager::SetRenderState(kRSBlendEnable, 1);
  EXPECT_EQ(RenderStateManager::State().summary, 0u);
  Points(4, 3);
  EXPECT_EQ(Graphics_GetBatchInfo().vertexCount, 6);
  Graphics_FlushBatch();
  EXPECT_EQ(Draws() - before, 1u);
}

}  // namespace
}  // namespace draw_test
