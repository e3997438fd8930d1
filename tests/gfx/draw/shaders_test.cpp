// The built-in shaders' maths, read back, and their uniform block layouts.
#include <cmath>

#include "draw_fixture.h"

namespace draw_test {
namespace {

using namespace RenderStateManager;

uint32_t FloatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Channel 0 is the low byte, red, and channel 3 is alpha: Channel(0x80FFFFFF, 3) is 0x80, or 128.
int Channel(uint32_t pixel, int i) { return int((pixel >> (8 * i)) & 0xFF); }

class ShaderTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    target_ = Target(2, 2);
    // Opaque black is what a pixel reads when a quad is discarded, so the tests can tell a discard
    // from a draw.
    Graphics_Clear(0xFF000000, 0, kClearColour, 1);
    SetRenderState(kRSBlendEnable, 0);  // colours read back as drawn
  }
  GRTexture* target_ = nullptr;
};

TEST_F(ShaderTest, AlphaTestDiscardsAtTheReference) {
  SetRenderState(kRSAlphaTest, 1);
  // A pixel is kept only if its alpha is greater than the reference. 128 against 128 fails and 129
  // passes.
  SetRenderState(kRSAlphaRef, 128);
  Quad(0x80FFFFFF);
  EXPECT_EQ(Pixel(target_), 0xFF000000u) << "alpha 128 is discarded";
  Quad(0x81FFFFFF);
  EXPECT_EQ(Pixel(target_), 0x81FFFFFFu) << "alpha 129 is kept";
}

// The common state draws with lean programs; turning the alpha test on and off between draws
// must switch programs for both the colour and the textured format.
TEST_F(ShaderTest, AlphaTestFollowsTheStateBetweenDraws) {
  SetRenderState(kRSAlphaRef, 128);
  for (bool textured : {false, true}) {
    SCOPED_TRACE(textured ? "textured" : "colour");
    // Clearing before each quad keeps a colour left by the previous draw from passing as the
    // result of this one.
    auto draw = [&] {
      Graphics_Clear(0xFF000000, 0, kClearColour, 1);
      // The white texture multiplies by 1, so both formats share the same expected values.
      if (textured) TexturedQuad(Graphics_WhiteTexture(), 0x80FFFFFF);
      else Quad(0x80FFFFFF);
      return Pixel(target_);
    };
    EXPECT_EQ(draw(), 0x80FFFFFFu) << "off";
    SetRenderState(kRSAlphaTest, 1);
    EXPECT_EQ(draw(), 0xFF000000u) << "on";
    SetRenderState(kRSAlphaTest, 0);
    EXPECT_EQ(draw(), 0x80FFFFFFu) << "off again";
  }
}

TEST_F(ShaderTest, LinearFogByViewDepth) {
  Matrix identity = Matrix_Identity();
  Matrix projection = identity;
  projection.at(2, 2) = 1.0f / 1000;  // view depth 150 stays inside the clip volume
  Graphics_SetMatrices(identity.m, identity.m, projection.m);
  SetRenderState(kRSFogEnable, 1);
  SetRenderState(kRSFogColour, 0x0000FF);
  SetRenderState(kRSFogStart, FloatBits(100));
  SetRenderState(kRSFogEnd, FloatBits(200));
  // The factor is (150 - 100) / (200 - 100) = 0.5. Black blended halfway to fog colour 0x0000FF
  // gives 127.5 in red, hence 128 with a tolerance of 1. Alpha is not fogged and stays 255.
  Quad(0xFF000000, 150);
  const uint32_t half = Pixel(target_);
  EXPECT_NEAR(Channel(half, 0), 128, 1);
  EXPECT_EQ(Channel(half, 1), 0);
  EXPECT_EQ(Channel(half, 3), 255);
  Quad(0xFF000000, 50);
  EXPECT_EQ(Pixel(target_), 0xFF000000u) << "before the start the factor saturates to 0";
}

// A quad at (+-3, +-4, 0.5) shown through a projection that scales it onto the target; every
// corner is 5 from (0, 0, 0.5) and its normal faces that point.
void LitQuad(uint32_t colour) {
  auto* v = static_cast<VertexNormal*>(Graphics_AllocVertices(5, Graphics_WhiteTexture(), kFormatNormal, 4));
  const float corners[4][2] = {{-3, -4}, {-3, 4}, {3, -4}, {3, 4}};
  for (int k = 0; k < 4; ++k) {
    const float x = corners[k][0], y = corners[k][1];
    // The distance in xy is sqrt(9 + 16) = 5, so dividing by 5 gives a unit normal with no z part.
    // It points from the corner to the axis, where PointLight puts its light.
    v[k] = {x, y, 0.5f, -x / 5, -y / 5, 0, colour, 0, 0};
  }
  Graphics_FlushBatch();
}

class LightTest : public ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    Matrix identity = Matrix_Identity();
    Matrix projection = identity;
    // 1/3 and 1/4 bring the corners at 3 and 4 to 1 in clip space, so the quad covers the whole
    // target.
    projection.at(0, 0) = 1.0f / 3;
    projection.at(1, 1) = 1.0f / 4;
    Graphics_SetMatrices(identity.m, identity.m, projection.m);
    SetRenderState(kRSLighting, 1);
    float* ambient = Graphics_AmbientColour();
    ambient[0] = 0.25f, ambient[1] = 0.5f, ambient[2] = 0.75f, ambient[3] = 1;
    // The ambient colour was written through a pointer, which marks nothing as changed. Without
    // this call the new values might not be uploaded.
    StateManager_SetDirty(kGroupLighting);
  }
  static void PointLight(int slot, float range) {
    DeviceLight& l = Graphics_Lights()[slot];
    // The slot is reset first, so nothing from an earlier light in it carries over.
    l = DeviceLight{};
    l.enabled = 1;
    l.type = 1;
    l.vector[2] = 0.5f;
    l.range = range;
    l.colour[0] = l.colour[1] = l.colour[2] = l.colour[3] = 1;
    StateManager_SetDirty(kGroupLighting);
  }
  // Lights and ambient colour live outside the fixture, so they are zeroed here to keep one test's
  // lighting out of the next.
  void TearDown() override {
    for (int i = 0; i < 8; ++i) Graphics_Lights()[i] = DeviceLight{};
    for (int i = 0; i < 4; ++i) Graphics_AmbientColour()[i] = 0;
    ShaderTest::TearDown();
  }
};

TEST_F(LightTest, UnreachedVertexHasTheAmbientColourAndItsOwnAlpha) {
  // A directional light along z grazes normals that lie in the xy plane: it reaches nothing.
  DeviceLight& l = Graphics_Lights()[0];
  l.enabled = 1;
  l.type = 0;
  // The direction is (0, 0, 1) and the normals have z = 0, so their dot product is 0 at every
  // corner.
  l.vector[2] = 1;
  l.colour[0] = l.colour[1] = l.colour[2] = 1;
  StateManager_SetDirty(kGroupLighting);
  LitQuad(0x80FFFFFF);
  const uint32_t p = Pixel(target_);
  // Ambient 0.25, 0.5 and 0.75 times 255 are 63.75, 127.5 and 191.25. Alpha is 128 from the vertex
  // colour, although the ambient alpha is 1.
  EXPECT_NEAR(Channel(p, 0), 64, 1);
  EXPECT_NEAR(Channel(p, 1), 128, 1);
  EXPECT_NEAR(Channel(p, 2), 191, 1);
  EXPECT_EQ(Channel(p, 3), 128);
}

TEST_F(LightTest, PointLightAddsNothingAtItsRange) {
  // The corners are exactly 5 from the light, so range 5 tests the limit itself, which counts as
  // out of reach. Only the ambient colour is left.
  PointLight(0, 5.0f);
  LitQuad(0xFFFFFFFF);
  const uint32_t p = Pixel(target_);
  EXPECT_NEAR(Channel(p, 0), 64, 1);
  EXPECT_NEAR(Channel(p, 2), 191, 1);
  PointLight(0, 5.01f);  // just inside: full light, no attenuation
  LitQuad(0xFFFFFFFF);
  // Normal and light direction coincide, so the light adds its full 1 to each channel. With the
  // ambient colour on top the sum passes 1 and is capped at 255.
  EXPECT_EQ(Pixel(target_), 0xFFFFFFFFu);
  SetRenderState(kRSLighting, 0);  // the unlit normal pair: the vertex colour as is
  LitQuad(0xFF204080);
  EXPECT_EQ(Pixel(target_), 0xFF204080u);
}

// Byte offsets of a block's members by (the end of) their reflected names.
int Offset(const gpu::UniformBlock& block, const std::string& name) {
  // Reflected names may carry a block prefix, so a name matches in full or as the part after a
  // dot. The size test comes first because the subtraction would wrap around for shorter names. No
  // match gives -1, which equals no real offset.
  for (const gpu::BlockMember& m : block.members)
    if (m.name == name || (m.name.size() > name.size() && m.name.compare(m.name.size() - name.size() - 1, std::string::npos, "." + name) == 0))
      return m.offset;
  return -1;
}
const gpu::UniformBlock* Block(uint32_t program, const std::string& name) {
  // The result points into the program's reflection data and is not a copy. A missing block gives
  // null, which the test asserts against before reading.
  for (const gpu::UniformBlock& b : gpu::GetProgramInfo(program)->blocks)
    if (b.name == name) return &b;
  return nullptr;
}

TEST_F(DrawTest, UniformBlocksMatchTheStateBlockLayout) {
  const uint32_t lit = Graphics_BuiltinProgram(3);
  ASSERT_NE(lit, 0u);
  const gpu::UniformBlock* mvp = Block(lit, "ModelViewProjectionConstantBuffer");
  const gpu::UniformBlock* vm = Block(lit, "VertexMaterialConstantBuffer");
  const gpu::UniformBlock* lights = Block(lit, "LightingConstantBuffer");
  const gpu::UniformBlock* pm = Block(lit, "MaterialConstantBuffer");
  ASSERT_TRUE(mvp && vm && lights && pm);
  // Three 4x4 float matrices of 64 bytes each.
  EXPECT_EQ(mvp->size, 192);
  EXPECT_EQ(Offset(*mvp, "worldmat"), 0);
  EXPECT_EQ(Offset(*mvp, "worldviewmat"), 64);
  EXPECT_EQ(Offset(*mvp, "worldviewprojmat"), 128);
  EXPECT_EQ(vm->size, 16);
  EXPECT_EQ(Offset(*vm, "lightingenable"), 0);
  EXPECT_EQ(Offset(*vm, "fogenable"), 4);
  EXPECT_EQ(Offset(*vm, "fogstart"), 8);
  EXPECT_EQ(Offset(*vm, "rcpfogrange"), 12);
  // 16 bytes of ambient colour, then 256 of directional lights up to offset 272, then 256 of point
  // lights: 528.
  EXPECT_EQ(lights->size, 528);
  EXPECT_EQ(Offset(*lights, "ambientcol"), 0);
  EXPECT_EQ(Offset(*lights, "m_dirlights[0].direction"), 16);
  EXPECT_EQ(Offset(*lights, "m_pointlights[0].position"), 272);
  // Six 4-byte members fill 24 bytes, and the block size is rounded up to a multiple of 16.
  EXPECT_EQ(pm->size, 32);
  const char* pixel[] = {"fogenable", "fogcolr", "fogcolg", "fogcolb", "alphatestenable", "alpharef"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Offset(*pm, pixel[i]), 4 * i) << pixel[i];
}

}  // namespace
}  // namespace draw_test
