// Run-time programs: build errors, the current-program switch, loose uniforms read back through
// the pixels, and the values kept across a lost device and without one.
#include <string>

#include "draw_fixture.h"
#include "gfx/device/program.h"

namespace draw_test {
namespace {

// Colour from a uniform; the quad's own colour is multiplied in so a wrong program shows.
const char* kVertex = R"(#version 330 core
layout(std140) uniform ModelViewProjectionConstantBuffer { mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat; };
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_Colour;
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  v_Colour = in_Colour;
}
)";
const char* kPixel = R"(#version 330 core
uniform vec4 u_Tint;
uniform float u_Scale;
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = v_Colour * u_Tint * u_Scale; }
)";

class ProgramTest : public DrawTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body but still run TearDown, so
    // Graphics_DestroyProgram must accept the id 0 that a failed build leaves in program_.
    DrawTest::SetUp();
    target_ = Target(2, 2);
    // With blending off, a pixel read back is the shader's own output, alpha included.
    RenderStateManager::SetRenderState(kRSBlendEnable, 0);
    program_ = Graphics_CreateProgram("tint", kVertex, kPixel, nullptr);
    ASSERT_NE(program_, 0u) << device_test::Output();
  }
  void TearDown() override {
    Graphics_DestroyProgram(program_);
    DrawTest::TearDown();
  }
  // Tint's alpha is fixed at 1, but the shader multiplies the whole vector by u_Scale, so a scale
  // of 0.5 halves the alpha too.
  void Tint(float r, float g, float b, float scale = 1) {
    const float tint[4] = {r, g, b, 1};
    Graphics_SetUniform(Graphics_GetUniformHandle(program_, "u_Tint"), tint, 4);
    Graphics_SetUniform(Graphics_GetUniformHandle(program_, "u_Scale"), &scale, 1);
  }
  GRTexture* target_ = nullptr;
  uint32_t program_ = 0;
};

TEST_F(ProgramTest, UniformsReachThePixelsAndTheBuiltinsComeBack) {
  Graphics_SetProgram(program_);
  Tint(1, 0, 0);
  Quad(0xFFFFFFFF);
  EXPECT_EQ(Pixel(target_), 0xFF0000FFu);
  Tint(0, 1, 0, 0.5f);
  Quad(0xFFFFFFFF);
  // Half of 255 is 127.5, stored as 0x80 in both green (bits 8 to 15) and alpha.
  EXPECT_EQ(Pixel(target_), 0x80008000u);
  EXPECT_EQ(Graphics_GetUniformHandle(program_, "u_Missing"), -1);
  int n = 0;
  const float* v = Graphics_GetUniform(program_, "u_Tint", &n);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(n, 4);
  EXPECT_FLOAT_EQ(v[1], 1);
  Graphics_SetProgram(0);
  Quad(0xFF336699);
  // The tint program still holds green at half scale and would have given 0x80003300 here.
  EXPECT_EQ(Pixel(target_), 0xFF336699u);
}

TEST_F(ProgramTest, SwitchingProgramOrUniformDrawsThePendingBatchFirst) {
  // Static so that the capture callback, a lambda with no captures, can reach it. It outlives the
  // test, hence the clear before use.
  static std::vector<std::pair<uint32_t, float>> seen;  // (program, u_Scale) of each batch
  seen.clear();
  Graphics_SetBatchCapture([](int, GRTexture*, uint32_t, const void*, int) {
    const uint32_t p = Graphics_CurrentProgram();
    const float* scale = Graphics_GetUniform(p, "u_Scale", nullptr);
    // -1 marks a batch for which no u_Scale value was found, as with the built-ins.
    seen.push_back({p, scale ? *scale : -1});
  });
  Points(4, 3);
  // The first Points call is still pending here. It must be drawn before the switch, or it would
  // be recorded under program_ instead of 0.
  Graphics_SetProgram(program_);
  Tint(1, 1, 1, 0.25f);
  Points(4, 3);
  Points(4, 3);  // same program and values: one batch
  // 0.25 becomes 0.75, so the two pending Points calls go out first as one batch with the old
  // value.
  Tint(1, 1, 1, 0.75f);
  Points(4, 3);
  Tint(1, 1, 1, 0.75f);  // unchanged: no flush
  Points(4, 3);
  Graphics_SetProgram(0);
  Graphics_FlushBatch();
  Graphics_SetBatchCapture(nullptr);
  // Five Points calls give three batches: one for the built-ins, two calls at 0.25 and two at
  // 0.75.
  const std::vector<std::pair<uint32_t, float>> want = {{0, -1}, {program_, 0.25f}, {program_, 0.75f}};
  EXPECT_EQ(seen, want);
}

TEST_F(ProgramTest, ABuildFailureNamesTheProgramAndStage) {
  std::string error;
  // The vertex source is the good one and only the pixel source uses an undeclared name, so the
  // error must name the pixel stage alone.
  EXPECT_EQ(Graphics_CreateProgram("broken", kVertex, "#version 330 core\nvoid main() { nope; }\n", &error), 0u);
  EXPECT_NE(error.find("Program \"broken\" could not be built"), std::string::npos) << error;
  EXPECT_NE(error.find("pixel stage: "), std::string::npos) << error;
  EXPECT_EQ(error.find("vertex stage"), std::string::npos) << error;
  EXPECT_NE(device_test::Output().find("broken"), std::string::npos);
  // An unknown id selects the built-ins.
  Graphics_SetProgram(12345);
  EXPECT_EQ(Graphics_CurrentProgram(), 0u);
}

TEST_F(ProgramTest, ValuesSurviveALostDevice) {
  Graphics_SetProgram(program_);
  Tint(0, 0, 1);
  ASSERT_TRUE(Graphics_RecreateDevice());
  // The pixel is read from a target made after the device was recreated. Program and tint are
  // deliberately not set again before the quad.
  GRTexture* target = Target(2, 2);
  Quad(0xFFFFFFFF);
  EXPECT_EQ(Pixel(target), 0xFFFF0000u) << "rebuilt and given the kept values";
  Graphics_SetProgram(0);
}

// A plain TEST without the DrawTest fixture, so no device is started for it. The first assertion
// checks that no earlier test left one running.
TEST(ProgramNoDeviceTest, ValuesAreRecordedWithoutADevice) {
  ASSERT_FALSE(Graphics_HasDevice());
  const uint32_t p = Graphics_CreateProgram("null", kVertex, kPixel, nullptr);
  ASSERT_NE(p, 0u);
  EXPECT_STREQ(Graphics_ProgramName(p), "null");
  Graphics_SetProgram(p);
  const float scale = 3;
  Graphics_SetUniform(Graphics_GetUniformHandle(p, "u_Scale"), &scale, 1);
  int n = 0;
  const float* v = Graphics_GetUniform(p, "u_Scale", &n);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(n, 1);
  EXPECT_FLOAT_EQ(*v, 3);
  EXPECT_EQ(Graphics_GetUniform(p, "u_Tint", nullptr), nullptr) << "never set";
  Graphics_DestroyProgram(p);
  // Destroying the current program also selects the built-ins, so no dead id stays current.
  EXPECT_EQ(Graphics_CurrentProgram(), 0u);
}

}  // namespace
}  // namespace draw_test
