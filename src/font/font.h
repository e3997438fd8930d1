// Fonts and text: the font record `CFont` with its glyph records, the font table filled by the
// data file's FONT chunk and by fonts added at run time (TrueType files through FreeType, sprite
// frames), the built-in default font, per-font glyph caches, signed-distance-field drawing, and
// the layout, measuring and drawing of UTF-8 text.
//
// Invariants: a glyph table is sorted by character; a data-file font's glyph records live in the
// loaded data file (read through a bounds-checked view at load, used in place afterwards); a font
// with cacheSlots is a TrueType font and its glyphs are in the cache exactly when x and y are not
// -1. Measuring never renders a glyph; drawing may render into a glyph cache and then flushes the
// batch before it overwrites a slot drawn in the same frame.
//
// Threading: main thread only (fonts, caches and the FreeType library are unguarded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TexturePageEntry;
struct RValue;
struct CScriptObject;

// --- glyph records ------------------------------------------------------------------------------
// One layout in memory and in the data file: 18 bytes, then kerningCount pairs.
struct __attribute__((packed)) FontKerningPair {
  int16_t preceding;
  int16_t amount;
};
struct __attribute__((packed)) FontGlyph {
  uint16_t ch;
  int16_t x, y;           // atlas position; -1 while a TrueType glyph is not cached
  int16_t w, h;           // atlas size; w is the frame index in sprite fonts
  int16_t shift;          // advance before scaleX
  int16_t offset;         // from the pen
  int16_t yoffset;        // from the line's top
  int16_t kerningCount;
  const FontKerningPair* Pairs() const {
    return reinterpret_cast<const FontKerningPair*>(reinterpret_cast<const uint8_t*>(this) + 18);
  }
};
static_assert(sizeof(FontGlyph) == 18);
static_assert(sizeof(FontKerningPair) == 4);

// --- effect settings ---------------------------------------------------------------------------------
struct FontEffectSettings {
  uint8_t enabled = 0;
  float thickness = 0;
  uint32_t coreColour = 0xFFFFFFFF;
  float coreAlpha = 1;
  uint8_t glowEnable = 0;
  float glowStart = 0;
  float glowEnd = 32;
  uint32_t glowColour = 0xFFFFFFFF;
  float glowAlpha = 1;
  uint8_t outlineEnable = 0;
  float outlineDistance = 1;
  uint32_t outlineColour = 0xFF000000;
  float outlineAlpha = 1;
  uint8_t dropShadowEnable = 0;
  float dropShadowSoftness = 0;
  float dropShadowOffsetX = 0;
  float dropShadowOffsetY = 0;
  uint32_t dropShadowColour = 0xFF000000;
  float dropShadowAlpha = 1;
};

// --- glyph cache ---------------------------------------------------------------------------------------
struct GRTexture;
struct GlyphCacheSlot {
  GlyphCacheSlot* next = nullptr;
  GlyphCacheSlot* previous = nullptr;
  FontGlyph* glyph = nullptr;
  int32_t x = 0, y = 0;  // top-left inside the padding
  uint32_t lastUsed = 0;  // the batch frame of the last cached lookup
};
struct GlyphCache {
  GlyphCacheSlot* head = nullptr;  // most recently filled
  GlyphCacheSlot* tail = nullptr;  // next to reuse
  GRTexture* texture = nullptr;
  void* face = nullptr;            // FT_Face
  int32_t textureId = -1;
  int32_t slotCount = 0;
  int32_t slotWidth = -1, slotHeight = -1;
  int32_t textureWidth = 0, textureHeight = 0;
  int32_t padX = 2, padY = 2;
  uint8_t sdf = 0;
  uint8_t textureFailed = 0;       // making the texture failed (reported once)
};
// Sets the cache's size and face. The texture itself (all transparent white) is made on first use
// by GlyphCache_Texture: a font that is only measured costs no pixel block.
void GlyphCache_Init(GlyphCache* cache, int width, int height, void* face);
GRTexture* GlyphCache_Texture(GlyphCache* cache);
void GlyphCache_Clear(GlyphCache* cache);
void GlyphCache_Release(GlyphCache* cache);
void GlyphCache_UnlinkAll(GlyphCache* cache);

// --- the font record ---------------------------------------------------------------------------------------
class CFont {
 public:
  CFont();
  virtual ~CFont();
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;

  void Clear();
  // The glyph of code point ch (U+25AF for a missing one); with cache on, a TrueType glyph is
  // first rendered into the glyph cache.
  FontGlyph* CacheGlyph(uint32_t ch, bool cache) {
    FontGlyph* g = FindGlyph(ch);
    if (!g || !cache || !IsTrueType()) return g;
    return CacheInto(g);
  }
  // CacheGlyph with caching off: never renders.
  FontGlyph* FindGlyph(uint32_t ch) {
    if (ch < kDirectGlyphs) return DirectGlyphs()[ch];
    return FindGlyphSlow(ch);
  }
  // FindGlyph's answers for code points 0 to kDirectGlyphs - 1, for loops over many glyphs.
  static constexpr uint32_t kDirectGlyphs = 256;
  FontGlyph* const* DirectGlyphs() {
    if (directGlyphs && directFor == glyphs && directCount == glyphCount) return directGlyphs;
    return BuildDirectGlyphs();
  }
  int32_t GetGlyphShift(uint32_t ch);
  void CreateBitmapTexture();
  void FreeTexture();
  bool IsTrueType() const { return cacheSlots != nullptr; }
  // The texture glyphs draw from: the page entry's, else the own texture (a TrueType font's glyph
  // cache texture is made here on first call); -1 when none.
  int32_t DrawTexture();

  // TrueType (fonts added at run time).
  bool CreateTrueType(const char* fileName, bool bold, bool italic, int32_t first, int32_t last, float size);
  bool LoadTrueType();
  // From a file image already in memory (takes a copy).
  bool LoadTrueTypeFromMemory(const uint8_t* data, uint32_t size);
  // Sprite fonts.
  bool CreateFromSprite(int32_t sprite, const char* map, int32_t proportional, int32_t separation);

  // SDF switches of TrueType fonts; effects from and to script structs.
  bool SetSDF(bool on);
  void SetSDFSpread(int32_t spread);
  void SetEffectsFromStruct(CScriptObject* object);
  void GetEffectsStruct(RValue* result);

  char* name = nullptr;
  TexturePageEntry* pageEntry = nullptr;
  int32_t bitmapSize = 0;
  uint8_t* bitmap = nullptr;
  FontGlyph** glyphs = nullptr;
  uint8_t* fileData = nullptr;
  GlyphCache glyphCache;
  GlyphCacheSlot** cacheSlots = nullptr;
  uint32_t fileSize = 0;
  float size = 12;
  int32_t ascenderOffset = 0;
  int32_t ascender = 0;
  int32_t sdfSpread = 8;
  FontEffectSettings effects;
  int32_t charset = 0;
  int32_t antialias = 0;
  int32_t first = 32;
  int32_t last = 128;
  int32_t spriteIndex = -1;
  int32_t bitmapWidth = 0;
  int32_t bitmapHeight = 0;
  int32_t lineHeight = 0;
  int32_t textureId = -1;
  int32_t glyphCount = 0;
  float scaleX = 1, scaleY = 1;
  uint8_t bold = 0, italic = 0;
  uint8_t valid = 1;
  uint8_t sdf = 0;

 private:
  FontGlyph* Lookup(uint32_t ch) const;
  FontGlyph* FindGlyphSlow(uint32_t ch);
  FontGlyph* const* BuildDirectGlyphs();
  FontGlyph* CacheInto(FontGlyph* glyph);
  GRTexture* CacheTexture();
  void FreeGlyphs();
  // Text is mostly Latin: the low code points answer from a table made on first lookup (and made
  // again whenever the glyph table it came from is replaced), not from a binary search.
  FontGlyph** directGlyphs = nullptr;         // kDirectGlyphs lookups, fallback already applied
  FontGlyph* const* directFor = nullptr;      // the glyph table they were made from
  int32_t directCount = 0;

 public:
  uint8_t* ownedGlyphs = nullptr;  // the records when the font owns them (sprite and TrueType fonts)
  bool ownsGlyphTable = false;     // glyphs was allocated with new[]
};

// --- the font table ------------------------------------------------------------------------------------------
// Reads the FONT chunk body. Every offset is from the start of `image` (the loaded data file,
// which outlives the fonts). False, with `error` naming the entry, when an offset, count, name or
// page entry lies outside the image; the table is then left empty.
bool Font_LoadChunk(const uint8_t* image, uint32_t imageSize, const uint8_t* body, uint32_t length,
                    int formatVersion, std::string* error);
bool Font_Exists(int32_t index);
CFont* Font_Get(int32_t index);  // null for an invalid index or empty slot
const char* Font_GetName(int32_t index);  // "<undefined>" when none
int32_t Font_FindByName(const char* name);
void Font_ListIds(std::vector<int32_t>* out);
int32_t Font_Delete(int32_t index);
int32_t Font_Count();
// Appends a font (the table takes it); its index, or -1 (the font destroyed) when not valid.
int32_t Font_Append(CFont* font);
void Font_DeleteAll();

void Font_SetCurrent(int32_t index);
int32_t Font_GetCurrent();
CFont* Font_SelectForDrawing();
CFont* Font_InUse();
void Font_CreateDefault();
CFont* Font_Default();
// Destroys every font and the default font (runner shutdown; tests between runs).
void Font_Shutdown();

// FreeType: one library per process (made on first call, freed at exit). Reads the default SDF
// spread and empties the font table; called before the chunk walk.
void Font_InitFreeType();
int32_t Font_DefaultSDFSpread();
int32_t Font_AddTrueType(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last);
bool Font_SystemFontExists(const char* name);
uint8_t* Font_ReadSystemFont(const char* name, uint32_t* sizeOut);  // MemoryManager block

// Sprite fonts.
int32_t Font_AddSprite(int32_t sprite, int32_t first, int32_t proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* map, int32_t proportional, int32_t separation);
int32_t Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t first, int32_t proportional, int32_t separation);
int32_t Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* map, int32_t proportional,
                              int32_t separation);

// What fonts need of the sprite table (filled by the sprite folder; until then no sprite exists).
struct FontSpriteHooks {
  bool (*exists)(int32_t sprite) = nullptr;  // in the table, slot not empty, first frame has a page entry
  const char* (*name)(int32_t sprite) = nullptr;
  int32_t (*frameCount)(int32_t sprite) = nullptr;
  void (*size)(int32_t sprite, int32_t* width, int32_t* height) = nullptr;
  void (*origin)(int32_t sprite, int32_t* xorigin, int32_t* yorigin) = nullptr;
  // Horizontal bounds of a frame's visible part (left, right), for proportional fonts.
  void (*frameBounds)(int32_t sprite, int32_t frame, float* left, float* right) = nullptr;
  // CSprite::Draw: the frame's origin at (x, y).
  void (*draw)(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale, float angle,
               uint32_t colour, float alpha) = nullptr;
  // CSprite::DrawGeneral of the whole frame with its top-left at (x, y).
  void (*drawGeneral)(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale, float angle,
                      uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) = nullptr;
};
void Font_SetSpriteHooks(const FontSpriteHooks& hooks);

// Settings: font_add's antialias switch. The glyph-cache size is the font_texture_page_size
// variable's (Draw_State().fontTexturePageSize).
struct FontSettings {
  bool addAntialias = true;
};
FontSettings& Font_Settings();

// --- SDF -----------------------------------------------------------------------------------------------
// What the SDF draws need to know of the script's shader: none is current until filled. The three
// SDF shaders are the game's of those names where they build here, else our own GLSL versions.
struct FontShaderHooks {
  bool (*scriptShaderSet)() = nullptr;  // a script shader is current
};
void Font_SetShaderHooks(const FontShaderHooks& hooks);
void Font_InitSDFShaders();
void Font_BeginSDF(bool shadowPass, const FontEffectSettings* settings);
void Font_EndSDF();

// --- text layout and measuring ------------------------------------------------------------------------
struct TextLine {
  TextLine* next = nullptr;
  uint32_t* text = nullptr;
  float x = 0, y = 0;
  float wordSpacing = 0;
  float width = 0;
  uint8_t paragraphEnd = 0;
  int32_t words = 0;
};
struct TextLineList {
  TextLine* first = nullptr;
  TextLine* last = nullptr;
  int32_t count = 0;
  uint32_t* text = nullptr;  // the decoded text (in `decoded`)
  std::vector<uint32_t> decoded;  // kept when the list is emptied, like the blocks
  // Lines are carved from blocks that the list keeps when it is emptied, so a list built again
  // (every frame, for a text element) allocates nothing new.
  std::vector<std::unique_ptr<TextLine[]>> blocks;
  size_t block = 0;     // the block lines are taken from
  int32_t used = 0;     // lines taken from it
  TextLineList() = default;
  ~TextLineList();
  TextLineList(const TextLineList&) = delete;
  TextLineList& operator=(const TextLineList&) = delete;
};

// Decodes UTF-8 into a new buffer of count + 1 code points (0 at the end); never reads past the
// text's NUL, even inside a sequence.
uint32_t* Text_DecodeUTF8(const char* text, int32_t* count);
void Text_SplitLines(const char* text, int32_t wrapWidth, TextLineList* list);
void Text_FreeLines(TextLineList* list);
bool Text_IsSpace(uint32_t cp);
int32_t TextLine_WidthInt(CFont* font, const uint32_t* text, float spacing);
float TextLine_WidthPrefix(const uint32_t* text, int32_t n, float spacing);
int32_t GR_Text_Width(const char* text, int32_t separation, int32_t wrapWidth);
int32_t GR_Text_Height(const char* text, int32_t separation, int32_t wrapWidth);
void TextLayout_Build(const char* text, TextLineList* list, float boxWidth, float boxHeight, int32_t align,
                      bool wrap, float* outWidth, float* outHeight, float charSpacing, float lineSpacing,
                      float paragraphSpacing);
TextLine* TextLine_New(TextLineList* list, uint32_t* text, int32_t words, float x, float y, float width,
                       float wordSpacing);

// --- text drawing ------------------------------------------------------------------------------------------
// Alignment read by the draws (draw_set_halign / draw_set_valign).
void Text_SetHAlign(int32_t align);  // 0 left, 1 centre, 2 right
void Text_SetVAlign(int32_t align);  // 0 top, 1 middle, 2 bottom
int32_t Text_GetHAlign();
int32_t Text_GetVAlign();

void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth);
void GR_Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                             float xscale, float yscale, float angle);
void GR_Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void GR_Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                                   uint32_t c3, uint32_t c4, float alpha);
void TextLine_DrawEx(CFont* font, const uint32_t* line, uint32_t colour, const FontEffectSettings* effects,
                     int32_t flags, float x, float y, float alpha, float charSpacing, float wordSpacing);
void TextLayout_Draw(const TextLineList* list, const FontEffectSettings* effects, int32_t flags, float x, float y,
                     float charSpacing);
