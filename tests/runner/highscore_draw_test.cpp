// draw_highscore: ten rows (y2 - y1) / 10 apart, names from x1, scores ending at x2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/loadsave.h"
#include "font/font.h"
#include "gfx/device/batch.h"
#include "gfx/textures/gfx_fixture.h"
#include "input/input_builtins.h"
#include "runner/highscore.h"
#include "vm/builtins.h"

namespace {

// Checks the positions draw_highscore gives its text by comparing vertices, not pixels. The test
// calls the built-in through the function table, collects the captured vertices, then draws the
// same ten rows itself with GR_Text_Draw and compares both lists in order. The fixture gives each
// test the default font, freshly registered built-ins and a save area without a file. Vertices
// flushes the batch and takes the captures out, so it has to run between the two drawings to keep
// them apart.
class HighscoreDraw : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    LoadSave_SetSaveArea("/nonexistent-highscore-area/");  // no file: defaults stay
    Font_Shutdown();
    Font_CreateDefault();
    Font_SetCurrent(-1);
    vm::Builtin_Reset();
    InteractionFunctions_Register();
    HighscoreFunctions_Register();
  }
  void TearDown() override {
    Graphics_FlushBatch();
    Take();
    vm::Builtin_Reset();
    Font_Shutdown();
    Highscore_Reset();
    LoadSave_SetSaveArea(nullptr);
    gfx_test::GfxTest::TearDown();
  }
  static std::vector<VertexTextured> Vertices() {
    Graphics_FlushBatch();
    std::vector<VertexTextured> out;
    for (const gfx_test::Captured& c : Take()) {
      // Captures in another format are skipped, because As would read their bytes as the wrong
      // vertex type.
      if (c.format != kFormatTextured) continue;
      const VertexTextured* v = c.As<VertexTextured>();
      out.insert(out.end(), v, v + c.count);
    }
    return out;
  }
};

TEST_F(HighscoreDraw, RowsTenPixelsApartWithScoresEndingAtTheRight) {
  Highscore_Reset();
  Highscore_EnsureLoaded();
  Highscore_Add("Bob", 100);
  Highscore_Add("Al", 7);
  int32_t id = -1;
  ASSERT_TRUE(vm::FunctionFind("draw_highscore", &id));
  RValue args[4], result;
  // The height of 105 is deliberately not a multiple of ten, so the row step shows how the
  // division rounds.
  const double values[4] = {0, 0, 200, 105};
  for (int i = 0; i < 4; ++i) RValue_SetReal(&args[i], values[i]);
  RValue_SetUndefined(&result);
  vm::Builtin_Get(id)->function(result, nullptr, nullptr, 4, args);
  const std::vector<VertexTextured> drawn = Vertices();

  for (int32_t place = 1; place <= 10; ++place) {
    const float y = float((place - 1) * 10);  // 105 / 10 truncates to 10
    GR_Text_Draw(0, y, Highscore_Name(place), -1, -1);
    const std::string score = std::to_string(Highscore_Value(place));
    // The score's left edge is x2 minus its width: a score 30 wide starts at 170 and ends at 200.
    // Each row draws the name before the score, since the vertices are compared by index.
    GR_Text_Draw(float(200 - GR_Text_Width(score.c_str(), -1, -1)), y, score.c_str(), -1, -1);
  }
  const std::vector<VertexTextured> expect = Vertices();
  // Two empty lists would compare equal, so make sure something was drawn.
  ASSERT_FALSE(expect.empty());
  ASSERT_EQ(drawn.size(), expect.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_FLOAT_EQ(drawn[i].x, expect[i].x) << i;
    EXPECT_FLOAT_EQ(drawn[i].y, expect[i].y) << i;
  }
  // The expected rows use the same width function, so this ties the right edge to fixed numbers
  // around x2 = 200 as well.
  float right = 0;
  for (const VertexTextured& v : drawn) right = std::max(right, v.x);
  EXPECT_LE(right, 201.0f);
  EXPECT_GE(right, 195.0f);
}

}  // namespace
