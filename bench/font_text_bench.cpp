// Text costs against their floors:
//  - GR_Text_Draw of 2,000 glyphs into the batch (no device: flushes draw nothing) against a loop
//    that reserves and writes six precomputed vertices per glyph (target: at most 3x);
//  - GR_Text_Width of a 100 KB text against a plain decode-and-sum-shifts loop (at most 2x);
//  - loading DejaVu Sans for 32..255 against the same FreeType calls alone: open, size, character
//    map, the character walk with a glyph load each, and the kerning queries (at most 1.2x);
//  - font_add of it through the built-in entry (file search, load, the font table) against the
//    same FreeType anchor (at most 1.3x).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builtins/resource/resource_builtins.h"
#include "core/text_utils.h"
#include "font/font.h"
#include "gfx/device/batch.h"
#include "gfx/draw_state.h"
#include "gfx/texture_table.h"
#include "vm/builtins.h"

namespace {

// Only the direct FreeType loads read this path; FontAddEntry passes the bare file name and leaves
// finding the file to font_add.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The current length picks the next character, so the 43-character sentence repeats with no
// separator: Glyphs(70) is one whole sentence and 27 characters of the next.
std::string Glyphs(size_t n) {
  std::string s;
  // sizeof counts the closing null, hence the - 1 in the index; a null inside the string would end
  // the text early for callers that pass c_str().
  const char alphabet[] = "The quick brown fox jumps over the lazy dog";
  while (s.size() < n) s += alphabet[s.size() % (sizeof alphabet - 1)];
  return s;
}

// The text is built before timing, and each pass flushes, so emptying the batch is part of the
// cost here as in DrawTextFloor. Items are characters, spaces included.
void DrawText(benchmark::State& state) {
  Font_SetCurrent(-1);
  const std::string text = Glyphs(2000);
  for (auto _ : state) {
    GR_Text_Draw(0, 0, text.c_str(), -1, -1);
    Graphics_FlushBatch();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(DrawText);

void DrawTextFloor(benchmark::State& state) {
  Font_SetCurrent(-1);
  CFont* f = Font_SelectForDrawing();
  // Font and texture are looked up once, outside the timed loop, so the floor pays only for
  // reserving and copying.
  GRTexture* device = Texture_Get(f->DrawTexture())->device;
  std::vector<VertexTextured> quads(2000 * 6);
  for (size_t i = 0; i < quads.size(); ++i) quads[i] = {0.1f, 0.2f, 0xFFFFFFFF, float(i), 2.0f, 0.0f};
  for (auto _ : state) {
    for (size_t g = 0; g < 2000; ++g) {
      // One reservation per glyph, not one for all 12,000 vertices, keeps the per-glyph call in
      // the floor.
      void* v = Graphics_AllocVertices(4, device, kFormatTextured, 6);
      std::memcpy(v, &quads[g * 6], 6 * sizeof(VertexTextured));
    }
    Graphics_FlushBatch();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(DrawTextFloor);

// Three lines take 71 + 71 + 74 = 216 bytes, and the loop stops at the first line end at or past
// 102,400 bytes: 1,423 lines, 102,455 bytes.
std::string LongText() {
  std::string s;
  int i = 0;
  while (s.size() < 100 * 1024) {
    s += Glyphs(70);
    // Every third line ends in a space and a two-byte UTF-8 character, so the decoders also meet
    // text beyond ASCII.
    s += (++i % 3) ? "\n" : " \xC3\xA9\n";
  }
  return s;
}

void TextWidth(benchmark::State& state) {
  Font_SetCurrent(-1);
  const std::string text = LongText();
  for (auto _ : state) benchmark::DoNotOptimize(GR_Text_Width(text.c_str(), -1, -1));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(TextWidth);

void TextWidthFloor(benchmark::State& state) {
  Font_SetCurrent(-1);
  CFont* f = Font_SelectForDrawing();
  const std::string text = LongText();
  for (auto _ : state) {
    int32_t widest = 0, w = 0;
    // The loop has no step of its own: utf8_get_char moves p past the character it decodes.
    for (const char* p = text.c_str(); *p;) {
      const uint32_t ch = utf8_get_char(p);
      if (ch == '\n') {
        widest = std::max(widest, w);
        w = 0;
        continue;
      }
      // A character without a glyph adds no width.
      if (const FontGlyph* g = f->CacheGlyph(ch, false)) w += g->shift;
    }
    // The last max counts a final line that has no newline; LongText ends with one, so w is 0
    // here.
    benchmark::DoNotOptimize(std::max(widest, w));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(TextWidthFloor);

// Reads the whole file up front so that disk time stays out of the loads. A file that cannot be
// opened gives an empty vector.
std::vector<uint8_t> DejaVu() {
  std::ifstream in(kDejaVu, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void LoadTrueType(benchmark::State& state) {
  Font_InitFreeType();
  const std::vector<uint8_t> file = DejaVu();
  for (auto _ : state) {
    // A new font each pass puts its construction and destruction inside the timing, as the floor
    // opens and closes its face each pass.
    CFont f;
    f.size = 12;
    f.first = 32;
    f.last = 255;
    benchmark::DoNotOptimize(f.LoadTrueTypeFromMemory(file.data(), uint32_t(file.size())));
  }
}
BENCHMARK(LoadTrueType)->Unit(benchmark::kMillisecond);

void LoadTrueTypeFloor(benchmark::State& state) {
  const std::vector<uint8_t> file = DejaVu();
  FT_Library lib;
  FT_Init_FreeType(&lib);
  for (auto _ : state) {
    FT_Face face;
    FT_New_Memory_Face(lib, file.data(), FT_Long(file.size()), 0, &face);
    // FreeType takes the size in 1/64 points; 12 points at 96 dpi is 16 pixels per em. A width of
    // 0 means the same as the height.
    FT_Set_Char_Size(face, 0, 12 * 64, 96, 96);
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    std::vector<std::pair<FT_ULong, FT_UInt>> chars, ranged;
    FT_UInt gi;
    // FreeType reports the end of the character map with glyph index 0, so gi, not the character
    // code, ends the walk.
    for (FT_ULong c = FT_Get_First_Char(face, &gi); gi; c = FT_Get_Next_Char(face, c, &gi)) {
      chars.push_back({c, gi});
      if (c >= 32 && c <= 255) ranged.push_back({c, gi});
    }
    int64_t sum = 0;
    // Every mapped character is loaded, but kerning is asked only for pairs with both sides in
    // 32..255, at most 224 x 224 = 50,176 queries.
    for (const auto& [c, g] : chars) {
      FT_Load_Glyph(face, g, FT_LOAD_DEFAULT);
      sum += face->glyph->metrics.horiAdvance;
      if (c < 32 || c > 255) continue;
      for (const auto& [p, pg] : ranged) {
        FT_Vector k;
        if (FT_Get_Kerning(face, pg, g, FT_KERNING_DEFAULT, &k) == 0) sum += k.x;
      }
    }
    benchmark::DoNotOptimize(sum);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}
BENCHMARK(LoadTrueTypeFloor)->Unit(benchmark::kMillisecond);

RValue Num(double d) {
  RValue v{};
  RValue_SetReal(&v, d);
  return v;
}

// One call of a built-in as the VM makes it; the result is released.
void CallEntry(const vm::BuiltinFunction* entry, RValue* args, int32_t argc, double* number) {
  RValue result{};
  // An entry that writes no result leaves undefined here, not a number.
  RValue_SetUndefined(&result);
  vm::Builtin_SetCurrent(entry);
  entry->function(result, nullptr, nullptr, argc, args);
  vm::Builtin_SetCurrent(nullptr);
  // A reference result keeps its index in v32, other results are read as a real; both must be read
  // before the release below.
  if (number != nullptr) *number = RValue_GetKind(&result) == VALUE_REF ? double(result.v32) : result.val;
  RValue_Free(&result);
}

void FontAddEntry(benchmark::State& state) {
  Font_InitFreeType();
  vm::Builtin_Reset();
  ResourceBuiltins_Register();
  int32_t add = -1, remove = -1;
  vm::FunctionFind("font_add", &add);
  vm::FunctionFind("font_delete", &remove);
  const vm::BuiltinFunction* addEntry = vm::Builtin_Get(add);
  const vm::BuiltinFunction* deleteEntry = vm::Builtin_Get(remove);
  for (auto _ : state) {
    RValue args[6]{};
    RValue_SetUndefined(&args[0]);
    InitValueString(&args[0], "DejaVuSans.ttf");
    // Size 12 and range 32 to 255 match LoadTrueTypeFloor, which keeps the two times comparable.
    args[1] = Num(12), args[2] = Num(0), args[3] = Num(0), args[4] = Num(32), args[5] = Num(255);
    double font = -1;
    CallEntry(addEntry, args, 6, &font);
    // Released before the failure check, so the early exit frees the string too.
    RValue_Free(&args[0]);
    if (font < 0) {
      state.SkipWithError("font_add did not find DejaVuSans.ttf");
      break;
    }
    // Deleting is untimed, and it stops fonts from piling up in the table from pass to pass.
    state.PauseTiming();
    RValue id = Num(font);
    CallEntry(deleteEntry, &id, 1, nullptr);
    state.ResumeTiming();
  }
  vm::Builtin_Reset();
}
BENCHMARK(FontAddEntry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
