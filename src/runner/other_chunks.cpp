// GLOB, LCEN, FEAT, EMBI, SEQN, ACRV, PSEM, PSYS, UILR, FEDS and the audio chunks (AGRP, SOND, AUDO): lists
// kept in place and entries handed to their subsystems one by one.
#include <cstring>

#include "audio/frontend/audio_frontend.h"
#include "gfx/device/shader.h"
#include "gfx/texture_table.h"
#include "particle/particle.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "room/effects.h"
#include "runner/chunk_services_internal.h"
#include "sequence/sequence.h"
#include "ui/layers/ui_layers.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"

using chunks::U32;

namespace {

// u32 count then count u32 code indices, each naming an entry of the CODE table.
bool CodeList(const char* tag, const uint8_t* body, uint32_t length, std::vector<uint32_t>* out) {
  // The CODE table has to be known before this runs, since each index is compared with its size:
  // with 10 entries, 9 is the last index accepted and 10 fails the load.
  const chunks::Body b{tag, body, length};
  uint32_t count = 0;
  if (!b.ReadCount(0, 4, "count", &count)) return false;
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t index = U32(body + 4 + 4ull * i);
    if (index >= Code().codeCount) {
      return chunks::Reader(tag).Fail("code index %u (entry %u) is past the code table (%u entries)",
                          index, i, Code().codeCount);
    }
    (*out)[i] = index;
  }
  return true;
}

// `skip` unread bytes, then u32 count and count u32 offsets; the offsets start at *table.
bool OffsetList(const char* tag, const uint8_t* body, uint32_t length, uint32_t skip,
                uint32_t* count, const uint8_t** table) {
  // Only the count and the room for the offsets are checked here. The offsets themselves are still
  // raw, so callers pass each one through chunks::Text or chunks::Record before using it.
  const chunks::Body b{tag, body, length};
  if (!b.ReadCount(skip, 4, "count", count)) return false;
  *table = body + skip + 4;
  return true;
}

}  // namespace

bool GLOB_Load(const uint8_t* body, uint32_t length) {
  return CodeList("GLOB", body, length, &Others().globalInit);
}

bool LCEN_Load(const uint8_t* body, uint32_t length) {
  return CodeList("LCEN", body, length, &Others().gameEnd);
}

bool FEAT_Load(const uint8_t* body, uint32_t length) {
  uint32_t count = 0;
  const uint8_t* table = nullptr;
  if (!OffsetList("FEAT", body, length, 0, &count, &table)) return false;
  std::vector<const char*>& names = Others().features;
  // The slots start as null and Text fills them one at a time. They hold pointers, not copies, so
  // the characters must outlive the list.
  names.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    if (!chunks::Text("FEAT", "feature name", U32(table + 4ull * i), &names[i])) return false;
  }
  return true;
}

bool EMBI_Load(const uint8_t* body, uint32_t length) {
  OtherChunks& o = Others();
  const chunks::Body b{"EMBI", body, length};
  uint32_t version = 0;
  if (!b.ReadU32(0, "version", &version)) return false;
  o.embeddedImages.clear();
  // Any other version leaves the list empty but still goes on to the steps below, so the image
  // table is cleared, the fallback looked up and the particle shapes set up regardless.
  if (version == 1) {
    uint32_t count = 0;
    if (!b.ReadCount(4, 8, "image count", &count)) return false;
    o.embeddedImages.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = body + 8 + 8ull * i;
      EmbeddedImage& image = o.embeddedImages[i];
      // An entry is two words: the name's offset, then that of a 22-byte texture-page record. A
      // failure empties the list and returns before EmbeddedImages_Clear, so the graphics side
      // keeps the images it had.
      if (!chunks::Text("EMBI", "image name", U32(e), &image.name) ||
          !chunks::Record("EMBI", "texture-page entry", U32(e + 4), 22, &image.pageEntry)) {
        o.embeddedImages.clear();
        return false;
      }
    }
  }
  // The graphics side looks images up by name (the fallback texture among them).
  EmbeddedImages_Clear();
  for (const EmbeddedImage& image : o.embeddedImages)
    if (image.name != nullptr && image.pageEntry != nullptr)
      EmbeddedImages_Add(image.name, reinterpret_cast<TexturePageEntry*>(chunks::Writable(image.pageEntry)));
  // This must follow the loop above, because the fallback is found by name among the images just
  // added.
  Texture_FindFallback();
  ParticleShapes_Init();
  return true;
}

bool SEQN_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  // The loaders in this file differ in argument order: this one takes the body before the image,
  // while the UILR, SHDR and FEDS ones take the image first. The error goes through "%s" so that a
  // percent sign in it is not read as a format.
  if (!Sequence_LoadChunk(body, length, chunks::Image(), chunks::ImageSize(), &error))
    return chunks::Reader("SEQN").Fail("%s", error.c_str());
  return true;
}

bool ACRV_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (!AnimationCurve_LoadChunk(body, length, chunks::Image(), chunks::ImageSize(), &error))
    return chunks::Reader("ACRV").Fail("%s", error.c_str());
  return true;
}

bool ACRV_Reserve() {
  uint32_t length = 0;
  // No body is passed in, so the chunk is looked up here. A game without an ACRV chunk, or with an
  // empty one, counts as success.
  const uint8_t* body = chunks::FindChunk(ChunkTag("ACRV"), &length);
  if (!body || length == 0) return true;
  std::string error;
  if (!AnimationCurve_ReserveChunk(body, length, &error)) return chunks::Reader("ACRV").Fail("%s", error.c_str());
  return true;
}

bool PSEM_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (!ParticleEmitterAssets_Load(body, length, chunks::Image(), chunks::ImageSize(), &error))
    return chunks::Reader("PSEM").Fail("%s", error.c_str());
  return true;
}

bool PSYS_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (!ParticleSystemAssets_Load(body, length, chunks::Image(), chunks::ImageSize(), &error))
    return chunks::Reader("PSYS").Fail("%s", error.c_str());
  return true;
}

bool UILR_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (UILayers_Load(chunks::Image(), chunks::ImageSize(), body, length, &error)) return true;
  return chunks::Reader("UILR").Fail("%s", error.c_str());
}

bool SHDR_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (Shader_LoadChunk(chunks::Image(), chunks::ImageSize(), body, length, &error)) return true;
  return chunks::Reader("SHDR").Fail("%s", error.c_str());
}

bool FEDS_Load(const uint8_t* body, uint32_t length) {
  const char* error = nullptr;
  if (EffectInfo_LoadChunk(chunks::Image(), chunks::ImageSize(), body, length, &error)) return true;
  // The error here is a plain pointer that starts as null, unlike the std::string used by the
  // other loaders, so a fixed text stands in when none was set.
  return chunks::Reader("FEDS").Fail("%s", error ? error : "unreadable");
}

bool AGRP_Load(const uint8_t* body, uint32_t length) {
  // With audio off the chunk is not even checked, so a malformed one does not stop the load. SOND
  // and AUDO do the same.
  if (Flags().NoAudio) return true;
  uint32_t count = 0;
  const uint8_t* table = nullptr;
  if (!OffsetList("AGRP", body, length, 0, &count, &table)) return false;
  std::vector<const char*> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = nullptr;
    if (!chunks::Record("AGRP", "group entry", U32(table + 4ull * i), 4, &entry)) return false;
    // An entry without a record still takes a slot under this name, so the groups after it keep
    // their index.
    const char* name = "unused";
    if (entry != nullptr && !chunks::Text("AGRP", "group name", U32(entry), &name)) return false;
    names.push_back(name);
  }
  Audio_GroupsLoad(names.data(), names.size());
  return true;
}

bool SOND_Load(const uint8_t* body, uint32_t length) {
  if (Flags().NoAudio) return true;
  uint32_t count = 0;
  const uint8_t* table = nullptr;
  if (!OffsetList("SOND", body, length, 0, &count, &table)) return false;
  // Each slot starts as the unused descriptor, and an entry without a record keeps it. Sound i
  // therefore stays at index i even when earlier ones are missing.
  std::vector<AudioAssetDesc> sounds(count, Audio_UnusedSoundDesc());
  // The vector gets its full size at once and must not grow: moving the strings could leave
  // filePath pointing at freed text. The paths end with this function, so filePath is good only
  // until Audio_SoundsLoad returns.
  std::vector<std::string> paths(count);  // the descriptors point into these
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = nullptr;
    // 0x28 bytes reach just past the last field read, the 4-byte duration at 0x24, so the
    // fixed-offset reads below stay inside the record.
    if (!chunks::Record("SOND", "sound entry", U32(table + 4ull * i), 0x28, &e)) return false;
    if (e == nullptr) continue;
    AudioAssetDesc& d = sounds[i];
    if (!chunks::Text("SOND", "sound name", U32(e), &d.name)) return false;
    d.kind = int32_t(U32(e + 0x04));
    d.gain = chunks::F32(e + 0x14);
    d.groupId = int32_t(U32(e + 0x1C));
    d.groupIndex = int32_t(U32(e + 0x20));
    d.duration = chunks::F32(e + 0x24);
    d.filePath = nullptr;
    if (d.kind == 100) {  // streamed: played from a file of the bundle
      const char* file = nullptr;
      if (!chunks::Text("SOND", "sound file name", U32(e + 0x0C), &file)) return false;
      if (file != nullptr) {
        paths[i] = Runner_BundleFileName(file);
        d.filePath = paths[i].c_str();
      }
    }
  }
  Audio_SoundsLoad(sounds.data(), sounds.size());
  return true;
}

bool AUDO_Load(const uint8_t* body, uint32_t length) {
  if (Flags().NoAudio) return true;
  uint32_t count = 0;
  const uint8_t* table = nullptr;
  if (!OffsetList("AUDO", body, length, 0, &count, &table)) return false;
  std::vector<const uint8_t*> entries(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = nullptr;
    if (!chunks::Record("AUDO", "audio data", U32(table + 4ull * i), 4, &record)) return false;
    // A record is a u32 byte count followed by that many bytes. A count of 100 needs 104 bytes
    // from the record's offset, and the sum is made in 64 bits so that a huge count cannot wrap to
    // a small one.
    if (record != nullptr && !chunks::At(U32(table + 4ull * i), 4ull + U32(record))) {
      return chunks::Reader("AUDO").Fail("audio data %u runs past the image", i);
    }
    // The stored pointer is to the count word, not to the data behind it; a missing record stays
    // null and keeps its index.
    entries[i] = record;
  }
  Audio_DataLoad(entries.data(), entries.size());
  return true;
}

bool LANG_Load(const uint8_t* body, uint32_t length) {
  LanguageTables& t = Languages();
  // The old tables go first, so a failed load leaves no languages rather than stale ones. The new
  // ones are built in `fresh` and moved in only when every text has been read.
  t = LanguageTables{};
  const chunks::Body b{"LANG", body, length};
  uint32_t rawL = 0, rawE = 0;
  if (!b.ReadU32(4, "language count", &rawL) || !b.ReadU32(8, "entry count", &rawE)) return false;
  const int32_t languages = int32_t(rawL), entries = int32_t(rawE);
  if (languages < 1 || entries < 1) return true;  // no language: current stays -1
  // Size of the header, the key offsets and one block per language, each with name, region and its
  // texts. For 2 languages of 3 entries: 12 + 12 + 2 * 4 * 5 = 64 bytes.
  const uint64_t need = 0x0C + 4ull * uint64_t(entries) +
                        uint64_t(languages) * 4ull * (uint64_t(entries) + 2);
  if (need > length) {
    return chunks::Reader("LANG").Fail("%d languages of %d entries need %llu bytes, the chunk has %u",
                        languages, entries, static_cast<unsigned long long>(need), length);
  }
  LanguageTables fresh;
  fresh.keys.resize(size_t(entries));
  for (int32_t k = 0; k < entries; ++k) {
    if (!chunks::Text("LANG", "key", U32(body + 0x0C + 4ull * k), &fresh.keys[size_t(k)])) return false;
  }
  fresh.languages.resize(size_t(languages));
  for (int32_t i = 0; i < languages; ++i) {
    // With 3 entries a block takes 20 bytes, so language 0 starts at 24 and language 1 at 44. Text
    // k of a block belongs to key k, which is why keys and texts have the same length.
    const uint8_t* r = body + 0x0C + 4ull * entries + uint64_t(i) * 4ull * (uint64_t(entries) + 2);
    Language& l = fresh.languages[size_t(i)];
    if (!chunks::Text("LANG", "language name", U32(r), &l.name) ||
        !chunks::Text("LANG", "language region", U32(r + 4), &l.region)) {
      return false;
    }
    l.texts.resize(size_t(entries));
    for (int32_t k = 0; k < entries; ++k) {
      if (!chunks::Text("LANG", "text", U32(r + 8 + 4ull * k), &l.texts[size_t(k)])) return false;
    }
  }
  // The first language in the chunk becomes the current one.
  fresh.current = 0;
  t = std::move(fresh);
  return true;
}
