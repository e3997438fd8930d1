// The texture table, fallback lending, page-entry handles and the embedded-image table.
#include "gfx/texture_table.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/debug_output.h"
#include "core/free_slots.h"
#include "core/memory_manager.h"
#include "gfx/bitmap.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/texture_blob.h"
#include "gfx/device/textures.h"
#include "gfx/surface.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_loader.h"
#include "image/image.h"


namespace {

using texture_table_detail::Slots;

// Keeps the table that maps integer texture ids to entries and decides what a caller gets while a
// page is absent. Creation functions build a device texture and pass it to Store, which takes a
// slot and makes the table its owner until Texture_Free. Texture_GetSlow asks the loader for
// absent pages and meanwhile lends a fallback's device, marked shared so that only the lender
// frees it. Handles for page entries and the embedded images are side lookups held in one Extras
// object. Growing the table moves the pointer array but not the entries.
struct EmbeddedImage {
  std::string name;
  TexturePageEntry* entry;
};

struct Extras {
  // An entry's position here gives its handle, and handleOf is the way back; the two must be
  // changed together.
  std::vector<TexturePageEntry*> handles;
  std::unordered_map<const TexturePageEntry*, int64_t> handleOf;
  std::vector<EmbeddedImage> embedded;
  TexturePageEntry* fallbackImage = nullptr;
  SpriteFirstTextureFn spriteFirstTexture = nullptr;
  int currentStage = 0;
};

Extras& X() {
  static Extras extras;
  return extras;
}

// The slots not in use: taken by Texture_AllocSlot, given back by Texture_Free. Never destroyed,
// like the table: textures of static owners are freed during exit.
FreeSlots& FreeTextureSlots() {
  static FreeSlots* slots = new FreeSlots;
  return *slots;
}

// Does not return, so callers use the allocated pointer without a further path for failure.
[[noreturn]] void OutOfMemory(size_t bytes) {
  MemoryManager::DumpMemory(nullptr, nullptr, false);
  CORE_LOG("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(bytes));
  abort();
}

// Stricter than Texture_Entry, which also returns entries that are no longer in use.
TextureEntry* Valid(int32_t id) {
  if (id < 0 || id >= Slots().count) return nullptr;
  TextureEntry* e = Slots().entries[id];
  return e && e->inUse ? e : nullptr;
}

bool Resident(const TextureEntry* e) { return e->device && !e->shared; }

// Stores an owned device texture in a new slot with the given sizes.
int32_t Store(GRTexture* device, int w, int h, int dw, int dh) {
  const int32_t id = Texture_AllocSlot();
  // Read after the allocation, which may have moved the array.
  TextureEntry* e = Slots().entries[id];
  e->device = device;
  e->inUse = 1;
  e->shared = 0;
  e->width = uint16_t(w), e->height = uint16_t(h);
  e->deviceWidth = uint16_t(dw), e->deviceHeight = uint16_t(dh);
  // Based on the device size, not the logical one, so that width times texelWidth gives the used
  // share of the texture. The guard avoids dividing by zero for an empty device size.
  e->texelWidth = dw > 0 ? 1.0f / float(dw) : 1.0f;
  e->texelHeight = dh > 0 ? 1.0f / float(dh) : 1.0f;
  if (device) device->textureId = id;
  return id;
}

int ClampToMax(int v) {
  const int max = Graphics_Device().maxTextureSize;
  return v > max ? max : v;
}

// Texture_CreateFromBuffer compares sizes with this to tell raw pixels from an encoded image.
int BytesPerPixel(int format) {
  switch (format) {
    case 6: case 8: case 10: return 4;
    case 9: case 11: case 13: return 2;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
  }
}

// A blob the device record may keep (and free with itself).
uint8_t* CopyBlob(const uint8_t* blob, uint32_t size) {
  // Asks for at least one byte, so that a null result can only mean failure.
  auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(size ? size : 1, __FILE__, __LINE__, false));
  if (!copy) OutOfMemory(size);
  if (size) memcpy(copy, blob, size);
  return copy;
}

}  // namespace

bool Texture_BlobReadable(const uint8_t* blob, uint32_t size) {
  int w = 0, h = 0;
  switch (TextureBlob_Kind(blob, size)) {
    case TextureBlobKind::Unknown: return false;
    case TextureBlobKind::Raw: return TextureBlob_ReadRaw(blob, size).valid;
    case TextureBlobKind::Dds: return TextureBlob_ReadDds(blob, size).valid;
    case TextureBlobKind::Png: return PNG_OpenFromMemory(blob, size, &w, &h);
    case TextureBlobKind::Qoi:
    case TextureBlobKind::PackedQoi: return Image_GetQoiSize(blob, size, &w, &h);
    // Kinds without a check here pass, which leaves the decision to the creation call.
    default: return true;
  }
}

namespace {

int32_t FromImageBlob(const uint8_t* blob, uint32_t size, bool copy) {
  // A blob whose header cannot be read would give a 1 x 1 stand-in: refuse it instead.
  if (!blob || size == 0 || !Texture_BlobReadable(blob, size)) return -1;
  // Without copy the device is given the caller's own bytes, so they must stay valid for as long
  // as it uses them. On failure only a copy made here is freed.
  uint8_t* kept = copy ? CopyBlob(blob, size) : const_cast<uint8_t*>(blob);
  TextureImageInfo info{};
  GRTexture* device = Graphics_CreateTextureFromImage(kept, size, &info, true);
  if (!device) {
    if (copy) MemoryManager::Free(kept);
    return -1;
  }
  return Store(device, device->width, device->height, device->width, device->height);
}

}  // namespace

// --- table ----------------------------------------------------------------------------------------------

int32_t Texture_AllocSlot() {
  texture_table_detail::Table& t = Slots();
  FreeSlots& free = FreeTextureSlots();
  // The lowest free id is reused first. The record still holds the previous texture's values and
  // is therefore reset.
  const int32_t slot = free.TakeLowest();
  if (slot >= 0) {
    *t.entries[slot] = TextureEntry{};
    return slot;
  }
  if (t.count == t.capacity) {
    // Grows by half: a game making thousands of surfaces or sprites copies the array a few times.
    const int32_t capacity = t.capacity < 16 ? 16 : t.capacity + t.capacity / 2;
    const size_t bytes = sizeof(TextureEntry*) * size_t(capacity);
    auto** grown = static_cast<TextureEntry**>(realloc(t.entries, bytes));
    if (!grown) OutOfMemory(bytes);
    // Capacities run 16, 24, 36, 54. Entries are allocated one by one, so a TextureEntry pointer
    // survives the growth.
    t.entries = grown;
    t.capacity = capacity;
  }
  const int32_t id = t.count;
  t.entries[id] = new TextureEntry{};
  t.count = id + 1;
  // The free list learns of the new slot and gives it up at once; without the Take the same id
  // could be handed out again.
  free.Grow(id + 1);
  free.Take(id);
  return id;
}

int32_t Texture_Count() { return Slots().count; }

TextureEntry* Texture_Entry(int32_t id) { return id >= 0 && id < Slots().count ? Slots().entries[id] : nullptr; }

void Texture_Free(int32_t id) {
  if (id < 0 || id >= Slots().count || !Slots().entries[id]) return;
  TextureEntry* e = Slots().entries[id];
  // A lent device is only forgotten, because its own entry frees it.
  if (e->device && !e->shared) Graphics_FreeTexture(e->device);
  e->device = nullptr;
  e->shared = 0;
  TextureGroup_MarkNotLoaded(e->groupIndex);
  // An entry with a page index keeps its slot and stays in use, so ids held in group lists remain
  // right and the page can be loaded again. Others give the slot back for reuse.
  if (e->pageIndex == -1) {
    e->inUse = 0;
    FreeTextureSlots().Release(id);
  }
}

void Texture_FreeAll() {
  // Surfaces' textures go too, and a texture still set as a target is not freed.
  Graphics_ResetRenderTargets();
  for (int32_t i = 0; i < Slots().count; ++i) {
    TextureEntry* e = Slots().entries[i];
    if (e->device && !e->shared) Graphics_FreeTexture(e->device);
    e->device = nullptr;
    TextureGroup_MarkNotLoaded(e->groupIndex);
  }
  // Comes after the loop, since this call deletes the entries without touching their devices.
  Texture_DeleteAllRecords();
  Surface_FreeAll();
}

void Texture_DeleteAllRecords() {
  for (int32_t i = 0; i < Slots().count; ++i) delete Slots().entries[i];
  // The array comes from realloc and the entries from new, so each needs its own way of release.
  free(Slots().entries);
  Slots().entries = nullptr;
  Slots().count = 0;
  Slots().capacity = 0;
  // Ids start from 0 again, so an id kept from before may later name a different texture.
  FreeTextureSlots().Clear();
}

void Texture_FlushAllDevice(bool all) {
  for (GRTexture* t = Graphics_FirstTexture(); t; t = t->next) {
    if (!all && (t->flags & kTexKeepOnFlush)) continue;
    // The batch and the render targets let go of the texture before it is flushed.
    Graphics_ForgetBatchTexture(t);
    Graphics_UnbindRenderTarget(t);
    Graphics_FlushTexture(t);
  }
}

// --- creation -------------------------------------------------------------------------------------------

int32_t Texture_CreateFromImage(const uint8_t* blob, uint32_t size) { return FromImageBlob(blob, size, true); }

int32_t Texture_CreateFromBuffer(int w, int h, const uint8_t* data, uint32_t size, int format) {
  if (!data || w <= 0 || h <= 0) return -1;
  // The size alone decides: 64 x 32 in format 6 is 8192 bytes and is taken as raw pixels, while
  // another size is read as an encoded image. The product is 64-bit so that large sizes cannot
  // wrap to a match.
  if (uint64_t(size) == uint64_t(w) * uint64_t(h) * uint64_t(BytesPerPixel(format))) {
    GRTexture* device = Graphics_CreateTexture(w, h, 1, 0, format);
    if (!device) return -1;
    if (!Graphics::CopySurface(device, w, h, data, size, format)) {
      Graphics_FreeTexture(device);
      return -1;
    }
    return Store(device, w, h, ClampToMax(w), ClampToMax(h));
  }
  const int32_t id = FromImageBlob(data, size, true);
  if (id >= 0) {
    TextureEntry* e = Slots().entries[id];
    // Replaces only the logical size; the texel size stays that of the image. An image 128 wide
    // stored with w = 64 thus gives a UV width of 0.5.
    e->width = uint16_t(w), e->height = uint16_t(h);
  }
  return id;
}

int32_t Texture_CreateFromPixels(const CBitmap32* bitmap) {
  if (!bitmap || !bitmap->valid) return -1;
  const int w = bitmap->width, h = bitmap->height;
  GRTexture* device = Graphics_CreateTexture(w, h, 1, 0, 6);
  if (!device) return -1;
  if (!Graphics::CopySurface(device, w, h, bitmap->pixels, uint64_t(w) * uint64_t(h) * 4, 6)) {
    Graphics_FreeTexture(device);
    return -1;
  }
  return Store(device, w, h, ClampToMax(w), ClampToMax(h));
}

int32_t Texture_CreateFromAlpha(int w, int h, const uint8_t* alphaMap) {
  if (!alphaMap || w <= 0 || h <= 0) return -1;
  std::vector<uint32_t> texels(size_t(w) * size_t(h));
  // White with the map's value as alpha: 0x80 becomes 0x80FFFFFF.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint32_t(alphaMap[i]) << 24 | 0xFFFFFF;
  GRTexture* device = Graphics_CreateTexture(w, h, 1, 0, 6);
  if (!device) return -1;
  if (!Graphics::CopySurface(device, w, h, texels.data(), texels.size() * 4, 6)) {
    Graphics_FreeTexture(device);
    return -1;
  }
  return Store(device, w, h, ClampToMax(w), ClampToMax(h));
}

int32_t Texture_CreateRenderTarget(int w, int h, bool renderTarget, bool extra, int format) {
  if (w <= 0 || h <= 0) return -1;
  uint32_t flags = renderTarget ? uint32_t(kCreateRenderTarget) : 0u;
  // The extra flag has an effect only together with renderTarget.
  if (renderTarget && extra) flags |= 0x8;
  if (format == 7 || format == 8) flags |= kCreateDepth;
  GRTexture* device = Graphics_CreateTexture(w, h, 0, flags, format);
  if (!device) return -1;
  return Store(device, w, h, device->width, device->height);
}

// The table becomes the owner, so the caller must not free the device itself.
int32_t Texture_AdoptDevice(GRTexture* device, int w, int h) { return Store(device, w, h, w, h); }

int32_t Texture_CreatePage(const uint8_t* blob, uint32_t size) {
  if (blob && size) return FromImageBlob(blob, size, false);
  // A page without data still gets an id, with a placeholder size of 1 x 1 that the loader
  // replaces once the file has arrived.
  const int32_t id = Store(nullptr, 1, 1, 1, 1);
  return id;
}

// --- access ---------------------------------------------------------------------------------------------

bool Texture_IsResident(int32_t id) {
  const TextureEntry* e = Valid(id);
  return e && Resident(e);
}

bool Texture_EnsureLoaded(int32_t id, bool reportTrue, bool request, bool immediate, bool viaGroup) {
  TextureEntry* e = Valid(id);
  if (!e) return false;
  // Any one of the three starts a load, so pages marked alwaysOnDemand load even in explicit mode.
  if (request || e->alwaysOnDemand || TextureLoader_ImplicitLoading()) {
    const TextureGroup* group = viaGroup ? TextureGroup_Get(e->groupIndex) : nullptr;
    if (group && group->type == 1) {
      // Trusts the group's flag without looking at this page, which works because Texture_Free
      // marks the group not loaded.
      if (group->loaded) return true;
      TextureLoader_RequestGroup(e->groupIndex, immediate);
    } else if (!Resident(e)) {
      TextureLoader_RequestTexture(id, immediate);
    }
  }
  // Checked again after the request, since an immediate one may have loaded the page during the
  // call. With reportTrue the answer says nothing about residency.
  return reportTrue || Resident(e);
}

TextureEntry* Texture_GetSlow(int32_t id, bool reportTrue, bool request, bool immediate, bool viaGroup) {
  TextureEntry* e = Valid(id);
  if (!e) return nullptr;
  if (Texture_EnsureLoaded(id, reportTrue, request, immediate, viaGroup)) return e;
  if (e->device && !e->shared) {
    CORE_LOG("State error for texture %d\n", id);
    return e;
  }
  TextureEntry* lend = nullptr;
  // The fallback sprite's first page, loaded on demand.
  const int32_t sprite = TextureLoader_FallbackSprite();
  if (sprite >= 0 && X().spriteFirstTexture) {
    const int32_t fid = X().spriteFirstTexture(sprite);
    if (TextureEntry* f = Valid(fid)) {
      // The request may finish inside the call or take several Updates; until then the embedded
      // image below is tried.
      if (!Resident(f)) TextureLoader_RequestTexture(fid, false);
      if (Resident(f)) lend = f;
    }
  }
  // Then the embedded "fallbacktexture" image.
  if (!lend && X().fallbackImage) {
    const int32_t fid = X().fallbackImage->texture;
    TextureEntry* f = Valid(fid);
    if (!f) return nullptr;
    if (!Resident(f)) {
      if (TextureLoader_PendingTextureRequest(fid) >= 0) return nullptr;
      TextureLoader_RequestTexture(fid, false);
      if (!Resident(f)) return nullptr;
    }
    lend = f;
  }
  // An absent fallback cannot borrow from itself.
  if (!lend || lend == e) return nullptr;
  // The entry keeps its own sizes and still counts as not resident, so later calls go on asking
  // for the real page, which then replaces the loan.
  e->device = lend->device;
  e->shared = 1;
  return e;
}

TextureEntry* Texture_GetIfResident(int32_t id) {
  // Passes no request, yet a load can still start when implicit loading is on or the entry is
  // alwaysOnDemand.
  return Texture_EnsureLoaded(id, false, false, false, true) ? Texture_Get(id, false, true, false, true) : nullptr;
}

GRTexture* Texture_GetDevice(int32_t id) {
  if (id < 0 || id >= Slots().count || !Slots().entries[id]) return nullptr;
  const TextureEntry* e = Slots().entries[id];
  // A lent device is withheld, so a caller never changes the fallback by mistake.
  return e->shared ? nullptr : e->device;
}

void Texture_SetCurrentStage(int stage) { X().currentStage = stage; }

void Texture_BindToCurrentStage(int32_t id) {
  const TextureEntry* e = Texture_Get(id);
  const int stage = X().currentStage;
  if (stage >= 0 && stage < 8) Graphics_SetTexture(stage, e ? e->device : nullptr, false);
}

bool Texture_UpdatePixels(int32_t id, const void* pixels, size_t size) {
  TextureEntry* e = Valid(id);
  // Residency matters here: writing through a lent device would change the fallback's pixels for
  // all its borrowers.
  if (!e || !Resident(e) || !pixels || e->device->format != 6) return false;
  return Graphics::CopySurface(e->device, e->device->width, e->device->height, pixels, size, 6);
}

namespace {
const TextureEntry* EntryOfValue(int64_t value) {
  // Values below the table's count are read as texture ids and others as page-entry handles, so
  // the handle base must stay above any id in use.
  if (value >= 0 && value < Slots().count) return Valid(int32_t(value));
  if (const TexturePageEntry* p = TexturePageEntry_FromHandle(value)) return Valid(p->texture);
  return nullptr;
}
}  // namespace

float Texture_GetUVWidth(int64_t value) {
  const TextureEntry* e = EntryOfValue(value);
  // A width of 300 on a device texture 512 wide gives about 0.586. Unknown values count as the
  // whole texture, 1.0.
  return e ? float(e->width) * e->texelWidth : 1.0f;
}

float Texture_GetUVHeight(int64_t value) {
  const TextureEntry* e = EntryOfValue(value);
  return e ? float(e->height) * e->texelHeight : 1.0f;
}

// --- page-entry handles -----------------------------------------------------------------------------------

int64_t TexturePageEntry_Handle(TexturePageEntry* entry) {
  if (!entry) return -1;
  Extras& x = X();
  auto it = x.handleOf.find(entry);
  if (it != x.handleOf.end()) return it->second;
  // The third entry registered gets the base plus 2, and asking again returns the same number.
  const int64_t handle = kPageEntryHandleBase + int64_t(x.handles.size());
  x.handles.push_back(entry);
  x.handleOf.emplace(entry, handle);
  return handle;
}

TexturePageEntry* TexturePageEntry_FromHandle(int64_t handle) {
  const Extras& x = X();
  const int64_t i = handle - kPageEntryHandleBase;
  return i >= 0 && i < int64_t(x.handles.size()) ? x.handles[size_t(i)] : nullptr;
}

void TexturePageEntry_ForgetAll() {
  // Numbering restarts at the base, so a handle kept from before may come to name another entry.
  X().handles.clear();
  X().handleOf.clear();
}

// --- embedded images --------------------------------------------------------------------------------------

void EmbeddedImages_Clear() {
  X().embedded.clear();
  // Points to an entry of the list being dropped, so it must go too.
  X().fallbackImage = nullptr;
}

void EmbeddedImages_Add(const char* name, TexturePageEntry* entry) {
  X().embedded.push_back({name ? name : "", entry});
}

TexturePageEntry* EmbeddedImages_Find(const char* text) {
  if (!text) return nullptr;
  // Matches any part of the name, so "fallbacktexture" also finds a name with a folder or an
  // extension around it. The first image added wins, and an empty text matches that one.
  for (const EmbeddedImage& image : X().embedded)
    if (image.name.find(text) != std::string::npos) return image.entry;
  return nullptr;
}

// Looks once and keeps the result, so it has to run after the images were added.
void Texture_FindFallback() { X().fallbackImage = EmbeddedImages_Find("fallbacktexture"); }
TexturePageEntry* Texture_FallbackImage() { return X().fallbackImage; }
void Texture_SetSpriteLookup(SpriteFirstTextureFn fn) { X().spriteFirstTexture = fn; }
