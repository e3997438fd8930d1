// Asset tags: the known tag names and, per tagged asset, its list of tags, built from the data
// file's TAGS chunk and changed at run time by the tag built-ins.
//
// A tag is its interned name: the one text pointer the name map holds for it, so tags compare by
// pointer. Names from the data file are texts in the image (used in place); names added at run
// time are copies owned by the map. An asset key is (index & 0xFFFFFF) | (kind << 24). Both maps
// are CHashMaps (Robin Hood, capacity 8 at start, doubling past 60 %); queries return assets in
// the asset map's slot order.
//
// Threading: main thread.
#pragma once

#include <cstdint>

// A list of up to kInline tags is held inside the record (queries walk the map without a jump
// to a separate block per asset); a longer one in a MemoryManager block. Read through Data().
struct TagList {
  static constexpr int32_t kInline = 3;
  int32_t count;
  int32_t capacity;
  const char** tags;              // the block while capacity > kInline, else null
  const char* inlineTags[kInline];
  const char** Data() { return capacity > kInline ? tags : inlineTags; }
  const char* const* Data() const { return capacity > kInline ? tags : inlineTags; }
  // Appends each non-null tag not yet held, growing to count + n when needed; true when it grew.
  static bool AddTags(TagList* list, const char* const* tags, int32_t n);
  static TagList Empty() { return TagList{0, 0, nullptr, {nullptr, nullptr, nullptr}}; }
  void Release();  // frees the block, if any
};

class TagManager {
 public:
  static int32_t AssetKey(int32_t index, int32_t kind) {
    return int32_t((uint32_t(index) & 0xFFFFFFu) | (uint32_t(kind) << 24));
  }
  // Reads the TAGS chunk body (the maps start empty); false for an unknown version.
  static bool Load(const uint8_t* body, uint32_t length);
  // Resolves names to interned tags in place (the first r entries); adds unknown non-empty names
  // when `add` is set. Returns r.
  static int32_t GetTagIds(const char** names, int32_t count, bool add);
  static TagList* FindAssetTags(int32_t key);
  static void InsertAssetTags(int32_t key, TagList list);
  // New MemoryManager arrays (free with MemoryManager::Free); null when no name resolves.
  static int32_t* GetAssetIds(const char** names, int32_t count, int32_t kind, int32_t* outCount);
  static const char** GetAssetNames(const char** names, int32_t count, int32_t* outCount);
  static bool HasTags(int32_t index, int32_t kind, const char** names, int32_t count, bool all);
  static bool AddTags(int32_t index, int32_t kind, const char** names, int32_t count);
  static bool ClearTags(int32_t index, int32_t kind);
  static bool RemoveTags(int32_t index, int32_t kind, const char** names, int32_t count);

  // Capacity of the two maps (tests).
  static int32_t NameMapCapacity();
  static int32_t AssetMapCapacity();
  // Frees both maps, the lists and the run-time names.
  static void Reset();
};
