// CSkeletonSprite: built from an SPRT skeleton block or from files, the atlas page hooks, the
// read-only queries and lists.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "file/loadsave.h"
#include "gfx/texture_table.h"
#include "skeleton/skeleton_internal.h"
#include "skeleton/skeleton_scramble.h"

namespace {

// Only the sprite's own dispose frees page textures; set only while it runs, so it holds no game
// state.
bool g_DisposingTextures = false;

void AddString(CDS_List* list, const std::string& text) {
  RValue v{};
  InitValueString(&v, text.c_str());
  list->Add(&v);
  RValue_Free(&v);
}

// The length test runs first, so memcmp cannot read past the end of a file shorter than the magic.
bool Starts(const uint8_t* d, uint32_t n, const char* magic, uint32_t m) { return n >= m && !std::memcmp(d, magic, m); }

// Whether the engine's decoders take a file starting like this one.
bool KnownImage(const uint8_t* d, uint32_t n) {
  if (n >= 4 && d[0] == 0x13 && d[1] == 0xAB && d[2] == 0xA1 && d[3] == 0x5C) return true;  // texture container
  return Starts(d, n, "RAW ", 4) || Starts(d, n, "\x89PNG", 4) || Starts(d, n, "fioq", 4) || Starts(d, n, "2zoq", 4) ||
         Starts(d, n, "GIF8", 4) || (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF);
}

// A page image from the save area, else the bundle; -1 when neither opens or decodes.
int32_t LoadPageTexture(const char* path, int32_t* width, int32_t* height) {
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadSaveFile(path, &size);
  if (!data) data = LoadSave_ReadBundleFile(path, &size);
  if (!data) return -1;
  int32_t id = -1;
  // Bytes with an unrecognised start never reach the decoder, and `id` stays -1.
  if (KnownImage(data, size)) id = Texture_CreateFromImage(data, size);
  MemoryManager::Free(data);
  if (id >= 0) {
    // The size is written only when the texture has an entry, so the caller sets both values
    // beforehand, as PageCreateHook does with 0.
    if (TextureEntry* e = Texture_Entry(id)) *width = e->width, *height = e->height;
  }
  return id;
}

}  // namespace

namespace skeleton_detail {

// One table shared by the chunk loaders and PageCreateHook. A loader fills it, runs ReadTexts and
// empties it again, so two such loads must not overlap. A count of 0 means no pages are waiting.
PreloadedPages& Preloaded() {
  static PreloadedPages table;
  return table;
}

// Gives an atlas page its texture record from one of three sources, tried in order: a load request
// attached to the atlas, which only notes the page for later; the preloaded table, whose pages are
// handed out in sequence; or the image file at `path`.
void PageCreateHook(skel::Atlas* atlas, skel::AtlasPage* page, const char* path) {
  if (!page) return;
  if (atlas->rendererObject) {
    SkeletonLoad_RecordPage(static_cast<SkeletonLoadRequest*>(atlas->rendererObject), page, path);
    return;
  }
  PreloadedPages& pre = Preloaded();
  if (pre.count > 0) {
    auto* rec = new SpinePageTexture();
    const PreloadedPages::Page& p = pre.pages[size_t(pre.next)];
    rec->pageEntry = p.entry;
    page->width = p.width;
    page->height = p.height;
    page->rendererObject = rec;
    // Stops at the last page instead of running off the table: with 2 preloaded pages and an atlas
    // naming 3, the pages get entries 0, 1 and 1.
    if (pre.next < pre.count - 1) ++pre.next;
    return;
  }
  int32_t w = 0, h = 0;
  const int32_t id = LoadPageTexture(path, &w, &h);
  // On failure the page is left untouched and gets no record.
  if (id < 0) return;
  auto* rec = new SpinePageTexture();
  rec->textureId = id;
  if (TextureEntry* e = Texture_Entry(id)) {
    // The texture answers to the atlas's page size; the image keeps its own on the page.
    if (page->width > 0 && page->height > 0) {
      // The entry's sizes are 16 bits wide, so larger values are capped: 70000 becomes 65535,
      // where a plain cast would leave 4464.
      e->width = uint16_t(std::min(page->width, 65535));
      e->height = uint16_t(std::min(page->height, 65535));
    }
  }
  // This must follow the block above, which still needs the atlas's declared size from the page;
  // done earlier, the entry would just be given the image's own size.
  page->width = w;
  page->height = h;
  page->rendererObject = rec;
}

// Does nothing unless ~CSkeletonSprite has raised the flag. The record is then deleted in each
// case, but its texture is freed only if the record holds an id of its own: not -1, not marked
// `notOwned`, and with no page entry, whose texture belongs to the entry's page.
void PageDisposeHook(skel::Atlas*, skel::AtlasPage* page) {
  if (!page || !page->rendererObject || !g_DisposingTextures) return;
  auto* rec = static_cast<SpinePageTexture*>(page->rendererObject);
  if (rec->textureId != -1 && !rec->notOwned && !rec->pageEntry) Texture_Free(rec->textureId);
  delete rec;
  page->rendererObject = nullptr;
}

}  // namespace skeleton_detail

using namespace skeleton_detail;

// A page entry takes precedence and is read on each call, so a later change of the entry's texture
// shows here at once.
int32_t SpinePageTexture::TextureId() const { return pageEntry ? int32_t(pageEntry->texture) : textureId; }

// The skeleton data goes before the atlas because it was read against that atlas. The flag is up
// only around the atlas's deletion, which is when PageDisposeHook may free textures.
CSkeletonSprite::~CSkeletonSprite() {
  delete data;
  data = nullptr;
  if (clipper && clipperFree) clipperFree(clipper);
  clipper = nullptr;
  g_DisposingTextures = true;
  delete atlas;
  g_DisposingTextures = false;
  atlas = nullptr;
}

// The atlas comes first because the JSON reader needs it. If it fails, its message goes to
// `readerError` and the JSON is not read; `hasReader` therefore says the atlas was read, not that
// `data` exists.
void CSkeletonSprite::ReadTexts(const char* json, uint32_t jsonLength, const char* atlasText, uint32_t atlasLength) {
  std::string error;
  atlas = skel::Atlas::Read(atlasText, atlasLength, "", nullptr, &error);
  if (!atlas) {
    readerError = error;
    return;
  }
  hasReader = true;
  data = skel::ReadSkeletonJson(json, jsonLength, atlas, 1.0f, &readerError);
}

// Sizes and entries pair up by index, and a size without an entry gets null. The hook takes them
// in atlas order while ReadTexts runs. If `pageSizes` is empty the count stays 0, and the hook
// tries page files instead.
void CSkeletonSprite::LoadFromChunk(const char* json, uint32_t jsonLength, const char* atlasText, uint32_t atlasLength,
                                    const std::vector<std::pair<int32_t, int32_t>>& pageSizes,
                                    const std::vector<TexturePageEntry*>& entries) {
  PreloadedPages& pre = Preloaded();
  pre.pages.clear();
  for (size_t i = 0; i < pageSizes.size(); ++i)
    pre.pages.push_back({pageSizes[i].first, pageSizes[i].second, i < entries.size() ? entries[i] : nullptr});
  pre.count = int32_t(pre.pages.size());
  pre.next = 0;
  ReadTexts(json, jsonLength, atlasText, atlasLength);
  // Without this reset, the next atlas built from files would be handed this sprite's pages.
  pre.count = 0;
  pre.pages.clear();
}

// Only one page is preloaded, with a size but no entry, so its record starts without a texture.
void CSkeletonSprite::LoadFromChunkV1(const char* json, uint32_t jsonLength, const char* atlasText,
                                      uint32_t atlasLength, const uint8_t* image, uint32_t imageSize, int32_t width,
                                      int32_t height) {
  PreloadedPages& pre = Preloaded();
  pre.pages.assign(1, {width, height, nullptr});
  pre.count = 1;
  pre.next = 0;
  ReadTexts(json, jsonLength, atlasText, atlasLength);
  pre.count = 0;
  pre.pages.clear();
  // The embedded page image becomes the first page's own texture.
  if (atlas && !atlas->pages.empty() && image && imageSize > 0) {
    auto* rec = static_cast<SpinePageTexture*>(atlas->pages[0]->rendererObject);
    const int32_t id = Texture_CreateFromImage(image, imageSize);
    // With no page entry on the record, TextureId answers this id and PageDisposeHook frees the
    // texture along with the sprite.
    if (rec && id >= 0) rec->textureId = id;
  }
}

// Checks the header and lengths before reading the texts, then passes them to the loader for the
// block's version. After the head come the JSON, the atlas text and a tail: the image bytes in
// version 1, 12 bytes per page in versions 2 and 3. A version 2 block with 100 and 50 text bytes
// and 2 pages needs 20 + 150 + 24 = 194 bytes.
bool Skeleton_BuildFromBlock(CSkeletonSprite* out, const uint8_t* block, uint32_t blockBytes,
                             const std::vector<TexturePageEntry*>& entries, std::string* error) {
  auto fail = [&](const char* text) {
    if (error) *error = text;
    return false;
  };
  if (blockBytes < 20) return fail("skeleton block is too short");
  uint32_t h[7] = {};
  std::memcpy(h, block, 20);
  const uint32_t version = h[0], jsonLength = h[2], atlasLength = h[3];
  if (version > 3 || version == 0) return fail("unsupported skeleton block version");
  const uint64_t head = version == 1 ? 28 : 20;
  if (blockBytes < head) return fail("skeleton block is too short");
  // Version 1 has three words from offset 16: image size, width and height. The first was already
  // copied above and is simply copied again.
  if (version == 1) std::memcpy(h + 4, block + 16, 12);
  // Summed in 64 bits, since two lengths of 0x80000000 would add up to 0 in 32 bits and pass the
  // check below.
  const uint64_t texts = uint64_t(jsonLength) + atlasLength;
  const uint64_t tail = version == 1 ? uint64_t(h[4]) : uint64_t(h[4]) * 12;
  if (head + texts + tail > blockBytes) return fail("skeleton block lengths pass the end of the chunk");
  // Unscrambled into copies: the data-file image stays as it was.
  std::string json(jsonLength, '\0'), atlasText(atlasLength, '\0');
  Skeleton_Unscramble(block + head, reinterpret_cast<uint8_t*>(json.data()), jsonLength);
  // A separate call, because the key starts again from the seed for each text.
  Skeleton_Unscramble(block + head + jsonLength, reinterpret_cast<uint8_t*>(atlasText.data()), atlasLength);
  if (version == 1) {
    out->LoadFromChunkV1(json.data(), jsonLength, atlasText.data(), atlasLength, block + head + texts, h[4],
                         int32_t(h[5]), int32_t(h[6]));
  } else {
    std::vector<std::pair<int32_t, int32_t>> sizes(h[4]);
    const uint8_t* triples = block + head + texts;
    for (uint32_t i = 0; i < h[4]; ++i) {
      int32_t wh[2];
      // Copied rather than read through a pointer, since the text lengths can leave the triples
      // unaligned. Only the first 8 of each 12 bytes, width and height, are used.
      std::memcpy(wh, triples + size_t(i) * 12, 8);
      sizes[i] = {wh[0], wh[1]};
    }
    out->LoadFromChunk(json.data(), jsonLength, atlasText.data(), atlasLength, sizes, entries);
  }
  if (!out->Usable()) return fail(out->readerError.empty() ? "skeleton data could not be read" : out->readerError.c_str());
  return true;
}

int32_t CSkeletonSprite::GetAtlasPageCount() const { return atlas ? int32_t(atlas->pages.size()) : 0; }

// A page number out of range falls back to page 0, so page 5 of a 2-page atlas answers the first
// page's texture. The answer is -1 without an atlas, pages or a record.
int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t page) const {
  if (!atlas || atlas->pages.empty()) return -1;
  if (page < 0 || size_t(page) >= atlas->pages.size()) page = 0;
  auto* rec = static_cast<SpinePageTexture*>(atlas->pages[size_t(page)]->rendererObject);
  return rec ? rec->TextureId() : -1;
}

// Names are appended; whatever the list already holds stays. The three lists below work the same
// way.
void CSkeletonSprite::ListAnimations(CDS_List* list) const {
  if (!data || !list) return;
  for (auto& a : data->animations) AddString(list, a->name);
}
void CSkeletonSprite::ListSkins(CDS_List* list) const {
  if (!data || !list) return;
  for (auto& s : data->skins) AddString(list, s->name);
}
void CSkeletonSprite::ListBones(CDS_List* list) const {
  if (!data || !list) return;
  for (auto& b : data->bones) AddString(list, b->name);
}
void CSkeletonSprite::ListSlots(CDS_List* list) const {
  if (!data || !list) return;
  for (auto& s : data->slots) AddString(list, s->name);
}

std::vector<std::string> CSkeletonSprite::GetSlotAttachmentNames(const char* slotName) const {
  std::vector<std::string> out;
  if (!data) return out;
  const skel::SlotData* slot = data->FindSlot(slotName);
  if (!slot) return out;
  for (auto& skin : data->skins)
    for (auto& e : skin->entries)
      if (e.slotIndex == slot->index) out.push_back(e.name);
  // std::unique removes only neighbouring duplicates, so the names must be sorted first: "b", "a",
  // "b" from three skins becomes "a", "b".
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void CSkeletonSprite::GetSlotData(CDS_List* list) const {
  if (!data || !list) return;
  for (auto& s : data->slots) {
    const DsMapInit init[3] = {{"name", 0, s->name.c_str()},
                               {"bone", 0, s->boneData->name.c_str()},
                               {"attachment", 0, s->hasAttachmentName ? s->attachmentName.c_str() : "(none)"}};
    // Each slot gets a new map, and the list receives only its id, as a real number.
    const int32_t id = CreateDsMap(3, init);
    RValue v{};
    v.kind = VALUE_REAL;
    v.val = double(id);
    list->Add(&v);
  }
}
