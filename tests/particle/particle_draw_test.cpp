// Drawing: placement under the system's transform, global space, blending around additive types,
// embedded shape images, and what draws nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "gfx/device/device.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "particle_fixture.h"

namespace particle_test {
namespace {

// Draws particle systems into the fixture's captured batches and checks the vertices, matrices,
// render states and batch splits that come out. The set-up creates the shape textures after the
// base fixture, which brings up the device, and the base tear-down releases them. Reading the
// captured vertices also consumes them, so each read covers what was drawn since the one before.
// Tests set type, system and particle records directly and then draw without an update, which
// keeps positions and angles exactly as written.
class ParticleDrawTest : public ParticleTest {
 protected:
  void SetUp() override {
    ParticleTest::SetUp();
    ParticleShapes_CreateTextures();
  }
  // Centres of the textured quads drawn since the last call (from the first and third corner),
  // under the world matrix in force when they were drawn.
  std::vector<std::pair<float, float>> Centres() {
    std::vector<std::pair<float, float>> out;
    const std::vector<VertexTextured> v = Textured();
    // A quad is six vertices in the corner order 0, 1, 2, 2, 3, 0, so vertices i and i + 2 are
    // opposite corners and their midpoint is the centre at any rotation. Corners (78, 18) and
    // (142, 82) give (110, 50). The bound i + 5 keeps the reads inside the last whole quad.
    for (size_t i = 0; i + 5 < v.size(); i += 6) out.push_back({(v[i].x + v[i + 2].x) / 2, (v[i].y + v[i + 2].y) / 2});
    return out;
  }
};

TEST_F(ParticleDrawTest, ShapeImagesAreWhite64x64InAlpha) {
  for (int32_t i = 1; i <= 14; ++i) {
    uint32_t size = 0;
    const uint8_t* image = ParticleShapes_Image(i, &size);
    ASSERT_NE(image, nullptr) << i;
    // A 16-byte header comes before 64 * 64 pixels of four bytes, 16,400 bytes in all. Pixel p
    // starts at 16 + 4 * p, with its alpha in the fourth byte.
    ASSERT_EQ(size, 16u + 64 * 64 * 4);
    EXPECT_EQ(std::memcmp(image, "RAW ", 4), 0);
    // One pixel with some alpha is enough to tell a drawn shape from a blank image.
    bool any = false;
    for (int p = 0; p < 64 * 64; ++p) {
      ASSERT_EQ(image[16 + 4 * p], 255);
      any |= image[16 + 4 * p + 3] != 0;
    }
    EXPECT_TRUE(any) << i;
    // Images are numbered from 1 and textures from 0, hence the shift by one.
    EXPECT_GE(ParticleShapes_Texture(i - 1), 0);
  }
  uint32_t size = 1;
  EXPECT_EQ(ParticleShapes_Image(16, &size), nullptr) << "the room renderer's slot stays empty";
  EXPECT_EQ(ParticleShapes_Image(0, &size), nullptr);
}

TEST_F(ParticleDrawTest, ParticlesDrawRelativeToTheirSystem) {
  const int32_t t = ParticleType_Create();
  ParticleType_Get(t)->shape = 1;
  int32_t em = 0;
  const int32_t ps = System(&em);
  // The particle is placed at (10, 0) relative to the system, so with the system at (100, 50) its
  // centre must come out at (110, 50).
  ParticleSystem_Get(ps)->x = 100, ParticleSystem_Get(ps)->y = 50;
  ParticleSystem_CreateParticles(ps, t, 1, 10, 0);
  auto* e = static_cast<CLayerParticleSystemElement*>(Room_FindElement(&room, ParticleSystem_Get(ps)->element_id, nullptr));
  ASSERT_NE(e, nullptr);
  ParticleSystem_DrawElement(e);
  auto c = Centres();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FLOAT_EQ(c[0].first, 110);
  EXPECT_FLOAT_EQ(c[0].second, 50);
  EXPECT_EQ(ParticleSystem_Get(ps)->matrix.m[12], 0) << "no angle: an identity transform";
  // Angle 90 by the layer: the offset turns about the system's place.
  ParticleSystem_Get(ps)->angle = 90;
  ParticleSystem_DrawElement(e);
  const float* m = ParticleSystem_Get(ps)->matrix.m;
  // The vertices stay at the unrotated place and the matrix does the turning, so the point is
  // multiplied by hand as a row vector. The offset (10, 0) turned by 90 degrees becomes (0, -10),
  // up on a y-down screen, which gives (100, 40).
  const float x = 110 * m[0] + 50 * m[4] + m[12], y = 110 * m[1] + 50 * m[5] + m[13];
  EXPECT_NEAR(x, 100, 1e-3);
  EXPECT_NEAR(y, 40, 1e-3);
  EXPECT_EQ(Graphics_GetMatrices()[kMatrixWorld].m[12], 0) << "the world is back";
}

TEST_F(ParticleDrawTest, GlobalSpaceIgnoresTheWorld) {
  const int32_t t = ParticleType_Create();
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_Get(ps)->global_space = true;
  ParticleSystem_Get(ps)->x = 100;
  ParticleSystem_CreateParticles(ps, t, 1, 10, 20);
  Matrix shifted = Matrix_Identity();
  // A world shift of 500 stands in for whatever transform the caller has set; global space must
  // ignore it while drawing and leave it in place afterwards.
  shifted.m[12] = 500;
  Graphics_SetMatrix(kMatrixWorld, shifted.m);
  // The capture callback is a lambda without captures, so it hands its values out through statics.
  static float s_worldX;
  static float s_vertexX;
  Graphics_SetBatchCapture([](int, GRTexture*, uint32_t, const void* v, int) {
    s_worldX = Graphics_GetMatrices()[kMatrixWorld].m[12];
    s_vertexX = (static_cast<const VertexTextured*>(v)[0].x + static_cast<const VertexTextured*>(v)[2].x) / 2;
  });
  ParticleSystem_Draw(ps, 0xFFFFFF, 1);
  // Drawing may only fill the batch. The flush forces the callback to run before the statics are
  // read.
  Graphics_FlushBatch();
  EXPECT_EQ(s_worldX, 0) << "drawn with the identity";
  EXPECT_EQ(s_vertexX, 10) << "at its room position, not moved with the system";
  EXPECT_EQ(Graphics_GetMatrices()[kMatrixWorld].m[12], 500) << "restored";
  // The matrix is global state, so the shift is taken out again before other drawing relies on it.
  Graphics_SetMatrix(kMatrixWorld, Matrix_Identity().m);
}

TEST_F(ParticleDrawTest, AdditiveTypesLeaveTheBlendStatesAsTheyWere) {
  const int32_t normal = ParticleType_Create(), glow = ParticleType_Create();
  ParticleType_Get(glow)->additive = true;
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, normal, 1, 0, 0);
  // The additive type sits between two normal ones, so blending has to be switched on and back off
  // within one system. That gives three batches.
  ParticleSystem_CreateParticles(ps, glow, 1, 0, 0);
  ParticleSystem_CreateParticles(ps, normal, 1, 0, 0);
  uint32_t before[4];
  const int states[4] = {6, 7, 34, 35};
  // The states are read before drawing and compared with themselves afterwards, so the test does
  // not depend on which values the fixture starts with.
  for (int k = 0; k < 4; ++k) before[k] = RenderStateManager::GetRenderState(states[k]);
  ParticleSystem_Draw(ps, 0xFFFFFF, 1);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(RenderStateManager::GetRenderState(states[k]), before[k]) << states[k];
  EXPECT_EQ(Take().size(), 3u) << "the blend switches split the batch";
}

// The AVX2-encoded quad loops write the very bytes of the SSE2 ones: any angle (past the
// polynomials' range too), wiggles, NaN and huge sizes, corner ids on and off.
TEST_F(ParticleDrawTest, WideQuadLoopsWriteTheSameBytes) {
  const int32_t t = ParticleType_Create();
  CParticleType* ty = ParticleType_Get(t);
  ty->shape = 1;
  ty->ang_min = -400, ty->ang_max = 720, ty->ang_wiggle = 15;
  ty->size_xmin = 0.1f, ty->size_xmax = 1.5f, ty->size_xwiggle = 0.2f;
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, t, 100, 3.3f, 7.7f);
  CParticle* p = Em(ps, em)->particles;
  // These overwrite the random values of particles 1 to 5 with inputs where two arithmetic paths
  // could part: NaN, sizes and angles far out of range, and a negative zero.
  p[1].angle = NAN, p[2].size_x = NAN, p[3].angle = 2e7f, p[4].size_y = 1e30f, p[5].angle = -0.0f;
  // Draws the system twice, with corner ids off and then on, and returns both passes together: 2 *
  // 100 quads of 6 vertices. The previous loop choice is put back, since it is a global switch.
  auto draw = [&](bool wide) {
    const bool before = ParticleDraw_SetWideLoop(wide);
    for (bool ids : {false, true}) {
      Graphics_SetCornerIdEnabled(ids);
      ParticleSystem_Draw(ps, 0x80C0FF, 0.6f);
    }
    Graphics_SetCornerIdEnabled(false);
    ParticleDraw_SetWideLoop(before);
    return Textured();
  };
  // No update runs between the two calls, so both loops read identical particles.
  const std::vector<VertexTextured> narrow = draw(false), wide = draw(true);
  ASSERT_EQ(narrow.size(), 2u * 100 * 6);
  ASSERT_EQ(wide.size(), narrow.size());
  // Bytes are compared because float comparison would not do: NaN is unequal to itself, and -0
  // equals 0. The size assertions above keep memcmp inside both buffers.
  EXPECT_EQ(std::memcmp(narrow.data(), wide.data(), narrow.size() * sizeof(VertexTextured)), 0);
}

TEST_F(ParticleDrawTest, DrainingEmittersDrawWhileEnabled) {
  const int32_t t = ParticleType_Create();
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, t, 2, 5, 5);
  // Destroying the emitter with particles left lets it drain, and they stay visible meanwhile.
  // Clearing enabled is what hides them.
  ParticleEmitter_Destroy(ps, em);
  ParticleSystem_Draw(ps, 0xFFFFFF, 1);
  EXPECT_EQ(Centres().size(), 2u);
  Em(ps, em)->enabled = false;
  ParticleSystem_Draw(ps, 0xFFFFFF, 1);
  EXPECT_TRUE(Centres().empty());
}

TEST_F(ParticleDrawTest, EmbeddedDiskImagesAndShapesThatDrawNothing) {
  const int32_t page = Solid(64, 64);
  TexturePageEntry entry{};
  entry.sourceWidth = entry.cropWidth = entry.frameWidth = 64;
  entry.sourceHeight = entry.cropHeight = entry.frameHeight = 64;
  entry.texture = int16_t(page);
  // The shape's name is found although other text stands around it. The table keeps the address of
  // this local entry, so the fixture's tear-down has to clear the images and run
  // ParticleShapes_Init again.
  EmbeddedImages_Add("x_pt_shape_disk_y", &entry);
  ParticleShapes_Init();
  EXPECT_EQ(ParticleShapes_EmbeddedImage(1), &entry);
  const int32_t disk = ParticleType_Create(), none = ParticleType_Create(), gone = ParticleType_Create();
  ParticleType_Get(disk)->shape = 1;
  // Shape 14 has no embedded image here, so its particle draws nothing.
  ParticleType_Get(none)->shape = 14;
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, disk, 1, 0, 0);
  ParticleSystem_CreateParticles(ps, none, 1, 0, 0);
  ParticleSystem_CreateParticles(ps, gone, 1, 0, 0);
  // The type goes after its particle was made. The particle keeps the dead index, and drawing has
  // to skip it.
  ParticleType_Destroy(gone);
  ParticleSystem_Draw(ps, 0xFFFFFF, 1);
  const auto batches = Take();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].count, 6) << "the disk alone";
  EXPECT_EQ(batches[0].texture, Texture_Get(page)->device);
}

// Quads go out in chunks with their own sin/cos: every corner must still match the rotation
// libm gives, over more particles than one chunk, angles on and off the quarter turns, huge
// angles, a type switch and an additive break in the middle.
TEST_F(ParticleDrawTest, RotatedQuadsMatchTheirAnglesAcrossChunks) {
  const int32_t a = ParticleType_Create(), b = ParticleType_Create();
  for (int32_t t : {a, b}) ParticleType_Get(t)->shape = 1;
  ParticleType_Get(b)->xscale = 2;
  int32_t em = 0;
  const int32_t ps = System(&em);
  const float angles[] = {0, 0.00005f, 1, 44.9f, 45, 45.1f, 89.99f, 90, 135, 180, 269.5f, 359, 360,
                          -30, -90, -720.25f, 1234.5f, 5.0e6f, 3.0e7f, -2.0e8f};
  constexpr int kCount = 150;
  // Each particle gets its own place (i, 2i), so a quad written out of order or with a neighbour's
  // data fails the corner checks. Every third one has the type with double width.
  for (int i = 0; i < kCount; ++i) ParticleSystem_CreateParticles(ps, i % 3 == 0 ? b : a, 1, float(i), float(2 * i));
  for (int i = 0; i < kCount; ++i) {
    CParticle& p = P(ps, em, i);
    p.angle = angles[i % std::size(angles)];
    p.size_x = 0.5f + 0.01f * float(i), p.size_y = 0.25f;
    p.alpha = 0.5f;
    p.color = 0x336699;
  }
  ParticleType_Get(a)->additive = false;
  // Particle 100 had type a, so this puts an additive particle among normal ones without changing
  // the drawing order.
  P(ps, em, 100).type = ParticleType_Create();  // an additive break mid-chunk
  ParticleType_Get(P(ps, em, 100).type)->shape = 1;
  ParticleType_Get(P(ps, em, 100).type)->additive = true;
  ParticleSystem_Draw(ps, 0xFFFFFF, 1);
  const std::vector<VertexTextured> v = Textured();
  ASSERT_EQ(v.size(), size_t(kCount) * 6);
  for (int i = 0; i < kCount; ++i) {
    const CParticle& p = P(ps, em, i);
    const float xs = ParticleType_Get(p.type)->xscale;
    // Half the 64-pixel image times the scales. Particle 0 has size 0.5 and type scale 2, so hx =
    // 32 * 0.5 * 2 = 32 and hy = 32 * 0.25 = 8.
    const double hx = 32.0 * p.size_x * xs, hy = 32.0 * p.size_y;
    const double th = double(p.angle) * 0.017453292;
    // Angles under 0.0001 degrees count as none, so the 0.00005 in the list must give an exactly
    // upright quad.
    const double si = std::fabs(p.angle) >= 0.0001f ? std::sin(th) : 0, co = std::fabs(p.angle) >= 0.0001f ? std::cos(th) : 1;
    const double cx[4] = {-hx, hx, hx, -hx}, cy[4] = {-hy, -hy, hy, hy};
    const int order[6] = {0, 1, 2, 2, 3, 0};
    for (int k = 0; k < 6; ++k) {
      const VertexTextured& q = v[size_t(i) * 6 + size_t(k)];
      const int c = order[k];
      if (std::fabs(p.angle) > 1.0e6f) {
        // Such angles keep no fraction of a turn worth the name: the corner only has to sit on
        // the quad's circle.
        EXPECT_NEAR(std::hypot(q.x - float(i), q.y - float(2 * i)), std::hypot(hx, hy), 1e-2) << i;
      } else {
        // Positive angles turn anticlockwise on a y-down screen, hence the plus on sine in x and
        // the minus in y. At 90 degrees the offset (hx, 0) goes to (0, -hx).
        EXPECT_NEAR(q.x, float(i) + cx[c] * co + cy[c] * si, 1e-3) << i << " corner " << k << " angle " << p.angle;
        EXPECT_NEAR(q.y, float(2 * i) - cx[c] * si + cy[c] * co, 1e-3) << i << " corner " << k;
      }
      // Alpha fills the top byte and is cut, not rounded: 0.5 * 255 = 127.5 becomes 127, or 0x7F.
      EXPECT_EQ(q.colour, 0x7F336699u) << i;
      EXPECT_EQ(q.u, (c == 1 || c == 2) ? 1.0f : 0.0f);
      EXPECT_EQ(q.v, c >= 2 ? 1.0f : 0.0f);
    }
  }
}

}  // namespace
}  // namespace particle_test
