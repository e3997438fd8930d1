// TrueType fonts added at run time: the FreeType library (one per process), loading a face with
// its metrics and kerning up front, and rendering single glyphs for the glyph cache.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "font/font_internal.h"
#include "instance/world.h"
#include "platform/fonts/fonts.h"

namespace {

FT_Library Library() { return static_cast<FT_Library>(Fonts().freeType); }

// FT_Done_FreeType releases the faces of the library too. Clearing the pointer makes a later
// TrueType_DoneFace do nothing instead of releasing a face twice.
void DoneLibrary() {
  if (Fonts().freeType) FT_Done_FreeType(Library());
  Fonts().freeType = nullptr;
}

}  // namespace

// May be called again: an existing library is kept and a failed start is retried, but the spread
// is read anew each time.
void Font_InitFreeType() {
  FontState& s = Fonts();
  if (!s.freeType) {
    FT_Library lib = nullptr;
    const FT_Error err = FT_Init_FreeType(&lib);
    if (err) {
      DebugOutputConsole()->Output("Error while initialising FreeType %d\n", err);
    } else {
      s.freeType = lib;
      // Registered only when a library has just been created, so the handler is not added again by
      // later calls.
      std::atexit(DoneLibrary);
    }
  }
  if (s.freeType) {
    FT_Int spread = 0;
    const FT_Error err = FT_Property_Get(Library(), "bsdf", "spread", &spread);
    if (err) {
      DebugOutputConsole()->Output("Couldn't get SDF spread value from FreeType %d\n", err);
    } else {
      s.defaultSpread = s.freeTypeSpread = spread;
    }
  }
  // Runs on every call, whether or not FreeType started, so fonts have to be added after it.
  Font_DeleteAll();
}

int32_t Font_DefaultSDFSpread() { return Fonts().defaultSpread; }

// The property belongs to the library, so it affects later SDF renders of every font. The stored
// default does not change, and Font_DefaultSDFSpread still gives the value read at start.
bool TrueType_SetSpread(int32_t spread) {
  if (!Fonts().freeType) return false;
  FT_Int v = spread;
  return FT_Property_Set(Library(), "bsdf", "spread", &v) == 0;
}

// Without a library the face is already gone, so the call is skipped.
void TrueType_DoneFace(void* face) {
  if (face && Fonts().freeType) FT_Done_Face(static_cast<FT_Face>(face));
}

// --- system fonts ------------------------------------------------------------------------------------

bool Font_SystemFontExists(const char* name) { return platform_fonts::FindFile(name, nullptr); }

// Answers null when no system font matches the name. LoadTrueType releases the buffer with
// MemoryManager::Free.
uint8_t* Font_ReadSystemFont(const char* name, uint32_t* sizeOut) {
  std::string path;
  if (!platform_fonts::FindFile(name, &path)) return nullptr;
  return LoadSave_ReadFile(path.c_str(), sizeOut);
}

// --- loading ----------------------------------------------------------------------------------------------

int32_t Font_AddTrueType(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last) {
  auto* f = new CFont();
  f->CreateTrueType(name, bold, italic, first, last, size);
  // The font is appended even when loading failed, so an index alone does not prove that it is
  // usable; `valid` is 0 then.
  return Font_Append(f);
}

bool CFont::CreateTrueType(const char* fileName, bool isBold, bool isItalic, int32_t firstChar, int32_t lastChar,
                           float fontSize) {
  Clear();
  name = MemoryManager::StrDup(fileName ? fileName : "");
  size = fontSize;
  bold = isBold, italic = isItalic;
  // The range is cut to 0..255, so 32..1000 becomes 32..255. It limits which characters get
  // kerning pairs; the glyph table itself goes beyond it.
  first = std::max(firstChar, 0);
  last = std::min(lastChar, 255);
  charset = 0;
  antialias = Font_Settings().addAntialias ? 3 : 0;
  // Name, size, first and last must be set before this, since loading reads them from the font.
  LoadTrueType();
  if (textureId < 0) CreateBitmapTexture();
  return valid;
}

bool CFont::LoadTrueType() {
  uint32_t bytes = 0;
  // The first source that has the file wins: the save area, then the bundle, then the system
  // fonts.
  uint8_t* data = LoadSave_ReadSaveFile(name, &bytes);
  if (!data) data = LoadSave_ReadBundleFile(name, &bytes);
  if (!data) data = Font_ReadSystemFont(name, &bytes);
  if (!data) {
    DebugOutputConsole()->Output("FreeType :: unable to find font file %s\n", name);
    valid = 0;
    return false;
  }
  // The loader makes its own copy of the bytes, so this buffer can be released whatever the
  // result.
  const bool ok = LoadTrueTypeFromMemory(data, bytes);
  MemoryManager::Free(data);
  return ok;
}

namespace {
// Rounds a 26.6 fixed-point value up to whole pixels: 64 gives 1, 65 gives 2.
inline int32_t Up(FT_Pos v) { return int32_t((v + 63) >> 6); }

struct CharEntry {
  FT_ULong ch;
  FT_UInt index;
};
}  // namespace

bool CFont::LoadTrueTypeFromMemory(const uint8_t* data, uint32_t bytes) {
  if (!Fonts().freeType) Font_InitFreeType();
  FT_Library lib = Library();
  const char* fileName = name ? name : "";
  if (!lib) {
    valid = 0;
    return false;
  }
  // FreeType reads from this memory for as long as the face is open and does not copy it, so
  // fileData must outlive the face.
  fileData = static_cast<uint8_t*>(MemoryManager::AllocChecked(bytes ? bytes : 1));
  if (bytes) std::memcpy(fileData, data, bytes);
  fileSize = bytes;
  FT_Face face = nullptr;
  FT_Error err = FT_New_Memory_Face(lib, fileData, FT_Long(bytes), 0, &face);
  if (err) {
    DebugOutputConsole()->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", err, err, fileName);
    valid = 0;
    return false;
  }
  // Stored before the remaining checks, so after a failure below the face can still be reached
  // through glyphCache.
  glyphCache.face = face;
  // A size whose 26.6 value does not fit is refused like one FreeType refuses.
  const double size64 = double(size) * 64.0;
  // The range is checked before the cast, which would be undefined for a value that does not fit.
  // Size 12 becomes 768, which at 96 dpi is 16 pixels per em.
  err = std::isfinite(size64) && size64 > INT_MIN && size64 < INT_MAX
            ? FT_Set_Char_Size(face, 0, FT_F26Dot6(int32_t(size64)), 96, 96)
            : FT_Err_Invalid_Pixel_Size;
  if (err) {
    DebugOutputConsole()->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", err, err);
    valid = 0;
    return false;
  }
  err = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  if (err) {
    DebugOutputConsole()->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                                 err, err);
    valid = 0;
    return false;
  }
  const FT_Pos A = face->size->metrics.ascender;
  std::vector<CharEntry> chars;
  FT_UInt gi = 0;
  // A glyph index of 0 ends the walk. Characters above 0xFFFF are left out because a FontGlyph
  // stores its character in 16 bits.
  for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0; c = FT_Get_Next_Char(face, c, &gi))
    if (c <= 0xFFFF) chars.push_back({c, gi});
  // The extra one is the space record that is put first below, whether or not the face maps a
  // space.
  glyphCount = int32_t(chars.size()) + 1;

  // Kerning partners: the characters inside first..last.
  std::vector<CharEntry> ranged;
  for (const CharEntry& e : chars)
    if (int64_t(e.ch) >= first && int64_t(e.ch) <= last) ranged.push_back(e);
  const bool hasKerning = FT_HAS_KERNING(face);

  std::vector<uint8_t> block;
  block.reserve(size_t(glyphCount) * 18);
  std::vector<size_t> at;
  at.reserve(size_t(glyphCount));
  // Appends an 18-byte glyph followed by its pairs of 4 bytes each, so three pairs make 30 bytes.
  // It returns an offset, not a pointer, because the block can move while it grows.
  auto put = [&block](const FontGlyph& g, const std::vector<FontKerningPair>& pairs) {
    const size_t o = block.size();
    block.resize(o + 18 + pairs.size() * 4);
    std::memcpy(block.data() + o, &g, 18);
    if (!pairs.empty()) std::memcpy(block.data() + o + 18, pairs.data(), pairs.size() * 4);
    return o;
  };
  std::vector<FontKerningPair> pairs;
  pairs.reserve(128);
  {
    FontGlyph space{32, 0, 0, 0, 0, 0, 0, 0, 0};
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
      space.shift = int16_t(Up(face->glyph->metrics.horiAdvance));
    at.push_back(put(space, pairs));
  }
  for (const CharEntry& e : chars) {
    pairs.clear();
    // A glyph that fails to load keeps zero metrics but still gets its record, so `at` ends up
    // with exactly glyphCount entries.
    FontGlyph g{uint16_t(e.ch), -1, -1, 0, 0, 0, 0, 0, 0};
    if (FT_Load_Glyph(face, e.index, FT_LOAD_DEFAULT) == 0) {
      const FT_Glyph_Metrics& m = face->glyph->metrics;
      g.w = int16_t(Up(m.width));
      // Height from the ascender line down to the glyph's bottom: with an ascender of 14 pixels, a
      // bearing of 10 and a height of 12 it is 16.
      g.h = int16_t(Up(m.height - m.horiBearingY + A));
      g.shift = int16_t(Up(m.horiAdvance));
      g.offset = int16_t(Up(m.horiBearingX));
    }
    if (hasKerning && int64_t(e.ch) >= first && int64_t(e.ch) <= last) {
      // Pairs are kept with the right-hand glyph and name the left-hand character, matching the
      // argument order of FT_Get_Kerning.
      for (const CharEntry& p : ranged) {
        FT_Vector k;
        if (FT_Get_Kerning(face, p.index, e.index, FT_KERNING_DEFAULT, &k) == 0 && k.x != 0)
          pairs.push_back({int16_t(p.ch), int16_t(Up(k.x))});
      }
    }
    // The count must fit 16 bits, and the list is cut to it so that the record's length agrees
    // with its count.
    g.kerningCount = int16_t(std::min<size_t>(pairs.size(), 32767));
    pairs.resize(size_t(g.kerningCount));
    at.push_back(put(g, pairs));
  }
  ownedGlyphs = new uint8_t[block.size()];
  std::memcpy(ownedGlyphs, block.data(), block.size());
  glyphs = new FontGlyph*[size_t(glyphCount)];
  ownsGlyphTable = true;
  // Pointers are formed only now, when the bytes are in their final place.
  for (int32_t i = 0; i < glyphCount; ++i) glyphs[i] = reinterpret_cast<FontGlyph*>(ownedGlyphs + at[size_t(i)]);
  // The sort is stable, so if the face has its own space, the record added first stays ahead of
  // it.
  std::stable_sort(glyphs, glyphs + glyphCount, [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });

  lineHeight = Up(face->size->metrics.height);
  int64_t S = std::max(Draw_State().fontTexturePageSize, 1);
  const int64_t cellW = int64_t(Up(face->size->metrics.max_advance)) + 4;
  const int64_t cellH = int64_t(lineHeight) + 4;
  // Halves the page while it has over four times the cells needed. For 100 glyphs in cells of 20
  // by 24, 1024 holds 2184 and 512 holds 546, both above 400; 256 holds 136 and is kept. The guard
  // avoids dividing by zero.
  if (cellW > 0 && cellH > 0)
    while (S > 1 && S * S / (cellW * cellH) > 4 * int64_t(glyphCount)) S /= 2;
  GlyphCache_Init(&glyphCache, int(S), int(S), face);
  // The trailing () sets all slots to null, one for each entry of the glyph table.
  cacheSlots = new GlyphCacheSlot*[size_t(glyphCount)]();
  return true;
}

// --- rendering ------------------------------------------------------------------------------------------------

RenderedGlyph TrueType_Render(CFont* font, uint32_t ch) {
  // Every early return hands back r before `ok` is set, so callers must test it before using the
  // other fields.
  RenderedGlyph r;
  auto face = static_cast<FT_Face>(font->glyphCache.face);
  if (!face) return r;
  const FT_UInt index = FT_Get_Char_Index(face, ch);
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT)) return r;
  FT_GlyphSlot slot = face->glyph;
  if (FT_Render_Glyph(slot, font->antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO)) return r;
  // The second render starts from the bitmap made just before, which sends it through the "bsdf"
  // renderer whose spread is set above.
  if (font->glyphCache.sdf && FT_Render_Glyph(slot, FT_RENDER_MODE_SDF)) return r;
  r.ok = true;
  r.width = int32_t(slot->bitmap.width);
  r.rows = int32_t(slot->bitmap.rows);
  r.pitch = slot->bitmap.pitch;
  // The pixels belong to the face's glyph slot, so they must be used or copied before another
  // glyph is loaded from this face.
  r.buffer = slot->bitmap.buffer;
  // Pixels from the ascender line down to the glyph's top, rounded up. The advance and bearing
  // below stay in 26.6 units.
  r.top = int32_t((face->size->metrics.ascender - slot->metrics.horiBearingY + 63) >> 6);
  r.advance = int32_t(slot->metrics.horiAdvance);
  r.bearingX = int32_t(slot->metrics.horiBearingX);
  switch (slot->bitmap.pixel_mode) {
    case FT_PIXEL_MODE_MONO: r.pixelMode = 1; break;
    case FT_PIXEL_MODE_GRAY: r.pixelMode = 2; break;
    case FT_PIXEL_MODE_GRAY2: r.pixelMode = 3; break;
    case FT_PIXEL_MODE_GRAY4: r.pixelMode = 4; break;
    case FT_PIXEL_MODE_LCD: r.pixelMode = 5; break;
    case FT_PIXEL_MODE_LCD_V: r.pixelMode = 6; break;
    default: r.pixelMode = 0;
  }
  // Negative pitch: rows run bottom-up from the buffer's end.
  if (r.pitch < 0 && r.rows > 0) r.buffer = slot->bitmap.buffer - ptrdiff_t(r.rows - 1) * r.pitch;
  // With 3 rows and a pitch of -8 the pointer has moved 16 bytes on, so row y is at buffer + y *
  // pitch for either sign.
  return r;
}
