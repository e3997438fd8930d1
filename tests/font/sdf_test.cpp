// SDF set-up: effect structs, shader uniforms, passes and the FreeType spread.
#include <unistd.h>

#include <fstream>
#include <map>

#include "file/loadsave.h"
#include "font/font_internal.h"
#include "font_files.h"
#include "font_fixture.h"
#include "platform/os/fs.h"
#include "value/script_object.h"
#include "vm/struct_runtime.h"

namespace font_test {
namespace {

struct Uniform {
  std::string shader, name;
  std::vector<float> values;
};
std::vector<Uniform>& Uniforms() {
  static std::vector<Uniform> u;
  return u;
}

class SdfTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    Uniforms().clear();
    Font_SetUniformCapture([](const char* shader, const char* name, const float* v, int n) {
      Uniforms().push_back({shader, name, std::vector<float>(v, v + n)});
    });
  }
  // An SDF data-file font with spread 8 on a 256 x 256 page.
  CFont* LoadSdf() {
    tools::FontSpec s;
    s.sdf_spread = 8;
    s.glyphs = {Glyph('a', 10, 8)};
    file = BuildFontFile(17, {s}, true);
    EXPECT_TRUE(file.Load(17)) << file.error;
    CFont* f = Font_Get(0);
    f->pageEntry->texture = int16_t(Solid(256, 256));
    Font_SetCurrent(0);
    return f;
  }
  std::map<std::string, std::vector<float>> Of(const char* shader) {
    std::map<std::string, std::vector<float>> out;
    for (const Uniform& u : Uniforms())
      if (u.shader == shader) out[u.name] = u.values;
    return out;
  }
  FontFile file;
};

TEST_F(SdfTest, EffectStructsClampAndPreferTheColourSpelling) {
  CFont* f = LoadSdf();
  RValue cell{};
  vm::Struct_Init(&cell);
  CScriptObject* o = cell.obj;
  o->AddReal("glowStart", 100);
  o->AddReal("coreAlpha", -1);
  o->AddReal("thickness", -40);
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
  RValue* v = out.obj->FindVarByName("glowStart");
  ASSERT_NE(v, nullptr);
  EXPECT_DOUBLE_EQ(v->val, 64);
  EXPECT_EQ(out.obj->FindVarByName("enabled"), nullptr);
  EXPECT_NE(out.obj->FindVarByName("dropShadowColour"), nullptr);
}

TEST_F(SdfTest, EffectShaderUniforms) {
  CFont* f = LoadSdf();
  f->effects.enabled = 1;
  GR_Text_Draw(0, 0, "a", -1, -1);
  auto u = Of("__rk_sdf_effect_shader");
  ASSERT_EQ(u.count("lc_SDF_Dist_UV"), 1u);
  EXPECT_FLOAT_EQ(u["lc_SDF_Dist_UV"][0], 12.8f);
  EXPECT_FLOAT_EQ(u["lc_SDF_Dist_UV"][1], 12.8f);
  EXPECT_FLOAT_EQ(u["lc_SDF_Core_Thresh"][0], 0.5f);
  EXPECT_FLOAT_EQ(u["lc_SDF_Glow_MinMax"][0], 0.001f);
  EXPECT_FLOAT_EQ(u["lc_SDF_Glow_MinMax"][1], 0.5f);
  EXPECT_FLOAT_EQ(u["lc_SDF_DrawGlow"][0], 0);
  EXPECT_FLOAT_EQ(u["lc_SDF_DrawOutline"][0], 0);
  Uniforms().clear();
  f->effects.enabled = 0;
  GR_Text_Draw(0, 0, "a", -1, -1);
  EXPECT_EQ(Of("__rk_sdf_shader").size(), 1u) << "effects off: the plain shader";
}

TEST_F(SdfTest, ShadowPassDrawsFirstAndAScriptShaderMeansOnePass) {
  CFont* f = LoadSdf();
  f->effects.enabled = 1;
  f->effects.dropShadowEnable = 1;
  f->effects.dropShadowOffsetX = 3;
  f->effects.dropShadowOffsetY = 4;
  GR_Text_Draw(10, 10, "a", -1, -1);
  ASSERT_FALSE(Uniforms().empty());
  EXPECT_EQ(Uniforms().front().shader, "__rk_sdf_blur_shader");
  EXPECT_EQ(Uniforms().back().shader, "__rk_sdf_effect_shader");
  std::vector<VertexTextured> v = Vertices();
  ASSERT_EQ(v.size(), 12u);
  EXPECT_FLOAT_EQ(v[0].x - v[6].x, 3) << "the shadow's quad first, moved by its offset";
  EXPECT_FLOAT_EQ(v[0].y - v[6].y, 4);

  Uniforms().clear();
  Font_SetShaderHooks({[] { return true; }});
  GR_Text_Draw(10, 10, "a", -1, -1);
  EXPECT_TRUE(Uniforms().empty());
  EXPECT_EQ(Vertices().size(), 6u);
}

TEST_F(SdfTest, TrueTypeSpreadsAreSetBeforeEachDraw) {
  char pattern[] = "/tmp/font_sdf_XXXXXX";
  const std::string root = mkdtemp(pattern);
  LoadSave_SetSaveArea((root + "/").c_str());
  {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::ofstream(root + "/DejaVuSans.ttf", std::ios::binary) << in.rdbuf();
  }
  Font_InitFreeType();
  EXPECT_EQ(Font_DefaultSDFSpread(), 8) << "Debian's FreeType reports 8";
  const int32_t a = Font_AddTrueType("DejaVuSans.ttf", 16, false, false, 32, 127);
  const int32_t b = Font_AddTrueType("DejaVuSans.ttf", 16, false, false, 32, 127);
  ASSERT_GE(b, 0);
  Font_Get(a)->SetSDF(true);
  Font_Get(a)->SetSDFSpread(8);
  Font_Get(b)->SetSDF(true);
  Font_Get(b)->SetSDFSpread(12);
  for (int round = 0; round < 2; ++round) {
    Font_SetCurrent(b);
    GR_Text_Draw(0, 0, "ab", -1, -1);
    EXPECT_EQ(Fonts().freeTypeSpread, 12);
    Font_SetCurrent(a);
    GR_Text_Draw(0, 0, "ab", -1, -1);
    EXPECT_EQ(Fonts().freeTypeSpread, 8);
  }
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
