// The TGIN reader and group status.
#include "gfx/texture_groups.h"

#include <strings.h>

#include <cstring>

#include "core/byte_reader.h"
#include "gfx/device/textures.h"
#include "gfx/texture_loader.h"
#include "gfx/texture_table.h"

namespace {

// Parses the TGIN chunk into one shared list of groups and keeps each group's load status.
// TextureGroups_Load fills the list, and TextureGroups_MapPages later turns page indices into
// texture ids and stamps each table entry with its group's index, which leads the loader and the
// table from a texture back to its group. The loaded, fetched and hasError flags are a cache that
// TextureGroup_RefreshStatus recomputes from the table entries. Lookups return pointers into the
// shared vector, so a new load or a clear invalidates them.
std::vector<TextureGroup>& Groups() {
  static std::vector<TextureGroup> groups;
  return groups;
}

// The TGIN fields over the checked byte reader; a failure names the field and its offset.
struct View : ByteReader {
  View(const uint8_t* file, size_t size, std::string* error) : ByteReader(file, size, error) { context = "TGIN"; }

  bool Outside(const char* what, uint32_t offset) {
    return Fail("%s at offset %u lies outside the data file", what, offset);
  }
  // Reports nothing itself and leaves *out untouched on failure, so callers start from zero.
  bool U32(uint32_t offset, uint32_t* out) const {
    if (!InImage(offset, 4)) return false;
    *out = U32At(offset);
    return true;
  }
  bool Text(uint32_t offset, const char* what, std::string* out) {
    out->clear();
    // Offset 0 means the field is absent: an empty string and success, as for an empty list below.
    if (offset == 0) return true;
    const char* text = TextAt(offset);
    if (text == nullptr) return Outside(what, offset);
    out->assign(text);
    return true;
  }
  template <typename T>
  bool List(uint32_t offset, const char* what, std::vector<T>* out) {
    out->clear();
    if (offset == 0) return true;
    uint32_t count = 0;
    // The sums are 64-bit: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
    // Checking before the resize also keeps a bad count from asking for a huge allocation.
    if (!U32(offset, &count) || !InImage(uint64_t(offset) + 4, uint64_t(count) * 4)) return Outside(what, offset);
    out->resize(count);
    if (count) memcpy(out->data(), Image() + offset + 4, size_t(count) * 4);
    return true;
  }
};

// Names that could lead a page path out of the game's folders.
bool UnsafePathPart(const std::string& s) {
  if (!s.empty() && (s[0] == '/' || s[0] == '~')) return true;
  if (s.find('\\') != std::string::npos || s.find(':') != std::string::npos) return true;
  size_t start = 0;
  // Tests each part between slashes, so "a/../b" is caught but "a..b" is not. The <= lets a last
  // part that ends the string be tested too; start then passes size() and the loop ends.
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    if (s.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

TginResult TextureGroups_Load(const uint8_t* file, size_t fileSize, const uint8_t* body, uint32_t length,
                              std::string* error) {
  std::string local;
  if (!error) error = &local;
  error->clear();
  std::vector<TextureGroup>& groups = Groups();
  // Cleared before any check, so a refused or ignored chunk leaves no groups rather than the
  // previous ones.
  groups.clear();
  View v(file, fileSize, error);
  if (!file || !body || body < file || !v.InImage(uint64_t(body - file), length) || length < 8) {
    v.Fail("the chunk is shorter than its header");
    return TginResult::Refused;
  }
  const uint32_t base = uint32_t(body - file);
  uint32_t version = 0, count = 0;
  v.U32(base, &version);
  if (version > 1) return TginResult::Ignored;
  v.U32(base + 4, &count);
  // A length of 20 has room for three offsets (3 * 4 + 8); a count of 4 needs 24 and is refused.
  // This also bounds the vector sized from count.
  if (uint64_t(count) * 4 + 8 > length) {
    v.Fail("the group count runs past the chunk");
    return TginResult::Refused;
  }
  // Filled aside and moved in at the end, so a refusal halfway never leaves a partial list.
  std::vector<TextureGroup> read(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = 0;
    v.U32(base + 8 + 4 * i, &at);
    uint32_t f[8];
    if (at == 0 || !v.InImage(at, 32)) {
      v.Outside("group record", at);
      return TginResult::Refused;
    }
    memcpy(f, file + at, 32);
    TextureGroup& g = read[i];
    if (!v.Text(f[0], "group name", &g.name) || !v.Text(f[1], "group directory", &g.directory) ||
        !v.Text(f[2], "group extension", &g.extension) || !v.List(f[4], "texture list", &g.textureIds) ||
        !v.List(f[5], "sprite list", &g.sprites) || !v.List(f[6], "font list", &g.fonts) ||
        !v.List(f[7], "tileset list", &g.tilesets))
      return TginResult::Refused;
    g.type = f[3];
    if (g.type == 1 && (UnsafePathPart(g.name) || UnsafePathPart(g.directory) || UnsafePathPart(g.extension))) {
      *error = "TGIN: texture group \"" + g.name + "\" names files outside the game's folders";
      return TginResult::Refused;
    }
    g.loaded = g.type == 1 ? 0 : 1;
  }
  groups = std::move(read);
  return TginResult::Read;
}

void TextureGroups_Clear() { Groups().clear(); }

void TextureGroups_MapPages(const int32_t* pageToTexture, int32_t pageCount) {
  // Ids outside the map stay as they are: with the map {7, 9}, the list {0, 1, 5} becomes {7, 9,
  // 5}. The rewrite is in place, so a second call would take texture ids for page indices.
  for (TextureGroup& g : Groups())
    for (int32_t& id : g.textureIds)
      if (id >= 0 && id < pageCount) id = pageToTexture[id];
  TextureGroups_AssignTextures();
}

void TextureGroups_AssignTextures() {
  std::vector<TextureGroup>& groups = Groups();
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const bool engine = groups[gi].name.compare(0, 6, "__RK__") == 0;
    for (int32_t id : groups[gi].textureIds) {
      TextureEntry* e = Texture_Entry(id);
      if (!e) continue;
      // A texture listed in several groups ends up with the last one, while
      // TextureGroup_FindByTexture returns the first.
      e->groupIndex = int32_t(gi);
      e->alwaysOnDemand = engine ? 1 : 0;
    }
  }
}

int32_t TextureGroup_Count() { return int32_t(Groups().size()); }

TextureGroup* TextureGroup_Get(int32_t index) {
  return index >= 0 && index < TextureGroup_Count() ? &Groups()[size_t(index)] : nullptr;
}

TextureGroup* TextureGroup_FindByName(const char* name, int32_t* indexOut) {
  if (!name) return nullptr;
  std::vector<TextureGroup>& groups = Groups();
  for (size_t i = 0; i < groups.size(); ++i)
    if (strcasecmp(groups[i].name.c_str(), name) == 0) {
      if (indexOut) *indexOut = int32_t(i);
      return &groups[i];
    }
  return nullptr;
}

TextureGroup* TextureGroup_FindByTexture(int32_t textureId) {
  for (TextureGroup& g : Groups())
    for (int32_t id : g.textureIds)
      if (id == textureId) return &g;
  return nullptr;
}

void TextureGroup_RefreshStatus(int32_t index) {
  TextureGroup* g = TextureGroup_Get(index);
  if (!g) return;
  // Starts from the full status and lowers it page by page, so a group without pages comes out
  // loaded and fetched.
  g->loaded = g->fetched = 1;
  g->hasError = 0;
  for (int32_t id : g->textureIds) {
    const TextureEntry* e = Texture_Entry(id);
    if (!e || !e->inUse) {
      g->loaded = g->fetched = 0;
      return;
    }
    // Noted before the device test, since a failed page usually has no device and would return
    // first.
    if (e->loadError) g->hasError = 1;
    // A shared device is a lent fallback, not the page itself.
    if (!e->device || e->shared) {
      g->loaded = g->fetched = 0;
      return;
    }
    if (!Graphics_TextureResident(e->device)) g->fetched = 0;
  }
}

void TextureGroup_MarkNotLoaded(int32_t index) {
  if (TextureGroup* g = TextureGroup_Get(index)) g->loaded = g->fetched = 0;
}

int TextureGroup_GetStatus(int32_t index) {
  const TextureGroup* g = TextureGroup_Get(index);
  if (!g) return -1;
  if (g->fetched) return 3;
  // Fetch 0 matches any request. A pending one changes the answer only while the group is not
  // loaded: 1 instead of 0.
  const int32_t pending = TextureLoader_PendingGroupRequest(index, 0);
  if (pending >= 0) return g->loaded ? 2 : 1;
  return g->loaded ? 2 : 0;
}

const char* TextureGroup_StatusName(int status) {
  switch (status) {
    case 0: return "Unloaded";
    case 1: return "Loading";
    case 2: return "Loaded";
    case 3: return "Fetched";
    default: return "Unknown";
  }
}
