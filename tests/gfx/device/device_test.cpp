// Device start, clear, read-back and the state block, checked through read-back on llvmpipe.
#include <algorithm>
#include <cmath>
#include <functional>

#include "device_fixture.h"

namespace device_test {
namespace {

using test_support::Image;
using test_support::ImagesMatch;
using test_support::SolidImage;

// Drives the device layer through its public calls and judges most results by the pixels read back
// from very small targets. A typical test binds a target, sets the viewport, clears, changes
// render states, draws a quad and compares the pixel with a value worked out on the CPU. Render
// states are gathered first and reach the device when something is drawn or StateManager_Apply
// runs, so some tests look at the dirty bits as well. The resize tests at the end replace the
// window with hooks that work on a plain struct, so window placement can be checked without moving
// a real window.
TEST_F(DeviceTest, StartsOnTheSoftwareDevice) {
  EXPECT_NE(Output().find("DirectX11: Using warp device\n"), std::string::npos) << Output();
  const GraphicsDeviceGlobals& g = Graphics_Device();
  EXPECT_EQ(g.maxTextureSize, 16384);
  EXPECT_TRUE(g.deviceReady);
  // The bit number is the sample count itself, so 4 samples is bit 4. A count is usable only when
  // both the colour and the depth format offer it, since the two are bound together.
  uint32_t both = 0;
  const uint32_t colour = gpu::SampleCountMask(gpu::Format::RGBA8), depth = gpu::SampleCountMask(gpu::Format::D24S8);
  for (uint32_t n : {2u, 4u, 8u, 16u})
    if ((colour & (1u << n)) && (depth & (1u << n))) both |= 1u << n;
  EXPECT_NE(both, 0u);
  EXPECT_EQ(g.multisampleMask, both);
  ASSERT_NE(Graphics_ScreenTexture(), nullptr);
  EXPECT_EQ(Graphics_ScreenTexture()->width, 8);
}

TEST_F(DeviceTest, ClearedTargetsReadBackExactBytes) {
  // Unorm formats take 0xFF336699 (red 0x99 = 9 x 17, so exact in 4 bits too); float formats take
  // channels of 0 and 1, exact however the device rounds.
  const uint32_t unorm = 0xFF336699, extremes = 0x00FF00FF;  // red 1, green 0, blue 1, alpha 0
  // 0x3C00 is 1.0 as a half float.
  const uint16_t one = 0x3C00, zero = 0;
  const float f1 = 1.0f, f0 = 0.0f;
  // Joins the raw bytes of each part in order, which gives the memory layout a pixel of that
  // format should have.
  auto bytesOf = [](std::initializer_list<const void*> parts, size_t each) {
    std::vector<uint8_t> out;
    for (const void* p : parts) out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + each);
    return out;
  };
  struct Case {
    int format, bytes;
    uint32_t colour;
    std::vector<uint8_t> pixel;
  };
  const std::vector<Case> cases = {
      {6, 4, unorm, {0x99, 0x66, 0x33, 0xFF}},
      {9, 2, extremes, bytesOf({&one}, 2)},
      {10, 4, extremes, bytesOf({&f1}, 4)},
      {11, 2, unorm, {0x63, 0xF9}},  // word 0xF963: alpha F, red 9, green 6, blue 3
      {12, 1, unorm, {0x99}},
      {13, 2, unorm, {0x99, 0x66}},
      {14, 8, extremes, bytesOf({&one, &zero, &one, &zero}, 2)},
      {15, 16, extremes, bytesOf({&f1, &f0, &f1, &f0}, 4)},
  };
  for (const Case& c : cases) {
    // At side 3 the narrow formats have rows whose length is not a multiple of four, such as 3
    // bytes for format 12. The loop below indexes pixels without any gap between rows, so padding
    // in the read-back would show.
    for (int side : {1, 3}) {
      SCOPED_TRACE("format " + std::to_string(c.format) + " side " + std::to_string(side));
      EXPECT_EQ(Graphics_FormatBytesPerPixel(c.format), c.bytes);
      GRTexture* t = Target(side, side, c.format);
      Graphics_Clear(c.colour, 0, kClearColour, 1.0f);
      uint8_t* p = Graphics_ReadPixels(t, 0, 0, side, side);
      ASSERT_NE(p, nullptr);
      for (int i = 0; i < side * side; ++i)
        EXPECT_EQ(std::vector<uint8_t>(p + i * c.bytes, p + (i + 1) * c.bytes), c.pixel) << "pixel " << i;
      MemoryManager::Free(p);
      // The texture is still the current target, so it is unbound before it is freed.
      Graphics_SetRenderTarget(0, nullptr, nullptr);
      Graphics_FreeTexture(t);
      EXPECT_EQ(gpu::PollGLError(), 0u);
    }
  }
}

TEST_F(DeviceTest, ReadBackClipsToTheTexture) {
  GRTexture* t = Graphics_CreateTexture(3, 3, 1, 0, 6);
  std::vector<uint32_t> pixels(9);
  // Each texel is distinct and none is 0, so neither a shifted copy nor the zero filler can pass
  // for the right one.
  for (int i = 0; i < 9; ++i) pixels[i] = 0xFF000000u | uint32_t(i + 1);
  ASSERT_TRUE(Graphics::CopySurface(t, 3, 3, pixels.data(), pixels.size() * 4, 6));
  // The 4 by 4 window starts two texels outside the corner, so texel (0, 0) lands at column 2, row
  // 2, which is index 10. The row below it starts with pixels[3] at index 14, and everything
  // outside the texture reads as 0.
  uint8_t* p = Graphics_ReadPixels(t, -2, -2, 4, 4);
  ASSERT_NE(p, nullptr);
  uint32_t got[16];
  memcpy(got, p, sizeof got);
  MemoryManager::Free(p);
  const uint32_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, pixels[0], pixels[1], 0, 0, pixels[3], pixels[4]};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], expected[i]) << i;
  // A window with nothing inside the texture gives null instead of a block of zeros: one starts at
  // the right edge, one has no width, and one covers columns -5 to -1.
  EXPECT_EQ(Graphics_ReadPixels(t, 3, 0, 2, 2), nullptr);
  EXPECT_EQ(Graphics_ReadPixels(t, 0, 0, 0, 2), nullptr);
  EXPECT_EQ(Graphics_ReadPixels(t, -5, 0, 5, 2), nullptr);
}

TEST_F(DeviceTest, MultisampledTargetResolvesOnceBeforeReading) {
  const uint32_t mask = Graphics_Device().multisampleMask;
  // Looks for the smallest count in the mask; with none set n ends at 32 and the assertion stops
  // the test.
  uint32_t n = 2;
  while (n <= 16 && !(mask & (1u << n))) n *= 2;
  ASSERT_LE(n, 16u);
  // The level is set before the target is created, because the texture takes its sample count at
  // creation.
  Graphics_Device().aaLevel = n;
  GRTexture* t = Target(4, 4);
  ASSERT_TRUE(t->resources);
  EXPECT_EQ(t->sampleCount, int(n));
  EXPECT_TRUE(t->resources->state & kResMultisampled);
  Graphics_Clear(0xFF0000FF, 0, kClearColour, 1.0f);
  EXPECT_TRUE(t->resources->state & kResDrawnSinceResolve);
  EXPECT_TRUE(ImagesMatch(Read(t), SolidImage(4, 4, 0xFF0000FF), 0, "msaa_read"));
  // Reading resolved the samples and dropped the mark, so a second read with no drawing between
  // has nothing to resolve.
  EXPECT_FALSE(t->resources->state & kResDrawnSinceResolve);
  // Drawing again marks it; the next read resolves again.
  Graphics_ApplyRenderTargets();
  // A different colour from the first clear, so a stale resolved copy would show up as red.
  Graphics_Clear(0xFF00FF00, 0, kClearColour, 1.0f);
  EXPECT_EQ(Pixel(t), 0xFF00FF00u);
}

TEST_F(DeviceTest, FullClearIgnoresScissorAndColourMask) {
  GRTexture* t = Target(4, 4);
  Graphics_SetScissor(0, 0, 1, 1);
  Graphics_SetRenderState(kRSColourWriteMask, 0);
  // Nothing visible is drawn with all channels masked. The quad is there because render states
  // reach the device only with a draw, and a GL clear obeys the mask and scissor it finds there.
  Quad(0xFF0000FF);  // applies the mask and scissor to the device
  Graphics_Clear(0xFF00FF00, 0, kClearColour, 1.0f);
  EXPECT_TRUE(ImagesMatch(Read(t), SolidImage(4, 4, 0xFF00FF00), 0, "full_clear_scissor_mask"));
  EXPECT_EQ(Graphics_StateBlock().colourWriteMask, 0u);  // the caller's state survives
}

TEST_F(DeviceTest, PartialClearsKeepWhatTheyDoNotClear) {
  GRTexture* colour = Graphics_CreateTexture(4, 4, 1, kCreateRenderTarget, 6);
  GRTexture* depth = Graphics_CreateTexture(4, 4, 1, kCreateDepth, 8);
  Graphics_SetRenderTarget(0, colour, depth);
  Graphics_SetViewport(0, 0, 4, 4);
  Graphics_Clear(0xFF0000FF, 0, kClearColour | kClearDepth, 1.0f);
  // Depth only, over the left half: colour stays red, depth there becomes 0.
  Graphics_SetViewport(0, 0, 2, 4);
  // The white passed here would show in the colour target if the depth-only clear touched it.
  Graphics_Clear(0xFFFFFFFF, 0, kClearDepth, 0.0f);
  Graphics_SetViewport(0, 0, 4, 4);
  EXPECT_TRUE(ImagesMatch(Read(colour), SolidImage(4, 4, 0xFF0000FF), 0, "depth_only_partial"));
  uint8_t* d = Graphics_ReadPixels(depth, 0, 0, 4, 1);
  ASSERT_NE(d, nullptr);
  uint32_t words[4];
  memcpy(words, d, 16);
  MemoryManager::Free(d);
  // The low 24 bits hold depth and the top 8 stencil. Column 0 lies in the cleared half and reads
  // 0; column 3 keeps the 1.0 of the first clear, which is 0xFFFFFF.
  EXPECT_EQ(words[0] & 0xFFFFFF, 0u);
  EXPECT_EQ(words[3] & 0xFFFFFF, 0xFFFFFFu);
  // The partial path gives the same colour as the full one (red in the low byte both ways).
  Graphics_SetViewport(2, 0, 2, 4);
  // The alpha of 0x80 matters: if the partial clear were blended over the red already there, the
  // result would differ from the plain write of the full clear.
  Graphics_Clear(0x80336699, 0, kClearColour, 1.0f);
  Graphics_SetViewport(0, 0, 4, 4);
  const uint32_t partial = Pixel(colour, 3, 0);
  Graphics_Clear(0x80336699, 0, kClearColour, 1.0f);
  EXPECT_EQ(partial, Pixel(colour, 3, 0));
  EXPECT_EQ(partial, 0x80336699u);
}

TEST_F(DeviceTest, PartialClearOfTwoTargetsClearsBoth) {
  GRTexture* a = Graphics_CreateTexture(2, 2, 1, kCreateRenderTarget, 6);
  GRTexture* b = Graphics_CreateTexture(2, 2, 1, kCreateRenderTarget, 6);
  Graphics_SetRenderTarget(0, a, nullptr);
  Graphics_SetRenderTarget(1, b, nullptr);
  Graphics_SetViewport(0, 0, 1, 2);
  Graphics_Clear(0xFF00FF00, 0, kClearColour, 1.0f);
  // A partial clear must leave the stack of render targets and both bindings as the caller had
  // them.
  EXPECT_EQ(Graphics_RenderTargetIndex(), 0);
  EXPECT_EQ(Graphics_TopRenderTarget().colour[1], b);
  EXPECT_EQ(Pixel(a, 0, 1), 0xFF00FF00u);
  EXPECT_EQ(Pixel(b, 0, 1), 0xFF00FF00u);
  // The column outside the viewport must still be 0, so the test also relies on a new render
  // target starting out as zeros.
  EXPECT_EQ(Pixel(a, 1, 1), 0u);
  EXPECT_EQ(Pixel(b, 1, 0), 0u);
}

// --- blending, depth and stencil: the device's defined results ----------------------------------------

struct Rgba {
  // Red, green, blue, alpha, each from 0 to 1; red comes from the lowest byte of the packed
  // colour.
  float c[4];
};
Rgba Unpack(uint32_t v) { return {{float(v & 0xFF) / 255, float((v >> 8) & 0xFF) / 255, float((v >> 16) & 0xFF) / 255, float(v >> 24) / 255}}; }

// The weight a blend factor gives to one channel, worked out on the CPU as the reference for the
// device. Channel 3 is alpha. Factor 1 means zero and is covered by the default.
float Factor(uint32_t f, int channel, const Rgba& s, const Rgba& d) {
  const bool alpha = channel == 3;
  switch (f) {
    case 2: return 1;
    case 3: return s.c[channel];
    case 4: return 1 - s.c[channel];
    case 5: return s.c[3];
    case 6: return 1 - s.c[3];
    case 7: return d.c[3];
    case 8: return 1 - d.c[3];
    case 9: return d.c[channel];
    case 10: return 1 - d.c[channel];
    case 11: return alpha ? 1 : std::min(s.c[3], 1 - d.c[3]);
    case 14: return 0;  // the blend factor is (0, 0, 0, 0)
    // One minus the blend factor, which is 0 in every channel.
    case 15: return 1;
    default: return 0;
  }
}

TEST_F(DeviceTest, BlendFactorsAndOperationsGiveTheDefinedPixel) {
  GRTexture* t = Target(1, 1);
  // As fractions the source is (0.6, 0.4, 0.2, 0.6) and the destination (0.2, 0.6, 1.0, 0.4), in
  // the order red, green, blue, alpha. With factor 5 on both sides, red becomes 0.6 * 0.6 + 0.2 *
  // 0.6 = 0.48.
  const uint32_t src = 0x99336699, dst = 0x66FF9933;
  const Rgba s = Unpack(src), d = Unpack(dst);
  // Clears to dst, sets the factors and one operation for both colour and alpha, draws src over it
  // and returns the pixel that results.
  auto run = [&](uint32_t sf, uint32_t df, uint32_t sa, uint32_t da, uint32_t op) {
    Graphics_SetRenderState(kRSBlendEnable, 0);
    Graphics_Clear(dst, 0, kClearColour, 1.0f);
    Graphics_SetRenderState(kRSBlendEnable, 1);
    Graphics_SetRenderState(kRSSrcBlend, sf);
    Graphics_SetRenderState(kRSDestBlend, df);
    Graphics_SetRenderState(kRSSrcBlendAlpha, sa);
    Graphics_SetRenderState(kRSDestBlendAlpha, da);
    Graphics_SetRenderState(kRSBlendOp, op);
    Graphics_SetRenderState(kRSBlendOpAlpha, op);
    Quad(src);
    return Unpack(Pixel(t));
  };
  for (uint32_t f : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 14u, 15u}) {
    SCOPED_TRACE("factor " + std::to_string(f));
    // Colour factors as source and destination; alpha as plain src.
    const Rgba got = run(f, f, 2, 1, 0);
    for (int ch = 0; ch < 3; ++ch) {
      const float want = std::min(1.0f, s.c[ch] * Factor(f, ch, s, d) + d.c[ch] * Factor(f, ch, s, d));
      EXPECT_NEAR(got.c[ch], want, 2.5f / 255) << "channel " << ch;
    }
    EXPECT_NEAR(got.c[3], s.c[3], 1.5f / 255);
    // The same factor for alpha goes through the alpha map.
    const uint32_t mapped = StateMap_AlphaFactor(f);
    const Rgba alpha = run(2, 1, f, f, 0);
    const float want = std::min(1.0f, s.c[3] * Factor(mapped, 3, s, d) + d.c[3] * Factor(mapped, 3, s, d));
    EXPECT_NEAR(alpha.c[3], want, 2.5f / 255);
  }
  EXPECT_EQ(StateMap_AlphaFactor(3), 5u);
  EXPECT_EQ(StateMap_AlphaFactor(4), 6u);
  EXPECT_EQ(StateMap_AlphaFactor(9), 7u);
  // A number that is not a known factor falls back to 1, which is zero.
  EXPECT_EQ(StateMap_AlphaFactor(12), 1u);
  for (uint32_t op = 0; op <= 4; ++op) {
    SCOPED_TRACE("operation " + std::to_string(op));
    const Rgba got = run(2, 2, 2, 2, op);
    for (int ch = 0; ch < 4; ++ch) {
      const float a = s.c[ch], b = d.c[ch];
      // Operation 1 is destination minus source and operation 2 the reverse. For red, 0.2 - 0.6 is
      // clamped to 0 while 0.6 - 0.2 gives 0.4. Sums are clamped to 1, as for blue, where 0.2 +
      // 1.0 exceeds it.
      const float want = op == 0 ? std::min(1.0f, a + b) : op == 1 ? std::max(0.0f, b - a)
                       : op == 2 ? std::max(0.0f, a - b) : op == 3 ? std::min(a, b) : std::max(a, b);
      EXPECT_NEAR(got.c[ch], want, 1.5f / 255) << "channel " << ch;
    }
  }
}

TEST_F(DeviceTest, DepthComparisonsPassAsDefined) {
  GRTexture* colour = Graphics_CreateTexture(1, 1, 1, kCreateRenderTarget, 6);
  GRTexture* depth = Graphics_CreateTexture(1, 1, 1, kCreateDepth, 8);
  Graphics_SetRenderTarget(0, colour, depth);
  Graphics_SetViewport(0, 0, 1, 1);
  Graphics_SetRenderState(kRSBlendEnable, 0);
  const float zs[3] = {0.25f, 0.5f, 0.75f};  // against a stored 0.5
  for (uint32_t f = 1; f <= 8; ++f) {
    for (int i = 0; i < 3; ++i) {
      Graphics_SetRenderState(kRSDepthTest, 0);
      Graphics_Clear(0xFF000000, 0, kClearColour | kClearDepth, 0.5f);
      Graphics_SetRenderState(kRSDepthTest, 1);
      // Depth writes are off, so the quad is compared with the cleared 0.5 and leaves it as it is.
      Graphics_SetRenderState(kRSDepthWrite, 0);
      Graphics_SetRenderState(kRSDepthFunc, f);
      Quad(0xFFFFFFFF, zs[i]);
      const int cmp = i - 1;  // sign of z - stored
      const bool pass = f == 1 ? false : f == 2 ? cmp < 0 : f == 3 ? cmp == 0 : f == 4 ? cmp <= 0
                      : f == 5 ? cmp > 0 : f == 6 ? cmp != 0 : f == 7 ? cmp >= 0 : true;
      EXPECT_EQ(Pixel(colour) == 0xFFFFFFFFu, pass) << "function " << f << " z " << zs[i];
    }
  }
  // Numbers outside 1 to 8 on either side become 8, the comparison that passes everything.
  EXPECT_EQ(StateMap_Comparison(0), 8u);
  EXPECT_EQ(StateMap_Comparison(9), 8u);
}

TEST_F(DeviceTest, StencilSaturatesOrWraps) {
  GRTexture* colour = Graphics_CreateTexture(1, 1, 1, kCreateRenderTarget, 6);
  GRTexture* depth = Graphics_CreateTexture(1, 1, 1, kCreateDepth, 8);
  Graphics_SetRenderTarget(0, colour, depth);
  Graphics_SetViewport(0, 0, 1, 1);
  auto stencil = [&] { return Pixel(depth) >> 24; };
  // Operations 4 and 5 stop at the ends: 254 raised three times stays at 255, and 1 lowered three
  // times stays at 0. Operations 7 and 8 wrap round, 3 stores the reference 77, and 6 flips the
  // bits, so 0x0F becomes 0xF0.
  struct Case {
    uint32_t op, start;
    int draws;
    uint32_t want;
  } cases[] = {{4, 254, 3, 255}, {7, 255, 1, 0}, {5, 1, 3, 0}, {8, 0, 1, 255}, {3, 9, 1, 77}, {6, 0x0F, 1, 0xF0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("op " + std::to_string(c.op));
    Graphics_SetRenderState(kRSStencilEnable, 0);
    Graphics_Clear(0, c.start, kClearStencil | kClearDepth, 1.0f);
    Graphics_SetRenderState(kRSStencilEnable, 1);
    // Function 8 passes everything, so each draw takes the pass operation, whatever the stored
    // value.
    Graphics_SetRenderState(kRSStencilFunc, 8);
    Graphics_SetRenderState(kRSStencilRef, 77);
    Graphics_SetRenderState(kRSStencilPass, c.op);
    for (int i = 0; i < c.draws; ++i) Quad(0xFFFFFFFF);
    EXPECT_EQ(stencil(), c.want);
  }
}

TEST_F(DeviceTest, CullModesRemoveWhatTheDeviceRemoves) {
  GRTexture* t = Target(2, 1);
  Graphics_SetRenderState(kRSBlendEnable, 0);
  // Left pixel: a clockwise triangle on screen (y up in clip space); right: anticlockwise.
  auto draw = [] {
    // The lower corners lie at y = -3, outside the target, so that each triangle contains its
    // pixel's centre. With corners at -1 the slanted edge would run exactly through the centre,
    // and coverage would depend on the tie rule.
    auto* v = static_cast<VertexColour*>(Graphics_AllocVertices(4, nullptr, kFormatColour, 6));
    const uint32_t w = 0xFFFFFFFF;
    // Left pixel: top-left, top-right, bottom-left (clockwise on screen). Right pixel: top-left,
    // bottom-left, top-right (anticlockwise).
    v[0] = {-1, 1, 0.5f, w}, v[1] = {0, 1, 0.5f, w}, v[2] = {-1, -3, 0.5f, w};
    v[3] = {0, 1, 0.5f, w}, v[4] = {0, -3, 0.5f, w}, v[5] = {1, 1, 0.5f, w};
    Graphics_FlushBatch();
  };
  struct Case {
    // Mode 1 removes the clockwise triangle, mode 2 the anticlockwise one, and the out-of-range 7
    // behaves like 0 and removes nothing.
    uint32_t mode;
    bool left, right;
  } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}, {7, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("cull " + std::to_string(c.mode));
    Graphics_Clear(0xFF000000, 0, kClearColour, 1.0f);
    Graphics_SetRenderState(kRSCullMode, c.mode);
    draw();
    EXPECT_EQ(Pixel(t, 0, 0) == 0xFFFFFFFFu, c.left);
    EXPECT_EQ(Pixel(t, 1, 0) == 0xFFFFFFFFu, c.right);
  }
}

TEST_F(DeviceTest, IgnoredStatesRaiseNoBitAndCleanDrawsMakeNoStateCall) {
  GRTexture* t = Target(1, 1);
  Quad(0xFFFFFFFF);  // everything applied once
  // Flushes whatever is still marked, so every bit seen from here on comes from the calls below.
  StateManager_Apply(true);
  ASSERT_EQ(StateManager_GetDirty(), 0u);
  for (int state : {3, 11, 14, 16, 19, 20, 22, 23, 33, 0, 38, -1}) Graphics_SetRenderState(state, 1);
  EXPECT_EQ(StateManager_GetDirty(), 0u);
  // With nothing dirty, applying must not reach the graphics API at all; the call counter proves
  // it for both kinds of shader.
  const uint64_t before = gpu::CallCount();
  StateManager_Apply(true);
  StateManager_Apply(false);
  EXPECT_EQ(gpu::CallCount(), before);
  Graphics_SetRenderState(kRSBlendEnable, 0);
  EXPECT_EQ(StateManager_GetDirty(), uint32_t(kGroupBlend));
  Graphics_SetRenderState(kRSFogStart, 0x3F800000);
  Graphics_SetRenderState(kRSFogEnd, 0x3F800000);  // equal ends: reciprocal range 1
  // With start equal to end, 1 / (end - start) would divide by zero; the quad must still come out
  // in its own colour.
  Quad(0xFF00FF00);
  EXPECT_EQ(Pixel(t), 0xFF00FF00u);
  // A game shader keeps the built-in constant groups dirty for later.
  Graphics_SetRenderState(kRSAlphaRef, 10);
  StateManager_Apply(false);
  // The alpha reference is a constant of the built-in shader, so its bit waits until that shader
  // is applied again.
  EXPECT_EQ(StateManager_GetDirty(), uint32_t(kGroupPixelMaterial));
}

TEST_F(DeviceTest, SaveAndRestoreRaiseGroupsOneToThirteen) {
  Graphics_SaveStateBlock();
  Graphics_SetRenderState(kRSLighting, 0);
  EXPECT_EQ(Graphics_LightingEnabled(), 0);
  // Clears the marks left by the lighting change, so the bits checked at the end can only come
  // from the restore.
  StateManager_Apply(true);
  Graphics_RestoreStateBlock();
  EXPECT_EQ(Graphics_LightingEnabled(), 1);
  // 0x3FFE is bits 1 to 13: restoring marks all those groups, not just the one that changed.
  EXPECT_EQ(StateManager_GetDirty() & 0x3FFE, 0x3FFEu);
}

TEST_F(DeviceTest, AlphaTestDiscardsAtTheReference) {
  GRTexture* t = Target(1, 1);
  Graphics_SetRenderState(kRSBlendEnable, 0);
  Graphics_SetRenderState(kRSAlphaTest, 1);
  Graphics_SetRenderState(kRSAlphaRef, 0x80);
  Graphics_Clear(0, 0, kClearColour, 1.0f);
  Quad(0x80FFFFFF);  // alpha exactly the reference: discarded
  EXPECT_EQ(Pixel(t), 0u);
  Quad(0x81FFFFFF);
  EXPECT_EQ(Pixel(t), 0x81FFFFFFu);
}

// The background fill's clear is taken only where the quad it stands for gives the same pixels.
TEST_F(DeviceTest, FillByClearGivesTheQuadsPixels) {
  GRTexture* t = Target(4, 4);
  // Colour factors first, then alpha factors, then one operation for both.
  const auto blend = [](uint32_t sf, uint32_t df, uint32_t sa, uint32_t da, uint32_t op) {
    Graphics_SetRenderState(kRSBlendEnable, 1);
    Graphics_SetRenderState(kRSSrcBlend, sf);
    Graphics_SetRenderState(kRSDestBlend, df);
    Graphics_SetRenderState(kRSSrcBlendAlpha, sa);
    Graphics_SetRenderState(kRSDestBlendAlpha, da);
    Graphics_SetRenderState(kRSBlendOp, op);
    Graphics_SetRenderState(kRSBlendOpAlpha, op);
  };
  // cleared says whether Graphics_FillByClear must take the shortcut. It may do so only if the
  // quad would write its own colour to every pixel: normal blending of an opaque colour gives
  // colour * 1 + target * 0, while an additive blend keeps the target in the result.
  struct Case {
    const char* name;
    uint32_t colour;
    bool cleared;
    std::function<void()> state;
  };
  const uint32_t opaque = 0xFF336699;
  const Case cases[] = {
      {"normal_blend", opaque, true, [] {}},
      {"blend_off", opaque, true, [] { Graphics_SetRenderState(kRSBlendEnable, 0); }},
      {"one_zero", opaque, true, [&] { blend(2, 1, 2, 1, 0); }},
      {"alpha_test_below_opaque", opaque, true, [] {
         Graphics_SetRenderState(kRSAlphaTest, 1);
         Graphics_SetRenderState(kRSAlphaRef, 0xFE);
       }},
      {"translucent", 0xFE336699, false, [] {}},
      {"additive", opaque, false, [&] { blend(5, 2, 5, 2, 0); }},
      {"target_alpha_kept", opaque, false, [&] { blend(5, 6, 1, 2, 0); }},
      {"reverse_subtract", opaque, false, [&] { blend(5, 6, 5, 6, 1); }},
      {"colour_mask", opaque, false, [] { Graphics_SetRenderState(kRSColourWriteMask, 0x7); }},
      {"alpha_test_at_opaque", opaque, false, [] {
         Graphics_SetRenderState(kRSAlphaTest, 1);
         Graphics_SetRenderState(kRSAlphaRef, 0xFF);
       }},
      {"scissor", opaque, false, [] { Graphics_SetScissor(0, 0, 2, 2); }},
      {"viewport", opaque, false, [] { Graphics_SetViewport(1, 1, 2, 2); }},
      {"wireframe", opaque, false, [] { Graphics_SetRenderState(kRSFillMode, 2); }},
  };
  // Runs before both the quad and the fill, so both start from the same pixels and states. The
  // case's own state is applied last: a smaller viewport set earlier would make the clear itself
  // partial.
  const auto start = [&](const Case& c) {
    blend(5, 6, 5, 6, 0);
    Graphics_SetRenderState(kRSColourWriteMask, 0xF);
    Graphics_SetRenderState(kRSAlphaTest, 0);
    Graphics_SetRenderState(kRSFillMode, 3);
    Graphics_SetViewport(0, 0, 4, 4);
    Graphics_Clear(0x66FF9933, 0, kClearColour, 1.0f);
    c.state();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c);
    Quad(c.colour, 1.0f);
    const Image want = Read(t);
    start(c);
    const bool cleared = Graphics_FillByClear(c.colour);
    // When the fill declines, the caller still has to draw the quad, and the comparison below
    // covers that path too.
    if (!cleared) Quad(c.colour, 1.0f);
    EXPECT_EQ(cleared, c.cleared);
    EXPECT_TRUE(ImagesMatch(Read(t), want, 0, c.name));
  }
}

TEST_F(DeviceTest, MatricesCombineAndMarkTheFrustum) {
  Matrix scale = Matrix_Identity();
  scale.at(0, 0) = 2;
  Matrix move = Matrix_Identity();
  move.at(3, 0) = 5;
  const uint64_t edits = Graphics_ViewProjectionEdits();
  // The edit count follows view and projection only; moving the world matrix leaves it unchanged,
  // while the view below changes it.
  Graphics_SetMatrix(kMatrixWorld, scale.m);
  EXPECT_EQ(Graphics_ViewProjectionEdits(), edits);
  Graphics_SetMatrix(kMatrixView, move.m);
  EXPECT_NE(Graphics_ViewProjectionEdits(), edits);
  const Matrix* m = Graphics_GetMatrices();
  EXPECT_FLOAT_EQ(m[kMatrixWorldView].at(0, 0), 2);
  // World comes before view in the product, so x is doubled and then moved by 5. The opposite
  // order would double the move as well and give 10.
  EXPECT_FLOAT_EQ(m[kMatrixWorldView].at(3, 0), 5);
  Matrix projection = Matrix_Identity();
  projection.at(1, 1) = 3;
  // A null pointer keeps the matrix that was set before, so the scale and the move survive a
  // change of projection.
  Graphics_SetMatrices(nullptr, nullptr, projection.m);
  EXPECT_FLOAT_EQ(m[kMatrixWorldView].at(0, 0), 2);  // kept
  EXPECT_FLOAT_EQ(m[kMatrixWVP].at(1, 1), 3);
  EXPECT_TRUE(StateManager_GetDirty() & kGroupMatrices);
}

TEST_F(DeviceTest, CopySurfaceRectDrawsThroughTheTargetsProjection) {
  GRTexture* source = Graphics_CreateTexture(2, 2, 1, 0, 6);
  const uint32_t px[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  ASSERT_TRUE(Graphics::CopySurface(source, 2, 2, px, sizeof px, 6));
  // The comparison needs the source texels exactly, so filtering between neighbours is turned off.
  Graphics_SetSamplerState(0, kSamplerMin, 0);
  Graphics_SetSamplerState(0, kSamplerMag, 0);
  GRTexture* target = Target(4, 4);
  Graphics_SetRenderState(kRSBlendEnable, 0);
  Graphics_Clear(0, 0, kClearColour, 1.0f);
  Graphics_CopySurfaceRect(target, 1, 2, source, 0, 0, 2, 2);
  // The top left texel lands at (1, 2), the next one to its right and the second row below, so the
  // copy is not flipped vertically.
  EXPECT_EQ(Pixel(target, 1, 2), px[0]);
  EXPECT_EQ(Pixel(target, 2, 2), px[1]);
  EXPECT_EQ(Pixel(target, 1, 3), px[2]);
  EXPECT_EQ(Pixel(target, 0, 0), 0u);
  // The copy does not give this scissor back, so a caller that needs its own has to set it again
  // afterwards.
  Graphics_SetScissor(0, 0, 1, 1);
  Graphics_CopySurfaceRect(target, 0, 0, source, 0, 0, 1, 1);
  int32_t scissor[4];
  Graphics_GetScissor(scissor);
  EXPECT_EQ(scissor[2], 4);  // the viewport again
}

TEST_F(DeviceTest, FailuresAreReportedOnceWithTheCall) {
  Graphics_CheckHR(0, "nothing", 1, "x.cpp");
  EXPECT_EQ(Boxes(), "");
  Graphics_CheckHR(0x502, "GR_D3D_Device->CreateTexture2D", 12, "/src/gfx/TexturesM.cpp");
  // The file name is cut after the last slash; the next call shows the same for backslashes.
  EXPECT_EQ(Boxes(), "Win32 function failed: HRESULT: 0x502\n\nCall: GR_D3D_Device->CreateTexture2D at line 12 in file TexturesM.cpp");
  Graphics_CheckHR(0x507, "Present", 3, "a\\b\\Display.cpp");
  EXPECT_NE(Output().find("Call: Present at line 3 in file Display.cpp\nDevice lost - reason: 0x507\n"), std::string::npos);
  // Emptied first, so that any text found afterwards can only come from the failure reported after
  // the device was lost.
  Boxes().clear();
  Graphics_CheckHR(0x502, "later", 4, "y.cpp");  // silent until the device is made again
  EXPECT_EQ(Boxes(), "");
}

TEST(WindowPlacementTest, OddFreeSpacePutsTheExtraPixelLeft) {
  const int monitor[4] = {0, 0, 1920, 1080};
  int x = 0, y = 0;
  Window_CentreOrigin(monitor, 1001, 600, &x, &y);
  // The free space is 1920 - 1001 = 919 pixels; half of it is 459.5, which goes up to 460.
  EXPECT_EQ(x, 460);
  EXPECT_EQ(y, 240);
  // The rectangle is left, top, right, bottom. This monitor is 3200 - 1920 = 1280 by 924 + 100 =
  // 1024, exactly the window's size, so the result is the monitor's own corner, negative top
  // included.
  const int second[4] = {1920, -100, 3200, 924};
  Window_CentreOrigin(second, 1280, 1024, &x, &y);
  EXPECT_EQ(x, 1920);
  EXPECT_EQ(y, -100);
}

}  // namespace
}  // namespace device_test

namespace device_test {
namespace {

struct FakeWindow {
  int32_t blockWidth = 0, blockHeight = 0;
  int placed[4] = {-1, -1, -1, -1};
  int origin[2] = {100, 50};
  bool fullscreen = false;
  int rescues = 0;  // off-screen rescues asked for
};
// The hook lambdas capture nothing, so they reach the fake window through this global; SetUp
// replaces it for each test.
FakeWindow g_window;

class ResizeTest : public DeviceTest {
 protected:
  void SetUp() override {
    g_window = FakeWindow{};
    // The hooks are installed before the base class starts the device and removed only after it
    // has shut down, so they are in place for the device's whole life.
    GraphicsWindowHooks hooks{};
    hooks.fullscreenWanted = [] { return g_window.fullscreen; };
    hooks.getBlockSize = [](int32_t* w, int32_t* h) { *w = g_window.blockWidth, *h = g_window.blockHeight; };
    hooks.setBlockSize = [](int32_t w, int32_t h) { g_window.blockWidth = w, g_window.blockHeight = h; };
    hooks.monitorRect = [](int r[4]) {
      r[0] = 0, r[1] = 0, r[2] = 1920, r[3] = 1080;
      return true;
    };
    hooks.windowOrigin = [](int* x, int* y) {
      *x = g_window.origin[0], *y = g_window.origin[1];
      return true;
    };
    hooks.placeWindow = [](int x, int y, int w, int h) {
      g_window.placed[0] = x, g_window.placed[1] = y, g_window.placed[2] = w, g_window.placed[3] = h;
    };
    hooks.keepOnScreen = [] { ++g_window.rescues; };
    Graphics_SetWindowHooks(hooks);
    DeviceTest::SetUp();
  }
  void TearDown() override {
    DeviceTest::TearDown();
    Graphics_SetWindowHooks(GraphicsWindowHooks{});
  }
};

TEST_F(ResizeTest, APendingSizeIsCentredOrKeptInPlace) {
  GraphicsDeviceGlobals& g = Graphics_Device();
  g.pendingWidth = 1001;
  g.pendingHeight = 600;
  Output().clear();
  Graphics_ResizeWindow();
  EXPECT_EQ(g_window.placed[0], 460);
  EXPECT_EQ(g_window.placed[1], 240);
  EXPECT_EQ(g_window.placed[2], 1001);
  EXPECT_EQ(g.screenWidth, 1001);
  // The pending size is used up by the resize and goes back to -1, so the next call does not apply
  // it again.
  EXPECT_EQ(g.pendingWidth, -1);
  EXPECT_EQ(g.windowedWidth, 1001);
  EXPECT_NE(Output().find("Resizing window...\n"), std::string::npos) << "a line of its own";
  ASSERT_NE(Graphics_ScreenTexture(), nullptr);
  EXPECT_EQ(Graphics_ScreenTexture()->width, 1001);
  EXPECT_EQ(gpu::BackBufferWidth(), 1001);
  EXPECT_EQ(g_window.rescues, 1);  // a centred window is checked against the monitors
  // A size change through window_set_size keeps the corner.
  g.keepWindowPosition = true;
  g.pendingWidth = 800;
  g.pendingHeight = 500;
  Graphics_ResizeWindow();
  // The corner comes from the windowOrigin hook, (100, 50), instead of being worked out from the
  // monitor.
  EXPECT_EQ(g_window.placed[0], 100);
  EXPECT_EQ(g_window.placed[1], 50);
  EXPECT_EQ(g_window.placed[2], 800);
  // The request to stay in place holds for one resize only.
  EXPECT_FALSE(g.keepWindowPosition);
  // Fullscreen takes the monitor's size and keeps the windowed size to return to.
  g_window.fullscreen = true;
  Graphics_ResizeWindow();
  EXPECT_EQ(g.screenWidth, 1920);
  EXPECT_EQ(g_window.blockWidth, 1920);
  // Still the 800 from before: the full screen size must not replace it, or leaving full screen
  // would keep the window at 1920.
  EXPECT_EQ(g.windowedWidth, 800);
  EXPECT_EQ(g_window.rescues, 1);  // a kept corner and full screen are not
  g_window.fullscreen = false;
  // The saved size is what the window returns to when full screen ends; like the pending size, it
  // is reset to -1 once used.
  g.savedWidth = 800;
  g.savedHeight = 500;
  Graphics_ResizeWindow();
  EXPECT_EQ(g.screenWidth, 800);
  EXPECT_EQ(g.savedWidth, -1);
}

}  // namespace
}  // namespace device_test
