// The built-in default font: drawn whenever no valid font is current, never in the table.
#include <cstring>

#include "core/memory_manager.h"
#include "font/font_internal.h"
#include "gfx/texture_table.h"

namespace {
#include "font/default_font_data.inc"

// The font's page entry covers its whole texture; it lives as long as the process.
TexturePageEntry g_DefaultPage{};
}  // namespace

void Font_CreateDefault() {
  FontState& s = Fonts();
  if (s.defaultFont) return;
  CFont* f = new CFont();
  const int32_t id = Texture_CreateFromImage(kDefaultFontPng, sizeof kDefaultFontPng);
  const TextureEntry* t = id >= 0 ? Texture_Entry(id) : nullptr;
  const int16_t w = t ? int16_t(t->width) : 256, h = t ? int16_t(t->height) : 128;
  g_DefaultPage = TexturePageEntry{0, 0, w, h, 0, 0, w, h, w, h, int16_t(id)};
  f->pageEntry = &g_DefaultPage;
  f->size = 11;
  f->bold = 1;
  f->italic = 0;
  f->first = 32;
  f->charset = 1;
  f->antialias = 2;
  f->last = 127;
  f->bitmapWidth = w;
  f->bitmapHeight = h;
  f->scaleX = f->scaleY = 1;
  f->sdf = 0;
  f->glyphs = nullptr;
  // Table and records in one block.
  static FontGlyph records[96];
  static FontGlyph* table[96];
  for (int i = 0; i < 96; ++i) {
    const int16_t* r = kDefaultFontGlyphs[i];
    records[i] = FontGlyph{uint16_t(r[0]), r[1], r[2], r[3], r[4], r[5], r[6], 0, 0};
    table[i] = &records[i];
  }
  f->glyphCount = 0;
  f->name = MemoryManager::StrDup("Roboto Mono");
  s.defaultFont = f;
  f->glyphCount = 96;
  // The records are static data: the font only borrows them (its Clear leaves them alone).
  f->glyphs = table;
  f->lineHeight = 0;
  for (int i = 0; i < 96; ++i)
    if (records[i].h > f->lineHeight) f->lineHeight = records[i].h;
}

void Font_Shutdown() {
  FontState& s = Fonts();
  Font_DeleteAll();
  if (s.defaultFont) {
    if (g_DefaultPage.texture >= 0) Texture_Free(g_DefaultPage.texture);
    g_DefaultPage = TexturePageEntry{};
    s.defaultFont->pageEntry = nullptr;
    delete s.defaultFont;
    s.defaultFont = nullptr;
  }
  s.current = -1;
  s.inUse = nullptr;
  s.hAlign = s.vAlign = 0;
  s.sdfKind = -1;
}
