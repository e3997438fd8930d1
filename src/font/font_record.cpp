// The font record, glyph lookup, the font table, the current font and the font in use.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"
#include "core/asset_names.h"
#include "font/font_internal.h"
#include "gfx/texture_table.h"

// Owns the process-wide font state and the table whose index is a font's public number. Fonts
// enter through Font_Append and leave through Font_Delete, which empties the slot but keeps it, so
// other indices stay stable. Drawing goes through Font_SelectForDrawing, which resolves the
// current index afresh, falls back to the default font and records the result as the font in use.
// CFont's own methods free its resources, find glyphs by binary search over a table sorted by
// character, and supply the texture to draw from.
FontState& Fonts() {
  static FontState state;
  return state;
}

std::string Font_NewName(int32_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "__newfont%d", index);
  return text;
}

// --- CFont ------------------------------------------------------------------------------------------

CFont::CFont() {
  // Clear resets just the outline colour within effects, so the whole struct gets its defaults
  // first.
  effects = FontEffectSettings();
  Clear();
}

CFont::~CFont() {
  Clear();
  // Clear releases the cache only when cacheSlots exists; this call covers the other case and
  // finds an empty list after the first.
  GlyphCache_Release(&glyphCache);
}

void CFont::FreeGlyphs() {
  if (glyphCache.face) {
    TrueType_DoneFace(glyphCache.face);
    glyphCache.face = nullptr;
  }
  // The pointer table and the glyph records are owned separately: a table may point at records
  // inside the loaded data file, which must not be deleted here.
  if (ownsGlyphTable) delete[] glyphs;
  glyphs = nullptr;
  ownsGlyphTable = false;
  delete[] ownedGlyphs;
  ownedGlyphs = nullptr;
  delete[] directGlyphs;
  directGlyphs = nullptr;
  // The direct table holds pointers into the glyphs just dropped, so its source markers are reset
  // along with it.
  directFor = nullptr;
  directCount = 0;
}

void CFont::Clear() {
  MemoryManager::Free(name);
  name = nullptr;
  MemoryManager::Free(fileData);
  fileData = nullptr;
  fileSize = 0;
  FreeGlyphs();
  if (cacheSlots) {
    // Release forgets the cache's texture without freeing it; FreeTexture below does that through
    // textureId, which CacheTexture set to the same id.
    GlyphCache_Release(&glyphCache);
    delete[] cacheSlots;
    cacheSlots = nullptr;
  }
  FreeTexture();
  delete[] bitmap;
  bitmap = nullptr;
  bitmapSize = 0;
  pageEntry = nullptr;
  size = 12;
  ascenderOffset = 0;
  ascender = 0;
  sdfSpread = Fonts().defaultSpread;
  charset = 0;
  antialias = 0;
  first = 32;
  last = 128;
  spriteIndex = -1;
  bitmapWidth = bitmapHeight = 0;
  lineHeight = 0;
  textureId = -1;
  glyphCount = 0;
  scaleX = scaleY = 1;
  bold = italic = 0;
  valid = 1;
  sdf = 0;
  effects.outlineColour = 0xFF000000;
}

void CFont::FreeTexture() {
  if (textureId >= 0) Texture_Free(textureId);
  textureId = -1;
}

int32_t CFont::DrawTexture() {
  if (pageEntry) return pageEntry->texture;
  // Called for its side effect: it creates the cache texture if needed and stores its id in
  // textureId, which stays -1 if that fails.
  if (IsTrueType()) CacheTexture();
  return textureId;
}

// Needs glyphs in ascending order of ch. With 32, 65, 97 and ch 97, mid 1 gives 65, lo becomes 2
// and the next probe hits. An empty table starts with hi at -1 and gives null.
FontGlyph* CFont::Lookup(uint32_t ch) const {
  int32_t lo = 0, hi = glyphCount - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const uint32_t c = glyphs[mid]->ch;
    if (c == ch) return glyphs[mid];
    if (ch > c)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

FontGlyph* CFont::FindGlyphSlow(uint32_t ch) {
  FontGlyph* g = Lookup(ch);
  // U+25AF stands in for a missing character; the result is still null when the font lacks that
  // too.
  return g ? g : Lookup(0x25AF);
}

FontGlyph* const* CFont::BuildDirectGlyphs() {
  if (!directGlyphs) directGlyphs = new FontGlyph*[kDirectGlyphs];
  FontGlyph* missing = Lookup(0x25AF);
  for (uint32_t c = 0; c < kDirectGlyphs; ++c) {
    FontGlyph* g = Lookup(c);
    directGlyphs[c] = g ? g : missing;
  }
  // Records which glyph table and count the entries were built from, since they are wrong for any
  // other.
  directFor = glyphs;
  directCount = glyphCount;
  return directGlyphs;
}

int32_t CFont::GetGlyphShift(uint32_t ch) {
  const FontGlyph* g = CacheGlyph(ch, false);
  return g ? g->shift : 0;
}

void CFont::CreateBitmapTexture() {
  FreeTexture();
  if (spriteIndex >= 0 || !name || !*name || !bitmap) return;
  // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the check. The old
  // texture is already gone, so a refusal leaves textureId at -1.
  if (uint64_t(bitmapWidth) * uint64_t(bitmapHeight) > uint64_t(bitmapSize)) return;
  textureId = Texture_CreateFromAlpha(bitmapWidth, bitmapHeight, bitmap);
}

int32_t Font_GlyphIndex(const CFont* font, const FontGlyph* glyph) {
  int32_t lo = 0, hi = font->glyphCount - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const uint32_t c = font->glyphs[mid]->ch;
    // A matching character is not enough: the pointer decides. If indices 0 and 1 are both spaces
    // and the search lands on 1, the backward scan still finds the record at 0.
    if (c == glyph->ch) {
      // Equal characters sit side by side (a face mapping U+0020 has two space records).
      for (int32_t i = mid; i >= 0 && font->glyphs[i]->ch == c; --i)
        if (font->glyphs[i] == glyph) return i;
      for (int32_t i = mid + 1; i < font->glyphCount && font->glyphs[i]->ch == c; ++i)
        if (font->glyphs[i] == glyph) return i;
      return -1;
    }
    if (glyph->ch > c)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// --- the table -----------------------------------------------------------------------------------------

bool Font_Exists(int32_t index) { return Font_Get(index) != nullptr; }

CFont* Font_Get(int32_t index) {
  FontState& s = Fonts();
  if (index < 0 || size_t(index) >= s.fonts.size()) return nullptr;
  return s.fonts[size_t(index)];
}

// The pointer refers to the table's own string, so it lasts only until that name changes or the
// table grows or is cleared.
const char* Font_GetName(int32_t index) {
  if (!Font_Exists(index)) return "<undefined>";
  return Fonts().names[size_t(index)].c_str();
}

int32_t Font_FindByName(const char* name) {
  if (!name) return -1;
  FontState& s = Fonts();
  // The lowest index wins when names repeat; empty slots are skipped.
  for (size_t i = 0; i < s.fonts.size(); ++i)
    if (s.fonts[i] && s.names[i] == name) return int32_t(i);
  return -1;
}

// Appends to out without clearing it first.
void Font_ListIds(std::vector<int32_t>* out) {
  FontState& s = Fonts();
  for (size_t i = 0; i < s.fonts.size(); ++i)
    if (s.fonts[i]) out->push_back(int32_t(i));
}

// Counts slots, empty ones included, so it is an upper bound for indices and not the number of
// live fonts.
int32_t Font_Count() { return int32_t(Fonts().fonts.size()); }

int32_t Font_Delete(int32_t index) {
  AssetNames_Changed();
  CFont* f = Font_Get(index);
  if (!f) return 0;
  FontState& s = Fonts();
  // Dropped before the delete so that Font_InUse cannot return a dead font. The current index is
  // left alone; the next selection finds the slot empty and uses the default.
  if (s.inUse == f) s.inUse = nullptr;
  delete f;
  s.fonts[size_t(index)] = nullptr;
  s.names[size_t(index)].clear();
  return 1;
}

int32_t Font_Append(CFont* font) {
  AssetNames_Changed();
  FontState& s = Fonts();
  // The table takes ownership in either case: an invalid font is deleted here, so the caller must
  // not touch it after -1.
  if (!font->valid) {
    delete font;
    return -1;
  }
  const int32_t index = int32_t(s.fonts.size());
  s.fonts.push_back(font);
  s.names.push_back(Font_NewName(index));
  return index;
}

void Font_DeleteAll() {
  AssetNames_Changed();
  FontState& s = Fonts();
  for (CFont*& f : s.fonts) {
    delete f;
    f = nullptr;
  }
  s.fonts.clear();
  s.fonts.shrink_to_fit();
  s.names.clear();
  s.names.shrink_to_fit();
  s.inUse = nullptr;
}

// --- current font ------------------------------------------------------------------------------------------

void Font_SetCurrent(int32_t index) {
  FontState& s = Fonts();
  if (Font_Exists(index)) {
    s.current = index;
    return;
  }
  Font_CreateDefault();
  s.current = -1;
}

int32_t Font_GetCurrent() { return Fonts().current; }

CFont* Font_SelectForDrawing() {
  FontState& s = Fonts();
  CFont* f = Font_Get(s.current);
  if (!f) {
    Font_CreateDefault();
    f = s.defaultFont;
  }
  s.inUse = f;
  return f;
}

CFont* Font_InUse() { return Fonts().inUse; }

CFont* Font_Default() { return Fonts().defaultFont; }
