// Sprite fonts: frame i of a sprite draws the i-th character of a map, placed monospaced or by
// the frame's visible part. The sprite table is reached through FontSpriteHooks.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "font/font_internal.h"

// Builds fonts whose glyphs are the frames of a sprite. The hooks stored here come first: without
// them no sprite counts as usable. CFont::CreateFromSprite decodes the character map, pairs
// characters with frames and leaves a glyph table sorted by code; the add and replace functions
// wrap it and put the font in the shared list. The forms that take a first character build the map
// themselves and go through the Ext forms.
void Font_SetSpriteHooks(const FontSpriteHooks& hooks) { Fonts().sprites = hooks; }

namespace {

// Three hooks are required; name and frameBounds are optional and tested where they are used.
bool SpriteUsable(int32_t sprite) {
  const FontSpriteHooks& h = Fonts().sprites;
  return h.exists && h.frameCount && h.size && h.exists(sprite);
}

// The UTF-8 map of `count` consecutive code points from `first`.
std::string ConsecutiveMap(int32_t first, int32_t count) {
  std::string out;
  char buffer[8];
  for (int32_t i = 0; i < count; ++i) {
    char* p = buffer;
    // Moves p past the bytes it writes, so p - buffer is the length of the character.
    utf8_add_char(p, uint32_t(first + i));
    out.append(buffer, size_t(p - buffer));
  }
  return out;
}

}  // namespace

bool CFont::CreateFromSprite(int32_t sprite, const char* map, int32_t proportional, int32_t separation) {
  // Runs before the sprite is checked, so a failed call leaves the font emptied, not as it was.
  Clear();
  if (!SpriteUsable(sprite)) {
    valid = 0;
    return false;
  }
  const FontSpriteHooks& h = Fonts().sprites;
  spriteIndex = sprite;
  const char* spriteName = h.name ? h.name(sprite) : nullptr;
  name = MemoryManager::StrDup(spriteName ? spriteName : "");
  int32_t width = 0, height = 0;
  h.size(sprite, &width, &height);
  const int32_t frames = std::max(h.frameCount(sprite), 0);

  int32_t mapLength = 0;
  uint32_t* decoded = Text_DecodeUTF8(map ? map : "", &mapLength);
  bool hasSpace = false;
  for (int32_t i = 0; i < mapLength; ++i) {
    // Glyph codes are 16 bits wide, so higher code points are cut: 0x1F600 becomes 0xF600.
    decoded[i] &= 0xFFFF;
    if (decoded[i] == 32) hasSpace = true;
  }
  // Characters beyond the last frame get no glyph, and frames beyond the map go unused.
  int32_t count = std::min(mapLength, frames);
  const bool appended = !hasSpace;
  std::vector<uint16_t> chars(decoded, decoded + count);
  delete[] decoded;
  // This space has no frame behind it; the draw code skips spaces and uses only their advance.
  if (appended) {
    chars.push_back(32);
    ++count;
  }

  // One block holds the glyphs and the table points into it, so sorting moves pointers only.
  ownedGlyphs = new uint8_t[size_t(count) * sizeof(FontGlyph)];
  glyphs = new FontGlyph*[size_t(count)];
  ownsGlyphTable = true;
  glyphCount = count;
  int32_t widest = -999;
  for (int32_t i = 0; i < count; ++i) {
    float left = 0, right = float(width);
    // Proportional fonts use the visible part. Bounds 3 to 11 with separation 2 give an advance of
    // 10 and an offset of -3; otherwise the full sprite width counts.
    if (i < frames && proportional == 1 && h.frameBounds) h.frameBounds(sprite, i, &left, &right);
    // The w field carries the frame number, not a width; the text draws pass it to the sprite
    // hook.
    FontGlyph g{chars[size_t(i)], 0, 0, int16_t(i), int16_t(height), int16_t(int32_t(right - left + float(separation))),
                int16_t(int32_t(-left)), 0, 0};
    if (g.ch != 32) widest = std::max(widest, int32_t(g.shift));
    glyphs[i] = reinterpret_cast<FontGlyph*>(ownedGlyphs + size_t(i) * sizeof(FontGlyph));
    std::memcpy(glyphs[i], &g, sizeof g);
  }
  // Must precede the sort, while the added space is still the last entry.
  if (appended) glyphs[count - 1]->shift = int16_t(widest);
  std::stable_sort(glyphs, glyphs + count, [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
  first = count > 0 ? glyphs[0]->ch : 0;
  last = first + count;
  lineHeight = height;
  return true;
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* map, int32_t proportional, int32_t separation) {
  auto* f = new CFont();
  f->CreateFromSprite(sprite, map, proportional, separation);
  return Font_Append(f);
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, int32_t proportional, int32_t separation) {
  // The map gets one character per frame: first 48 and 10 frames give "0123456789".
  const int32_t frames = SpriteUsable(sprite) ? Fonts().sprites.frameCount(sprite) : 0;
  return Font_AddSpriteExt(sprite, ConsecutiveMap(first, frames).c_str(), proportional, separation);
}

int32_t Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* map, int32_t proportional,
                              int32_t separation) {
  FontState& s = Fonts();
  if (font < 0 || size_t(font) >= s.fonts.size()) return 0;
  auto* f = new CFont();
  f->CreateFromSprite(sprite, map, proportional, separation);
  // The new font is built before the old one is touched, so a failure leaves the slot as it was.
  if (!f->valid) {
    delete f;
    return 0;
  }
  // inUse must not keep pointing at the font about to be deleted.
  if (s.inUse == s.fonts[size_t(font)]) s.inUse = nullptr;
  delete s.fonts[size_t(font)];
  s.fonts[size_t(font)] = f;
  return 1;
}

int32_t Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t first, int32_t proportional, int32_t separation) {
  const int32_t frames = SpriteUsable(sprite) ? Fonts().sprites.frameCount(sprite) : 0;
  return Font_ReplaceSpriteExt(font, sprite, ConsecutiveMap(first, frames).c_str(), proportional, separation);
}
