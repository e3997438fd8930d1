// The texture table: every texture the engine draws (data-file pages, surfaces, run-time images,
// the white pixel) has a small integer id naming a TextureEntry that pairs it with its device
// texture and the sizes drawing needs. Slots are never removed: freeing a run-time texture only
// clears inUse so the next allocation reuses the id; data-file pages keep their slot for a reload.
//
// A texture may be in the table without being resident (a page of a dynamic group whose file is
// not loaded yet). Texture_Get hides that from drawing: it asks the load manager for the page and
// meanwhile lends the device texture of a fallback image (shared = 1), or answers null when no
// fallback is resident.
//
// Texture-page entries (22-byte records of the data file, used in place) are handed to scripts as
// handles from a registry of known entries, never as addresses: a script number that is neither a
// texture id nor an issued handle names nothing.
//
// Threading: main thread only. The load manager's request lists are shared with its jobs under
// its own lock (texture_loader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GRTexture;
class CBitmap32;

struct TextureEntry {
  GRTexture* device = nullptr;  // null while not resident
  uint16_t width = 0, height = 0;              // logical size
  float texelWidth = 1.0f, texelHeight = 1.0f;  // 1 / device size
  uint16_t deviceWidth = 0, deviceHeight = 0;
  uint32_t mipLevels = 0;
  int32_t pageIndex = -1;       // data-file page, -1 for run-time textures
  uint32_t groupFileIndex = 0;  // the page's number among its group's external files
  int32_t groupIndex = -1;
  int32_t loadError = 0;        // -1 after a failed read of the page's file
  uint8_t inUse = 0;
  uint8_t shared = 0;           // device is a lent fallback, never freed through this entry
  uint8_t alwaysOnDemand = 0;   // an engine ("__RK__") group's page: loads on demand always
};

// The data file's 22-byte record, little-endian signed 16-bit fields. Records sit at any offset
// inside the data file, hence packed.
struct __attribute__((packed)) TexturePageEntry {
  int16_t sourceX, sourceY, sourceWidth, sourceHeight;
  int16_t offsetX, offsetY, cropWidth, cropHeight;
  int16_t frameWidth, frameHeight;
  int16_t texture;  // page index in the file; the texture id once the pages exist
};
static_assert(sizeof(TexturePageEntry) == 22);

// --- table ------------------------------------------------------------------------------------------
int32_t Texture_AllocSlot();
int32_t Texture_Count();
TextureEntry* Texture_Entry(int32_t id);  // the record of any slot (null out of range), no loading
void Texture_Free(int32_t id);
void Texture_FreeAll();
void Texture_DeleteAllRecords();
void Texture_FlushAllDevice(bool all);

// --- creation (each answers the new id, -1 on failure) -----------------------------------------------
int32_t Texture_CreateFromImage(const uint8_t* blob, uint32_t size);
int32_t Texture_CreateFromBuffer(int w, int h, const uint8_t* data, uint32_t size, int format);
int32_t Texture_CreateFromPixels(const CBitmap32* bitmap);
int32_t Texture_CreateFromAlpha(int w, int h, const uint8_t* alphaMap);
int32_t Texture_CreateRenderTarget(int w, int h, bool renderTarget, bool extra, int format);
int32_t Texture_AdoptDevice(GRTexture* device, int w, int h);
// A data-file page; with no blob a page waiting for its external file (sizes 1).
int32_t Texture_CreatePage(const uint8_t* blob, uint32_t size);

// True when an encoded blob's kind is known and its header reads (a texture can be made from it).
bool Texture_BlobReadable(const uint8_t* blob, uint32_t size);

// --- access ---------------------------------------------------------------------------------------------
bool Texture_EnsureLoaded(int32_t id, bool reportTrue, bool request, bool immediate, bool viaGroup);
TextureEntry* Texture_GetSlow(int32_t id, bool reportTrue, bool request, bool immediate, bool viaGroup);
// The record to draw with, or null. Drawing calls Texture_Get(id): resident textures take the
// inline path (no lock, no call).
inline TextureEntry* Texture_Get(int32_t id, bool reportTrue = false, bool request = false,
                                 bool immediate = false, bool viaGroup = true);
TextureEntry* Texture_GetIfResident(int32_t id);
GRTexture* Texture_GetDevice(int32_t id);  // the owned device texture; null when missing or lent
bool Texture_IsResident(int32_t id);
void Texture_BindToCurrentStage(int32_t id);
void Texture_SetCurrentStage(int stage);
bool Texture_UpdatePixels(int32_t id, const void* pixels, size_t size);
float Texture_GetUVWidth(int64_t value);
float Texture_GetUVHeight(int64_t value);

// --- texture-page entry handles -----------------------------------------------------------------------
// Handles are kPageEntryHandleBase + registry index: above any texture id a game can reach and
// above 16,384, so the old rule "a big number is an entry" still sorts values the same way.
constexpr int64_t kPageEntryHandleBase = 0x40000000;
int64_t TexturePageEntry_Handle(TexturePageEntry* entry);  // registers on first use; -1 for null
TexturePageEntry* TexturePageEntry_FromHandle(int64_t handle);  // null unless issued
void TexturePageEntry_ForgetAll();

// --- embedded images (the EMBI chunk's table; the runner's chunk walk fills it) ----------------------------
void EmbeddedImages_Clear();
void EmbeddedImages_Add(const char* name, TexturePageEntry* entry);
// The first image whose name contains `text` (case-sensitive), or null.
TexturePageEntry* EmbeddedImages_Find(const char* text);
void Texture_FindFallback();  // the image named like "fallbacktexture", or none
TexturePageEntry* Texture_FallbackImage();

// --- the fallback sprite's first page (sprites live elsewhere) ------------------------------------------
// Answers the texture id of a sprite's first frame, -1 when the sprite does not exist.
using SpriteFirstTextureFn = int32_t (*)(int32_t sprite);
void Texture_SetSpriteLookup(SpriteFirstTextureFn fn);

// ---------------------------------------------------------------------------------------------------------
namespace texture_table_detail {
struct Table {
  TextureEntry** entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;  // entries allocated
};
// The one table (texture_table.cpp fills it); constant-initialised, so the inline fast path reads
// it with no guard and no call.
inline Table& Slots() {
  static constinit Table table;
  return table;
}
}  // namespace texture_table_detail

inline TextureEntry* Texture_Get(int32_t id, bool reportTrue, bool request, bool immediate, bool viaGroup) {
  const texture_table_detail::Table& t = texture_table_detail::Slots();
  if (static_cast<uint32_t>(id) < static_cast<uint32_t>(t.count)) {
    TextureEntry* e = t.entries[id];
    if (e && e->inUse && e->device && !e->shared) return e;
  }
  return Texture_GetSlow(id, reportTrue, request, immediate, viaGroup);
}
