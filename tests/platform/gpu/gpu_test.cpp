// The gpu layer on llvmpipe: start, orientation, formats, clears, state diffing, programs, layouts,
// culling and forced re-creation. Runs surfaceless; the window case runs when a display exists
// (xvfb-run).
#include "platform/gpu/gpu.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/image_check.h"

namespace {

using test_support::Image;
using test_support::ImagesMatch;
using test_support::SolidImage;

// Every vertex gets the same z of 0.5, so a depth test in these tests depends only on what the
// depth buffer held before.
const char* kVertexText = R"(#version 330 core
in vec2 pos;
in vec4 col;
out vec4 colour;
void main() { gl_Position = vec4(pos, 0.5, 1.0); colour = col; }
)";
const char* kPixelText = R"(#version 330 core
in vec4 colour;
out vec4 result;
void main() { result = colour; }
)";

// 12 bytes: the position at 0 and the colour at 8. The input elements below repeat these offsets
// and must change along with this type.
struct Vertex {
  float x, y;
  uint32_t colour;  // red in the low byte
};

// A coloured-triangle pipeline on top of the layer.
struct Pipeline {
  // 0 stands for "no object" in the ids, so a Pipeline that was not made can be told from a good
  // one.
  gpu::ProgramId program = 0;
  gpu::LayoutId layout = 0;
  gpu::BufferId buffer = 0;

  // A failed ASSERT leaves only this function; gtest marks the test as failed, but the calling
  // test carries on.
  void Make() {
    gpu::ProgramResult result;
    program = gpu::CreateProgram(kVertexText, kPixelText, &result);
    ASSERT_NE(program, 0u) << result.vertex.log << result.pixel.log << result.linkLog;
    // Name, type, number of components and byte offset. The colour is four normalised bytes, so
    // 0xFF reaches the shader as 1.0.
    gpu::InputElement elements[2] = {{"pos", gpu::AttribType::Float, 2, 0},
                                     {"col", gpu::AttribType::UByteNorm, 4, 8}};
    std::string message;
    // The layout is checked against the program's inputs, so the program has to be made first.
    layout = gpu::CreateInputLayout(elements, 2, program, &message);
    ASSERT_NE(layout, 0u) << message;
    // Room for 64 vertices, 768 bytes. A longer list needs a buffer of its own, as the quad test
    // has.
    buffer = gpu::CreateBuffer(gpu::BufferKind::Vertex, 64 * sizeof(Vertex), true, nullptr);
    ASSERT_NE(buffer, 0u);
  }
  // Each call writes from the start of the buffer and so replaces the vertices of the call before.
  // Program, layout and buffer are set here; targets, viewport, scissor, blending, depth and
  // culling stay as the caller left them.
  void Draw(gpu::Topology topology, const std::vector<Vertex>& v) {
    ASSERT_TRUE(gpu::UpdateBuffer(buffer, 0, v.size() * sizeof(Vertex), v.data()));
    gpu::SetProgram(program);
    gpu::SetInputLayout(layout);
    gpu::SetVertexBuffer(buffer, sizeof(Vertex), 0);
    gpu::Draw(topology, static_cast<int>(v.size()));
  }
};

Image ReadBack(gpu::TextureId texture, int w, int h) {
  Image image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  // EXPECT and not ASSERT, because a fatal check can only be used in a function that returns
  // nothing. Id 0 reads the back buffer.
  EXPECT_TRUE(gpu::ReadPixels(texture, 0, 0, w, h, image.pixels.data(), 0));
  return image;
}

// Top half red: clip-space y > 0 must land in memory rows 0 .. h/2 - 1.
Image TopHalfRed(int w, int h) {
  Image image = SolidImage(w, h, 0xFF000000);
  // With h = 8 this fills rows 0 to 3 with opaque red and leaves rows 4 to 7 black.
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; ++x) memcpy(image.pixels.data() + (size_t(y) * w + x) * 4, "\xFF\0\0\xFF", 4);
  return image;
}

// Clears to black, then draws a strip from y = 1 down to y = 0, whose result TopHalfRed describes.
// Culling is off so that the winding of the strip cannot hide it.
void DrawTopHalf(Pipeline& p) {
  const float black[4] = {0, 0, 0, 1};
  gpu::ClearColour(0, black);
  gpu::SetRasterizerState({false, gpu::kCullNone});
  p.Draw(gpu::Topology::TriangleStrip,
         {{-1, 1, 0xFF0000FF}, {1, 1, 0xFF0000FF}, {-1, 0, 0xFF0000FF}, {1, 0, 0xFF0000FF}});
}

class GpuTest : public ::testing::Test {
 protected:
  // The driver looks at this variable when it is loaded, so it is set once before the first Start.
  static void SetUpTestSuite() { setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1); }
  void SetUp() override {
    gpu::StartOptions options;
    options.width = 8;
    options.height = 8;
    std::string message;
    // After a fatal failure in SetUp gtest skips the test body but still runs TearDown.
    ASSERT_TRUE(gpu::Start(options, &message)) << message;
    ASSERT_EQ(gpu::PollGLError(), 0u);
  }
  void TearDown() override {
    // A GL error left behind by a test fails that test here; it must be asked for while the
    // context still exists.
    EXPECT_EQ(gpu::PollGLError(), 0u);
    gpu::Shutdown();
  }
};

TEST_F(GpuTest, StartsSurfacelessOnSoftware) {
  const gpu::Info& info = gpu::GetInfo();
  EXPECT_TRUE(info.surfaceless);
  EXPECT_TRUE(info.software) << info.renderer;
  EXPECT_EQ(info.maxTextureSize, 16384);
  EXPECT_EQ(gpu::BackBufferWidth(), 8);
  EXPECT_EQ(gpu::BackBufferHeight(), 8);
  // Whatever the driver offers, both masks hold only powers of two it reported.
  const uint32_t colour = gpu::SampleCountMask(gpu::Format::RGBA8);
  EXPECT_NE(colour, 0u);
  // Bit n stands for n samples, so this says that counts of 0 and 1 are not listed.
  EXPECT_EQ(colour & 0x3, 0u);
  EXPECT_TRUE(gpu::FormatSupported(gpu::Format::BC1, false));
  EXPECT_TRUE(gpu::FormatSupported(gpu::Format::BC7, false));
  // OpenGL can sample BC7 but not render into it, so the answer changes with the second argument.
  EXPECT_FALSE(gpu::FormatSupported(gpu::Format::BC7, true));
}

TEST_F(GpuTest, PositiveClipYIsMemoryRowZeroOnTargetsAndBackBuffer) {
  Pipeline p;
  p.Make();
  DrawTopHalf(p);
  EXPECT_TRUE(ImagesMatch(ReadBack(0, 8, 8), TopHalfRed(8, 8), 0, "gpu_backbuffer_top"));
  // After the format come the sample count, the flag for a colour target and the flag for a depth
  // buffer.
  gpu::TextureId target = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, true, false});
  ASSERT_NE(target, 0u);
  // The call takes four colour slots, unused ones being 0; its second argument is the depth
  // texture, 0 for none.
  gpu::TextureId colour[4] = {target, 0, 0, 0};
  gpu::SetRenderTargets(colour, 0);
  DrawTopHalf(p);
  // The same expected picture as for the back buffer, so an upside-down result in just one of the
  // two would be caught.
  EXPECT_TRUE(ImagesMatch(ReadBack(target, 8, 8), TopHalfRed(8, 8), 0, "gpu_target_top"));
}

TEST_F(GpuTest, UploadsComeBackByteForByte) {
  struct Case {
    gpu::Format format;
    int bytes;
  } cases[] = {{gpu::Format::RGBA8, 4}, {gpu::Format::R16F, 2}, {gpu::Format::R32F, 4},
               {gpu::Format::RGBA4, 2}, {gpu::Format::R8, 1},   {gpu::Format::RG8, 2},
               {gpu::Format::RGBA16F, 8}, {gpu::Format::RGBA32F, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    EXPECT_EQ(gpu::FormatBytesPerPixel(c.format), c.bytes);
    // A width of 3 gives rows of 3 bytes in R8 and 6 in the two-byte formats, so rows that do not
    // fill a multiple of 4 bytes are tested as well.
    gpu::TextureId t = gpu::CreateTexture({3, 2, 1, c.format, 1, true, false});
    ASSERT_NE(t, 0u);
    std::vector<uint8_t> data(size_t(3) * 2 * c.bytes);
    // Values that are exact in every format: small halves / floats made of repeated words.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    // The second byte is the high one on a little-endian machine, so the halves run from 0x3C00,
    // which is 1.0, to below 1.25. Infinities and NaNs, whose bits need not survive, are kept out.
    if (c.format == gpu::Format::R16F || c.format == gpu::Format::RGBA16F)
      for (size_t i = 0; i + 1 < data.size(); i += 2) data[i + 1] = 0x3C;  // finite halves
    // With 0x3F as the top byte the floats lie from 0.5 to below 2.
    if (c.format == gpu::Format::R32F || c.format == gpu::Format::RGBA32F)
      for (size_t i = 0; i + 3 < data.size(); i += 4) data[i + 3] = 0x3F;  // finite floats
    ASSERT_TRUE(gpu::UploadTexture(t, 0, 0, 0, 3, 2, data.data(), 0));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(gpu::ReadPixels(t, 0, 0, 3, 2, back.data(), 0));
    EXPECT_EQ(back, data);
    gpu::DestroyTexture(t);
  }
}

TEST_F(GpuTest, ClearIgnoresScissorAndWriteMask) {
  // A bare GL clear obeys both the scissor and the write mask: it would touch one pixel at most,
  // and with this mask no channel of it. The whole picture must still turn green.
  gpu::SetScissor(0, 0, 1, 1);
  gpu::BlendDesc blend;
  blend.writeMask = 0;
  gpu::SetBlendState(blend);
  const float green[4] = {0, 1, 0, 1};
  gpu::ClearColour(0, green);
  EXPECT_TRUE(ImagesMatch(ReadBack(0, 8, 8), SolidImage(8, 8, 0xFF00FF00), 0, "gpu_clear_scissor"));
}

// A picture whose every pixel differs, so a shift or a flip shows.
std::vector<uint8_t> Gradient(int w, int h) {
  std::vector<uint8_t> data(size_t(w) * h * 4);
  // 13 is odd, so the byte values repeat only after 256 steps. An 8 x 8 picture has exactly 256
  // bytes, so each value occurs once in it.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 5);
  return data;
}

TEST_F(GpuTest, CopyTextureLandsPixelForPixelPastScissorAndMask) {
  gpu::TextureId source = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, true, false});
  gpu::TextureId dest = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, true, false});
  ASSERT_TRUE(source && dest);
  const std::vector<uint8_t> data = Gradient(8, 8);
  ASSERT_TRUE(gpu::UploadTexture(source, 0, 0, 0, 8, 8, data.data(), 0));
  const Image expected{8, 8, data};
  gpu::TextureId colour[4] = {dest, 0, 0, 0};
  gpu::SetRenderTargets(colour, 0);
  gpu::SetScissor(0, 0, 1, 1);
  gpu::BlendDesc blend;
  blend.enable = true;
  blend.writeMask = 0x1;
  gpu::SetBlendState(blend);
  const uint64_t calls = gpu::CallCount();
  // Into a texture and into the back buffer, with a target bound, the scissor narrowed and a mask on.
  ASSERT_TRUE(gpu::CopyTexture(source, dest, 8, 8));
  ASSERT_TRUE(gpu::CopyTexture(source, 0, 8, 8));
  // The limit covers both copies together. It allows for setting and restoring state but would
  // catch a copy that goes pixel by pixel.
  EXPECT_LT(gpu::CallCount() - calls, 30u);
  EXPECT_TRUE(ImagesMatch(ReadBack(dest, 8, 8), expected, 0, "gpu_copy_texture"));
  EXPECT_TRUE(ImagesMatch(ReadBack(0, 8, 8), expected, 0, "gpu_copy_backbuffer"));
  // The target, scissor and mask are as they were: after a clear, a draw lands in pixel 0 only, red only.
  const float black[4] = {0, 0, 0, 0};
  // The clear passes the narrow scissor and the mask, so all of `dest` is 0 before the draw and
  // whatever is found later comes from that draw.
  gpu::ClearColour(0, black);
  Pipeline p;
  p.Make();
  gpu::SetRasterizerState({false, gpu::kCullNone});
  p.Draw(gpu::Topology::TriangleStrip, {{-1, 1, 0xFFFFFFFF}, {1, 1, 0xFFFFFFFF}, {-1, -1, 0xFFFFFFFF}, {1, -1, 0xFFFFFFFF}});
  Image after = ReadBack(dest, 8, 8);
  // White drawn through a mask that lets only bit 0 pass leaves 0xFF in the red byte; the pixel
  // beside it lies outside the 1 x 1 scissor.
  EXPECT_EQ(after.At(0, 0), 0x000000FFu);
  EXPECT_EQ(after.At(1, 0), 0u);
  // Refused: too big for either side, a depth texture, a multisampled destination, itself, stale ids.
  gpu::TextureId small = gpu::CreateTexture({4, 4, 1, gpu::Format::RGBA8, 1, true, false});
  gpu::TextureId depth = gpu::CreateTexture({8, 8, 1, gpu::Format::D24S8, 1, false, true});
  gpu::TextureId multi = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 4, true, false});
  ASSERT_TRUE(small && depth && multi);
  EXPECT_FALSE(gpu::CopyTexture(source, small, 8, 8));
  EXPECT_FALSE(gpu::CopyTexture(small, dest, 8, 8));
  // Nine columns from an eight-column source: the size is refused, not cut to fit.
  EXPECT_FALSE(gpu::CopyTexture(source, 0, 9, 8));
  EXPECT_FALSE(gpu::CopyTexture(depth, dest, 8, 8));
  EXPECT_FALSE(gpu::CopyTexture(source, depth, 8, 8));
  EXPECT_FALSE(gpu::CopyTexture(source, multi, 8, 8));
  EXPECT_FALSE(gpu::CopyTexture(source, source, 8, 8));
  EXPECT_FALSE(gpu::CopyTexture(12345, dest, 8, 8));
  // The small texture was refused above only for the size asked: 4 x 4 fits on both sides.
  EXPECT_TRUE(gpu::CopyTexture(source, small, 4, 4));
}

// Targets may be stored in another channel order than plain textures (the window's, on a software
// device): blending into either, and copies between them, give the same bytes.
TEST_F(GpuTest, TargetsAndPlainTexturesBlendAndCopyAlike) {
  Pipeline p;
  p.Make();
  const std::vector<uint8_t> gradient = Gradient(8, 8);
  gpu::TextureId target = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, true, false});
  gpu::TextureId plain = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, false, false});
  ASSERT_TRUE(target && plain);
  struct Case {
    uint8_t src, dest, op, srcAlpha, destAlpha;
  } cases[] = {
      {gpu::kBlendSrcAlpha, gpu::kBlendInvSrcAlpha, gpu::kOpAdd, gpu::kBlendSrcAlpha, gpu::kBlendInvSrcAlpha},
      {gpu::kBlendOne, gpu::kBlendOne, gpu::kOpAdd, gpu::kBlendOne, gpu::kBlendOne},
      {gpu::kBlendDestColour, gpu::kBlendSrcColour, gpu::kOpSubtract, gpu::kBlendDestAlpha, gpu::kBlendZero},
      {gpu::kBlendInvDestAlpha, gpu::kBlendDestAlpha, gpu::kOpRevSubtract, gpu::kBlendOne, gpu::kBlendInvSrcAlpha},
      {gpu::kBlendOne, gpu::kBlendOne, gpu::kOpMax, gpu::kBlendOne, gpu::kBlendOne},
  };
  gpu::SetRasterizerState({false, gpu::kCullNone});
  for (const Case& c : cases) {
    // Source factor times 100 plus destination factor, to tell the failing case in the log.
    SCOPED_TRACE(int(c.src) * 100 + int(c.dest));
    gpu::BlendDesc blend;
    blend.enable = true;
    blend.src = c.src, blend.dest = c.dest, blend.op = c.op;
    blend.srcAlpha = c.srcAlpha, blend.destAlpha = c.destAlpha, blend.opAlpha = c.op;
    Image results[2];
    for (int k = 0; k < 2; ++k) {
      const gpu::TextureId t = k == 0 ? target : plain;
      // Blending reads what is already there, so both textures start from the same picture in
      // every case.
      ASSERT_TRUE(gpu::UploadTexture(t, 0, 0, 0, 8, 8, gradient.data(), 0));
      gpu::TextureId colour[4] = {t, 0, 0, 0};
      gpu::SetRenderTargets(colour, 0);
      gpu::SetViewport(0, 0, 8, 8, 0, 1);
      gpu::SetScissor(0, 0, 8, 8);
      gpu::SetBlendState(blend);
      // Four corners with different colours and alphas: a channel swapped in storage changes the
      // result instead of cancelling out.
      p.Draw(gpu::Topology::TriangleStrip, {{-1, 1, 0x80FF4010}, {1, 1, 0x3310C0FF}, {-1, -1, 0xC0207F40}, {1, -1, 0x01FFFFFF}});
      gpu::SetBlendState({});
      results[k] = ReadBack(t, 8, 8);
    }
    // The two results are compared with each other, not with computed values: the test is about
    // equal storage, not about the blend formulas.
    EXPECT_TRUE(ImagesMatch(results[0], results[1], 0, "gpu_blend_storage"));
  }
  // Copies both ways keep every byte.
  ASSERT_TRUE(gpu::UploadTexture(plain, 0, 0, 0, 8, 8, gradient.data(), 0));
  ASSERT_TRUE(gpu::CopyTexture(plain, target, 8, 8));
  EXPECT_TRUE(ImagesMatch(ReadBack(target, 8, 8), Image{8, 8, gradient}, 0, "gpu_copy_into_target"));
  // Four different channels, 51, 102, 153 and 204 as bytes, so a copy that swaps two of them is
  // noticed.
  const float clear[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  gpu::TextureId colour[4] = {target, 0, 0, 0};
  gpu::SetRenderTargets(colour, 0);
  gpu::ClearColour(0, clear);
  ASSERT_TRUE(gpu::CopyTexture(target, plain, 8, 8));
  // The target is read again for comparison, so this asks only that the copy agrees with its
  // source.
  EXPECT_TRUE(ImagesMatch(ReadBack(plain, 8, 8), ReadBack(target, 8, 8), 0, "gpu_copy_out_of_target"));
}

// Whole-target clears may be held back until the pixels are used; whatever uses them first must
// see the clear, in order, and a copy over all of it replaces it.
TEST_F(GpuTest, HeldClearsLandBeforeWhateverUsesThePixels) {
  Pipeline p;
  p.Make();
  // Takes the middle of the texture for every pixel and ignores the vertex colour: the draw shows
  // in one flat colour what the sampled texture held.
  gpu::ProgramId sampling = gpu::CreateProgram(kVertexText, R"(#version 330 core
uniform sampler2D base;
out vec4 result;
void main() { result = texture(base, vec2(0.5)); }
)", nullptr);
  ASSERT_NE(sampling, 0u);
  gpu::SetProgramSamplerUnit(sampling, 0, 0);
  gpu::InputElement elements[2] = {{"pos", gpu::AttribType::Float, 2, 0}, {"col", gpu::AttribType::UByteNorm, 4, 8}};
  std::string message;
  // A layout belongs to the program it was made for, so this program needs its own although the
  // elements are the same.
  const gpu::LayoutId samplingLayout = gpu::CreateInputLayout(elements, 2, sampling, &message);
  ASSERT_NE(samplingLayout, 0u) << message;
  const std::vector<uint8_t> gradient = Gradient(8, 8);
  const Image old{8, 8, gradient};
  const float green[4] = {0, 1, 0, 1};
  const std::vector<Vertex> whole = {{-1, 1, 0xFF0000FF}, {1, 1, 0xFF0000FF}, {-1, -1, 0xFF0000FF}, {1, -1, 0xFF0000FF}};
  const std::vector<Vertex> topHalf = {{-1, 1, 0xFF0000FF}, {1, 1, 0xFF0000FF}, {-1, 0, 0xFF0000FF}, {1, 0, 0xFF0000FF}};
  // What the target holds after the clear and the step; o = the picture before, g = green, r = red.
  auto expect = [&](const char* rows) {
    Image image = old;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const char c = rows[y * 8 + x];
        // Copying by length is needed here, since the colours contain zero bytes.
        if (c != 'o') memcpy(image.pixels.data() + (size_t(y) * 8 + x) * 4, c == 'g' ? "\0\xFF\0\xFF" : "\xFF\0\0\xFF", 4);
      }
    return image;
  };
  const std::string green64(64, 'g');
  // 32 letters are four rows of eight, so the upper half is red.
  const std::string topRed = std::string(32, 'r') + std::string(32, 'g');
  std::string cornerOld = green64, cornerRed = green64;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) cornerOld[y * 8 + x] = 'o', cornerRed[y * 8 + x] = 'r';
  struct Case {
    const char* name;
    // Chooses the branch of the switch below; 0 has none and goes straight to the final read.
    int step;
    std::string rows;  // the target after it
  } cases[] = {
      {"read", 0, green64},
      {"draw over part", 1, topRed},
      {"copied elsewhere", 2, green64},
      {"sampled by a draw elsewhere", 3, green64},
      {"part copied over", 4, cornerOld},
      {"part uploaded", 5, cornerOld},
      {"whole copied over", 6, std::string(64, 'o')},
      {"unbound, then drawn into with a smaller depth buffer", 7, cornerRed},
      {"cleared again", 8, std::string(64, 'r')},
      {"copied over the back buffer", 9, green64},
      {"copied elsewhere, then drawn over there", 10, green64},
  };
  gpu::SetRasterizerState({false, gpu::kCullNone});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpu::TextureId t = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, true, false});
    gpu::TextureId other = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, true, false});
    gpu::TextureId depth = gpu::CreateTexture({4, 4, 1, gpu::Format::D24S8, 1, false, true});
    ASSERT_TRUE(t && other && depth);
    // The gradient goes in before the clear, so a clear that gets lost shows up as the old picture
    // instead of chance contents.
    ASSERT_TRUE(gpu::UploadTexture(t, 0, 0, 0, 8, 8, gradient.data(), 0));
    ASSERT_TRUE(gpu::UploadTexture(other, 0, 0, 0, 8, 8, gradient.data(), 0));
    gpu::TextureId colour[4] = {t, 0, 0, 0}, otherColour[4] = {other, 0, 0, 0};
    gpu::SetRenderTargets(colour, 0);
    gpu::SetViewport(0, 0, 8, 8, 0, 1);
    gpu::SetScissor(0, 0, 8, 8);
    // The scissor covers the whole target, which makes this a clear that may be held back.
    gpu::ClearColour(0, green);
    switch (c.step) {
      case 1: p.Draw(gpu::Topology::TriangleStrip, topHalf); break;
      case 2:
        // The copy is the first use of the cleared pixels, so `other` must receive green and not
        // the gradient.
        ASSERT_TRUE(gpu::CopyTexture(t, other, 8, 8));
        EXPECT_TRUE(ImagesMatch(ReadBack(other, 8, 8), SolidImage(8, 8, 0xFF00FF00), 0, "gpu_held_copied"));
        break;
      case 3:
        gpu::SetRenderTargets(otherColour, 0);
        // `t` is no longer bound as a target here; its clear has to land before the texture is
        // sampled.
        gpu::BindTexture(0, t);
        gpu::SetProgram(sampling);
        gpu::SetInputLayout(samplingLayout);
        // p.Draw would bring back the pipeline's own program, so its buffer is filled and bound by
        // hand.
        ASSERT_TRUE(gpu::UpdateBuffer(p.buffer, 0, whole.size() * sizeof(Vertex), whole.data()));
        gpu::SetVertexBuffer(p.buffer, sizeof(Vertex), 0);
        gpu::Draw(gpu::Topology::TriangleStrip, 4);
        gpu::BindTexture(0, 0);
        EXPECT_TRUE(ImagesMatch(ReadBack(other, 8, 8), SolidImage(8, 8, 0xFF00FF00), 0, "gpu_held_sampled"));
        break;
      // The corner must show the copied gradient and the rest green. A clear that landed after the
      // copy would wipe the corner; one that was dropped would leave the gradient everywhere.
      case 4: ASSERT_TRUE(gpu::CopyTexture(other, t, 4, 4)); break;
      case 5: {
        std::vector<uint8_t> corner(4 * 4 * 4);
        // Packs the corner tightly: 16 bytes for each of four rows, taken from rows 32 bytes
        // apart.
        for (int y = 0; y < 4; ++y) memcpy(corner.data() + y * 16, gradient.data() + y * 32, 16);
        ASSERT_TRUE(gpu::UploadTexture(t, 0, 0, 0, 4, 4, corner.data(), 0));
        break;
      }
      // The copy covers everything, so nothing of the clear may be left, not even later.
      case 6: ASSERT_TRUE(gpu::CopyTexture(other, t, 8, 8)); break;
      case 7:
        // The depth buffer makes the framebuffer 4 x 4: the held clear must still cover all 8 x 8.
        gpu::SetRenderTargets(otherColour, 0);
        gpu::SetRenderTargets(colour, depth);
        // The quad covers the whole clip space, but the smaller depth buffer limits it to the 4 x
        // 4 corner, hence the red corner on green.
        p.Draw(gpu::Topology::TriangleStrip, whole);
        break;
      case 8: {
        const float red[4] = {1, 0, 0, 1};
        // Two clears with no use between them: the later colour must win.
        gpu::ClearColour(0, red);
        break;
      }
      case 9:
        ASSERT_TRUE(gpu::CopyTexture(t, 0, 8, 8));
        EXPECT_TRUE(ImagesMatch(ReadBack(0, 8, 8), SolidImage(8, 8, 0xFF00FF00), 0, "gpu_held_back"));
        break;
      case 10:
        ASSERT_TRUE(gpu::CopyTexture(t, other, 8, 8));
        gpu::SetRenderTargets(otherColour, 0);
        // Drawing into the copy must not reach back into `t`, which the check after the switch
        // expects to be all green.
        p.Draw(gpu::Topology::TriangleStrip, topHalf);
        EXPECT_TRUE(ImagesMatch(ReadBack(other, 8, 8), expect(topRed.c_str()), 0, "gpu_held_copy_drawn"));
        break;
      default: break;
    }
    // Reading back is itself a use of the pixels, so for step 0 this is where the clear has to
    // land.
    EXPECT_TRUE(ImagesMatch(ReadBack(t, 8, 8), expect(c.rows.c_str()), 0, "gpu_held_clear"));
    // Takes `t` and `depth` out of use as targets before they are destroyed.
    gpu::SetRenderTargets(otherColour, 0);
    gpu::DestroyTexture(t);
    gpu::DestroyTexture(depth);
    gpu::DestroyTexture(other);
  }
  // A held depth clear decides the next depth-tested draw, also past draws that leave depth alone;
  // a stencil-only clear completes it.
  gpu::TextureId t = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, true, false});
  gpu::TextureId depth = gpu::CreateTexture({8, 8, 1, gpu::Format::D24S8, 1, false, true});
  ASSERT_TRUE(t && depth);
  gpu::TextureId colour[4] = {t, 0, 0, 0};
  gpu::SetRenderTargets(colour, depth);
  gpu::ClearColour(0, green);
  gpu::ClearDepthStencil(true, true, 1.0f, 0);
  // The depth argument is 0 here but its flag is off. Were it used, the tested draw below would
  // fail and the depth bits read back would be 0.
  gpu::ClearDepthStencil(false, true, 0, 0x33);
  const std::vector<Vertex> bottomGreen = {{-1, 0, 0xFF00FF00}, {1, 0, 0xFF00FF00}, {-1, -1, 0xFF00FF00}, {1, -1, 0xFF00FF00}};
  // Depth testing is still off, so this green strip on green changes nothing visible; it only
  // stands between the clear and its first use.
  p.Draw(gpu::Topology::TriangleStrip, bottomGreen);
  gpu::DepthStencilDesc tested;
  tested.depthEnable = true;
  tested.depthFunc = gpu::kLess;
  gpu::SetDepthStencilState(tested);
  p.Draw(gpu::Topology::TriangleStrip, topHalf);  // z 0.5 passes only against the cleared 1.0
  gpu::SetDepthStencilState({});
  EXPECT_TRUE(ImagesMatch(ReadBack(t, 8, 8), expect(topRed.c_str()), 0, "gpu_held_depth"));
  uint32_t words[64] = {};
  ASSERT_TRUE(gpu::ReadPixels(depth, 0, 0, 8, 8, words, 0));
  // The last pixel lies in the lower half, which the tested draw did not touch: stencil 0x33 in
  // the top byte, and the 24 depth bits all ones for 1.0.
  EXPECT_EQ(words[63], 0x33FFFFFFu);
}

// A frame drawn as the runner draws it (a surface, copied whole onto the screen, then more drawing
// on the screen) gives the same bytes everywhere whether the surface was mirrored or not, and
// whatever the spare cannot follow falls back to the plain copy.
TEST_F(GpuTest, MirroredTargetGivesThePlainCopysPixels) {
  Pipeline p;
  p.Make();
  gpu::ProgramId sampling = gpu::CreateProgram(kVertexText, R"(#version 330 core
uniform sampler2D base;
in vec4 colour;
out vec4 result;
void main() { result = texture(base, vec2(0.3, 0.6)) * colour; }
)", nullptr);
  // Picks its own output location: cannot be mirrored.
  gpu::ProgramId placed = gpu::CreateProgram(kVertexText, R"(#version 330 core
in vec4 colour;
layout(location = 0) out vec4 result;
void main() { result = colour.bgra; }
)", nullptr);
  ASSERT_TRUE(sampling && placed);
  gpu::SetProgramSamplerUnit(sampling, 0, 0);
  gpu::InputElement elements[2] = {{"pos", gpu::AttribType::Float, 2, 0}, {"col", gpu::AttribType::UByteNorm, 4, 8}};
  std::string message;
  const gpu::LayoutId samplingLayout = gpu::CreateInputLayout(elements, 2, sampling, &message);
  const gpu::LayoutId placedLayout = gpu::CreateInputLayout(elements, 2, placed, &message);
  ASSERT_TRUE(samplingLayout && placedLayout) << message;
  const std::vector<uint8_t> gradient = Gradient(8, 8);
  // An uneven quad with a different colour and alpha at each corner. `corner` overlaps it, so with
  // blending on the order of the draws shows in the result.
  const std::vector<Vertex> slant = {{-1, 1, 0x80FF4010}, {1, 0.5f, 0x3310C0FF}, {-1, -1, 0xC0207F40}, {1, -0.5f, 0x01FFFFFF}};
  const std::vector<Vertex> corner = {{-0.5f, 0.9f, 0xA04080FF}, {0.9f, 0.9f, 0x60FF2080}, {-0.5f, -0.2f, 0xFF10FF10}};
  // Like Pipeline::Draw but with a chosen program and layout. It shares the pipeline's buffer, and
  // a failed ASSERT leaves only the lambda.
  auto drawWith = [&](gpu::ProgramId program, gpu::LayoutId layout, const std::vector<Vertex>& v) {
    ASSERT_TRUE(gpu::UpdateBuffer(p.buffer, 0, v.size() * sizeof(Vertex), v.data()));
    gpu::SetProgram(program);
    gpu::SetInputLayout(layout);
    gpu::SetVertexBuffer(p.buffer, sizeof(Vertex), 0);
    gpu::Draw(gpu::Topology::TriangleStrip, static_cast<int>(v.size()));
  };
  // Each value is an index into `names`, so the two lists must keep the same order; kTwoFrames
  // also ends the loop below and has to stay last.
  enum Step { kPlain, kOtherProgram, kNoClearFirst, kUploadIntoSurface, kScreenReadEarly, kScreenDepthTest,
              kScreenSamplesSurface, kScreenCleared, kScreenMasked, kTwoFrames };
  const char* names[] = {"plain", "program the spare cannot follow", "drawn before its clear", "upload into the surface",
                         "screen read before the copy", "depth-tested draw on the screen", "screen samples the surface",
                         "screen cleared after the copy", "screen drawn with a write mask", "two frames"};
  gpu::BlendDesc blend;
  blend.enable = true;
  blend.src = gpu::kBlendSrcAlpha, blend.dest = gpu::kBlendInvSrcAlpha;
  blend.srcAlpha = gpu::kBlendOne, blend.destAlpha = gpu::kBlendInvSrcAlpha;
  gpu::SetRasterizerState({false, gpu::kCullNone});
  for (int step = kPlain; step <= kTwoFrames; ++step) {
    SCOPED_TRACE(names[step]);
    // First index: 0 for plain and 1 for mirrored. Second: the surface, the screen, and the screen
    // as read early.
    Image results[2][3];
    for (int mirrored = 0; mirrored < 2; ++mirrored) {
      gpu::TextureId app = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, true, false});
      gpu::TextureId screen = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, true, false});
      gpu::TextureId appDepth = gpu::CreateTexture({8, 8, 1, gpu::Format::D24S8, 1, false, true});
      gpu::TextureId screenDepth = gpu::CreateTexture({8, 8, 1, gpu::Format::D24S8, 1, false, true});
      ASSERT_TRUE(app && screen && appDepth && screenDepth);
      // Gives the screen a known picture, against which the early read can tell that nothing was
      // drawn ahead of the copy.
      ASSERT_TRUE(gpu::UploadTexture(screen, 0, 0, 0, 8, 8, gradient.data(), 0));
      gpu::TextureId appTargets[4] = {app, 0, 0, 0}, screenTargets[4] = {screen, 0, 0, 0};
      for (int frame = 0; frame < (step == kTwoFrames ? 2 : 1); ++frame) {
        // The only difference between the two runs. It is called anew in every frame, before the
        // surface is bound.
        if (mirrored) gpu::MirrorTarget(app, screen);
        gpu::SetRenderTargets(appTargets, appDepth);
        gpu::SetViewport(0, 0, 8, 8, 0, 1);
        gpu::SetScissor(0, 0, 8, 8);
        const float green[4] = {0.1f, 0.7f, 0.3f, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
        // Drawn onto whatever the surface held, then covered by the clear: none of it may be left
        // in either picture.
        if (step == kNoClearFirst) p.Draw(gpu::Topology::TriangleStrip, corner);
        // The second frame clears to another colour, so anything left over from the first would be
        // seen.
        gpu::ClearColour(0, frame ? grey : green);
        gpu::ClearDepthStencil(true, true, 1.0f, 0);
        gpu::SetBlendState(blend);
        p.Draw(gpu::Topology::TriangleStrip, slant);
        if (step == kOtherProgram) drawWith(placed, placedLayout, corner);
        if (step == kUploadIntoSurface) {
          // Changes four pixels between two draws, by a way other than drawing.
          ASSERT_TRUE(gpu::UploadTexture(app, 0, 2, 2, 2, 2, gradient.data(), 0));
        }
        // Reading before the copy must give the gradient, even though the surface has already been
        // drawn into.
        if (step == kScreenReadEarly) results[mirrored][2] = ReadBack(screen, 8, 8);
        p.Draw(gpu::Topology::TriangleStrip, corner);
        gpu::SetRenderTargets(screenTargets, screenDepth);
        // The screen is already bound as the target when the copy arrives, and the draws that
        // follow go on top of the copied picture.
        ASSERT_TRUE(gpu::CopyTexture(app, screen, 8, 8));
        if (step == kScreenCleared) gpu::ClearColour(0, grey);
        if (step == kScreenMasked) {
          gpu::BlendDesc masked = blend;
          // Bits 0 and 2 only, so the other two channels must keep the values that came with the
          // copy.
          masked.writeMask = 0x5;
          gpu::SetBlendState(masked);
        }
        if (step == kScreenDepthTest) {
          gpu::DepthStencilDesc tested;
          tested.depthEnable = true;
          gpu::SetDepthStencilState(tested);
        }
        if (step == kScreenSamplesSurface) {
          // The screen samples the surface it was copied from, so the surface itself must hold the
          // right pixels and not just the screen.
          gpu::BindTexture(0, app);
          drawWith(sampling, samplingLayout, slant);
          gpu::BindTexture(0, 0);
        }
        p.Draw(gpu::Topology::TriangleStrip, corner);
        p.Draw(gpu::Topology::TriangleStrip, slant);
        // Depth and blend state go back to their defaults so that the next frame, or the next run,
        // starts like the first.
        gpu::SetDepthStencilState({});
        gpu::SetBlendState({});
        gpu::Present(0);
      }
      results[mirrored][0] = ReadBack(app, 8, 8);
      results[mirrored][1] = ReadBack(screen, 8, 8);
      gpu::SetRenderTargets(appTargets, 0);
      for (gpu::TextureId t : {app, screen, appDepth, screenDepth}) gpu::DestroyTexture(t);
    }
    // The plain run serves as the reference: no expected picture is written down, only that both
    // ways agree.
    EXPECT_TRUE(ImagesMatch(results[1][0], results[0][0], 0, "gpu_mirror_source"));
    EXPECT_TRUE(ImagesMatch(results[1][1], results[0][1], 0, "gpu_mirror_destination"));
    if (step == kScreenReadEarly) {
      EXPECT_TRUE(ImagesMatch(results[1][2], Image{8, 8, gradient}, 0, "gpu_mirror_early_read"));
    }
  }
}

TEST_F(GpuTest, EqualStateMakesNoCall) {
  Pipeline p;
  p.Make();
  gpu::BlendDesc blend;
  blend.enable = true;
  blend.src = gpu::kBlendSrcAlpha;
  gpu::SetBlendState(blend);
  gpu::SetDepthStencilState({});
  gpu::SetRasterizerState({});
  gpu::SetSamplerState(0, {});
  // Counted from here because the first round of settings may make calls; it puts the layer into a
  // known state.
  const uint64_t before = gpu::CallCount();
  gpu::SetBlendState(blend);
  gpu::SetDepthStencilState({});
  gpu::SetRasterizerState({});
  gpu::SetSamplerState(0, {});
  gpu::SetProgram(p.program);
  gpu::SetProgram(p.program);
  EXPECT_LE(gpu::CallCount() - before, 1u);  // the one program bind
}

TEST_F(GpuTest, FailedStageIsNamedWithItsLog) {
  gpu::ProgramResult result;
  EXPECT_EQ(gpu::CreateProgram(kVertexText, "#version 330 core\nvoid main() { nonsense; }\n", &result), 0u);
  // One broken stage must not be blamed on the other: the vertex text is good and has to be
  // reported so.
  EXPECT_TRUE(result.vertex.ok);
  EXPECT_FALSE(result.pixel.ok);
  EXPECT_FALSE(result.pixel.log.empty());
  // The same result object is used again, so `vertex.ok`, true until now, must be written afresh.
  EXPECT_EQ(gpu::CreateProgram("#version 330 core\nvoid main() { x }", kPixelText, &result), 0u);
  EXPECT_FALSE(result.vertex.ok);
  EXPECT_FALSE(result.vertex.log.empty());
}

TEST_F(GpuTest, ReflectsBlocksMembersAndSamplers) {
  const char* vs = R"(#version 330 core
in vec3 position;
layout(std140) uniform Matrices { mat4 world; vec4 tint[2]; float scale; };
void main() { gl_Position = world * vec4(position * scale, 1.0) + tint[1]; }
)";
  const char* ps = R"(#version 330 core
uniform sampler2D base;
layout(std140) uniform Material { vec4 fog; };
out vec4 o;
void main() { o = texture(base, vec2(0.5)) * fog; }
)";
  gpu::ProgramResult result;
  gpu::ProgramId program = gpu::CreateProgram(vs, ps, &result);
  ASSERT_NE(program, 0u) << result.vertex.log << result.pixel.log;
  const gpu::ProgramInfo* info = gpu::GetProgramInfo(program);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->inputs.size(), 1u);
  EXPECT_EQ(info->inputs[0].name, "position");
  EXPECT_EQ(info->inputs[0].components, 3);
  ASSERT_EQ(info->blocks.size(), 2u);
  // Blocks are told apart by name because their order is not relied on.
  for (const auto& block : info->blocks) {
    if (block.name == "Matrices") {
      EXPECT_TRUE(block.vertex);
      EXPECT_FALSE(block.pixel);
      // By the std140 rules: 64 bytes for the matrix, 32 for two vec4, and the single float filled
      // up to 16, which makes 112.
      EXPECT_EQ(block.size, 64 + 32 + 16);
      ASSERT_EQ(block.members.size(), 3u);
      EXPECT_EQ(block.members[0].name, "world");
      EXPECT_EQ(block.members[1].offset, 64);
      // The array is reported as one member with the size of both elements, so the float after it
      // starts at 64 + 32 = 96.
      EXPECT_EQ(block.members[1].size, 32);
      EXPECT_EQ(block.members[2].offset, 96);
    } else {
      EXPECT_EQ(block.name, "Material");
      EXPECT_TRUE(block.pixel);
    }
  }
  ASSERT_EQ(info->samplers.size(), 1u);
  EXPECT_EQ(info->samplers[0].name, "base");
}

TEST_F(GpuTest, LayoutLeavingAnInputUnmatchedIsRefused) {
  gpu::ProgramId program = gpu::CreateProgram(kVertexText, kPixelText, nullptr);
  ASSERT_NE(program, 0u);
  // Leaves out "col", which the vertex shader reads, and the message must name it.
  gpu::InputElement only[1] = {{"pos", gpu::AttribType::Float, 2, 0}};
  std::string message;
  EXPECT_EQ(gpu::CreateInputLayout(only, 1, program, &message), 0u);
  EXPECT_NE(message.find("col"), std::string::npos) << message;
  // Extra elements are fine.
  gpu::InputElement extra[3] = {{"pos", gpu::AttribType::Float, 2, 0},
                                {"col", gpu::AttribType::UByteNorm, 4, 8},
                                {"unused", gpu::AttribType::Float, 1, 12}};
  EXPECT_NE(gpu::CreateInputLayout(extra, 3, program, &message), 0u);
}

TEST_F(GpuTest, CullFrontRemovesClockwiseOnScreen) {
  Pipeline p;
  p.Make();
  // In clip space with +y at the top: (-1,1) -> (1,1) -> (-1,-1) runs clockwise on screen.
  const std::vector<Vertex> clockwise = {{-1, 1, 0xFFFFFFFF}, {1, 1, 0xFFFFFFFF}, {-1, -1, 0xFFFFFFFF}};
  // The same three corners with the last two swapped, so both triangles cover the same pixels and
  // only the winding differs.
  const std::vector<Vertex> anticlockwise = {{-1, 1, 0xFFFFFFFF}, {-1, -1, 0xFFFFFFFF}, {1, 1, 0xFFFFFFFF}};
  const float black[4] = {0, 0, 0, 1};
  // Says for each cull mode which winding should be seen. The row without culling shows that both
  // triangles would otherwise reach the pixel.
  struct Case {
    uint8_t cull;
    bool clockwiseDrawn, anticlockwiseDrawn;
  } cases[] = {{gpu::kCullNone, true, true}, {gpu::kCullFront, false, true}, {gpu::kCullBack, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.cull));
    gpu::SetRasterizerState({false, c.cull});
    for (int winding = 0; winding < 2; ++winding) {
      gpu::ClearColour(0, black);
      p.Draw(gpu::Topology::Triangles, winding == 0 ? clockwise : anticlockwise);
      uint32_t pixel = 0;
      // Pixel (1, 1) is near the upper left corner, well inside the triangle and away from its
      // slanted edge.
      ASSERT_TRUE(gpu::ReadPixels(0, 1, 1, 1, 1, &pixel, 0));
      // A culled triangle leaves the opaque black of the clear, which is not equal to white.
      EXPECT_EQ(pixel == 0xFFFFFFFF, winding == 0 ? c.clockwiseDrawn : c.anticlockwiseDrawn);
    }
  }
}

// Indexed quads must give the very pixels of the 6-vertex lists they stand for: turned quads with
// a colour per corner (so the split into triangles shows), overlapping, read from an offset into
// the buffer and more of them than one run of the index buffer holds.
TEST_F(GpuTest, QuadsDrawWhatTheirTriangleListsDraw) {
  Pipeline p;
  p.Make();
  // 16384 quads have 65536 vertices, as many as a 16-bit index can name; the 300 more go past
  // that. The skip of 5 vertices puts the first one 60 bytes into the buffer.
  constexpr int kQuads = 16384 + 300, kSkip = 5;
  std::vector<Vertex> quads, lists;
  uint32_t seed = 12345;
  // A fixed seed gives the same quads in every run; the unsigned arithmetic wraps round by
  // definition.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int q = 0; q < kQuads; ++q) {
    // Centres run from -1 to just under 1 and the radius from 0.02 to about 0.22, so some quads
    // stick out over the edge of the target.
    const float cx = float(next() % 2000) / 1000.0f - 1, cy = float(next() % 2000) / 1000.0f - 1;
    const float a = float(next() % 628) / 100.0f, r = 0.02f + float(next() % 200) / 1000.0f;
    Vertex v[4];
    for (int k = 0; k < 4; ++k) {
      // The corners are a quarter turn apart, with the third moved on by 0.3 radians.
      const float t = a + float(k) * 1.5708f + (k == 2 ? 0.3f : 0.0f);  // not a parallelogram either
      v[k] = {cx + r * std::cos(t), cy + r * std::sin(t), next() | 0xFF000000u};
    }
    quads.insert(quads.end(), v, v + 4);
    // Splits along the line from corner 0 to corner 2. The colours inside a quad would differ if
    // the indexed draw split along the other diagonal.
    for (int k : {0, 1, 2, 2, 3, 0}) lists.push_back(v[k]);
  }
  const gpu::TextureId target = gpu::CreateTexture({64, 64, 1, gpu::Format::RGBA8, 1, true, false});
  ASSERT_NE(target, 0u);
  gpu::TextureId colour[4] = {target, 0, 0, 0};
  gpu::SetRenderTargets(colour, 0);
  gpu::SetViewport(0, 0, 64, 64, 0, 1);
  gpu::SetScissor(0, 0, 64, 64);
  gpu::SetRasterizerState({false, gpu::kCullNone});
  // Sized for the lists, the longer of the two: 6 vertices a quad against 4. Both ways use this
  // buffer in turn.
  const gpu::BufferId buffer =
      gpu::CreateBuffer(gpu::BufferKind::Vertex, (lists.size() + kSkip) * sizeof(Vertex), true, nullptr);
  ASSERT_NE(buffer, 0u);
  gpu::SetProgram(p.program);
  gpu::SetInputLayout(p.layout);
  const float black[4] = {0, 0, 0, 1};
  Image drawn[2];
  for (int way = 0; way < 2; ++way) {
    const std::vector<Vertex>& v = way == 0 ? lists : quads;
    ASSERT_TRUE(gpu::UpdateBuffer(buffer, kSkip * sizeof(Vertex), v.size() * sizeof(Vertex), v.data()));
    // The offset is in bytes and matches the one used for the upload, so the draw starts at the
    // first vertex written.
    gpu::SetVertexBuffer(buffer, sizeof(Vertex), kSkip * sizeof(Vertex));
    // Without a clear in between, the second picture would be drawn over the first and missing
    // quads would go unseen.
    gpu::ClearColour(0, black);
    gpu::Draw(way == 0 ? gpu::Topology::Triangles : gpu::Topology::Quads, int(v.size()));
    drawn[way] = ReadBack(target, 64, 64);
  }
  EXPECT_TRUE(ImagesMatch(drawn[1], drawn[0], 0, "gpu_quads_as_lists"));
  gpu::DestroyBuffer(buffer);
}

TEST_F(GpuTest, MultisampleTargetResolvesIntoItsTexture) {
  const uint32_t mask = gpu::SampleCountMask(gpu::Format::RGBA8);
  int samples = 0;
  // Takes the smallest count from 2 to 16 that the driver reports: a mask of 0x10 has only bit 4
  // set and gives 4 samples.
  for (int n = 2; n <= 16 && !samples; n *= 2)
    if (mask & (1u << n)) samples = n;
  ASSERT_NE(samples, 0);
  gpu::TextureId t = gpu::CreateTexture({4, 4, 1, gpu::Format::RGBA8, samples, true, false});
  ASSERT_NE(t, 0u);
  gpu::TextureId colour[4] = {t, 0, 0, 0};
  gpu::SetRenderTargets(colour, 0);
  const float blue[4] = {0, 0, 1, 1};
  gpu::ClearColour(0, blue);
  // The samples have to be brought together into the ordinary texture before its pixels can be
  // read one by one.
  gpu::ResolveTexture(t);
  // 0xFFFF0000 is opaque blue, as red is in the low byte.
  EXPECT_TRUE(ImagesMatch(ReadBack(t, 4, 4), SolidImage(4, 4, 0xFFFF0000), 0, "gpu_msaa"));
}

TEST_F(GpuTest, DepthReadsBackWithDepthInTheLowBits) {
  gpu::TextureId colourTex = gpu::CreateTexture({2, 2, 1, gpu::Format::RGBA8, 1, true, false});
  gpu::TextureId depth = gpu::CreateTexture({2, 2, 1, gpu::Format::D24S8, 1, false, true});
  ASSERT_NE(depth, 0u);
  gpu::TextureId colour[4] = {colourTex, 0, 0, 0};
  gpu::SetRenderTargets(colour, depth);
  gpu::ClearDepthStencil(true, true, 1.0f, 0x5A);
  uint32_t words[4] = {};
  ASSERT_TRUE(gpu::ReadPixels(depth, 0, 0, 2, 2, words, 0));
  // The stencil value 0x5A is in the top byte and depth 1.0 fills the 24 bits below it. The last
  // of the four pixels is checked, so the clear has reached the far corner.
  EXPECT_EQ(words[3], 0x5AFFFFFFu);
}

TEST_F(GpuTest, RecreateMakesOldIdsStale) {
  gpu::TextureId t = gpu::CreateTexture({2, 2, 1, gpu::Format::RGBA8, 1, false, false});
  ASSERT_NE(t, 0u);
  // Kept for comparison: the number must grow when the device is made again, so that holders of
  // ids can notice the change.
  const uint32_t generation = gpu::Generation();
  gpu::ReleaseAllObjects();
  EXPECT_FALSE(gpu::IsStarted());
  std::string message;
  ASSERT_TRUE(gpu::Recreate(&message)) << message;
  EXPECT_GT(gpu::Generation(), generation);
  // The old id must be unknown now, and below, the first texture made afterwards must not be given
  // the same id.
  EXPECT_FALSE(gpu::TextureExists(t));
  // Recreate is given no sizes, so the 8 must come from the options of the first start.
  EXPECT_EQ(gpu::BackBufferWidth(), 8);
  gpu::TextureId u = gpu::CreateTexture({2, 2, 1, gpu::Format::RGBA8, 1, false, false});
  EXPECT_NE(u, t);
}

// The window's framebuffer is bottom-up; the layer must hide that. Needs a display (xvfb-run).
TEST(GpuWindowTest, WindowBackBufferKeepsTheTopLeftConvention) {
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // The shaders ask for version 330 core. SDL reads this attribute when the window and its context
  // are made, so it comes before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  // 8 x 8 to match the expected pictures, and hidden, as only the back buffer is read.
  SDL_Window* window = SDL_CreateWindow("gpu", 0, 0, 8, 8, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  gpu::StartOptions options;
  options.window = window;
  std::string message;
  ASSERT_TRUE(gpu::Start(options, &message)) << message;
  EXPECT_FALSE(gpu::GetInfo().surfaceless);
  Pipeline p;
  p.Make();
  DrawTopHalf(p);
  EXPECT_TRUE(ImagesMatch(ReadBack(0, 8, 8), TopHalfRed(8, 8), 0, "gpu_window_top"));
  // A scissored clear of the top-left pixel through the flip.
  gpu::SetScissor(0, 0, 2, 1);
  gpu::SetRasterizerState({false, gpu::kCullNone});
  p.Draw(gpu::Topology::TriangleStrip, {{-1, 1, 0xFF00FF00}, {1, 1, 0xFF00FF00}, {-1, -1, 0xFF00FF00}, {1, -1, 0xFF00FF00}});
  Image image = ReadBack(0, 8, 8);
  // The scissor's row 0 must be the top row. Without the flip the two green pixels would land at
  // the bottom and this one would still be red.
  EXPECT_EQ(image.At(0, 0), 0xFF00FF00u);
  EXPECT_EQ(image.At(1, 0), 0xFF00FF00u);
  // Just below the scissor, so it keeps the red from DrawTopHalf.
  EXPECT_EQ(image.At(0, 1), 0xFF0000FFu);
  // A copy into the window keeps the orientation too.
  gpu::TextureId source = gpu::CreateTexture({8, 8, 1, gpu::Format::RGBA8, 1, true, false});
  const std::vector<uint8_t> data = Gradient(8, 8);
  ASSERT_TRUE(gpu::UploadTexture(source, 0, 0, 0, 8, 8, data.data(), 0));
  ASSERT_TRUE(gpu::CopyTexture(source, 0, 8, 8));
  Image copied = ReadBack(0, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* px = data.data() + (size_t(y) * 8 + x) * 4;
      // The window may have no alpha channel: compare colour only.
      EXPECT_EQ(copied.At(x, y) & 0xFFFFFFu, uint32_t(px[0] | px[1] << 8 | px[2] << 16)) << x << "," << y;
    }
  gpu::Present(0);
  EXPECT_EQ(gpu::PollGLError(), 0u);
  // The layer goes first, since its context draws into the window, and SDL's video part is closed
  // last.
  gpu::Shutdown();
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
