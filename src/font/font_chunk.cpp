// The FONT chunk. Every offset is checked against the loaded data file before the font keeps a
// pointer into it: names must end before the file does, page entries and glyph records (with
// their kerning pairs) must lie wholly inside it.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/byte_reader.h"
#include "core/bytes.h"
#include "core/memory_manager.h"
#include "core/asset_names.h"
#include "font/font_internal.h"
#include "gfx/texture_table.h"

namespace {

using bytes::U32;
using bytes::F32;

// The FONT fields over the checked byte reader; a failure names the entry and the field.
struct ImageView : ByteReader {
  ImageView(const uint8_t* image, uint32_t size, std::string* error) : ByteReader(image, size, error) {
    context = "entry list";
  }
  bool Outside(const char* what, uint32_t offset) {
    return Fail("%s at offset %u lies outside the file", what, offset);
  }
  // `bytes` at offset inside the image (offset 0 is "none" and gives null).
  bool CheckedRecord(uint32_t offset, uint64_t bytes, const char* what, const uint8_t** out) {
    *out = Record(offset, bytes);
    return offset == 0 || *out != nullptr || Outside(what, offset);
  }
  bool CheckedText(uint32_t offset, const char* what, const char** out) {
    *out = TextAt(offset);
    return offset == 0 || *out != nullptr || Outside(what, offset);
  }
};

// Checks one entry and everything it points at; the font reads it afterwards without checks.
bool CheckEntry(ImageView& v, const uint8_t* entry, uint32_t entryOffset, bool v17) {
  const uint32_t fixed = v17 ? 60 : 44;
  const uint32_t count = U32(entry + fixed - 4);
  const uint8_t* e = nullptr;
  if (!v.CheckedRecord(entryOffset, fixed + 4ull * count, "glyph table", &e)) return false;
  const char* text = nullptr;
  if (!v.CheckedText(U32(entry + 0), "asset name", &text) || !v.CheckedText(U32(entry + 4), "face name", &text)) return false;
  const uint8_t* page = nullptr;
  if (!v.CheckedRecord(U32(entry + 28), sizeof(TexturePageEntry), "texture-page entry", &page)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = U32(entry + fixed + 4ull * i);
    const uint8_t* g = nullptr;
    if (at == 0) return v.Outside("glyph (none)", 0);
    if (!v.CheckedRecord(at, 18, "glyph", &g)) return false;
    int16_t pairs;
    std::memcpy(&pairs, g + 16, 2);
    if (pairs > 0 && !v.CheckedRecord(at, 18 + 4ull * uint64_t(pairs), "glyph kerning pairs", &g)) return false;
  }
  return true;
}

}  // namespace

namespace {

// Fills a font from a checked entry; the image outlives it.
void FillFont(CFont* f, const uint8_t* image, const uint8_t* entry, bool v17) {
  f->Clear();
  const uint32_t faceAt = U32(entry + 4);
  if (faceAt) f->name = MemoryManager::StrDup(reinterpret_cast<const char*>(image + faceAt));
  if (v17) {
    f->size = std::fabs(F32(entry + 8));
  } else {
    int32_t s;
    std::memcpy(&s, entry + 8, 4);
    f->size = float(s);
  }
  f->bold = U32(entry + 12) != 0;
  f->italic = U32(entry + 16) != 0;
  const uint32_t range = U32(entry + 20);
  f->first = int32_t(range & 0xFFFF);
  if ((range >> 16) & 0xFF) f->charset = int32_t((range >> 16) & 0xFF);
  if (range >> 24) f->antialias = int32_t(range >> 24) - 1;
  f->last = int32_t(U32(entry + 24));
  const uint32_t pageAt = U32(entry + 28);
  f->pageEntry = pageAt ? reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(image + pageAt)) : nullptr;
  f->bitmapWidth = f->pageEntry ? f->pageEntry->sourceWidth : 0;
  f->bitmapHeight = f->pageEntry ? f->pageEntry->sourceHeight : 0;
  f->scaleX = F32(entry + 32);
  f->scaleY = F32(entry + 36);
  uint32_t fixed = 44;
  if (v17) {
    std::memcpy(&f->ascenderOffset, entry + 40, 4);
    std::memcpy(&f->ascender, entry + 44, 4);
    int32_t spread;
    std::memcpy(&spread, entry + 48, 4);
    f->sdfSpread = spread;
    f->sdf = spread > 0;
    std::memcpy(&f->lineHeight, entry + 52, 4);
    fixed = 60;
  } else {
    // Old entries carry none of these.
    f->sdfSpread = 0;
  }
  f->glyphCount = int32_t(U32(entry + fixed - 4));
  if (f->glyphCount > 0) {
    f->glyphs = new FontGlyph*[size_t(f->glyphCount)];
    f->ownsGlyphTable = true;
    for (int32_t i = 0; i < f->glyphCount; ++i)
      f->glyphs[i] = reinterpret_cast<FontGlyph*>(const_cast<uint8_t*>(image + U32(entry + fixed + 4ull * i)));
  }
  if (f->lineHeight == 0) {
    for (int32_t i = 0; i < f->glyphCount; ++i)
      if (f->glyphs[i]->h > f->lineHeight) f->lineHeight = f->glyphs[i]->h;
  }
}

}  // namespace

bool Font_LoadChunk(const uint8_t* image, uint32_t imageSize, const uint8_t* body, uint32_t length,
                    int formatVersion, std::string* error) {
  FontState& s = Fonts();
  Font_DeleteAll();
  ImageView v(image, imageSize, error);
  const ByteReader chunk(body, length, nullptr);
  if (!chunk.Fits(0, 4)) return v.Outside("entry count", 0);
  const uint32_t count = chunk.U32At(0);
  if (!chunk.Fits(4, uint64_t(count) * 4)) return v.Outside("entry offsets", 4);
  const bool v17 = formatVersion >= 17;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = U32(body + 4 + 4ull * i);
    if (at == 0) continue;
    v.context = "entry " + std::to_string(i);
    if (!v.InImage(at, v17 ? 60 : 44)) return v.Outside("entry", at);
    if (!CheckEntry(v, image + at, at, v17)) return false;
  }
  AssetNames_Changed();
  s.fonts.assign(count, nullptr);
  s.names.assign(count, std::string());
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = U32(body + 4 + 4ull * i);
    if (at == 0) continue;
    const uint8_t* entry = image + at;
    CFont* f = new CFont();
    FillFont(f, image, entry, v17);
    s.fonts[i] = f;
    const uint32_t nameAt = U32(entry);
    if (nameAt) s.names[i] = reinterpret_cast<const char*>(image + nameAt);
  }
  return true;
}
