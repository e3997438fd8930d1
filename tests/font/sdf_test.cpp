// SDF set-up: effect structs, shader uniforms, passes and the FreeType spread.
#include <unistd.h>

#include <fstream>
#include <map>

#include "datafile_writer.h"
#include "file/loadsave.h"
#include "font/font_internal.h"
#include "font_files.h"
#include "font_fixture.h"
#include "gfx/device/shader.h"
#include "platform/os/fs.h"
#include "shader_writer.h"
#include "value/script_object.h"
#include "vm/struct_runtime.h"
#include "support/temp_dir.h"

namespace font_test {
namespace {

// One flushed batch: the program it was drawn with ("" for the built-ins), the SDF uniforms that
// program held, the game shader current then with the first four floats of each SDF uniform it
// has, and its textured vertices.
struct Draw {
  std::string program;
  std::map<std::string, std::vector<float>> uniforms;
  std::string shader;
  std::map<std::string, std::vector<float>> shaderUniforms;
  std::vector<VertexTextured> vertices;
};
// The capture lambda in SetUp captures nothing and reaches the list through this function. The
// static outlives a single test, so SetUp has to clear it.
std::vector<Draw>& Recorded() {
  static std::vector<Draw> d;
  return d;
}

// Each name is looked up in both the built-in program and the game shader, and a name that is not
// found is left out of the map. Reading it later with [] yields an empty vector, so the comparison
// fails instead of crashing.
const char* const kUniformNames[] = {"lc_SDF_Dist_UV",     "lc_SDF_DrawGlow",    "lc_SDF_Glow_MinMax",
                                     "lc_SDF_Glow_Col",    "lc_SDF_DrawOutline", "lc_SDF_Outline_Thresh",
                                     "lc_SDF_Outline_Col", "lc_SDF_Core_Thresh", "lc_SDF_Core_Col",
                                     "lc_SDF_Blur_MinMax", "lc_SDF_Blur_Col"};

class SdfTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    Recorded().clear();
    // Uniforms are copied at the moment of the flush, because a later batch may change the values
    // the program holds.
    Graphics_SetBatchCapture([](int, GRTexture*, uint32_t format, const void* v, int count) {
      Draw d;
      const uint32_t program = Graphics_CurrentProgram();
      if (program) d.program = Graphics_ProgramName(program);
      for (const char* name : kUniformNames) {
        int n = 0;
        if (const float* values = Graphics_GetUniform(program, name, &n)) d.uniforms[name].assign(values, values + n);
      }
      if (const CShader* c = Shader_Current()) {
        d.shader = c->name;
        for (const char* name : kUniformNames)
          if (const int h = Shader_GetUniformHandle(c, name); h >= 0) {
            // Four floats are copied whatever the uniform's real width, so a test must compare
            // just the leading ones that belong to it.
            const auto* f = reinterpret_cast<const float*>(Shader_CurrentDevice()->uniforms[size_t(h)].data);
            d.shaderUniforms[name].assign(f, f + 4);
          }
      }
      // A batch of another format is still recorded, with no vertices, so it counts in the number
      // of draws.
      if (format == kFormatTextured) d.vertices.assign(static_cast<const VertexTextured*>(v),
                                                       static_cast<const VertexTextured*>(v) + count);
      Recorded().push_back(std::move(d));
    });
  }
  // An SDF data-file font with spread 8 on a 256 x 256 page.
  CFont* LoadSdf() {
    tools::FontSpec s;
    s.sdf_spread = 8;
    // Glyph() places 'a' (97) at x = 1 + (97 % 8) * 8 = 9, y = 1, with a width of 6.
    s.glyphs = {Glyph('a', 10, 8)};
    file = BuildFontFile(17, {s}, true);
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void.
    EXPECT_TRUE(file.Load(17)) << file.error;
    CFont* f = Font_Get(0);
    // The page size feeds the distance uniform: 256 x 0.4 / spread 8 = 12.8, the value the tests
    // below expect on both axes.
    f->pageEntry->texture = int16_t(Solid(256, 256));
    Font_SetCurrent(0);
    return f;
  }
  // The batches drawn since the last call.
  static std::vector<Draw> TakeDraws() {
    // Text waits in the batch and the capture runs on a flush, so without this the last draw would
    // be missing from the result.
    Graphics_FlushBatch();
    std::vector<Draw> out;
    out.swap(Recorded());
    return out;
  }
  FontFile file;
};

TEST_F(SdfTest, EffectStructsClampAndPreferTheColourSpelling) {
  CFont* f = LoadSdf();
  RValue cell{};
  vm::Struct_Init(&cell);
  CScriptObject* o = cell.obj;
  // Out-of-range numbers are pulled to a limit, not rejected: 100 ends as 64, -1 as 0 and -40 as
  // -32.
  o->AddReal("glowStart", 100);
  o->AddReal("coreAlpha", -1);
  o->AddReal("thickness", -40);
  // Both spellings are present and the "Colour" one wins although the other is added later;
  // outlineColor, given alone, is accepted.
  o->AddReal("glowColour", 0x112233);
  o->AddReal("glowColor", 0x445566);
  o->AddReal("outlineColor", 0x778899);
  o->AddBool("dropShadowEnable", true);
  f->SetEffectsFromStruct(o);
  EXPECT_FLOAT_EQ(f->effects.glowStart, 64);
  EXPECT_FLOAT_EQ(f->effects.coreAlpha, 0);
  EXPECT_FLOAT_EQ(f->effects.thickness, -32);
  EXPECT_EQ(f->effects.glowColour, 0x112233u);
  EXPECT_EQ(f->effects.outlineColour, 0x778899u);
  EXPECT_EQ(f->effects.dropShadowEnable, 1);
  EXPECT_FLOAT_EQ(f->effects.glowEnd, 32) << "absent keys keep their values";
  RValue out{};
  f->GetEffectsStruct(&out);
  // Reading the struct back gives the clamped 64, not the 100 that was passed in.
  RValue* v = out.obj->FindVarByName("glowStart");
  ASSERT_NE(v, nullptr);
  EXPECT_DOUBLE_EQ(v->val, 64);
  EXPECT_EQ(out.obj->FindVarByName("enabled"), nullptr);
  EXPECT_NE(out.obj->FindVarByName("dropShadowColour"), nullptr);
}

TEST_F(SdfTest, EachKindDrawsWithItsProgramAndUniforms) {
  CFont* f = LoadSdf();
  f->effects.enabled = 1;
  GR_Text_Draw(0, 0, "a", -1, -1);
  std::vector<Draw> d = TakeDraws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].program, "__rk_sdf_effect_shader");
  // One glyph is one quad, drawn as two triangles of three vertices.
  EXPECT_EQ(d[0].vertices.size(), 6u);
  auto& u = d[0].uniforms;
  // Comparing whole vectors checks the number of floats as well as their values: two here, one for
  // a threshold, four for a colour.
  EXPECT_EQ(u["lc_SDF_Dist_UV"], (std::vector<float>{12.8f, 12.8f}));
  EXPECT_EQ(u["lc_SDF_Core_Thresh"], (std::vector<float>{0.5f}));
  EXPECT_EQ(u["lc_SDF_Glow_MinMax"], (std::vector<float>{0.001f, 0.5f}));
  EXPECT_EQ(u["lc_SDF_DrawGlow"], (std::vector<float>{0}));
  EXPECT_EQ(u["lc_SDF_DrawOutline"], (std::vector<float>{0}));
  EXPECT_EQ(u["lc_SDF_Core_Col"], (std::vector<float>{1, 1, 1, 1}));

  f->effects.enabled = 0;
  GR_Text_Draw(0, 0, "a", -1, -1);
  // No flush is requested between the two texts, so finding two batches shows that the change of
  // font and program ended the first one.
  Font_SetCurrent(-1);
  GR_Text_Draw(0, 0, "a", -1, -1);
  d = TakeDraws();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].program, "__rk_sdf_shader") << "effects off: the plain shader";
  EXPECT_EQ(d[0].uniforms["lc_SDF_Dist_UV"], (std::vector<float>{12.8f, 12.8f}));
  EXPECT_EQ(d[1].program, "") << "a plain font draws with the built-in program again";
}

TEST_F(SdfTest, ShadowPassDrawsFirstAndAScriptShaderMeansOnePass) {
  CFont* f = LoadSdf();
  f->effects.enabled = 1;
  f->effects.dropShadowEnable = 1;
  f->effects.dropShadowSoftness = 4;
  f->effects.dropShadowOffsetX = 3;
  f->effects.dropShadowOffsetY = 4;
  GR_Text_Draw(10, 10, "a", -1, -1);
  std::vector<Draw> d = TakeDraws();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].program, "__rk_sdf_blur_shader");
  // h = 2, k = 1 / 16: (1 - (2/16 + 0.5), 1 - (-2/16 + 0.5)).
  EXPECT_EQ(d[0].uniforms["lc_SDF_Blur_MinMax"], (std::vector<float>{0.375f, 0.625f}));
  // The test sets neither shadow colour nor alpha, so these are the defaults: opaque black.
  EXPECT_EQ(d[0].uniforms["lc_SDF_Blur_Col"], (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(d[1].program, "__rk_sdf_effect_shader");
  ASSERT_EQ(d[0].vertices.size(), 6u);
  ASSERT_EQ(d[1].vertices.size(), 6u);
  // Subtracting the effect pass's corner leaves the shadow offset alone, whatever position the
  // layout gave the glyph.
  EXPECT_FLOAT_EQ(d[0].vertices[0].x - d[1].vertices[0].x, 3) << "the shadow's quad, moved by its offset";
  EXPECT_FLOAT_EQ(d[0].vertices[0].y - d[1].vertices[0].y, 4);

  // The hook reports that a script shader is set. The shadow is still enabled, yet one batch is
  // expected instead of two; the fixture's TearDown removes the hook.
  Font_SetShaderHooks({[] { return true; }});
  GR_Text_Draw(10, 10, "a", -1, -1);
  d = TakeDraws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].program, "") << "drawn with the current shader, no SDF program";
  EXPECT_EQ(d[0].vertices.size(), 6u);
}

// Through the real GL path. The glyph's texels hold distances: 0.25 (outside the outline, and
// outside an outline 3 px out), a 4 x 4 block of 0.4 (outside the outline, inside one 3 px out)
// and a 4 x 4 block of 1.0 (inside). The built-in program would show the 0.25 as a faint box.
TEST_F(SdfTest, SdfGlyphsDrawThroughTheirPrograms) {
  struct Case {
    const char* name;
    bool outline;
    int white, red;  // pixels of each colour, nothing else visible
  };
  // The 4 x 4 block of 1.0 gives 16 white pixels in both cases; the 4 x 4 block of 0.4 becomes 16
  // red ones when the outline is on.
  const Case cases[] = {{"plain", false, 16, 0}, {"outline", true, 16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFont* f = LoadSdf();
    f->effects.enabled = c.outline;
    f->effects.outlineEnable = c.outline;
    f->effects.outlineDistance = 3;
    // The low byte is red, which matches how the surface pixels are split below.
    f->effects.outlineColour = 0x0000FF;
    const FontGlyph* g = f->CacheGlyph('a', false);
    ASSERT_NE(g, nullptr);
    // Alpha carries the distance: 0x40 / 255 is about 0.25, 0x66 / 255 is 0.4 and 0xFF is 1.0.
    std::vector<uint32_t> page(256 * 256, 0x40FFFFFF);
    // The extra 1 leaves a border of one texel at 0.25 around the 4 x 8 painted area inside the 6
    // x 10 glyph. With the page entry at 10, 20 and the glyph at 9, 1, painting starts at 20, 22.
    const int gx = f->pageEntry->sourceX + g->x + 1, gy = f->pageEntry->sourceY + g->y + 1;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 4; ++x) page[size_t(gy + y) * 256 + size_t(gx + x)] = y < 4 ? 0x66FFFFFF : 0xFFFFFFFF;
    f->pageEntry->texture =
        int16_t(Texture_CreateFromBuffer(256, 256, reinterpret_cast<const uint8_t*>(page.data()), 256 * 256 * 4, 6));
    const int32_t surface = Surface_Create(32, 32, -1, 6);
    ASSERT_TRUE(Surface_SetTarget(0, surface, -1));
    // Opaque black behind the text makes any stray pixel show up in the "other" count.
    Graphics_Clear(0xFF000000, 0, kClearColour, 1);
    Draw_SetColour(0xFFFFFF);
    GR_Text_Draw(12, 12, "a", -1, -1);
    // The batch must be flushed while the surface is still the target, or the text would not land
    // on it.
    Graphics_FlushBatch();
    ASSERT_TRUE(Surface_ResetTarget());
    const test_support::Image image = ReadSurface(surface);
    Surface_Free(surface);
    int white = 0, red = 0, other = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint32_t p = image.At(x, y);
        const int r = int(p & 0xFF), gr = int((p >> 8) & 0xFF), b = int((p >> 16) & 0xFF);
        if (r > 200 && gr > 200 && b > 200) ++white;
        else if (r > 200 && gr < 40 && b < 40) ++red;
        else if (r > 8 || gr > 8 || b > 8) ++other;
      }
    EXPECT_EQ(white, c.white);
    EXPECT_EQ(red, c.red);
    EXPECT_LE(other, 8) << "edges aside, nothing outside the outline";
    // Emptying the table lets the next case's LoadSdf find its font at index 0 again.
    Font_Shutdown();
  }
}

// The game's shaders of the three names draw the SDF passes with the set-up's uniforms when they
// build here; shaders built for another device leave the passes to ours, raising nothing.
TEST_F(SdfTest, GameShadersOfTheNamesDrawWhereTheyBuild) {
  // Static so that the handler, which captures nothing, can reach it; the reset matters when the
  // test runs more than once in a process.
  static int raised = 0;
  raised = 0;
  Shader_SetErrorHandler([](const char*, bool, const char*) { ++raised; });
  struct Case {
    const char* what;
    bool foreign;
  };
  for (const Case& c : {Case{"GLSL 330", false}, Case{"built for another device", true}}) {
    SCOPED_TRACE(c.what);
    std::vector<tools::ShaderEntrySpec> entries = {
        tools::Vec4FilterShaderEntry("__rk_sdf_shader", {"lc_SDF_Dist_UV"}, "out_Colour = c;"),
        tools::Vec4FilterShaderEntry("__rk_sdf_effect_shader", {"lc_SDF_Dist_UV", "lc_SDF_Core_Thresh"},
                                     "out_Colour = c;"),
        tools::Vec4FilterShaderEntry("__rk_sdf_blur_shader", {"lc_SDF_Blur_MinMax"}, "out_Colour = c;")};
    // DXBC is the signature of Direct3D bytecode, which a GL device cannot build. The vertex side
    // of each entry is left alone.
    if (c.foreign) {
      tools::ShaderBlobSpec p;
      p.code = "DXBC";
      for (auto& e : entries) e.pixel = tools::BuildShaderBlob(p);
    }
    tools::DataFileWriter w;
    tools::WriteShdrChunk(w, entries);
    w.WriteStringChunk();
    const tools::DataFileResult image = w.Finish();
    ASSERT_TRUE(image) << image.error;
    uint32_t length;
    // SHDR is the first chunk written, so its tag is at byte 8, its length at 12 and its body at
    // 16.
    std::memcpy(&length, image.bytes.data() + 12, 4);
    std::string error;
    ASSERT_TRUE(Shader_LoadChunk(image.bytes.data(), image.bytes.size(), image.bytes.data() + 16, length, &error))
        << error;
    CFont* f = LoadSdf();
    // Comes after Shader_LoadChunk, so the game's shaders already exist when the set-up looks for
    // the three names.
    Font_InitSDFShaders();
    // The shadow is enabled before the effects are, and the first text still draws one pass: the
    // shadow needs effects.enabled as well.
    f->effects.dropShadowEnable = 1;
    f->effects.dropShadowSoftness = 4;
    GR_Text_Draw(0, 0, "a", -1, -1);  // effects off: the plain kind
    f->effects.enabled = 1;
    GR_Text_Draw(0, 0, "a", -1, -1);  // the shadow pass, then the effect pass
    const std::vector<Draw> d = TakeDraws();
    ASSERT_EQ(d.size(), 3u);
    const char* const kinds[] = {"__rk_sdf_shader", "__rk_sdf_blur_shader", "__rk_sdf_effect_shader"};
    for (size_t i = 0; i < 3; ++i) {
      // Exactly one of the two names is filled: the game shader where it builds, otherwise the
      // built-in program of the same name.
      EXPECT_EQ(d[i].shader, c.foreign ? "" : kinds[i]);
      EXPECT_EQ(d[i].program, c.foreign ? kinds[i] : "");
      EXPECT_EQ(d[i].vertices.size(), 6u);
    }
    if (!c.foreign) {
      // Cuts the four recorded floats to the n that the uniform has. A missing uniform gives an
      // empty vector and so a failed comparison.
      auto first = [&](size_t i, const char* name, size_t n) {
        const auto it = d[i].shaderUniforms.find(name);
        return it == d[i].shaderUniforms.end() ? std::vector<float>{} : std::vector<float>(it->second.begin(),
                                                                                        it->second.begin() + n);
      };
      EXPECT_EQ(first(0, "lc_SDF_Dist_UV", 2), (std::vector<float>{12.8f, 12.8f}));
      EXPECT_EQ(first(1, "lc_SDF_Blur_MinMax", 2), (std::vector<float>{0.375f, 0.625f}));
      EXPECT_EQ(first(2, "lc_SDF_Dist_UV", 2), (std::vector<float>{12.8f, 12.8f}));
      EXPECT_EQ(first(2, "lc_SDF_Core_Thresh", 1), (std::vector<float>{0.5f}));
    }
    EXPECT_EQ(Shader_Current(), nullptr) << "the pass leaves no shader current";
    EXPECT_EQ(raised, 0);
    Font_Shutdown();
    // The second case loads shaders of the same three names, so those of the first must be gone.
    Shader_FreeAll();
  }
  Shader_SetErrorHandler(nullptr);
}

TEST_F(SdfTest, TrueTypeSpreadsAreSetBeforeEachDraw) {
  // mkdtemp replaces the X's in place, so it needs a writable string.
  std::string pattern = test_temp::Path("font_sdf_XXXXXX");
  const std::string root = mkdtemp(pattern.data());
  // The font is copied into the save area because Font_AddTrueType is given a bare file name.
  LoadSave_SetSaveArea((root + "/").c_str());
  {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::ofstream(root + "/DejaVuSans.ttf", std::ios::binary) << in.rdbuf();
  }
  Font_InitFreeType();
  EXPECT_EQ(Font_DefaultSDFSpread(), 8) << "Debian's FreeType reports 8";
  // Two fonts of the same file, size and range differ in nothing but the spread, so W cancels out
  // when their distances are compared.
  const int32_t a = Font_AddTrueType("DejaVuSans.ttf", 16, false, false, 32, 127);
  const int32_t b = Font_AddTrueType("DejaVuSans.ttf", 16, false, false, 32, 127);
  ASSERT_GE(b, 0);
  Font_Get(a)->SetSDF(true);
  Font_Get(a)->SetSDFSpread(8);
  Font_Get(b)->SetSDF(true);
  Font_Get(b)->SetSDFSpread(12);
  // Both caches have one size W: the plain program's lc_SDF_Dist_UV is W x 0.4 / spread.
  auto distance = [] {
    std::vector<Draw> d = TakeDraws();
    EXPECT_FALSE(d.empty());
    if (d.empty()) return 0.0f;
    EXPECT_EQ(d.back().program, "__rk_sdf_shader");
    const std::vector<float>& v = d.back().uniforms["lc_SDF_Dist_UV"];
    return v.empty() ? 0.0f : v[0];
  };
  // FreeType's spread is a property of the library, not of a face. Alternating b, a, b, a means it
  // must go from 8 back to 12, which setting it once per font would miss.
  for (int round = 0; round < 2; ++round) {
    Font_SetCurrent(b);
    GR_Text_Draw(0, 0, "ab", -1, -1);
    EXPECT_EQ(Fonts().freeTypeSpread, 12);
    const float twelve = distance();
    Font_SetCurrent(a);
    GR_Text_Draw(0, 0, "ab", -1, -1);
    EXPECT_EQ(Fonts().freeTypeSpread, 8);
    // W x 0.4 / 8 x 8 and W x 0.4 / 12 x 12 both come to W x 0.4.
    EXPECT_FLOAT_EQ(distance() * 8, twelve * 12);
  }
  // Checked on both sides of the repeated SetSDF, so a cache emptied by that call would show up as
  // an x of -1.
  EXPECT_NE(Font_Get(a)->CacheGlyph('a', false)->x, -1);
  // Switching SDF on again changes nothing; the cache keeps its glyph.
  Font_Get(a)->SetSDF(true);
  EXPECT_NE(Font_Get(a)->CacheGlyph('a', false)->x, -1);
  EXPECT_FALSE(Font_Default() && Font_Default()->SetSDF(true)) << "only TrueType fonts take the switch";
  Font_Shutdown();
  LoadSave_SetSaveArea(nullptr);
  (void)os::DeleteTree(root);
}

}  // namespace
}  // namespace font_test
