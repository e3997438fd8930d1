// Font state shared by the files of this folder: the table, the current font and the font in
// use, the default font, the FreeType library, the hooks and the SDF state.
//
// Threading: main thread only.
#pragma once

#include <string>
#include <vector>

#include "font/font.h"

struct FontState {
  std::vector<CFont*> fonts;       // null: an empty slot
  std::vector<std::string> names;  // asset names, parallel to fonts
  CFont* defaultFont = nullptr;
  int32_t current = -1;
  CFont* inUse = nullptr;
  int32_t hAlign = 0, vAlign = 0;

  void* freeType = nullptr;      // FT_Library, one per process
  int32_t defaultSpread = 8;     // what "bsdf" reports
  int32_t freeTypeSpread = 8;    // last spread handed to "bsdf"

  FontSettings settings;
  FontSpriteHooks sprites;
  FontShaderHooks shaders;

  // SDF draws.
  int32_t sdfKind = -1;
  uint32_t savedSampler[2] = {0, 0};
  int32_t savedStage = -1;
};
FontState& Fonts();

// Table append without the valid check (sprite-font replacement uses the slot directly).
std::string Font_NewName(int32_t index);

// FreeType glyph rendering into the cache (truetype.cpp).
struct RenderedGlyph {
  bool ok = false;
  int32_t width = 0, rows = 0, pitch = 0, pixelMode = 0;
  const uint8_t* buffer = nullptr;
  int32_t top = 0;  // (size ascender - bearing Y + 63) >> 6
  int32_t advance = 0, bearingX = 0;
};
RenderedGlyph TrueType_Render(CFont* font, uint32_t ch);
void TrueType_DoneFace(void* face);
// Sets "bsdf" "spread"; false on failure.
bool TrueType_SetSpread(int32_t spread);

// The glyph's index in the font's table (pointer search), -1 when not there.
int32_t Font_GlyphIndex(const CFont* font, const FontGlyph* glyph);
