// Device textures, image blobs, stages, the render-target stack and device re-creation.
#include "gfx/device/mips.h"
#include "gfx/device/texture_blob.h"

#include "device_fixture.h"
#include "packed_encoder.h"
#include "texture_blob_builder.h"

namespace device_test {
namespace {

using test_support::ImagesMatch;
using test_support::SolidImage;

// Blobs handed to a record belong to it: copy into a MemoryManager block.
const uint8_t* Owned(const std::vector<uint8_t>& bytes) {
  // The block comes from MemoryManager::Alloc because whoever ends up owning it releases it with
  // MemoryManager::Free. The bytes argument is often a temporary, so the copy has to be finished
  // before this function returns.
  auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size(), __FILE__, __LINE__, false));
  memcpy(p, bytes.data(), bytes.size());
  return p;
}

// Three records are made and only their fields are checked: one of size zero, one wider than the
// limit and one asking for colour and depth target at once. A zero size still gives a record, with
// no CPU pixels behind it.
TEST_F(DeviceTest, RecordsClampOnlyWhatIsNotATarget) {
  GRTexture* empty = Graphics_CreateTexture(0, 0, 0, 0, 6);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->cpuPixels, nullptr);
  EXPECT_EQ(empty->width, 0);
  // The width of 20000 is cut to 16384 while the height of 100 stays, so each side is clamped by
  // itself and the shape is not kept. The 0x20 in the flags comes back as kTexMipsMarked.
  GRTexture* wide = Graphics_CreateTexture(20000, 100, 3, 0x20, 6);
  EXPECT_EQ(wide->width, 16384);
  EXPECT_EQ(wide->height, 100);
  EXPECT_EQ(wide->mipLevels, 3);
  EXPECT_NE(wide->cpuPixels, nullptr);
  EXPECT_TRUE(wide->flags & kTexMipsMarked);
  Graphics_FreeTexture(wide);
  // With both target bits set the colour target wins. The five requested levels are stored as 0,
  // and a target gets no CPU pixels.
  GRTexture* both = Graphics_CreateTexture(4, 4, 5, kCreateRenderTarget | kCreateDepth, 6);
  EXPECT_FALSE(both->flags & kTexDepth);  // the depth bit is not looked at then
  EXPECT_EQ(both->mipLevels, 0);
  EXPECT_EQ(both->cpuPixels, nullptr);
}

// Unlike a plain texture, a target keeps its requested width of 20000 in the record. By the time
// it has been drawn with, one message box has appeared and no device resources exist, so the quad
// samples white in its place.
TEST_F(DeviceTest, OversizedTargetIsRefusedAndSamplesWhite) {
  GRTexture* big = Graphics_CreateTexture(20000, 100, 1, kCreateRenderTarget, 6);
  EXPECT_EQ(big->width, 20000);
  GRTexture* t = Target(2, 2);
  // With blending off the target holds the sampled texel unchanged, alpha included, so the
  // comparison can be exact. Other drawing tests here do the same.
  Graphics_SetRenderState(kRSBlendEnable, 0);
  TexturedQuad(big);
  EXPECT_EQ(Boxes(),
            "Attempting to create a texture of size 20000 x 100 in SetupD3DTexture, this is bigger than the "
            "maximum allowable dimension (16384)\n");
  EXPECT_EQ(big->resources, nullptr);
  EXPECT_TRUE(ImagesMatch(Read(t), SolidImage(2, 2, 0xFFFFFFFF), 0, "oversized_white"));
}

// Copies a 3x3 image into a 4x4 texture. The source values run from 0x10 to 0x90, so the first
// texture row must be 10 20 30 30 (hex): the last source column is repeated into the column left
// over.
TEST_F(DeviceTest, CopySurfacePadsTheEdge) {
  GRTexture* t = Graphics_CreateTexture(4, 4, 1, 0, 6);
  uint32_t src[9];
  for (int i = 0; i < 9; ++i) src[i] = 0x10u * uint32_t(i + 1);
  ASSERT_TRUE(Graphics::CopySurface(t, 3, 3, src, sizeof src, 6));
  // The two buffers have different row lengths: the texture is indexed with y * 4 and the tightly
  // packed source with y * 3.
  const auto* cpu = reinterpret_cast<const uint32_t*>(t->cpuPixels);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(cpu[y * 4 + x], src[y * 3 + x]);
    EXPECT_EQ(cpu[y * 4 + 3], src[y * 3 + 2]) << "row " << y;
  }
  // The row left over repeats the last source row: cpu[12] to cpu[14] are 0x70, 0x80 and 0x90. The
  // corner cpu[15] repeats src[8], which is 0x90 again.
  for (int x = 0; x < 3; ++x) EXPECT_EQ(cpu[12 + x], src[6 + x]);
  EXPECT_EQ(cpu[15], src[8]);
  // Wrong format and short buffers are refused with their messages.
  EXPECT_FALSE(Graphics::CopySurface(t, 3, 3, src, sizeof src, 11));
  // Nine pixels of four bytes need 36 bytes, so 35 is the largest size that must still be refused.
  EXPECT_FALSE(Graphics::CopySurface(t, 3, 3, src, sizeof src - 1, 6));
  EXPECT_NE(Output().find("Graphics::CopySurface - source buffer does not match format of destination texture\n"),
            std::string::npos);
  EXPECT_NE(Output().find("Graphics::CopySurface - source buffer does not have enough data for specified width/height\n"),
            std::string::npos);
  // Once resident, a copy reaches the device.
  Graphics_EnsureTextureResources(t);
  uint32_t white[16];
  for (auto& w : white) w = 0xFFFFFFFF;
  ASSERT_TRUE(Graphics::CopySurface(t, 4, 4, white, sizeof white, 6));
  EXPECT_TRUE(ImagesMatch(Read(t), SolidImage(4, 4, 0xFFFFFFFF), 0, "copy_surface_upload"));
}

// Needs no device: the mip functions work on plain memory, so this is a TEST without the fixture.
TEST(MipsTest, SingleRowLevelsAverageTooAndChainsStopAtOne) {
  const uint32_t row[4] = {0x00000000, 0x02040608, 0xFFFFFFFF, 0x01010101};
  uint32_t out[2];
  // A level one row high has no second row to average with, so only pairs along the row are used.
  // Each byte is averaged alone: 0x00 and 0x02 give 0x01, 0x00 and 0x04 give 0x02, and 0xFF with
  // 0x01 gives 0x80.
  Mips_Halve(reinterpret_cast<const uint8_t*>(row), 4, 1, reinterpret_cast<uint8_t*>(out));
  EXPECT_EQ(out[0], 0x01020304u);
  EXPECT_EQ(out[1], 0x80808080u);
  // Each channel sums to 4 + 0 + 0 + 3 = 7, and 7 / 4 must come out as 1. Rounding to the nearest
  // value would give 2, so this pins the result to the floor.
  const uint32_t block[4] = {0x04040404, 0x00000000, 0x00000000, 0x03030303};
  Mips_Halve(reinterpret_cast<const uint8_t*>(block), 2, 2, reinterpret_cast<uint8_t*>(out));
  EXPECT_EQ(out[0], 0x01010101u);
  // Wide levels take the vector path: every pixel still the floor of its block's mean.
  std::vector<uint8_t> wide(10 * 6 * 4), half(5 * 3 * 4);
  // The pattern differs between neighbouring bytes and between rows, so a mixed-up pixel or
  // channel shows. The result is five pixels wide, which leaves a remainder for a loop that
  // handles two or four output pixels at a time.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint8_t(i * 37 + (i >> 3) * 11);
  Mips_Halve(wide.data(), 10, 6, half.data());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 4; ++c) {
        auto at = [&](int px, int py) { return int(wide[(size_t(py) * 10 + px) * 4 + c]); };
        // The sum is made in int because four bytes can reach 1020, which would wrap in a uint8_t.
        const int want = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) >> 2;
        EXPECT_EQ(int(half[(size_t(y) * 5 + x) * 4 + c]), want) << x << "," << y << " channel " << c;
      }
  // Sizes are halved downwards and never fall below 1: 4x1, 2x1, 1x1 is three levels, and 5x3,
  // 2x1, 1x1 is three as well.
  EXPECT_EQ(Mips_LevelCount(4, 1), 3);
  EXPECT_EQ(Mips_LevelCount(5, 3), 3);
  std::vector<uint32_t> level0(8 * 2, 0xFF00FF00);
  std::vector<std::pair<int, int>> sizes;
  // Ten levels are asked for, but the chain ends once 1x1 is reached. The callback gets only the
  // levels below the top one, so 8x2 itself is not in the list. The lambda captures nothing; the
  // sizes vector reaches it through the context pointer.
  Mips_Build(reinterpret_cast<const uint8_t*>(level0.data()), 8, 2, 10,
             [](void* c, int, const uint8_t*, int w, int h) {
               static_cast<std::vector<std::pair<int, int>>*>(c)->emplace_back(w, h);
             },
             &sizes);
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{4, 1}, {2, 1}, {1, 1}}));
}

// Whether a texture has mips is decided when it is bound, from the mip mode of its stage. In mode
// 1 a 4x4 texture gets the full chain 4x4, 2x2, 1x1, so three levels.
TEST_F(DeviceTest, MipSettingsRebuildOnBind) {
  GRTexture* t = Graphics_CreateTexture(4, 4, 0, 0, 6);
  uint32_t px[16];
  for (auto& p : px) p = 0xFF0000FF;
  ASSERT_TRUE(Graphics::CopySurface(t, 4, 4, px, sizeof px, 6));
  Graphics_SetSamplerState(0, kSamplerMipEnable, 1);
  Graphics_SetTexture(0, t, false);
  ASSERT_TRUE(t->resources);
  EXPECT_TRUE(t->flags & kTexHasMips);
  EXPECT_EQ(t->resources->levels, 3);
  EXPECT_TRUE(t->resources->state & kResMipsFilled);
  // Mode 2 and unmarked: rebuilt without mips at the next bind.
  Graphics_SetSamplerState(0, kSamplerMipEnable, 2);
  // Emptying the stage makes the following call a change of texture and not a repeat of the one
  // already there.
  Graphics_SetTexture(0, nullptr, false);
  Graphics_SetTexture(0, t, false);
  EXPECT_FALSE(t->flags & kTexHasMips);
  EXPECT_EQ(t->resources->levels, 1);
  // A marked texture is bound to stage 1, whose mip mode this test leaves alone. Its two levels
  // are 4x4 and 2x2, while the first texture, created with mipLevels 0, got the whole chain.
  GRTexture* marked = Graphics_CreateTexture(4, 4, 1, kCreateMipsMarked, 6);
  ASSERT_TRUE(Graphics::CopySurface(marked, 4, 4, px, sizeof px, 6));
  Graphics_SetTexture(1, marked, false);
  EXPECT_EQ(marked->resources->levels, 2);  // mipLevels 1: one level more at most
}

// OpenGL treats a texture as incomplete when its filter wants mip levels that its level range
// promises but that do not exist, and such a texture samples as black. The red result shows that a
// single level works under a linear mip filter.
TEST_F(DeviceTest, OneLevelTextureSamplesUnderAMipFilter) {
  GRTexture* tex = Graphics_CreateTexture(2, 2, 0, 0, 6);
  uint32_t px[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
  ASSERT_TRUE(Graphics::CopySurface(tex, 2, 2, px, sizeof px, 6));
  Graphics_SetSamplerState(0, kSamplerMipEnable, 0);  // built with one level
  Graphics_SetSamplerState(0, kSamplerMip, 1);        // sampled with a linear mip filter
  GRTexture* t = Target(2, 2);
  Graphics_SetRenderState(kRSBlendEnable, 0);
  TexturedQuad(tex);
  ASSERT_TRUE(tex->resources);
  EXPECT_EQ(tex->resources->levels, 1);
  EXPECT_TRUE(ImagesMatch(Read(t), SolidImage(2, 2, 0xFF0000FF), 0, "one_level_mip_filter"));
}

// Reading a texture while drawing into it has no defined result in OpenGL. The stage therefore
// keeps the record, as Graphics_GetStageTexture shows, but the draw reads zeros: the target goes
// from the cleared red to 0x00000000.
TEST_F(DeviceTest, TheCurrentTargetSamplesAsUnbound) {
  GRTexture* t = Target(2, 2);
  Graphics_Clear(0xFF0000FF, 0, kClearColour, 1.0f);
  Graphics_SetRenderState(kRSBlendEnable, 0);
  // At the base entry nothing stops the bind; the device still must not read what it draws into.
  TexturedQuad(t);
  EXPECT_EQ(Graphics_GetStageTexture(0), t);
  EXPECT_TRUE(ImagesMatch(Read(t), SolidImage(2, 2, 0x00000000), 0, "target_as_texture"));
}

TEST_F(DeviceTest, RawBlobsComeInTwoKinds) {
  // One pixel word 0xABCD: blue 0xD, green 0xC, red 0xB, alpha 0xA.
  TextureImageInfo info{};
  // The blob size is a 16-byte header plus the pixels: 16 + 2 = 18 for one 16-bit pixel here, and
  // 16 + 8 = 24 for the two 32-bit pixels further down. The third argument of BuildRawBlob picks
  // the kind.
  GRTexture* rgba4 = Graphics_CreateTextureFromImage(Owned(BuildRawBlob(1, 1, 1, {0xCD, 0xAB})), 18, &info, false);
  ASSERT_NE(rgba4, nullptr);
  EXPECT_EQ(rgba4->format, 11);
  EXPECT_EQ(info.bitsPerPixel, 16u);
  EXPECT_EQ(info.format, 11u);
  EXPECT_FALSE(rgba4->flags & kTexNoGlobalScale);
  GRTexture* t = Target(1, 1);
  Graphics_SetRenderState(kRSBlendEnable, 0);
  TexturedQuad(rgba4);
  // Each four-bit value is widened by repeating it, so 0xA becomes 0xAA and 0xD becomes 0xDD. Read
  // as a word, the pixel has alpha on top, then blue, green and red: AA DD CC BB.
  EXPECT_EQ(Pixel(t), 0xAADDCCBBu);
  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  GRTexture* plain = Graphics_CreateTextureFromImage(Owned(BuildRawBlob(2, 1, 0, rgba)), 24, &info, true);
  EXPECT_EQ(plain->format, 6);
  EXPECT_EQ(info.bitsPerPixel, 32u);
  // Graphics_ReadPixels returns a MemoryManager block that the caller must free, or null on
  // failure. The bytes come back in the order in which the blob stored them.
  uint8_t* p = Graphics_ReadPixels(plain, 0, 0, 2, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 8), rgba);
  MemoryManager::Free(p);
}

// Two outcomes are kept apart. An unknown kind gives null, and a known kind with bad contents
// gives a usable record plus a message where one is checked.
TEST_F(DeviceTest, BadBlobsGiveClearResults) {
  TextureImageInfo info{};
  const uint8_t* unknown = Owned({'N', 'O', 'P', 'E', 0});
  EXPECT_EQ(Graphics_CreateTextureFromImage(unknown, 5, &info, true), nullptr);  // not taken
  // After the null result the block still belongs to the test, so it is freed here. The blobs
  // below are taken by their records and must not be freed again.
  MemoryManager::Free(const_cast<uint8_t*>(unknown));
  // Short "RAW ": the header's size, no initial data.
  GRTexture* shortRaw = Graphics_CreateTextureFromImage(Owned(BuildRawBlob(4, 4, 0, {1, 2, 3})), 19, &info, true);
  // A 4x4 image needs 64 bytes of pixels and only 3 follow the header. The size is still taken
  // from the header, and resources are still made for it.
  EXPECT_EQ(shortRaw->width, 4);
  Graphics_EnsureTextureResources(shortRaw);
  EXPECT_TRUE(shortRaw->resources);
  EXPECT_NE(Output().find("RAW texture blob is shorter"), std::string::npos);
  // Negative sizes.
  GRTexture* negative = Graphics_CreateTextureFromImage(Owned(BuildRawBlob(-4, 4, 0, {})), 16, &info, true);
  // A width of -4 does not reach the record. It falls back to a 1x1 texture of format 0, and
  // building resources for that must simply return.
  EXPECT_EQ(negative->width, 1);
  EXPECT_EQ(negative->format, 0);
  Graphics_EnsureTextureResources(negative);
  // Unreadable headers of the standard kinds.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0, 0},
                                          std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'},
                                          std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 0}}) {
    // The output is emptied in each round so that the message found must come from this blob and
    // not from the one before.
    Output().clear();
    // Each blob starts with the signature of its kind, so the kind is recognised and only then
    // does reading the header fail. That is why a 1x1 record comes back and not null.
    GRTexture* t = Graphics_CreateTextureFromImage(Owned(bad), uint32_t(bad.size()), &info, true);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(Output().find("an error occured"), std::string::npos);
    EXPECT_EQ(t->width, 1);
    EXPECT_EQ(t->format, 0);
    EXPECT_EQ(info.width, 1u);
  }
}

// Works through DDS blobs from a refused format to a broken header. Sizes given by hand count 128
// bytes for the magic and header before the payload.
TEST_F(DeviceTest, DdsHeadersPickTheirFormat) {
  TextureImageInfo info{};
  DdsBlobOptions dxt1;
  dxt1.fourCC = "DXT1";
  dxt1.width = dxt1.height = 4;
  // One 4x4 DXT1 block has 8 bytes, so 128 + 8 = 136 and the blob is complete. It still gives the
  // 1x1 record of format 0, the same fallback as an unreadable image.
  GRTexture* a = Graphics_CreateTextureFromImage(Owned(BuildDdsBlob(dxt1, std::vector<uint8_t>(8))), 136, &info, true);
  EXPECT_EQ(a->width, 1);
  EXPECT_EQ(a->format, 0);
  DdsBlobOptions dxt5;
  dxt5.width = 8;
  dxt5.height = 4;
  dxt5.mipCount = 3;
  // Levels 8x4, 4x2, 2x1: two blocks, then one, then one.
  std::vector<uint8_t> payload(16 * 4, 0);
  const auto blob = BuildDdsBlob(dxt5, payload);
  GRTexture* b = Graphics_CreateTextureFromImage(Owned(blob), uint32_t(blob.size()), &info, true);
  EXPECT_EQ(b->format, 5);
  EXPECT_EQ(info.mipCount, 3u);
  EXPECT_EQ(info.bitsPerPixel, 16u);
  // The levels come from the blob itself, so the mips count as filled as soon as the resources
  // exist.
  EXPECT_TRUE(b->flags & kTexOwnMipChain);
  Graphics_EnsureTextureResources(b);
  ASSERT_TRUE(b->resources);
  EXPECT_EQ(b->resources->levels, 3);
  EXPECT_TRUE(b->resources->state & kResMipsFilled);
  // More levels than payload: no initial data, still a texture.
  DdsBlobOptions greedy = dxt5;
  // A fourth level, 1x1, takes a whole block too, so this header promises 2 + 1 + 1 + 1 = 5 blocks
  // or 80 bytes. The payload has 48. The data is then left out as a whole, including the levels
  // that would have fitted.
  greedy.mipCount = 4;
  const auto shortBlob = BuildDdsBlob(greedy, std::vector<uint8_t>(16 * 3));
  GRTexture* c = Graphics_CreateTextureFromImage(Owned(shortBlob), uint32_t(shortBlob.size()), &info, true);
  Graphics_EnsureTextureResources(c);
  ASSERT_TRUE(c->resources);
  EXPECT_FALSE(c->resources->state & kResMipsFilled);
  DdsBlobOptions bc7;
  bc7.fourCC = "DX10";
  // With the fourCC DX10 the format is read from the dxgiFormat field of an extra header. That
  // header makes the blob longer than 128 bytes plus payload, so the size is taken from the blob.
  bc7.dxgiFormat = 98;
  bc7.width = bc7.height = 4;
  const auto bc7Blob = BuildDdsBlob(bc7, std::vector<uint8_t>(16));
  GRTexture* d = Graphics_CreateTextureFromImage(Owned(bc7Blob), uint32_t(bc7Blob.size()), &info, true);
  EXPECT_EQ(d->format, 16);
  DdsBlobOptions broken = dxt5;
  // The size field of a DDS header must be 124, so 100 marks the header as broken. The parser is
  // called directly here, on a temporary that lives until the end of the expression.
  broken.headerSize = 100;
  EXPECT_FALSE(TextureBlob_ReadDds(BuildDdsBlob(broken, payload).data(), 128 + payload.size()).valid);
}

TEST_F(DeviceTest, PackedBlobsDecodeWhenResourcesAreBuilt) {
  std::vector<uint8_t> pixels(3 * 2 * 4);
  // The largest value is 23 * 11 = 253, so nothing wraps and the 24 bytes all differ. The next
  // loop then makes each pixel opaque.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 11);
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
  const std::vector<uint8_t> blob = PackedEncode(pixels.data(), 3, 2, true);
  TextureImageInfo info{};
  GRTexture* t = Graphics_CreateTextureFromImage(Owned(blob), uint32_t(blob.size()), &info, true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(info.width, 3u);
  // Nothing has bound or drawn the texture yet, so this read is what brings about the decoding. Up
  // to here only the size from the blob has been seen.
  uint8_t* p = Graphics_ReadPixels(t, 0, 0, 3, 2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(p, p + pixels.size()), pixels);
  MemoryManager::Free(p);
}

// The base entry counts as one of the nine, so eight pushes succeed and the ninth is refused. Ten
// pops are more than there were pushes, and the index must stop at 0.
TEST_F(DeviceTest, TheStackHoldsNineEntries) {
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Graphics_PushRenderTarget()) << i;
  EXPECT_FALSE(Graphics_PushRenderTarget());
  for (int i = 0; i < 10; ++i) Graphics_PopRenderTarget();
  EXPECT_EQ(Graphics_RenderTargetIndex(), 0);
}

TEST_F(DeviceTest, SamplingATargetAboveTheBaseIsRefused) {
  GRTexture* surface = Graphics_CreateTexture(2, 2, 1, kCreateRenderTarget, 6);
  // The push matters: at the base entry the same bind is let through, as
  // TheCurrentTargetSamplesAsUnbound shows.
  ASSERT_TRUE(Graphics_PushRenderTarget());
  // With a null depth argument, slot 0 makes the surface the depth target as well. The bind below
  // is therefore refused with the depth message, although the surface is also bound as colour.
  Graphics_SetRenderTarget(0, surface, nullptr);
  Graphics_SetTexture(0, surface, false);
  EXPECT_EQ(Output().find("Trying to set texture that is also bound as depth buffer - bailing...\n") != std::string::npos,
            true)
      << Output();
  EXPECT_EQ(Graphics_GetStageTexture(0), nullptr);
  // Slot 2 leaves slot 0 and the depth target alone; a colour-only match names the surface.
  GRTexture* other = Graphics_CreateTexture(2, 2, 1, kCreateRenderTarget, 6);
  Graphics_SetRenderTarget(2, other, nullptr);
  EXPECT_EQ(Graphics_TopRenderTarget().colour[0], surface);
  EXPECT_EQ(Graphics_TopRenderTarget().depth, surface);
  Graphics_SetTexture(1, other, false);
  EXPECT_NE(Output().find("Trying to set texture that is also bound as surface - bailing...\n"), std::string::npos);
  // Freeing a bound colour target is refused and leaves it valid.
  EXPECT_FALSE(Graphics_FreeTexture(other));
  EXPECT_EQ(Errors(), "Cannot free this surface - call surface_reset_target before calling surface_free\n");
  EXPECT_EQ(Graphics_TopRenderTarget().colour[2], other);
  Graphics_PopRenderTarget();
  // Entry 1 is emptied by hand after the pop so that it no longer names the texture when it is
  // freed. The same call was refused while slot 2 held it.
  Graphics_RenderTargetEntry(1) = RenderTargetEntry{};
  EXPECT_TRUE(Graphics_FreeTexture(other));
  // A depth texture bound only as depth may go; it leaves the stack.
  GRTexture* depth = Graphics_CreateTexture(2, 2, 1, kCreateDepth, 8);
  Graphics_SetRenderTarget(0, surface, depth);
  EXPECT_TRUE(Graphics_FreeTexture(depth));
  EXPECT_EQ(Graphics_TopRenderTarget().depth, nullptr);
}

TEST_F(DeviceTest, AStageTextureMadeATargetLeavesItsStageWhite) {
  GRTexture* surface = Graphics_CreateTexture(2, 2, 1, kCreateRenderTarget, 6);
  Graphics_SetTexture(3, surface, false);
  EXPECT_EQ(Graphics_GetStageTexture(3), surface);
  ASSERT_TRUE(Graphics_PushRenderTarget());
  // The reverse order of the test above: the texture is on a stage first and becomes a target
  // later. The later call wins and the stage is emptied.
  Graphics_SetRenderTarget(1, surface, nullptr);
  EXPECT_EQ(Graphics_GetStageTexture(3), nullptr);
  Graphics_PopRenderTarget();
  // With every target of the top entry empty, drawing goes to the back buffer.
  Graphics_RenderTargetEntry(0) = RenderTargetEntry{};
  // Writing to the entry directly goes past Graphics_SetRenderTarget, so the change has to be
  // applied by this call before drawing.
  Graphics_ApplyRenderTargets();
  Graphics_SetViewport(0, 0, 8, 8);
  Graphics_Clear(0xFF00FF00, 0, kClearColour, 1.0f);
  uint32_t pixel = 0;
  ASSERT_TRUE(gpu::ReadPixels(0, 7, 7, 1, 1, &pixel, 0));
  EXPECT_EQ(pixel, 0xFF00FF00u);
}

// Covers three sources of contents: CPU pixels, a kept blob, and a target with neither. The first
// two come back unchanged; the target comes back as zeros, since its pixels lived only on the
// device.
TEST_F(DeviceTest, RecreationRebuildsTexturesAndEmptiesTargets) {
  GRTexture* cpu = Graphics_CreateTexture(2, 2, 1, 0, 6);
  const uint32_t px[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80808080};
  ASSERT_TRUE(Graphics::CopySurface(cpu, 2, 2, px, sizeof px, 6));
  const std::vector<uint8_t> raw = {9, 8, 7, 6, 5, 4, 3, 2};
  GRTexture* blob = Graphics_CreateTextureFromImage(Owned(BuildRawBlob(1, 2, 0, raw)), 24, nullptr, true);
  GRTexture* target = Target(2, 2);
  Graphics_Clear(0xFF0000FF, 0, kClearColour, 1.0f);
  // Both images are read before the device goes, which also makes the textures resident.
  // Afterwards the CPU texture has no resources until the next read builds them again.
  const auto before = Read(cpu);
  const auto blobBefore = Read(blob);
  ASSERT_EQ(Pixel(target), 0xFF0000FFu);
  const uint32_t generation = gpu::Generation();
  ASSERT_TRUE(Graphics_RecreateDevice());
  EXPECT_GT(gpu::Generation(), generation);
  EXPECT_EQ(cpu->resources, nullptr);
  EXPECT_TRUE(ImagesMatch(Read(cpu), before, 0, "recreate_cpu"));
  EXPECT_TRUE(ImagesMatch(Read(blob), blobBefore, 0, "recreate_blob"));
  EXPECT_EQ(Graphics_TopRenderTarget().colour[0], nullptr);  // the stack lets go of it
  EXPECT_TRUE(ImagesMatch(Read(target), SolidImage(2, 2, 0), 0, "recreate_target"));
  EXPECT_NE(Graphics_WhiteTexture(), nullptr);
  EXPECT_TRUE(Graphics_Device().deviceReady);
}

TEST_F(DeviceTest, UploadRectReachesTheDevice) {
  GRTexture* t = Graphics_CreateTexture(4, 4, 1, 0, 6);
  std::vector<uint32_t> px(16, 0xFF000000);
  ASSERT_TRUE(Graphics::CopySurface(t, 4, 4, px.data(), px.size() * 4, 6));
  // Success is reported although nothing is sent, because the CPU pixels will be used anyway when
  // the resources are built.
  EXPECT_TRUE(Graphics_UploadTextureRect(t, 0, 0, 1, 1));  // not resident: nothing to do
  Graphics_EnsureTextureResources(t);
  auto* cpu = reinterpret_cast<uint32_t*>(t->cpuPixels);
  // Indices 5 and 6 are the pixels (1,1) and (2,1) of a texture four wide. Writing them changes
  // only the CPU copy; the device sees them after the upload below.
  cpu[5] = cpu[6] = 0xFFFFFFFF;
  // This rectangle reaches past the right edge, and the next one starts at -9. Both are accepted,
  // and pixel (1,0) outside the changed row keeps its old value.
  EXPECT_TRUE(Graphics_UploadTextureRect(t, 1, 1, 5, 1));
  EXPECT_TRUE(Graphics_UploadTextureRect(t, -9, -9, 2, 2));
  EXPECT_EQ(Pixel(t, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(t, 2, 1), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(t, 1, 0), 0xFF000000u);
  GRTexture* target = Graphics_CreateTexture(2, 2, 1, kCreateRenderTarget, 6);
  // A target has no CPU pixels to upload from, so the call fails, as it does for null.
  EXPECT_FALSE(Graphics_UploadTextureRect(target, 0, 0, 1, 1));
  EXPECT_FALSE(Graphics_UploadTextureRect(nullptr, 0, 0, 1, 1));
}

}  // namespace
}  // namespace device_test

namespace device_test {
namespace {

// The hook lambda captures nothing, so it reports through this global; -1 means it has not been
// called.
int g_refreshed = -1;

TEST_F(DeviceTest, ResidencyChangesAreNotedForTexturesOfTheTable) {
  TextureGroupHooks hooks{};
  hooks.findGroupName = [](int id) -> const char* { return id == 7 ? "level1" : nullptr; };
  hooks.refreshStatus = [](int id) { g_refreshed = id; };
  Graphics_SetTextureGroupHooks(hooks);
  GRTexture* grouped = Graphics_CreateTexture(2, 3, 1, 0, 6);
  // The hook names a group only for id 7. Id 8 has an id but no group, which is what separates
  // message level 1 from level 2.
  grouped->textureId = 7;
  GRTexture* loose = Graphics_CreateTexture(4, 1, 1, 0, 6);
  loose->textureId = 8;
  Graphics_SetTextureDebugMessages(1);
  Output().clear();
  Graphics_EnsureTextureResources(grouped);
  Graphics_EnsureTextureResources(loose);  // level 1: nothing for textures without a group
  EXPECT_EQ(Output(), "Texture unpacked - Group: \"level1\", Texture ID: 7, Width: 2, Height 3\n");
  // The status refresh ran for id 8 too, although level 1 printed nothing for it. Refreshing does
  // not depend on the message.
  EXPECT_EQ(g_refreshed, 8);
  Graphics_SetTextureDebugMessages(2);
  Output().clear();
  Graphics_FlushTexture(loose);
  Graphics_FlushTexture(loose);  // already flushed: no second note
  EXPECT_EQ(Output(), "Texture flushed - Group: None, Texture ID: 8, Width: 4, Height 1\n");
  // The message level and the hooks are not part of this test's own objects, so both are put back
  // for the tests that run afterwards.
  Graphics_SetTextureDebugMessages(0);
  Graphics_SetTextureGroupHooks(TextureGroupHooks{});
}

}  // namespace
}  // namespace device_test
