// TPAG, TXTR and TGIN: texture pages become entries of the graphics texture table, texture groups
// are read, and every texture-page entry and group is rewritten from TXTR indices to texture ids.
#include <cstring>
#include <string>

#include "core/bytes.h"
#include "core/log_console.h"
#include "gfx/device/textures.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_table.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "runner/game_data.h"

using chunks::U32;

namespace {
constexpr uint32_t kPageEntrySize = 22;

using bytes::I16;

// The page entry offsets of TPAG, checked when TPAG was read.
std::vector<uint8_t*>& PageEntries() {
  static std::vector<uint8_t*> entries;
  return entries;
}
}  // namespace

void TexturePages_Reset() { PageEntries().clear(); }

bool TPAG_Load(const uint8_t* body, uint32_t length) {
  const chunks::Body b{"TPAG", body, length};
  uint32_t count = 0;
  if (!b.ReadCount(0, 4, "entry count", &count)) return false;
  std::vector<uint8_t*>& entries = PageEntries();
  entries.clear();
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = U32(body + 4 + 4ull * i);
    const uint8_t* e = nullptr;
    if (!chunks::Record("TPAG", "texture-page entry", at, kPageEntrySize, &e)) return false;
    if (e != nullptr) entries.push_back(chunks::Writable(e));
  }
  Textures().pageEntries = body;
  return true;
}

bool TXTR_Load(const uint8_t* body, uint32_t length) {
  TextureData& t = Textures();
  const chunks::Body b{"TXTR", body, length};
  uint32_t raw = 0;
  if (!b.ReadU32(0, "page count", &raw)) return false;
  const int32_t count = int32_t(raw);
  t.txtrToTextureId.clear();
  if (count >= 1) {
    uint32_t n = 0;
    if (!b.ReadCount(0, 4, "page count", &n)) return false;
    // Check every page before creating any texture.
    std::vector<const uint8_t*> pages(n);
    for (uint32_t i = 0; i < n; ++i) {
      if (!chunks::Record("TXTR", "page", U32(body + 4 + 4ull * i), 0x1C, &pages[i])) return false;
      if (pages[i] == nullptr) return chunks::Reader("TXTR").Fail("page %u has no entry", i);
      const uint32_t blobAt = U32(pages[i] + 0x18), blobSize = U32(pages[i] + 0x08);
      const uint8_t* blob = nullptr;
      if (!chunks::Record("TXTR", "page blob", blobAt, blobSize, &blob)) return false;
    }
    t.txtrToTextureId.resize(n);
    // Page blobs stay in the data file's image: the device records must not free them.
    Graphics_AddStaticBlobRange(chunks::Image(), chunks::ImageSize());
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* p = pages[i];
      const uint32_t flags = U32(p), levels = U32(p + 0x04), blobSize = U32(p + 0x08);
      const uint32_t width = U32(p + 0x0C), height = U32(p + 0x10), number = U32(p + 0x14);
      const uint32_t blobAt = U32(p + 0x18);
      int32_t id = -1;
      if (blobAt != 0) {
        id = Texture_CreatePage(chunks::Image() + blobAt, blobSize);
        if (id < 0) {
          // Kept as a page without pixels: the group's file or the fallback texture stands in.
          DebugOutputConsole()->Output(
              "Warning: TXTR page %u cannot be decoded; it is used as an external page\n", i);
        }
      }
      if (id < 0) id = Texture_CreatePage(nullptr, 0);
      t.txtrToTextureId[i] = id;
      TextureEntry& e = *Texture_Entry(id);
      e.pageIndex = int32_t(i);  // a data-file page keeps its slot when freed
      e.groupFileIndex = number;
      e.mipLevels = levels;
      if (e.device) {
        if (!(flags & 1)) e.device->flags |= kTexNoGlobalScale;
        if (levels != 0) {
          e.device->mipLevels = int32_t(levels);
          e.device->flags |= kTexMipsMarked;
        }
      } else {
        e.width = e.deviceWidth = uint16_t(width);
        e.height = e.deviceHeight = uint16_t(height);
        e.texelWidth = width != 0 ? 1.0f / float(uint16_t(width)) : 1.0f;
        e.texelHeight = height != 0 ? 1.0f / float(uint16_t(height)) : 1.0f;
      }
    }
  }
  t.txtrCount = count;

  for (uint8_t* entry : PageEntries()) {
    const int16_t page = I16(entry + 20);
    if (page < 0 || page >= t.txtrCount) {
      DebugOutputConsole()->Output("what!!!!\n");
      continue;
    }
    const int16_t id = int16_t(t.txtrToTextureId[size_t(page)]);
    std::memcpy(entry + 20, &id, 2);
  }
  TextureGroups_MapPages(t.txtrToTextureId.data(), int32_t(t.txtrToTextureId.size()));
  return true;
}

bool TGIN_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (TextureGroups_Load(chunks::Image(), chunks::ImageSize(), body, length, &error) == TginResult::Refused)
    return chunks::Reader("TGIN").Fail("%s", error.c_str());
  // Pages read before the groups: their indices become ids now.
  const TextureData& t = Textures();
  if (!t.txtrToTextureId.empty())
    TextureGroups_MapPages(t.txtrToTextureId.data(), int32_t(t.txtrToTextureId.size()));
  return true;
}
