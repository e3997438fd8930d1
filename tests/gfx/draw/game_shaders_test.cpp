// Game shaders: blobs and SHDR entries (no device), device shaders on llvmpipe, the uniform
// layout, the current shader, the shader_*, vertex_* and light built-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_script.h"
#include "buffer/buffer_table.h"
#include "draw_fixture.h"
#include "gfx/device/program.h"
#include "gfx/matrix_stack.h"
#include "gfx/device/shader.h"
#include "gfx/device/shader_blob.h"
#include "gfx/device/vertex_buffer.h"
#include "gfx/device/vertex_format.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "shader_writer.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {
using device_test::Output;

using tools::BuildShaderBlob;
using tools::ShaderBlobSpec;

// Takes game shaders and vertex buffers from raw bytes to drawn pixels. The first tests unpack
// blobs with no device; the others build SHDR entries in memory, load them through
// GameShaderTest::Load and call the script built-ins by name. Error handlers throw ScriptError,
// which Call turns into returned text. UniformLayoutTest makes one shader current and reads the
// shadow bytes behind its constant buffer, while VertexBufferTest prepares a 36-byte format and
// fills buffers through the writers. Tables of shaders, vertex buffers and binary buffers are
// shared by the program, so TearDown empties them.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --- blobs and entries, no device -------------------------------------------------------------------

TEST(ShaderBlob, UnpacksRowsAndMapsSemantics) {
  ShaderBlobSpec s;
  s.buffers = {{"A", 2, 48}};
  s.variables = {{"_u", 0, 16, 4, 0, 1, 1, 0}};
  s.samplers = {{"sampler__s", 3}};
  s.inputs = {{"texcoord", 1}, {"COLOR1", 0}, {"Position", 0}};
  s.fourth_count = 2;  // carried, never read
  s.code = "#version 330 core\n";
  const std::vector<uint8_t> blob = BuildShaderBlob(s);
  ShaderReflection r;
  std::string why;
  ASSERT_TRUE(ShaderReflection_Unpack(blob.data(), blob.size(), &r, &why)) << why;
  ASSERT_EQ(r.buffers.size(), 1u);
  // The register comes from the row and is not the row's position, which is 0.
  EXPECT_EQ(r.buffers[0].reg, 2u);
  EXPECT_EQ(r.variables[0].offset, 16);
  EXPECT_EQ(r.samplers[0].name, "sampler__s");
  EXPECT_EQ(r.code, s.code);
  EXPECT_EQ(ShaderSemantic_Usage(r.inputs[0].semantic.c_str()), 4u);  // texcoord
  // 4 is also the fallback for an unknown name, so only the Position and fog checks show that the
  // letter case does not matter.
  EXPECT_EQ(ShaderSemantic_Usage(r.inputs[1].semantic.c_str()), 4u);  // COLOR1 names nothing
  EXPECT_EQ(ShaderSemantic_Usage(r.inputs[2].semantic.c_str()), 1u);
  EXPECT_EQ(ShaderSemantic_Usage("fog"), 12u);
}

TEST(ShaderBlob, RefusesEveryTruncation) {
  ShaderBlobSpec s;
  s.buffers = {{"A", 0, 16}};
  s.variables = {{"u", 0, 0, 16}};
  s.samplers = {{"t", 0}};
  s.inputs = {{"POSITION", 0}};
  s.code = "#version 330 core\nvoid main() {}\n";
  const std::vector<uint8_t> blob = BuildShaderBlob(s);
  ShaderReflection r;
  // Every cut before the code's end leaves something outside (the code ends the blob).
  for (size_t n = 0; n + 1 < blob.size() - 3; n += 3) EXPECT_FALSE(ShaderReflection_Unpack(blob.data(), n, &r, nullptr)) << n;
  // All bytes are present this time, so the count alone must cause the refusal. With so many rows,
  // a size computed in 32 bits would wrap round.
  std::vector<uint8_t> bad = blob;
  const uint32_t huge = 0x7FFFFFFF;
  memcpy(bad.data() + 8, &huge, 4);  // variable count
  EXPECT_FALSE(ShaderReflection_Unpack(bad.data(), bad.size(), &r, nullptr));
}

// --- device shaders ------------------------------------------------------------------------------------

class GameShaderTest : public draw_test::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    previousVm_ = vm::RuntimeError_SetHandler([](const char* m) { throw ScriptError(m); });
    previousCore_ = Core_SetErrorHandler([](const char* m) { throw ScriptError(m); });
    vm::Builtin_Reset();
    ShaderFunctions_Register();
    // Only the text is passed on, so Call returns a shader's stored error exactly as errorText
    // holds it.
    Shader_SetErrorHandler([](const char*, bool, const char* text) { throw ScriptError(text); });
    // The null leaves out the callback through which
    // UncheckedWritersMatchTheCheckedBytesAndStayInside collects the unchecked writers.
    VertexBufferFunctions_Register(nullptr);
    VertexFormat_RegisterBuiltins();
    MatrixFunctions_Register();
    Buffer_RegisterBuiltins();
  }
  void TearDown() override {
    // Loaded shaders hold device programs, so they go before the base fixture's teardown.
    Shader_FreeAll();
    VertexBuffer_FreeAll();
    Buffer_FreeAll();
    vm::RuntimeError_SetHandler(previousVm_);
    Core_SetErrorHandler(previousCore_);
    DrawTest::TearDown();
  }

  // Loads entries as an SHDR chunk of a small image.
  void Load(const std::vector<tools::ShaderEntrySpec>& entries) {
    tools::DataFileWriter w;
    // Written first, so that SHDR is the first chunk in the image; the fixed offsets below depend
    // on it.
    tools::WriteShdrChunk(w, entries);
    w.WriteStringChunk();
    tools::DataFileResult r = w.Finish();
    // A failed ASSERT leaves only Load, not the test that called it; the failure is still
    // recorded.
    ASSERT_TRUE(r) << r.error;
    // Held by the fixture, so pointers into the image stay valid after Load returns, until the
    // next Load.
    image_ = r.bytes;
    // FORM header, then the SHDR chunk header.
    ASSERT_EQ(memcmp(image_.data() + 8, "SHDR", 4), 0);
    // The FORM header takes bytes 0 to 7, the chunk's tag 8 to 11 and its length 12 to 15; the
    // contents start at 16.
    uint32_t length;
    memcpy(&length, image_.data() + 12, 4);
    std::string error;
    ASSERT_TRUE(Shader_LoadChunk(image_.data(), image_.size(), image_.data() + 16, length, &error)) << error;
  }

  static RValue Num(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  static std::string Call(const char* name, std::vector<RValue> args, RValue* out = nullptr) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    RValue result;
    RValue_SetUndefined(&result);
    try {
      vm::Builtin_Get(id)->function(result, nullptr, nullptr, int32_t(args.size()), args.data());
    } catch (const ScriptError& e) {
      return e.what();
    }
    // With out given, the result passes to the caller, who must free it if it is an array;
    // otherwise it is released here.
    if (out) *out = result;
    else RValue_Free(&result);
    return "";
  }
  // Reads the result as a real number, so it suits only built-ins that answer one.
  static double CallNumber(const char* name, std::vector<RValue> args) {
    RValue r;
    EXPECT_EQ(Call(name, std::move(args), &r), "") << name;
    return r.val;
  }
  static RValue Array(const std::vector<double>& values) {
    RValue a;
    RValue_SetUndefined(&a);
    vm::Array_MakeEmpty(&a);
    // Goes from the last index down, so the first write already needs the full length and the
    // later ones fall inside it. Testing before the decrement lets the unsigned index reach 0 and
    // makes an empty list do nothing.
    for (size_t i = values.size(); i-- > 0;) {
      RValue c = Num(values[i]);
      vm::Array_SetElement(&a, &c, nullptr, int32_t(i));
    }
    return a;
  }

  std::vector<uint8_t> image_;
  vm::RuntimeErrorHandler previousVm_ = nullptr;
  CoreErrorHandler previousCore_ = nullptr;
};

// A vertex stage with one block of rows `vs` and a pixel stage with `ps`, whose texts declare
// the blocks as the rows say (vec4 members only, so D3D and std140 offsets agree).
tools::ShaderEntrySpec Pair(const std::string& name, const std::string& vsDecl, ShaderBlobSpec vs,
                            const std::string& psDecl, ShaderBlobSpec ps) {
  // vs and ps are copies, so the caller's specs keep their own inputs and code. The order of the
  // inputs matches attribute locations 0 and 1 in the text.
  vs.inputs = {{"POSITION", 0}, {"COLOR", 0}};
  // USE_V and USE_P have to come from the declarations passed in. The tests below replace both
  // stages with their own blobs before loading and keep the entry's name.
  vs.code = "#version 330 core\n" + vsDecl +
            "layout(location = 0) in vec3 in_Position;\nlayout(location = 1) in vec4 in_Colour;\nout vec4 v_C;\n"
            "void main() { gl_Position = vec4(in_Position, 1.0); v_C = in_Colour * USE_V; }\n";
  ps.code = "#version 330 core\n" + psDecl + "in vec4 v_C;\nout vec4 o;\nvoid main() { o = v_C * USE_P; }\n";
  tools::ShaderEntrySpec e;
  e.name = name;
  e.vertex = BuildShaderBlob(vs);
  e.pixel = BuildShaderBlob(ps);
  return e;
}

TEST_F(GameShaderTest, LoadsEntriesAndFindsUniformsAndSamplers) {
  ShaderBlobSpec vs;
  vs.buffers = {{"VB", 0, 32}};
  // Two vec4 rows at bytes 0 and 16 fill the 32-byte block exactly.
  vs.variables = {{"tint", 0, 0, 16, 1, 4, 1, 0}, {"_shared", 0, 16, 16, 1, 4, 1, 0}};
  ShaderBlobSpec ps;
  ps.buffers = {{"PB", 0, 16}};
  ps.variables = {{"shared", 0, 0, 16, 1, 4, 1, 0}};  // buffer 0 of the pixel stage: slot 1
  ps.samplers = {{"sampler__tex", 2}};
  tools::ShaderEntrySpec good = Pair("sh_good", "layout(std140) uniform VB { vec4 tint; vec4 _shared; };\n", vs,
                                     "layout(std140) uniform PB { vec4 shared; };\nuniform sampler2D tex;\n", ps);
  // The lambda edits a copy, so vs keeps the rows alone, without code.
  good.vertex = BuildShaderBlob([&] {
    ShaderBlobSpec v = vs;
    v.inputs = {{"POSITION", 0}, {"COLOR", 0}};
    v.code = "#version 330 core\nlayout(std140) uniform VB { vec4 tint; vec4 _shared; };\n"
             "layout(location = 0) in vec3 in_Position;\nlayout(location = 1) in vec4 in_Colour;\nout vec4 v_C;\n"
             "void main() { gl_Position = vec4(in_Position, 1.0); v_C = in_Colour * tint * _shared; }\n";
    return v;
  }());
  good.pixel = BuildShaderBlob([&] {
    ShaderBlobSpec p = ps;
    p.code = "#version 330 core\nlayout(std140) uniform PB { vec4 shared; };\nuniform sampler2D tex;\n"
             "in vec4 v_C;\nout vec4 o;\nvoid main() { o = v_C * shared * texture(tex, vec2(0.5)); }\n";
    return p;
  }());
  tools::ShaderEntrySpec none;
  none.name = "sh_none";
  // Copied while both stages are good, so that only the pixel stage can be the reason for the
  // failure.
  tools::ShaderEntrySpec hlsl = good;
  hlsl.name = "sh_hlsl";
  {
    ShaderBlobSpec p = ps;
    p.code = "DXBC\x01\x02";  // built for another device
    hlsl.pixel = BuildShaderBlob(p);
  }
  tools::ShaderEntrySpec tool;
  tool.name = "sh_tool";
  // This entry has text in place of a vertex blob, and the text comes back word for word as the
  // shader's error.
  tool.vertex_text = "error X3000: syntax error";
  tools::ShaderEntrySpec empty;
  empty.empty = true;
  Load({good, none, hlsl, tool, empty});
  EXPECT_NE(Output().find("Invalid shader (is it marked as incompatible type for this target?) \"sh_none\":\n"),
            std::string::npos);
  // The empty entry still takes index 4 but has no shader behind it, so indices follow the order
  // of the entries, failed ones included.
  ASSERT_EQ(Shader_Count(), 5);
  EXPECT_EQ(Shader_Get(4), nullptr);
  EXPECT_EQ(Shader_FindByName("sh_hlsl"), 2);
  // Names are matched with their letter case.
  EXPECT_EQ(Shader_FindByName("SH_HLSL"), -1);
  const CShader* g = Shader_Get(0);
  ASSERT_FALSE(g->failed) << g->errorText << Output();
  EXPECT_EQ(Shader_Get(1)->errorText, "Invalid shader");
  EXPECT_EQ(Shader_Get(2)->errorText, "Pixel shader not compatible with this device");
  EXPECT_EQ(Shader_Get(3)->errorText, "error X3000: syntax error");
  EXPECT_FALSE(Shader_Get(3)->errorInPixel);
  // "_shared" (vertex) and "shared" (pixel) both answer to "shared": the vertex one first.
  EXPECT_EQ(Shader_GetUniformHandle(g, "shared"), 1);
  // Handles count the vertex stage's uniforms first and then the pixel stage's: tint 0, _shared 1,
  // shared 2.
  EXPECT_EQ(Shader_GetUniformHandle(g, "tint"), 0);
  EXPECT_EQ(Shader_GetUniformHandle(g, "missing"), -1);
  // The row's "sampler__" prefix is not part of the name looked up, and the answer is the
  // register, not the row's position.
  EXPECT_EQ(Shader_GetSamplerIndex(g, "tex"), 2);
  const GRShader* d = GRShader_Get(g->deviceShader);
  // The vertex stage has one buffer, in slot 0, so the pixel stage's buffer 0 moves to slot 1.
  EXPECT_EQ(d->uniforms[2].bufferIndex, 1);  // pixel buffer 0 is slot B(vertex)

  // shader_set makes a failed shader current and raises its error every time.
  EXPECT_EQ(Call("shader_set", {Num(2)}), "Pixel shader not compatible with this device");
  EXPECT_EQ(Call("shader_reset", {}), "");
  EXPECT_EQ(Call("shader_set", {Num(2)}), "Pixel shader not compatible with this device");
  RValue r;
  EXPECT_EQ(Call("shader_is_compiled", {Num(2)}, &r), "");
  EXPECT_EQ(r.v64, 0);
  EXPECT_EQ(Call("shader_is_compiled", {Num(0)}, &r), "");
  EXPECT_EQ(r.val, 1.0);  // a bool reads as the number 1
  // Five shaders are loaded, so 5 is the first index past the end.
  EXPECT_EQ(Call("shader_set", {Num(5)}), "Illegal shader handle");
  EXPECT_EQ(Call("shader_set", {Num(0)}), "");
  EXPECT_EQ(Call("shader_current", {}, &r), "");
  EXPECT_EQ(r.v32, 0);
  EXPECT_EQ(Call("shader_set", {Num(-1)}), "");  // as shader_reset
  EXPECT_EQ(Shader_Current(), nullptr);
  EXPECT_EQ(CallNumber("shader_current", {}), -1);
  // Leaving the shader also leaves no program bound.
  EXPECT_EQ(Graphics_CurrentProgram(), 0u);
}

TEST_F(GameShaderTest, MismatchedBlockAndTooManyInputsAreNotCompatible) {
  ShaderBlobSpec vs;
  vs.buffers = {{"VB", 0, 32}};
  // Bytes 20 to 32 fit in one D3D register, but std140 aligns a vec3 to 16. Values written by this
  // row would miss the member the GLSL reads, so the stage is refused.
  vs.variables = {{"a", 0, 0, 16, 1, 4, 1, 0}, {"b", 0, 20, 12, 1, 3, 1, 0}};  // std140 puts b at 16
  ShaderBlobSpec ps;
  tools::ShaderEntrySpec off = Pair("off", "layout(std140) uniform VB { vec4 a; vec3 b; };\n", vs, "", ps);
  off.vertex = BuildShaderBlob([&] {
    ShaderBlobSpec v = vs;
    v.inputs = {{"POSITION", 0}};
    v.code = "#version 330 core\nlayout(std140) uniform VB { vec4 a; vec3 b; };\nlayout(location = 0) in vec3 p;\n"
             "void main() { gl_Position = vec4(p + b, 1.0) * a.x; }\n";
    return v;
  }());
  off.pixel = BuildShaderBlob([] {
    ShaderBlobSpec p;
    p.code = "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
    return p;
  }());
  tools::ShaderEntrySpec many = off;
  many.name = "many";
  many.vertex = BuildShaderBlob([] {
    ShaderBlobSpec v;
    // OpenGL guarantees 16 vertex attributes and this asks for 17. The text itself declares none
    // and is valid GLSL, so the rows alone cause the refusal.
    for (uint32_t k = 0; k < 17; ++k) v.inputs.push_back({"TEXCOORD", k});
    v.code = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    return v;
  }());
  tools::ShaderEntrySpec broken = many;
  broken.name = "broken";
  // A valid vertex stage with no inputs at all is accepted, which leaves the pixel stage to fail.
  broken.vertex = BuildShaderBlob([] {
    ShaderBlobSpec v;
    v.code = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    return v;
  }());
  broken.pixel = BuildShaderBlob([] {
    ShaderBlobSpec p;
    p.code = "#version 330 core\nvoid main() { this is not glsl; }\n";
    return p;
  }());
  Load({off, many, broken});
  EXPECT_EQ(Shader_Get(0)->errorText, "Vertex shader not compatible with this device");
  EXPECT_EQ(Shader_Get(1)->errorText, "Vertex shader not compatible with this device");
  EXPECT_EQ(Shader_Get(2)->errorText, "Pixel shader not compatible with this device");
  EXPECT_TRUE(Shader_Get(2)->errorInPixel);
}

// A device shader whose uniforms are laid out by the rows alone (reflection rows only; the GLSL
// uses a single vec4 so that it compiles): exercises the shadow layout of every case.
class UniformLayoutTest : public GameShaderTest {
 protected:
  // Leaves one shader loaded, current and reachable through s_, with its shadow bytes set to a
  // known pattern.
  void SetUp() override {
    GameShaderTest::SetUp();
    ShaderBlobSpec vs;
    vs.buffers = {{"VB", 0, 256}};
    // The third and fourth values are byte offset and size. The last array element is not padded:
    // float[3] takes 2 x 16 + 4 = 36 bytes and float2[3] takes 2 x 16 + 8 = 40. The row "past"
    // would end at 250 + 16 = 266, beyond the 256 bytes.
    vs.variables = {
        {"f3", 0, 0, 36, 0, 1, 1, 3},       // float[3]
        {"f2x3", 0, 48, 40, 0, 2, 1, 3},    // float2[3]
        {"m4", 0, 96, 64, 5, 4, 4, 0},      // matrix
        {"m3", 0, 160, 48, 5, 3, 3, 0},
        {"v4", 0, 208, 16, 1, 4, 1, 0},
        {"past", 0, 250, 16, 1, 4, 1, 0},   // passes its buffer: dropped
    };
    vs.inputs = {{"POSITION", 0}, {"COLOR", 0}};
    // Sixteen vec4 cover the same 256 bytes as the rows. v[13] starts at 13 x 16 = 208, where the
    // row v4 lies, so that uniform reaches the drawn colour.
    vs.code = "#version 330 core\nlayout(std140) uniform VB { vec4 v[16]; };\n"
              "layout(location = 0) in vec3 in_Position;\nlayout(location = 1) in vec4 in_Colour;\nout vec4 c;\n"
              "void main() { gl_Position = vec4(in_Position, 1.0); c = in_Colour * v[13]; }\n";
    ShaderBlobSpec ps;
    ps.code = "#version 330 core\nin vec4 c;\nout vec4 o;\nvoid main() { o = c; }\n";
    tools::ShaderEntrySpec e;
    e.name = "layout";
    e.vertex = BuildShaderBlob(vs);
    e.pixel = BuildShaderBlob(ps);
    Load({e});
    ASSERT_FALSE(Shader_Get(0)->failed) << Shader_Get(0)->errorText << Output();
    Shader_Request(Shader_Get(0));
    Shader_SetCurrent();
    s_ = Shader_CurrentDevice();
    ASSERT_NE(s_, nullptr);
    // The fill is not zero, so a check can tell bytes that were left alone from bytes that were
    // cleared.
    for (ConstantBufferSlot& b : s_->buffers) std::fill(b.shadow.begin(), b.shadow.end(), 0xEE);
  }
  // Takes a byte offset into the first buffer's shadow, the same offsets as in the rows above. The
  // copy avoids reading a float through a byte pointer.
  float F(int byte) const {
    float f;
    memcpy(&f, s_->buffers[0].shadow.data() + byte, 4);
    return f;
  }
  int H(const char* name) const { return Shader_GetUniformHandle(Shader_Get(0), name); }
  // Borrowed from the loaded shader; TearDown frees it with the others.
  GRShader* s_ = nullptr;
};

TEST_F(UniformLayoutTest, ArraysOfShortVectorsTakeOneRegisterPerElement) {
  EXPECT_EQ(H("past"), -1);
  const float three[4] = {1, 2, 3, 4};
  // Twelve packed bytes go in and each float starts its own 16-byte register.
  Shader_SetUniform(s_, H("f3"), three, 12);
  EXPECT_EQ(F(0), 1);
  EXPECT_EQ(F(16), 2);
  EXPECT_EQ(F(32), 3);
  EXPECT_NE(F(4), 0);  // padding untouched (0xEE bytes)
  Output().clear();
  const float four[4] = {9, 9, 9, 9};
  // Four floats are more than the array's three elements, and the whole write is refused: the
  // first element keeps its 1 instead of becoming 9.
  Shader_SetUniform(s_, H("f3"), four, 16);
  EXPECT_EQ(Output(), "Trying to set too much data for shader uniform f3...\n");
  EXPECT_EQ(F(0), 1);
  const float five[5] = {1, 2, 3, 4, 5};
  // Two and a half elements are accepted. The pairs go to 48 and 64, and the fifth float fills
  // half of the element at 80.
  Shader_SetUniform(s_, H("f2x3"), five, 20);
  EXPECT_EQ(F(48), 1);
  EXPECT_EQ(F(52), 2);
  EXPECT_EQ(F(64), 3);
  EXPECT_EQ(F(68), 4);
  EXPECT_EQ(F(80), 5);
  Output().clear();
  // Four bytes are less than one float2 element.
  Shader_SetUniform(s_, H("f2x3"), five, 4);
  EXPECT_EQ(Output(), "Trying to set too little data for shader uniform f2x3...\n");
}

TEST_F(UniformLayoutTest, SquareMatricesOfTypeOneShadersAreTransposed) {
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = float(i);
  Shader_SetUniform(s_, H("m4"), m, 64);
  // Row r, column c comes from column r, row c of the input: the float at byte 100 is m[4].
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(F(96 + (r * 4 + c) * 4), m[c * 4 + r]);
  // Nine packed floats go in, 36 bytes, but each row in the shadow takes 16. The fourth float of a
  // row is written as zero, not left at the fill pattern.
  Shader_SetUniform(s_, H("m3"), m, 36);
  const float expect[12] = {0, 3, 6, 0, 1, 4, 7, 0, 2, 5, 8, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(F(160 + 4 * i), expect[i]) << i;
  // Another type copies unchanged.
  Shader_Get(0)->type = 2;
  Shader_SetUniform(s_, H("m4"), m, 64);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(F(96 + 4 * i), m[i]);
  // A vector set with two values keeps its other two.
  const double two[4] = {7, 8, 0, 0};
  // Gives the vector 0, 1, 2, 3 first, so the 2 found at byte 216 shows that the shorter set left
  // it in place.
  Shader_SetUniform(s_, H("v4"), m, 16);
  EXPECT_EQ(Shader_SetUniformF(H("v4"), 2, two), 1);
  EXPECT_EQ(F(208), 7);
  EXPECT_EQ(F(212), 8);
  EXPECT_EQ(F(216), 2);
  // The return value tells a script-side "no such uniform" (0) from a value that was set (1).
  EXPECT_EQ(Shader_SetUniformF(-1, 2, two), 0);
}

TEST_F(UniformLayoutTest, BuiltinsUploadAndCheckTheirArguments) {
  const int v4 = H("v4");
  EXPECT_EQ(Call("shader_set_uniform_f", {Num(v4), Num(1), Num(2)}), "");
  EXPECT_EQ(F(208), 1);
  EXPECT_EQ(F(212), 2);
  // Handle -1 is what a failed lookup answers, and setting it does nothing and raises no error.
  EXPECT_EQ(Call("shader_set_uniform_f", {Num(-1), Num(1)}), "");
  // 20 numbers: one matrix; 15: none.
  std::vector<double> twenty(20);
  for (int i = 0; i < 20; ++i) twenty[i] = i + 100;
  // Type 2 copies matrices without transposing, so the values can be checked in their input order.
  Shader_Get(0)->type = 2;
  EXPECT_EQ(Call("shader_set_uniform_matrix_array", {Num(H("m4")), Array(twenty)}), "");
  EXPECT_EQ(F(96), 100);
  // The sixteenth and last float of the one matrix; 116 to 119 are left over and do not make a
  // second.
  EXPECT_EQ(F(96 + 60), 115);
  EXPECT_EQ(Call("shader_set_uniform_matrix_array", {Num(H("m4")), Array(std::vector<double>(15, 1))}),
            "Illegal array count");
  EXPECT_EQ(Call("shader_set_uniform_f_array", {Num(v4), Num(3)}), "Illegal argument type");
  // f_buffer: to the buffer's end works, one float further does not.
  const int32_t id = CreateBuffer(16, eBuffer_Fixed, 1);
  IBuffer* b = Buffer_Get(id);
  const float values[4] = {5, 6, 7, 8};
  memcpy(b->data, values, 16);
  EXPECT_EQ(Call("shader_set_uniform_f_buffer", {Num(v4), Num(id), Num(0), Num(4)}), "");
  EXPECT_EQ(F(220), 8);
  // Starting at byte 4, four floats would end at byte 20 of 16.
  EXPECT_EQ(Call("shader_set_uniform_f_buffer", {Num(v4), Num(id), Num(4), Num(4)}),
            "Illegal Buffer Count 4. Trying to read outside of the buffer.");
  // A 10,000,000-item array converts on the heap.
  std::vector<double> big(10000000, 1.0);
  RValue a = Array(big);
  EXPECT_EQ(Call("shader_set_uniform_f_array", {Num(v4), a}), "shader_set_uniform_f_array: Array too large for shader");
  // Call does not free its arguments, so the test releases this array itself.
  RValue_Free(&a);
}

TEST_F(UniformLayoutTest, ValuesSetBeforeADeviceLossReachTheNewBuffer) {
  const double red[4] = {1, 0, 0, 1};
  // Set before the device goes away and not set again afterwards, so the colour drawn must come
  // from the value kept in memory.
  ASSERT_EQ(Shader_SetUniformF(H("v4"), 4, red), 1);
  ASSERT_TRUE(Graphics_RecreateDevice());
  GRTexture* t = Target(4, 4);
  Shader_SetCurrent();  // the same shader again
  // A strip of four corners covers the whole target, so the pixel read is inside it.
  auto* v = static_cast<VertexColour*>(Graphics_AllocVertices(5, nullptr, kFormatColour, 4));
  const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  // White vertices leave the uniform as the only source of colour.
  for (int k = 0; k < 4; ++k) v[k] = {corners[k][0], corners[k][1], 0.5f, 0xFFFFFFFF};
  Graphics_FlushBatch();
  // v[13] is byte 208: the red set before the loss.
  EXPECT_EQ(Pixel(t, 1, 1), 0xFF0000FFu);
}

TEST_F(GameShaderTest, FogRangeOfZeroUploadsOne) {
  ShaderBlobSpec vs;
  vs.buffers = {{"VB", 0, 16}};
  // One name has a leading underscore and one does not, and both must receive their fog value.
  vs.variables = {{"lc_RcpFogRange", 0, 0, 4, 0, 1, 1, 0}, {"_lc_FogStart", 0, 4, 4, 0, 1, 1, 0}};
  vs.inputs = {{"POSITION", 0}};
  vs.code = "#version 330 core\nlayout(std140) uniform VB { float lc_RcpFogRange; float _lc_FogStart; };\n"
            "layout(location = 0) in vec3 p;\nvoid main() { gl_Position = vec4(p, lc_RcpFogRange + _lc_FogStart); }\n";
  ShaderBlobSpec ps;
  ps.code = "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
  tools::ShaderEntrySpec e;
  e.name = "fog";
  e.vertex = BuildShaderBlob(vs);
  e.pixel = BuildShaderBlob(ps);
  Load({e});
  ASSERT_FALSE(Shader_Get(0)->failed) << Shader_Get(0)->errorText << Output();
  Graphics_SetRenderState(kRSFogStart, 0x40000000);  // 2.0
  // Start and end are both 2.0, given as float bits. The range is 0, whose reciprocal would be
  // infinite, so 1 is uploaded in its place.
  Graphics_SetRenderState(kRSFogEnd, 0x40000000);
  // Making the shader current is what writes the fog values into its shadow, so the render states
  // must be set first.
  EXPECT_EQ(Call("shader_set", {Num(0)}), "");
  float f[2];
  memcpy(f, GRShader_Get(Shader_Get(0)->deviceShader)->buffers[0].shadow.data(), 8);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 2.0f);
}

// --- vertex buffers --------------------------------------------------------------------------------------

class VertexBufferTest : public GameShaderTest {
 protected:
  // The elements take 12 + 12 + 4 + 8 = 36 bytes, with the colour at byte 24. Tests compute
  // offsets and sizes from this layout.
  void SetUp() override {
    GameShaderTest::SetUp();
    ASSERT_EQ(Call("vertex_format_begin", {}), "");
    Call("vertex_format_add_position_3d", {});
    Call("vertex_format_add_normal", {});
    Call("vertex_format_add_colour", {});
    Call("vertex_format_add_texcoord", {});
    ASSERT_EQ(Call("vertex_format_end", {}, &format_), "");
  }
  RValue NewBuffer() {
    RValue b;
    EXPECT_EQ(Call("vertex_create_buffer", {}, &b), "");
    return b;
  }
  // n vertices of the 36-byte format (position 3-D, normal, colour, texcoord).
  void Fill(const RValue& b, int n) {
    // With n = 0 the buffer is still begun and ended, which gives a finished buffer with no
    // vertices.
    EXPECT_EQ(Call("vertex_begin", {b, format_}), "");
    for (int i = 0; i < n; ++i) {
      // x is the vertex's index, so a copied vertex shows where it came from.
      EXPECT_EQ(Call("vertex_position_3d", {b, Num(i), Num(0), Num(0)}), "");
      EXPECT_EQ(Call("vertex_normal", {b, Num(0), Num(0), Num(1)}), "");
      EXPECT_EQ(Call("vertex_colour", {b, Num(0xFF), Num(1)}), "");
      EXPECT_EQ(Call("vertex_texcoord", {b, Num(0), Num(0)}), "");
    }
    EXPECT_EQ(Call("vertex_end", {b}), "");
  }
  RValue format_;
};

TEST_F(VertexBufferTest, BuildsChecksAndReportsMisuse) {
  RValue b = NewBuffer();
  EXPECT_EQ(CallNumber("vertex_get_buffer_size", {b}), 32768);
  RValue small;
  Call("vertex_create_buffer_ext", {Num(10)}, &small);
  // A request for 10 bytes is raised to 256.
  EXPECT_EQ(CallNumber("vertex_get_buffer_size", {small}), 256);
  EXPECT_EQ(Call("vertex_position_3d", {b, Num(0), Num(0), Num(0)}),
            "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
  EXPECT_EQ(Call("vertex_begin", {b, format_}), "");
  Output().clear();
  // A colour ahead of the position only logs a message; the value is still stored in its place in
  // the vertex.
  EXPECT_EQ(Call("vertex_colour", {b, Num(0x0000FF), Num(0.5)}), "");
  EXPECT_NE(Output().find("vertex buffer is being filled out of order"), std::string::npos);
  EXPECT_EQ(Call("vertex_position_3d", {b, Num(1), Num(2), Num(3)}), "");
  EXPECT_EQ(Call("vertex_position_3d", {b, Num(1), Num(2), Num(3)}),
            "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
  // Position and normal have three floats and the texcoord two, so no element takes four.
  EXPECT_EQ(Call("vertex_float4", {b, Num(1), Num(2), Num(3), Num(4)}),
            "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
  EXPECT_EQ(Call("vertex_normal", {b, Num(0), Num(0), Num(1)}), "");
  // The texcoord is still missing. The refusal leaves the buffer open, so the next call can
  // complete the vertex.
  EXPECT_EQ(Call("vertex_end", {b}), "Must finish writing vertex before end.");
  EXPECT_EQ(Call("vertex_float2", {b, Num(0.25), Num(0.75)}), "");  // the texcoord by type
  const VertexBuffer* vb = VertexBuffer_Get(b.v32);
  ASSERT_EQ(vb->vertexCount, 1u);
  uint32_t colour;
  // The colour follows 12 bytes of position and 12 of normal.
  memcpy(&colour, vb->data + 24, 4);
  // Alpha 0.5 gives 127.5, cut down to 0x7F, and goes into the top byte above the colour.
  EXPECT_EQ(colour, 0x7F0000FFu);
  EXPECT_EQ(Call("vertex_end", {b}), "");
  EXPECT_EQ(Call("vertex_end", {b}), "");  // twice: the format becomes -1
  // After the second end there is no format left, and submitting is refused with the message for
  // an unfinished buffer.
  EXPECT_EQ(Call("vertex_submit", {b, Num(4), Num(-1)}), "vertex_submit: Must finish with vertex_end() before submitting.");
  EXPECT_EQ(Call("vertex_get_number", {Num(99)}), "vertex_get_number: specified vertex buffer doesn't exists");
}

TEST_F(VertexBufferTest, UncheckedWritersMatchTheCheckedBytesAndStayInside) {
  RValue a = NewBuffer(), b = NewBuffer();
  Fill(a, 3);
  // The unchecked twins through the release-mode table.
  std::vector<std::pair<std::string, vm::BuiltinFn>> pairs;
  // Emptied so that registering runs again, this time with a callback. The format built-ins were
  // removed as well and are put back below.
  vm::Builtin_Reset();
  // The callback captures nothing, and a static local is something it can still reach.
  static std::vector<std::pair<std::string, vm::BuiltinFn>>* seen = &pairs;
  VertexBufferFunctions_Register([](const char* name, vm::BuiltinFn, vm::BuiltinFn unchecked) {
    seen->push_back({name, unchecked});
  });
  VertexFormat_RegisterBuiltins();
  EXPECT_EQ(pairs.size(), 15u);
  // A name with no unchecked writer is skipped silently; the vertex count and the byte comparison
  // below would then fail.
  auto unchecked = [&](const char* name, std::vector<RValue> args) {
    for (auto& [n, fn] : pairs)
      if (n == name) {
        RValue r;
        RValue_SetUndefined(&r);
        fn(r, nullptr, nullptr, int32_t(args.size()), args.data());
      }
  };
  EXPECT_EQ(Call("vertex_begin", {b, format_}), "");
  // The same calls and values as in Fill, so the two buffers must agree byte for byte.
  for (int i = 0; i < 3; ++i) {
    unchecked("vertex_position_3d", {b, Num(i), Num(0), Num(0)});
    unchecked("vertex_normal", {b, Num(0), Num(0), Num(1)});
    unchecked("vertex_colour", {b, Num(0xFF), Num(1)});
    unchecked("vertex_texcoord", {b, Num(0), Num(0)});
  }
  EXPECT_EQ(Call("vertex_end", {b}), "");
  const VertexBuffer *x = VertexBuffer_Get(a.v32), *y = VertexBuffer_Get(b.v32);
  ASSERT_EQ(y->vertexCount, 3u);
  EXPECT_EQ(memcmp(x->data, y->data, 3 * 36), 0);
  // Invalid buffers and a buffer not being built: nothing written anywhere.
  unchecked("vertex_position_3d", {Num(12345), Num(0), Num(0), Num(0)});
  unchecked("vertex_position_3d", {b, Num(0), Num(0), Num(0)});
  // Neither stray write moved the offset: it stays at the 108 bytes of the three finished
  // vertices.
  EXPECT_EQ(y->writeOffset, 3u * 36);
}

struct Captured {
  int primitive, count;
};
// A function rather than a captured variable, since the capture callback cannot hold a reference
// to the test's locals.
std::vector<Captured>& Batches() {
  static std::vector<Captured> b;
  return b;
}

TEST_F(VertexBufferTest, SubmitsSplitListsAndRefusesLongStrips) {
  RValue b = NewBuffer();
  // 20,000 x 36 = 720,000 bytes, far over the 32,768 a new buffer starts with, so writing also has
  // to grow it.
  Fill(b, 20000);
  Target(4, 4);
  Batches().clear();
  // Records each batch as it is sent, so the test sees how a submit was split.
  Graphics_SetBatchCapture([](int primitive, GRTexture*, uint32_t, const void*, int count) {
    Batches().push_back({primitive, count});
  });
  EXPECT_EQ(Call("vertex_submit", {b, Num(4), Num(-1)}), "");
  Graphics_FlushBatch();
  ASSERT_EQ(Batches().size(), 2u);
  // 16,383 is 3 x 5,461, so the cut falls between two triangles. The other 3,617 vertices make the
  // second batch.
  EXPECT_EQ(Batches()[0].count, 16383);
  EXPECT_EQ(Batches()[1].count, 3617);
  Batches().clear();
  Output().clear();
  // Each strip triangle reuses the two vertices before it, so the list's plain cut would lose
  // triangles. Nothing is drawn, and the refusal is a logged message, not a script error.
  EXPECT_EQ(Call("vertex_submit", {b, Num(5), Num(-1)}), "");
  Graphics_FlushBatch();
  EXPECT_TRUE(Batches().empty());
  EXPECT_NE(Output().find("vertex_submit()::size exceeds maximum allowable size\n"), std::string::npos);
  // Frozen: no fans.
  EXPECT_EQ(Call("vertex_freeze", {b}), "");
  EXPECT_TRUE(VertexBuffer_Get(b.v32)->frozen);
  EXPECT_EQ(Call("vertex_submit", {b, Num(6), Num(-1)}), "vertex_submit: Primitive type error.");
  // The same 20,000 vertices are accepted as a list once frozen.
  EXPECT_EQ(Call("vertex_submit", {b, Num(4), Num(-1)}), "");
  EXPECT_EQ(Call("vertex_submit", {b, Num(4), Num(5000000)}), "vertex_submit: trying to use a texture that does not exist");
  // The callback would otherwise stay installed after this test.
  Graphics_SetBatchCapture(nullptr);
}

TEST_F(VertexBufferTest, AFailedFreezeKeepsTheVertices) {
  RValue b = NewBuffer();
  // A finished buffer with no vertices has nothing to freeze, which is how the failure is brought
  // about.
  Fill(b, 0);
  EXPECT_EQ(CallNumber("vertex_freeze", {b}), -1);
  const VertexBuffer* vb = VertexBuffer_Get(b.v32);
  EXPECT_FALSE(vb->frozen);
  // The memory is given up only when freezing succeeds.
  EXPECT_NE(vb->data, nullptr);
}

TEST_F(VertexBufferTest, CopiesToAndFromBinaryBuffers) {
  RValue b = NewBuffer();
  Fill(b, 5);
  RValue out;
  // Starts at vertex 2 and asks for 10. Only 3 of the 5 remain, so the count is cut to those and
  // the new buffer holds 108 bytes.
  EXPECT_EQ(Call("buffer_create_from_vertex_buffer_ext", {b, Num(eBuffer_Fixed), Num(1), Num(2), Num(10)}, &out), "");
  EXPECT_EQ(Buffer_Get(out.v32)->usedSize, 3 * 36);
  float x;
  memcpy(&x, Buffer_Get(out.v32)->data, 4);
  EXPECT_EQ(x, 2.0f);
  // Back into a new vertex buffer: negative count with an offset takes all from the offset.
  RValue vb;
  // From byte 36 on, 108 - 36 = 72 bytes are left, which is two vertices.
  EXPECT_EQ(Call("vertex_create_buffer_from_buffer_ext", {out, format_, Num(36), Num(-1)}, &vb), "");
  EXPECT_EQ(VertexBuffer_Get(vb.v32)->vertexCount, 2u);
  // A negative size updates nothing; misaligned offsets are refused.
  const VertexBuffer* v = VertexBuffer_Get(b.v32);
  const uint32_t before = v->writeOffset;
  EXPECT_EQ(Call("vertex_update_buffer_from_buffer", {b, Num(0), out, Num(0), Num(-5)}), "");
  EXPECT_EQ(v->writeOffset, before);
  // With no source offset or size given, the destination offset of 2 is still checked and refused.
  EXPECT_EQ(Call("vertex_update_buffer_from_buffer", {b, Num(2), out}),
            "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
  EXPECT_EQ(Call("vertex_update_buffer_from_vertex", {vb, Num(-1), b}),
            "vertex_update_buffer_from_vertex: destination vertex must be a positive number");
  // Two vertices written from vertex 1 on take places 1 and 2, so a buffer of two grows to three.
  EXPECT_EQ(Call("vertex_update_buffer_from_vertex", {vb, Num(1), b, Num(0), Num(2)}), "");
  EXPECT_EQ(VertexBuffer_Get(vb.v32)->vertexCount, 3u);
}

TEST_F(GameShaderTest, TextureStagesTakeIdsAndIssuedHandlesOnly) {
  // A known texture is bound first, so "left alone" and "unbound" can be told apart below.
  RenderStateManager::SetTexture(1, Graphics_WhiteTexture());
  // A number that is neither a texture id nor an issued handle binds nothing.
  EXPECT_EQ(Call("texture_set_stage", {Num(1), Num(5000000)}), "");
  EXPECT_EQ(RenderStateManager::GetTexture(1), Graphics_WhiteTexture());
  // -1 is the number that clears the stage, unlike the unknown one above, which leaves the texture
  // in place.
  EXPECT_EQ(Call("texture_set_stage", {Num(1), Num(-1)}), "");
  EXPECT_EQ(RenderStateManager::GetTexture(1), nullptr);
  RValue ref;
  // A reference put together by hand: its kind in the upper 32 bits and id 0 in the lower. The
  // built-in refuses it by its type.
  ref.v64 = int64_t(0x1000008ull << 32);
  ref.flags = 0;
  ref.kind = VALUE_REF;
  EXPECT_EQ(Call("texture_set_stage", {Num(1), ref}),
            "texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer");
  EXPECT_EQ(CallNumber("texture_get_texel_width", {Num(-1)}), 1);
}

// --- lights --------------------------------------------------------------------------------------------

TEST_F(GameShaderTest, LightsDefineAndReadBack) {
  // 4278190080 is 0xFF000000, opaque black.
  EXPECT_EQ(CallNumber("draw_light_get_ambient", {}), 4278190080.0);
  // The direction has length 2 on purpose: both stored forms below have length 1, so it is
  // normalised.
  EXPECT_EQ(Call("draw_light_define_direction", {Num(0), Num(0), Num(0), Num(2), Num(0x0000FF)}), "");
  const EngineLights& l = Graphics_EngineLights();
  // The engine's copy points the opposite way, while Graphics_Lights keeps the direction as it was
  // defined.
  EXPECT_EQ(l.direction[0][2], -1.0f);
  EXPECT_EQ(l.direction[0][3], 1.0f);
  EXPECT_EQ(Graphics_Lights()[0].vector[2], 1.0f);
  RValue r;
  ASSERT_EQ(Call("draw_light_get", {Num(0)}, &r), "");
  ASSERT_EQ(r.arr->length, 7);
  // Items 2 to 4 are the unit direction as defined, not the negated one. The last is the colour
  // with full alpha, 0xFF0000FF = 4278190335.
  const double expect[7] = {0, 0, 0, 0, 1, 1, 4278190335.0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(r.arr->items[i].val, expect[i]) << i;
  RValue_Free(&r);
  // The values just outside each end of the range 0 to 7.
  for (double index : {8.0, -1.0})
    EXPECT_EQ(Call("draw_light_enable", {Num(index), Num(1)}),
              "Light index out of range - must be between 0 and 7 (inclusive)");
}

}  // namespace
