// The tag manager and the TAGS chunk.
#include "runner/tags.h"

#include <cstring>
#include <vector>

#include "core/hash_map.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "runner/chunk_services_internal.h"

namespace {

// Key 0 (index 0, kind 0) hashes to 1, not to 0, the value GetAssetIds takes for an empty slot.
struct AssetKeyTraits {
  static uint32_t Hash(int32_t k) { return uint32_t(k) * 0x1E3779B1u + 1u; }
  static bool Equal(int32_t a, int32_t b) { return a == b; }
};

// The lists in assets point at the same texts that names holds, so both maps and the owned copies
// are reset together.
struct TagState {
  CHashMap<const char*, const char*> names{8};
  CHashMap<int32_t, TagList, AssetKeyTraits> assets{8};
  std::vector<char*> owned;  // names added at run time
};

TagState& S() {
  static TagState state;
  return state;
}

// Gives the one stored pointer for a name, or null when the name is unknown; later comparisons
// rely on that pointer.
const char* InternedOf(const char* name) {
  const char** v = S().names.FindValue(name);
  return v ? *v : nullptr;
}

// Compares pointers, not text, so tag must already be interned; an equal text at another address
// is not found.
bool Holds(const TagList& list, const char* tag) {
  const char* const* tags = list.Data();
  for (int32_t i = 0; i < list.count; ++i) {
    if (tags[i] == tag) return true;
  }
  return false;
}

void FreeLists() {
  S().assets.ForEach([](int32_t, TagList& list) { list.Release(); });
}

// Resolved copy of the query names (the callers' arrays are left alone).
int32_t Resolve(const char** names, int32_t count, bool add, std::vector<const char*>* out) {
  // GetTagIds writes into the array it is given, hence the copy. A negative count is taken as zero
  // names.
  out->assign(names, names + (count > 0 ? count : 0));
  const int32_t r = TagManager::GetTagIds(out->data(), int32_t(out->size()), add);
  out->resize(size_t(r));
  return r;
}

template <typename T>
T* GrowArray(T* array, int32_t* capacity, int32_t used) {
  // Doubles, so the first growth goes from 256 to 512 entries. The old block is freed, so the
  // caller must store the returned pointer; elements are moved as raw bytes.
  const int32_t cap = *capacity * 2;
  T* grown = static_cast<T*>(MemoryManager::AllocChecked(sizeof(T) * size_t(cap), "tags", __LINE__));
  std::memcpy(grown, array, sizeof(T) * size_t(used));
  MemoryManager::Free(array);
  *capacity = cap;
  return grown;
}

}  // namespace

// Frees the pointer block but not the tag texts. Copies of a TagList share the block, so only one
// of them may be released.
void TagList::Release() {
  if (capacity > kInline) MemoryManager::Free(tags);
  tags = nullptr;
  capacity = count = 0;
}

bool TagList::AddTags(TagList* list, const char* const* tags, int32_t n) {
  if (list->count + n > list->capacity) {
    // Room is made for all n tags before duplicates are dropped: 2 held plus 2 new gives capacity
    // 4 and a block, even if both turn out to be held already.
    const int32_t cap = list->count + n;
    if (cap > kInline) {
      auto* grown = static_cast<const char**>(
          MemoryManager::AllocChecked(sizeof(const char*) * size_t(cap), "tags", __LINE__));
      // Data() chooses between inline array and block by capacity, so the old tags must be copied
      // out before capacity changes below.
      if (list->count > 0) std::memcpy(grown, list->Data(), sizeof(const char*) * size_t(list->count));
      if (list->capacity > kInline) MemoryManager::Free(list->tags);
      list->tags = grown;
    }
    list->capacity = cap;
  }
  const int32_t before = list->count;
  const char** data = list->Data();
  for (int32_t i = 0; i < n; ++i) {
    // count rises as tags are stored, so a tag repeated within the input is also caught by Holds.
    if (tags[i] != nullptr && !Holds(*list, tags[i])) data[list->count++] = tags[i];
  }
  return list->count > before;
}

// Lists are released while the map still holds them, since Init(8) starts it afresh. Tag pointers
// to names added at run time dangle after this call.
void TagManager::Reset() {
  FreeLists();
  for (char* name : S().owned) MemoryManager::Free(name);
  S().owned.clear();
  S().names.Init(8);
  S().assets.Init(8);
}

int32_t TagManager::NameMapCapacity() { return S().names.capacity(); }
int32_t TagManager::AssetMapCapacity() { return S().assets.capacity(); }

bool TagManager::Load(const uint8_t* body, uint32_t length) {
  // The old tags go first, so a load that fails later leaves both maps empty.
  Reset();
  const chunks::Body b{"TAGS", body, length};
  uint32_t version = 0;
  if (!b.ReadU32(0, "version", &version)) return false;
  if (version != 1) {
    OutputConsole()->Output("unknown TAGS_VERSION:%d expected:%d\n", int(version), 1);
    return true;  // the tag system stays empty; the game still runs
  }
  uint32_t n = 0, m = 0;
  if (!b.ReadCount(4, 4, "name count N", &n)) return false;
  // The N name offsets start at byte 8 and M follows them: with N = 3 they lie at 8, 12 and 16, M
  // is at 20 and the record offsets start at 24. The 64-bit sum cannot wrap for a large N.
  const uint64_t mAt = 8 + 4ull * n;
  if (!b.ReadCount(mAt, 4, "asset count M", &m)) return false;
  // Check everything before anything is inserted.
  std::vector<const char*> names(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!chunks::Text("TAGS", "tag name", chunks::U32(body + 8 + 4ull * i), &names[i])) return false;
  }
  struct Record {
    int32_t key;
    std::vector<const char*> tags;
  };
  std::vector<Record> records(m);
  for (uint32_t i = 0; i < m; ++i) {
    const uint8_t* r = nullptr;
    const uint32_t at = chunks::U32(body + mAt + 4 + 4ull * i);
    if (!chunks::Record("TAGS", "asset record", at, 8, &r)) return false;
    if (r == nullptr) return chunks::Reader("TAGS").Fail("asset record %u has no offset", i);
    const uint32_t k = chunks::U32(r + 4);
    // A record is 8 bytes (key, then K) plus 4 per tag, so K = 5 needs 28 bytes. Checking this
    // before the resize keeps a corrupt K from driving the allocation and the reads below.
    if (chunks::At(at, 8ull + 4ull * k) == nullptr) {
      return chunks::Reader("TAGS").Fail("asset record %u: tag count K %u runs past the image", i, k);
    }
    // The file stores the key already packed, in the form AssetKey builds.
    records[i].key = int32_t(chunks::U32(r));
    records[i].tags.resize(k);
    for (uint32_t t = 0; t < k; ++t) {
      if (!chunks::Text("TAGS", "asset tag", chunks::U32(r + 8 + 4ull * t), &records[i].tags[t])) {
        return false;
      }
    }
  }
  for (const char* name : names) {
    if (name != nullptr) S().names.Insert(name, name);
  }
  for (Record& rec : records) {
    TagList list = TagList::Empty();
    // Capacity is set before Data() is used because it decides where the tags go: 3 stay inline, 4
    // need a block.
    list.count = list.capacity = int32_t(rec.tags.size());
    if (list.capacity > TagList::kInline) {
      list.tags = static_cast<const char**>(
          MemoryManager::AllocChecked(sizeof(const char*) * rec.tags.size(), "tags", __LINE__));
    }
    if (list.count > 0) std::memcpy(list.Data(), rec.tags.data(), sizeof(const char*) * rec.tags.size());
    // The map's record takes over the block. If two records share a key, the later one wins and
    // the earlier list is released.
    InsertAssetTags(rec.key, list);
  }
  return true;
}

bool TAGS_Load(const uint8_t* body, uint32_t length) { return TagManager::Load(body, length); }

int32_t TagManager::GetTagIds(const char** names, int32_t count, bool add) {
  int32_t r = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names[i];
    if (name == nullptr) continue;
    const char* tag = InternedOf(name);
    // An unknown name is dropped unless add is set, and an empty one is never added.
    if (tag == nullptr && add && *name != '\0') {
      const size_t n = std::strlen(name) + 1;
      char* copy = static_cast<char*>(MemoryManager::AllocChecked(n, "tags", __LINE__));
      std::memcpy(copy, name, n);
      // The copy serves as both key and value in the map, so it must live until Reset, which frees
      // it through owned.
      S().owned.push_back(copy);
      S().names.Insert(copy, copy);
      tag = copy;
    }
    // r never passes i, so packing in place overwrites no unread name: {"a", unknown, "b"} without
    // add becomes {"a", "b"} and returns 2.
    if (tag != nullptr) names[r++] = tag;
  }
  return r;
}

// The pointer leads into the map's own storage, so don't keep it across an insert into the asset
// map.
TagList* TagManager::FindAssetTags(int32_t key) { return S().assets.FindValue(key); }

void TagManager::InsertAssetTags(int32_t key, TagList list) {
  // A list replaced in place is freed by its replacement's insert.
  if (TagList* old = S().assets.FindValue(key)) old->Release();
  S().assets.Insert(key, list);
}

int32_t* TagManager::GetAssetIds(const char** names, int32_t count, int32_t kind,
                                 int32_t* outCount) {
  *outCount = 0;
  std::vector<const char*> tags;
  // Without a resolved name the result is null; with one but no matching asset it is an allocated
  // array with a count of 0, which still has to be freed.
  if (Resolve(names, count, false, &tags) == 0) return nullptr;
  int32_t capacity = 256, used = 0;
  auto* out = static_cast<int32_t*>(MemoryManager::AllocChecked(sizeof(int32_t) * 256, "tags", __LINE__));
  const auto& map = S().assets;
  const auto* slots = map.slots();
  const int cap = map.capacity();
  const size_t nt = tags.size();
  const char* const* want = tags.data();
  constexpr int kAhead = 16;  // lists live in their own blocks: fetch them ahead of the walk
  for (int i = 0; i < cap; ++i) {
    if (i + kAhead < cap && slots[i + kAhead].value.capacity > TagList::kInline) {
      __builtin_prefetch(slots[i + kAhead].value.tags);
    }
    if (slots[i].hash == 0) continue;
    const int32_t key = slots[i].key;
    // A kind of -1 accepts every kind. Key 0x02000005 is kind 2, index 5.
    if (kind != -1 && (key >> 24) != kind) continue;
    const TagList& list = slots[i].value;
    const char* const* listTags = list.Data();
    bool hit = false;
    for (int32_t t = 0; t < list.count && !hit; ++t) {
      for (size_t w = 0; w < nt; ++w) {
        if (listTags[t] == want[w]) {
          hit = true;
          break;
        }
      }
    }
    if (!hit) continue;
    if (used == capacity) out = GrowArray(out, &capacity, used);
    // The kind is stripped, so a query over every kind can return the same index more than once.
    out[used++] = key & 0xFFFFFF;
  }
  *outCount = used;
  return out;
}

const char** TagManager::GetAssetNames(const char** names, int32_t count, int32_t* outCount) {
  *outCount = 0;
  std::vector<const char*> tags;
  if (Resolve(names, count, false, &tags) == 0) return nullptr;
  int32_t capacity = 256, used = 0;
  auto* out = static_cast<const char**>(
      MemoryManager::AllocChecked(sizeof(const char*) * 256, "tags", __LINE__));
  S().assets.ForEach([&](int32_t key, TagList& list) {
    bool hit = false;
    for (const char* t : tags) hit = hit || Holds(list, t);
    if (!hit) return;
    const char* name = GetAssetByKind(key & 0xFFFFFF, key >> 24);
    // An asset without a name is left out, so the count can be lower than the number of matching
    // assets.
    if (name == nullptr) return;
    if (used == capacity) out = GrowArray(out, &capacity, used);
    out[used++] = name;
  });
  *outCount = used;
  return out;
}

bool TagManager::HasTags(int32_t index, int32_t kind, const char** names, int32_t count, bool all) {
  const TagList* list = FindAssetTags(AssetKey(index, kind));
  if (list == nullptr) return false;
  std::vector<const char*> tags;
  const int32_t r = Resolve(names, count, false, &tags);
  // With all set, one null or unknown name settles the answer, as no asset can hold it.
  if (all && r < count) return false;
  // Reached with all set only when no names were asked for, which counts as true for an asset that
  // has a list.
  if (r == 0) return all;
  for (const char* t : tags) {
    const bool held = Holds(*list, t);
    if (all && !held) return false;
    if (!all && held) return true;
  }
  return all;
}

bool TagManager::AddTags(int32_t index, int32_t kind, const char** names, int32_t count) {
  if (index < 0) return false;
  const int32_t key = AssetKey(index, kind);
  TagList* list = FindAssetTags(key);
  if (list == nullptr) {
    S().assets.Insert(key, TagList::Empty());
    // Insert was given a temporary, so the stored record is looked up for the tags to go into. It
    // remains even if no name resolves.
    list = FindAssetTags(key);
  }
  std::vector<const char*> tags;
  // Resolving may insert into the name map but not the asset map, so list stays valid.
  const int32_t r = Resolve(names, count, true, &tags);
  return TagList::AddTags(list, tags.data(), r);
}

bool TagManager::ClearTags(int32_t index, int32_t kind) {
  if (index < 0) return false;
  TagList* list = FindAssetTags(AssetKey(index, kind));
  if (list == nullptr) return false;
  // The entry and its capacity stay for reuse by later adds; the result is true even if the list
  // was already empty.
  list->count = 0;
  return true;
}

bool TagManager::RemoveTags(int32_t index, int32_t kind, const char** names, int32_t count) {
  if (index < 0) return false;
  TagList* list = FindAssetTags(AssetKey(index, kind));
  if (list == nullptr) return false;
  std::vector<const char*> tags;
  Resolve(names, count, false, &tags);
  bool removed = false;
  for (const char* t : tags) {
    const char** data = list->Data();
    for (int32_t i = 0; i < list->count; ++i) {
      if (data[i] == t) {
        // The last tag fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
        data[i] = data[--list->count];
        removed = true;
        break;
      }
    }
  }
  return removed;
}
