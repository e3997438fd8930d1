// Fonts over a started device: every flushed batch captured, the console captured, and all
// fonts (the default one included) destroyed after each test.
#pragma once

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "font/font.h"
#include "gfx/device/program.h"
#include "gfx/textures/gfx_fixture.h"

namespace font_test {

class ConsoleCapture : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines += text;
  }
  std::string lines;
};

class FontTest : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    Font_Shutdown();
    LogConsole_SetMirrorSink(&console);
  }
  void TearDown() override {
    LogConsole_SetMirrorSink(nullptr);
    Graphics_FlushBatch();
    Font_Shutdown();
    Font_SetSpriteHooks({});
    Font_SetShaderHooks({});
    Graphics_SetProgram(0);
    Font_Settings() = FontSettings();
    gfx_test::GfxTest::TearDown();
  }
  // Every textured vertex drawn since the last call.
  static std::vector<VertexTextured> Vertices() {
    std::vector<VertexTextured> out;
    for (const gfx_test::Captured& c : Take()) {
      if (c.format != kFormatTextured) continue;
      const VertexTextured* v = c.As<VertexTextured>();
      out.insert(out.end(), v, v + c.count);
    }
    return out;
  }
  ConsoleCapture console;
};

// A glyph record for hand-made glyph tables.
struct GlyphBlock {
  std::vector<uint8_t> bytes;
  std::vector<FontGlyph*> table;
};

}  // namespace font_test
