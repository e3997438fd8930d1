// The background table, the BGND chunk reader and the background record.
#include "sprite/background/background.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "core/asset_names.h"
#include "core/byte_reader.h"
#include "core/error_hook.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "gfx/bitmap.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/surface.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"
#include "image/bitmap.h"
#include "image/image.h"

namespace {

// Slot i of both vectors belongs to background index i. Background_Load sizes them from the
// chunk's count, and lookups treat a null record as no background, even where a name is still
// held.
struct BackgroundTable {
  std::vector<std::unique_ptr<CBackground>> records;  // null: empty slot
  std::vector<std::unique_ptr<char[]>> names;         // kept across FreeRecords for the next load
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
BackgroundTable& T() {
  static BackgroundTable t;
  return t;
}

constexpr uint32_t kEntryHeader = 24;   // up to the tile-set version
constexpr uint32_t kEntryTiles = 64;    // with the tile fields
// Tile and frame counts above this are not a real tile set and would overflow the id array's size.
constexpr uint32_t kMaxTileIds = 1u << 26;

// Allocated with new[] to match the delete[] of the unique_ptr<char[]> that takes it over; n + 1
// includes the terminator.
char* CopyName(const char* text) {
  const size_t n = std::strlen(text);
  char* out = new char[n + 1];
  std::memcpy(out, text, n + 1);
  return out;
}

// Fills `b` from the entry at `at`; false (the reader failed, naming the field) when it does not fit.
bool ReadEntry(CBackground* b, ByteReader& img, uint32_t at, uint32_t index, const char** name) {
  const uint8_t* base = img.Image();
  if (!img.InImage(at, kEntryHeader)) return img.Fail("entry %u at 0x%x lies outside the file", index, at);
  uint32_t w[6];
  // Copied out as a block, so the entry's offset need not be aligned.
  std::memcpy(w, base + at, sizeof w);
  const uint32_t nameAt = w[0];
  *name = img.TextAt(nameAt);
  if (*name == nullptr) return img.Fail("entry %u: name at 0x%x lies outside the file", index, nameAt);
  b->transparent = w[1] != 0;
  b->smooth = w[2] != 0;
  b->preload = w[3] != 0;
  const uint32_t entryAt = w[4];
  if (entryAt != 0) {
    if (!img.InImage(entryAt, sizeof(TexturePageEntry)))
      return img.Fail("entry %u: page entry at 0x%x lies outside the file", index, entryAt);
    // Points straight into the file image instead of copying. `ownsEntry` stays false so that Free
    // does not delete it, and the image must stay in memory as long as the record uses the entry.
    b->pageEntry = reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(base + entryAt));
    b->width = b->pageEntry->frameWidth;
    b->height = b->pageEntry->frameHeight;
  }
  // Entries with a version below 2 end after the 24-byte header, so the tile fields are neither
  // checked nor read.
  if (int32_t(w[5]) < 2) return true;
  if (!img.InImage(at, kEntryTiles)) return img.Fail("entry %u: tile fields lie outside the file", index);
  int32_t t[8];
  std::memcpy(t, base + at + 24, sizeof t);
  b->tileWidth = t[0];
  b->tileHeight = t[1];
  b->hSeparator = t[2];
  b->vSeparator = t[3];
  b->tileColumns = t[4];
  b->frameCount = t[5];
  b->tileCount = t[6];
  b->collisionSprite = t[7];
  // The eight ints fill offsets 24 to 55, so this 8-byte value sits at 56 and ends at 64, where
  // the tile ids begin.
  std::memcpy(&b->frameLength, base + at + 56, 8);
  // Must come before the unsigned casts below, which would turn -1 into 4294967295.
  if (b->frameCount < 0 || b->tileCount < 0)
    return img.Fail("entry %u: tile count %d x frame count %d is not usable", index, b->tileCount, b->frameCount);
  // One id per tile and frame: 16 tiles with 4 frames make 64 ids, or 256 bytes from offset 64 of
  // the entry.
  const uint64_t ids = uint64_t(uint32_t(b->tileCount)) * uint64_t(uint32_t(b->frameCount));
  if (ids > kMaxTileIds || !img.InImage(uint64_t(at) + kEntryTiles, ids * 4))
    return img.Fail("entry %u: tile ids (%llu) lie outside the file", index, (unsigned long long)ids);
  b->ownTileIds.resize(size_t(ids));
  if (ids) std::memcpy(b->ownTileIds.data(), base + at + kEntryTiles, size_t(ids) * 4);
  // Points into the vector's storage, so it has to be set again after anything that resizes
  // `ownTileIds`.
  b->tileIds = b->ownTileIds.data();
  return true;
}

}  // namespace

// --- record ---------------------------------------------------------------------------------------

CBackground::CBackground() { Free(); }

CBackground::~CBackground() { Free(); }

// Shared by the constructor, the destructor and each path that refills a background. As the
// constructor runs it too, `bitmap`, `ownsEntry`, `pageEntry` and `texture` need initial values
// before its body starts.
void CBackground::Free() {
  delete bitmap;
  bitmap = nullptr;
  width = height = 0;
  transparent = smooth = preload = false;
  collisionSprite = -1;
  // An entry that is not owned lies in the data-file image or is shared with it, so only the
  // pointer is dropped.
  if (ownsEntry) delete pageEntry;
  ownsEntry = false;
  pageEntry = nullptr;
  FreeTexture();
  tileWidth = tileHeight = 0;
  hSeparator = vSeparator = 0;
  tileColumns = 0;
}

void CBackground::FreeTexture() {
  // An id beyond the texture table's current end is forgotten without a call to Texture_Free.
  if (texture >= 0 && texture < Texture_Count()) Texture_Free(texture);
  texture = -1;
}

// Replaces the background's own texture with one made from `bitmap`. Without a bitmap the id
// becomes -1, the normal case for a background drawn through the data file's page entry.
void CBackground::CreateTexture() {
  FreeTexture();
  texture = bitmap ? Texture_CreateFromPixels(bitmap) : -1;
  if (preload && texture >= 0 && Texture_EnsureLoaded(texture, false, false, false, true)) Texture_Get(texture);
}

// Gives a background with a bitmap an entry covering all of it: source, crop and frame are the
// same size and the offsets are zero. An entry from the data file is left alone. Run it after
// CreateTexture, because the entry stores the texture id.
void CBackground::BuildPageEntry() {
  if (pageEntry && !ownsEntry) return;
  if (ownsEntry) delete pageEntry;
  pageEntry = nullptr;
  ownsEntry = false;
  // Nothing to size an entry from: the background stays without one.
  if (!bitmap) return;
  auto* e = new TexturePageEntry{};
  e->sourceWidth = e->cropWidth = e->frameWidth = int16_t(bitmap->width);
  e->sourceHeight = e->cropHeight = e->frameHeight = int16_t(bitmap->height);
  e->texture = int16_t(texture);
  pageEntry = e;
  ownsEntry = true;
}

bool CBackground::CreateFromImage(IBitmap* image, bool transparentFlag, bool smoothFlag, bool preloadFlag,
                                  bool image32) {
  if (!image) return false;
  // Has to come before the assignments below, since Free resets the flags and the size.
  Free();
  transparent = transparentFlag;
  smooth = smoothFlag;
  preload = preloadFlag;
  width = image->GetWidth();
  height = image->GetHeight();
  const int32_t maxSide = Graphics_Device().maxTextureSize;
  IBitmap* source = image;
  TBitmap* placeholder = nullptr;
  // An image too large for the device is replaced by a red one with each side cut to the limit:
  // with a limit of 4096, 5000 x 300 becomes 4096 x 300. If the red image cannot be made, `source`
  // stays the given image.
  if (width > maxSide || height > maxSide) {
    DebugOutputConsole()->Output(
        "Error creating background: image width or height exceeds maximum texture size of %d\n", maxSide);
    width = std::min(width, maxSide);
    height = std::min(height, maxSide);
    // CreateFilled takes 0xRRGGBB: opaque red.
    CBitmap32* red = CBitmap32::CreateFilled(width, height, 0xFF0000u);
    placeholder = red ? red->ToImage() : nullptr;
    delete red;
    if (placeholder) source = placeholder;
  }
  delete bitmap;
  bitmap = image32 ? CBitmap32::CreateFromImage32(source, transparent, smooth)
                   : CBitmap32::CreateFromImage(source, transparent, smooth);
  // Only now, because the bitmap above may have been made from it.
  delete placeholder;
  CreateTexture();
  BuildPageEntry();
  return true;
}

// Wraps raw pixels in an image for CreateFromImage. The pixels stay the caller's to free, and
// `data` is declared before `image` so that it is destroyed after it.
bool CBackground::CreateFromPixels(const uint8_t* pixels, int32_t w, int32_t h, bool transparentFlag,
                                   bool smoothFlag, bool preloadFlag, bool image32) {
  if (!pixels || w <= 0 || h <= 0) return false;
  std::unique_ptr<TImageData> data(TImageData::Create(pixels, w, h));
  std::unique_ptr<TBitmap> image(data ? data->CreateBitmap(0) : nullptr);
  if (!image) return false;
  return CreateFromImage(image.get(), transparentFlag, smoothFlag, preloadFlag, image32);
}

bool CBackground::LoadFromPNG(const uint8_t* data, uint32_t size, bool t, bool s, bool p, bool image32) {
  // Kept alive until CreateFromPixels has used the pixels, which are not freed here, unlike those
  // from ReadJPEG and ReadGIF.
  PNGScope scope;
  int w = 0, h = 0;
  const uint8_t* pixels = ReadPNG(data, size, &w, &h, false);
  if (!pixels) return false;
  return CreateFromPixels(pixels, w, h, t, s, p, image32);
}

bool CBackground::LoadFromJPEG(const uint8_t* data, uint32_t size, bool t, bool s, bool p, bool image32) {
  int w = 0, h = 0;
  uint8_t* pixels = ReadJPEG(data, size, &w, &h);
  if (!pixels) return false;
  const bool ok = CreateFromPixels(pixels, w, h, t, s, p, image32);
  MemoryManager::Free(pixels);
  return ok;
}

bool CBackground::LoadFromGIF(const uint8_t* data, uint32_t size, bool t, bool s, bool p, bool image32) {
  int w = 0, h = 0;
  uint8_t* pixels = ReadGIF(data, size, &w, &h, nullptr, false);
  if (!pixels) return false;
  const bool ok = CreateFromPixels(pixels, w, h, t, s, p, image32);
  MemoryManager::Free(pixels);
  return ok;
}

// Picks the decoder by the leading bytes, not by the name, which serves only the message. The size
// is tested before the bytes are read, and null or unrecognised data ends in the message and
// false.
bool CBackground::LoadFromMemory(const char* name, const uint8_t* data, uint32_t size, bool t, bool s, bool p,
                                 bool image32) {
  bool ok = false;
  if (data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    ok = LoadFromJPEG(data, size, t, s, p, image32);
  if (!ok && data && size >= 4 && std::memcmp(data, "GIF8", 4) == 0) ok = LoadFromGIF(data, size, t, s, p, image32);
  if (!ok && data && size >= 4 && data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0)
    ok = LoadFromPNG(data, size, t, s, p, image32);
  if (!ok) DebugOutputConsole()->Output("Failed to decode background data in %s\n", name ? name : "");
  return ok;
}

bool CBackground::LoadFromFile(const char* fileName, bool t, bool s, bool p, bool image32) {
  FreeTexture();
  char path[4096];
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  // The name functions answer 0 on success. The bundle is tried only when the save area has no
  // such file; a save file that exists but cannot be read does not fall back to it.
  if (LoadSave_GetSaveFileName(path, sizeof path, fileName) == 0 && LoadSave_FileExists(path)) {
    bytes = LoadSave_ReadFile(path, &size);
  } else if (LoadSave_GetBundleFileName(path, sizeof path, fileName) == 0 && LoadSave_FileExists(path)) {
    bytes = LoadSave_ReadFile(path, &size);
  }
  if (bytes) {
    LoadFromMemory(fileName, bytes, size, t, s, p, image32);
    MemoryManager::Free(bytes);
  }
  return true;
}

void CBackground::Assign(const CBackground& other) {
  // Free would otherwise wipe the very record being copied.
  if (&other == this) return;
  Free();
  width = other.width;
  height = other.height;
  transparent = other.transparent;
  smooth = other.smooth;
  preload = other.preload;
  // A data-file entry can be shared by pointer because neither record deletes it. An owned one is
  // rebuilt from the copied bitmap instead, otherwise both records would delete the same entry.
  const bool shared = other.pageEntry && !other.ownsEntry;
  if (shared) pageEntry = other.pageEntry;
  if (other.bitmap) bitmap = CBitmap32::CreateCopy(*other.bitmap);
  CreateTexture();
  if (!shared) BuildPageEntry();
}

bool CBackground::DrawGeneral(int32_t c1, int32_t c2, int32_t c3, int32_t c4, float left, float top, float w,
                              float h, float x, float y, float xscale, float yscale, float angle, float alpha) {
  // The angle arrives in degrees and both draw calls take radians: 90 becomes about 1.5708.
  const float radians = angle * 3.1415927f / 180.0f;
  if (pageEntry)
    return TexturePageEntry_DrawGeneral(pageEntry, c1, c2, c3, c4, left, top, w, h, x, y, xscale, yscale, radians,
                                        alpha);
  return Texture_DrawGeneral(texture, c1, c2, c3, c4, left, top, w, h, x, y, xscale, yscale, radians, alpha);
}

// Reads the background's area back from its texture page into a bitmap of its own, then moves the
// background onto a texture and entry built from that. False also means that a bitmap was already
// there, so it does not always signal an error.
bool CBackground::GenerateBitmapData() {
  if (bitmap) return false;
  // An entry without a page entry has no texture to read back.
  if (!pageEntry) return false;
  TextureEntry* t = Texture_Get(pageEntry->texture);
  if (!t) {
    Core_RuntimeError("GenerateBitmapData() - texture not found");
    return false;
  }
  if (!t->device || t->shared) {
    Core_RuntimeError("GenerateBitmapData() - texture not loaded");
    return false;
  }
  if (t->device->format != 6) {
    Core_RuntimeError("GenerateBitmapData() - can't use texture with format %s, must be %s",
                      Surface_FormatName(t->device->format), "surface_rgba8unorm");
    return false;
  }
  const TexturePageEntry e = *pageEntry;
  if (e.sourceWidth <= 0 || e.sourceHeight <= 0) return false;
  uint8_t* read = Graphics_ReadPixels(t->device, e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight);
  if (!read) return false;
  // A source wider than its crop would give scale 0 and a division by it.
  int32_t scale = int32_t(float(e.cropWidth) / float(e.sourceWidth));
  if (scale < 1) scale = 1;
  // The bitmap is made at the page's resolution: a 32-wide source with a 64-wide crop gives scale
  // 2, so a 128-wide frame needs a 64-wide bitmap.
  const int32_t bw = e.frameWidth / scale, bh = e.frameHeight / scale;
  if (bw <= 0 || bh <= 0) {
    MemoryManager::Free(read);
    return false;
  }
  std::unique_ptr<TBitmap> image(TBitmap::Create());
  image->SetFormat(7);
  image->SetWidth(bw);
  image->SetHeight(bh);
  int pitch = 0;
  uint8_t* rows = image->Lock(0, nullptr, &pitch);
  // The source may cover only part of the frame, so the rest has to be zero rather than leftover
  // memory.
  std::memset(rows, 0, size_t(pitch) * size_t(bh));
  const int32_t dx = e.offsetX / scale, dy = e.offsetY / scale;
  for (int32_t y = 0; y < e.sourceHeight; ++y) {
    const int32_t ty = dy + y;
    if (ty < 0 || ty >= bh) continue;
    // Clips the row to the bitmap. With dx = -3 copying starts at source pixel 3; with dx = 4, a
    // 32-wide source and a 30-wide bitmap it stops before pixel 26.
    const int32_t x0 = std::max(0, -dx), x1 = std::min<int32_t>(e.sourceWidth, bw - dx);
    if (x1 <= x0) continue;
    // Rows read back are packed at 4 bytes per pixel, while the image's rows are `pitch` bytes
    // apart.
    std::memcpy(rows + size_t(ty) * size_t(pitch) + size_t(dx + x0) * 4,
                read + (size_t(y) * size_t(e.sourceWidth) + size_t(x0)) * 4, size_t(x1 - x0) * 4);
  }
  image->Unlock();
  MemoryManager::Free(read);
  bitmap = CBitmap32::CreateFromImage32(image.get(), 0, 0);
  image.reset();
  // BuildPageEntry returns early when it finds an entry that is not owned, so the pointer is
  // cleared first. An owned entry stays, for BuildPageEntry to delete.
  if (!ownsEntry) pageEntry = nullptr;
  CreateTexture();
  BuildPageEntry();
  if (pageEntry) {
    // The new entry has the bitmap's size, so crop and frame are scaled back up to keep the drawn
    // size: 64 at scale 2 becomes 128 again. The source size stays that of the bitmap.
    pageEntry->cropWidth = int16_t(pageEntry->cropWidth * scale);
    pageEntry->cropHeight = int16_t(pageEntry->cropHeight * scale);
    pageEntry->frameWidth = pageEntry->cropWidth;
    pageEntry->frameHeight = pageEntry->cropHeight;
  }
  return true;
}

// --- table ----------------------------------------------------------------------------------------

bool Background_Load(const uint8_t* body, uint32_t length, const uint8_t* base, uint32_t baseSize,
                     std::string* error) {
  AssetNames_Changed();
  // Two readers sharing one error string: `chunk` holds the count and the offset list, while `img`
  // spans the whole file, which those offsets refer to.
  ByteReader chunk(body, length, error);
  ByteReader img(base, baseSize, error);
  if (!chunk.Fits(0, 4)) return chunk.Fail("entry count lies outside the chunk");
  const uint32_t count = chunk.U32At(0);
  // Widened before multiplying, as a count of 0x40000000 times 4 would wrap to 0 in 32 bits and
  // pass.
  if (!chunk.Fits(4, uint64_t(count) * 4)) return chunk.Fail("entry count %u runs past the chunk", count);
  BackgroundTable& t = T();
  // Clearing first leaves each slot null after the resize. The names are only resized, so an old
  // name stays until its slot is reached below.
  t.records.clear();
  t.records.resize(count);
  t.names.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = chunk.U32At(4 + 4ull * i);
    // Offset 0 marks an empty slot. It keeps its index, so the backgrounds after it are not
    // renumbered.
    if (at == 0) {
      t.names[i].reset();
      continue;
    }
    auto b = std::make_unique<CBackground>();
    const char* name = nullptr;
    if (!ReadEntry(b.get(), img, at, i, &name)) {
      // One bad entry drops the records already read as well, so a failed load leaves an empty
      // table instead of a partial one.
      t.records.clear();
      return false;
    }
    // Copied because `name` points into the file image, while the table keeps its names after the
    // records are freed.
    t.names[i].reset(CopyName(name));
    t.records[i] = std::move(b);
  }
  return true;
}

CBackground* Background_Data(int32_t index) {
  const auto& r = T().records;
  // The sign is tested before the cast, which would turn a negative index into a huge one.
  return index >= 0 && size_t(index) < r.size() ? r[size_t(index)].get() : nullptr;
}

bool Background_Exists(int32_t index) { return Background_Data(index) != nullptr; }

// Counts empty slots too, so a loop up to this number still has to check each index.
int32_t Background_Count() { return int32_t(T().records.size()); }

const char* Background_GetName(int32_t index) {
  // An existing record implies an index within `names`, because Background_Load gives both vectors
  // the same length.
  if (!Background_Exists(index) || !T().names[size_t(index)]) return "<undefined>";
  return T().names[size_t(index)].get();
}

// A linear, case-sensitive search; with duplicate names the lowest index wins.
int32_t Background_Find(const char* name) {
  if (!name) return -1;
  const BackgroundTable& t = T();
  for (size_t i = 0; i < t.records.size(); ++i)
    if (t.records[i] && t.names[i] && std::strcmp(t.names[i].get(), name) == 0) return int32_t(i);
  return -1;
}

void Background_GetIndices(std::vector<int32_t>* out) {
  const auto& r = T().records;
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i]) out->push_back(int32_t(i));
}

void Background_RecreateTextures() {
  for (auto& b : T().records) {
    if (!b) continue;
    // The texture comes first, since an owned entry holds the old id until BuildPageEntry replaces
    // it. Records with a data-file entry keep that entry.
    b->CreateTexture();
    b->BuildPageEntry();
  }
}

// Bitmaps and entries stay, which lets Background_RecreateTextures build the textures again.
void Background_FreeTextures() {
  for (auto& b : T().records)
    if (b) b->FreeTexture();
}

void Background_FreeRecords() {
  AssetNames_Changed();
  for (auto& b : T().records)
    if (b) b->Free();
  T().records.clear();
}

void Background_FreeAll() {
  // Records go before names, because Background_GetName indexes `names` for any record that
  // exists.
  Background_FreeRecords();
  T().names.clear();
}
